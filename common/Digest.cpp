/*
 * Computes MD5 digests as four 32-bit words, either in one call or piece by piece across a file,
 * and converts digests to and from hex text. Block continues from a given state and pads only when
 * a piece is not made of whole 64-byte blocks. OfFile relies on that: it feeds fixed-size pieces
 * in order, with the file's full length as the bit count. MD5 handles a single buffer in one pass.
 * LongText prints w3 first and Parse reads the last eight digits into w0, so the two round-trip.
 * NameKey turns a name into a key, and HashKey::Of folds a key into one value.
 */
#include "common/Digest.h"
#include "common/Hash.h"
#include "common/Memory.h"
#include "common/NameHash.h"
#include "common/StringFormatter.h"
#include "common/Win32Handle.h"

#include <string.h>

namespace Digest {

// ---- MD5 compression ------------------------------------------------------

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Each step adds the round function, the message word and the constant to a, rotates left by s and
// adds b; successive calls rotate which register plays the role of a.
#define MD5_STEP(f, a, b, c, d, x, t, s)            \
    a += f(b, c, d) + (x) + (_dword)(t);            \
    a = (a << (s)) | (a >> (32 - (s)));             \
    a += b;

static inline _dword LoadLE(const _byte* p) {
    // The targets are little-endian; memcpy compiles to a plain load.
    _dword v;
    memcpy(&v, p, 4);
    return v;
}

// Carries a..d from block to block over blockCount consecutive 64-byte blocks and writes them back
// only at the end; with blockCount 0 the blocks pointer is never read, which Block and MD5 rely on
// when the data is null.
void Compress(_dword state[4], const _byte* blocks, size_t blockCount) {
    _dword a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blockCount != 0; blockCount--, blocks += 64) {
        _dword x[16];
        for (int i = 0; i < 16; i++)
            x[i] = LoadLE(blocks + i * 4);
        // The block's starting values are added back after the 64 steps, so each block's result
        // depends on the state before it.
        const _dword sa = a, sb = b, sc = c, sd = d;

        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22)

        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20)
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5)
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9)
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14)
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)

        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)

        a += sa;
        b += sb;
        c += sc;
        d += sd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

// ---- padding ---------------------------------------------------------------

static inline void PutBitCount(_byte* block, _dword total) {
    // The bit count is total bytes times 8, stored little-endian in bytes 56..63; the 64-bit
    // product keeps a total such as 0x20000000 bytes from wrapping to 0.
    _qword bits = (_qword)total * 8;
    for (int i = 0; i < 8; i++)
        block[56 + i] = (_byte)(bits >> (8 * i));
}

static Digest128 FromState(const _dword s[4]) {
    Digest128 d = {s[0], s[1], s[2], s[3]};
    return d;
}

// start is the state so far and total is the whole input length used for the bit count; _NO_TOTAL
// means this call holds all of the input.
Digest128 Block(const Digest128& start, const void* bytes, _dword count, _dword total) {
    if (total == _NO_TOTAL)
        total = count;
    _dword s[4] = {start.w0, start.w1, start.w2, start.w3};
    const _byte* data = (const _byte*)bytes;
    // A null pointer is treated as empty input, so the call reduces to the padding alone.
    if (data == _null)
        count = 0;
    _dword whole = count / 64, rest = count % 64;
    Compress(s, data, whole);
    // A piece of whole blocks (but not an empty one) gets no padding: that is
    // what lets a file be digested piece by piece.
    if (count != 0 && rest == 0)
        return FromState(s);

    _byte block[64];
    if (rest != 0)
        memcpy(block, data + (size_t)whole * 64, rest);
    // Example: count 70 gives whole 1 and rest 6, so block 0 is compressed directly, bytes 0..5
    // are copied here, 0x80 goes at 6 and zeros fill the rest before the bit count.
    block[rest] = 0x80;
    memset(block + rest + 1, 0, 63 - rest);
    if (rest <= 56) {
        // At 56 the bit count overwrites the 0x80 byte.
        PutBitCount(block, total);
        Compress(s, block, 1);
    } else {
        Compress(s, block, 1);
        memset(block, 0, 64);
        PutBitCount(block, total);
        Compress(s, block, 1);
    }
    return FromState(s);
}

Digest128 BlockFromScratch(const void* bytes, _dword count, _dword total) {
    return Block(_INITIAL, bytes, count, total);
}

// One-shot digest of a whole buffer with count itself as the length; unlike Block it always pads,
// even when count is a multiple of 64.
Digest128 MD5(const void* bytes, _dword count) {
    _dword s[4] = {_INITIAL.w0, _INITIAL.w1, _INITIAL.w2, _INITIAL.w3};
    const _byte* data = (const _byte*)bytes;
    if (data == _null)
        count = 0;
    _dword whole = count / 64, rest = count % 64;
    Compress(s, data, whole);

    _byte block[128];
    if (rest != 0)
        memcpy(block, data + (size_t)whole * 64, rest);
    // Example: count 100 gives rest 36 and one padding block with the bit count 800 at bytes
    // 56..63; count 60 gives rest 60, so two blocks with the count at bytes 120..127.
    _dword padded = rest < 56 ? 64 : 128;
    block[rest] = 0x80;
    memset(block + rest + 1, 0, padded - rest - 1);
    _qword bits = (_qword)count * 8;
    for (int i = 0; i < 8; i++)
        block[padded - 8 + i] = (_byte)(bits >> (8 * i));
    Compress(s, block, padded / 64);
    return FromState(s);
}

