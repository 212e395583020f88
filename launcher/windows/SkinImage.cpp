#include "launcher/windows/SkinImage.h"
#include "common/Array.h"
#include "common/Log.h"
#include "platform/File.h"
#include "platform/WorkerThread.h"

#include <gdiplus.h>
#include <shlwapi.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

// The one place stb_image is compiled: PNG only (other formats go to GDI+),
// no file access of its own.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 8192
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <stb_image.h>
#pragma GCC diagnostic pop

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

// ---- PNG check ------------------------------------------------------------

// Pictures larger than this on either side are not skin pictures but damage.
static const _dword _MAX_SKIN_SIDE = 8192;
// Deflate cannot expand data by more than about 1032 to 1; a header that
// claims more pixels than its compressed data could fill is lying.
static const _qword _MAX_DEFLATE_RATIO = 1032;

static const _byte sPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct PngHeader {
    _dword mWidth;
    _dword mHeight;
    _byte mBitDepth;
    _byte mColourType;
    _byte mInterlace;
    _qword mCompressed; // bytes of all IDAT chunks together
};

static _dword BigEndian(const _byte* p) {
    return ((_dword)p[0] << 24) | ((_dword)p[1] << 16) | ((_dword)p[2] << 8) | p[3];
}

static bool IsPng(const _byte* data, _dword size) { return size >= 8 && memcmp(data, sPngSignature, 8) == 0; }

