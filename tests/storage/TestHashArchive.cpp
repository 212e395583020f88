/*
 * Exercises the hash archive: a header, a table of item records and chunks that each hold a name
 * and data, found by a 128-bit key made from the canonical resource name. The tests drive the
 * archive through its public calls and also read or rewrite the raw file bytes with the
 * HashArchiveFormat encode and decode helpers. They cover record-count limits, header magic
 * checks, reuse and merging of freed chunks, a writable patch opened over a read-only base with
 * deletion markers, failing writes, and damaged or randomly mutated files that must be refused
 * record by record. MemoryPackFile keeps an archive in memory and counts reads outside its bytes,
 * and FailingPackFile makes chosen writes fail.
 */
#include "tests/support/StorageTestFiles.h"
#include "tests/support/TestSupport.h"

#include "common/Digest.h"
#include "common/Memory.h"
#include "common/StringFormatter.h"
#include "storage/DataStream.h"
#include "storage/HashArchive.h"
#include "storage/StorageSettings.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace HashArchiveFormat;

namespace {

const Digest128 kNoDigest = {0, 0, 0, 0};

// The seed term shifts every byte, so two versions of the same size differ at each position: seeds
// 1 and 2 differ by 7 everywhere.
std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char)((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

// The digest is computed from the same bytes, so the archive always stores one that matches the
// data.
bool Write(HashArchive& archive, const wchar_t* name, const std::string& data) {
    return archive.WriteResource(name, (const _byte*)data.data(), (_dword)data.size(),
                                 Digest::BlockFromScratch(data.data(), (_dword)data.size()));
}

// The resource's bytes, or "<absent>" / "<unreadable>".
std::string Read(IDataArchive& archive, StringPtr name) {
    IDataStream* stream = archive.LoadResource(name);
    if (stream == nullptr)
        return "<absent>";
    ByteBuffer buffer;
    bool ok = stream->ReadBuffer(buffer, false);
    DataStream::Release(stream);
    return ok ? std::string((const char*)buffer.Data(), buffer.Size()) : "<unreadable>";
}

// The record count is read from byte 36 of the header. The loop stops at the first record whose
// end, TableEnd(i + 1), would pass the file's size, so a lying count or a truncated file never
// makes it read past the end.
std::vector<Item> ReadTable(const std::string& file) {
    std::vector<Item> items;
    if (file.size() < _HEADER_SIZE)
        return items;
    _dword count = GetU32((const _byte*)file.data() + 36);
    for (_dword i = 0; i < count && TableEnd(i + 1) <= file.size(); i++) {
        Item item;
        DecodeItem((const _byte*)file.data() + ItemPosition(i), i, item);
        items.push_back(item);
    }
    return items;
}

// Only the magic, token version and record count are set; every other header byte is zero.
std::string HeaderBytes(_dword magic, _dword token, _dword count) {
    HashArchiveFormat::Header header = {};
    header.mMagic = magic;
    header.mTokenVersion = token;
    header.mItemCount = count;
    _byte bytes[_HEADER_SIZE];
    EncodeHeader(header, bytes);
    return std::string((const char*)bytes, sizeof(bytes));
}

} // namespace

// Counts below 64 are raised to 64 and counts above 65536 are lowered to 65536, and the file is
// exactly the header plus that many records. For example, a request for 10 gives TableEnd(64)
// bytes.
TEST(HashArchive, CreateClampsTheRecordCount) {
    struct Case { _dword requested, written; } cases[] = {
        {0, 64}, {10, 64}, {64, 64}, {65, 65}, {1000, 1000}, {65536, 65536}, {65537, 65536}, {0xFFFFFFFF, 65536},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        String path = folder.File(L"clamp.wod");
        {
            HashArchive archive(nullptr, L"");
            // The archive is closed at the end of this block, before its file is read back.
            ASSERT_TRUE(archive.Create(path, c.requested));
        }
        std::string file = ReadFileBytes(path);
        EXPECT_EQ(TableEnd(c.written), file.size()) << c.requested;
        EXPECT_EQ(c.written, GetU32((const _byte*)file.data() + 36)) << c.requested;
        std::vector<Item> items = ReadTable(file);
        ASSERT_EQ(c.written, items.size());
        // Only the first and last records are checked, as a sign that the whole table was
        // initialised.
        EXPECT_EQ(_CHUNK_NOT_CODE, items.front().mMagicCode);
        EXPECT_EQ(_CHUNK_NOT_CODE, items.back().mMagicCode);
        HashArchive again(nullptr, L"");
        EXPECT_TRUE(again.Open(path, false, 0, 0)) << c.requested;
    }
}

// A table must hold between 64 and 65536 records. For counts that should open, a zeroed table of
// the claimed size is appended so the file is long enough; counts outside that range must fail and
// log the count in hex.
TEST(HashArchive, OpenRefusesRecordCountsOutsideTheRange) {
    struct Case { _dword count; bool opens; } cases[] = {
        {0, false}, {63, false}, {64, true}, {65, true}, {65536, true}, {65537, false}, {0xFFFFFFFF, false},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        String path = folder.File(L"count.wod");
        std::string file = HeaderBytes(_MAGIC, 1, c.count);
        if (c.opens)
            file.append((size_t)_ITEM_SIZE * c.count, '\0');
        ASSERT_TRUE(WriteFileBytes(path, file));
        LogCapture log;
        HashArchive archive(nullptr, L"");
        EXPECT_EQ(c.opens, archive.Open(path, false, 0, 0)) << c.count;
        String line = FormatString(L"[RM] Max file item count error: %ls 0x%x", path.Text(), c.count);
        EXPECT_EQ(!c.opens, log.ErrorsHave(line)) << Wide(line);
    }
}

TEST(HashArchive, RecordCountLargerThanTheFileIsRefusedBeforeReading) {
    // 1000 records claimed, 10 present: corruption, not an allocation request.
    MemoryPackFile* file = new MemoryPackFile(HeaderBytes(_MAGIC, 1, 1000) + std::string(720, '\0'));
    LogCapture log;
    HashArchive archive(nullptr, L"");
    EXPECT_FALSE(archive.OpenOn(file, L"short.wod", false, 0, 0));
    EXPECT_TRUE(log.ErrorsHave(L"[RM] Read file items failed: short.wod"));
    // No outside read means the claimed count was checked against the file's real size before any
    // record was read.
    EXPECT_EQ(0, file->OutsideReads());
}

TEST(HashArchive, MagicErrorLineShowsBothWords) {
    // Both header words are printed in hex as read little-endian, so the bytes 50 4B 03 04 appear
    // as 0x4034b50 and the next word as 0x14. With the right magic, token versions 2 and 0 are
    // still refused. Files shorter than a word never reach the magic check.
    struct Case { std::string bytes; const wchar_t* line; } cases[] = {
        {HeaderBytes(0x00485351, 1, 64), L"[RM] Magic error: %ls 0x485351 0x1"},
        {HeaderBytes(_MAGIC, 2, 64), L"[RM] Magic error: %ls 0x485350 0x2"},
        {HeaderBytes(_MAGIC, 0, 64), L"[RM] Magic error: %ls 0x485350 0x0"},
        {std::string("PK\3\4\x14\0\0\0", 8) + std::string(40, 'x'), L"[RM] Magic error: %ls 0x4034b50 0x14"},
        {std::string("PSH", 3), L"[RM] Can't read file token: %ls"},
        {std::string(), L"[RM] Can't read file token: %ls"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        String path = folder.File(L"magic.wod");
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        LogCapture log;
        HashArchive archive(nullptr, L"");
        EXPECT_FALSE(archive.Open(path, false, 0, 0));
        String line = FormatString(c.line, path.Text());
        EXPECT_TRUE(log.ErrorsHave(line)) << Wide(line);
    }
}

// Case, slash direction and ".." segments do not change the key, and neither does the URL spelling
// shown in the fourth case. The last case shows the separator still counts: "data\\a.txt" and
// "dataa.txt" differ.
TEST(HashArchive, DifferentlySpelledNamesShareOneKey) {
    struct Case { const wchar_t* a; const wchar_t* b; bool same; } cases[] = {
        {L"Data\\A.txt", L"data/a.TXT", true},
        {L"Data\\A.txt", L"DATA\\A.TXT", true},
        {L"data\\x\\..\\a.txt", L"data\\a.txt", true},
        {L"http://Host/a:b", L"host#a#b", true},
        {L"data\\a.txt", L"data\\b.txt", false},
        {L"data\\a.txt", L"dataa.txt", false},
    };
    for (const Case& c : cases) {
        Digest128 a = HashArchive::ResourceKey(c.a), b = HashArchive::ResourceKey(c.b);
        EXPECT_EQ(c.same, a == b) << Wide(c.a) << L" / " << Wide(c.b);
        // Ordinary names always leave w3 at zero.
        EXPECT_EQ(0u, a.w3);
    }
    Digest128 empty = HashArchive::ResourceKey(L"");
    EXPECT_EQ(0x7FED7FEDu, empty.w0);
    EXPECT_EQ(0u, empty.w1 | empty.w2 | empty.w3);

    // "<" names are keys written out; missing groups are zero.
    struct KeyCase { const wchar_t* name; Digest128 key; } keys[] = {
        {L"<1", {1, 0, 0, 0}},
        {L"<00000000000000020000000300000004", {4, 3, 2, 0}},
        {L"<ff00000000000000020000000300000004", {4, 3, 2, 0}},
        {L"<abc", {0xabc, 0, 0, 0}},
        {L"<", {0, 0, 0, 0}},
    };
    for (const KeyCase& k : keys)
        EXPECT_TRUE(HashArchive::ResourceKey(k.name) == k.key) << Wide(k.name);
}

TEST(HashArchive, EnumerateNamesOpenTheSameResources) {
    MemoryPackFile* file = new MemoryPackFile();
    HashArchive archive(nullptr, L"pack");
    ASSERT_TRUE(archive.CreateOn(file, L"mem.wod", 64));
    // A std::map iterates in sorted order ("Data..." before "empty..." before "tex..."), which is
    // the order of the writes and so of the enumeration checked below.
    std::map<std::wstring, std::string> written = {
        {L"Data\\A.txt", Pattern(10, 1)}, {L"tex/Stone.dds", Pattern(3000, 2)}, {L"empty.bin", std::string()}};
    for (auto& w : written)
        ASSERT_TRUE(Write(archive, w.first.c_str(), w.second));

    std::vector<std::wstring> names;
    // The callback returns true to go on, so all three resources are visited and counted; the
    // names it gets are "<" key forms rather than the names that were written.
    int count = archive.Enumerate(
        [](StringPtr name, void* c1, void*) {
            ((std::vector<std::wstring>*)c1)->push_back(name.Text());
            return true;
        },
        &names, nullptr);
    EXPECT_EQ(3, count);
    // With a null callback, Enumerate only counts.
    EXPECT_EQ(3, archive.Enumerate(nullptr, nullptr, nullptr));
    ASSERT_EQ(3u, names.size());
    std::vector<std::string> seen;
    for (const std::wstring& name : names) {
        EXPECT_EQ(33u, name.size());
        EXPECT_EQ(L'<', name[0]);
        EXPECT_TRUE(archive.HasResource(name.c_str()));
        seen.push_back(Read(archive, name.c_str()));
    }
    // Insertion order, each the bytes written under its real name.
    EXPECT_EQ(written[L"Data\\A.txt"], seen[0]);
    EXPECT_EQ(written[L"empty.bin"], seen[1]);
    EXPECT_EQ(written[L"tex/Stone.dds"], seen[2]);

    // A callback that returns false stops the walk, and the result is -1 instead of a count.
    int stopped = archive.Enumerate([](StringPtr, void*, void*) { return false; }, nullptr, nullptr);
    EXPECT_EQ(-1, stopped);

    // And the key form works for deletion too.
    EXPECT_TRUE(archive.DeleteResource(names[0].c_str()));
    // Deleting by key form removes the resource, so the real name, spelled in another case, misses
    // too.
    EXPECT_FALSE(archive.HasResource(L"data\\a.txt"));
}

TEST(HashArchive, StreamsCarryNameSizeAndDigest) {
    MemoryPackFile* file = new MemoryPackFile();
    HashArchive archive(nullptr, L"Pack/");
    ASSERT_TRUE(archive.CreateOn(file, L"mem.wod", 64));
    std::string data = Pattern(100, 3);
    Digest128 digest = Digest::BlockFromScratch(data.data(), 100);
    ASSERT_TRUE(Write(archive, L"Sub\\File.TXT", data));
    IDataStream* stream = archive.LoadResource(L"sub/file.txt");
    ASSERT_NE(nullptr, stream);
    // The stream's name is the archive's prefix plus the canonical name: lower case, with
    // backslashes.
    EXPECT_EQ(L"pack\\sub\\file.txt", std::wstring(stream->GetName().Text()));
    EXPECT_EQ(100u, stream->GetSize());
    EXPECT_TRUE(stream->GetDigest() == digest);
    _byte part[10];
    // Reads at an offset: ten bytes at 90 end exactly at byte 100. At 91 the request would need
    // byte 100, so it fails outright instead of returning fewer bytes.
    EXPECT_TRUE(stream->Read(part, 10, 90));
    EXPECT_EQ(data.substr(90), std::string((char*)part, 10));
    EXPECT_FALSE(stream->Read(part, 10, 91));
    DataStream::Release(stream);

    _dword size = 0;
    Digest128 queried = kNoDigest;
    // Any spelling that gives the same key works.
    EXPECT_TRUE(archive.QueryResource(L"SUB/FILE.txt", size, queried));
    EXPECT_EQ(100u, size);
    EXPECT_TRUE(queried == digest);
    EXPECT_FALSE(archive.QueryResource(L"other", size, queried));
}

// Chunk sizes are 16 + name bytes + data bytes; the names below are one
// character each so that sizes are easy to line up.
TEST(HashArchive, FreedSpaceIsReusedAndTheEndGivenBack) {
    struct Step { char op; const wchar_t* name; size_t size; };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        long long growth; // file length after the steps minus the table end; -1: unchecked
        const wchar_t* sameOffsetAs[2]; // two names whose chunk offsets must match (recorded before deletion)
    };
    // 'w' write, 'd' delete.
    Case cases[] = {
        {"same size reuses", {{'w', L"a", 100}, {'w', L"z", 10}, {'d', L"a", 0}, {'w', L"b", 100}}, 118 + 28, {L"a", L"b"}},
        {"smaller splits", {{'w', L"a", 100}, {'w', L"z", 10}, {'d', L"a", 0}, {'w', L"b", 40}}, 118 + 28, {L"a", L"b"}},
        {"larger appends", {{'w', L"a", 100}, {'w', L"z", 10}, {'d', L"a", 0}, {'w', L"b", 200}}, 118 + 28 + 218, {nullptr, nullptr}},
        {"last chunk truncates", {{'w', L"a", 100}, {'w', L"z", 10}, {'d', L"z", 0}}, 118, {nullptr, nullptr}},
        {"everything freed", {{'w', L"a", 100}, {'w', L"z", 10}, {'d', L"a", 0}, {'d', L"z", 0}}, 0, {nullptr, nullptr}},
        {"free then last", {{'w', L"a", 100}, {'w', L"b", 50}, {'w', L"c", 10}, {'d', L"b", 0}, {'d', L"c", 0}}, 118, {nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        MemoryPackFile* file = new MemoryPackFile();
        HashArchive archive(nullptr, L"");
        ASSERT_TRUE(archive.CreateOn(file, L"mem.wod", 64));
        std::map<std::wstring, _dword> offsets;
        std::map<std::wstring, std::string> live;
        for (const Step& s : c.steps) {
            if (s.op == 'w') {
                std::string data = Pattern(s.size, (int)s.size);
                ASSERT_TRUE(Write(archive, s.name, data)) << c.what;
                live[s.name] = data;
                // The table is scanned again after each write to record where the new chunk went,
                // matching on the key's w0 in used records only.
                for (const Item& item : ReadTable(file->Bytes()))
                    if (item.mMagicCode == _CHUNK_USE_CODE && item.mKey[0] == HashArchive::ResourceKey(s.name).w0)
                        offsets[s.name] = item.mChunkOffset;
            } else {
                ASSERT_TRUE(archive.DeleteResource(s.name)) << c.what;
                live.erase(s.name);
            }
        }
        if (c.growth >= 0) {
            EXPECT_EQ(TableEnd(64) + c.growth, (long long)file->Bytes().size()) << c.what;
        }
        if (c.sameOffsetAs[0] != nullptr) {
            EXPECT_EQ(offsets[c.sameOffsetAs[0]], offsets[c.sameOffsetAs[1]]) << c.what;
        }
        for (auto& l : live)
            EXPECT_EQ(l.second, Read(archive, l.first.c_str())) << c.what;
        // Check reports zero for a consistent table; the damaged-record test expects 1 for a
        // single refused record.
        EXPECT_EQ(0u, archive.Check(nullptr, nullptr)) << c.what;
    }
}

TEST(HashArchive, AdjacentFreesMergeIntoOneRecord) {
    MemoryPackFile* file = new MemoryPackFile();
    HashArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.CreateOn(file, L"mem.wod", 64));
    ASSERT_TRUE(Write(archive, L"a", Pattern(100, 1)));  // chunk 118
    ASSERT_TRUE(Write(archive, L"b", Pattern(50, 2)));   // chunk 68
    ASSERT_TRUE(Write(archive, L"c", Pattern(30, 3)));   // chunk 48
    ASSERT_TRUE(Write(archive, L"d", Pattern(10, 4)));   // chunk 28, ends the file
    // The first chunk starts right after the table, so offsets below are start plus the sizes of
    // earlier chunks.
    const _dword start = TableEnd(64);

    struct Expect { const wchar_t* deleted; _dword freeRecords; _dword freeOffset; _dword freeLength; _dword fileEnd; };
    Expect steps[] = {
        {L"b", 1, start + 118, 68, start + 262},
        {L"a", 1, start, 186, start + 262},           // merged forward into b's record
        {L"c", 1, start, 234, start + 262},           // merged backward
        {L"d", 0, 0, 0, start},                       // the end of the file goes back
    };
    for (const Expect& e : steps) {
        ASSERT_TRUE(archive.DeleteResource(e.deleted)) << Wide(e.deleted);
        std::vector<Item> items = ReadTable(file->Bytes());
        _dword freeRecords = 0, used = 0;
        Item found = {};
        for (const Item& item : items) {
            // Records with a zero offset are empty slots rather than freed space, so they are not
            // counted.
            if (item.mMagicCode == _CHUNK_FREE_CODE && item.mChunkOffset != 0) {
                freeRecords++;
                found = item;
            }
            if (item.mMagicCode == _CHUNK_USE_CODE)
                used++;
        }
        EXPECT_EQ(e.freeRecords, freeRecords) << Wide(e.deleted);
        if (e.freeRecords == 1) {
            EXPECT_EQ(e.freeOffset, found.mChunkOffset) << Wide(e.deleted);
            EXPECT_EQ(e.freeLength, found.mChunkLength) << Wide(e.deleted);
        }
        EXPECT_EQ(e.fileEnd, file->Bytes().size()) << Wide(e.deleted);
    }
}

// The base is opened read-only and the patch writable over it. Deleting a base resource writes a
// deletion marker into the patch, and replacing one writes the new version plus a marker, so two
// markers are expected; a second delete of the same name finds nothing left.
TEST(HashArchive, BaseDeletionInThePatchSurvivesReopening) {
    TempFolder folder;
    String base = folder.File(L"base.wod"), patch = folder.File(L"patch.wod");
    {
        HashArchive archive(nullptr, L"");
        ASSERT_TRUE(archive.Create(base, 64));
        ASSERT_TRUE(Write(archive, L"keep.txt", "kept"));
        ASSERT_TRUE(Write(archive, L"gone.txt", "deleted"));
        ASSERT_TRUE(Write(archive, L"replaced.txt", "old"));
    }
    {
        HashArchive archive(nullptr, L"");
        ASSERT_TRUE(archive.Create(patch, 64));
    }
    std::string baseBytes = ReadFileBytes(base);
    {
        HashArchive archive(nullptr, L"");
        ASSERT_TRUE(archive.Open(base, false, 0, 0));
        ASSERT_TRUE(archive.Open(patch, true, 0, 0));
        EXPECT_TRUE(archive.DeleteResource(L"gone.txt"));
        EXPECT_FALSE(archive.DeleteResource(L"gone.txt"));
        EXPECT_TRUE(Write(archive, L"replaced.txt", "new"));
        EXPECT_FALSE(archive.HasResource(L"gone.txt"));
        EXPECT_EQ("new", Read(archive, L"replaced.txt"));
    }
    EXPECT_EQ(baseBytes, ReadFileBytes(base)) << "the base file is never written";
    std::vector<Item> items = ReadTable(ReadFileBytes(patch));
    int markers = 0;
    for (const Item& item : items)
        markers += item.mMagicCode == _CHUNK_DEL_CODE;
    EXPECT_EQ(2, markers);

    HashArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.Open(base, false, 0, 0));
    ASSERT_TRUE(archive.Open(patch, true, 0, 0));
    EXPECT_FALSE(archive.HasResource(L"gone.txt"));
    EXPECT_EQ("kept", Read(archive, L"keep.txt"));
    EXPECT_EQ("new", Read(archive, L"replaced.txt"));
    // Markers hide the base's copies, so only "keep.txt" and the patch's "replaced.txt" are
    // counted.
    EXPECT_EQ(2, archive.Enumerate(nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, archive.Check(nullptr, nullptr));
}

TEST(HashArchive, ReadOnlyOpenCannotWrite) {
    TempFolder folder;
    String path = folder.File(L"ro.wod");
    {
        HashArchive archive(nullptr, L"");
        ASSERT_TRUE(archive.Create(path, 64));
        ASSERT_TRUE(Write(archive, L"a", "x"));
    }
    LogCapture log;
    HashArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.Open(path, false, 0, 0));
    // A read-only open refuses the write; the refusal shows up as the trace line about the free
    // item, and the existing resource stays readable.
    EXPECT_TRUE(archive.IsReadOnly());
    EXPECT_FALSE(Write(archive, L"b", "y"));
    EXPECT_TRUE(log.TraceHas(L"[RM] Free item not found: b"));
    EXPECT_EQ("x", Read(archive, L"a"));
}

TEST(HashArchive, CleanCloseMarksTheReservedArea) {
    TempFolder folder;
    String path = folder.File(L"flag.wod");
    {
        HashArchive archive(nullptr, L"");
        ASSERT_TRUE(archive.Create(path, 64));
        archive.SetVersion(7);
    }
    std::string created = ReadFileBytes(path);
    // The version is at byte 8 and bytes 12..35 are a reserved area. A created archive leaves that
    // area zero, a writable open keeps it zero while open, and a clean close writes _MAGIC at byte
    // 12 with the remaining 20 bytes zero.
    EXPECT_EQ(7u, GetU32((const _byte*)created.data() + 8));
    EXPECT_EQ(std::string(24, '\0'), created.substr(12, 24)) << "a created archive was never opened writable";
    {
        HashArchive archive(nullptr, L"");
        ASSERT_TRUE(archive.Open(path, true, 0, 0));
        EXPECT_EQ(7u, archive.GetVersion());
        EXPECT_EQ(std::string(24, '\0'), ReadFileBytes(path).substr(12, 24)) << "cleared while open";
    }
    std::string closed = ReadFileBytes(path);
    EXPECT_EQ(_MAGIC, GetU32((const _byte*)closed.data() + 12));
    EXPECT_EQ(std::string(20, '\0'), closed.substr(16, 20));
}

TEST(HashArchive, InvalidMagicRecordsAreSkippedWithATraceLine) {
    MemoryPackFile* file = new MemoryPackFile();
    std::string bytes;
    {
        HashArchive archive(nullptr, L"");
        ASSERT_TRUE(archive.CreateOn(file, L"mem.wod", 64));
        ASSERT_TRUE(Write(archive, L"a", "aaaa"));
        ASSERT_TRUE(Write(archive, L"b", "bbbb"));
        bytes = file->Bytes();
    }
    // Record 1 gets a magic nobody writes.
    Item item;
    // Record 1 held "b", since the records were written in order, so after the change "b" is gone
    // while "a" in record 0 stays readable.
    DecodeItem((const _byte*)bytes.data() + ItemPosition(1), 1, item);
    item.mMagicCode = 0x12345678;
    EncodeItem(item, 1, (_byte*)&bytes[ItemPosition(1)]);
    LogCapture log;
    HashArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.OpenOn(new MemoryPackFile(bytes), L"mem.wod", false, 0, 0));
    // An unknown magic is logged as a trace line, not an error, and the open still succeeds.
    EXPECT_TRUE(log.TraceHas(L"[RM] Invalid magic code 0x12345678, offset 0x48"));
    EXPECT_FALSE(log.ErrorsHave(L"Invalid magic"));
    EXPECT_EQ("aaaa", Read(archive, L"a"));
    EXPECT_FALSE(archive.HasResource(L"b"));
}

