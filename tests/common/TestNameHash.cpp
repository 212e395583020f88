#include "common/NameHash.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

// Expected values worked out by hand from the definitions (a separate script,
// not this code), including the folding of a-z and the overlap of hash 3's
// byte sums once they pass 255.
TEST(NameHash, KnownValues) {
    struct Case {
        const wchar_t* text;
        _dword hash1, hash2, hash3;
    } cases[] = {
        {L"", 0x7fed7fed, 0x0, 0x0},
        {L"a", 0x6edc6e9a, 0x41, 0x41},
        {L"abc", 0x05dc025a, 0xfc42, 0x434241},
        {L"data\\a.png", 0xa05fc944, 0xade1f02a, 0x9182c9ee},
        // Twelve 'Z' (90): each sum is 270, so the four overlap into 0x0f0f0f0e.
        {L"zzzzzzzzzzzz", 0x59e4608d, 0xcb891380, 0x0f0f0f0e},
        // Units above 0xFF: hashes 1 and 2 take the whole unit, hash 3 its low byte.
        {L"\x4e2d\x6587.txt", 0xa899d486, 0xfd94ff5c, 0x542edb85},
        {L"textures\\terrain\\grass_01.dds", 0x6756867e, 0xc1e36d3a, 0xfe21f68a},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameHash::Hash1(c.text), c.hash1) << c.text;
        EXPECT_EQ(NameHash::Hash2(c.text), c.hash2) << c.text;
        EXPECT_EQ(NameHash::Hash3(c.text), c.hash3) << c.text;
    }
}

TEST(NameHash, FoldsAsciiLettersOnly) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    } cases[] = {
        {L"Data\\A.png", L"data\\a.PNG", true},
        {L"ABCXYZ", L"abcxyz", true},
        // Only a-z fold: Latin-1 and other letters keep their case.
        {L"\x00e9", L"\x00c9", false},
        {L"[", L"{", false}, // 0x5B and 0x7B differ by 32 but are not letters
        {L"a\\b", L"a/b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NameHash::Hash1(c.a) == NameHash::Hash1(c.b), c.same) << c.a << L" / " << c.b;
        EXPECT_EQ(NameHash::Hash2(c.a) == NameHash::Hash2(c.b), c.same) << c.a << L" / " << c.b;
        EXPECT_EQ(NameHash::Hash3(c.a) == NameHash::Hash3(c.b), c.same) << c.a << L" / " << c.b;
    }
}
