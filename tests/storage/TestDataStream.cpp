/*
 * Exercises three stream types behind IDataStream: MemStream over a shared block, DiskStream over
 * an open file and PackStream over a slice of a pack file, plus their common reference counting.
 * Streams are made with new and ended with DataStream::Release, which nulls the caller's pointer
 * and returns false while other references remain. DataStream::LiveStreams counts streams not yet
 * destroyed, so tests compare it before and after their work. The tests cover read and write
 * bounds, name lower-casing and storage, reuse of pack stream memory, whole-buffer compression,
 * pack password unscrambling and reference counts under threads.
 */
#include "tests/support/StorageTestFiles.h"
#include "tests/support/TestSupport.h"

#include "common/Compression.h"
#include "common/Memory.h"
#include "storage/DataStream.h"
#include "storage/StorageLock.h"
#include "storage/StorageSettings.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <wctype.h>

namespace {

// Digest given to each constructed stream; no test here reads it back.
const Digest128 kDigest = {1, 2, 3, 4};

// Makes a MemStream named Mem over a new shared block of size bytes created from text, passing the
// optional lock to the stream.
MemStream* MakeMemStream(const char* text, _dword size, StorageLock* lock = nullptr) {
    return new MemStream(lock, L"Mem", size, kDigest, SharedBuffer::Create(size, text));
}

} // namespace

TEST(DataStream, MemoryReadsStayInsideTheStream) {
    // Each case reads size bytes at offset from the 10-byte stream, and a read passes only when it
    // ends at or before byte 10. So 4@6 passes, 4@7 fails, 0@10 is an empty read at the end, and
    // 1@10 fails. The last two cases have sums that wrap past 32 bits and must still fail.
    struct Case { _dword size; _dword offset; bool ok; } cases[] = {
        {4, 6, true}, {4, 7, false}, {0, 10, true}, {1, 10, false}, {10, 0, true}, {11, 0, false},
        {2, 0xFFFFFFFF, false}, {0xFFFFFFFF, 2, false},
    };
    StorageLock lock;
    IDataStream* stream = MakeMemStream("0123456789", 10, &lock);
    for (const Case& c : cases) {
        _byte dst[16];
        memset(dst, '#', sizeof(dst));
        EXPECT_EQ(c.ok, stream->Read(dst, c.size, c.offset)) << c.size << "@" << c.offset;
        // Contents are checked only for successful reads that fit the 16-byte destination;
        // otherwise the first byte must keep its # fill.
        if (c.ok && c.size <= 10) {
            EXPECT_EQ(std::string("0123456789").substr(c.offset, c.size), std::string((char*)dst, c.size));
        } else {
            EXPECT_EQ('#', dst[0]) << "a failed read copies nothing";
        }
    }
    DataStream::Release(stream);
}

// A MemStream made without a block has no buffer. The first write at offset 0 makes a block of
// exactly the write's size, 4, so then writing 4 bytes at offset 1 would need 5 and fails.
TEST(DataStream, MemoryWriteWithoutABlockMakesOneOfTheWriteSize) {
    IDataStream* stream = new MemStream(nullptr, L"x", 0, kDigest, nullptr);
    EXPECT_EQ(nullptr, stream->GetBuffer());
    EXPECT_TRUE(stream->Write((const _byte*)"abcd", 4, 0));
    EXPECT_EQ(4u, stream->GetSize());
    EXPECT_FALSE(stream->Write((const _byte*)"abcd", 4, 1));
    EXPECT_EQ(0, memcmp(stream->GetBuffer(), "abcd", 4));
    DataStream::Release(stream);

    IDataStream* offset = new MemStream(nullptr, L"x", 0, kDigest, nullptr);
    EXPECT_FALSE(offset->Write((const _byte*)"abcd", 4, 1)) << "the block is the write's size, so an offset overflows";
    DataStream::Release(offset);
}

// Construction lower-cases only ASCII letters: U+00C4 stays as given while B and TXT become lower
// case.
TEST(DataStream, NamesAreLowerCasedForAsciiOnly) {
    IDataStream* stream = new MemStream(nullptr, L"Data\\\x00C4" L"Bc.TXT", 0, kDigest, nullptr);
    EXPECT_EQ(std::wstring(L"data\\\x00C4" L"bc.txt"), stream->GetName().Text());
    DataStream::Release(stream);
}

