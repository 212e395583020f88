/*
 * Checks an in-memory archive of named resources through its public calls. Each test builds its
 * own archive, writes entries with WriteResource or WriteStream, and reads them back with
 * LoadResource, HasResource, QueryResource and Enumerate. The tests cover, in turn, how names are
 * normalised, how blocks are shared between the archive and its streams, which raw images Open
 * accepts, and the PackToBuffer-then-Open round trip.
 */
#include "tests/support/TestSupport.h"

#include "common/Compression.h"
#include "common/Memory.h"
#include "storage/DataStream.h"
#include "storage/MemArchive.h"
#include "storage/PackFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const Digest128 kDigest = {5, 6, 7, 8};

// Builds one record of a raw archive image. The record holds a 4-byte character count, then each
// character as two bytes (low then high), then two zero bytes, then a 4-byte data size in the
// machine's byte order, then the data. lie is added only to the declared size, so a record can
// claim bytes it lacks. Record(L"a", "x") is 4 + 2 + 2 + 4 + 1 = 13 bytes. That is why cutting
// L"abc" to 7 bytes lands inside the name, and cutting L"a" to 9 bytes lands inside the size
// field.
std::string Record(const std::wstring& name, const std::string& data, int lie = 0) {
    std::string out;
    _dword length = (_dword)name.size();
    out.append((const char*)&length, 4);
    for (wchar_t c : name) {
        out.push_back((char)(c & 0xFF));
        out.push_back((char)(c >> 8));
    }
    out.append(2, '\0');
    _dword size = (_dword)data.size() + lie;
    out.append((const char*)&size, 4);
    out.append(data);
    return out;
}

// Returns the entry's bytes. It returns "<absent>" when LoadResource gives no stream and
// "<unreadable>" when ReadBuffer fails. In both cases where a stream was opened, it is released
// before the result is built.
std::string Read(IDataArchive& archive, const wchar_t* name) {
    IDataStream* stream = archive.LoadResource(name);
    if (stream == nullptr)
        return "<absent>";
    ByteBuffer buffer;
    bool ok = stream->ReadBuffer(buffer, false);
    DataStream::Release(stream);
    return ok ? std::string((char*)buffer.Data(), buffer.Size()) : "<unreadable>";
}

} // namespace

TEST(MemArchive, NamesTakeTheArchiveExtension) {
    // Each row gives the archive's extension, the name written, the entry name expected back, and
    // a lookup spelled with other case or slashes. Together the rows show that separators become
    // backslashes and letters fold to lower case. The extension is added only when the name does
    // not already end in it, in any case, and nothing is added for an empty extension.
    struct Case { const wchar_t* extension; const wchar_t* written; const wchar_t* entry; const wchar_t* lookup; } cases[] = {
        {L"dds", L"Tex/Stone", L"tex\\stone.dds", L"tex/stone.DDS"},
        {L"dds", L"a.DDS", L"a.dds", L"A.dds"},
        {L"dds", L"a.png", L"a.png.dds", L"a.png"},
        {L"", L"Dir/File.TXT", L"dir\\file.txt", L"DIR\\file.txt"},
    };
    for (const Case& c : cases) {
        MemArchive archive(nullptr, L"mem", c.extension);
        ASSERT_TRUE(archive.WriteResource(c.written, (const _byte*)"x", 1, kDigest));
        EXPECT_EQ(std::wstring(c.entry), Wide(archive.EntryName(c.written)));
        EXPECT_TRUE(archive.HasResource(c.lookup)) << Wide(String(c.lookup));
        // A fresh archive is built per row, so a count of 1 means the written name produced
        // exactly one entry.
        EXPECT_EQ(1, archive.Enumerate(nullptr, nullptr, nullptr));
    }
}

TEST(MemArchive, StreamsShareTheEntryBlock) {
    MemArchive archive(nullptr, L"Mem/", L"");
    ASSERT_TRUE(archive.WriteResource(L"A", (const _byte*)"first", 5, kDigest));
    IDataStream* stream = archive.LoadResource(L"a");
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(std::wstring(L"mem\\a"), stream->GetName().Text());
    EXPECT_TRUE(stream->GetDigest() == kDigest);
    ASSERT_TRUE(stream->Write((const _byte*)"F", 1, 0));
    EXPECT_EQ("First", Read(archive, L"a")) << "the stream writes into the shared block";
    // Replacing or deleting the entry leaves the open stream valid.
    ASSERT_TRUE(archive.WriteResource(L"a", (const _byte*)"second", 6, kDigest));
    EXPECT_TRUE(archive.DeleteResource(L"a"));
    EXPECT_FALSE(archive.DeleteResource(L"a"));
    _byte dst[5];
    // The stream still reads the bytes it wrote rather than second. So after the entry is replaced
    // and removed, the stream keeps its own hold on the block it was opened over.
    EXPECT_TRUE(stream->Read(dst, 5, 0));
    EXPECT_EQ("First", std::string((char*)dst, 5));
    DataStream::Release(stream);
}

