/*
 * Checks a read-only archive that serves slices of one pack file, using a manifest as its
 * directory. Each test writes a pack file into a temporary folder and fills a ManifestTable with a
 * name, size, offset in the pack and digest for each entry. It then opens a ChunkArchive with a
 * base offset added to every entry offset. Reads go through LoadResource, and the Read helper
 * reads the stream whole and releases it. The tests cover name folding, range checks at open,
 * refused writes, compressed bytes served as stored, and taking the directory from
 * ResourceManifest::Current when no table is passed.
 */
#include "tests/support/TestSupport.h"

#include "common/Compression.h"
#include "common/Digest.h"
#include "storage/ChunkArchive.h"
#include "storage/DataStream.h"
#include "storage/ManifestTable.h"
#include "storage/ResourceManifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Returns the resource's bytes, "<absent>" when LoadResource gives no stream, or "<unreadable>"
// when the whole read fails. Passing false to ReadBuffer keeps the bytes as stored, and the stream
// is released before returning so no test leaves a live stream.
std::string Read(IDataArchive& archive, StringPtr name) {
    IDataStream* stream = archive.LoadResource(name);
    if (stream == nullptr)
        return "<absent>";
    ByteBuffer buffer;
    bool ok = stream->ReadBuffer(buffer, false);
    DataStream::Release(stream);
    return ok ? std::string((const char*)buffer.Data(), buffer.Size()) : "<unreadable>";
}

// Enumerate callback that appends each name to the vector passed as the first context; the second
// context is unused.
bool Collect(StringPtr name, void* c1, void*) {
    ((std::vector<std::wstring>*)c1)->push_back(name.Text());
    return false; // ignored by this archive
}

// Digest of a byte string, used both to fill manifest entries and to compare the digests the
// archive reports.
Digest128 DigestOf(const std::string& bytes) { return Digest::BlockFromScratch(bytes.data(), (_dword)bytes.size()); }

} // namespace

TEST(ChunkArchive, ServesManifestEntriesFromTheBaseOffset) {
    TempFolder folder;
    std::string filler(1000, 'F');
    std::string alpha = "alpha bytes", beta = "beta";
    ManifestTable manifest;
    ASSERT_TRUE(manifest.Set(L"Data/Alpha.txt", (_dword)alpha.size(), 0, DigestOf(alpha), L""));
    ASSERT_TRUE(manifest.Set(L"beta.txt", (_dword)beta.size(), (_dword)alpha.size(), DigestOf(beta), L""));
    // direct.bin carries the _UNKNOWN offset, so it points at nothing inside the pack and is
    // expected to be absent below.
    ASSERT_TRUE(manifest.Set(L"direct.bin", 5, ManifestTable::_UNKNOWN, DigestOf(beta), L""));
    String path = folder.File(L"pack.bin");
    // The pack holds 1000 filler bytes, then alpha, then beta. With base offset 1000, alpha's
    // offset 0 and beta's offset 11 land right after the filler.
    ASSERT_TRUE(WriteFileBytes(path, filler + alpha + beta));

    ChunkArchive archive(nullptr, L"Remote/");
    ASSERT_TRUE(archive.Open(path, false, 1000, 0, manifest));
    EXPECT_TRUE(archive.IsReadOnly());
    EXPECT_EQ(3u, archive.GetType());
    // Lookup folds case and separators, so data\alpha.TXT finds the entry set as Data/Alpha.txt.
    EXPECT_EQ(alpha, Read(archive, L"data\\alpha.TXT"));
    EXPECT_EQ(beta, Read(archive, L"beta.txt"));
    EXPECT_EQ("<absent>", Read(archive, L"direct.bin")) << "an entry outside the pack is not in the directory";
    IDataStream* stream = archive.LoadResource(L"DATA/alpha.txt");
    ASSERT_NE(nullptr, stream);
    // The stream name is the archive prefix joined with the entry name, lower-cased with
    // backslashes: Remote/ plus DATA/alpha.txt gives remote\data\alpha.txt.
    EXPECT_EQ(L"remote\\data\\alpha.txt", std::wstring(stream->GetName().Text()));
    EXPECT_TRUE(stream->GetDigest() == DigestOf(alpha));
    _byte tail[2];
    // Reading 2 bytes at offset 10 of the 11-byte resource would need byte 12, so it fails even
    // though beta's bytes follow in the file.
    EXPECT_FALSE(stream->Read(tail, 2, (_dword)alpha.size() - 1)) << "a stream ends with its resource";
    DataStream::Release(stream);

    _dword size = 0;
    Digest128 digest = {0, 0, 0, 0};
    ASSERT_TRUE(archive.QueryResource(L"beta.txt", size, digest));
    EXPECT_EQ(4u, size);
    EXPECT_TRUE(digest == DigestOf(beta));
    EXPECT_TRUE(archive.HasResource(L"Beta.txt"));
    EXPECT_FALSE(archive.HasResource(L"gamma.txt"));
    std::vector<std::wstring> names;
    // Enumerate returns the count of in-pack entries whatever the callback returns, and still
    // returns it when no callback is given.
    EXPECT_EQ(2, archive.Enumerate(Collect, &names, nullptr));
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::wstring>{L"beta.txt", L"data\\alpha.txt"}), names);
    EXPECT_EQ(2, archive.Enumerate(nullptr, nullptr, nullptr));
}

