/*
 * Checks keyed scrambling of byte ranges and single-byte XOR scrambling: scrambling zeros with the
 * key must reproduce the 32-byte mask at any stream offset, scrambling in pieces with matching
 * offsets must equal one pass, and applying either scramble twice restores the input.
 */
#include "common/Scramble.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

static const Digest128 _KEY = {0x04030201, 0x08070605, 0x0c0b0a09, 0x100f0e0d};

// What scrambling zeros gives at stream offsets 0..31, written out: each key
// word's bytes (low byte first) followed by four untouched bytes.
static const _byte _MASK[32] = {
    0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0x05, 0x06, 0x07, 0x08, 0, 0, 0, 0,
    0x09, 0x0a, 0x0b, 0x0c, 0, 0, 0, 0, 0x0d, 0x0e, 0x0f, 0x10, 0, 0, 0, 0,
};

TEST(Scramble, KeyedOffsets) {
    struct Case {
        _dword offset;
        _dword count;
    } cases[] = {{0, 64}, {1, 40}, {4, 4}, {7, 9}, {31, 3}, {32, 32}, {1000003, 70}, {0xFFFFFFF0u, 16}};
    for (const Case& c : cases) {
        std::string bytes(c.count, '\0');
        Scramble::Keyed(&bytes[0], c.count, _KEY, c.offset);
        for (_dword i = 0; i < c.count; i++)
            EXPECT_EQ((_byte)bytes[i], _MASK[(c.offset + i) % 32]) << "offset " << c.offset << " + " << i;
    }
}

TEST(Scramble, KeyedPiecesAndInverse) {
    std::string original(1000, '\0');
    for (size_t i = 0; i < original.size(); i++)
        original[i] = (char)(i * 37 + 11);
    const _dword start = 13;

    std::string whole = original;
    Scramble::Keyed(&whole[0], (_dword)whole.size(), _KEY, start);
    EXPECT_NE(whole, original);
    // Offsets 4-7, 12-15, ... of the stream are never touched.
    for (size_t i = 0; i < whole.size(); i++) {
        if ((start + i) % 8 >= 4) {
            EXPECT_EQ(whole[i], original[i]) << i;
        }
    }

    struct Split {
        size_t cuts[4];
    } splits[] = {{{1, 2, 3, 4}}, {{7, 100, 101, 999}}, {{32, 64, 96, 128}}, {{0, 0, 500, 1000}}};
    for (const Split& split : splits) {
        std::string pieces = original;
        size_t from = 0;
        for (size_t k = 0; k <= 4; k++) {
            size_t to = k < 4 ? split.cuts[k] : pieces.size();
            // Each piece gets start plus its own position as its offset, so the keystream lines up
            // with the single pass; the zero-length pieces in the last split must change nothing.
            Scramble::Keyed(&pieces[from], (_dword)(to - from), _KEY, (_dword)(start + from));
            from = to;
        }
        EXPECT_EQ(pieces, whole) << split.cuts[0] << "," << split.cuts[1];
    }
    // A second pass with the same key and offset undoes the first.
    Scramble::Keyed(&whole[0], (_dword)whole.size(), _KEY, start);
    EXPECT_EQ(whole, original);
}

TEST(Scramble, Bytes) {
    struct Case {
        _byte value;
    } cases[] = {{0x00}, {0x5a}, {0xff}};
    for (const Case& c : cases) {
        std::string bytes("\x00\x01\x7f\x80\xff", 5);
        std::string original = bytes;
        Scramble::Bytes(&bytes[0], 5, c.value);
        for (size_t i = 0; i < 5; i++)
            EXPECT_EQ((_byte)bytes[i], (_byte)((_byte)original[i] ^ c.value));
        Scramble::Bytes(&bytes[0], 5, c.value);
        EXPECT_EQ(bytes, original);
    }
}
