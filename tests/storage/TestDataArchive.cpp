#include "tests/support/TestSupport.h"

#include "common/NameHash.h"
#include "common/StringFormatter.h"
#include "storage/DataArchive.h"
#include "storage/HashArchive.h"

#include <gtest/gtest.h>

// Lookups take a one-pass route for plain names; it must give exactly the
// canonical form of the general route.
TEST(ResourceName, FastCanonicalFormMatchesTheGeneralOne) {
    std::wstring longName(1100, L'A');
    const wchar_t* names[] = {
        L"Data\\A.txt", L"data/a.TXT", L"x\\.hidden", L"a\\b.", L"a.\\b", L"a\\.\\b", L"a\\..\\b", L"..\\x",
        L".\\x", L"http://Host:80/a/B", L"C:\\Abs\\Path", L"\\\\server\\share", L"", L"\x00C4/\x00E4.Z",
        L"dir//file", L"trailing\\", longName.c_str(), (std::wstring(L"x/../") + longName).c_str(),
    };
    for (const wchar_t* name : names) {
        _char buffer[ResourceName::_MAX_LENGTH + 1];
        String general = Path::JoinCanonical(L"", name);
        if (general.Length() > ResourceName::_MAX_LENGTH)
            general.Erase(ResourceName::_MAX_LENGTH);
        EXPECT_EQ(Wide(general), std::wstring(ResourceName::Canonical(L"", name, buffer).Text())) << name;
        EXPECT_EQ(Wide(general), Wide(ResourceName::Canonical(L"", name))) << name;
        Digest128 key = HashArchive::CanonicalKey(general);
        EXPECT_EQ(NameHash::Hash1(general), key.w0) << name;
        EXPECT_EQ(NameHash::Hash2(general), key.w1) << name;
        EXPECT_EQ(NameHash::Hash3(general), key.w2) << name;
    }
}

TEST(ResourceName, FolderJoinsUnlessTheNameIsAbsolute) {
    struct Case { const wchar_t* folder; const wchar_t* name; const wchar_t* canonical; } cases[] = {
        {L"Pack", L"A/B.txt", L"pack\\a\\b.txt"}, {L".", L"A", L"a"}, {L"", L"A", L"a"},
        {L"pack", L"C:\\x", L"c:\\x"}, {L"pack\\sub", L"..\\y", L"pack\\y"},
    };
    for (const Case& c : cases) {
        _char buffer[ResourceName::_MAX_LENGTH + 1];
        EXPECT_EQ(std::wstring(c.canonical), ResourceName::Canonical(c.folder, c.name, buffer).Text()) << c.name;
    }
}
