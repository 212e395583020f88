/*
 * Tests the resource manager singleton and the lookups, writes and streams it offers over its
 * registered archives. Most tests use a fixture that creates a manager in SetUp and releases it in
 * TearDown. TearDown then checks that both global pointers are cleared and that the live
 * data-stream count matches the count recorded before the test. Resources are either placed
 * directly into archives or written through the manager, then read back through the manager. This
 * shows which archive a name resolves to under typed, named, unnamed, info and search-path rules.
 * A threaded test loads, shares and releases streams while another thread writes, and a script
 * test checks that file reads go through the manager only while one exists.
 */
#include "tests/support/TestSupport.h"

#include "common/Compression.h"
#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "storage/DiskArchive.h"
#include "storage/HashArchive.h"
#include "storage/MemArchive.h"
#include "storage/ResourceManager.h"
#include "common/Variable.h"
#include "script/LuaScriptManager.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// A fixed digest attached to every resource the tests write, so queries, copies and loaded streams
// can be checked for returning it unchanged.
const Digest128 kDigest = {1, 2, 3, 4};

// A fresh manager per test, released (and checked for leaks) at the end.
class ResourceManagerTest : public ::testing::Test {
protected:
    // Asserting that no manager exists keeps a leftover from an earlier test from hiding this
    // test's leaks. The stream count is taken before Instance() so that TearDown compares like
    // with like.
    void SetUp() override {
        ASSERT_EQ(nullptr, ResourceManager::Current());
        mStreamsBefore = DataStream::LiveStreams();
        mManager = ResourceManager::Instance();
    }
    void TearDown() override {
        // The check guards against a manager that has already been released. After Release both
        // globals must be null, and every stream the test loaded must have been released again.
        if (ResourceManager::Current() != nullptr)
            ResourceManager::Current()->Release();
        EXPECT_EQ(nullptr, gGlobal->mResourceManager);
        EXPECT_EQ(nullptr, gGlobal->mReadResource);
        EXPECT_EQ(mStreamsBefore, DataStream::LiveStreams());
    }

    // Writes straight into one archive, bypassing the manager's choice of target, always with
    // kDigest.
    bool Put(IDataArchive* archive, const wchar_t* name, const std::string& bytes) {
        return archive->WriteResource(name, (const _byte*)bytes.data(), (_dword)bytes.size(), kDigest);
    }
    // The bytes the manager loads, or "<absent>".
    std::string Load(StringPtr name) {
        // Goes through the manager so that its search order applies. Releasing through the manager
        // keeps the teardown stream count balanced. A found stream whose read fails is reported
        // differently from a missing name.
        IDataStream* stream = mManager->LoadResource(name);
        if (stream == nullptr)
            return "<absent>";
        ByteBuffer buffer;
        bool read = stream->ReadBuffer(buffer, false);
        mManager->ReleaseStream(stream);
        return read ? std::string((const char*)buffer.Data(), buffer.Size()) : "<unreadable>";
    }

    IResourceManager* mManager = nullptr;
    _dword mStreamsBefore = 0;
};

// Counts lines containing the text anywhere, so a line is counted once even if the text appears
// twice in it.
int CountLines(const std::vector<std::wstring>& lines, const wchar_t* text) {
    int n = 0;
    for (const std::wstring& line : lines)
        n += line.find(text) != std::wstring::npos;
    return n;
}

} // namespace

TEST(ResourceManagerSingleton, InstanceIsMadeOnceAndAgainAfterRelease) {
    ASSERT_EQ(nullptr, ResourceManager::Current());
    LogCapture log;
    // Instance() creates the manager only on the first call. Later calls return the same object,
    // which Current() and the global also point to, and the creation line is logged once.
    IResourceManager* first = ResourceManager::Instance();
    EXPECT_EQ(first, ResourceManager::Instance());
    EXPECT_EQ(first, ResourceManager::Current());
    EXPECT_EQ(first, gGlobal->mResourceManager);
    EXPECT_EQ(1, CountLines(log.Trace(), L"[KL] ResourceManager Created"));
    first->Release();
    EXPECT_EQ(nullptr, ResourceManager::Current());
    // Releasing while no stream is held logs the no-leak message to the trace.
    EXPECT_TRUE(log.TraceHas(L"[RD] Congratulations! No data stream leaks!"));
    IResourceManager* second = ResourceManager::Instance();
    // After Release, Instance() builds a new manager and logs creation a second time.
    EXPECT_EQ(2, CountLines(log.Trace(), L"[KL] ResourceManager Created"));
    second->Release();
}

