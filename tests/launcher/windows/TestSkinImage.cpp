// Skin images: PNGs of every colour type, bit depth and interlacing, written
// here sample by sample, decode to the pixels they were written with (and to
// what the system's own decoder makes of the same bytes); damaged ones are
// refused with a logged reason, never a crash.
#include "launcher/windows/SkinImage.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <gdiplus.h>
#include <shlwapi.h>
#include <stdlib.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// ---- a PNG writer for the tests ------------------------------------------

struct Rgba {
    int r, g, b, a; // 0..255, straight alpha
};

struct PngCase {
    const char* what;
    int colourType; // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int depth;
    bool transparentKey; // a tRNS chunk (grey and RGB: one colour; palette: alphas)
};

const int _WIDTH = 13, _HEIGHT = 9; // odd sizes: every interlace pass has ragged edges

int Channels(int colourType) {
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    return channels[colourType];
}

// The sample values of pixel (x, y): a pattern that differs from pixel to
// pixel and reaches both ends of the range.
std::vector<int> Samples(const PngCase& c, int x, int y) {
    int top = (1 << c.depth) - 1;
    int n = Channels(c.colourType);
    std::vector<int> s(n);
    if (c.colourType == 3) {
        s[0] = (x + 3 * y) % (top + 1 < 7 ? top + 1 : 7);
        return s;
    }
    for (int i = 0; i < n; i++)
        s[i] = (int)(((long long)(x * 37 + y * 101 + i * 53) * 7919) % (top + 1));
    if (x == 0)
        s[0] = 0;
    if (x == 1)
        s[0] = top;
    if (c.transparentKey && x == 2)
        for (int i = 0; i < n; i++)
            s[i] = i == 0 ? top / 3 : top / 5; // the key colour
    return s;
}

std::vector<int> KeyColour(const PngCase& c) {
    int top = (1 << c.depth) - 1;
    std::vector<int> key(Channels(c.colourType));
    for (size_t i = 0; i < key.size(); i++)
        key[i] = i == 0 ? top / 3 : top / 5;
    return key;
}

Rgba PaletteEntry(int index) {
    return {(index * 40) & 0xFF, (255 - index * 30) & 0xFF, (index * 70 + 20) & 0xFF,
            index % 3 == 0 ? 255 : (index % 3 == 1 ? 128 : 0)};
}

// What an 8-bit straight RGBA reader should see.
Rgba Expected(const PngCase& c, int x, int y) {
    std::vector<int> s = Samples(c, x, y);
    int top = (1 << c.depth) - 1;
    auto eight = [&](int v) { return c.depth == 16 ? v >> 8 : v * 255 / top; };
    Rgba p = {0, 0, 0, 255};
    switch (c.colourType) {
    case 0:
        p.r = p.g = p.b = eight(s[0]);
        break;
    case 2:
        p = {eight(s[0]), eight(s[1]), eight(s[2]), 255};
        break;
    case 3: {
        p = PaletteEntry(s[0]);
        if (!c.transparentKey)
            p.a = 255;
        return p;
    }
    case 4:
        p.r = p.g = p.b = eight(s[0]);
        p.a = eight(s[1]);
        break;
    case 6:
        p = {eight(s[0]), eight(s[1]), eight(s[2]), eight(s[3])};
        break;
    }
    if (c.transparentKey && s == KeyColour(c))
        p.a = 0;
    return p;
}

void PutWord(std::string& out, unsigned value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += (char)((value >> shift) & 0xFF);
}

void PutChunk(std::string& out, const char* type, const std::string& body) {
    PutWord(out, (unsigned)body.size());
    std::string typed = std::string(type, 4) + body;
    out += typed;
    PutWord(out, (unsigned)crc32(0, (const Bytef*)typed.data(), (uInt)typed.size()));
}

