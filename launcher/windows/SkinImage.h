// Skin images: PNG pictures taken from the executable's "WEXELRES" resources
// or, failing that, from files, decoded with GDI+ into memory bitmaps.
//
// The decoded bitmap is copied out of the stream before the stream is
// released: GDI+ may otherwise decode lazily from bytes that no longer exist.
#pragma once

#include "common/String.h"

#include <windows.h>

namespace Gdiplus {
class Image;
class Bitmap;
class Graphics;
class Font;
} // namespace Gdiplus

typedef Gdiplus::Image SkinImage;

// Starts GDI+ once for the process; every window that paints calls it first.
bool StartGdiplus();

// The bytes of the embedded resource of type "WEXELRES" with this name, or
// false. The only place that knows how resources are found.
bool FindSkinResource(StringPtr name, const void*& data, _dword& size);

// The picture of that name (resource first, then file), or null. The caller
// owns it and frees it with FreeSkinImage.
SkinImage* LoadSkinImage(StringPtr name);
// A picture from PNG (or any GDI+ format) bytes, or null.
SkinImage* DecodeSkinImage(const void* data, _dword size);
void FreeSkinImage(SkinImage*& image);
// The launcher's own decoder for 8-bit RGBA/RGB PNGs without interlacing
// (the form the default skin is drawn in); null for anything else or for
// damaged data, which DecodeSkinImage then hands to GDI+.
SkinImage* DecodePlainPng(const void* data, _dword size);

int SkinImageWidth(const SkinImage* image);
int SkinImageHeight(const SkinImage* image);

// 0xRRGGBB as a GDI colour (red in the low byte).
inline COLORREF SkinColour(_dword rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// A 32-bit top-down DIB section with premultiplied alpha, the surface every
// skinned window is composed on.
struct SkinSurface {
    SkinSurface();
    ~SkinSurface();
    // Made for drawing onto the window's screen (its DC is only borrowed).
    bool Create(HWND window, int width, int height);
    // A GDI+ canvas over the surface's pixels (alpha kept); delete it before
    // using the DC.
    Gdiplus::Graphics* Canvas();

    HDC mDC;
    HBITMAP mBitmap;
    HGDIOBJ mOld;
    void* mBits;
    int mWidth;
    int mHeight;
    Gdiplus::Bitmap* mWrapper;
};

// Draws an image at (x, y) stretched to width x height. At its own size it
// is blended straight into the surface's pixels: GDI+ resamples even an
// unscaled picture pixel by pixel, which costs a window's first paint more
// than everything else together.
void DrawSkinImage(SkinSurface& surface, Gdiplus::Graphics& canvas, SkinImage* image, int x, int y, int width,
                   int height);

// A GDI+ font of that face and pixel size; when the face is not installed
// the usual Chinese UI faces are tried, then the generic sans-serif one.
Gdiplus::Font* CreateSkinFont(StringPtr face, int pixels);

// Writes the bitmap as a PNG file (screenshots for people); false on failure.
// Without keepAlpha every pixel is saved opaque, as an ordinarily painted
// window shows it (GDI text leaves the alpha channel empty).
bool SaveSurfacePng(const SkinSurface& surface, StringPtr path, bool keepAlpha = true);