TEST(ResourceManagerSingleton, ReleaseReportsStreamsStillHeld) {
    IResourceManager* manager = ResourceManager::Instance();
    IDataStream* held = manager->CreateMemStream(L"Held", 8, kDigest);
    ASSERT_NE(nullptr, held);
    // Capture starts after the stream is made, so only Release's output is seen.
    LogCapture log;
    manager->Release();
    std::wstring dashes(76, L'-');
    // Release logs three lines (dashes, leak count, dashes), each captured as a stamp followed by
    // a message. That gives six entries, with the messages at indices 1, 3 and 5.
    ASSERT_EQ(6u, log.Errors().size()) << "stamp and message per line";
    EXPECT_EQ(dashes, log.Errors()[1]);
    EXPECT_EQ(L"[RD] Caution! DataStream leaks : 1", log.Errors()[3]);
    EXPECT_EQ(dashes, log.Errors()[5]);
    // The manager is gone, so the leaked stream is freed directly. This test has no fixture and no
    // leak check.
    DataStream::Release(held);
}

TEST_F(ResourceManagerTest, ArchiveOpeningsLogTheirLines) {
    TempFolder folder;
    String wod = folder.File(L"a.wod"), base = folder.File(L"base.wod"), missing = folder.File(L"none.wod");
    String disk = folder.File(L"disk");
    LogCapture log;
    // This first archive is closed again before the table below, so it does not add to the count
    // compared later.
    IDataArchive* created = mManager->CreateHashArchive(L"Pack", wod, 64);
    ASSERT_NE(nullptr, created);
    EXPECT_TRUE(log.TraceHas(FormatString(L"[RM] Create hash archive successful : %ls => Pack", wod.Text()).Text()));
    mManager->CloseArchive(created);
    String patch = folder.File(L"patch.wod");
    // Each standalone archive goes out of scope at the end of its iteration, before the manager
    // opens the same file as base or patch.
    for (const String& path : {base, patch}) {
        HashArchive made(nullptr, L"");
        ASSERT_TRUE(made.Create(path, 64));
    }
    struct Case { IDataArchive* archive; const wchar_t* line; bool error; };
    // Elements of a braced list are evaluated left to right, so the successful archives are
    // registered in table order, which the GetArchive loop below relies on. Each case pairs a call
    // with the log line expected from it. Failures are expected in the error log and successes in
    // the trace.
    std::vector<Case> cases = {
        {mManager->OpenHashArchive(L"P", wod, true, 0, 0), L"[RM] Open hash archive successful : ", false},
        {mManager->OpenHashArchive(L"P", missing, false, 0, 0), L"[RM] Open hash archive failed : ", true},
        {mManager->OpenHashArchive(L"P", patch, base, 0, 0, 0, 0), L"[RM] Open hash archive successful : ", false},
        {mManager->OpenHashArchive(L"P", patch, missing, 0, 0, 0, 0), L"[RM] Open hash archive failed : ", true},
        {mManager->CreateHashArchive(L"P", folder.File(L"patch3.wod"), base, 64, 0, 0),
         L"[RM] Create hash archive successful : ", false},
        {mManager->CreateHashArchive(L"P", folder.File(L"p2.wod"), missing, 64, 0, 0),
         L"[RM] Create hash archive failed : ", true},
        {mManager->CreateDiskArchive(L"D", disk), L"[RM] Create disk archive successful : ", false},
        {mManager->OpenDiskArchive(L"D", disk, L"", nullptr), L"[RM] Open disk archive successful : D, ", false},
        {mManager->OpenDiskArchive(L"D", folder.File(L"nofolder"), L"", nullptr), L"[RM] Open disk archive failed : ",
         true},
        {mManager->CreateMemoryArchive(L"M", L"dds"), L"[RM] Create memory archive successful : M", false},
        {mManager->OpenMemoryArchive(L"M", L"dds", (const _byte*)"\x05\0\0\0", 4), L"[RM] Open memory archive failed : M, dds",
         true},
        {mManager->OpenChunkArchive(L"C", wod, false, 0, 0), L"[RM] Open chunk archive failed : ", true},
    };
    // Only non-null results count, so this equals the manager's registered archive count.
    _dword opened = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.error, c.archive == nullptr) << Wide(String(c.line));
        EXPECT_TRUE(c.error ? log.ErrorsHave(c.line) : log.TraceHas(c.line)) << Wide(String(c.line));
        opened += c.archive != nullptr;
    }
    EXPECT_EQ(opened, mManager->GetArchiveCount());
    // Both calls return null here and register nothing, so the count checked just above is
    // unchanged.
    EXPECT_EQ(nullptr, mManager->CreateReservedArchive(L"a", L"b"));
    EXPECT_EQ(nullptr, mManager->OpenZipArchive(L"z", L"", wod));
    // Registration order is kept.
    for (_dword i = 0, k = 0; i < cases.size(); i++)
        if (cases[i].archive != nullptr) {
            EXPECT_EQ(cases[i].archive, mManager->GetArchive(k++));
        }
    // An index equal to the count is out of range and gives null.
    EXPECT_EQ(nullptr, mManager->GetArchive(opened));
    // The last archive registered is the memory archive of type "dds", and FindArchive matches it
    // by type regardless of case.
    EXPECT_EQ(mManager->GetArchive(opened - 1), mManager->FindArchive(L"DDS"));
    EXPECT_EQ(nullptr, mManager->FindArchive(L""));
    mManager->CloseAllArchives();
    EXPECT_EQ(0u, mManager->GetArchiveCount());
}