int Paeth(int a, int b, int c) {
    int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// The filtered scan lines of the pixels at (x0 + i dx, y0 + j dy); every
// filter type is used in turn so the reader's undoing of each is checked.
void AppendSubImage(const PngCase& c, int x0, int y0, int dx, int dy, std::string& raw) {
    int bits = Channels(c.colourType) * c.depth;
    int bpp = bits >= 8 ? bits / 8 : 1;
    std::vector<unsigned char> previous;
    int filter = 0;
    for (int y = y0; y < _HEIGHT; y += dy) {
        std::vector<unsigned char> line;
        int used = 0; // bits used of the last byte
        for (int x = x0; x < _WIDTH; x += dx) {
            for (int sample : Samples(c, x, y)) {
                if (c.depth == 16) {
                    line.push_back((unsigned char)(sample >> 8));
                    line.push_back((unsigned char)sample);
                } else if (c.depth == 8) {
                    line.push_back((unsigned char)sample);
                } else {
                    if (used == 0)
                        line.push_back(0);
                    line.back() |= (unsigned char)(sample << (8 - used - c.depth));
                    used = (used + c.depth) % 8;
                }
            }
        }
        if (line.empty())
            return; // an empty pass has no lines at all
        if (previous.empty())
            previous.assign(line.size(), 0);
        raw += (char)filter;
        for (size_t i = 0; i < line.size(); i++) {
            int a = i >= (size_t)bpp ? line[i - bpp] : 0, b = previous[i], d = i >= (size_t)bpp ? previous[i - bpp] : 0;
            int predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? Paeth(a, b, d) : 0;
            raw += (char)(unsigned char)(line[i] - predicted);
        }
        previous = line;
        filter = (filter + 1) % 5;
    }
}

std::string Zip(const std::string& raw) {
    uLongf size = compressBound((uLong)raw.size());
    std::string out(size, '\0');
    compress2((Bytef*)&out[0], &size, (const Bytef*)raw.data(), (uLong)raw.size(), 9);
    out.resize(size);
    return out;
}

std::string MakePng(const PngCase& c, bool interlaced) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutWord(header, _WIDTH);
    PutWord(header, _HEIGHT);
    header += (char)c.depth;
    header += (char)c.colourType;
    header += '\0';
    header += '\0';
    header += (char)(interlaced ? 1 : 0);
    PutChunk(png, "IHDR", header);
    if (c.colourType == 3) {
        std::string palette, alphas;
        for (int i = 0; i < 7 && i < (1 << c.depth); i++) {
            Rgba e = PaletteEntry(i);
            palette += (char)e.r;
            palette += (char)e.g;
            palette += (char)e.b;
            alphas += (char)e.a;
        }
        PutChunk(png, "PLTE", palette);
        if (c.transparentKey)
            PutChunk(png, "tRNS", alphas);
    } else if (c.transparentKey) {
        std::string key;
        for (int sample : KeyColour(c)) {
            key += (char)(sample >> 8);
            key += (char)sample;
        }
        PutChunk(png, "tRNS", key);
    }
    PutChunk(png, "tEXt", std::string("Comment\0made by the skin image test", 35));
    std::string raw;
    if (!interlaced) {
        AppendSubImage(c, 0, 0, 1, 1, raw);
    } else {
        static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : pass)
            AppendSubImage(c, p[0], p[1], p[2], p[3], raw);
    }
    std::string zipped = Zip(raw);
    // Split over two IDAT chunks, as writers that stream do.
    PutChunk(png, "IDAT", zipped.substr(0, zipped.size() / 2));
    PutChunk(png, "IDAT", zipped.substr(zipped.size() / 2));
    PutChunk(png, "IEND", "");
    return png;
}

// Premultiplied pixel (x, y) of a decoded image.
_dword PixelOf(SkinImage* image, int x, int y) {
    Gdiplus::Bitmap* bitmap = (Gdiplus::Bitmap*)SkinImagePixels(image);
    Gdiplus::Rect all(0, 0, (INT)bitmap->GetWidth(), (INT)bitmap->GetHeight());
    Gdiplus::BitmapData data;
    if (bitmap->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &data) != Gdiplus::Ok)
        return 0xDEADBEEF;
    _dword pixel = ((const _dword*)((const _byte*)data.Scan0 + (INT_PTR)y * data.Stride))[x];
    bitmap->UnlockBits(&data);
    return pixel;
}

int Channel(_dword pixel, int shift) { return (int)((pixel >> shift) & 0xFF); }