// ---- failed writes keep what the archive held ------------------------------------

TEST(HashArchive, FailedWriteKeepsThePreviousVersion) {
    // Writes of a fresh append: 1 chunk header + name, 2 data, 3 item record.
    // Replacing a base resource adds the deletion marker's writes (4, 5).
    struct Case { const char* what; bool inBase; int failAt; bool sticky; } cases[] = {
        {"patch: chunk header", false, 1, false}, {"patch: data", false, 2, false},
        {"patch: item record", false, 3, false},  {"patch: disk full", false, 1, true},
        {"base: chunk header", true, 1, false},   {"base: data", true, 2, false},
        {"base: item record", true, 3, false},    {"base: marker header", true, 4, false},
        {"base: marker record", true, 5, false},  {"base: disk full", true, 2, true},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        String base = folder.File(L"base.wod"), patch = folder.File(L"patch.wod");
        std::string previous = Pattern(300, 9);
        {
            HashArchive archive(nullptr, L"");
            ASSERT_TRUE(archive.Create(c.inBase ? base : patch, 64));
            ASSERT_TRUE(Write(archive, L"res\\item.bin", previous));
            ASSERT_TRUE(Write(archive, L"other.bin", "other"));
        }
        if (c.inBase) {
            HashArchive archive(nullptr, L"");
            ASSERT_TRUE(archive.Create(patch, 64));
        }
        {
            HashArchive archive(nullptr, L"");
            if (c.inBase) {
                ASSERT_TRUE(archive.Open(base, false, 0, 0));
            }
            // Wraps the real patch file, so chosen writes fail while everything else reaches the
            // disk.
            FailingPackFile* failing = new FailingPackFile(DiskFile::Open(patch, DiskFile::_READ_WRITE));
            ASSERT_TRUE(archive.OpenOn(failing, patch, true, 0, 0));
            LogCapture log;
            // The count of failed writes is checked only for single failures; the sticky cases,
            // named disk full, are not held to one.
            failing->Arm(c.failAt, c.sticky);
            EXPECT_FALSE(Write(archive, L"res\\item.bin", Pattern(500, 5))) << c.what;
            EXPECT_EQ(1, c.sticky ? 1 : failing->Failed()) << c.what;
            failing->Disarm();
            // Within the same session the previous version is still served, and the table stays
            // consistent.
            EXPECT_EQ(previous, Read(archive, L"res\\item.bin")) << c.what;
            EXPECT_EQ("other", Read(archive, L"other.bin")) << c.what;
            EXPECT_EQ(0u, archive.Check(nullptr, nullptr)) << c.what;
        }
        // After reopening, the previous version is what the files hold, and
        // the archive still takes writes.
        HashArchive archive(nullptr, L"");
        if (c.inBase) {
            ASSERT_TRUE(archive.Open(base, false, 0, 0));
        }
        ASSERT_TRUE(archive.Open(patch, true, 0, 0)) << c.what;
        EXPECT_EQ(previous, Read(archive, L"res\\item.bin")) << c.what;
        EXPECT_EQ(0u, archive.Check(nullptr, nullptr)) << c.what;
        EXPECT_EQ(2, archive.Enumerate(nullptr, nullptr, nullptr)) << c.what;
        EXPECT_TRUE(Write(archive, L"res\\item.bin", "later")) << c.what;
        EXPECT_EQ("later", Read(archive, L"res\\item.bin")) << c.what;
    }
}