// CloseArchive takes the pointer by reference and nulls it. It also does this for an archive the
// manager never registered, and the count stays zero.
TEST_F(ResourceManagerTest, CloseArchiveClearsThePointerEvenWhenUnknown) {
    IDataArchive* archive = mManager->CreateMemoryArchive(L"", L"");
    mManager->CloseArchive(archive);
    EXPECT_EQ(nullptr, archive);
    EXPECT_EQ(0u, mManager->GetArchiveCount());
    MemArchive stranger(nullptr, L"", L"");
    IDataArchive* pointer = &stranger;
    mManager->CloseArchive(pointer);
    EXPECT_EQ(nullptr, pointer);
}

TEST_F(ResourceManagerTest, WithoutArchivesNamesAreFilesOfTheWorkingFolder) {
    TempFolder folder;
    ASSERT_TRUE(WriteFileBytes(folder.File(L"loose.txt"), "loose bytes"));
    // The working folder is restored before any assertion can end the test early, so a failure
    // does not leave it changed.
    String previous = Folders::Enter(folder.Path());
    IDataStream* stream = mManager->LoadResource(L"Loose.TXT");
    Folders::Enter(previous);
    ASSERT_NE(nullptr, stream);
    // A null buffer marks a stream read from disk, and 11 is the length of "loose bytes".
    EXPECT_EQ(nullptr, stream->GetBuffer()) << "a disk stream";
    EXPECT_EQ(11u, stream->GetSize());
    mManager->ReleaseStream(stream);
    // Absolute names always go to the file system.
    mManager->CreateMemoryArchive(L"", L"");
    EXPECT_EQ("loose bytes", Load(folder.File(L"loose.txt")));
}

TEST_F(ResourceManagerTest, SearchOrderPrefersTypedThenNamedThenUnnamedLatestFirst) {
    IDataArchive* typed = mManager->CreateMemoryArchive(L"", L"dds");
    IDataArchive* unnamedOld = mManager->CreateMemoryArchive(L"", L"");
    IDataArchive* named = mManager->CreateMemoryArchive(L"data", L"");
    IDataArchive* unnamedNew = mManager->CreateMemoryArchive(L"", L"");
    ASSERT_TRUE(Put(typed, L"a.dds", "typed"));
    ASSERT_TRUE(Put(unnamedOld, L"a.dds", "unnamed-old"));
    ASSERT_TRUE(Put(unnamedOld, L"b.txt", "unnamed-old"));
    ASSERT_TRUE(Put(unnamedNew, L"b.txt", "unnamed-new"));
    ASSERT_TRUE(Put(named, L"b.txt", "named"));
    ASSERT_TRUE(Put(unnamedOld, L"c.txt", "unnamed-old"));
    // a.dds is in the typed and old unnamed archives, and the typed one wins. b.txt is in three
    // archives, and the named one beats both unnamed ones. c.txt exists only in the old unnamed
    // archive.
    EXPECT_EQ("typed", Load(L"A.dds"));
    EXPECT_EQ("named", Load(L"b.txt"));
    EXPECT_EQ("unnamed-old", Load(L"c.txt"));
    // A write goes to the first candidate: the typed archive for its type,
    // the latest named archive otherwise.
    EXPECT_TRUE(mManager->WriteResource(L"new.dds", (const _byte*)"n", 1, kDigest));
    EXPECT_TRUE(typed->HasResource(L"new.dds"));
    EXPECT_TRUE(mManager->WriteResource(L"new.txt", (const _byte*)"n", 1, kDigest));
    EXPECT_TRUE(named->HasResource(L"new.txt"));
    _dword size = 0;
    Digest128 digest;
    // Size 5 is the length of "named", the copy the search reaches first.
    EXPECT_TRUE(mManager->QueryResource(L"b.txt", size, digest));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(kDigest, digest);
    // The delete removes only the named copy. b.txt then resolves to the newer of the two unnamed
    // archives, latest first.
    EXPECT_TRUE(mManager->DeleteResource(L"b.txt"));
    EXPECT_EQ("unnamed-new", Load(L"b.txt"));
    EXPECT_FALSE(mManager->HasResource(L"nowhere.txt"));
}

