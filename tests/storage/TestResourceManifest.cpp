/*
 * Exercises the resource manifest singleton: Create hands out the one instance kept in the global
 * context, and Release clears both that slot and Current. The tests load a two-entry text manifest
 * and check its queries, tags, enumeration and pack size. They then rebuild it from the binary
 * table form, and load it through an installed reader, from a compressed file and from a saved
 * copy. The fixture creates the manifest before each test and releases whatever is still current
 * afterwards.
 */
#include "tests/support/TestSupport.h"

#include "common/Compression.h"
#include "common/Log.h"
#include "storage/ResourceManifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies the text's bytes, without a terminating zero, into a ByteBuffer for the load calls.
ByteBuffer Bytes(const std::string& text) {
    ByteBuffer buffer;
    buffer.Set(text.data(), (_dword)text.size());
    return buffer;
}

const char* kText = "v7|#\r\ndata|[]\r\na.dds|0123456789abcdef0123456789abcdef|#0|10|needed\r\n"
                    "b.dds|0123456789abcdef0123456789abcdef|#10|5|base\r\n";

// Each test gets the context's manifest fresh and leaves none behind.
class ResourceManifestTest : public testing::Test {
protected:
    void SetUp() override { mManifest = ResourceManifest::Create(); }
    // One test releases the manifest itself, so only what is still current is released here, never
    // mManifest directly, which may already be gone.
    void TearDown() override {
        if (ResourceManifest::Current() != nullptr)
            ResourceManifest::Current()->Release();
    }
    ResourceManifest* mManifest;
};

// Enumeration record: each callback appends name=offset+length/tags; and adds the user value to
// calls.
struct Seen {
    std::wstring names;
    int calls = 0;
};

void Note(StringPtr name, _dword length, _dword offset, const Digest128&, StringPtr tags, void* context, void* user) {
    Seen* seen = (Seen*)context;
    seen->names += std::wstring(name.Text()) + L"=" + std::to_wstring(offset) + L"+" + std::to_wstring(length) +
                   L"/" + tags.Text() + L";";
    // The user pointer carries a small integer, 3 in the test, so two entries sum to 6.
    seen->calls += (int)(intptr_t)user;
}

// Reader hook for Load: it serves the string passed as context for one name only, and returning
// false for any other name makes that Load fail, as missing.txt shows.
bool ReadFromTable(StringPtr name, ByteBuffer& data, void* context) {
    if (name != L"remote\\manifest.txt")
        return false;
    data = Bytes(*(const std::string*)context);
    return true;
}

} // namespace

TEST_F(ResourceManifestTest, OneManifestLivesInTheContextUntilReleased) {
    EXPECT_EQ(mManifest, ResourceManifest::Current());
    EXPECT_EQ(mManifest, ResourceManifest::Create()) << "a second Create gives the same one";
    // The global context holds the same object through its interface pointer, and Release empties
    // that slot as well as Current.
    EXPECT_EQ(static_cast<IResourceManifest*>(mManifest), gGlobal->mResourceManifest);
    mManifest->Release();
    EXPECT_EQ(nullptr, gGlobal->mResourceManifest);
    EXPECT_EQ(nullptr, ResourceManifest::Current());
}

TEST_F(ResourceManifestTest, LoadsLogTheirCostAndAnswerQueries) {
    LogCapture log;
    ASSERT_TRUE(mManifest->LoadText(Bytes(kText)));
    EXPECT_TRUE(log.TraceHas(L"[RM] Load manifest(txt) costs "));
    EXPECT_EQ(L"7", std::wstring(mManifest->GetVersionText().Text()));
    EXPECT_EQ(15u, mManifest->GetPackSize());
    _dword length = 0, offset = 0;
    Digest128 digest = {0, 0, 0, 0};
    String tags;
    // The lookup ignores case and takes / for \, but the folder from the data line must be part of
    // the name.
    ASSERT_TRUE(mManifest->Query(L"Data/B.dds", length, offset, digest, tags));
    EXPECT_EQ(5u, length);
    EXPECT_EQ(10u, offset);
    EXPECT_EQ(L"base", std::wstring(tags.Text()));
    EXPECT_FALSE(mManifest->Query(L"data/c.dds", length, offset, digest, tags));
    ASSERT_TRUE(mManifest->GetLength(L"data\\a.dds", length));
    EXPECT_EQ(10u, length);
    EXPECT_TRUE(mManifest->Has(L"data\\a.dds"));
    EXPECT_EQ(2u, mManifest->GetEntryCount());
    EXPECT_EQ(2u, mManifest->GetTagCount());
    EXPECT_EQ(L"needed", std::wstring(mManifest->GetTag(0).Text()));
    // An index past the two tags gives an empty string rather than failing.
    EXPECT_EQ(L"", std::wstring(mManifest->GetTag(5).Text()));
    EXPECT_TRUE(mManifest->HasTag(L"base"));

    Seen seen;
    EXPECT_EQ(2u, mManifest->Enumerate(Note, &seen, (void*)3));
    EXPECT_EQ(L"data\\a.dds=0+10/needed;data\\b.dds=10+5/base;", seen.names);
    EXPECT_EQ(6, seen.calls) << "the user value reaches every call";
    // With no callback, Enumerate still counts the entries.
    EXPECT_EQ(2u, mManifest->Enumerate(nullptr, nullptr, nullptr));

    // An entry at offset 15 of length 3 moves the pack size to 15+3 = 18. Removing it brings back
    // 15, so the size follows the entries that remain.
    ASSERT_TRUE(mManifest->Set(L"new.bin", 3, 15, {1, 0, 0, 0}, L""));
    EXPECT_EQ(18u, mManifest->GetPackSize());
    ASSERT_TRUE(mManifest->Remove(L"new.bin"));
    EXPECT_EQ(15u, mManifest->GetPackSize()) << "the pack size follows removals";
    EXPECT_FALSE(mManifest->Remove(L"new.bin"));
    mManifest->Clear();
    EXPECT_EQ(0u, mManifest->GetEntryCount());
    // Clear empties the version text as well as the entries.
    EXPECT_EQ(L"", std::wstring(mManifest->GetVersionText().Text()));
}

