/*
 * Keeps every GDI+ font made through CachedSkinFont in one process-wide list of face, pixel size
 * and owning pointer.
 */
#include "launcher/windows/GdiScoped.h"
#include "launcher/windows/SkinImage.h"

#include <gdiplus.h>

#include <memory>

namespace {

struct FontEntry {
    String mFace;
    int mPixels;
    std::shared_ptr<Gdiplus::Font> mFont;
};

Array<FontEntry>& Fonts() {
    static Array<FontEntry> sFonts;
    return sFonts;
}

} // namespace

Gdiplus::Font* CachedSkinFont(StringPtr face, int pixels) {
    for (const FontEntry& entry : Fonts())
        if (entry.mPixels == pixels && entry.mFace.Equals(face))
            return entry.mFont.get();
    // A failed creation is not recorded, so the next call for that face and size tries again.
    Gdiplus::Font* font = CreateSkinFont(face, pixels);
    if (font == _null)
        return _null;
    FontEntry entry;
    entry.mFace = face;
    entry.mPixels = pixels;
    entry.mFont.reset(font);
    Fonts().Append(entry);
    return font;
}

_dword CachedSkinFontCount() { return Fonts().Length(); }