TEST(DataStream, NamesOfEveryLengthAreKeptWhole) {
    // Short names live in the stream, long ones on the heap: both must read
    // back the same, lower-cased on construction and as given by SetName.
    const size_t lengths[] = {0, 1, 94, 95, 96, 97, 300, 1023};
    for (size_t length : lengths) {
        std::wstring name, lower;
        for (size_t i = 0; i < length; i++) {
            // Every third character is upper case, so the lower-cased form always differs from the
            // given one.
            name += (wchar_t)(i % 3 == 0 ? L'A' + i % 26 : L'a' + i % 26);
            lower += (wchar_t)(L'a' + i % 26);
        }
        IDataStream* stream = new MemStream(nullptr, name.c_str(), 0, kDigest, nullptr);
        EXPECT_EQ(lower, stream->GetName().Text()) << length;
        stream->SetName(name.c_str());
        EXPECT_EQ(name, stream->GetName().Text()) << length << ": SetName keeps the case";
        // Renaming a stream to its own name passes a view of the stored name itself, which has to
        // survive being replaced.
        stream->SetName(stream->GetName());
        EXPECT_EQ(name, stream->GetName().Text()) << length << ": renamed to its own name";
        stream->SetName(L"Short");
        EXPECT_EQ(std::wstring(L"Short"), stream->GetName().Text()) << length;
        DataStream::Release(stream);
    }
}

TEST(DataStream, RecycledPackStreamsStartAfresh) {
    // Pack stream memory is reused: a new stream must not see an old one's
    // name, size or slice.
    _dword before = DataStream::LiveStreams();
    std::wstring longName(200, L'L');
    for (int round = 0; round < 200; round++) {
        // Rounds alternate short and long names, and each stream's size is its round number. A
        // reused stream that kept an earlier name or size would fail the checks below.
        std::wstring name = round % 2 == 0 ? L"P" + std::to_wstring(round) : longName + std::to_wstring(round);
        IDataStream* a = new PackStream(nullptr, name.c_str(), (_dword)round, kDigest, nullptr, (_dword)round);
        IDataStream* b = new PackStream(nullptr, L"Other", 7, kDigest, nullptr, 0);
        std::wstring lower = name;
        for (wchar_t& c : lower)
            c = (wchar_t)towlower(c);
        EXPECT_EQ(lower, a->GetName().Text());
        EXPECT_EQ((_dword)round, a->GetSize());
        EXPECT_EQ(std::wstring(L"other"), b->GetName().Text());
        // Exactly this round's two streams are live on top of the starting count.
        EXPECT_EQ(before + 2, DataStream::LiveStreams());
        DataStream::Release(a);
        DataStream::Release(b);
    }
    EXPECT_EQ(before, DataStream::LiveStreams());
}

TEST(DataStream, ReleaseCountsReferences) {
    _dword before = DataStream::LiveStreams();
    IDataStream* stream = MakeMemStream("abc", 3);
    EXPECT_EQ(before + 1, DataStream::LiveStreams());
    // AddRef returns the same pointer with one more reference, while the live count still shows
    // one stream.
    IDataStream* second = DataStream::AddRef(stream);
    EXPECT_EQ(stream, second);
    EXPECT_FALSE(DataStream::Release(second));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(before + 1, DataStream::LiveStreams());
    EXPECT_TRUE(DataStream::Release(stream));
    EXPECT_EQ(nullptr, stream);
    EXPECT_EQ(before, DataStream::LiveStreams());
    // AddRef of null returns null.
    EXPECT_EQ(nullptr, DataStream::AddRef(nullptr));
}

TEST(DataStream, WholeReadsAndWritesWithCompression) {
    std::string plain(5000, 'x');
    // Every seventh byte is changed so the data is not one repeated byte.
    for (size_t i = 0; i < plain.size(); i += 7)
        plain[i] = (char)i;
    // compressOnWrite decides whether the stored form is compressed. decompressOnRead only expands
    // on the way out, so a plain read of a compressed stream yields the container, and an
    // uncompressed stream reads back the same either way.
    struct Case { bool compressOnWrite; bool decompressOnRead; bool expectCompressed; } cases[] = {
        {false, false, false}, {false, true, false}, {true, false, true}, {true, true, true},
    };
    for (const Case& c : cases) {
        IDataStream* stream = new MemStream(nullptr, L"x", 0, kDigest, nullptr);
        ByteBuffer in;
        in.Set(plain.data(), (_dword)plain.size());
        ASSERT_TRUE(stream->WriteBuffer(in, c.compressOnWrite));
        EXPECT_EQ(c.expectCompressed, stream->IsCompressed());
        ByteBuffer out;
        ASSERT_TRUE(stream->ReadBuffer(out, c.decompressOnRead));
        std::string back((char*)out.Data(), out.Size());
        if (c.decompressOnRead || !c.compressOnWrite) {
            EXPECT_EQ(plain, back);
        } else {
            EXPECT_TRUE(Compression::IsContainer(out.Data(), out.Size()));
        }
        DataStream::Release(stream);
    }
}