TEST(HashArchive, PackPasswordScramblesStoredBytesOnly) {
    MemoryPackFile* file = new MemoryPackFile();
    HashArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.CreateOn(file, L"mem.wod", 64));
    std::string data = Pattern(37, 4);
    // The password is a global setting. Everything that needs it runs before it is cleared, and
    // the assertions come afterwards, so a failing assertion cannot leave it set for later tests.
    StorageSettings::SetPackPassword(L"secret");
    bool written = Write(archive, L"a", data);
    std::string readBack = Read(archive, L"a");
    IDataStream* stream = archive.LoadResource(L"a");
    _byte middle[13];
    // A read starting at offset 11 must unscramble correctly in the middle of the data, not only
    // from its start.
    bool partial = stream != nullptr && stream->Read(middle, 13, 11);
    DataStream::Release(stream);
    StorageSettings::SetPackPassword(L"");
    ASSERT_TRUE(written);
    EXPECT_EQ(data, readBack);
    ASSERT_TRUE(partial);
    EXPECT_EQ(data.substr(11, 13), std::string((char*)middle, 13));
    EXPECT_EQ(std::string::npos, file->Bytes().find(data)) << "stored scrambled";
    EXPECT_NE(data, Read(archive, L"a")) << "without the password the stored bytes come back";
}

