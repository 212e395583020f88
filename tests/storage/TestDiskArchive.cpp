/*
 * Tests a writable archive over a disk folder, optionally layered over a read-only base folder or
 * an asset listing. An archive is constructed with a name, then Open(folder, base) or
 * Create(folder) is called before use. Resource names are made canonical before any lookup.
 * Deleting removes a file from the folder, but a file only in the base is recorded in a deleted
 * list kept in the folder, which a later open reads back. Names that resolve outside the folder
 * are refused by every operation and logged.
 */
#include "tests/support/TestSupport.h"

#include "common/Compression.h"
#include "storage/DataStream.h"
#include "storage/DiskArchive.h"
#include "platform/Folder.h"
#include "storage/PackFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Digest passed with every write; the query test shows the archive reports the digest of the
// written bytes instead.
const Digest128 kDigest = {0, 0, 0, 0};

// Enumerate callback that appends each name to the vector passed as the first context.
bool Collect(StringPtr name, void* c1, void*) {
    ((std::vector<std::wstring>*)c1)->push_back(name.Text());
    return true;
}

} // namespace

TEST(DiskArchive, ArchiveNamesAreNormalised) {
    // Archive names lose leading and trailing slashes and spaces, inner separators become
    // backslashes, and a lone . becomes empty.
    struct Case { const wchar_t* given; const wchar_t* name; } cases[] = {
        {L"/data/ ", L"data"}, {L".", L""}, {L"a/b\\", L"a\\b"}, {L"", L""}, {L" \\x", L"x"},
    };
    for (const Case& c : cases) {
        DiskArchive archive(nullptr, c.given);
        EXPECT_EQ(std::wstring(c.name), archive.GetName().Text()) << Wide(String(c.given));
    }
    EXPECT_EQ(std::wstring(L"x#a#b"), Wide(ResourceName::Canonical(L"", L"http://x/a:b")));
}

TEST(DiskArchive, DeletingABaseFileHidesItThroughTheDeletedList) {
    TempFolder root;
    String folder = root.File(L"top"), base = root.File(L"base");
    Folders::CreatePath(folder);
    Folders::CreatePath(base + L"\\sub");
    ASSERT_TRUE(WriteFileBytes(base + L"\\sub\\only.txt", "base"));
    ASSERT_TRUE(WriteFileBytes(base + L"\\both.txt", "base"));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\both.txt", "top"));
    {
        DiskArchive archive(nullptr, L"");
        ASSERT_TRUE(archive.Open(folder, base));
        EXPECT_TRUE(archive.HasResource(L"Sub/Only.txt"));
        // sub/only.txt exists only in the base, so deleting it hides it instead of removing a
        // file. A second delete then fails because the file is already hidden.
        EXPECT_TRUE(archive.DeleteResource(L"sub/only.txt"));
        EXPECT_FALSE(archive.HasResource(L"sub/only.txt"));
        EXPECT_FALSE(archive.DeleteResource(L"sub/only.txt"));
        EXPECT_EQ(nullptr, archive.LoadResource(L"sub/only.txt"));
        EXPECT_TRUE(Files::Exists(base + L"\\sub\\only.txt")) << "the base is never changed";
        // A file of the folder is really deleted; the base copy then shows.
        EXPECT_TRUE(archive.DeleteResource(L"both.txt"));
        IDataStream* stream = archive.LoadResource(L"both.txt");
        ASSERT_NE(nullptr, stream);
        // 4 bytes is the base copy's size; the folder's copy had 3.
        EXPECT_EQ(4u, stream->GetSize());
        DataStream::Release(stream);
    }
    // The deleted list holds one canonical name per line, and an archive reopened over the same
    // folders reads it back.
    EXPECT_EQ("sub\\only.txt\n", ReadFileBytes(folder + L"\\wexel3d.deleted"));
    DiskArchive reopened(nullptr, L"");
    ASSERT_TRUE(reopened.Open(folder, base));
    EXPECT_FALSE(reopened.HasResource(L"sub\\only.txt"));
}

TEST(DiskArchive, OpenRefusesMissingFolders) {
    TempFolder root;
    DiskArchive archive(nullptr, L"");
    // Open fails when the folder is missing or a non-empty base is missing; an empty base means no
    // base at all.
    EXPECT_FALSE(archive.Open(root.File(L"missing"), L""));
    EXPECT_FALSE(archive.Open(root.Path(), root.File(L"missing")));
    EXPECT_TRUE(archive.Open(root.Path(), L""));
}

TEST(DiskArchive, WriteQueryAndEnumerate) {
    TempFolder root;
    DiskArchive archive(nullptr, L"");
    // Create makes the whole nested folder path, and writing an empty resource below is a valid
    // write.
    ASSERT_TRUE(archive.Create(root.File(L"made\\deep")));
    ASSERT_TRUE(archive.WriteResource(L"A/B/c.bin", (const _byte*)"12345", 5, kDigest));
    ASSERT_TRUE(archive.WriteResource(L"d.bin", (const _byte*)"", 0, kDigest));
    _dword size = 0;
    Digest128 digest = kDigest;
    // The query folds case and separators and reports the digest of the stored bytes, not the one
    // given at write.
    ASSERT_TRUE(archive.QueryResource(L"a\\b\\C.BIN", size, digest));
    EXPECT_EQ(5u, size);
    EXPECT_TRUE(digest == Digest::BlockFromScratch("12345", 5));
    std::vector<std::wstring> names;
    EXPECT_EQ(2, archive.Enumerate(Collect, &names, nullptr));
    std::sort(names.begin(), names.end());
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(L"a\\b\\c.bin", names[0]);
    EXPECT_EQ(L"d.bin", names[1]);
}

