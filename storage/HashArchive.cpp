/*
 * Stores resources in a single hash-archive file: a header, a fixed table of scrambled item
 * records, then chunks that each hold a chunk header, the XOR-scrambled canonical name and the
 * data. A writable file and a read-only file can be open together. LoadTable decodes each table,
 * refuses damaged or overlapping records, and enters live keys into one in-memory key table; each
 * entry remembers its file (0 writable, 1 read-only) and its record, and deletion markers remove
 * earlier keys. Writes go through Allocate and StoreItem, which reuse free chunks or append to the
 * file, and Unallocate undoes a failed step. ReleaseItem and Free hand space back and merge
 * neighbours, and the public methods take the storage lock before touching the tables.
 */
#include "storage/HashArchive.h"
#include "common/Compression.h"
#include "common/Log.h"
#include "common/Memory.h"
#include "common/StringFormatter.h"
#include "storage/DataStream.h"
#include "storage/PackFile.h"
#include "storage/StorageLock.h"
#include "storage/StorageSettings.h"

#include <stdlib.h>
#include <string.h>

using namespace HashArchiveFormat;

namespace {

// Null data, as passed for deletion markers, counts as uncompressed without asking the compression
// library.
bool IsCompressedData(const _byte* data, _dword size) {
    // The compressed-container test: more than 19 bytes and the signature.
    return data != _null && Compression::IsContainer(data, size);
}

// One chunk's byte range [mStart, mEnd) with the index of its record, used to sort chunks and find
// overlaps; 64-bit bounds keep offset plus length from wrapping.
struct Span {
    _qword mStart;
    _qword mEnd;
    _dword mIndex;
};

// qsort comparator: orders by start offset and breaks ties by record index, so when two chunks
// start at the same place the lower record comes first and is the one kept.
int CompareSpans(const void* a, const void* b) {
    const Span* x = (const Span*)a;
    const Span* y = (const Span*)b;
    if (x->mStart != y->mStart)
        return x->mStart < y->mStart ? -1 : 1;
    return x->mIndex < y->mIndex ? -1 : (x->mIndex > y->mIndex ? 1 : 0);
}

} // namespace

HashArchive::HashArchive(StorageLock* lock, StringPtr name)
    : PackArchive(lock, name), mCursor(0), mCount(0), mItems(_null), mReadItems(_null), mReadCount(0),
      mOpenedForWriting(false), mRefused(0), mInvalid(0), mBucketSize(0), mFirst(-1), mLast(-1), mEntryCount(0) {
    // The key table exists from construction at the smallest bucket count, so lookups work before
    // any file is opened; mFirst and mLast at -1 mean an empty insertion list.
    Rehash(_BUCKET_SIZES[0]);
}

HashArchive::~HashArchive() {
    if (mWritable && mWriteFile != _null && mItems != _null) {
        // A clean close marks the reserved area; while open it stays zero.
        _byte flag[20 + 4] = {0};
        PutU32(flag, _MAGIC);
        mWriteFile->WriteAt(mBaseOffset + _RESERVED_OFFSET, flag, sizeof(flag));
    }
    // free on a null table does nothing, so an archive that never loaded a table frees nothing
    // here.
    free(mItems);
    free(mReadItems);
    ClosePack();
}

Digest128 HashArchive::ResourceKey(StringPtr name) {
    // A name starting with '<' is parsed as a written-out digest from the text after it instead of
    // being hashed; any other name is canonicalised into a stack buffer and hashed.
    if (name.FirstCharIs(L'<'))
        return Digest::Parse(name.Text() + 1);
    _char buffer[ResourceName::_MAX_LENGTH + 1];
    return CanonicalKey(ResourceName::Canonical(StringPtr(), name, buffer));
}

Digest128 HashArchive::CanonicalKey(StringPtr canonical) {
    // The three name hashes of NameHash in one pass: seeded (w0),
    // polynomial (w1) and lane sum (w2), over a-z folded to A-Z.
    _dword s1 = 0x7FED7FED, s2 = 0xEEEEEEEE, h2 = 0, lanes[4] = {0, 0, 0, 0};
    _dword k = 0;
    for (const _char* p = canonical.Text(); *p != 0; p++, k++) {
        // Only ASCII a-z is folded; any other character hashes by its full code, so the key
        // ignores case for ASCII letters alone.
        _dword c = (*p >= L'a' && *p <= L'z') ? (_dword)(*p - 32) : (_dword)*p;
        s1 = (s1 + s2) ^ c;
        s2 = c + s1 + s2 + (s2 << 5) + 3;
        h2 = h2 * 31 + c;
        lanes[k & 3] += c & 0xFF;
    }
    // w3 stays zero: the key table stores and compares only w0 to w2.
    Digest128 key = {s1, h2, lanes[0] | (lanes[1] << 8) | (lanes[2] << 16) | (lanes[3] << 24), 0};
    return key;
}

// ---- create and open ------------------------------------------------------------

bool HashArchive::Create(StringPtr path, _dword count) {
    // The lock and every write are left to CreateOn, which owns the file from here on and deletes
    // it on any failure.
    PackFile* file = DiskFile::Open(path, DiskFile::_CREATE);
    if (file == _null) {
        Log::Error(L"[RM] Open archive file failed: %ls", path.Text());
        return false;
    }
    return CreateOn(file, path, count);
}

bool HashArchive::CreateOn(PackFile* file, StringPtr path, _dword count) {
    StorageLockScope scope(mLock);
    if (file == _null)
        return false;
    // Only one writable table per archive: creating while a writable file or a table already
    // exists deletes the handed-in file and fails.
    if (mWriteFile != _null || mItems != _null) {
        delete file;
        return false;
    }
    count = ClampItemCount(count);

    Header header;
    header.mMagic = _MAGIC;
    header.mTokenVersion = _TOKEN_VERSION;
    header.mVersion = mVersion;
    memset(header.mReserved, 0, sizeof(header.mReserved));
    header.mItemCount = count;
    _byte headerBytes[_HEADER_SIZE];
    EncodeHeader(header, headerBytes);

    // items keeps the decoded records in memory for the archive's life; table holds their encoded
    // form for the single write and is freed on both outcomes.
    Item* items = (Item*)calloc(count, sizeof(Item));
    _byte* table = (_byte*)malloc((size_t)count * _ITEM_SIZE);
    // Truncate(0) drops old content so the new header and table start the file; the && chain
    // writes nothing once an allocation has failed.
    bool ok = items != _null && table != _null && file->Truncate(0) && file->WriteAt(0, headerBytes, _HEADER_SIZE);
    if (ok) {
        for (_dword i = 0; i < count; i++) {
            // Every record starts with a zero offset, which LoadTable treats as an empty record
            // and Allocate as a record it may take.
            items[i].mMagicCode = _CHUNK_NOT_CODE;
            EncodeItem(items[i], i, table + (size_t)i * _ITEM_SIZE);
        }
        ok = file->WriteAt(_HEADER_SIZE, table, count * _ITEM_SIZE);
    }
    free(table);
    if (!ok) {
        free(items);
        delete file;
        return false;
    }
    // Reached only on success: the archive takes the file and table, with base offset 0 as
    // OpenFile also demands of any writable archive.
    mWriteFile = file;
    mBaseOffset = 0;
    mItems = items;
    mCount = count;
    mCursor = 0;
    mOpenedForWriting = true;
    mReadOnly = false;
    return true;
}