// Largest difference of one channel between two premultiplied pixels.
int Distance(_dword a, _dword b) {
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int d = abs(Channel(a, shift) - Channel(b, shift));
        worst = d > worst ? d : worst;
    }
    return worst;
}

// How many logged errors contain the text.
size_t ErrorsWith(const LogCapture& log, const wchar_t* text) {
    size_t count = 0;
    for (const std::wstring& line : log.Errors())
        count += line.find(text) != std::wstring::npos ? 1 : 0;
    return count;
}

_dword Premultiplied(const Rgba& p) {
    auto pre = [&](int v) { return (_dword)((v * p.a + 127) / 255); };
    return ((_dword)p.a << 24) | (pre(p.r) << 16) | (pre(p.g) << 8) | pre(p.b);
}

const PngCase sCases[] = {
    {"grey 1-bit", 0, 1, false},         {"grey 2-bit", 0, 2, false},
    {"grey 4-bit", 0, 4, false},         {"grey 8-bit", 0, 8, false},
    {"grey 16-bit", 0, 16, false},       {"grey 8-bit with a key colour", 0, 8, true},
    {"grey 16-bit with a key colour", 0, 16, true},
    {"RGB 8-bit", 2, 8, false},          {"RGB 16-bit", 2, 16, false},
    {"RGB 8-bit with a key colour", 2, 8, true},
    {"palette 1-bit", 3, 1, false},      {"palette 2-bit", 3, 2, false},
    {"palette 4-bit", 3, 4, false},      {"palette 8-bit", 3, 8, false},
    {"palette 4-bit with alphas", 3, 4, true}, {"palette 8-bit with alphas", 3, 8, true},
    {"grey+alpha 8-bit", 4, 8, false},   {"grey+alpha 16-bit", 4, 16, false},
    {"RGBA 8-bit", 6, 8, false},         {"RGBA 16-bit", 6, 16, false},
};

TEST(SkinImage, EveryColourTypeDepthAndInterlacingDecodesToItsPixels) {
    ASSERT_TRUE(StartGdiplus());
    for (const PngCase& c : sCases) {
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (interlaced ? ", interlaced" : ""));
            std::string png = MakePng(c, interlaced);
            LogCapture log;
            SkinImage* image = DecodeSkinImage(png.data(), (_dword)png.size());
            ASSERT_NE(_null, image);
            EXPECT_TRUE(log.Errors().empty());
            ASSERT_EQ(_WIDTH, SkinImageWidth(image));
            ASSERT_EQ(_HEIGHT, SkinImageHeight(image));
            int worst = 0, worstX = 0, worstY = 0;
            for (int y = 0; y < _HEIGHT; y++) {
                for (int x = 0; x < _WIDTH; x++) {
                    int d = Distance(PixelOf(image, x, y), Premultiplied(Expected(c, x, y)));
                    if (d > worst) {
                        worst = d;
                        worstX = x;
                        worstY = y;
                    }
                }
            }
            // Rounding of the premultiplied colour only.
            EXPECT_LE(worst, 1) << "at " << worstX << "," << worstY;
            FreeSkinImage(image);
        }
    }
}

// The same bytes through the system's decoder: the written files are real
// PNGs, and both readers agree on them.
TEST(SkinImage, DecodesAsTheSystemDecoderDoes) {
    ASSERT_TRUE(StartGdiplus());
    for (const PngCase& c : sCases) {
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (interlaced ? ", interlaced" : ""));
            std::string png = MakePng(c, interlaced);
            SkinImage* image = DecodeSkinImage(png.data(), (_dword)png.size());
            ASSERT_NE(_null, image);
            IStream* stream = ::SHCreateMemStream((const BYTE*)png.data(), (UINT)png.size());
            Gdiplus::Bitmap* system = Gdiplus::Bitmap::FromStream(stream);
            ASSERT_NE(_null, system);
            ASSERT_EQ(Gdiplus::Ok, system->GetLastStatus());
            Gdiplus::Rect all(0, 0, _WIDTH, _HEIGHT);
            Gdiplus::BitmapData data;
            ASSERT_EQ(Gdiplus::Ok, system->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &data));
            int worst = 0;
            for (int y = 0; y < _HEIGHT; y++)
                for (int x = 0; x < _WIDTH; x++) {
                    _dword theirs = ((const _dword*)((const _byte*)data.Scan0 + (INT_PTR)y * data.Stride))[x];
                    int d = Distance(PixelOf(image, x, y), theirs);
                    worst = d > worst ? d : worst;
                }
            system->UnlockBits(&data);
            // 16-bit samples may be rounded rather than cut to 8 bits.
            EXPECT_LE(worst, 2);
            delete system;
            stream->Release();
            FreeSkinImage(image);
        }
    }
}