TEST_F(ResourceManagerTest, InfoNamesAreLookedForInTheFirstInfoArchiveOnly) {
    IDataArchive* first = mManager->CreateMemoryArchive(L"", L"info");
    IDataArchive* second = mManager->CreateMemoryArchive(L"", L"info");
    IDataArchive* plain = mManager->CreateMemoryArchive(L"", L"");
    ASSERT_TRUE(Put(second, L"x.info", "second"));
    ASSERT_TRUE(Put(plain, L"x.info", "plain"));
    ASSERT_TRUE(Put(first, L"y.info", "first"));
    // x.info is in the second info archive and the plain one, but only the first info archive is
    // consulted, so neither load nor HasResource finds it.
    EXPECT_EQ("<absent>", Load(L"x.info"));
    EXPECT_FALSE(mManager->HasResource(L"x.info"));
    EXPECT_EQ("first", Load(L"y.info"));
}

TEST_F(ResourceManagerTest, LooseWritesSkipPackArchives) {
    TempFolder folder;
    IDataArchive* memory = mManager->CreateMemoryArchive(L"", L"");
    IDataArchive* pack = mManager->CreateHashArchive(L"", folder.File(L"p.wod"), 64);
    ASSERT_NE(nullptr, pack);
    // The loose write skips the later-created hash archive and lands in the memory archive. A
    // plain write goes to the hash archive.
    EXPECT_TRUE(mManager->WriteLooseResource(L"l.txt", (const _byte*)"l", 1, kDigest));
    EXPECT_TRUE(memory->HasResource(L"l.txt"));
    EXPECT_FALSE(pack->HasResource(L"l.txt"));
    EXPECT_TRUE(mManager->WriteResource(L"w.txt", (const _byte*)"w", 1, kDigest));
    EXPECT_TRUE(pack->HasResource(L"w.txt"));
}

// The first candidate's answer is the caller's answer: a rejected write is
// not reported as done.
TEST_F(ResourceManagerTest, AWriteTheArchiveRejectsFails) {
    TempFolder folder;
    String path = folder.File(L"ro.wod");
    {
        HashArchive made(nullptr, L"");
        ASSERT_TRUE(made.Create(path, 64));
    }
    // Opened with its flag false, the only archive rejects writes.
    IDataArchive* readOnly = mManager->OpenHashArchive(L"", path, false, 0, 0);
    ASSERT_NE(nullptr, readOnly);
    // Both write overloads report the rejection, and nothing is written to any other archive or to
    // disk.
    EXPECT_FALSE(mManager->WriteResource(L"x.bin", (const _byte*)"x", 1, kDigest));
    ByteBuffer buffer;
    buffer.Set("abc", 3);
    EXPECT_FALSE(mManager->WriteResource(L"x.bin", buffer, kDigest));
    EXPECT_FALSE(mManager->HasResource(L"x.bin"));
}

TEST_F(ResourceManagerTest, SearchPathsAreCountedFolderKeys) {
    // Both spellings reduce to the same key, "tex\\sub": the leading ".\\" and trailing separator
    // are dropped, slashes become backslashes and the text is lowercased. The second add is a
    // duplicate, so only one path is listed.
    mManager->AddSearchPath(L".\\Tex/Sub\\");
    mManager->AddSearchPath(L"tex\\sub");
    ASSERT_EQ(1u, mManager->GetSearchPathCount());
    EXPECT_EQ(L"tex\\sub", Wide(mManager->GetSearchPath(0)));
    // An index past the end gives an empty string.
    EXPECT_EQ(L"", Wide(mManager->GetSearchPath(1)));
    // Each add of the same key counts once, so it takes two removes to drop it, and a remove may
    // be spelled differently from the add.
    mManager->RemoveSearchPath(L"TEX/SUB");
    EXPECT_EQ(1u, mManager->GetSearchPathCount());
    mManager->RemoveSearchPath(L"tex\\sub");
    EXPECT_EQ(0u, mManager->GetSearchPathCount());
    mManager->AddSearchPath(L"a");
    mManager->AddSearchPath(L"b");
    mManager->ClearSearchPaths();
    EXPECT_EQ(0u, mManager->GetSearchPathCount());
}

TEST_F(ResourceManagerTest, SearchPathsFindBareNamesLatestPathFirst) {
    IDataArchive* unnamed = mManager->CreateMemoryArchive(L"", L"");
    IDataArchive* named = mManager->CreateMemoryArchive(L"skins", L"");
    ASSERT_TRUE(Put(unnamed, L"tex\\stone.png", "tex"));
    ASSERT_TRUE(Put(unnamed, L"alt\\stone.png", "alt"));
    ASSERT_TRUE(Put(named, L"logo.png", "skin logo"));
    // Without search paths, a bare name is looked up only as given.
    EXPECT_EQ("<absent>", Load(L"stone.png"));
    mManager->AddSearchPath(L"tex");
    mManager->AddSearchPath(L"alt");
    EXPECT_EQ("alt", Load(L"stone.png")) << "the last path added is tried first";
    mManager->RemoveSearchPath(L"alt");
    EXPECT_EQ("tex", Load(L"stone.png"));
    EXPECT_TRUE(mManager->HasResource(L"stone.png"));
    EXPECT_FALSE(mManager->HasResource(L"sub\\stone.png")) << "names with a folder are not searched";
    // A named archive's streams carry its name as their folder.
    EXPECT_EQ("skin logo", Load(L"logo.png"));
    IDataStream* stream = mManager->LoadResource(L"logo.png");
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(L"skins\\logo.png", std::wstring(stream->GetName().Text()));
    mManager->ReleaseStream(stream);
}