// Falls back to read-only when the read-write open fails or writing was not asked for, and then
// marks the whole archive read-only; the lock is taken only once a file is open.
bool HashArchive::Open(StringPtr path, bool writable, _dword baseOffset, _dword reserved) {
    PackFile* file = _null;
    if (writable)
        file = DiskFile::Open(path, DiskFile::_READ_WRITE);
    bool writableFile = file != _null;
    if (file == _null)
        file = DiskFile::Open(path, DiskFile::_READ_ONLY);
    if (file == _null) {
        Log::Error(L"[RM] Open archive file failed: %ls", path.Text());
        return false;
    }
    StorageLockScope scope(mLock);
    if (!writableFile)
        mReadOnly = true;
    return OpenFile(file, path, writableFile, baseOffset, reserved);
}

// Same as Open for a file the caller already opened; the caller's writable flag alone decides
// which slot it fills.
bool HashArchive::OpenOn(PackFile* file, StringPtr path, bool writable, _dword baseOffset, _dword reserved) {
    if (file == _null) {
        Log::Error(L"[RM] Open archive file failed: %ls", path.Text());
        return false;
    }
    StorageLockScope scope(mLock);
    if (!writable)
        mReadOnly = true;
    return OpenFile(file, path, writable, baseOffset, reserved);
}

bool HashArchive::OpenFile(PackFile* file, StringPtr path, bool writable, _dword baseOffset, _dword reserved) {
    // One file of each kind: a base, then a patch.
    PackFile*& slot = writable ? mWriteFile : mReadFile;
    // A writable file is also refused once CreateOn has built a table.
    if (slot != _null || (writable && mItems != _null)) {
        Log::Error(L"[RM] Open archive file failed: %ls", path.Text());
        delete file;
        return false;
    }
    slot = file;
    // Record and chunk positions are absolute file positions, so a writable
    // archive must be a file of its own: with a header further in, every
    // write would land in the wrong place.
    if (writable && baseOffset != 0) {
        Log::Error(L"[RM] Writable archive must begin at offset 0: %ls 0x%x", path.Text(), baseOffset);
        return false;
    }
    if (writable) {
        mWritable = true;
        mReadOnly = false;
    }
    mBaseOffset = baseOffset;
    mReserved = reserved;

    // Header fields are read only where the file has them.
    _qword fileLength = file->Length();
    // Every header read is first checked against the file length. A length of all ones means
    // unknown, and then nothing fits; the 64-bit sum keeps baseOffset plus offset plus size from
    // wrapping.
    auto fits = [&](_dword offset, _dword size) {
        return fileLength != ~(_qword)0 && (_qword)baseOffset + offset + size <= fileLength;
    };
    _byte token[8];
    if (!fits(0, sizeof(token)) || !file->ReadAt(baseOffset, token, sizeof(token))) {
        Log::Error(L"[RM] Can't read file token: %ls", path.Text());
        return false;
    }
    _dword magic = GetU32(token), tokenVersion = GetU32(token + 4);
    if (magic != _MAGIC || tokenVersion != _TOKEN_VERSION) {
        Log::Error(L"[RM] Magic error: %ls 0x%x 0x%x", path.Text(), magic, tokenVersion);
        return false;
    }
    _byte word[4];
    if (!fits(_VERSION_OFFSET, sizeof(word)) || !file->ReadAt(baseOffset + _VERSION_OFFSET, word, sizeof(word))) {
        Log::Error(L"[RM] Read version failed: %ls", path.Text());
        return false;
    }
    mVersion = GetU32(word);
    _byte reservedBytes[_RESERVED_SIZE];
    if (!fits(_RESERVED_OFFSET, _RESERVED_SIZE) ||
        !file->ReadAt(baseOffset + _RESERVED_OFFSET, reservedBytes, sizeof(reservedBytes))) {
        Log::Error(L"[RM] Read reserved failed: %ls", path.Text());
        return false;
    }
    // Opening for writing zeroes the reserved area on disk at once, so the destructor's mark is
    // only present after this session closes; if the clearing write fails, the open fails with the
    // file already in its slot.
    if (writable) {
        memset(reservedBytes, 0, sizeof(reservedBytes));
        if (!file->WriteAt(baseOffset + _RESERVED_OFFSET, reservedBytes, sizeof(reservedBytes))) {
            Log::Error(L"[RM] Clear package flag failed: %ls", path.Text());
            return false;
        }
    }
    // The item count sits right after the reserved area.
    if (!fits(_RESERVED_OFFSET + _RESERVED_SIZE, sizeof(word)) ||
        !file->ReadAt(baseOffset + _RESERVED_OFFSET + _RESERVED_SIZE, word, sizeof(word))) {
        Log::Error(L"[RM] Read max file item count failed: %ls", path.Text());
        return false;
    }
    _dword count = GetU32(word);
    // The count is validated here, before LoadTable sizes any allocation from it.
    if (!IsItemCountValid(count)) {
        Log::Error(L"[RM] Max file item count error: %ls 0x%x", path.Text(), count);
        return false;
    }
    return LoadTable(file, path, baseOffset, count, writable);
}