static inline _dword SwapBytes(_dword v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

String MD5Text(const Digest128& md5) {
    // The customary form lists the state bytes in memory order: reverse the
    // words and the bytes in each, then print the long form.
    Digest128 swapped = {SwapBytes(md5.w3), SwapBytes(md5.w2), SwapBytes(md5.w1), SwapBytes(md5.w0)};
    return LongText(swapped);
}

// ---- text forms ------------------------------------------------------------

StringPtr LongText(const Digest128& digest, _char* buffer, _dword length) {
    // Prints w3 first, each word as eight lower-case digits with leading zeros, so the text runs
    // from the highest word down, the order Parse expects.
    return FormatBuffer(buffer, length, L"%.8x%.8x%.8x%.8x", digest.w3, digest.w2, digest.w1, digest.w0);
}

String LongText(const Digest128& digest) {
    // One unit beyond the text length leaves room for the terminator.
    _char buffer[_LONG_TEXT_UNITS + 1];
    return String(LongText(digest, buffer, MC_COUNTOF(buffer)));
}

String ShortText(_dword value) { return FormatString(L"%.8x", value); }

static int HexValue(_char c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    // -1 marks a character that is not a hex digit; ParseGroup stops there.
    return -1;
}

static _dword ParseGroup(const _char* text, _dword count) {
    _dword value = 0;
    for (_dword i = 0; i < count; i++) {
        int digit = HexValue(text[i]);
        // The digits read so far are kept, so "12g4" gives 0x12.
        if (digit < 0)
            break;
        value = (value << 4) | (_dword)digit;
    }
    return value;
}

Digest128 Parse(StringPtr text) {
    _dword words[4] = {0, 0, 0, 0};
    const _char* p = text.Text();
    _dword length = text.Length();
    // Groups are taken from the end of the text, so "1234567890" gives w0 = 0x34567890 and w1 =
    // 0x12; characters before the last 32 are ignored, and empty text gives all zeros.
    for (int w = 0; w < 4 && length != 0; w++) {
        _dword take = length < 8 ? length : 8;
        length -= take;
        words[w] = ParseGroup(p + length, take);
    }
    Digest128 d = {words[0], words[1], words[2], words[3]};
    return d;
}

// ---- files and names ---------------------------------------------------------

Digest128 OfFile(StringPtr path) {
    // Sharing read, write and delete lets other handles keep using the file while it is read.
    Win32Handle file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, _null,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, _null));
    if (!file.IsValid())
        return _ZERO;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size))
        return _ZERO;
    // The size is read once, before any data, and becomes the bit count for the final padding.
    _dword total = (_dword)size.QuadPart;

    _byte* piece = (_byte*)Memory::Allocate(_FILE_PIECE);
    if (piece == _null)
        return _ZERO;
    Digest128 state = _INITIAL;
    bool first = true, failed = false;
    for (;;) {
        // Only whole pieces may be followed by more: fill each one.
        _dword filled = 0;
        // ReadFile may return fewer bytes than asked, so reading repeats until the piece is full
        // or a read returns nothing.
        while (filled < _FILE_PIECE) {
            DWORD got = 0;
            if (!::ReadFile(file, piece + filled, _FILE_PIECE - filled, &got, _null)) {
                failed = true;
                break;
            }
            if (got == 0)
                break;
            filled += got;
        }
        if (failed)
            break;
        // An empty first piece still goes to Block, so an empty file gets its padding; an empty
        // later piece ends the loop.
        if (filled == 0 && !first)
            break;
        // A full piece continues the state without padding; a short one is padded with total as
        // the length.
        state = Block(state, piece, filled, total);
        first = false;
        if (filled < _FILE_PIECE)
            break;
    }
    Memory::Free(piece);
    // A failure to open, size, allocate or read yields _ZERO.
    return failed ? _ZERO : state;
}

Digest128 NameKey(StringPtr name, StringPtr base, String& scratch) {
    // Names starting with '<' carry their key as hex text after that character; scratch is emptied
    // so that it holds no path.
    if (name.FirstCharIs(L'<')) {
        scratch = String();
        return Parse(name.Text() + 1);
    }
    scratch = Path::JoinCanonical(base, name);
    // Path keys use three name hashes of the joined path, and their fourth word is always 0.
    Digest128 key = {NameHash::Hash1(scratch), NameHash::Hash2(scratch), NameHash::Hash3(scratch), 0};
    return key;
}

} // namespace Digest

namespace HashKey {

// Each word is added after the running value is shifted, xored and multiplied, so keys that differ
// only in w1..w3 still give different values.
_dword Of(const Digest128& key) {
    // Keys written out as "<hex" come from outside, so every word counts,
    // not only the first.
    _dword h = key.w0;
    h = (h ^ (h >> 15)) * 0x2C1B3C6D + key.w1;
    h = (h ^ (h >> 12)) * 0x297A2D39 + key.w2;
    h = (h ^ (h >> 15)) * 0x2C1B3C6D + key.w3;
    return h ^ (h >> 16);
}

} // namespace HashKey