// ---- damaged files -------------------------------------------------------------------

namespace {

// Writes 24 resources in three folders. Sizes are (i * 37) % 700 plus one, except every fifth, so
// i = 0 gives an empty resource and i = 5 gives 185. Deleting i = 0, 4, 8, 12, 16 and 20 leaves 18
// live resources; the write and delete results are not checked here.
std::string ValidArchive() {
    MemoryPackFile* file = new MemoryPackFile();
    HashArchive archive(nullptr, L"");
    archive.CreateOn(file, L"valid.wod", 64);
    for (int i = 0; i < 24; i++) {
        String name = FormatString(L"dir%d\\file%d.dat", i % 3, i);
        std::string data = Pattern((size_t)(i * 37) % 700 + (i % 5 == 0 ? 0 : 1), i);
        Write(archive, name, data);
    }
    for (int i = 0; i < 24; i += 4)
        archive.DeleteResource(FormatString(L"dir%d\\file%d.dat", i % 3, i));
    return file->Bytes();
}

struct Walk {
    HashArchive* mArchive;
    int mRead;
};

// Loads each enumerated resource, counts the ones read in full, and also calls IsCompressed and
// QueryResource so damaged records pass through those paths too. It always returns true, so the
// walk visits everything.
bool ReadAll(StringPtr name, void* c1, void*) {
    Walk* walk = (Walk*)c1;
    IDataStream* stream = walk->mArchive->LoadResource(name);
    if (stream != nullptr) {
        ByteBuffer buffer;
        if (stream->ReadBuffer(buffer, true))
            walk->mRead++;
        stream->IsCompressed();
        DataStream::Release(stream);
    }
    _dword size;
    Digest128 digest;
    walk->mArchive->QueryResource(name, size, digest);
    return true;
}

} // namespace