// Collects the sound chunks of one kind, in offset order, refusing those that
// overlap an earlier one of the same kind. Returns how many were kept.
static _dword CollectSpans(const HashArchiveFormat::Item* items, _dword count, bool live, _dword tableEnd,
                           _qword fileLength, bool* refused, Span* spans) {
    _dword n = 0;
    bool sorted = true;
    for (_dword i = 0; i < count; i++) {
        const HashArchiveFormat::Item& item = items[i];
        bool isLive = item.mMagicCode == _CHUNK_USE_CODE || item.mMagicCode == _CHUNK_DEL_CODE;
        bool isFree = item.mMagicCode == _CHUNK_FREE_CODE;
        // A record at offset 0 is skipped unless it claims USE; such a USE record still goes
        // through the soundness test below, which can refuse it.
        if (item.mChunkOffset == 0 && item.mMagicCode != _CHUNK_USE_CODE)
            continue;
        // live selects USE and DEL records, otherwise FREE records; records with any other code
        // are never collected here.
        if (!(live ? isLive : isFree))
            continue;
        // A chunk that fails the soundness test against the table end and the file length is
        // refused outright, before any overlap test.
        if (!IsChunkSound(item, tableEnd, fileLength)) {
            refused[i] = true;
            continue;
        }
        spans[n].mStart = item.mChunkOffset;
        spans[n].mEnd = (_qword)item.mChunkOffset + item.mChunkLength;
        spans[n].mIndex = i;
        // sorted drops to false at the first pair out of order, so qsort runs only when needed.
        if (n > 0 && CompareSpans(&spans[n - 1], &spans[n]) > 0)
            sorted = false;
        n++;
    }
    // Archives that only ever appended are already in order.
    if (!sorted)
        qsort(spans, n, sizeof(Span), CompareSpans);
    _dword kept = 0;
    _qword end = 0;
    // Sweep in start order; end is the end of the last kept span, which is the furthest end
    // because kept spans do not overlap. Example: [100,200) record 3, [150,180) record 5,
    // [200,260) record 7: record 5 starts before 200 and is refused, and record 7 starts at 200
    // and is kept.
    for (_dword k = 0; k < n; k++) {
        if (spans[k].mStart < end) {
            refused[spans[k].mIndex] = true;
            continue;
        }
        end = spans[k].mEnd;
        // Kept spans are packed to the front of the array and stay sorted, which the sweep in
        // RefuseDamaged needs.
        spans[kept++] = spans[k];
    }
    return kept;
}

void HashArchive::RefuseDamaged(Item* items, _dword count, _dword tableEnd, _qword fileLength, bool* refused) {
    // Live chunks (and deletion markers) first: they hold data. A free chunk
    // that overlaps anything accepted is refused rather than handed out.
    Span* live = (Span*)malloc(sizeof(Span) * (size_t)count);
    // This local is named free, so while it is in scope the C function has to be called as ::free.
    Span* free = (Span*)malloc(sizeof(Span) * (size_t)count);
    // Without memory for the span lists, every record holding a chunk is refused, so the archive
    // opens with only empty records rather than using unchecked offsets.
    if (live == _null || free == _null) {
        for (_dword i = 0; i < count; i++)
            refused[i] = items[i].mChunkOffset != 0;
    } else {
        _dword lives = CollectSpans(items, count, true, tableEnd, fileLength, refused, live);
        // Both passes write to the same refused array, so a record refused in either pass stays
        // refused.
        _dword frees = CollectSpans(items, count, false, tableEnd, fileLength, refused, free);
        // Both lists are sorted and free of inner overlaps: one sweep.
        _dword l = 0;
        // l only moves forward: a live span ending at or before this free chunk's start cannot
        // touch later free chunks, which start later still. Example: with live [0,100) and
        // [300,400), free [100,300) passes, and free [250,350) is refused because [300,400) starts
        // before 350.
        for (_dword f = 0; f < frees; f++) {
            while (l < lives && live[l].mEnd <= free[f].mStart)
                l++;
            if (l < lives && live[l].mStart < free[f].mEnd)
                refused[free[f].mIndex] = true;
        }
    }
    ::free(live);
    ::free(free);
}

bool HashArchive::LoadTable(PackFile* file, StringPtr path, _dword baseOffset, _dword count, bool writable) {
    _qword fileLength = file->Length();
    _qword tableEnd = (_qword)baseOffset + TableEnd(count);
    // A table that cannot fit in the file is corruption, not an allocation request.
    if (fileLength == ~(_qword)0 || tableEnd > fileLength || tableEnd > 0xFFFFFFFFull) {
        Log::Error(L"[RM] Read file items failed: %ls", path.Text());
        return false;
    }
    // The table is read straight into the records and unscrambled there.
    Item* items = (Item*)malloc((size_t)count * sizeof(Item));
    bool* refused = (bool*)calloc(count, sizeof(bool));
    // count*_ITEM_SIZE bytes are read into a buffer of count*sizeof(Item), so an in-memory Item
    // must be at least _ITEM_SIZE bytes for the decode in place.
    if (items == _null || refused == _null || !file->ReadAt(baseOffset + _HEADER_SIZE, items, count * _ITEM_SIZE)) {
        Log::Error(L"[RM] Read file items failed: %ls", path.Text());
        free(items);
        free(refused);
        return false;
    }
    DecodeItemsInPlace(items, count);
    RefuseDamaged(items, count, (_dword)tableEnd, fileLength, refused);

    // Entries record file 0 for the writable table and 1 for the read-only one; EntryItem and
    // LoadResource pick the table and file by it.
    _dword fileIndex = writable ? 0 : 1;
    if (writable) {
        mItems = items;
        mCount = count;
        mCursor = 0;
        // The free list is emptied because the FREE records entered below rebuild it.
        mFreeList.Clear();
    } else {
        mReadItems = items;
        mReadCount = count;
    }
    // The key table is grown once to the size the live records will need,
    // instead of being re-chained again and again while they are entered.
    _dword live = 0;
    for (_dword i = 0; i < count; i++)
        if (!refused[i] && items[i].mMagicCode == _CHUNK_USE_CODE)
            live++;
    // Climbs the size list until the current target holds the existing entries plus the new live
    // ones, and ends at the largest size if none does. Example: if the total exceeds
    // 397*_ENTRIES_PER_BUCKET but not 1597 times that, the target becomes 1597 and the later sizes
    // fail the test.
    _dword target = mBucketSize;
    for (_dword i = 0; i < MC_COUNTOF(_BUCKET_SIZES); i++)
        if (_BUCKET_SIZES[i] >= target && (_qword)mEntryCount + live > (_qword)target * _ENTRIES_PER_BUCKET)
            target = _BUCKET_SIZES[i];
    if (target != mBucketSize)
        Rehash(target);
    // Records are entered in table order, so a DEL record removes the oldest entry of its key
    // entered so far, from this table or one loaded before it, and never an entry from a later
    // record.
    for (_dword i = 0; i < count; i++) {
        Item& item = items[i];
        if (refused[i]) {
            Log::Trace(L"[RM] Damaged file item refused, offset 0x%x: %ls", _ITEM_SIZE * i, path.Text());
            // A refused record is tagged _REFUSED_FILE, which Check skips; it gets no key and does
            // not join the free list.
            item.mFileIndex = _REFUSED_FILE;
            mRefused++;
            continue;
        }
        Digest128 key = {item.mKey[0], item.mKey[1], item.mKey[2], 0};
        if (item.mMagicCode == _CHUNK_USE_CODE) {
            item.mFileIndex = fileIndex;
            AddEntry(key, fileIndex, i);
        } else if (item.mChunkOffset == 0) {
            // An empty record.
        } else if (item.mMagicCode == _CHUNK_DEL_CODE) {
            RemoveFirst(key);
        } else if (item.mMagicCode == _CHUNK_FREE_CODE) {
            // FREE chunks join the free list only for the writable table; Free without an affected
            // list writes nothing back and skips the end-of-file trim.
            if (writable)
                Free(i, _null);
        } else {
            Log::Trace(L"[RM] Invalid magic code 0x%x, offset 0x%x", item.mMagicCode, _ITEM_SIZE * i);
            mInvalid++;
        }
    }
    free(refused);
    if (writable)
        mOpenedForWriting = true;
    return true;
}

