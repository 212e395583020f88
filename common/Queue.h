// First-in first-out queue over a ring buffer of capacity + 1 slots: mFront
// is the oldest item, mBack the slot the next item goes to, both advancing
// modulo capacity + 1. When full the storage doubles (16 at least) and the
// ring is unrolled so the oldest item lands at slot 0; order never changes.
//
// Only occupied slots hold constructed items; the others are raw storage.
#pragma once

#include "common/Types.h"

#include <new>
#include <stdlib.h>
#include <utility>

template <typename T>
class Queue {
public:
    Queue() : mCapacity(0), mCount(0), mFront(0), mBack(0), mItems(_null) {}
    Queue(const Queue& other) : Queue() { CopyFrom(other); }
    ~Queue() { Release(); }

    Queue& operator=(const Queue& other) {
        if (this != &other) {
            Release();
            CopyFrom(other);
        }
        return *this;
    }

    _dword Count() const { return mCount; }
    _dword Capacity() const { return mCapacity; }
    bool IsEmpty() const { return mCount == 0; }

    // True for a slot that holds a queued item.
    bool IsIndexValid(_dword index) const {
        if (mCount == 0 || index > mCapacity)
            return false;
        _dword offset = index >= mFront ? index - mFront : index + Slots() - mFront;
        return offset < mCount;
    }

    void PushBack(const T& item) {
        T copy(item); // the item may live inside this queue
        if (mCount == mCapacity)
            Grow();
        new (&mItems[mBack]) T(std::move(copy));
        mBack = Next(mBack);
        mCount++;
    }

    // The oldest item; on an empty queue the misuse is reported and a
    // scratch item is yielded.
    T& Front() {
        if (!MC_ASSERT(IsIndexValid( mFront )))
            return InvalidIndexItem<T>();
        return mItems[mFront];
    }
    const T& Front() const { return const_cast<Queue*>(this)->Front(); }

    // Removes the oldest item; reported and ignored on an empty queue.
    void PopFront() {
        if (!MC_ASSERT(IsIndexValid( mFront )))
            return;
        mItems[mFront].~T();
        mFront = Next(mFront);
        mCount--;
    }

    // Item by age: 0 is the front.
    T& operator[](_dword age) {
        _dword index = mCapacity == 0 ? 0 : (mFront + age) % Slots();
        if (!MC_ASSERT(age < mCount && IsIndexValid( index )))
            return InvalidIndexItem<T>();
        return mItems[index];
    }

    void Clear() {
        while (mCount > 0) {
            mItems[mFront].~T();
            mFront = Next(mFront);
            mCount--;
        }
        mFront = mBack = 0;
    }

private:
    _dword Slots() const { return mCapacity + 1; }
    _dword Next(_dword index) const { return index + 1 == Slots() ? 0 : index + 1; }

    void Grow() {
        _dword capacity = mCapacity == 0 ? 16 : mCapacity * 2;
        T* items = (T*)malloc(sizeof(T) * ((size_t)capacity + 1));
        if (items == _null)
            abort(); // nothing sensible can continue without memory
        _dword index = mFront;
        for (_dword i = 0; i < mCount; i++) {
            new (&items[i]) T(std::move(mItems[index]));
            mItems[index].~T();
            index = Next(index);
        }
        free(mItems);
        mItems = items;
        mCapacity = capacity;
        mFront = 0;
        mBack = mCount;
    }
    void CopyFrom(const Queue& other) {
        if (other.mCount == 0)
            return;
        mItems = (T*)malloc(sizeof(T) * ((size_t)other.mCapacity + 1));
        if (mItems == _null)
            abort();
        mCapacity = other.mCapacity;
        _dword index = other.mFront;
        for (_dword i = 0; i < other.mCount; i++) {
            new (&mItems[i]) T(other.mItems[index]);
            index = other.Next(index);
        }
        mCount = other.mCount;
        mFront = 0;
        mBack = mCount;
    }
    void Release() {
        Clear();
        free(mItems);
        mItems = _null;
        mCapacity = 0;
    }

    _dword mCapacity;
    _dword mCount;
    _dword mFront;
    _dword mBack;
    T* mItems;
};