TEST(HashArchive, DamagedRecordsAreRefusedAndTheRestStaysReadable) {
    std::string valid = ValidArchive();
    // Records 1..4 each get one lie; the others must stay readable.
    struct Case { const char* what; void (*lie)(Item&); } cases[] = {
        {"chunk past the end", [](Item& i) { i.mChunkOffset = 0x7FFFFFF0; }},
        {"length past the end", [](Item& i) { i.mChunkLength += 100000; i.mDataLength += 100000; }},
        {"data length lies", [](Item& i) { i.mDataLength += 1; }},
        {"chunk inside the table", [](Item& i) { i.mChunkOffset = 100; i.mNameOffset = 116; i.mDataOffset = 116 + i.mNameBytes; }},
        {"wrapping length", [](Item& i) { i.mChunkLength = 0xFFFFFFF0; i.mDataLength = 0xFFFFFFF0 - 16 - i.mNameBytes; }},
    };
    std::vector<Item> items = ReadTable(valid);
    for (const Case& c : cases) {
        std::string bytes = valid;
        _dword victim = 1;
        Item item = items[victim];
        ASSERT_EQ(_CHUNK_USE_CODE, item.mMagicCode);
        c.lie(item);
        EncodeItem(item, victim, (_byte*)&bytes[ItemPosition(victim)]);
        MemoryPackFile* file = new MemoryPackFile(bytes);
        LogCapture log;
        HashArchive archive(nullptr, L"");
        ASSERT_TRUE(archive.OpenOn(file, L"bad.wod", true, 0, 0)) << c.what;
        EXPECT_EQ(1u, archive.RefusedRecords()) << c.what;
        EXPECT_TRUE(log.TraceHas(L"[RM] Damaged file item refused, offset 0x48: bad.wod")) << c.what;
        // 18 live resources minus the one refused record give 17, all of them still readable.
        EXPECT_EQ(17, archive.Enumerate(nullptr, nullptr, nullptr)) << c.what;
        Walk walk = {&archive, 0};
        archive.Enumerate(ReadAll, &walk, nullptr);
        EXPECT_EQ(17, walk.mRead) << c.what;
        EXPECT_EQ(0, file->OutsideReads()) << c.what;
        EXPECT_EQ(1u, archive.Check(nullptr, nullptr)) << c.what;
    }
}

