#include "launcher/windows/SkinImage.h"
#include "common/Log.h"
#include "platform/File.h"

#include <gdiplus.h>
#include <shlwapi.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

static ULONG_PTR sGdiplusToken = 0;
static bool sGdiplusStarted = false;

bool StartGdiplus() {
    if (sGdiplusStarted)
        return true;
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&sGdiplusToken, &input, _null) != Gdiplus::Ok) {
        Log::Error(L"[MC] GDI+ start-up failed");
        return false;
    }
    sGdiplusStarted = true;
    return true;
}

bool FindSkinResource(StringPtr name, const void*& data, _dword& size) {
    HMODULE module = ::GetModuleHandleW(_null);
    HRSRC resource = ::FindResourceW(module, name, L"WEXELRES");
    if (resource == _null)
        return false;
    HGLOBAL loaded = ::LoadResource(module, resource);
    if (loaded == _null)
        return false;
    data = ::LockResource(loaded);
    size = ::SizeofResource(module, resource);
    return data != _null && size != 0;
}

// The PNG form the skin is drawn in (8-bit RGBA or RGB, not interlaced)
// decoded here with zlib: the system decoder costs a fifth of a second before
// the first picture appears. Anything else goes to GDI+. Null when the data
// is not of that form or is damaged.
SkinImage* DecodePlainPng(const void* bytes, _dword size) {
    const _byte* data = (const _byte*)bytes;
    if (data == _null || !StartGdiplus())
        return _null;
    static const _byte signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size < 8 + 25 || memcmp(data, signature, 8) != 0)
        return _null;
    auto word = [](const _byte* p) { return ((_dword)p[0] << 24) | ((_dword)p[1] << 16) | ((_dword)p[2] << 8) | p[3]; };
    _dword width = 0, height = 0, channels = 0;
    _byte* raw = _null;
    size_t rawSize = 0;
    z_stream zip = {};
    bool started = false, finished = false, ok = true;
    for (_dword at = 8; ok && !finished;) {
        if (size - at < 12) {
            ok = false;
            break;
        }
        _dword length = word(data + at);
        const _byte* type = data + at + 4;
        const _byte* body = data + at + 8;
        if (length > size - at - 12) {
            ok = false;
            break;
        }
        if (memcmp(type, "IHDR", 4) == 0) {
            if (length != 13 || started)
                return _null;
            width = word(body);
            height = word(body + 4);
            if (body[8] != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0)
                return _null;
            channels = body[9] == 6 ? 4 : (body[9] == 2 ? 3 : 0);
            if (channels == 0 || width == 0 || height == 0 || width > 8192 || height > 8192)
                return _null;
            rawSize = (size_t)height * (1 + (size_t)width * channels);
            raw = (_byte*)::HeapAlloc(::GetProcessHeap(), 0, rawSize);
            if (raw == _null || inflateInit(&zip) != Z_OK)
                ok = false;
            else
                started = true;
            zip.next_out = raw;
            zip.avail_out = (uInt)rawSize;
        } else if (memcmp(type, "IDAT", 4) == 0) {
            if (!started) {
                ok = false;
                break;
            }
            zip.next_in = (Bytef*)body;
            zip.avail_in = length;
            int result = inflate(&zip, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && zip.avail_in == 0))
                ok = false;
        } else if (memcmp(type, "IEND", 4) == 0) {
            finished = true;
        } else if ((type[0] & 0x20) == 0 && memcmp(type, "PLTE", 4) != 0) {
            ok = false; // an unknown critical chunk
        }
        at += 12 + length;
    }
    if (started)
        inflateEnd(&zip);
    if (!ok || !finished || !started || zip.avail_out != 0) {
        if (raw != _null)
            ::HeapFree(::GetProcessHeap(), 0, raw);
        return _null;
    }
    // Undo the row filters in place.
    size_t stride = (size_t)width * channels;
    _byte* previous = _null;
    for (_dword row = 0; row < height && ok; row++) {
        _byte* line = raw + row * (stride + 1);
        _byte filter = line[0];
        _byte* pixels = line + 1;
        for (size_t i = 0; i < stride; i++) {
            int left = i >= channels ? pixels[i - channels] : 0;
            int up = previous != _null ? previous[i] : 0;
            int corner = previous != _null && i >= channels ? previous[i - channels] : 0;
            int add;
            switch (filter) {
            case 0: add = 0; break;
            case 1: add = left; break;
            case 2: add = up; break;
            case 3: add = (left + up) / 2; break;
            case 4: {
                int p = left + up - corner;
                int pa = abs(p - left), pb = abs(p - up), pc = abs(p - corner);
                add = pa <= pb && pa <= pc ? left : (pb <= pc ? up : corner);
                break;
            }
            default: ok = false; add = 0; break;
            }
            pixels[i] = (_byte)(pixels[i] + add);
        }
        previous = pixels;
    }
    Gdiplus::Bitmap* bitmap = _null;
    if (ok) {
        bitmap = new Gdiplus::Bitmap((INT)width, (INT)height, PixelFormat32bppPARGB);
        Gdiplus::Rect all(0, 0, (INT)width, (INT)height);
        Gdiplus::BitmapData target;
        if (bitmap->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppPARGB, &target) == Gdiplus::Ok) {
            for (_dword row = 0; row < height; row++) {
                const _byte* from = raw + row * (stride + 1) + 1;
                _dword* to = (_dword*)((_byte*)target.Scan0 + (INT_PTR)row * target.Stride);
                for (_dword x = 0; x < width; x++, from += channels) {
                    _dword a = channels == 4 ? from[3] : 255;
                    _dword r = (from[0] * a + 127) / 255, g = (from[1] * a + 127) / 255, b = (from[2] * a + 127) / 255;
                    to[x] = (a << 24) | (r << 16) | (g << 8) | b;
                }
            }
            bitmap->UnlockBits(&target);
        } else {
            delete bitmap;
            bitmap = _null;
        }
    }
    ::HeapFree(::GetProcessHeap(), 0, raw);
    return bitmap;
}

