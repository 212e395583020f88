/*
 * Checks the digest routines against the MD5 definition's test vectors and a reference MD5 from
 * the test support code. It covers hex text forms, parsing, whole-file digests and keys built from
 * path names. Inputs come from Pattern, which is deterministic for each length and seed, so a
 * failing case can be repeated. The block engine matches MD5 except when the length is a nonzero
 * multiple of 64 or leaves remainder 56. Several tests predict equality with MD5 by that rule and,
 * where the engine differs, build the compressed blocks by hand. Block calls chain a Digest128
 * state that starts at Digest::_INITIAL.
 */
#include "common/Digest.h"
#include "common/NameHash.h"
#include "common/StringFormatter.h"
#include "tests/support/Md5Reference.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Fills the buffer from a 32-bit recurrence whose start depends on seed, keeping bits 16 to 23 of
// each state, so the same length and seed always give the same bytes.
static std::string Pattern(size_t length, unsigned seed = 1) {
    std::string bytes(length, '\0');
    unsigned state = seed * 2654435761u + 12345;
    for (size_t i = 0; i < length; i++) {
        state = state * 1103515245u + 12345;
        bytes[i] = (char)(state >> 16);
    }
    return bytes;
}

static Digest128 Make(_dword w0, _dword w1, _dword w2, _dword w3) {
    Digest128 d = {w0, w1, w2, w3};
    return d;
}

// The system's MD5 state after feeding it these bytes (whole blocks only are
// compressed), and its finished standard MD5.
static Digest128 ReferenceState(const std::string& bytes) {
    ReferenceMd5 md5;
    ReferenceMd5Context context;
    md5.Init(context);
    md5.Update(context, bytes.data(), (unsigned)bytes.size());
    // Reading the state right after Update lets the padding tests compare the engine with
    // hand-padded input whose length is already a multiple of 64.
    return Make(context.state[0], context.state[1], context.state[2], context.state[3]);
}

static Digest128 ReferenceMd5Of(const std::string& bytes) {
    ReferenceMd5 md5;
    ReferenceMd5Context context;
    md5.Init(context);
    md5.Update(context, bytes.data(), (unsigned)bytes.size());
    md5.Final(context);
    return Make(context.state[0], context.state[1], context.state[2], context.state[3]);
}

// Encodes the length in bits as eight little-endian bytes, the form MD5 appends; for 56 bytes the
// count is 448 = 0x1C0, giving C0 01 and then six zero bytes.
static std::string BitCount(_qword bytes) {
    std::string count(8, '\0');
    for (int i = 0; i < 8; i++)
        count[i] = (char)((bytes * 8) >> (8 * i));
    return count;
}