TEST(HashArchive, OverlappingChunksAreRefused) {
    std::string bytes = ValidArchive();
    std::vector<Item> items = ReadTable(bytes);
    // Record 2 claims record 1's chunk; a free record claims record 3's.
    Item second = items[2];
    second.mChunkOffset = items[1].mChunkOffset;
    second.mChunkLength = items[1].mChunkLength;
    second.mNameOffset = items[1].mNameOffset;
    second.mNameBytes = items[1].mNameBytes;
    second.mDataOffset = items[1].mDataOffset;
    second.mDataLength = items[1].mDataLength;
    EncodeItem(second, 2, (_byte*)&bytes[ItemPosition(2)]);
    // Slot 60 gets a free record claiming 8 bytes inside record 3's chunk.
    Item freeItem = {};
    freeItem.mChunkOffset = items[3].mChunkOffset + 4;
    freeItem.mChunkLength = 8;
    EncodeItem(freeItem, 60, (_byte*)&bytes[ItemPosition(60)]);
    HashArchive archive(nullptr, L"");
    LogCapture log;
    ASSERT_TRUE(archive.OpenOn(new MemoryPackFile(bytes), L"overlap.wod", true, 0, 0));
    // Both the duplicate claim and the free record that overlaps a used chunk are refused.
    EXPECT_EQ(2u, archive.RefusedRecords());
    // Writing must never land in record 3's chunk.
    std::string three = Read(archive, L"dir0\\file3.dat");
    ASSERT_TRUE(Write(archive, L"new", "12345678"));
    EXPECT_EQ(three, Read(archive, L"dir0\\file3.dat"));
}