TEST_F(ResourceManagerTest, LoadIntoFallsBackToTheInfoSideFileSilently) {
    IDataArchive* archive = mManager->CreateMemoryArchive(L"", L"");
    ASSERT_TRUE(Put(archive, L"tex\\a.dds.info", "side"));
    ASSERT_TRUE(Put(archive, L"tex\\b.dds", "bytes"));
    ByteBuffer data, info;
    {
        LogCapture log;
        // The data file is missing, so its ".info" side file is loaded instead, with nothing
        // logged. The name is normalised from "Tex/A.dds" to "tex\\a.dds".
        EXPECT_TRUE(mManager->LoadInto(L"Tex/A.dds", data, info, false));
        EXPECT_TRUE(log.Trace().empty());
        EXPECT_TRUE(log.Errors().empty());
    }
    EXPECT_TRUE(data.IsEmpty());
    EXPECT_EQ("side", std::string((const char*)info.Data(), info.Size()));
    // The side file is named after the resource without its ".info" suffix.
    EXPECT_EQ(L"tex\\a.dds", Wide(info.Name()));
    EXPECT_TRUE(mManager->LoadInto(L"tex/b.dds", data, info, false));
    EXPECT_EQ("bytes", std::string((const char*)data.Data(), data.Size()));
    EXPECT_EQ(L"tex\\b.dds", Wide(data.Name()));
    LogCapture log;
    EXPECT_FALSE(mManager->LoadInto(L"tex/none.dds", data, info, false));
    // A real miss is logged with the name exactly as the caller wrote it.
    EXPECT_TRUE(log.ErrorsHave(L"[RM] Load resource failed : tex/none.dds"));
    // Logging is still enabled afterwards, after the silent fallback above.
    EXPECT_TRUE(Log::IsEnabled());
}

TEST_F(ResourceManagerTest, LoadResourceDataNamesTheBufferAndLogsMisses) {
    IDataArchive* archive = mManager->CreateMemoryArchive(L"Pack", L"");
    std::string plain(3000, 'z');
    ByteBuffer packed;
    packed.Set(plain.data(), (_dword)plain.size());
    ASSERT_TRUE(Compression::CompressBuffer(packed, false));
    ASSERT_TRUE(archive->WriteResource(L"z.bin", packed.Data(), packed.Size(), kDigest));
    ByteBuffer buffer;
    // With true, the stored compressed bytes are expanded back to the 3000 original bytes. The
    // buffer's name is the lowercased archive name followed by the resource name.
    EXPECT_TRUE(mManager->LoadResourceData(L"z.bin", buffer, true));
    EXPECT_EQ(plain, std::string((const char*)buffer.Data(), buffer.Size()));
    EXPECT_EQ(L"pack\\z.bin", Wide(buffer.Name()));
    EXPECT_TRUE(mManager->LoadResourceData(L"z.bin", buffer, false));
    // With false, the stored bytes are returned as they are.
    EXPECT_EQ(packed.Size(), buffer.Size());
    LogCapture log;
    EXPECT_FALSE(mManager->LoadResourceData(L"missing.bin", buffer, false));
    EXPECT_TRUE(log.ErrorsHave(L"[RM] Load resource failed : missing.bin"));
    // Misses are logged but not counted here, since no load is in progress.
    EXPECT_EQ(0u, mManager->GetMissingCount()) << "nothing is on the load stack";
}

TEST_F(ResourceManagerTest, CopyMoveAndCompareResources) {
    IDataArchive* archive = mManager->CreateMemoryArchive(L"", L"");
    ASSERT_TRUE(Put(archive, L"a.txt", "alpha"));
    // The copy and move resolve both names through the manager. The comparison is by content, as
    // "alpha" against "delta" shows.
    EXPECT_TRUE(mManager->CopyResource(L"a.txt", L"b.txt"));
    EXPECT_EQ("alpha", Load(L"b.txt"));
    EXPECT_TRUE(mManager->CompareResources(L"a.txt", L"b.txt"));
    EXPECT_TRUE(mManager->MoveResource(L"b.txt", L"c.txt"));
    EXPECT_FALSE(mManager->HasResource(L"b.txt"));
    EXPECT_EQ("alpha", Load(L"c.txt"));
    ASSERT_TRUE(Put(archive, L"d.txt", "delta"));
    EXPECT_FALSE(mManager->CompareResources(L"a.txt", L"d.txt"));
    // Copying a name that no archive holds fails.
    EXPECT_FALSE(mManager->CopyResource(L"none.txt", L"e.txt"));
    _dword size = 0;
    Digest128 digest;
    EXPECT_TRUE(mManager->QueryResource(L"c.txt", size, digest));
    EXPECT_EQ(kDigest, digest) << "the digest travels with the bytes";
}