TEST(Digest, TextForms) {
    struct Case {
        Digest128 digest;
        const wchar_t* text;
    } cases[] = {
        {Make(1, 0, 0, 0), L"00000000000000000000000000000001"},
        {Make(0, 0, 0, 0), L"00000000000000000000000000000000"},
        {Make(0x89abcdef, 0x01234567, 0xdeadbeef, 0xfeedface), L"feedfacedeadbeef0123456789abcdef"},
        {Make(0, 0, 0, 0x80000000), L"80000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        // LongText prints the last word first, each word as eight lowercase hex digits, so
        // Make(0x89abcdef, 0x01234567, 0xdeadbeef, 0xfeedface) reads feedface, deadbeef, 01234567,
        // 89abcdef; Parse must invert it exactly.
        EXPECT_TRUE(Digest::LongText(c.digest) == c.text) << c.text;
        // Thirty-two digits plus the terminating null fill the 33-character buffer.
        _char buffer[33];
        EXPECT_TRUE(Digest::LongText(c.digest, buffer, 33) == c.text) << c.text;
        EXPECT_TRUE(Digest::Parse(c.text) == c.digest) << c.text;
    }
    // ShortText formats a single word, zero-padded to eight digits.
    EXPECT_TRUE(Digest::ShortText(0xab) == L"000000ab");
    EXPECT_TRUE(Digest::ShortText(0xffffffff) == L"ffffffff");
}

TEST(Digest, Parsing) {
    struct Case {
        const wchar_t* text;
        Digest128 expected;
    } cases[] = {
        {L"1", Make(1, 0, 0, 0)},
        {L"", Make(0, 0, 0, 0)},
        {L"123456789", Make(0x23456789, 1, 0, 0)},
        {L"ABCDEF", Make(0xabcdef, 0, 0, 0)},
        {L"aaaaaaaabbbbbbbbccccccccdddddddd", Make(0xdddddddd, 0xcccccccc, 0xbbbbbbbb, 0xaaaaaaaa)},
        // 40 digits: the first 8 are dropped.
        {L"99999999aaaaaaaabbbbbbbbccccccccdddddddd", Make(0xdddddddd, 0xcccccccc, 0xbbbbbbbb, 0xaaaaaaaa)},
        // A group stops at its first non-hex character; other groups go on.
        {L"0000000112zz5678", Make(0x12, 1, 0, 0)},
    };
    // Parse reads eight-digit groups from the right end, with the last group going into word 0:
    // 123456789 gives 0x23456789 in word 0 and the leading 1 in word 1. In 0000000112zz5678 the
    // right group stops at z, giving 0x12, and the left group gives 1.
    for (const Case& c : cases)
        EXPECT_TRUE(Digest::Parse(c.text) == c.expected) << c.text;
}

TEST(Digest, EqualityAndZero) {
    Digest128 a = Make(1, 2, 3, 4);
    EXPECT_TRUE(a == Make(1, 2, 3, 4));
    EXPECT_TRUE(a != Make(1, 2, 3, 5));
    // A difference in the first word must count as much as one in the last.
    EXPECT_TRUE(a != Make(0, 2, 3, 4));
    EXPECT_FALSE(a.IsZero());
    EXPECT_TRUE(Digest::_ZERO.IsZero());
    EXPECT_FALSE(Make(0, 0, 0, 1).IsZero());
}

TEST(Digest, StandardMd5) {
    // The test suite of the MD5 definition.
    struct Case {
        const char* input;
        const wchar_t* hex;
    } cases[] = {
        {"", L"d41d8cd98f00b204e9800998ecf8427e"},
        {"a", L"0cc175b9c0f1b6a831c399e269772661"},
        {"abc", L"900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", L"f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", L"c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", L"d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         L"57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Digest::MD5Text(Digest::MD5(c.input, (_dword)strlen(c.input))) == c.hex) << c.input;

    // Every remainder modulo 64 and more than one block, against the system's MD5.
    ASSERT_TRUE(ReferenceMd5().Available());
    // Lengths 0 to 200 cover every remainder modulo 64 and up to four compressed blocks, and each
    // length uses its own seed.
    for (size_t length = 0; length <= 200; length++) {
        std::string data = Pattern(length, (unsigned)length);
        EXPECT_TRUE(Digest::MD5(data.data(), (_dword)length) == ReferenceMd5Of(data)) << length;
    }
    // The long form is not the customary hex: the words and their bytes are reversed.
    Digest128 empty = Digest::MD5("", 0);
    // This is the empty MD5 d41d8cd98f00b204e9800998ecf8427e with its sixteen bytes in reverse
    // order.
    EXPECT_TRUE(Digest::LongText(empty) == L"7e42f8ec980980e904b2008fd98c1dd4");
}

TEST(Digest, BlockDigestPadding) {
    ASSERT_TRUE(ReferenceMd5().Available());
    // Where the engine's padding departs from MD5's, the block it compresses
    // is built by hand and fed to the system's MD5 as raw blocks.
    struct Case {
        size_t length;
        bool equalsMd5;
    } cases[] = {
        {0, true}, {55, true}, {56, false}, {57, true}, {63, true},
        {64, false}, {65, true}, {100, true}, {128, false}, {120, false}, {127, true},
    };
    // Lengths 56 and 120 leave remainder 56, and lengths 64 and 128 fill whole blocks; those four
    // differ from MD5, while length 0 and every other remainder match it.
    for (const Case& c : cases) {
        std::string data = Pattern(c.length, 7);
        Digest128 block = Digest::BlockFromScratch(data.data(), (_dword)c.length);
        Digest128 md5 = Digest::MD5(data.data(), (_dword)c.length);
        EXPECT_EQ(block == md5, c.equalsMd5) << c.length;
        if (c.equalsMd5)
            continue;
        std::string blocks = data;
        // For 120 bytes this appends the count of 960 bits, giving 128 bytes, which is two whole
        // blocks.
        if (c.length % 64 == 56)
            blocks += BitCount(c.length); // the length overwrites the 0x80 byte
        // Multiples of 64 get nothing appended, because the engine compresses no padding block for
        // them; either way ReferenceState sees only whole blocks, so the input must be
        // block-aligned.
        EXPECT_EQ(blocks.size() % 64, 0u);
        EXPECT_TRUE(block == ReferenceState(blocks)) << c.length;
    }
}

TEST(Digest, BlockDigestTotalsAndPieces) {
    // A piece of whole blocks adds no padding, so pieces chained with the full
    // total give the digest of the whole, across 64 KiB boundaries.
    struct Case {
        size_t length;
        size_t piece;
    } cases[] = {
        {3 * 65536 + 100, 65536},
        {2 * 65536, 65536},
        {65536 + 56, 65536},
        {65536 + 1, 65536},
        {1000, 64},
        {1000, 128},
        {0, 65536},
    };
    for (const Case& c : cases) {
        std::string data = Pattern(c.length, 3);
        Digest128 whole = Digest::BlockFromScratch(data.data(), (_dword)c.length);
        Digest128 state = Digest::_INITIAL;
        size_t at = 0;
        // The do-while makes one call even for length 0, so empty input is still finished by a
        // single Block call with count and total both 0.
        do {
            // Each piece is the smaller of the piece size and what remains: 1000 bytes in 64-byte
            // pieces make fifteen full pieces and a last piece of 40.
            size_t n = c.length - at < c.piece ? c.length - at : c.piece;
            state = Digest::Block(state, data.data() + at, (_dword)n, (_dword)c.length);
            at += n;
        } while (at < c.length);
        EXPECT_TRUE(state == whole) << c.length << " in " << c.piece;
        // This is the same rule as the padding test: empty input, or a remainder other than 0 and
        // 56, matches MD5.
        bool standard = c.length == 0 || (c.length % 64 != 0 && c.length % 64 != 56);
        EXPECT_EQ(whole == Digest::MD5(data.data(), (_dword)c.length), standard) << c.length;
    }
    // The total, not the count, is what the padding records.
    std::string data = Pattern(100, 5);
    // With total 100, the 36-byte tail is padded as the end of a 100-byte message; with no total
    // it is padded as a 36-byte message, so the two results differ.
    Digest128 given = Digest::BlockFromScratch(data.data() + 64, 36, 100);
    Digest128 counted = Digest::BlockFromScratch(data.data() + 64, 36);
    EXPECT_TRUE(given != counted);
    // The first 64 bytes form one whole block and get no padding. Chaining the 36-byte tail with
    // total 100 therefore equals MD5 of all 100 bytes, whose remainder of 36 is a standard case.
    EXPECT_TRUE(Digest::Block(Digest::BlockFromScratch(data.data(), 64, 100), data.data() + 64, 36, 100) ==
                Digest::MD5(data.data(), 100));
}

TEST(Digest, FileDigest) {
    TempFolder folder;
    struct Case {
        size_t length;
    } cases[] = {{0}, {1}, {56}, {64}, {65536}, {65536 + 56}, {3 * 65536 + 777}, {2 * 65536 + 64}};
    for (const Case& c : cases) {
        std::string data = Pattern(c.length, 11);
        // Every case writes to the same path, so OfFile reads only the current case's bytes.
        String path = folder.File(L"file.bin");
        ASSERT_TRUE(WriteFileBytes(path, data));
        // The lengths straddle 64 KiB boundaries and include remainders 0 and 56; the file digest
        // must equal BlockFromScratch over the same bytes.
        Digest128 digest = Digest::OfFile(path);
        EXPECT_TRUE(digest == Digest::BlockFromScratch(data.data(), (_dword)c.length)) << c.length;
        bool standard = c.length == 0 || (c.length % 64 != 0 && c.length % 64 != 56);
        EXPECT_EQ(digest == ReferenceMd5Of(data), standard) << c.length;
    }
    // An unreadable path yields the zero digest instead of a failure.
    EXPECT_TRUE(Digest::OfFile(folder.File(L"missing.bin")).IsZero());
    EXPECT_TRUE(Digest::OfFile(folder.Path()).IsZero()); // a folder cannot be read
}

TEST(Digest, NameKeys) {
    struct Case {
        const wchar_t* name;
        const wchar_t* base;
        const wchar_t* scratch;
    } cases[] = {
        {L"Data\\A.png", L"", L"data\\a.png"},
        {L"a.PNG", L"Data", L"data\\a.png"},
        {L"Sub/../File.txt", L"C:\\Data", L"c:\\data\\file.txt"},
        {L"x", L".", L"x"},
        {L"d:\\abs\\Y.dds", L"c:\\base", L"d:\\abs\\y.dds"},
    };
    // The cases expect the name to be lowercased, with slashes turned to backslashes and .. steps
    // removed. It is joined to base unless base is empty or a dot or the name has its own drive.
    for (const Case& c : cases) {
        // The scratch buffer starts non-empty to show that NameKey replaces its contents rather
        // than appending.
        String scratch = L"old";
        Digest128 key = Digest::NameKey(c.name, c.base, scratch);
        EXPECT_TRUE(scratch == c.scratch) << c.name << L" in " << c.base << L" gave " << Wide(scratch);
        // The key holds the three NameHash values of the normalized text in words 0 to 2, with
        // word 3 zero.
        EXPECT_TRUE(key == Make(NameHash::Hash1(c.scratch), NameHash::Hash2(c.scratch), NameHash::Hash3(c.scratch), 0))
            << c.name;
    }
    // Different spellings of one resource share a key.
    String s1, s2;
    // Both spellings normalize to data\a.png.
    EXPECT_TRUE(Digest::NameKey(L"data\\a.PNG", L"", s1) == Digest::NameKey(L"Data/X/../A.png", L"", s2));

    // "<hex" names carry their key; the scratch buffer is emptied.
    String scratch = L"old";
    // The digits after < are read as Parse reads them, so the rightmost group 0000000a lands in
    // word 0 and the leftmost 00000003 in word 3.
    EXPECT_TRUE(Digest::NameKey(L"<0000000300000002000000010000000a", L"base", scratch) == Make(10, 1, 2, 3));
    EXPECT_TRUE(scratch.IsEmpty());
    // A short hex tail fills only word 0.
    EXPECT_TRUE(Digest::NameKey(L"<1f", L"", scratch) == Make(0x1f, 0, 0, 0));
}