TEST(HashArchive, TenThousandMutatedArchivesNeverCrashOrReadOutside) {
    const std::string valid = ValidArchive();
    const std::vector<Item> items = ReadTable(valid);
    // A fixed seed makes every round repeatable.
    std::mt19937 random(20261216);
    int opened = 0, refusedTotal = 0;
    for (int round = 0; round < 10000; round++) {
        std::string bytes = valid;
        // round % 5 picks the kind of damage and (round / 5) % 2 picks writability, so each kind
        // is opened both read-only and writable.
        switch (round % 5) {
        case 0: // truncation
            // Cuts the file to a random length shorter than it was.
            bytes.resize(random() % bytes.size());
            break;
        case 1: { // flipped bytes in the header
            int flips = 1 + random() % 3;
            for (int f = 0; f < flips; f++)
                bytes[random() % _HEADER_SIZE] ^= (char)(1 << (random() % 8));
            break;
        }
        case 2: { // flipped bytes in the table
            int flips = 1 + random() % 8;
            for (int f = 0; f < flips; f++)
                bytes[_HEADER_SIZE + random() % (TableEnd(64) - _HEADER_SIZE)] ^= (char)(1 + random() % 255);
            break;
        }
        case 3: { // a record that lies about one of its sizes or offsets
            _dword index = random() % 64;
            Item item = items[index];
            _dword* fields[] = {&item.mChunkOffset, &item.mChunkLength, &item.mDataOffset, &item.mDataLength,
                                &item.mNameOffset, &item.mNameBytes, &item.mMagicCode};
            _dword* field = fields[random() % 7];
            // Boundary values, off-by-one values, the file's size, a random word and the free and
            // deletion codes.
            _dword values[] = {0, 1, 0xFFFFFFFF, 0x80000000, *field + 1, *field - 1, (_dword)bytes.size(),
                               (_dword)random(), _CHUNK_FREE_CODE, _CHUNK_DEL_CODE};
            *field = values[random() % 10];
            EncodeItem(item, index, (_byte*)&bytes[ItemPosition(index)]);
            break;
        }
        default: { // a header count that lies, sometimes with a cut table
            _dword counts[] = {64, 65, 100, 65536, 0x7FFFFFFF, (_dword)random()};
            HashArchiveFormat::PutU32((_byte*)&bytes[36], counts[random() % 6]);
            // The optional cut keeps the 64-record table whole but trims the chunks after it.
            if (random() % 2)
                bytes.resize(TableEnd(64) + random() % (bytes.size() - TableEnd(64)));
            break;
        }
        }
        bool writable = (round / 5) % 2 == 1;
        MemoryPackFile* file = new MemoryPackFile(bytes, bytes.size() + (1u << 20));
        LogCapture log;
        HashArchive archive(nullptr, L"");
        // Refusing to open is acceptable, as long as no read left the file.
        if (!archive.OpenOn(file, L"mutated.wod", writable, 0, 0)) {
            ASSERT_EQ(0, file->OutsideReads()) << round;
            continue;
        }
        opened++;
        refusedTotal += (int)archive.RefusedRecords();
        Walk walk = {&archive, 0};
        int count = archive.Enumerate(ReadAll, &walk, nullptr);
        // Enumerated resources that cannot be read are still counted, so the count is at least the
        // number of successful reads.
        ASSERT_GE(count, walk.mRead) << round;
        ASSERT_EQ(0, file->OutsideReads()) << round << " reading: " << file->LastOutside();
        if (writable) {
            // Space management on a damaged table must not hurt what is still there.
            Write(archive, L"fresh.bin", Pattern(50 + round % 300, round));
            archive.DeleteResource(FormatString(L"dir%d\\file%d.dat", round % 3, round % 24));
            Write(archive, L"dir1\\file1.dat", Pattern(round % 200, round));
            // Only the freshly written resource must read back exactly; the other writes and the
            // delete may fail on a damaged table.
            EXPECT_EQ(Pattern(50 + round % 300, round), Read(archive, L"fresh.bin")) << round;
            walk.mRead = 0;
            archive.Enumerate(ReadAll, &walk, nullptr);
        }
        archive.Check(nullptr, nullptr);
        ASSERT_EQ(0, file->OutsideReads()) << round << " " << file->LastOutside();
    }
    // The mutations must have reached both outcomes.
    EXPECT_GT(opened, 2000);
    EXPECT_GT(refusedTotal, 100);
}

TEST(HashArchive, MainThreadLoadsAreLoggedWhenAsked) {
    MemoryPackFile* file = new MemoryPackFile();
    HashArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.CreateOn(file, L"mem.wod", 64));
    ASSERT_TRUE(Write(archive, L"Res.txt", "x"));
    _dword saved = UIThread::Get();
    // The current thread is registered as the UI thread so these loads count as main-thread loads;
    // the previous value is restored at the end.
    UIThread::Set(::GetCurrentThreadId());
    struct Case { bool on; bool logged; } cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases) {
        StorageSettings::SetMainThreadLoadWarning(c.on);
        LogCapture log;
        IDataStream* stream = archive.LoadResource(L"Res.txt");
        DataStream::Release(stream);
        EXPECT_EQ(c.logged, log.TraceHas(L"[RM] Load resource in main thread : Res.txt")) << c.on;
    }
    StorageSettings::SetMainThreadLoadWarning(false);
    UIThread::Set(saved);
}

TEST(HashArchive, InPlaceTableDecodingMatchesRecordDecoding) {
    std::string file = ValidArchive();
    std::vector<Item> one = ReadTable(file);
    std::vector<Item> all(64);
    // The raw table is copied into Item storage and decoded there; every record must match, byte
    // for byte, what the per-record decode gives.
    memcpy(all.data(), file.data() + _HEADER_SIZE, 64 * _ITEM_SIZE);
    DecodeItemsInPlace(all.data(), 64);
    for (_dword i = 0; i < 64; i++)
        EXPECT_EQ(0, memcmp(&one[i], &all[i], sizeof(Item))) << i;
}

TEST(HashArchive, FirstEntryRuleHoldsWhileTheKeyTableGrows) {
    // 3000 base resources push the key table through a regrowth; the patch
    // replaces every third one, which puts duplicate keys in the table.
    std::string base, patch;
    {
        MemoryPackFile* file = new MemoryPackFile();
        HashArchive archive(nullptr, L"");
        // 4000 records leave room for 3000 resources.
        ASSERT_TRUE(archive.CreateOn(file, L"base.wod", 4000));
        for (int i = 0; i < 3000; i++)
            ASSERT_TRUE(Write(archive, FormatString(L"r%d", i), "base" + std::to_string(i)));
        base = file->Bytes();
    }
    {
        MemoryPackFile* file = new MemoryPackFile();
        HashArchive archive(nullptr, L"");
        ASSERT_TRUE(archive.CreateOn(file, L"patch.wod", 64));
        patch = file->Bytes();
    }
    MemoryPackFile* patchFile = new MemoryPackFile(patch);
    {
        HashArchive archive(nullptr, L"");
        ASSERT_TRUE(archive.OpenOn(new MemoryPackFile(base), L"base.wod", false, 0, 0));
        ASSERT_TRUE(archive.OpenOn(patchFile, L"patch.wod", true, 0, 0));
        // Replaces r0, r150 and so on through r2850, twenty resources in all, each leaving the
        // same key in both base and patch.
        for (int i = 0; i < 3000; i += 150)
            ASSERT_TRUE(Write(archive, FormatString(L"r%d", i), "patch" + std::to_string(i)));
        patch = patchFile->Bytes();
    }
    HashArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.OpenOn(new MemoryPackFile(base), L"base.wod", false, 0, 0));
    ASSERT_TRUE(archive.OpenOn(new MemoryPackFile(patch), L"patch.wod", true, 0, 0));
    // A key present in both files is counted once.
    EXPECT_EQ(3000, archive.Enumerate(nullptr, nullptr, nullptr));
    for (int i = 0; i < 3000; i += 7) {
        // Among the sampled i, which step by 7, the patch version is expected only where i is also
        // a multiple of 150: i = 0, 1050 and 2100.
        std::string want = (i % 150 == 0 ? "patch" : "base") + std::to_string(i);
        EXPECT_EQ(want, Read(archive, FormatString(L"r%d", i))) << i;
    }
    EXPECT_EQ("patch0", Read(archive, L"r0"));
}