// A move whose write is rejected puts the source back instead of losing it.
TEST_F(ResourceManagerTest, FailedMoveKeepsTheSource) {
    TempFolder folder;
    String path = folder.File(L"ro.wod");
    {
        HashArchive made(nullptr, L"");
        ASSERT_TRUE(made.Create(path, 64));
    }
    // The source lives in the "txt" archive. The ".bin" destination has no typed archive, so its
    // write target is the read-only hash archive, which rejects it.
    IDataArchive* typed = mManager->CreateMemoryArchive(L"", L"txt");
    ASSERT_TRUE(Put(typed, L"keep.txt", "kept"));
    ASSERT_NE(nullptr, mManager->OpenHashArchive(L"", path, false, 0, 0));
    EXPECT_FALSE(mManager->MoveResource(L"keep.txt", L"elsewhere.bin"));
    EXPECT_EQ("kept", Load(L"keep.txt"));
}

TEST_F(ResourceManagerTest, FilesWithoutArchivesAreCopiedMovedAndCompared) {
    TempFolder folder;
    String a = folder.File(L"a.txt"), b = folder.File(L"b.txt"), c = folder.File(L"c.txt");
    ASSERT_TRUE(WriteFileBytes(a, "file"));
    // With no archives registered, copy, compare and move act on the files at these absolute
    // paths.
    EXPECT_TRUE(mManager->CopyResource(a, b));
    EXPECT_TRUE(mManager->CompareResources(a, b));
    EXPECT_TRUE(mManager->MoveResource(b, c));
    EXPECT_FALSE(Files::Exists(b));
    EXPECT_EQ("file", ReadFileBytes(c));
}

TEST_F(ResourceManagerTest, CopyAndMoveArchivesCarryBytesAndDigests) {
    TempFolder folder;
    IDataArchive* pack = mManager->CreateHashArchive(L"", folder.File(L"p.wod"), 64);
    IDataArchive* memory = mManager->CreateMemoryArchive(L"", L"");
    ASSERT_NE(nullptr, pack);
    std::string big(5000, 'b');
    ByteBuffer packed;
    packed.Set(big.data(), (_dword)big.size());
    ASSERT_TRUE(Compression::CompressBuffer(packed, false));
    Digest128 digest = Digest::BlockFromScratch(packed.Data(), packed.Size());
    // The big entry is stored compressed with a digest computed over those stored bytes.
    ASSERT_TRUE(pack->WriteResource(L"big.bin", packed.Data(), packed.Size(), digest));
    ASSERT_TRUE(Put(pack, L"small.bin", "small"));
    mManager->CopyArchive(pack, memory);
    // With null callbacks, Enumerate returns the entry count, and both entries were copied.
    EXPECT_EQ(2, memory->Enumerate(nullptr, nullptr, nullptr));
    // Hash archives report keys written out; the copies are found by them
    // with the stored bytes (not expanded) and the digest.
    Digest128 key = HashArchive::ResourceKey(L"big.bin");
    // Copied hash entries are named by key: "<" followed by four 8-digit hex words, the first
    // written as zero, then w2, w1 and w0.
    String keyName = FormatString(L"<%.8x%.8x%.8x%.8x", 0, key.w2, key.w1, key.w0);
    IDataStream* stream = memory->LoadResource(keyName);
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(packed.Size(), stream->GetSize());
    // The copy holds the compressed bytes as stored, not expanded, together with their original
    // digest.
    EXPECT_EQ(0, memcmp(packed.Data(), stream->GetBuffer(), packed.Size()));
    EXPECT_EQ(digest, stream->GetDigest());
    mManager->ReleaseStream(stream);
    // Copying from a null archive adds nothing to the destination; the counts after the move below
    // show it still holds 2.
    mManager->CopyArchive(nullptr, memory);
    IDataArchive* other = mManager->CreateMemoryArchive(L"", L"");
    mManager->MoveArchive(memory, other);
    EXPECT_EQ(0, memory->Enumerate(nullptr, nullptr, nullptr));
    EXPECT_EQ(2, other->Enumerate(nullptr, nullptr, nullptr));
    // Pack 2, memory 0 and other 2 sum to 4 across all archives.
    EXPECT_EQ(4, mManager->EnumerateAll(nullptr, nullptr, nullptr));
}