// ---- key table --------------------------------------------------------------------

const _dword HashArchive::_BUCKET_SIZES[5] = {397, 1597, 6389, 25561, 102251};

// Resets both bucket arrays to -1 and re-chains every entry by walking the insertion list. Entries
// do not move in mEntries, so the indices held by the insertion list and the spare list stay
// valid.
void HashArchive::Rehash(_dword buckets) {
    mBucketSize = buckets;
    mBuckets.Clear();
    mTails.Clear();
    for (_dword i = 0; i < buckets; i++) {
        mBuckets.Append(-1);
        mTails.Append(-1);
    }
    // Re-chained in insertion order, so the first entry of a key stays first.
    for (int e = mFirst; e >= 0; e = mEntries[e].mNext) {
        KeyEntry& entry = mEntries[e];
        entry.mChain = -1;
        // The bucket comes from w0 alone, the same as in FindEntry, AddEntry and RemoveEntry.
        _dword bucket = entry.mKey[0] % mBucketSize;
        if (mTails[bucket] >= 0)
            mEntries[mTails[bucket]].mChain = e;
        else
            mBuckets[bucket] = e;
        mTails[bucket] = e;
    }
}

// Returns the earliest-inserted entry whose three key words all match, or -1.
int HashArchive::FindEntry(const Digest128& key) const {
    for (int e = mBuckets[key.w0 % mBucketSize]; e >= 0; e = mEntries[e].mChain) {
        const KeyEntry& entry = mEntries[e];
        if (entry.mKey[0] == key.w0 && entry.mKey[1] == key.w1 && entry.mKey[2] == key.w2)
            return e;
    }
    return -1;
}

// Each entry sits on two lists: its bucket chain (mChain, headed by mBuckets with tails in mTails)
// and the doubly linked insertion list (mPrevious, mNext, mFirst, mLast) that Rehash and Enumerate
// walk.
void HashArchive::AddEntry(const Digest128& key, _dword file, _dword index) {
    KeyEntry entry;
    entry.mKey[0] = key.w0;
    entry.mKey[1] = key.w1;
    entry.mKey[2] = key.w2;
    entry.mFile = file;
    entry.mIndex = index;
    entry.mChain = -1;
    entry.mPrevious = mLast;
    entry.mNext = -1;
    int e;
    // Slots freed by RemoveEntry are reused last in, first out, so mEntries never shrinks and
    // entry indices stay stable.
    if (mSpareEntries.Length() > 0) {
        e = mSpareEntries[mSpareEntries.Length() - 1];
        mSpareEntries.RemoveAt(mSpareEntries.Length() - 1);
        mEntries[e] = entry;
    } else {
        e = (int)mEntries.Append(entry);
    }
    // Bucket chains keep insertion order, so the first entry of a key is found first.
    _dword bucket = key.w0 % mBucketSize;
    if (mTails[bucket] >= 0)
        mEntries[mTails[bucket]].mChain = e;
    else
        mBuckets[bucket] = e;
    mTails[bucket] = e;
    if (mLast >= 0)
        mEntries[mLast].mNext = e;
    else
        mFirst = e;
    mLast = e;
    mEntryCount++;
    // Grows to the next listed size once the average chain passes _ENTRIES_PER_BUCKET; at the
    // largest size there is no growth and chains simply lengthen.
    if (mEntryCount > mBucketSize * _ENTRIES_PER_BUCKET) {
        for (_dword i = 0; i < MC_COUNTOF(_BUCKET_SIZES); i++) {
            if (_BUCKET_SIZES[i] > mBucketSize) {
                Rehash(_BUCKET_SIZES[i]);
                break;
            }
        }
    }
}

void HashArchive::RemoveEntry(int e) {
    KeyEntry& entry = mEntries[e];
    _dword bucket = entry.mKey[0] % mBucketSize;
    // The bucket chain is singly linked, so it is walked from its head to find the link that
    // points at e, and previous becomes the new tail when e was last. Example: removing 2 from
    // chain 4, 9, 2 sets 9's mChain to -1 and the tail to 9.
    int* link = &mBuckets[bucket];
    int previous = -1;
    while (*link >= 0 && *link != e) {
        previous = *link;
        link = &mEntries[*link].mChain;
    }
    if (*link == e) {
        *link = entry.mChain;
        if (mTails[bucket] == e)
            mTails[bucket] = previous;
    }
    if (entry.mPrevious >= 0)
        mEntries[entry.mPrevious].mNext = entry.mNext;
    else
        mFirst = entry.mNext;
    if (entry.mNext >= 0)
        mEntries[entry.mNext].mPrevious = entry.mPrevious;
    else
        mLast = entry.mPrevious;
    entry.mChain = entry.mPrevious = entry.mNext = -1;
    // The slot goes on the spare list with its links cleared; the next AddEntry overwrites it.
    mSpareEntries.Append(e);
    mEntryCount--;
}

bool HashArchive::RemoveFirst(const Digest128& key) {
    int e = FindEntry(key);
    if (e < 0)
        return false;
    RemoveEntry(e);
    return true;
}

// Returns null when the entry's table is gone or its index lies beyond it; LoadResource and
// QueryResource check for that.
HashArchive::Item* HashArchive::EntryItem(int e) const {
    const KeyEntry& entry = mEntries[e];
    if (entry.mFile == 1)
        return mReadItems != _null && entry.mIndex < mReadCount ? &mReadItems[entry.mIndex] : _null;
    return mItems != _null && entry.mIndex < mCount ? &mItems[entry.mIndex] : _null;
}

// ---- space ----------------------------------------------------------------------------

bool HashArchive::WriteItem(_dword index) {
    // Encodes the in-memory record and writes it at its table position; returns false when no
    // writable file is open.
    _byte bytes[_ITEM_SIZE];
    EncodeItem(mItems[index], index, bytes);
    return mWriteFile != _null && mWriteFile->WriteAt(ItemPosition(index), bytes, _ITEM_SIZE);
}

// Stops at the first failed write; the records before it are already on disk.
bool HashArchive::WriteAffected(const Array<_dword>& affected) {
    for (_dword i = 0; i < affected.Length(); i++)
        if (!WriteItem(affected[i]))
            return false;
    return true;
}

// Keeps mFreeList sorted by chunk offset, which Free's neighbour merging and Allocate's first fit
// depend on.
void HashArchive::InsertFree(_dword index) {
    _dword position = 0;
    while (position < mFreeList.Length() && mItems[mFreeList[position]].mChunkOffset < mItems[index].mChunkOffset)
        position++;
    mFreeList.InsertAt(position, index);
}

