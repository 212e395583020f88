// Last-in first-out stack with value semantics; the top is the last item.
// Storage grows like Array's.
#pragma once

#include "common/Array.h"

template <typename T>
class Stack : protected Array<T> {
public:
    using Array<T>::Length;
    using Array<T>::Capacity;
    using Array<T>::Clear;

    bool IsEmpty() const { return mLength == 0; }

    void Push(const T& item) { Array<T>::Append(item); }
    void Push(T&& item) { Array<T>::Append(std::move(item)); }

    // On an empty stack this reports the misuse and does nothing.
    void Pop() {
        if (!MC_ASSERT(mLength > 0))
            return;
        mItems[--mLength].~T();
    }

    // On an empty stack this reports the misuse and yields a scratch item.
    T& Top() {
        if (!MC_ASSERT(mLength > 0))
            return InvalidIndexItem<T>();
        return mItems[mLength - 1];
    }
    const T& Top() const { return const_cast<Stack*>(this)->Top(); }

    // Item by depth: 0 is the top.
    T& operator[](_dword depth) { return Array<T>::operator[](mLength - 1 - depth); }

private:
    using Array<T>::mLength;
    using Array<T>::mItems;
};