TEST_F(ResourceManagerTest, MemStreamsCopyOrAllocateTheirBlock) {
    ByteBuffer buffer;
    buffer.Set("Payload", 7);
    IDataStream* copy = mManager->CreateMemStream(L"Copy.BIN", buffer, kDigest);
    ASSERT_NE(nullptr, copy);
    // The stream name is lowercased.
    EXPECT_EQ(L"copy.bin", std::wstring(copy->GetName().Text()));
    EXPECT_EQ(0, memcmp(copy->GetBuffer(), "Payload", 7));
    // The stream holds its own copy of the bytes, not the caller's buffer.
    EXPECT_NE((void*)buffer.Data(), (void*)copy->GetBuffer());
    IDataStream* fresh = mManager->CreateMemStream(L"fresh", 32, kDigest);
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(32u, fresh->GetSize());
    IDataStream* again = mManager->AddRef(fresh);
    EXPECT_EQ(fresh, again);
    // While another reference remains, ReleaseStream returns false but still nulls the caller's
    // pointer. The final release returns true.
    EXPECT_FALSE(mManager->ReleaseStream(again));
    EXPECT_EQ(nullptr, again);
    EXPECT_TRUE(mManager->ReleaseStream(fresh));
    EXPECT_TRUE(mManager->ReleaseStream(copy));
}

TEST_F(ResourceManagerTest, LoadCallbackSeesEveryFoundResource) {
    IDataArchive* archive = mManager->CreateMemoryArchive(L"", L"");
    ASSERT_TRUE(Put(archive, L"Dir/One.txt", "1"));
    // The callback is a captureless lambda, so it records into a static vector that is cleared for
    // each run.
    static std::vector<std::wstring> seen;
    seen.clear();
    EXPECT_EQ(mManager, mManager->SetLoadCallback([](StringPtr name, IDataStream* stream) {
        seen.push_back(name.Text());
        EXPECT_NE(nullptr, stream);
    }));
    EXPECT_EQ("1", Load(L"DIR\\one.txt"));
    // A missing name produces no call, so one entry is seen, with the normalised name.
    EXPECT_EQ("<absent>", Load(L"two.txt"));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(L"dir\\one.txt", seen[0]);
    // Cleared so that later loads do not call into this test.
    mManager->SetLoadCallback(nullptr);
}

TEST_F(ResourceManagerTest, PackPasswordIsTheStorageLayers) {
    EXPECT_EQ(L"", std::wstring(mManager->GetPackPassword().Text()));
    mManager->SetPackPassword(L"secret");
    EXPECT_EQ(L"secret", std::wstring(mManager->GetPackPassword().Text()));
    // Reset to empty so later tests do not inherit the password.
    mManager->SetPackPassword(L"");
    mManager->ResetMissingCount();
    EXPECT_EQ(0u, mManager->GetMissingCount());
}

namespace {

// The bytes of version v of resource i: a header naming both, then a
// pattern that depends on them, so a torn or mixed-up read is seen.
std::string VersionBytes(int i, int v) {
    // For example, i=1, v=0 gives 237 bytes starting "1:0:". The pattern after the header depends
    // on i and v, so a torn read or a mix-up of resources shows as a mismatch.
    std::string bytes = std::to_string(i) + ":" + std::to_string(v) + ":";
    size_t size = 200 + (size_t)((i * 37 + v * 11) % 3000);
    for (size_t k = bytes.size(); k < size; k++)
        bytes.push_back((char)((k * 7 + i * 13 + v * 29) & 0xFF));
    return bytes;
}

// Each loader has its own counters, which only its thread writes. The main thread reads them after
// joining. The stop flag is shared by all threads.
struct LoadWork {
    IResourceManager* mManager;
    int mResources;
    volatile LONG* mStop;
    LONG mLoads;
    LONG mBad;
    int mSeed;
};

DWORD WINAPI LoadAndRelease(void* argument) {
    LoadWork* work = (LoadWork*)argument;
    // Distinct seeds give each thread its own linear congruential sequence, and the shifted bits
    // pick which resource to load.
    unsigned x = (unsigned)work->mSeed * 2654435761u + 1;
    while (*work->mStop == 0) {
        x = x * 1103515245u + 12345u;
        int i = (int)((x >> 8) % (unsigned)work->mResources);
        String name = FormatString(L"res\\%d.bin", i);
        IDataStream* stream = work->mManager->LoadResource(name);
        // All requested resources exist, so a null stream counts as a failure.
        if (stream == nullptr) {
            work->mBad++;
            continue;
        }
        // Shared with a second holder for a moment, as callers do.
        IDataStream* second = work->mManager->AddRef(stream);
        ByteBuffer buffer;
        bool read = stream->ReadBuffer(buffer, false);
        // Both references must be dropped for the live-stream count to return to its start.
        work->mManager->ReleaseStream(second);
        work->mManager->ReleaseStream(stream);
        if (!read || std::string((const char*)buffer.Data(), buffer.Size()) != VersionBytes(i, 0))
            work->mBad++;
        work->mLoads++;
    }
    return 0;
}

struct AddWork {
    IResourceManager* mManager;
    volatile LONG* mStop;
    LONG mAdded;
};

DWORD WINAPI AddNew(void* argument) {
    AddWork* work = (AddWork*)argument;
    // mAdded advances only on success, so a rejected write is retried under the same index. The
    // written names are therefore exactly 0 to mAdded-1, which the checks after the join rely on.
    // At most 2000 are written.
    while (*work->mStop == 0 && work->mAdded < 2000) {
        std::string bytes = VersionBytes(100000 + work->mAdded, 1);
        String name = FormatString(L"new\\%d.bin", (int)work->mAdded);
        if (work->mManager->WriteResource(name, (const _byte*)bytes.data(), (_dword)bytes.size(), kDigest))
            work->mAdded++;
    }
    return 0;
}

} // namespace