// ---- damaged pictures ----------------------------------------------------

std::string WithChunkCrcFixed(std::string png, size_t chunkAt) {
    unsigned length = ((unsigned char)png[chunkAt] << 24) | ((unsigned char)png[chunkAt + 1] << 16) |
                      ((unsigned char)png[chunkAt + 2] << 8) | (unsigned char)png[chunkAt + 3];
    unsigned crc = (unsigned)crc32(0, (const Bytef*)png.data() + chunkAt + 4, length + 4);
    std::string word;
    PutWord(word, crc);
    png.replace(chunkAt + 8 + length, 4, word);
    return png;
}

size_t FindChunk(const std::string& png, const char* type) { return png.find(type) - 4; }

std::string LyingSize(const std::string& png, unsigned width, unsigned height) {
    std::string out = png;
    std::string size;
    PutWord(size, width);
    PutWord(size, height);
    out.replace(16, 8, size);
    return WithChunkCrcFixed(out, 8);
}

// Image data that is a valid zlib stream of the wrong content, with right
// checksums: only decoding can find it out.
std::string WrongImageData(const std::string& png, const std::string& raw) {
    size_t first = FindChunk(png, "IDAT");
    size_t end = FindChunk(png, "IEND");
    std::string out = png.substr(0, first);
    PutChunk(out, "IDAT", Zip(raw));
    return out + png.substr(end);
}

TEST(SkinImage, DamagedPngsAreRefusedWithTheReasonLogged) {
    ASSERT_TRUE(StartGdiplus());
    const PngCase rgba = {"RGBA 8-bit", 6, 8, false};
    std::string good = MakePng(rgba, false);
    std::string badDepth = good;
    badDepth[24] = 3; // RGBA in 3 bits a sample does not exist
    struct Case {
        const char* what;
        std::string bytes;
        const wchar_t* reason;
    } cases[] = {
        {"half of it", good.substr(0, good.size() / 2), L"runs past the end"},
        {"cut before the end chunk", good.substr(0, good.size() - 12), L"truncated"},
        {"a chunk length past the end", good.substr(0, 33) + std::string("\x7f\xff\xff\xf0IDAT", 8) + good.substr(41),
         L"runs past the end"},
        {"a flipped bit in the image data", [&] {
             std::string s = good;
             s[FindChunk(good, "IDAT") + 12] ^= 0x10;
             return s;
         }(), L"checksum"},
        {"a flipped bit in the header", [&] {
             std::string s = good;
             s[18] ^= 0x01;
             return s;
         }(), L"checksum"},
        {"8000 x 8000 claimed by a few bytes", LyingSize(good, 8000, 8000), L"too short for its size"},
        {"wider than any skin", LyingSize(good, 100000, 2), L"out of range"},
        {"no width", LyingSize(good, 0, _HEIGHT), L"out of range"},
        {"no image data", good.substr(0, FindChunk(good, "IDAT")) + good.substr(FindChunk(good, "IEND")),
         L"no image data"},
        {"no header", good.substr(0, 8) + good.substr(33), L"header chunk is missing"},
        {"a bit depth RGBA cannot have", WithChunkCrcFixed(badDepth, 8), L"bit depth"},
        {"signature only", good.substr(0, 8), L"truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_EQ(_null, DecodeSkinImage(c.bytes.data(), (_dword)c.bytes.size()));
        EXPECT_TRUE(log.ErrorsHave(c.reason));
    }
    EXPECT_EQ(_null, DecodeSkinImage(good.data(), 0));
}

// Damage that only decoding can find: the image loads (its header is sound),
// then draws nothing, and says why once.
TEST(SkinImage, DataThatDoesNotDecodeDrawsNothingAndIsReportedOnce) {
    ASSERT_TRUE(StartGdiplus());
    const PngCase rgba = {"RGBA 8-bit", 6, 8, false};
    std::string good = MakePng(rgba, false);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        // One scan line short of the picture.
        {"too few lines", WrongImageData(good, std::string((1 + _WIDTH * 4) * (_HEIGHT - 1), '\0'))},
        // A filter type that does not exist.
        {"an unknown row filter", WrongImageData(good, std::string((1 + _WIDTH * 4) * _HEIGHT, '\x09'))},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        String path = folder.File(L"damaged.png");
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        LogCapture log;
        SkinImage* image = LoadSkinImage(path);
        ASSERT_NE(_null, image);
        EXPECT_EQ(_WIDTH, SkinImageWidth(image));
        EXPECT_FALSE(SkinImageDecoded(image));
        EXPECT_EQ(_null, SkinImagePixels(image));
        EXPECT_EQ(_null, SkinImagePixels(image));
        EXPECT_EQ(1u, ErrorsWith(log, L"cannot be decoded"));

        // Drawing it leaves the surface as it was.
        SkinSurface surface;
        ASSERT_TRUE(surface.Create(_null, 20, 20));
        Gdiplus::Graphics* canvas = surface.Canvas();
        DrawSkinImage(surface, *canvas, image, 0, 0, _WIDTH, _HEIGHT);
        DrawSkinImage(surface, *canvas, image, 0, 0, 20, 20);
        delete canvas;
        ::GdiFlush();
        for (int i = 0; i < 20 * 20; i++)
            ASSERT_EQ(0u, ((const _dword*)surface.mBits)[i]);
        FreeSkinImage(image);
    }
}