// Lists each record index once; a null list means the caller wants nothing written back.
static void AddAffected(Array<_dword>* affected, _dword index) {
    if (affected == _null)
        return;
    for (_dword i = 0; i < affected->Length(); i++)
        if ((*affected)[i] == index)
            return;
    affected->Append(index);
}

// First fit over the offset-sorted free list. An exact fit is handed out as it is, while a larger
// chunk gives up its front and its shrunken record is written at once. An empty record, found
// round-robin from mCursor, then carries the split-off space, or offset 0 so that StoreItem
// appends. Example: with a 500-byte free chunk at 1000 and size 200, the chunk becomes 1200/300
// and the empty record gets 1000/200.
bool HashArchive::Allocate(_dword size, _dword& index) {
    if (mItems == _null)
        return false;
    _dword newOffset = 0;
    int smallest = -1;
    for (_dword i = 0; i < mFreeList.Length(); i++) {
        Item& chunk = mItems[mFreeList[i]];
        if (chunk.mChunkLength >= size) {
            if (chunk.mChunkLength == size) {
                index = mFreeList[i];
                mFreeList.RemoveAt(i);
                return true;
            }
            Item before = chunk;
            newOffset = chunk.mChunkOffset;
            chunk.mChunkOffset += size;
            chunk.mChunkLength -= size;
            // If the shrunken record cannot be written, memory is put back and newOffset 0 makes
            // the caller append instead.
            if (!WriteItem(mFreeList[i])) {
                chunk = before;
                newOffset = 0;
            }
            break;
        }
        // Reached only for chunks too small for size, so smallest is the smallest of those seen
        // before any fit.
        if (smallest < 0 || chunk.mChunkLength < mItems[mFreeList[smallest]].mChunkLength)
            smallest = (int)i;
    }
    for (_dword k = 0; k < mCount; k++) {
        _dword j = (mCursor + k) % mCount;
        if (mItems[j].mChunkOffset != 0)
            continue;
        mCursor = j;
        MC_ASSERT(mItems[j].mMagicCode != _CHUNK_USE_CODE);
        if (newOffset != 0) {
            mItems[j].mChunkOffset = newOffset;
            mItems[j].mChunkLength = size;
        }
        index = j;
        return true;
    }
    // With no empty record left, the smallest too-small free chunk seen gives up its record: its
    // old chunk leaves the free list, as the log line reports, and the record takes the split-off
    // space or offset 0 for an append.
    if (smallest < 0)
        return false;
    _dword victim = mFreeList[smallest];
    Log::Trace(L"[RM] Wod leaks at %d - %d, new item at %d - %d", mItems[victim].mChunkOffset,
               mItems[victim].mChunkLength, newOffset, size);
    mFreeList.RemoveAt((_dword)smallest);
    mItems[victim].mChunkOffset = newOffset;
    mItems[victim].mChunkLength = newOffset != 0 ? size : 0;
    index = victim;
    return true;
}

void HashArchive::Free(_dword index, Array<_dword>* affected) {
    Item& item = mItems[index];
    bool placed = false;
    // Because the list is sorted, a free chunk ending where this one starts matches the second
    // test before any later chunk can match the first, so a chunk is never merged on both sides
    // through the first test.
    for (_dword i = 0; i < mFreeList.Length() && !placed; i++) {
        _dword ri = mFreeList[i];
        Item& r = mItems[ri];
        // When the freed chunk ends where r starts, r grows backwards over it and the freed record
        // is zeroed into an empty record.
        if (item.mChunkOffset + item.mChunkLength == r.mChunkOffset) {
            r.mChunkOffset = item.mChunkOffset;
            r.mChunkLength += item.mChunkLength;
            MC_ASSERT(affected != _null);
            AddAffected(affected, ri);
            memset(&item, 0, sizeof(Item));
            placed = true;
        } else if (r.mChunkOffset + r.mChunkLength == item.mChunkOffset) {
            r.mChunkLength += item.mChunkLength;
            if (i + 1 < mFreeList.Length()) {
                _dword ni = mFreeList[i + 1];
                Item& next = mItems[ni];
                if (next.mChunkOffset == r.mChunkOffset + r.mChunkLength) {
                    r.mChunkLength += next.mChunkLength;
                    mFreeList.RemoveAt(i + 1);
                    memset(&next, 0, sizeof(Item));
                    AddAffected(affected, ni);
                }
            }
            MC_ASSERT(affected != _null);
            AddAffected(affected, ri);
            memset(&item, 0, sizeof(Item));
            placed = true;
        } else if ((_qword)item.mChunkOffset + item.mChunkLength < r.mChunkOffset) {
            _dword offset = item.mChunkOffset, length = item.mChunkLength;
            memset(&item, 0, sizeof(Item));
            item.mChunkOffset = offset;
            item.mChunkLength = length;
            mFreeList.InsertAt(i, index);
            placed = true;
        }
    }
    if (!placed) {
        _dword offset = item.mChunkOffset, length = item.mChunkLength;
        memset(&item, 0, sizeof(Item));
        item.mChunkOffset = offset;
        item.mChunkLength = length;
        mFreeList.Append(index);
    }
    AddAffected(affected, index);
    // Trimming and record writes happen only when the caller collects affected records, which it
    // then writes with WriteAffected.
    if (affected == _null || mFreeList.Length() == 0 || mWriteFile == _null)
        return;
    // Free space at the end of the file goes back to the file system.
    _dword li = mFreeList[mFreeList.Length() - 1];
    Item& last = mItems[li];
    _qword fileLength = mWriteFile->Length();
    _qword lastEnd = (_qword)last.mChunkOffset + last.mChunkLength;
    MC_ASSERT(lastEnd <= fileLength);
    // When the last free chunk reaches the end of the file, the file is cut at its start and its
    // record becomes empty.
    if (lastEnd == fileLength && mWriteFile->Truncate(last.mChunkOffset)) {
        mFreeList.RemoveAt(mFreeList.Length() - 1);
        memset(&last, 0, sizeof(Item));
        AddAffected(affected, li);
    }
}

// ---- resources ----------------------------------------------------------------------

void HashArchive::Unallocate(_dword index, const Item& before, _qword lengthBefore) {
    Item& item = mItems[index];
    // Undoes Allocate after a failed store. A chunk at offset 0 or at or past the old file length
    // was appended: the file is cut back and the record restored, rejoining the free list if it
    // held a FREE chunk. Otherwise the space came from the free list and is freed again. Passing a
    // lengthBefore of all ones always takes the second path for a placed chunk.
    if (item.mChunkOffset == 0 || (_qword)item.mChunkOffset >= lengthBefore) {
        // Appended: cut the file back and put the record as it was.
        mWriteFile->Truncate((_dword)lengthBefore);
        item = before;
        if (item.mMagicCode == _CHUNK_FREE_CODE && item.mChunkOffset != 0)
            InsertFree(index);
        WriteItem(index);
        return;
    }
    // Space taken from a free chunk: free it again, merging it back.
    Array<_dword> affected;
    Free(index, &affected);
    WriteAffected(affected);
}