// Several threads load, share and release streams through one manager while
// another adds resources; every read is whole and right, and the live-stream
// count is back where it started.
TEST_F(ResourceManagerTest, ThreadsLoadAndReleaseThroughOneManager) {
    TempFolder folder;
    IDataArchive* pack = mManager->CreateHashArchive(L"", folder.File(L"shared.wod"), 8192);
    ASSERT_NE(nullptr, pack);
    const int resources = 300;
    for (int i = 0; i < resources; i++) {
        std::string bytes = VersionBytes(i, 0);
        ASSERT_TRUE(pack->WriteResource(FormatString(L"res\\%d.bin", i), (const _byte*)bytes.data(),
                                        (_dword)bytes.size(), kDigest));
    }
    volatile LONG stop = 0;
    LoadWork loads[3];
    HANDLE threads[4];
    for (int t = 0; t < 3; t++) {
        // Seeds 1 to 3 keep the threads on different sequences.
        loads[t] = {mManager, resources, &stop, 0, 0, t + 1};
        threads[t] = ::CreateThread(nullptr, 0, LoadAndRelease, &loads[t], 0, nullptr);
    }
    AddWork add = {mManager, &stop, 0};
    threads[3] = ::CreateThread(nullptr, 0, AddNew, &add, 0, nullptr);
    ::Sleep(1500);
    ::InterlockedExchange(&stop, 1);
    ::WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (HANDLE thread : threads)
        ::CloseHandle(thread);
    // After the join, the counters can be read without racing the threads.
    for (const LoadWork& work : loads) {
        EXPECT_GT(work.mLoads, 0);
        EXPECT_EQ(0, work.mBad);
    }
    // Checked before the verifying loads below, which release their own streams.
    EXPECT_EQ(mStreamsBefore, DataStream::LiveStreams());
    EXPECT_GT(add.mAdded, 0);
    for (int i = 0; i < add.mAdded; i++)
        ASSERT_EQ(VersionBytes(100000 + i, 1), Load(FormatString(L"new\\%d.bin", i))) << i;
    for (int i = 0; i < resources; i++)
        ASSERT_EQ(VersionBytes(i, 0), Load(FormatString(L"res\\%d.bin", i))) << i;
}

// While a manager exists, scripts are read through it (and so out of its
// archives); once it is released, from disk again.
TEST(ResourceManagerScripts, ScriptFilesAreReadThroughTheManagerWhileOneExists) {
    TempFolder folder;
    String onDisk = folder.File(L"disk.lua");
    ASSERT_TRUE(WriteFileBytes(onDisk, "fromDisk = 7"));
    // Created before the manager, so its reads are redirected only while a manager exists.
    LuaScriptManager* scripts = new LuaScriptManager();
    IResourceManager* manager = ResourceManager::Instance();
    IDataArchive* archive = manager->CreateMemoryArchive(L"", L"");
    std::string code = "fromArchive = 42";
    ASSERT_TRUE(archive->WriteResource(L"scripts\\boot.lua", (const _byte*)code.data(), (_dword)code.size(), kDigest));
    // The forward-slash path resolves through the manager to the archived "scripts\\boot.lua".
    EXPECT_FALSE(scripts->RunFile(L"scripts/boot.lua", 0).IsError());
    EXPECT_EQ(42, scripts->GetField(nullptr, "fromArchive").AsInt32());
    // Paths the archives do not hold still reach the file system.
    EXPECT_FALSE(scripts->RunFile(onDisk, 0).IsError());
    EXPECT_EQ(7, scripts->GetField(nullptr, "fromDisk").AsInt32());
    manager->Release();
    LogCapture log;
    // After Release the archived script is unreachable. The failure is logged by the script layer
    // alone, with no "[RM]" line, and the disk file still runs.
    EXPECT_TRUE(scripts->RunFile(L"scripts/boot.lua", 0).IsError());
    EXPECT_TRUE(log.ErrorsHave(L"[LS] Can't read script file scripts/boot.lua"));
    EXPECT_FALSE(log.ErrorsHave(L"[RM]")) << "no manager is asked once it is gone";
    EXPECT_FALSE(scripts->RunFile(onDisk, 0).IsError());
    scripts->Destroy();
}