// Walks the chunks of a PNG without inflating anything: every length inside
// the data, the critical chunks' checksums right, a valid header first, image
// data present and the end chunk reached. False with the reason otherwise.
static bool CheckPng(const _byte* data, _dword size, PngHeader& header, const _char*& reason) {
    header = PngHeader();
    reason = _null;
    if (!IsPng(data, size)) {
        reason = L"not a PNG";
        return false;
    }
    bool seenHeader = false, seenData = false;
    for (_dword at = 8;;) {
        if (size - at < 12) {
            reason = L"truncated";
            return false;
        }
        _dword length = BigEndian(data + at);
        const _byte* type = data + at + 4;
        const _byte* body = data + at + 8;
        if (length > size - at - 12) {
            reason = L"a chunk runs past the end of the data";
            return false;
        }
        bool critical = (type[0] & 0x20) == 0;
        if (critical && crc32(crc32(0, _null, 0), type, length + 4) != BigEndian(body + length)) {
            reason = L"a chunk's checksum is wrong";
            return false;
        }
        if (!seenHeader) {
            if (memcmp(type, "IHDR", 4) != 0 || length != 13) {
                reason = L"the header chunk is missing";
                return false;
            }
            header.mWidth = BigEndian(body);
            header.mHeight = BigEndian(body + 4);
            header.mBitDepth = body[8];
            header.mColourType = body[9];
            header.mInterlace = body[12];
            if (header.mWidth == 0 || header.mHeight == 0 || header.mWidth > _MAX_SKIN_SIDE ||
                header.mHeight > _MAX_SKIN_SIDE) {
                reason = L"its size is out of range";
                return false;
            }
            if (body[10] != 0 || body[11] != 0 || body[12] > 1) {
                reason = L"its compression, filter or interlace method is unknown";
                return false;
            }
            seenHeader = true;
        } else if (memcmp(type, "IDAT", 4) == 0) {
            header.mCompressed += length;
            seenData = true;
        } else if (memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += 12 + length;
    }
    if (!seenData) {
        reason = L"it has no image data";
        return false;
    }
    static const _byte channels[7] = {1, 0, 3, 1, 2, 0, 4};
    _byte samples = header.mColourType <= 6 ? channels[header.mColourType] : 0;
    if (samples == 0) {
        reason = L"its colour type is unknown";
        return false;
    }
    // The depths each colour type allows, as bits of a mask (1, 2, 4, 8, 16).
    static const _dword depths[7] = {0x10116, 0, 0x10100, 0x116, 0x10100, 0, 0x10100};
    if (header.mBitDepth > 16 || (depths[header.mColourType] & (1u << header.mBitDepth)) == 0) {
        reason = L"its bit depth does not fit its colour type";
        return false;
    }
    _qword rowBytes = ((_qword)header.mWidth * samples * header.mBitDepth + 7) / 8;
    _qword raw = (_qword)header.mHeight * (1 + rowBytes);
    if (raw > header.mCompressed * _MAX_DEFLATE_RATIO + 1024) {
        reason = L"its image data is too short for its size";
        return false;
    }
    return true;
}

// ---- images -----------------------------------------------------------------

struct SkinImage {
    String mName;       // for the log
    _byte* mBytes;      // the PNG, until it is decoded; owned unless mBorrowed
    _dword mSize;
    bool mBorrowed;     // the bytes are a resource's, which lives as long as the program
    bool mFailed;       // decoding was tried and failed: never tried again
    int mWidth;
    int mHeight;
    _dword* mPixels;    // premultiplied 0xAARRGGBB, top-down; malloc'd
    Gdiplus::Bitmap* mBitmap; // over mPixels
    bool mAhead;        // in the batch being decoded ahead, which reads mBytes
};

static SkinImage* NewSkinImage(StringPtr name) {
    SkinImage* image = new SkinImage();
    image->mName = name;
    return image;
}

static void DropBytes(SkinImage* image) {
    if (!image->mBorrowed && image->mBytes != _null)
        free(image->mBytes);
    image->mBytes = _null;
    image->mSize = 0;
}

// Wraps pixels the image now owns.
static bool AdoptPixels(SkinImage* image, _dword* pixels, int width, int height) {
    image->mPixels = pixels;
    image->mWidth = width;
    image->mHeight = height;
    image->mBitmap = new Gdiplus::Bitmap(width, height, width * 4, PixelFormat32bppPARGB, (BYTE*)pixels);
    if (image->mBitmap->GetLastStatus() != Gdiplus::Ok) {
        delete image->mBitmap;
        image->mBitmap = _null;
        return false;
    }
    return true;
}

// stb_image gives straight RGBA bytes; the surfaces want premultiplied BGRA.
static void Premultiply(_byte* rgba, size_t count) {
    _dword* out = (_dword*)rgba;
    for (size_t i = 0; i < count; i++, rgba += 4) {
        _dword a = rgba[3];
        _dword r = (rgba[0] * a + 127) / 255, g = (rgba[1] * a + 127) / 255, b = (rgba[2] * a + 127) / 255;
        out[i] = (a << 24) | (r << 16) | (g << 8) | b;
    }
}

// The premultiplied pixels of PNG bytes of the given size; null, with the
// reason, when they do not decode to that picture. Touches nothing shared,
// so any thread may call it.
static _dword* DecodePngPixels(const _byte* bytes, _dword size, int width, int height, const char*& reason) {
    int decodedWidth = 0, decodedHeight = 0, channels = 0;
    stbi_uc* rgba = stbi_load_from_memory(bytes, (int)size, &decodedWidth, &decodedHeight, &channels, 4);
    if (rgba == _null) {
        reason = stbi_failure_reason();
        return _null;
    }
    if (decodedWidth != width || decodedHeight != height) {
        reason = "its size changed";
        stbi_image_free(rgba);
        return _null;
    }
    Premultiply(rgba, (size_t)width * height);
    return (_dword*)rgba;
}

static bool DecodePng(SkinImage* image) {
    const char* reason = "";
    _dword* pixels = DecodePngPixels(image->mBytes, image->mSize, image->mWidth, image->mHeight, reason);
    if (pixels == _null) {
        Log::Error(L"[MC] Image %ls cannot be decoded: %hs", image->mName.Text(), reason);
        return false;
    }
    if (!AdoptPixels(image, pixels, image->mWidth, image->mHeight)) {
        Log::Error(L"[MC] Image %ls cannot be decoded: no GDI+ bitmap", image->mName.Text());
        return false;
    }
    return true;
}

// Formats other than PNG: the system decoder, at once, into pixels of our own
// so that every image draws the same way.
static bool DecodeWithGdiplus(SkinImage* image) {
    IStream* stream = ::SHCreateMemStream(image->mBytes, (UINT)image->mSize);
    if (stream == _null)
        return false;
    Gdiplus::Bitmap* decoded = Gdiplus::Bitmap::FromStream(stream);
    bool done = false;
    if (decoded != _null && decoded->GetLastStatus() == Gdiplus::Ok) {
        int width = (int)decoded->GetWidth(), height = (int)decoded->GetHeight();
        Gdiplus::Rect all(0, 0, width, height);
        Gdiplus::BitmapData source;
        if (width > 0 && height > 0 && (_dword)width <= _MAX_SKIN_SIDE && (_dword)height <= _MAX_SKIN_SIDE &&
            decoded->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &source) == Gdiplus::Ok) {
            _dword* pixels = (_dword*)malloc((size_t)width * height * 4);
            if (pixels != _null) {
                for (int row = 0; row < height; row++)
                    memcpy(pixels + (size_t)row * width, (const _byte*)source.Scan0 + (INT_PTR)row * source.Stride,
                           (size_t)width * 4);
                done = AdoptPixels(image, pixels, width, height);
            }
            decoded->UnlockBits(&source);
        }
    }
    delete decoded;
    stream->Release();
    if (!done)
        Log::Error(L"[MC] Image %ls cannot be decoded: not a picture GDI+ knows", image->mName.Text());
    return done;
}