bool HashArchive::StoreItem(StringPtr name, const _byte* data, _dword size, const Digest128& digest, bool marker,
                            _dword& index) {
    // Writes the chunk header and scrambled name first, then the data, and the record itself last,
    // so the table on disk never points at a chunk not yet written; every failure goes through
    // Unallocate.
    Digest128 key = ResourceKey(name);
    String canonical = ResourceName::Canonical(StringPtr(), name);
    _dword nameBytes = canonical.Length() * 2;
    _qword lengthBefore = mWriteFile != _null ? mWriteFile->Length() : 0;
    // Example: a canonical name of 3 characters gives nameBytes 6, so a 100-byte resource needs a
    // chunk of _CHUNK_HEADER_SIZE + 106 bytes.
    _qword chunkLength = (_qword)_CHUNK_HEADER_SIZE + nameBytes + size;
    if (chunkLength > 0xFFFFFFFFull || !Allocate((_dword)chunkLength, index)) {
        Log::Trace(L"[RM] Free item not found: %ls", name.Text());
        return false;
    }
    Item before = mItems[index];
    Item& item = mItems[index];
    if (item.mChunkOffset == 0) {
        // An appended chunk must also end within 32 bits, because offsets are stored as _dword.
        if (lengthBefore + chunkLength > 0xFFFFFFFFull) {
            Log::Trace(L"[RM] Writing chunk header failed: %ls", name.Text());
            Unallocate(index, before, lengthBefore);
            return false;
        }
        item.mChunkOffset = (_dword)lengthBefore;
        item.mChunkLength = (_dword)chunkLength;
    }
    // Allocate may hand back a record still holding a free chunk's fields.
    _dword chunkOffset = item.mChunkOffset;
    item.mMagicCode = marker ? _CHUNK_DEL_CODE : _CHUNK_USE_CODE;
    item.mChunkLength = (_dword)chunkLength;
    item.mDataOffset = chunkOffset + _CHUNK_HEADER_SIZE + nameBytes;
    item.mDataLength = size;
    item.mCompressed = !marker && IsCompressedData(data, size) ? 1 : 0;
    item.mNameOffset = chunkOffset + _CHUNK_HEADER_SIZE;
    item.mNameBytes = nameBytes;
    // A per-record name key from 1 to 255, never 0, so the XOR below changes every stored name
    // byte.
    item.mNameKey = Random() % 255 + 1;
    item.mKey[0] = key.w0;
    item.mKey[1] = key.w1;
    item.mKey[2] = key.w2;
    item.mFileIndex = 0;
    item.mReserved = 0;
    item.mDigest[0] = digest.w0;
    item.mDigest[1] = digest.w1;
    item.mDigest[2] = digest.w2;
    item.mDigest[3] = digest.w3;

    _byte* head = (_byte*)malloc(_CHUNK_HEADER_SIZE + nameBytes);
    bool ok = head != _null;
    if (ok) {
        // The chunk header says _CHUNK_USE_CODE even for a deletion marker; CheckItem expects
        // exactly that value.
        ChunkHeader chunk = {_CHUNK_USE_CODE, item.mChunkLength, 0, nameBytes};
        EncodeChunkHeader(chunk, head);
        for (_dword i = 0; i < canonical.Length(); i++) {
            _char c = canonical.Text()[i];
            // Each UTF-16 unit is stored low byte then high byte, each XORed with the name key;
            // CheckItem reverses this.
            head[_CHUNK_HEADER_SIZE + 2 * i] = (_byte)c ^ (_byte)item.mNameKey;
            head[_CHUNK_HEADER_SIZE + 2 * i + 1] = (_byte)(c >> 8) ^ (_byte)item.mNameKey;
        }
        ok = mWriteFile->WriteAt(chunkOffset, head, _CHUNK_HEADER_SIZE + nameBytes);
    }
    free(head);
    if (!ok) {
        Log::Trace(L"[RM] Writing chunk header failed: %ls", name.Text());
        Unallocate(index, before, lengthBefore);
        return false;
    }
    if (size > 0) {
        _byte* scrambled = _null;
        // With a pack password set, a scrambled copy is written and the caller's buffer is left as
        // it was; if the copy cannot be allocated, the write fails.
        if (!StorageSettings::PackPassword().IsEmpty()) {
            scrambled = (_byte*)malloc(size);
            if (scrambled != _null) {
                memcpy(scrambled, data, size);
                PackPassword::Scramble(scrambled, size, 0);
            }
        }
        ok = (scrambled != _null || StorageSettings::PackPassword().IsEmpty()) &&
             mWriteFile->WriteAt(item.mDataOffset, scrambled != _null ? scrambled : data, size);
        free(scrambled);
        if (!ok) {
            Log::Trace(L"[RM] Writing resource failed: %ls", name.Text());
            Unallocate(index, before, lengthBefore);
            return false;
        }
    }
    if (!WriteItem(index)) {
        Log::Trace(L"[RM] Write file item fail in hash archive: %ls", name.Text());
        Unallocate(index, before, lengthBefore);
        return false;
    }
    return true;
}

bool HashArchive::ReleaseItem(_dword index, bool& released) {
    // The record leaves the file before its space can be handed out again:
    // were the space reused while the file still said "USE" there, a later
    // open could read another resource's bytes under this key. If even that
    // write fails, nothing in memory changes and the space stays taken.
    released = false;
    Item empty;
    memset(&empty, 0, sizeof(empty));
    _byte bytes[_ITEM_SIZE];
    EncodeItem(empty, index, bytes);
    if (mWriteFile == _null || !mWriteFile->WriteAt(ItemPosition(index), bytes, _ITEM_SIZE))
        return false;
    // From here released stays true even if writing the merged neighbours fails, so callers remove
    // the key from memory in both cases.
    released = true;
    Array<_dword> affected;
    Free(index, &affected);
    return WriteAffected(affected);
}

