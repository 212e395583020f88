/*
 * Checks that a disk archive opened with a binary manifest resolves hashed resource keys to the
 * manifest's names, and reports the manifest's version, sizes and digests. Keys are built by
 * KeyName from HashArchive::ResourceKey, so lookups go through the same hashing the hash archive
 * uses. The other tests feed malformed or hostile manifest images and check that the archive still
 * opens, logs an "[RM]" error and keeps serving plain files from its folder.
 */
#include "tests/support/TestSupport.h"

#include "common/Compression.h"
#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "storage/DataStream.h"
#include "storage/DiskArchive.h"
#include "storage/HashArchive.h"
#include "storage/ManifestTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Prints the key as "<" followed by four eight-digit hex groups, the first always zero, then w2,
// w1 and w0, for 33 characters in all; the hash archive tests show that ordinary names get a zero
// w3, so nothing is lost.
String KeyName(StringPtr name) {
    Digest128 key = HashArchive::ResourceKey(name);
    return FormatString(L"<%.8x%.8x%.8x%.8x", 0, key.w2, key.w1, key.w0);
}

// Failures come back as marker strings, so EXPECT_EQ can compare them like content; the stream is
// released whether or not the read succeeded.
std::string Read(IDataArchive& archive, StringPtr name) {
    IDataStream* stream = archive.LoadResource(name);
    if (stream == nullptr)
        return "<absent>";
    ByteBuffer buffer;
    bool ok = stream->ReadBuffer(buffer, false);
    DataStream::Release(stream);
    return ok ? std::string((const char*)buffer.Data(), buffer.Size()) : "<unreadable>";
}

} // namespace

TEST(DiskArchiveManifest, KeysResolveThroughTheManifestAndItsDigestsAndVersionCount) {
    TempFolder root;
    Folders::CreatePath(root.File(L"maps"));
    ASSERT_TRUE(WriteFileBytes(root.File(L"maps\\one.map"), "map one"));
    ASSERT_TRUE(WriteFileBytes(root.File(L"plain.txt"), "plain"));
    // Nonzero and unlike any real hash, so the test can tell a reported digest from a computed
    // one.
    const Digest128 published = {0x11, 0x22, 0x33, 0x44};
    ManifestTable manifest;
    manifest.SetVersion(17);
    // The manifest spells the name with capitals and a forward slash, but the key below is made
    // from "maps\\one.map"; the lookup works only because both spellings hash to one key.
    ASSERT_TRUE(manifest.Set(L"Maps/One.map", 7, 0, published, L""));
    ASSERT_TRUE(manifest.Set(L"plain.txt", 5, 7, {0, 0, 0, 0}, L""));
    ByteBuffer image;
    ASSERT_TRUE(manifest.WriteBinary(image));
    ASSERT_TRUE(Compression::CompressBuffer(image, true)) << "the archive expands a compressed manifest";

    DiskArchive archive(nullptr, L"");
    // The third argument hands over the compressed manifest image; the folder's files are then
    // reached through the manifest.
    ASSERT_TRUE(archive.Open(root.Path(), L"", &image));
    EXPECT_EQ(17u, archive.GetVersion());
    String key = KeyName(L"maps\\one.map");
    EXPECT_TRUE(archive.HasResource(key));
    EXPECT_EQ("map one", Read(archive, key));
    // Both outputs start at zero, so the checks prove that QueryResource filled them in.
    _dword size = 0;
    Digest128 digest = {0, 0, 0, 0};
    ASSERT_TRUE(archive.QueryResource(key, size, digest));
    EXPECT_EQ(7u, size);
    EXPECT_TRUE(digest == published) << "the manifest's digest is reported, not computed";
    ASSERT_TRUE(archive.QueryResource(KeyName(L"plain.txt"), size, digest));
    EXPECT_TRUE(digest == Digest::BlockFromScratch("plain", 5)) << "a zero digest in the manifest is computed";
    // The name is in neither the manifest nor the folder, so both HasResource and LoadResource
    // must miss.
    EXPECT_FALSE(archive.HasResource(KeyName(L"unknown.txt")));
    EXPECT_EQ("<absent>", Read(archive, KeyName(L"unknown.txt")));

    // Writes and deletes through a key reach the manifest's name.
    ASSERT_TRUE(archive.WriteResource(key, (const _byte*)"new", 3, published));
    // The write went to the file named by the manifest entry, although the caller only knew the
    // key.
    EXPECT_EQ("new", ReadFileBytes(root.File(L"maps\\one.map")));
    EXPECT_TRUE(archive.DeleteResource(key));
    EXPECT_FALSE(Files::Exists(root.File(L"maps\\one.map")));
}

TEST(DiskArchiveManifest, AnUnreadableManifestIsLoggedAndTheArchiveStillOpens) {
    TempFolder root;
    ASSERT_TRUE(WriteFileBytes(root.File(L"a.txt"), "a"));
    // A text form instead of the binary one, an empty buffer, and a header cut off after five
    // bytes.
    struct Case { const char* what; std::string bytes; } cases[] = {
        {"text form", "a.txt|0123456789abcdef0123456789abcdef|1\r\n"},
        {"empty", ""},
        {"cut header", "WOC1\x01"},
    };
    for (const Case& c : cases) {
        ByteBuffer image;
        image.Set(c.bytes.data(), (_dword)c.bytes.size());
        // A fresh capture per case, so each check sees only the errors of this open.
        LogCapture log;
        DiskArchive archive(nullptr, L"");
        EXPECT_TRUE(archive.Open(root.Path(), L"", &image)) << c.what;
        // A manifest that could not be read leaves the table empty rather than partly filled.
        EXPECT_EQ(0u, archive.Manifest().Count()) << c.what;
        EXPECT_TRUE(log.ErrorsHave(L"[RM]")) << c.what;
        // Plain names still resolve against the folder when no manifest entry exists.
        EXPECT_EQ("a", Read(archive, L"a.txt")) << c.what;
    }
}

TEST(DiskArchiveManifest, ManifestNamesThatLeaveTheFolderAreNeverResolved) {
    TempFolder root;
    Folders::CreatePath(root.File(L"inner"));
    ASSERT_TRUE(WriteFileBytes(root.File(L"secret.txt"), "outside"));
    // Written field by field: the table's own writer would never hold such a name.
    std::string image = "WOC1";
    _dword words[] = {1, 0};
    image.append((const char*)words, 8);
    std::wstring name = L"..\\secret.txt";
    _dword units = (_dword)name.size();
    image.append((const char*)&units, 4);
    for (wchar_t c : name)
        image.append((const char*)&c, 2);
    _dword rest[] = {1, 2, 3, 4, 7, 0, 0};
    image.append((const char*)rest, sizeof(rest));
    ByteBuffer buffer;
    buffer.Set(image.data(), (_dword)image.size());
    LogCapture log;
    DiskArchive archive(nullptr, L"");
    // The archive is rooted at "inner", so "..\\secret.txt" points at a real file one level up; it
    // must still come back absent, and the open itself succeeds.
    ASSERT_TRUE(archive.Open(root.File(L"inner"), L"", &buffer));
    EXPECT_TRUE(log.ErrorsHave(L"leaves the folder"));
    EXPECT_EQ("<absent>", Read(archive, KeyName(L"..\\secret.txt")));
}