TEST(ChunkArchive, NeverWritesOrDeletes) {
    TempFolder folder;
    String path = folder.File(L"pack.bin");
    ASSERT_TRUE(WriteFileBytes(path, "abcdef"));
    ManifestTable manifest;
    ASSERT_TRUE(manifest.Set(L"a", 6, 0, {1, 0, 0, 0}, L""));
    ChunkArchive writable(nullptr, L"");
    EXPECT_FALSE(writable.Open(path, true, 0, 0, manifest)) << "a writable open is refused";
    ChunkArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.Open(path, false, 0, 0, manifest));
    EXPECT_FALSE(archive.WriteResource(L"a", (const _byte*)"zz", 2, {0, 0, 0, 0}));
    EXPECT_FALSE(archive.WriteResource(L"new", (const _byte*)"zz", 2, {0, 0, 0, 0}));
    EXPECT_FALSE(archive.DeleteResource(L"a"));
    EXPECT_EQ("abcdef", Read(archive, L"a"));
    EXPECT_FALSE(archive.HasResource(L"new"));
    EXPECT_EQ("abcdef", ReadFileBytes(path));
}

TEST(ChunkArchive, EntriesPastTheEndOfThePackAreRefused) {
    TempFolder folder;
    String path = folder.File(L"pack.bin");
    ASSERT_TRUE(WriteFileBytes(path, std::string(100, 'x')));
    ManifestTable manifest;
    ASSERT_TRUE(manifest.Set(L"fits", 10, 0, {1, 0, 0, 0}, L""));
    // With base 10 and a 100-byte pack, fits covers bytes 10..20, ends.exactly covers 80..100 and
    // one.past covers 80..101. The last two entries end far beyond byte 100.
    ASSERT_TRUE(manifest.Set(L"ends.exactly", 20, 70, {1, 0, 0, 0}, L""));
    ASSERT_TRUE(manifest.Set(L"one.past", 21, 70, {1, 0, 0, 0}, L""));
    ASSERT_TRUE(manifest.Set(L"far.past", 5, 0x7FFFFFFF, {1, 0, 0, 0}, L""));
    ASSERT_TRUE(manifest.Set(L"wraps.with.base", 0x10, 0xFFFFFF00, {1, 0, 0, 0}, L""));
    LogCapture log;
    ChunkArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.Open(path, false, 10, 0, manifest));
    EXPECT_TRUE(archive.HasResource(L"fits"));
    EXPECT_TRUE(archive.HasResource(L"ends.exactly")) << "10 + 70 + 20 = 100 bytes";
    EXPECT_FALSE(archive.HasResource(L"one.past")) << "the base offset moves it one byte past the end";
    EXPECT_FALSE(archive.HasResource(L"far.past"));
    EXPECT_FALSE(archive.HasResource(L"wraps.with.base"));
    // Open dropped three entries, and one.past is the one checked in the error log by name.
    EXPECT_EQ(3u, archive.RefusedEntries());
    EXPECT_EQ(std::string(20, 'x'), Read(archive, L"ends.exactly"));
    EXPECT_TRUE(log.ErrorsHave(L"one.past lies past the end of the pack"));
}

TEST(ChunkArchive, CompressedResourcesComeOutAsStored) {
    TempFolder folder;
    std::string plain(5000, 'z');
    ByteBuffer packed;
    packed.Set(plain.data(), (_dword)plain.size());
    // After CompressBuffer, packed holds the compressed container, and those stored bytes are the
    // pack's whole content.
    ASSERT_TRUE(Compression::CompressBuffer(packed, false));
    std::string stored((const char*)packed.Data(), packed.Size());
    String path = folder.File(L"pack.bin");
    ASSERT_TRUE(WriteFileBytes(path, stored));
    ManifestTable manifest;
    ASSERT_TRUE(manifest.Set(L"z.bin", (_dword)stored.size(), 0, DigestOf(stored), L""));
    ChunkArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.Open(path, false, 0, 0, manifest));
    // A plain read returns the compressed bytes unchanged; only ReadBuffer with true expands them
    // back to the 5000 z's.
    EXPECT_EQ(stored, Read(archive, L"z.bin"));
    IDataStream* stream = archive.LoadResource(L"z.bin");
    ASSERT_NE(nullptr, stream);
    EXPECT_TRUE(stream->IsCompressed());
    ByteBuffer expanded;
    EXPECT_TRUE(stream->ReadBuffer(expanded, true));
    EXPECT_EQ(plain, std::string((const char*)expanded.Data(), expanded.Size()));
    DataStream::Release(stream);
}

TEST(ChunkArchive, TakesItsDirectoryFromTheCurrentManifest) {
    TempFolder folder;
    String path = folder.File(L"pack.bin");
    ASSERT_TRUE(WriteFileBytes(path, "0123456789"));
    // The no-manifest case below needs no resource manifest to be current when the test starts.
    ASSERT_EQ(nullptr, ResourceManifest::Current());
    {
        LogCapture log;
        ChunkArchive archive(nullptr, L"");
        EXPECT_FALSE(archive.Open(path, false, 0, 0)) << "without a manifest there is no directory";
        EXPECT_TRUE(log.ErrorsHave(L"needs a resource manifest"));
    }
    ResourceManifest* manifest = ResourceManifest::Create();
    ASSERT_TRUE(manifest->Set(L"mid", 4, 3, {1, 0, 0, 0}, L""));
    ChunkArchive archive(nullptr, L"");
    // Open takes the current manifest's entries, so releasing the manifest afterwards leaves the
    // directory intact. mid, at offset 3 with size 4, reads 3456.
    ASSERT_TRUE(archive.Open(path, false, 0, 0));
    manifest->Release();
    EXPECT_EQ("3456", Read(archive, L"mid")) << "the directory was taken at open";
}