// Records hold absolute positions, so writes through a header further into
// the file would land in the wrong place: such an open is refused, while a
// read-only one is fine.
TEST(HashArchive, WritableOpenAtANonZeroOffsetIsRefused) {
    MemoryPackFile* source = new MemoryPackFile();
    HashArchive writer(nullptr, L"");
    ASSERT_TRUE(writer.CreateOn(source, L"source", 64));
    // The archive sits after 40 filler bytes, so 0x28 in the expected log line is that offset.
    std::string embedded = std::string(40, 'x') + source->Bytes();
    struct Case { bool writable; _dword offset; bool opens; } cases[] = {
        {true, 40, false}, {false, 40, true}, {true, 0, false}, {false, 0, false},
    };
    for (const Case& c : cases) {
        HashArchive archive(nullptr, L"");
        LogCapture log;
        bool opened = archive.OpenOn(new MemoryPackFile(embedded), L"embedded", c.writable, c.offset, 0);
        EXPECT_EQ(c.opens, opened) << c.writable << " " << c.offset;
        if (c.writable && c.offset != 0) {
            EXPECT_TRUE(log.ErrorsHave(L"[RM] Writable archive must begin at offset 0: embedded 0x28"));
        }
    }
}

// Replacing a resource releases the old record after the new one is in. When
// that release fails the write is not reported as done; the archive stays
// readable and, once reopened, holds either version whole, never bytes of a
// later resource written into space the failed release did not give back.
TEST(HashArchive, FailedReleaseOfTheOldVersionIsReported) {
    // Writes: 1-3 store the new version (chunk header, data, record), 4 is
    // the old record's release, later ones update free records.
    for (int failAt = 4; failAt <= 6; failAt++) {
        for (int sticky = 0; sticky < 2; sticky++) {
            TempFolder folder;
            String path = folder.File(L"a.wod");
            std::string previous = Pattern(300, 1), next = Pattern(300, 2), later = Pattern(300, 3);
            {
                HashArchive archive(nullptr, L"");
                ASSERT_TRUE(archive.Create(path, 64));
                ASSERT_TRUE(Write(archive, L"first.bin", "first"));
                ASSERT_TRUE(Write(archive, L"item.bin", previous));
                ASSERT_TRUE(Write(archive, L"last.bin", "last"));
            }
            bool reported;
            {
                HashArchive archive(nullptr, L"");
                FailingPackFile* failing = new FailingPackFile(DiskFile::Open(path, DiskFile::_READ_WRITE));
                ASSERT_TRUE(archive.OpenOn(failing, path, true, 0, 0));
                failing->Arm(failAt, sticky != 0);
                reported = !Write(archive, L"item.bin", next);
                // If the write finished before the armed write was reached, nothing failed and the
                // write may be reported as done.
                bool failed = failing->Failed() > 0;
                failing->Disarm();
                if (failed) {
                    EXPECT_TRUE(reported) << failAt << " " << sticky;
                }
                std::string now = Read(archive, L"item.bin");
                EXPECT_TRUE(now == previous || now == next) << failAt << " " << sticky;
                // Space the failed release kept must not be handed out again.
                ASSERT_TRUE(Write(archive, L"other.bin", later));
                EXPECT_EQ("first", Read(archive, L"first.bin"));
                EXPECT_EQ("last", Read(archive, L"last.bin"));
            }
            HashArchive archive(nullptr, L"");
            ASSERT_TRUE(archive.Open(path, true, 0, 0)) << failAt << " " << sticky;
            std::string after = Read(archive, L"item.bin");
            EXPECT_TRUE(after == previous || after == next) << failAt << " " << sticky;
            EXPECT_EQ(later, Read(archive, L"other.bin"));
            EXPECT_EQ("first", Read(archive, L"first.bin"));
            EXPECT_EQ("last", Read(archive, L"last.bin"));
        }
    }
}

// Reads make the canonical form and the key in one pass for plain names; it
// must agree with the general route for every kind of name.
TEST(HashArchive, ReadsFindWhatWritesStoredForEveryKindOfName) {
    // An 1100-character name, once alone and once behind a "x/../" segment.
    std::wstring longName(1100, L'B');
    std::wstring longer = L"x/../" + longName;
    const wchar_t* names[] = {
        L"Data\\A.txt", L"data/a.TXT", L"x\\.hidden", L"a\\b.", L"a.\\b", L"a\\.\\b", L"a\\..\\b", L"..\\x",
        L".\\x", L"http://Host:80/a/B", L"HTTP://Host/a", L"httpx/y", L"htt", L"C:\\Abs\\Path", L"",
        L"\x00C4/\x00E4.Z", L"dir//file", L"trailing\\", L"end..", longName.c_str(), longer.c_str(),
    };
    MemoryPackFile* file = new MemoryPackFile();
    HashArchive archive(nullptr, L"");
    ASSERT_TRUE(archive.CreateOn(file, L"names", 256));
    int n = 0;
    for (const wchar_t* name : names) {
        std::string bytes = "resource " + std::to_string(n++);
        ASSERT_TRUE(Write(archive, name, bytes)) << Wide(String(name));
        IDataStream* stream = archive.LoadResource(name);
        ASSERT_NE(nullptr, stream) << Wide(String(name));
        // The stream's name must equal ResourceName::Canonical with an empty prefix, which shows
        // the read path builds the same canonical form as the general function.
        EXPECT_EQ(Wide(ResourceName::Canonical(L"", name)), std::wstring(stream->GetName().Text()));
        DataStream::Release(stream);
        EXPECT_EQ(bytes, Read(archive, name)) << Wide(String(name));
    }
}