SkinImage* DecodeSkinImage(const void* data, _dword size) {
    if (data == _null || size == 0 || !StartGdiplus())
        return _null;
    if (SkinImage* plain = DecodePlainPng(data, size))
        return plain;
    IStream* stream = ::SHCreateMemStream((const BYTE*)data, (UINT)size);
    if (stream == _null)
        return _null;
    Gdiplus::Bitmap* decoded = Gdiplus::Bitmap::FromStream(stream);
    Gdiplus::Bitmap* copy = _null;
    if (decoded != _null && decoded->GetLastStatus() == Gdiplus::Ok) {
        int width = (int)decoded->GetWidth(), height = (int)decoded->GetHeight();
        if (width > 0 && height > 0 && width <= 8192 && height <= 8192) {
            // Converted once to premultiplied pixels that this image owns.
            copy = new Gdiplus::Bitmap(width, height, PixelFormat32bppPARGB);
            Gdiplus::Rect all(0, 0, width, height);
            Gdiplus::BitmapData source, target;
            bool copied = false;
            if (decoded->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &source) == Gdiplus::Ok) {
                if (copy->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppPARGB, &target) == Gdiplus::Ok) {
                    for (int row = 0; row < height; row++)
                        memcpy((_byte*)target.Scan0 + (INT_PTR)row * target.Stride,
                               (const _byte*)source.Scan0 + (INT_PTR)row * source.Stride, (size_t)width * 4);
                    copy->UnlockBits(&target);
                    copied = true;
                }
                decoded->UnlockBits(&source);
            }
            if (!copied) {
                delete copy;
                copy = _null;
            }
        }
    }
    delete decoded;
    stream->Release();
    return copy;
}

SkinImage* LoadSkinImage(StringPtr name) {
    if (name.IsEmpty())
        return _null;
    const void* data = _null;
    _dword size = 0;
    if (FindSkinResource(name, data, size))
        return DecodeSkinImage(data, size);

    SkinImage* image = _null;
    File file;
    ByteBuffer bytes;
    // Skin pictures are small; anything beyond this is not one.
    if (!file.OpenRead(name))
        return _null;
    if (file.Size() > 0 && file.Size() <= 32 * 1024 * 1024 && file.ReadWhole(bytes))
        image = DecodeSkinImage(bytes.Data(), bytes.Size());
    if (image == _null)
        Log::Error(L"[MC] Image %ls cannot be loaded", name.Text());
    return image;
}

void FreeSkinImage(SkinImage*& image) {
    delete image;
    image = _null;
}

int SkinImageWidth(const SkinImage* image) {
    return image != _null ? (int)const_cast<SkinImage*>(image)->GetWidth() : 0;
}

int SkinImageHeight(const SkinImage* image) {
    return image != _null ? (int)const_cast<SkinImage*>(image)->GetHeight() : 0;
}

SkinSurface::SkinSurface()
    : mDC(_null), mBitmap(_null), mOld(_null), mBits(_null), mWidth(0), mHeight(0), mWrapper(_null) {}

SkinSurface::~SkinSurface() {
    delete mWrapper;
    if (mDC != _null) {
        ::SelectObject(mDC, mOld);
        ::DeleteDC(mDC);
    }
    if (mBitmap != _null)
        ::DeleteObject(mBitmap);
}

bool SkinSurface::Create(HWND window, int width, int height) {
    if (width <= 0 || height <= 0 || !StartGdiplus())
        return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC reference = ::GetDC(window);
    mBitmap = ::CreateDIBSection(reference, &info, DIB_RGB_COLORS, &mBits, _null, 0);
    if (mBitmap != _null)
        mDC = ::CreateCompatibleDC(reference);
    ::ReleaseDC(window, reference);
    if (mBitmap == _null || mDC == _null)
        return false;
    mOld = ::SelectObject(mDC, mBitmap);
    mWidth = width;
    mHeight = height;
    mWrapper = new Gdiplus::Bitmap(width, height, width * 4, PixelFormat32bppPARGB, (BYTE*)mBits);
    return true;
}

