// Key -> value table with chained buckets and an iteration list, so entries
// are visited in the order they were first inserted. The bucket array is
// made on the first insertion (397 buckets unless the owner asks for
// another count). Integer and pointer keys are their own hash; text keys use
// name hash 1, which folds case: keys differing only in case share a bucket
// but stay distinct entries (keys compare exactly).
#pragma once

#include "common/NameHash.h"
#include "common/String.h"

#include <stdlib.h>
#include <type_traits>

struct Digest128;

namespace HashKey {

// Resource keys and digests (defined with Digest128).
_dword Of(const Digest128& key);
inline _dword Of(StringPtr text) { return NameHash::Hash1(text); }
inline _dword Of(const String& text) { return NameHash::Hash1(text); }
inline _dword Of(const _char* text) { return NameHash::Hash1(text); }
inline _dword Of(_char* text) { return NameHash::Hash1(text); }
template <typename P>
inline _dword Of(P* pointer) {
    return (_dword)(uintptr_t)pointer;
}
template <typename I, typename = typename std::enable_if<std::is_integral<I>::value || std::is_enum<I>::value>::type>
inline _dword Of(I value) {
    return (_dword)value;
}

} // namespace HashKey

template <typename K, typename V>
class Hash {
public:
    static const _dword _DEFAULT_BUCKETS = 397;

    struct Entry {
        K mKey;
        V mValue;
        _dword mHash;
        Entry* mBucketNext;
        Entry* mPrev; // iteration list
        Entry* mNext;

        Entry(const K& key, const V& value, _dword hash)
            : mKey(key), mValue(value), mHash(hash), mBucketNext(_null), mPrev(_null), mNext(_null) {}
        Entry* Next() const { return mNext; }
    };

    explicit Hash(_dword buckets = _DEFAULT_BUCKETS)
        : mFirst(_null), mLast(_null), mCount(0), mBuckets(_null), mBucketCount(buckets) {}
    Hash(const Hash& other) : Hash(other.mBucketCount) { CopyFrom(other); }
    ~Hash() {
        Clear();
        free(mBuckets);
    }

    Hash& operator=(const Hash& other) {
        if (this != &other) {
            Clear();
            free(mBuckets);
            mBuckets = _null;
            mBucketCount = other.mBucketCount;
            CopyFrom(other);
        }
        return *this;
    }

    _dword Count() const { return mCount; }
    _dword BucketCount() const { return mBucketCount; }
    bool IsEmpty() const { return mCount == 0; }
    Entry* First() const { return mFirst; }
    Entry* Last() const { return mLast; }

    // Adds the key, or replaces the value of an existing key (which keeps its
    // place in the iteration order). Returns the stored value, or null when
    // the table has no buckets.
    V* Insert(const K& key, const V& value) {
        _dword hash = HashKey::Of(key);
        Entry* entry = FindEntry(key, hash);
        if (entry != _null) {
            entry->mValue = value;
            return &entry->mValue;
        }
        if (mBuckets == _null && !MakeBuckets())
            return _null;
        _dword bucket = BucketOf(hash, mBucketCount);
        entry = new Entry(key, value, hash);
        entry->mBucketNext = mBuckets[bucket];
        mBuckets[bucket] = entry;
        entry->mPrev = mLast;
        if (mLast != _null)
            mLast->mNext = entry;
        else
            mFirst = entry;
        mLast = entry;
        mCount++;
        return &entry->mValue;
    }

    // The value stored under the key, or null. The key may be any type that
    // hashes and compares like K (a StringPtr for String keys).
    template <typename Q>
    V* Find(const Q& key) const {
        Entry* entry = FindEntry(key, HashKey::Of(key));
        return entry != _null ? &entry->mValue : _null;
    }
    template <typename Q>
    Entry* FindEntry(const Q& key) const {
        return FindEntry(key, HashKey::Of(key));
    }

    // True when the key was there.
    template <typename Q>
    bool Remove(const Q& key) {
        if (mBuckets == _null || mBucketCount == 0)
            return false;
        _dword hash = HashKey::Of(key);
        Entry** link = &mBuckets[BucketOf(hash, mBucketCount)];
        for (Entry* entry = *link; entry != _null; link = &entry->mBucketNext, entry = *link) {
            if (entry->mHash != hash || !(entry->mKey == key))
                continue;
            *link = entry->mBucketNext;
            if (entry->mPrev != _null)
                entry->mPrev->mNext = entry->mNext;
            else
                mFirst = entry->mNext;
            if (entry->mNext != _null)
                entry->mNext->mPrev = entry->mPrev;
            else
                mLast = entry->mPrev;
            delete entry;
            mCount--;
            return true;
        }
        return false;
    }

    // Removes every entry; the bucket array stays for reuse.
    void Clear() {
        Entry* entry = mFirst;
        while (entry != _null) {
            Entry* next = entry->mNext;
            delete entry;
            entry = next;
        }
        mFirst = mLast = _null;
        mCount = 0;
        if (mBuckets != _null)
            for (_dword i = 0; i < mBucketCount; i++)
                mBuckets[i] = _null;
    }

    // Range iteration over the entries in insertion order.
    class Iterator {
    public:
        explicit Iterator(Entry* entry) : mEntry(entry) {}
        Entry& operator*() const { return *mEntry; }
        Entry* operator->() const { return mEntry; }
        Iterator& operator++() {
            mEntry = mEntry->mNext;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return mEntry != other.mEntry; }

    private:
        Entry* mEntry;
    };
    Iterator begin() const { return Iterator(mFirst); }
    Iterator end() const { return Iterator(_null); }

private:
    static _dword BucketOf(_dword hash, _dword divisor) {
        if (!MC_ASSERT(divisor > 0))
            return 0;
        return hash % divisor;
    }

    bool MakeBuckets() {
        _dword divisor = mBucketCount;
        if (!MC_ASSERT(divisor > 0))
            return false;
        mBuckets = (Entry**)calloc(mBucketCount, sizeof(Entry*));
        if (mBuckets == _null)
            abort(); // nothing sensible can continue without memory
        return true;
    }

    template <typename Q>
    Entry* FindEntry(const Q& key, _dword hash) const {
        if (mBuckets == _null || mBucketCount == 0)
            return _null;
        for (Entry* entry = mBuckets[BucketOf(hash, mBucketCount)]; entry != _null; entry = entry->mBucketNext)
            if (entry->mHash == hash && entry->mKey == key)
                return entry;
        return _null;
    }

    void CopyFrom(const Hash& other) {
        for (Entry* entry = other.mFirst; entry != _null; entry = entry->mNext)
            Insert(entry->mKey, entry->mValue);
    }

    Entry* mFirst;
    Entry* mLast;
    _dword mCount;
    Entry** mBuckets;
    _dword mBucketCount;
};
