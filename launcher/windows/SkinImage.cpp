#include "launcher/windows/SkinImage.h"
#include "common/Log.h"

#include <gdiplus.h>
#include <shlwapi.h>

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

SkinImage* DecodeSkinImage(const void* data, _dword size) {
    if (data == _null || size == 0 || !StartGdiplus())
        return _null;
    IStream* stream = ::SHCreateMemStream((const BYTE*)data, (UINT)size);
    if (stream == _null)
        return _null;
    Gdiplus::Bitmap* decoded = Gdiplus::Bitmap::FromStream(stream);
    Gdiplus::Bitmap* copy = _null;
    if (decoded != _null && decoded->GetLastStatus() == Gdiplus::Ok) {
        int width = (int)decoded->GetWidth(), height = (int)decoded->GetHeight();
        if (width > 0 && height > 0 && width <= 8192 && height <= 8192) {
            copy = new Gdiplus::Bitmap(width, height, PixelFormat32bppPARGB);
            Gdiplus::Graphics canvas(copy);
            canvas.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
            canvas.DrawImage(decoded, Gdiplus::Rect(0, 0, width, height), 0, 0, width, height, Gdiplus::UnitPixel);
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

    HANDLE file = ::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, _null, OPEN_EXISTING, 0, _null);
    if (file == INVALID_HANDLE_VALUE)
        return _null;
    SkinImage* image = _null;
    LARGE_INTEGER length;
    // Skin pictures are small; anything beyond this is not one.
    if (::GetFileSizeEx(file, &length) && length.QuadPart > 0 && length.QuadPart <= 32 * 1024 * 1024) {
        _dword bytes = (_dword)length.QuadPart;
        void* buffer = ::HeapAlloc(::GetProcessHeap(), 0, bytes);
        DWORD read = 0;
        if (buffer != _null && ::ReadFile(file, buffer, bytes, &read, _null) && read == bytes)
            image = DecodeSkinImage(buffer, bytes);
        if (buffer != _null)
            ::HeapFree(::GetProcessHeap(), 0, buffer);
    }
    ::CloseHandle(file);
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

bool SkinSurface::Create(HDC reference, int width, int height) {
    if (width <= 0 || height <= 0 || !StartGdiplus())
        return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    mBitmap = ::CreateDIBSection(reference, &info, DIB_RGB_COLORS, &mBits, _null, 0);
    if (mBitmap == _null)
        return false;
    mDC = ::CreateCompatibleDC(reference);
    if (mDC == _null)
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
