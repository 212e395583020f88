// The hash archive: many resources in one .wod pack file, found by a 96-bit
// key of their canonical name through a fixed table of item records at the
// head of the file. No name is kept in memory; space freed by deletions is
// reused first-fit in offset order, adjacent free chunks merge at once, and
// free space at the end of the file is given back by truncation.
//
// An archive may sit on two files: a read-only base (opened first) and a
// writable patch. Replacing or deleting a base resource writes a "DEL"
// record into the patch, so the base is never touched.
//
// Things a newcomer gets wrong:
// - Duplicate keys are legal in the key table; lookups and removals act on
//   the entry entered first. That is what makes a patch's "DEL" + "USE" pair
//   replace a base resource after both files are loaded.
// - A replacement writes the new version completely before the old one is
//   released, so a failed write (disk full, I/O error) never costs the
//   resource the archive already held.
// - Records read from a file are checked before they are trusted: a record
//   whose chunk lies outside the file, overlaps another, or does not add up
//   is refused (logged, never read, never reused), and the rest of the file
//   stays usable.
#pragma once

#include "storage/DataArchive.h"
#include "storage/HashArchiveFormat.h"

class HashArchive : public PackArchive {
public:
    HashArchive(StorageLock* lock, StringPtr name);
    ~HashArchive() override;

    // Creates (replaces) the file with count records, clamped to 64..65536.
    bool Create(StringPtr path, _dword count);
    // Opens the base (read-only) or the patch (writable) file.
    bool Open(StringPtr path, bool writable, _dword baseOffset, _dword reserved);
    // The same over a file the caller opened (ownership passes to the
    // archive, also on failure); path only names it in messages.
    bool CreateOn(PackFile* file, StringPtr path, _dword count);
    bool OpenOn(PackFile* file, StringPtr path, bool writable, _dword baseOffset, _dword reserved);

    _dword GetType() override { return _HASH_ARCHIVE; }
    void SetVersion(_dword version) override;
    IDataStream* LoadResource(StringPtr name) override;
    bool WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) override;
    bool DeleteResource(StringPtr name) override;
    bool QueryResource(StringPtr name, _dword& size, Digest128& digest) override;
    bool HasResource(StringPtr name) override;
    int Enumerate(ResourceCallback callback, void* context1, void* context2) override;

    // The key of a resource name: "<hex" names are keys written out; others
    // hash their canonical form (w0 seeded, w1 polynomial, w2 lane sum, w3 0).
    static Digest128 ResourceKey(StringPtr name);
    // The key of a name already in canonical form.
    static Digest128 CanonicalKey(StringPtr canonical);

    // Records refused while opening (damaged or overlapping chunks).
    _dword RefusedRecords() const { return mRefused; }
    // Records skipped while opening for an unknown magic code.
    _dword InvalidRecords() const { return mInvalid; }
    // Re-reads every live resource and deletion marker and checks what the
    // file lets us check: the chunk header, the stored name against the key,
    // the data against the digest and the compressed flag. Each problem is reported through
    // report (when given); returns the number of problems, counting refused
    // records too.
    typedef void (*ProblemReport)(StringPtr problem, void* context);
    _dword Check(ProblemReport report, void* context);

private:
    typedef HashArchiveFormat::Item Item;

    // One record of one file, as the key table refers to it.
    struct KeyEntry {
        _dword mKey[3];
        _dword mFile;   // 0 writable table, 1 read-only table
        _dword mIndex;  // record index in that table
        int mChain;     // next entry of the bucket, in insertion order
        int mPrevious;  // insertion order
        int mNext;
    };

    // The key table starts with 397 buckets and grows through these sizes
    // whenever it holds more than 4 entries per bucket, so a lookup stays a
    // short probe at 65536 entries. Chains keep insertion order throughout.
    static const _dword _BUCKET_SIZES[5];
    static const _dword _ENTRIES_PER_BUCKET = 4;
    // In-memory file index of a refused record (file indexes are never stored).
    static const _dword _REFUSED_FILE = 0xFFFFFFFF;
    static const _dword _MAX_AFFECTED = 256;

    bool OpenFile(PackFile* file, StringPtr path, bool writable, _dword baseOffset, _dword reserved);
    bool LoadTable(PackFile* file, StringPtr path, _dword baseOffset, _dword count, bool writable);
    void RefuseDamaged(Item* items, _dword count, _dword tableEnd, _qword fileLength, bool* refused);

    // Key table.
    int FindEntry(const Digest128& key) const;
    void AddEntry(const Digest128& key, _dword file, _dword index);
    void RemoveEntry(int entry);
    bool RemoveFirst(const Digest128& key);
    void Rehash(_dword buckets);
    Item* EntryItem(int entry) const;

    // Space management over the writable table.
    bool Allocate(_dword size, _dword& index);
    void Free(_dword index, Array<_dword>* affected);
    void InsertFree(_dword index);
    bool WriteItem(_dword index);
    bool WriteAffected(const Array<_dword>& affected);
    // Writes one live record (or deletion marker) into newly allocated space;
    // on failure gives the space back and leaves everything else as it was.
    bool StoreItem(StringPtr name, const _byte* data, _dword size, const Digest128& digest, bool marker,
                   _dword& index);
    void Unallocate(_dword index, const Item& before, _qword lengthBefore);
    // Released is set once the record is gone from the file (and memory).
    bool ReleaseItem(_dword index, bool& released);
    // Releases every writable record of the key that comes before the one
    // at keep (mCount: keep none).
    bool ReleaseStale(const Digest128& key, _dword keep, StringPtr name);
    // What is wrong with one record's chunk; empty when nothing is.
    String CheckItem(const Item& item, PackFile* file);

    _dword mCursor;
    _dword mCount;
    Item* mItems;            // writable table
    Array<_dword> mFreeList; // writable record indexes, by chunk offset
    Item* mReadItems;        // read-only table
    _dword mReadCount;
    bool mOpenedForWriting;
    _dword mRefused;
    _dword mInvalid;

    Array<int> mBuckets;
    Array<int> mTails;
    _dword mBucketSize;
    Array<KeyEntry> mEntries;
    Array<int> mSpareEntries;
    int mFirst;
    int mLast;
    _dword mEntryCount;
};
