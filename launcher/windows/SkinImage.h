// Skin images: pictures taken from the executable's "WEXELRES" resources or,
// failing that, from files, drawn with GDI+.
//
// A PNG is checked when it is loaded (signature, header, chunk lengths and
// checksums, a size its compressed data could fill) but decoded only the
// first time it is drawn: a skin names far more pictures (hover and pressed
// looks, dialogs, the main window) than the first window shows, and decoding
// them all would hold that window back. Width and height come from the
// header, so layout never needs the pixels. PNGs of every colour type, bit
// depth and interlacing are decoded by stb_image; other formats go to GDI+
// at load time.
//
// Decoded pixels are premultiplied 0xAARRGGBB rows that the image owns; the
// GDI+ bitmap over them only borrows them.
#pragma once

#include "common/String.h"

#include <windows.h>

namespace Gdiplus {
class Image;
class Bitmap;
class Graphics;
class Font;
} // namespace Gdiplus

struct SkinImage;

// Starts GDI+ once for the process; every window that paints calls it first.
bool StartGdiplus();

// The bytes of the embedded resource of type "WEXELRES" with this name, or
// false. The only place that knows how resources are found.
bool FindSkinResource(StringPtr name, const void*& data, _dword& size);

// The picture of that name (resource first, then file), checked but not yet
// decoded; null, with the reason logged, when it is missing or damaged. The
// caller owns it and frees it with FreeSkinImage.
SkinImage* LoadSkinImage(StringPtr name);
// A picture from PNG (or any GDI+ format) bytes, decoded at once; null, with
// the reason logged, when the bytes are not a picture. The bytes are copied.
SkinImage* DecodeSkinImage(const void* data, _dword size);
// A picture of premultiplied 0xAARRGGBB pixels, rows top-down (copied).
SkinImage* SkinImageFromPixels(int width, int height, const _dword* pixels);
void FreeSkinImage(SkinImage*& image);

// The GDI+ picture to draw, decoded now when it was not yet; null for no
// image or one whose data turned out damaged (logged once).
Gdiplus::Image* SkinImagePixels(SkinImage* image);
// Decodes these pictures on a thread of their own, for a window shown a
// little later: its first drawing then finds them decoded. The batch is
// handed over when one of its pictures is first drawn or freed, waiting for
// the thread when it is still at work; a picture that failed there is
// decoded again when it is drawn, which reports why. One batch at a time: a
// new one hands the last one over first. Only the thread that draws calls
// this.
void DecodeSkinImagesAhead(SkinImage* const* images, _dword count);
// Whether the pixels have been decoded (start-up keeps what is not shown
// undecoded).
bool SkinImageDecoded(const SkinImage* image);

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