TEST(MemArchive, AWrittenMemoryStreamIsKeptWithoutACopyAndOtherStreamsAreCopied) {
    MemArchive archive(nullptr, L"mem", L"");
    IDataStream* memory = new MemStream(nullptr, L"m", 4, kDigest, SharedBuffer::Create(4, "abcd"));
    ASSERT_TRUE(archive.WriteStream(L"shared", memory, kDigest));
    // The block now has two holders, the memory stream and the new entry, so WriteStream added a
    // reference instead of copying.
    EXPECT_EQ(2u, SharedBuffer::References(memory->GetBuffer()));
    IDataStream* loaded = archive.LoadResource(L"shared");
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(memory->GetBuffer(), loaded->GetBuffer());
    DataStream::Release(loaded);
    DataStream::Release(memory);
    EXPECT_EQ("abcd", Read(archive, L"shared")) << "the entry keeps the block alive";

    // A stream over no shared block (a file's) is read and copied.
    TempFolder folder;
    String path = folder.File(L"f.bin");
    ASSERT_TRUE(WriteFileBytes(path.Text(), "file bytes"));
    PackFile* file = DiskFile::Open(path, DiskFile::_READ_ONLY);
    ASSERT_NE(nullptr, file);
    IDataStream* disk = new DiskStream(nullptr, L"f", file);
    // A disk stream offers no block to share, so WriteStream has to read its bytes into a new one.
    EXPECT_EQ(nullptr, disk->ShareBlock());
    ASSERT_TRUE(archive.WriteStream(L"copied", disk, kDigest));
    DataStream::Release(disk);
    EXPECT_EQ("file bytes", Read(archive, L"copied"));
    _dword size = 0;
    Digest128 digest;
    ASSERT_TRUE(archive.QueryResource(L"copied", size, digest));
    EXPECT_EQ(10u, size);
    EXPECT_TRUE(digest == kDigest);
}

TEST(MemArchive, ImagesOpenOnlyWhenEveryRecordIsWhole) {
    struct Case { const char* what; std::string image; bool opens; int count; } cases[] = {
        {"empty", std::string(), true, 0},
        {"two records", Record(L"a", "aaa") + Record(L"Dir/B", "bb"), true, 2},
        {"last record declares more", Record(L"a", "aaa") + Record(L"b", "bb", 1), false, -1},
        {"cut in the name", Record(L"abc", "x").substr(0, 7), false, -1},
        {"cut before the size", Record(L"a", "x").substr(0, 9), false, -1},
        {"cut in the name length", std::string("\1\0", 2), false, -1},
        {"huge declared size", Record(L"a", "x", 0x7FFFFFF0), false, -1},
        {"empty data", Record(L"a", ""), true, 1},
    };
    for (const Case& c : cases) {
        MemArchive archive(nullptr, L"", L"");
        ByteBuffer image;
        image.Set(c.image.data(), (_dword)c.image.size());
        // Open must refuse any image in which a record runs past the end. The count is checked
        // only for images that open.
        EXPECT_EQ(c.opens, archive.Open(image)) << c.what;
        if (c.opens) {
            EXPECT_EQ(c.count, archive.Enumerate(nullptr, nullptr, nullptr)) << c.what;
        }
    }
}

TEST(MemArchive, PackToBufferRoundTrips) {
    MemArchive source(nullptr, L"", L"");
    std::string big(3000, 'q');
    ASSERT_TRUE(source.WriteResource(L"one", (const _byte*)"1111", 4, kDigest));
    ASSERT_TRUE(source.WriteResource(L"dir\\two", (const _byte*)big.data(), (_dword)big.size(), kDigest));
    ASSERT_TRUE(source.WriteResource(L"empty", (const _byte*)"", 0, kDigest));
    ByteBuffer image;
    source.PackToBuffer(image);
    EXPECT_TRUE(Compression::IsContainer(image.Data(), image.Size()));
    MemArchive copy(nullptr, L"", L"");
    ASSERT_TRUE(copy.Open(image));
    // The 0-byte entry is not packed, so only one and dir\two come back.
    EXPECT_EQ(2, copy.Enumerate(nullptr, nullptr, nullptr)) << "empty resources are left out";
    EXPECT_EQ("1111", Read(copy, L"one"));
    EXPECT_EQ(big, Read(copy, L"DIR/two"));
}
