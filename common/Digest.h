// The engine's 128-bit values (file digests and resource name keys), their
// text forms, and the two MD5-based digests.
//
// The block digest is MD5's compression function with the engine's own
// padding rule: a piece whose length is a multiple of 64 gets no padding at
// all, so a file can be digested piece by piece with the file size as the
// total. It therefore differs from standard MD5 whenever the final piece's
// length modulo 64 is 0 or 56. Published file digests are made this way, so
// the rule must never be "fixed".
#pragma once

#include "common/String.h"

struct Digest128 {
    _dword w0, w1, w2, w3;

    // The all-zero value stands for "no digest".
    bool IsZero() const { return (w0 | w1 | w2 | w3) == 0; }
    bool operator==(const Digest128& other) const {
        return w0 == other.w0 && w1 == other.w1 && w2 == other.w2 && w3 == other.w3;
    }
    bool operator!=(const Digest128& other) const { return !(*this == other); }
};

namespace Digest {

// Characters of the long text form, without the terminator.
const _dword _LONG_TEXT_UNITS = 32;
// Pieces in which files are read.
const _dword _FILE_PIECE = 64 * 1024;
// "No total given": the total is the count.
const _dword _NO_TOTAL = 0xFFFFFFFF;

const Digest128 _ZERO = {0, 0, 0, 0};
// MD5's initial state.
const Digest128 _INITIAL = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// 32 lower-case hex digits, w3 first. The buffer needs at least 33 units.
StringPtr LongText(const Digest128& digest, _char* buffer, _dword length);
String LongText(const Digest128& digest);
// "%.8x" of one word.
String ShortText(_dword value);
// From hex text: the last 8 digits give w0, the 8 before them w1, and so on;
// a shorter text leaves the higher words 0, a longer one keeps its last 32
// digits. Each group is read as base 16 up to its first non-hex character.
Digest128 Parse(StringPtr text);

// Standard MD5; w0..w3 are the four state words in order.
Digest128 MD5(const void* bytes, _dword count);
// Standard MD5 as the customary lower-case hex string (the bytes of w0 first).
String MD5Text(const Digest128& md5);

// Continues the state over the bytes with the engine's padding rule; the total
// (default: the count) is what the padding records as the length.
Digest128 Block(const Digest128& state, const void* bytes, _dword count, _dword total = _NO_TOTAL);
Digest128 BlockFromScratch(const void* bytes, _dword count, _dword total = _NO_TOTAL);

// Block digest of a file's bytes in 64 KiB pieces; zero when it cannot be read.
Digest128 OfFile(StringPtr path);

// Key of a resource name: "<hex" is the parsed text form of hex (scratch is
// then emptied); otherwise scratch gets the canonical join of base and name
// and the key is its three name hashes (w3 = 0).
Digest128 NameKey(StringPtr name, StringPtr base, String& scratch);

// MD5's compression function over whole 64-byte blocks, shared by both
// digests.
void Compress(_dword state[4], const _byte* blocks, size_t blockCount);

} // namespace Digest