// ---- decoding ahead ------------------------------------------------------

namespace {

// One picture of the batch: the worker reads the bytes and fills in the
// pixels; the image itself is touched only on the drawing thread.
struct AheadEntry {
    SkinImage* mImage;
    const _byte* mBytes;
    _dword mSize;
    int mWidth;
    int mHeight;
    _dword* mPixels; // null until decoded, and when that failed
};

struct AheadBatch {
    WorkerThread mWorker;
    Array<AheadEntry> mEntries;
    // The next entry nobody has taken; the worker and the drawing thread
    // both take entries from here.
    volatile LONG mNext = 0;

    // At exit a batch nobody took is stopped and the pixels it made go; its
    // pictures (still alive: freeing one ends the batch) no longer wait.
    ~AheadBatch() {
        mWorker.Stop();
        for (AheadEntry& entry : mEntries) {
            entry.mImage->mAhead = false;
            free(entry.mPixels);
        }
        mEntries.Clear();
    }
};

AheadBatch sAhead;

// Decodes the next entry nobody has taken; false when none is left.
bool DecodeNextAhead() {
    LONG index = ::InterlockedIncrement(&sAhead.mNext) - 1;
    if (index >= (LONG)sAhead.mEntries.Length())
        return false;
    AheadEntry& entry = sAhead.mEntries[(_dword)index];
    const char* reason = "";
    entry.mPixels = DecodePngPixels(entry.mBytes, entry.mSize, entry.mWidth, entry.mHeight, reason);
    return true;
}

bool DecodeAheadTask(WorkerThread* worker, void*, int) {
    while (!worker->StopRequested() && DecodeNextAhead()) {
    }
    return false;
}

// Ends the batch and hands each image its pixels. A picture that did not
// decode is decoded again when it is drawn, which reports why.
void FinishDecodeAhead() {
    if (sAhead.mEntries.Length() == 0)
        return;
    // What the worker has not begun is decoded here rather than waited for.
    while (DecodeNextAhead()) {
    }
    sAhead.mWorker.Stop();
    bool gdiplus = StartGdiplus();
    for (AheadEntry& entry : sAhead.mEntries) {
        SkinImage* image = entry.mImage;
        image->mAhead = false;
        if (entry.mPixels == _null)
            continue;
        if (gdiplus && image->mBitmap == _null && AdoptPixels(image, entry.mPixels, entry.mWidth, entry.mHeight)) {
            DropBytes(image);
            continue;
        }
        if (image->mPixels == entry.mPixels)
            image->mPixels = _null;
        free(entry.mPixels);
    }
    sAhead.mEntries.Clear();
    sAhead.mNext = 0;
}

} // namespace

void DecodeSkinImagesAhead(SkinImage* const* images, _dword count) {
    FinishDecodeAhead();
    for (_dword i = 0; i < count; i++) {
        SkinImage* image = images[i];
        // Only PNGs wait for their first drawing; the rest decoded at load.
        if (image == _null || image->mAhead || image->mBitmap != _null || image->mFailed || image->mBytes == _null ||
            !IsPng(image->mBytes, image->mSize))
            continue;
        image->mAhead = true;
        sAhead.mEntries.Append({image, image->mBytes, image->mSize, image->mWidth, image->mHeight, _null});
    }
    if (sAhead.mEntries.Length() == 0)
        return;
    // Without a worker the batch is decoded here and now.
    bool started = sAhead.mWorker.Start(WorkerThread::_DEFAULT_INTERVAL, true);
    if (started) {
        sAhead.mWorker.AddTask(DecodeAheadTask, _null, 0);
        started = sAhead.mWorker.Resume();
    }
    if (!started)
        FinishDecodeAhead();
}

// Decodes the image's bytes when that was not done yet; false when they are
// damaged (remembered, so a broken picture is reported once).
static bool EnsureDecoded(SkinImage* image) {
    if (image->mAhead)
        FinishDecodeAhead();
    if (image->mBitmap != _null)
        return true;
    if (image->mFailed || image->mBytes == _null || !StartGdiplus())
        return false;
    bool decoded = IsPng(image->mBytes, image->mSize) ? DecodePng(image) : DecodeWithGdiplus(image);
    image->mFailed = !decoded;
    DropBytes(image);
    return decoded;
}