TEST_F(ResourceManifestTest, BinaryLoadsNeedTheMagicAndSetTheVersionText) {
    ASSERT_TRUE(mManifest->LoadText(Bytes(kText)));
    ByteBuffer binary;
    // Builds the binary form from the loaded table so the later LoadBinary gets real input.
    ASSERT_TRUE(mManifest->Table().WriteBinary(binary));
    EXPECT_FALSE(mManifest->LoadBinary(Bytes(kText))) << "text is not the binary form";
    EXPECT_EQ(2u, mManifest->GetEntryCount()) << "a refused binary load leaves the manifest alone";
    mManifest->Clear();
    LogCapture log;
    // Loading after Clear shows that the version and both entries come from the binary bytes
    // alone.
    ASSERT_TRUE(mManifest->LoadBinary(binary));
    EXPECT_TRUE(log.TraceHas(L"[RM] Load manifest(bin) costs "));
    EXPECT_EQ(L"7", std::wstring(mManifest->GetVersionText().Text()));
    EXPECT_EQ(2u, mManifest->GetEntryCount());
}

TEST_F(ResourceManifestTest, VersionTextDropsItsV) {
    mManifest->SetVersionText(L"v31");
    EXPECT_EQ(L"31", std::wstring(mManifest->GetVersionText().Text()));
    // The table keeps the version as a number, 31 from "v31".
    EXPECT_EQ(31u, mManifest->Table().Version());
    mManifest->SetBase(L"cdn");
    EXPECT_EQ(L"cdn", std::wstring(mManifest->GetBase().Text()));
    // The | character separates fields in the text form, as kText shows, so this base is refused
    // and the previous one stays.
    mManifest->SetBase(L"bad|base");
    EXPECT_EQ(L"cdn", std::wstring(mManifest->GetBase().Text())) << "a base the text form cannot hold is refused";
}

TEST_F(ResourceManifestTest, LoadReadsThroughTheInstalledReaderOrElseTheFile) {
    std::string text = kText;
    // The reader receives &text as its context, so text must outlive these Load calls.
    mManifest->SetReader(ReadFromTable, &text);
    EXPECT_TRUE(mManifest->Load(L"remote\\manifest.txt"));
    EXPECT_EQ(2u, mManifest->GetEntryCount());
    EXPECT_FALSE(mManifest->Load(L"missing.txt"));

    // With no reader installed, Load goes to the file system.
    mManifest->SetReader(nullptr, nullptr);
    TempFolder folder;
    ByteBuffer packed = Bytes(kText);
    ASSERT_TRUE(Compression::CompressBuffer(packed, true));
    String path = folder.File(L"list.txt");
    ASSERT_TRUE(WriteFileBytes(path, std::string((const char*)packed.Data(), packed.Size())));
    mManifest->Clear();
    EXPECT_TRUE(mManifest->Load(path)) << "a compressed manifest file is expanded";
    EXPECT_EQ(2u, mManifest->GetEntryCount());
    String saved = folder.File(L"saved.txt");
    // Saving and reloading the text form must keep the version.
    ASSERT_TRUE(mManifest->SaveText(saved));
    mManifest->Clear();
    EXPECT_TRUE(mManifest->Load(saved));
    EXPECT_EQ(L"7", std::wstring(mManifest->GetVersionText().Text()));
}
