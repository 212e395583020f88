#include "tests/support/TestSupport.h"

#include "common/NameHash.h"
#include "common/StringFormatter.h"
#include "storage/DataArchive.h"
#include "storage/DataStream.h"
#include "storage/HashArchive.h"
#include "storage/MemArchive.h"

#include <gtest/gtest.h>

// Lookups take a one-pass route for plain names; it must give exactly the
// canonical form of the general route.
TEST(ResourceName, FastCanonicalFormMatchesTheGeneralOne) {
    std::wstring longName(1100, L'A');
    const wchar_t* names[] = {
        L"Data\\A.txt", L"data/a.TXT", L"x\\.hidden", L"a\\b.", L"a.\\b", L"a\\.\\b", L"a\\..\\b", L"..\\x",
        L".\\x", L"http://Host:80/a/B", L"C:\\Abs\\Path", L"\\\\server\\share", L"", L"\x00C4/\x00E4.Z",
        L"dir//file", L"trailing\\", L"HTTP://Host/a", L"Http://X/A:b", L"hTTp://h/..\\q", longName.c_str(), (std::wstring(L"x/../") + longName).c_str(),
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

// Every spelling of the "http://" prefix flattens, so keys agree with every
// other implementation of the storage layer.
TEST(ResourceName, HttpPrefixFlattensInAnyCase) {
    struct Case { const wchar_t* name; const wchar_t* canonical; } cases[] = {
        {L"http://Host/a", L"host#a"}, {L"HTTP://Host/a", L"host#a"}, {L"Http://X/A:b", L"x#a#b"},
        {L"hTtP://h:80/P", L"h#80#p"},
    };
    for (const Case& c : cases) {
        _char buffer[ResourceName::_MAX_LENGTH + 1];
        EXPECT_EQ(std::wstring(c.canonical), ResourceName::Canonical(L"", c.name, buffer).Text()) << c.name;
        EXPECT_EQ(HashArchive::ResourceKey(c.canonical), HashArchive::ResourceKey(c.name)) << c.name;
    }
}

namespace {

// A stream whose whole read yields far more bytes than any image can hold
// (it refers to a small block and claims a size just under 2 GiB).
class HugeStream : public MemStream {
public:
    HugeStream() : MemStream(nullptr, L"huge", 16, Digest128(), nullptr) {}
    bool ReadBuffer(ByteBuffer& out, bool) override { return out.Set(sBytes, 0x7FFFFFF0u, false); }
    static _byte sBytes[16];
};
_byte HugeStream::sBytes[16];

// Two resources: a small one first, then one whose record cannot be appended.
class OversizedArchive : public MemArchive {
public:
    OversizedArchive() : MemArchive(nullptr, L"", L"") {
        WriteResource(L"small", (const _byte*)"1234", 4, Digest128());
    }
    IDataStream* LoadResource(StringPtr name) override {
        if (name == L"huge")
            return new HugeStream();
        return MemArchive::LoadResource(name);
    }
    int Enumerate(ResourceCallback callback, void* context1, void* context2) override {
        int count = MemArchive::Enumerate(callback, context1, context2);
        if (callback != nullptr)
            callback(L"huge", context1, context2);
        return count + 1;
    }
};

} // namespace

// An image missing a record would no longer open (or silently lack data): the
// pack fails as a whole and hands out nothing.
TEST(DataArchive, PackToBufferFailsWhenARecordCannotBeAppended) {
    _dword before = DataStream::LiveStreams();
    OversizedArchive archive;
    ByteBuffer image;
    LogCapture log;
    EXPECT_FALSE(archive.PackToBuffer(image));
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_TRUE(log.ErrorsHave(L"[RM] Pack resource failed : huge"));
    EXPECT_EQ(before, DataStream::LiveStreams());
    // Without the oversized resource the same archive packs and reopens.
    MemArchive plain(nullptr, L"", L"");
    plain.WriteResource(L"small", (const _byte*)"1234", 4, Digest128());
    EXPECT_TRUE(plain.PackToBuffer(image));
    MemArchive copy(nullptr, L"", L"");
    EXPECT_TRUE(copy.Open(image));
    EXPECT_TRUE(copy.HasResource(L"small"));
}