// An image over the bytes, checked; null (logged) when they cannot be one.
// Bytes not borrowed are malloc'd and adopted: freed with the image, or here
// when no image is made.
static SkinImage* MakeSkinImage(StringPtr name, _byte* bytes, _dword size, bool borrow) {
    SkinImage* image = NewSkinImage(name);
    image->mBytes = bytes;
    image->mSize = size;
    image->mBorrowed = borrow;
    if (bytes == _null || size == 0) {
        Log::Error(L"[MC] Image %ls cannot be loaded: it is empty", name.Text());
        FreeSkinImage(image);
        return _null;
    }
    if (!IsPng(bytes, size)) {
        // No header of its own to read the size from: decoded now.
        if (!EnsureDecoded(image))
            FreeSkinImage(image);
        return image;
    }
    PngHeader header;
    const _char* reason = _null;
    if (!CheckPng(bytes, size, header, reason)) {
        Log::Error(L"[MC] Image %ls cannot be loaded: %ls", name.Text(), reason);
        FreeSkinImage(image);
        return _null;
    }
    image->mWidth = (int)header.mWidth;
    image->mHeight = (int)header.mHeight;
    return image;
}

SkinImage* DecodeSkinImage(const void* data, _dword size) {
    if (data == _null || size == 0)
        return _null;
    _byte* copy = (_byte*)malloc(size);
    if (copy == _null)
        return _null;
    memcpy(copy, data, size);
    SkinImage* image = MakeSkinImage(L"(in memory)", copy, size, false);
    if (image != _null && !EnsureDecoded(image))
        FreeSkinImage(image);
    return image;
}

SkinImage* SkinImageFromPixels(int width, int height, const _dword* pixels) {
    if (width <= 0 || height <= 0 || pixels == _null || !StartGdiplus())
        return _null;
    _dword* copy = (_dword*)malloc((size_t)width * height * 4);
    if (copy == _null)
        return _null;
    memcpy(copy, pixels, (size_t)width * height * 4);
    SkinImage* image = NewSkinImage(L"(pixels)");
    if (!AdoptPixels(image, copy, width, height))
        FreeSkinImage(image);
    return image;
}

SkinImage* LoadSkinImage(StringPtr name) {
    if (name.IsEmpty())
        return _null;
    const void* data = _null;
    _dword size = 0;
    if (FindSkinResource(name, data, size))
        return MakeSkinImage(name, (_byte*)data, size, true);

    SkinImage* image = _null;
    File file;
    ByteBuffer bytes;
    // Skin pictures are small; anything beyond this is not one.
    if (!file.OpenRead(name)) {
        Log::Error(L"[MC] Image %ls cannot be loaded", name.Text());
        return _null;
    }
    if (file.Size() > 0 && file.Size() <= 32 * 1024 * 1024 && file.ReadWhole(bytes)) {
        _dword length = bytes.Size();
        image = MakeSkinImage(name, bytes.Detach(), length, false);
    } else {
        Log::Error(L"[MC] Image %ls cannot be loaded: not a picture's size", name.Text());
    }
    return image;
}

void FreeSkinImage(SkinImage*& image) {
    if (image == _null)
        return;
    if (image->mAhead)
        FinishDecodeAhead();
    delete image->mBitmap;
    free(image->mPixels);
    DropBytes(image);
    delete image;
    image = _null;
}

Gdiplus::Image* SkinImagePixels(SkinImage* image) {
    return image != _null && EnsureDecoded(image) ? image->mBitmap : _null;
}

bool SkinImageDecoded(const SkinImage* image) { return image != _null && image->mBitmap != _null; }

int SkinImageWidth(const SkinImage* image) { return image != _null ? image->mWidth : 0; }

int SkinImageHeight(const SkinImage* image) { return image != _null ? image->mHeight : 0; }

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
    Gdiplus::Image* bitmap = SkinImagePixels(image);
    if (bitmap == _null)
        return;
    int imageWidth = image->mWidth, imageHeight = image->mHeight;
    if (width != imageWidth || height != imageHeight || surface.mBits == _null) {
        canvas.DrawImage(bitmap, Gdiplus::Rect(x, y, width, height));
        return;
    }
    canvas.Flush(Gdiplus::FlushIntentionSync);
    ::GdiFlush();
    // Source-over with premultiplied alpha, clipped to the surface.
    int left = x < 0 ? -x : 0, top = y < 0 ? -y : 0;
    int right = x + width > surface.mWidth ? surface.mWidth - x : width;
    int bottom = y + height > surface.mHeight ? surface.mHeight - y : height;
    for (int row = top; row < bottom; row++) {
        const _dword* from = image->mPixels + (INT_PTR)row * imageWidth;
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
}