TEST(SkinImage, MissingAndEmptyFilesAreRefusedAndLogged) {
    TempFolder folder;
    String empty = folder.File(L"empty.png");
    ASSERT_TRUE(WriteFileBytes(empty, ""));
    LogCapture log;
    EXPECT_EQ(_null, LoadSkinImage(folder.File(L"missing.png")));
    EXPECT_TRUE(log.ErrorsHave(L"missing.png cannot be loaded"));
    EXPECT_EQ(_null, LoadSkinImage(empty));
    EXPECT_TRUE(log.ErrorsHave(L"empty.png cannot be loaded"));
    EXPECT_EQ(_null, LoadSkinImage(L""));
}

// A picture is decoded when it is first drawn, not when it is loaded; its
// size is known before.
TEST(SkinImage, LoadingLeavesDecodingToTheFirstDraw) {
    ASSERT_TRUE(StartGdiplus());
    TempFolder folder;
    const PngCase rgba = {"RGBA 8-bit", 6, 8, false};
    String path = folder.File(L"later.png");
    ASSERT_TRUE(WriteFileBytes(path, MakePng(rgba, true)));
    SkinImage* fromFile = LoadSkinImage(path);
    SkinImage* fromResource = LoadSkinImage(L"frame0_bg.png");
    ASSERT_NE(_null, fromFile);
    ASSERT_NE(_null, fromResource);
    EXPECT_FALSE(SkinImageDecoded(fromFile));
    EXPECT_FALSE(SkinImageDecoded(fromResource));
    EXPECT_EQ(800, SkinImageWidth(fromResource));
    EXPECT_EQ(600, SkinImageHeight(fromResource));
    // The file may go: its bytes were read at load time.
    ASSERT_TRUE(::DeleteFileW(path));

    SkinSurface surface;
    ASSERT_TRUE(surface.Create(_null, _WIDTH, _HEIGHT));
    Gdiplus::Graphics* canvas = surface.Canvas();
    DrawSkinImage(surface, *canvas, fromFile, 0, 0, _WIDTH, _HEIGHT);
    delete canvas;
    EXPECT_TRUE(SkinImageDecoded(fromFile));
    EXPECT_FALSE(SkinImageDecoded(fromResource));
    int worst = 0;
    for (int y = 0; y < _HEIGHT; y++)
        for (int x = 0; x < _WIDTH; x++) {
            int d = Distance(((const _dword*)surface.mBits)[y * _WIDTH + x], Premultiplied(Expected(rgba, x, y)));
            worst = d > worst ? d : worst;
        }
    EXPECT_LE(worst, 1);
    FreeSkinImage(fromFile);
    FreeSkinImage(fromResource);
}