TEST(DiskArchive, AssetListingsAreEnumerated) {
    TempFolder root;
    // A base beginning with > names an asset listing: the archive reads the compressed file at
    // that path plus .asset.
    String listing = String(L">") + root.File(L"game");
    std::string text = "base|$\r\nv12|#\r\nmodels|[]\r\nHero.mdl|00000000000000000000000000000001|10|a\r\n"
                       "*|[]\r\nreadme.txt|00000000000000000000000000000002|#5|3|b\r\n";
    ByteBuffer packed;
    packed.Set(text.data(), (_dword)text.size());
    ASSERT_TRUE(Compression::CompressBuffer(packed, false));
    ASSERT_TRUE(WriteFileBytes(root.File(L"game.asset"), std::string((char*)packed.Data(), packed.Size())));
    ASSERT_TRUE(WriteFileBytes(root.File(L"local.bin"), "x"));
    DiskArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.Open(root.Path(), listing));
    std::vector<std::wstring> names;
    // The count of 4 includes local.bin from the folder itself, and two listed names are checked
    // in their canonical form.
    EXPECT_EQ(4, archive.Enumerate(Collect, &names, nullptr));
    ASSERT_EQ(4u, names.size());
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), L"models\\hero.mdl"));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), L"readme.txt"));
}

// Names come from manifests and downloads: none may reach outside the folder.
TEST(DiskArchive, NamesLeadingOutOfTheFolderAreRefused) {
    TempFolder root;
    String folder = root.File(L"top"), base = root.File(L"base");
    Folders::CreatePath(folder);
    Folders::CreatePath(base);
    ASSERT_TRUE(WriteFileBytes(root.File(L"outside.txt"), "outside"));
    String absolute = root.File(L"outside.txt");
    // Each name escapes by a different route: parent steps, a rooted path, a drive path with or
    // without a backslash, a UNC share, an alternate stream suffix and the outside file's absolute
    // path.
    const wchar_t* names[] = {
        L"..\\outside.txt", L"../outside.txt", L"..\\top\\..\\outside.txt", L"\\outside.txt", L"/outside.txt",
        L"C:\\outside.txt", L"c:outside.txt", L"\\\\server\\share\\x.txt", L"file.txt:stream", absolute.Text(),
    };
    for (const wchar_t* name : names) {
        DiskArchive archive(nullptr, L"");
        ASSERT_TRUE(archive.Open(folder, base));
        LogCapture log;
        EXPECT_FALSE(archive.WriteResource(name, (const _byte*)"evil", 4, kDigest)) << name;
        EXPECT_FALSE(archive.HasResource(name)) << name;
        EXPECT_EQ(nullptr, archive.LoadResource(name)) << name;
        EXPECT_FALSE(archive.DeleteResource(name)) << name;
        _dword size = 0;
        Digest128 digest;
        EXPECT_FALSE(archive.QueryResource(name, size, digest)) << name;
        // Every refused operation must log the refusal, and the outside file must keep its
        // content.
        EXPECT_TRUE(log.ErrorsHave(L"[RM] Resource name outside the archive folder refused")) << name;
        EXPECT_EQ("outside", ReadFileBytes(root.File(L"outside.txt"))) << name;
    }
    // Names that stay inside after "." and ".." are resolved are fine.
    DiskArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.Open(folder, L""));
    EXPECT_TRUE(archive.WriteResource(L"sub\\..\\inside.txt", (const _byte*)"in", 2, kDigest));
    EXPECT_EQ("in", ReadFileBytes(folder + L"\\inside.txt"));
    // Parent steps past the top are dropped rather than refused, so a\..\..\clamped.txt lands in
    // the folder itself.
    EXPECT_TRUE(archive.WriteResource(L"a\\..\\..\\clamped.txt", (const _byte*)"cl", 2, kDigest));
    EXPECT_EQ("cl", ReadFileBytes(folder + L"\\clamped.txt")) << "'..' stops at the top";
    EXPECT_TRUE(archive.WriteResource(L"a/b/c.txt", (const _byte*)"abc", 3, kDigest));
    EXPECT_EQ("abc", ReadFileBytes(folder + L"\\a\\b\\c.txt"));
}

// A deletion that cannot be remembered did not happen: the base file would
// be back at the next open.
TEST(DiskArchive, DeleteFailsWhenTheDeletedListCannotBeSaved) {
    TempFolder root;
    String folder = root.File(L"top"), base = root.File(L"base");
    Folders::CreatePath(folder);
    Folders::CreatePath(base);
    ASSERT_TRUE(WriteFileBytes(base + L"\\only.txt", "base"));
    // A folder where the list file belongs makes every save fail.
    ASSERT_TRUE(Folders::CreatePath(folder + L"\\wexel3d.deleted"));
    DiskArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.Open(folder, base));
    LogCapture log;
    // The failed save fails the whole delete, so the base file stays visible and loadable.
    EXPECT_FALSE(archive.DeleteResource(L"only.txt"));
    EXPECT_TRUE(log.ErrorsHave(L"[RM] Save deleted list failed"));
    EXPECT_TRUE(archive.HasResource(L"only.txt"));
    IDataStream* stream = archive.LoadResource(L"only.txt");
    ASSERT_NE(nullptr, stream);
    DataStream::Release(stream);
    // Once the list can be written, the same deletion goes through.
    ASSERT_TRUE(Folders::DeleteTree(folder + L"\\wexel3d.deleted"));
    // With the blocking folder gone, the same archive saves its list and the deletion completes.
    EXPECT_TRUE(archive.DeleteResource(L"only.txt"));
    EXPECT_FALSE(archive.HasResource(L"only.txt"));
}