bool HashArchive::WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) {
    StorageLockScope scope(mLock);
    // Null data is accepted only with size 0.
    if (mItems == _null || mWriteFile == _null || (data == _null && size != 0)) {
        Log::Trace(L"[RM] Free item not found: %ls", name.Text());
        return false;
    }
    Digest128 key = ResourceKey(name);
    int old = FindEntry(key);
    // The new version goes in completely before the old one is let go: a
    // failed write must leave the resource the archive held.
    _dword index;
    if (!StoreItem(name, data, size, digest, false, index))
        return false;
    if (old >= 0) {
        KeyEntry entry = mEntries[old];
        // A version in the read-only file cannot be released, so a deletion marker in the writable
        // file hides it; the marker carries the base version's digest.
        if (entry.mFile == 1) {
            const Item* base = EntryItem(old);
            Digest128 baseDigest = {base->mDigest[0], base->mDigest[1], base->mDigest[2], base->mDigest[3]};
            _dword marker;
            if (!StoreItem(name, _null, 0, baseDigest, true, marker)) {
                // Without the marker the base version would win after a reopen.
                Unallocate(index, mItems[index], ~(_qword)0);
                return false;
            }
            RemoveEntry(old);
        } else {
            // The new version is complete either way, so it is what this
            // archive now reads; a file whose old record could not be
            // released still holds two whole versions, and the caller hears
            // that the write did not end cleanly.
            bool released = false;
            if (!ReleaseItem(entry.mIndex, released)) {
                Log::Error(L"[RM] Write file item fail in hash archive: %ls", name.Text());
                RemoveEntry(old);
                AddEntry(key, 0, index);
                return false;
            }
            RemoveEntry(old);
        }
    }
    AddEntry(key, 0, index);
    // Ends by releasing any older writable copy of the key still in the table.
    return ReleaseStale(key, index, name);
}

bool HashArchive::ReleaseStale(const Digest128& key, _dword keep, StringPtr name) {
    // A file written when a release failed holds an older version of the key
    // too, and after a reopen it comes first: it goes now, or it would shadow
    // the version just written.
    for (;;) {
        // Each pass looks at the key's first entry and stops when there is none, when it lies in
        // the read-only file, or when it is the record to keep.
        int e = FindEntry(key);
        if (e < 0)
            return true;
        KeyEntry stale = mEntries[e];
        if (stale.mFile != 0 || stale.mIndex == keep)
            return true;
        bool released = false;
        bool ok = ReleaseItem(stale.mIndex, released);
        // The entry leaves memory once the empty record is on disk, even if merging the space
        // fails.
        if (released)
            RemoveEntry(e);
        if (!ok) {
            Log::Error(L"[RM] Write file item fail in hash archive: %ls", name.Text());
            return false;
        }
    }
}

bool HashArchive::DeleteResource(StringPtr name) {
    StorageLockScope scope(mLock);
    Digest128 key = ResourceKey(name);
    int e = FindEntry(key);
    if (e < 0)
        return false;
    KeyEntry entry = mEntries[e];
    // A key from the read-only file is deleted by storing a zero-length marker, which needs a
    // writable table.
    if (entry.mFile == 1) {
        const Item* base = EntryItem(e);
        Digest128 digest = {base->mDigest[0], base->mDigest[1], base->mDigest[2], base->mDigest[3]};
        _dword marker;
        if (mItems == _null || mWriteFile == _null) {
            Log::Trace(L"[RM] Free item not found: %ls", name.Text());
            return false;
        }
        // The key goes only once the marker is stored, so memory and file agree.
        if (!StoreItem(name, _null, 0, digest, true, marker))
            return false;
        RemoveEntry(e);
        return true;
    }
    bool released = false;
    bool ok = ReleaseItem(entry.mIndex, released);
    if (released)
        RemoveEntry(e);
    if (!ok) {
        Log::Error(L"[RM] Write file item fail in hash archive: %ls", name.Text());
        return false;
    }
    // mCount is never a valid record index, so nothing is kept and every remaining writable copy
    // of the key is released, up to a read-only one.
    return ReleaseStale(key, mCount, name);
}

// Plain names (no leading '.', no "http://" in any case, no '.' right before
// a separator, short enough) canonicalise to themselves with A-Z lowered and
// '/' made '\'. Reads look names up more than anything else, so for those the
// canonical form and the key come out of one pass; false sends the name the
// general way.
static bool PlainCanonicalKey(const _char* name, _char* buffer, Digest128& key) {
    static const _char sHttp[] = L"http://";
    int prefix = 0;
    while (prefix < 7 && Str::ToLower(name[prefix]) == sHttp[prefix])
        prefix++;
    if (name[0] == L'.' || prefix == 7)
        return false;
    _dword s1 = 0x7FED7FED, s2 = 0xEEEEEEEE, h2 = 0, lanes[4] = {0, 0, 0, 0};
    _dword k = 0;
    for (; name[k] != 0; k++) {
        // A name of _MAX_LENGTH characters or more goes the general way; buffer holds
        // _MAX_LENGTH+1 so the terminator always fits.
        if (k >= ResourceName::_MAX_LENGTH)
            return false;
        _char c = name[k];
        if (c == L'/') {
            c = L'\\';
        } else if (c == L'.') {
            // name[k+1] is at worst the terminator, so this look ahead stays inside the string.
            if (name[k + 1] == L'\\' || name[k + 1] == L'/')
                return false;
        } else if (c >= L'A' && c <= L'Z') {
            c = (_char)(c + 32);
        }
        buffer[k] = c;
        // The lowered character is folded back up exactly as CanonicalKey folds, so both paths
        // give the same key for the same canonical name.
        _dword u = (c >= L'a' && c <= L'z') ? (_dword)(c - 32) : (_dword)c;
        s1 = (s1 + s2) ^ u;
        s2 = u + s1 + s2 + (s2 << 5) + 3;
        h2 = h2 * 31 + u;
        lanes[k & 3] += u & 0xFF;
    }
    buffer[k] = 0;
    key.w0 = s1;
    key.w1 = h2;
    key.w2 = lanes[0] | (lanes[1] << 8) | (lanes[2] << 16) | (lanes[3] << 24);
    key.w3 = 0;
    return true;
}

IDataStream* HashArchive::LoadResource(StringPtr name) {
    StorageLockScope scope(mLock);
    // Canonicalised once: for the key and, in an unnamed archive, the stream name.
    _char buffer[ResourceName::_MAX_LENGTH + 1];
    // A '<' name is a written-out key: it is parsed, and later canonicalised only for the stream
    // name.
    bool written = name.FirstCharIs(L'<');
    StringPtr canonical = name;
    Digest128 key;
    if (written) {
        key = ResourceKey(name);
    } else if (PlainCanonicalKey(name.Text(), buffer, key)) {
        canonical = StringPtr(buffer);
    } else {
        canonical = ResourceName::Canonical(StringPtr(), name, buffer);
        key = CanonicalKey(canonical);
    }
    int e = FindEntry(key);
    if (e < 0)
        return _null;
    StorageSettings::WarnMainThreadLoad(name);
    const Item* item = EntryItem(e);
    // The entry's file index picks the read-only or the writable file, matching the table
    // EntryItem used.
    PackFile* file = mEntries[e].mFile == 1 ? mReadFile : mWriteFile;
    if (item == _null || file == _null)
        return _null;
    Digest128 digest = {item->mDigest[0], item->mDigest[1], item->mDigest[2], item->mDigest[3]};
    // An unnamed archive reuses the canonical form already made; otherwise the name is
    // canonicalised again with the archive's name into the same buffer, which is fine because
    // canonical is not read afterwards.
    StringPtr streamName = mName.IsEmpty() && !written ? canonical : StringPtr(ResourceName::Canonical(mName, name, buffer));
    // The returned stream reads mDataLength bytes from mDataOffset of that file and carries the
    // stored digest.
    return new PackStream(mLock, streamName, item->mDataLength, digest, file,
                          item->mDataOffset);
}