// The size comes from the file at opening and does not follow the 5-byte write at 8, which makes
// the file 13 bytes. Reads go by the file: 5 bytes at 8 succeed, while 5 at 9 would need 14 bytes.
TEST(DataStream, DiskStreamKeepsItsSizeFromOpening) {
    TempFolder folder;
    String path = folder.File(L"disk.bin");
    ASSERT_TRUE(WriteFileBytes(path, "0123456789"));
    IDataStream* stream = new DiskStream(nullptr, L"disk", DiskFile::Open(path, DiskFile::_READ_WRITE));
    EXPECT_EQ(10u, stream->GetSize());
    EXPECT_TRUE(stream->GetDigest().IsZero());
    EXPECT_TRUE(stream->Write((const _byte*)"ABCDE", 5, 8));
    EXPECT_EQ(10u, stream->GetSize());
    _byte dst[5];
    EXPECT_TRUE(stream->Read(dst, 5, 8));
    EXPECT_EQ("ABCDE", std::string((char*)dst, 5));
    EXPECT_FALSE(stream->Read(dst, 5, 9)) << "short read";
    DataStream::Release(stream);
    EXPECT_EQ("01234567ABCDE", ReadFileBytes(path));
}

TEST(DataStream, PackStreamReadsItsSliceAndUnscrambles) {
    std::string file = "HEADER" + std::string("payload-bytes-0123456789") + "TAIL";
    MemoryPackFile* pack = new MemoryPackFile(file);
    // The stream covers 24 bytes starting at byte 6, right after HEADER. A read of 5 at 20 would
    // end at 25 and is refused, and the pack reports no outside reads.
    IDataStream* stream = new PackStream(nullptr, L"p", 24, kDigest, pack, 6);
    _byte dst[24];
    ASSERT_TRUE(stream->Read(dst, 24, 0));
    EXPECT_EQ("payload-bytes-0123456789", std::string((char*)dst, 24));
    EXPECT_FALSE(stream->Read(dst, 5, 20));
    EXPECT_EQ(0, pack->OutsideReads());

    // With a password every split of a read gives the same plain bytes.
    std::string scrambled = "payload-bytes-0123456789";
    StorageSettings::SetPackPassword(L"pw");
    // The whole 24 bytes are scrambled from position 0, then read back as pieces of 5, 5, 5, 5 and
    // 4 bytes.
    PackPassword::Scramble((_byte*)&scrambled[0], 24, 0);
    MemoryPackFile* secret = new MemoryPackFile("HEADER" + scrambled);
    IDataStream* hidden = new PackStream(nullptr, L"p", 24, kDigest, secret, 6);
    std::string pieces;
    for (_dword at = 0; at < 24; at += 5) {
        _dword n = at + 5 <= 24 ? 5 : 24 - at;
        ASSERT_TRUE(hidden->Read(dst, n, at));
        pieces.append((char*)dst, n);
    }
    // The pack password is a global setting, so it is cleared so later reads are not unscrambled.
    StorageSettings::SetPackPassword(L"");
    EXPECT_EQ("payload-bytes-0123456789", pieces);
    EXPECT_NE(scrambled, pieces);
    DataStream::Release(hidden);
    DataStream::Release(stream);
    // The test deletes both pack files itself, only after both streams are released.
    delete secret;
    delete pack;
}

namespace {

// Shared by all four threads: the stream each adds references to, and the number of rounds per
// thread.
struct SharingWork {
    IDataStream* mShared;
    int mRounds;
};

// Each round adds and drops a reference to the shared stream and makes and destroys one MemStream,
// so the reference count and the live count both change concurrently.
DWORD WINAPI ShareAndMake(void* argument) {
    SharingWork* work = (SharingWork*)argument;
    for (int i = 0; i < work->mRounds; i++) {
        IDataStream* mine = DataStream::AddRef(work->mShared);
        IDataStream* made = new MemStream(nullptr, L"made", 0, kDigest, nullptr);
        DataStream::Release(made);
        DataStream::Release(mine);
    }
    return 0;
}

} // namespace

// Streams are shared between threads under the manager: references and the
// live-stream count must not lose updates.
TEST(DataStream, ReferencesAndLiveCountHoldUnderThreads) {
    _dword before = DataStream::LiveStreams();
    IDataStream* shared = MakeMemStream("abc", 3);
    SharingWork work = {shared, 200000};
    HANDLE threads[4];
    for (HANDLE& thread : threads)
        thread = ::CreateThread(nullptr, 0, ShareAndMake, &work, 0, nullptr);
    ::WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (HANDLE thread : threads)
        ::CloseHandle(thread);
    // After 800000 balanced rounds across the threads, mReferences read directly must be back to
    // the single original reference.
    EXPECT_EQ(1u, static_cast<DataStream*>(shared)->mReferences);
    EXPECT_EQ(before + 1, DataStream::LiveStreams());
    EXPECT_TRUE(DataStream::Release(shared));
    EXPECT_EQ(before, DataStream::LiveStreams());
}