Gdiplus::Graphics* SkinSurface::Canvas() {
    ::GdiFlush();
    return mWrapper != _null ? new Gdiplus::Graphics(mWrapper) : _null;
}

bool SaveSurfacePng(const SkinSurface& surface, StringPtr path, bool keepAlpha) {
    if (surface.mWrapper == _null)
        return false;
    if (!keepAlpha) {
        ::GdiFlush();
        _dword* pixels = (_dword*)surface.mBits;
        for (int i = 0; i < surface.mWidth * surface.mHeight; i++)
            pixels[i] |= 0xFF000000;
    }
    UINT count = 0, bytes = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0)
        return false;
    Gdiplus::ImageCodecInfo* codecs = (Gdiplus::ImageCodecInfo*)::HeapAlloc(::GetProcessHeap(), 0, bytes);
    if (codecs == _null)
        return false;
    bool saved = false;
    if (Gdiplus::GetImageEncoders(count, bytes, codecs) == Gdiplus::Ok) {
        for (UINT i = 0; i < count; i++) {
            if (StringPtr(codecs[i].MimeType).Equals(L"image/png")) {
                ::GdiFlush();
                // Save the un-premultiplied view so the file looks like the screen.
                Gdiplus::Bitmap copy(surface.mWidth, surface.mHeight, PixelFormat32bppARGB);
                {
                    Gdiplus::Graphics canvas(&copy);
                    canvas.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
                    canvas.DrawImage(surface.mWrapper, 0, 0, surface.mWidth, surface.mHeight);
                }
                saved = copy.Save(path, &codecs[i].Clsid, _null) == Gdiplus::Ok;
                break;
            }
        }
    }
    ::HeapFree(::GetProcessHeap(), 0, codecs);
    return saved;
}

Gdiplus::Font* CreateSkinFont(StringPtr face, int pixels) {
    if (!StartGdiplus())
        return _null;
    const _char* faces[] = {face, L"\x9ED1\x4F53", L"Microsoft YaHei", L"SimHei", L"WenQuanYi Micro Hei"};
    Gdiplus::REAL size = (Gdiplus::REAL)(pixels != 0 ? (pixels < 0 ? -pixels : pixels) : 12);
    for (const _char* name : faces) {
        if (name[0] == 0)
            continue;
        Gdiplus::FontFamily family(name);
        if (family.GetLastStatus() == Gdiplus::Ok)
            return new Gdiplus::Font(&family, size, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    }
    return new Gdiplus::Font(Gdiplus::FontFamily::GenericSansSerif(), size, Gdiplus::FontStyleRegular,
                             Gdiplus::UnitPixel);
}

void DrawSkinImage(SkinSurface& surface, Gdiplus::Graphics& canvas, SkinImage* image, int x, int y, int width,
                   int height) {
    if (image == _null)
        return;
    Gdiplus::Bitmap* bitmap = (Gdiplus::Bitmap*)image;
    int imageWidth = (int)bitmap->GetWidth(), imageHeight = (int)bitmap->GetHeight();
    Gdiplus::BitmapData data;
    Gdiplus::Rect all(0, 0, imageWidth, imageHeight);
    if (width != imageWidth || height != imageHeight || surface.mBits == _null ||
        bitmap->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &data) != Gdiplus::Ok) {
        canvas.DrawImage(image, Gdiplus::Rect(x, y, width, height));
        return;
    }
    canvas.Flush(Gdiplus::FlushIntentionSync);
    ::GdiFlush();
    // Source-over with premultiplied alpha, clipped to the surface.
    int left = x < 0 ? -x : 0, top = y < 0 ? -y : 0;
    int right = x + width > surface.mWidth ? surface.mWidth - x : width;
    int bottom = y + height > surface.mHeight ? surface.mHeight - y : height;
    for (int row = top; row < bottom; row++) {
        const _dword* from = (const _dword*)((const _byte*)data.Scan0 + (INT_PTR)row * data.Stride);
        _dword* to = (_dword*)surface.mBits + (INT_PTR)(y + row) * surface.mWidth + x;
        for (int column = left; column < right; column++) {
            _dword s = from[column];
            _dword alpha = s >> 24;
            if (alpha == 255) {
                to[column] = s;
            } else if (alpha != 0) {
                _dword d = to[column], keep = 255 - alpha;
                _dword rb = ((d & 0x00FF00FF) * keep + 0x00800080) >> 8 & 0x00FF00FF;
                _dword ag = ((d >> 8) & 0x00FF00FF) * keep + 0x00800080;
                ag &= 0xFF00FF00;
                to[column] = s + rb + ag;
            }
        }
    }
    bitmap->UnlockBits(&data);
}