// Pictures decoded ahead on a thread of their own: until one of the batch is
// drawn they count as undecoded; then the batch is handed over with the
// pixels an in-place decode gives, a picture freed meanwhile is simply gone,
// and damage is still reported once, when the picture is drawn. A new batch
// hands the last one over first.
TEST(SkinImage, PicturesDecodedAheadDrawAsThoseDecodedInPlace) {
    ASSERT_TRUE(StartGdiplus());
    const PngCase rgba = {"RGBA 8-bit", 6, 8, false};
    std::string good = MakePng(rgba, true);
    TempFolder folder;
    String goodPath = folder.File(L"ahead.png"), damagedPath = folder.File(L"damaged.png");
    ASSERT_TRUE(WriteFileBytes(goodPath, good));
    ASSERT_TRUE(WriteFileBytes(damagedPath, WrongImageData(good, std::string((1 + _WIDTH * 4) * _HEIGHT, '\x09'))));

    LogCapture log;
    SkinImage* ahead = LoadSkinImage(goodPath);
    SkinImage* damaged = LoadSkinImage(damagedPath);
    SkinImage* freed = LoadSkinImage(L"frame0_bg.png");
    SkinImage* background = LoadSkinImage(L"frame0_bg.png");
    SkinImage* inPlace = LoadSkinImage(L"frame0_bg.png");
    SkinImage* already = LoadSkinImage(goodPath);
    ASSERT_TRUE(ahead && damaged && freed && background && inPlace && already);
    ASSERT_NE(_null, SkinImagePixels(already));
    SkinImage* batch[] = {ahead, _null, damaged, freed, background, already};
    DecodeSkinImagesAhead(batch, 6);
    EXPECT_FALSE(SkinImageDecoded(ahead));
    EXPECT_FALSE(SkinImageDecoded(background));
    FreeSkinImage(freed);

    // Drawing one hands the whole batch over.
    ASSERT_NE(_null, SkinImagePixels(background));
    EXPECT_TRUE(SkinImageDecoded(ahead));
    EXPECT_FALSE(SkinImageDecoded(damaged));
    EXPECT_TRUE(log.Errors().empty());
    ASSERT_NE(_null, SkinImagePixels(inPlace));
    int worst = 0;
    for (int y = 0; y < 600; y += 7)
        for (int x = 0; x < 800; x += 5) {
            int d = Distance(PixelOf(background, x, y), PixelOf(inPlace, x, y));
            worst = d > worst ? d : worst;
        }
    EXPECT_EQ(0, worst);
    worst = 0;
    for (int y = 0; y < _HEIGHT; y++)
        for (int x = 0; x < _WIDTH; x++) {
            int d = Distance(PixelOf(ahead, x, y), Premultiplied(Expected(rgba, x, y)));
            worst = d > worst ? d : worst;
        }
    EXPECT_LE(worst, 1);

    EXPECT_EQ(_null, SkinImagePixels(damaged));
    EXPECT_EQ(_null, SkinImagePixels(damaged));
    EXPECT_EQ(1u, ErrorsWith(log, L"damaged.png cannot be decoded"));

    // A batch not drawn yet is handed over when the next one starts.
    SkinImage* first = LoadSkinImage(goodPath);
    SkinImage* second = LoadSkinImage(goodPath);
    DecodeSkinImagesAhead(&first, 1);
    DecodeSkinImagesAhead(&second, 1);
    EXPECT_TRUE(SkinImageDecoded(first));
    EXPECT_FALSE(SkinImageDecoded(second));
    FreeSkinImage(second);
    EXPECT_LE(Distance(PixelOf(first, 3, 4), Premultiplied(Expected(rgba, 3, 4))), 1);

    SkinImage* left[] = {ahead, damaged, background, inPlace, already, first};
    for (SkinImage*& image : left)
        FreeSkinImage(image);
}

} // namespace
