// Growable array with value semantics: items are copied in and out, storage
// doubles when full (16 at least).
#pragma once

#include "common/Types.h"

#include <new>
#include <stdlib.h>
#include <utility>

template <typename T>
class Array {
public:
    Array() : mCapacity(0), mLength(0), mItems(_null) {}
    Array(const Array& other) : mCapacity(0), mLength(0), mItems(_null) { CopyFrom(other); }
    Array(Array&& other) : mCapacity(other.mCapacity), mLength(other.mLength), mItems(other.mItems) {
        other.mCapacity = other.mLength = 0;
        other.mItems = _null;
    }
    ~Array() { Release(); }

    Array& operator=(const Array& other) {
        if (this != &other) {
            Release();
            CopyFrom(other);
        }
        return *this;
    }
    Array& operator=(Array&& other) {
        if (this != &other) {
            Release();
            mCapacity = other.mCapacity;
            mLength = other.mLength;
            mItems = other.mItems;
            other.mCapacity = other.mLength = 0;
            other.mItems = _null;
        }
        return *this;
    }

    _dword Length() const { return mLength; }
    _dword Capacity() const { return mCapacity; }
    bool IsIndexValid(_dword index) const { return index < mLength; }

    // Returns the index of the new item.
    _dword Append(const T& item) {
        if (mLength == mCapacity)
            Grow();
        new (&mItems[mLength]) T(item);
        return mLength++;
    }
    _dword Append(T&& item) {
        if (mLength == mCapacity)
            Grow();
        new (&mItems[mLength]) T(std::move(item));
        return mLength++;
    }

    // Inserts before index (index == length appends).
    void InsertAt(_dword index, const T& item) {
        if (!MC_ASSERT(index <= mLength))
            return;
        T copy(item); // item may live inside this array
        if (mLength == mCapacity)
            Grow();
        new (&mItems[mLength]) T();
        for (_dword i = mLength; i > index; i--)
            mItems[i] = std::move(mItems[i - 1]);
        mItems[index] = std::move(copy);
        mLength++;
    }

    void RemoveAt(_dword index) {
        if (!MC_ASSERT(IsIndexValid( index )))
            return;
        for (_dword i = index; i + 1 < mLength; i++)
            mItems[i] = std::move(mItems[i + 1]);
        mItems[--mLength].~T();
    }

    T& operator[](_dword index) {
        if (!MC_ASSERT(IsIndexValid( index )))
            return InvalidIndexItem<T>();
        return mItems[index];
    }
    const T& operator[](_dword index) const { return const_cast<Array*>(this)->operator[](index); }

    // Index of the first item equal to the given one, or -1.
    int Find(const T& item) const {
        for (_dword i = 0; i < mLength; i++)
            if (mItems[i] == item)
                return (int)i;
        return -1;
    }

    T* Items() { return mItems; }
    const T* Items() const { return mItems; }
    T* begin() { return mItems; }
    T* end() { return mItems + mLength; }
    const T* begin() const { return mItems; }
    const T* end() const { return mItems + mLength; }

    void Clear() {
        for (_dword i = 0; i < mLength; i++)
            mItems[i].~T();
        mLength = 0;
    }

protected:
    void Grow() {
        _dword capacity = mCapacity == 0 ? 16 : mCapacity * 2;
        T* items = (T*)malloc(sizeof(T) * (size_t)capacity);
        if (items == _null)
            abort(); // nothing sensible can continue without memory
        for (_dword i = 0; i < mLength; i++) {
            new (&items[i]) T(std::move(mItems[i]));
            mItems[i].~T();
        }
        free(mItems);
        mItems = items;
        mCapacity = capacity;
    }
    void CopyFrom(const Array& other) {
        if (other.mLength == 0)
            return;
        mItems = (T*)malloc(sizeof(T) * (size_t)other.mCapacity);
        if (mItems == _null)
            abort();
        mCapacity = other.mCapacity;
        for (_dword i = 0; i < other.mLength; i++)
            new (&mItems[i]) T(other.mItems[i]);
        mLength = other.mLength;
    }
    void Release() {
        Clear();
        free(mItems);
        mItems = _null;
        mCapacity = 0;
    }

    _dword mCapacity;
    _dword mLength;
    T* mItems;
};

// How an ordered array places a new item.
enum ArrayOrder {
    _ORDER_ASCENDING = 0,
    _ORDER_DESCENDING = 1,
    _ORDER_APPEND = 2, // no ordering: new items go to the end
};

// The key an ordered array sorts by: the item itself unless told otherwise.
template <typename T>
struct ArrayItemKey {
    typedef T Key;
    static const T& Of(const T& item) { return item; }
};

// An array kept sorted by a key on every insertion (binary search), or, in
// the append mode, in insertion order. Items with equal keys keep their
// insertion order.
template <typename T, typename KeyOf = ArrayItemKey<T>>
class OrderedArray : public Array<T> {
public:
    typedef typename KeyOf::Key Key;

    explicit OrderedArray(ArrayOrder order = _ORDER_ASCENDING) : mOrder(order) {}

    ArrayOrder Order() const { return mOrder; }

    // Returns the index the item landed at.
    _dword Insert(const T& item) {
        if (mOrder == _ORDER_APPEND)
            return Array<T>::Append(item);
        _dword index = UpperBound(KeyOf::Of(item));
        Array<T>::InsertAt(index, item);
        return index;
    }

    // Index of an item with this key, or -1. The append mode searches linearly.
    int FindKey(const Key& key) const {
        if (mOrder == _ORDER_APPEND) {
            for (_dword i = 0; i < this->mLength; i++)
                if (!(KeyOf::Of(this->mItems[i]) < key) && !(key < KeyOf::Of(this->mItems[i])))
                    return (int)i;
            return -1;
        }
        _dword index = LowerBound(key);
        if (index < this->mLength && !Before(key, KeyOf::Of(this->mItems[index])))
            return (int)index;
        return -1;
    }

private:
    // True when a key belongs strictly before b in this array's order.
    bool Before(const Key& a, const Key& b) const { return mOrder == _ORDER_DESCENDING ? b < a : a < b; }

    // First index whose key does not come before the given one.
    _dword LowerBound(const Key& key) const {
        _dword low = 0, high = this->mLength;
        while (low < high) {
            _dword middle = low + (high - low) / 2;
            if (Before(KeyOf::Of(this->mItems[middle]), key))
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }
    // First index whose key comes after the given one.
    _dword UpperBound(const Key& key) const {
        _dword low = 0, high = this->mLength;
        while (low < high) {
            _dword middle = low + (high - low) / 2;
            if (Before(key, KeyOf::Of(this->mItems[middle])))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    }

    ArrayOrder mOrder;
};