bool HashArchive::QueryResource(StringPtr name, _dword& size, Digest128& digest) {
    StorageLockScope scope(mLock);
    int e = FindEntry(ResourceKey(name));
    const Item* item = e >= 0 ? EntryItem(e) : _null;
    if (item == _null)
        return false;
    size = item->mDataLength;
    digest.w0 = item->mDigest[0];
    digest.w1 = item->mDigest[1];
    digest.w2 = item->mDigest[2];
    digest.w3 = item->mDigest[3];
    return true;
}

bool HashArchive::HasResource(StringPtr name) {
    StorageLockScope scope(mLock);
    return FindEntry(ResourceKey(name)) >= 0;
}

int HashArchive::Enumerate(ResourceCallback callback, void* context1, void* context2) {
    StorageLockScope scope(mLock);
    // A null callback just reports how many key entries there are.
    if (callback == _null)
        return (int)mEntryCount;
    int count = 0;
    for (int e = mFirst; e >= 0;) {
        const KeyEntry& entry = mEntries[e];
        int next = entry.mNext;
        _char name[40];
        // '<' followed by 32 hex digits: a zero word, then w2, w1 and w0. The leading '<' makes
        // ResourceKey parse such a name instead of hashing it.
        FormatBuffer(name, MC_COUNTOF(name), L"<%.8x%.8x%.8x%.8x", 0, entry.mKey[2], entry.mKey[1], entry.mKey[0]);
        count++;
        // The callback may change the archive; the next entry was taken first.
        if (!callback(name, context1, context2))
            return -1;
        e = next;
    }
    return count;
}

void HashArchive::SetVersion(_dword version) {
    StorageLockScope scope(mLock);
    // The version always changes in memory but is written only when a writable table is open; a
    // failed write is not reported.
    mVersion = version;
    if (mWriteFile != _null && mItems != _null) {
        _byte word[4];
        PutU32(word, version);
        mWriteFile->WriteAt(mBaseOffset + _VERSION_OFFSET, word, sizeof(word));
    }
}

// ---- checking ----------------------------------------------------------------------------

_dword HashArchive::Check(ProblemReport report, void* context) {
    StorageLockScope scope(mLock);
    _dword problems = 0;
    if (mRefused > 0) {
        // Records refused at load are counted once here and are never checked again below.
        problems += mRefused;
        if (report != _null)
            report(FormatString(L"%u damaged item records refused", mRefused), context);
    }
    // Every record that holds a live chunk or a deletion marker, in both files.
    for (_dword table = 0; table < 2; table++) {
        // Table 0 is the writable one and table 1 the read-only one, the same numbering as an
        // entry's file index.
        Item* items = table == 0 ? mItems : mReadItems;
        _dword count = table == 0 ? mCount : mReadCount;
        PackFile* file = table == 0 ? mWriteFile : mReadFile;
        for (_dword i = 0; items != _null && file != _null && i < count; i++) {
            const Item* item = &items[i];
            bool live = item->mMagicCode == _CHUNK_USE_CODE;
            if ((!live && item->mMagicCode != _CHUNK_DEL_CODE) || item->mChunkOffset == 0 ||
                item->mFileIndex == _REFUSED_FILE)
                continue;
            String problem = CheckItem(*item, file);
            if (problem.IsEmpty())
                continue;
            problems++;
            if (report != _null)
                report(FormatString(L"%ls record %u: %ls", table == 0 ? L"writable" : L"read-only", i,
                                    problem.Text()),
                       context);
        }
    }
    return problems;
}

String HashArchive::CheckItem(const Item& item, PackFile* file) {
    // Reads the whole chunk into one buffer, one byte larger so a zero length still gets one. It
    // compares the header words at 0, 4 and 12 with the record, decodes and rehashes the name
    // against the key, then unscrambles the data in place to check the compressed flag and the
    // digest.
    _byte* buffer = (_byte*)malloc((size_t)item.mChunkLength + 1);
    if (buffer == _null)
        return String(L"cannot be read");
    String problem;
    if (!file->ReadAt(item.mChunkOffset, buffer, item.mChunkLength)) {
        problem = L"chunk cannot be read";
    } else if (GetU32(buffer) != _CHUNK_USE_CODE || GetU32(buffer + 4) != item.mChunkLength ||
               GetU32(buffer + 12) != item.mNameBytes) {
        problem = L"chunk header does not match its item record";
    } else {
        String name;
        // i + 1 < mNameBytes leaves out a stray odd byte at the end.
        for (_dword i = 0; i + 1 < item.mNameBytes; i += 2) {
            _byte lo = buffer[_CHUNK_HEADER_SIZE + i] ^ (_byte)item.mNameKey;
            _byte hi = buffer[_CHUNK_HEADER_SIZE + i + 1] ^ (_byte)item.mNameKey;
            name.Append((_char)(lo | (hi << 8)));
        }
        Digest128 key = ResourceKey(name);
        _byte* data = buffer + _CHUNK_HEADER_SIZE + item.mNameBytes;
        // The same Scramble call that StoreItem made with offset 0 is applied to the data in the
        // buffer before the data is checked.
        PackPassword::Scramble(data, item.mDataLength, 0);
        Digest128 stored = {item.mDigest[0], item.mDigest[1], item.mDigest[2], item.mDigest[3]};
        if (key.w0 != item.mKey[0] || key.w1 != item.mKey[1] || key.w2 != item.mKey[2]) {
            problem = FormatString(L"stored name \"%ls\" does not match the key", name.Text());
        } else if (item.mMagicCode != _CHUNK_USE_CODE) {
            // A deletion marker has no data to check.
        } else if ((item.mCompressed != 0) != IsCompressedData(data, item.mDataLength)) {
            problem = FormatString(L"%ls: compressed flag is wrong", name.Text());
        } else if (!stored.IsZero() && Digest::BlockFromScratch(data, item.mDataLength) != stored) {
            // Digests given by callers may describe the expanded bytes.
            ByteBuffer expanded;
            expanded.Set(data, item.mDataLength, true);
            if (!Compression::ExpandBuffer(expanded) ||
                Digest::BlockFromScratch(expanded.Data(), expanded.Size()) != stored)
                problem = FormatString(L"%ls: data does not match its digest", name.Text());
        }
    }
    free(buffer);
    return problem;
}
