// Doubly linked list with value semantics. Nodes stay where they are while
// others come and go, so callers may keep node pointers as handles.
#pragma once

#include "common/Types.h"

#include <utility>

template <typename T>
class Link {
public:
    struct Node {
        T mValue;
        Node* mPrev;
        Node* mNext;

        explicit Node(const T& value) : mValue(value), mPrev(_null), mNext(_null) {}
    };

    Link() : mHead(_null), mTail(_null), mCount(0) {}
    Link(const Link& other) : Link() { CopyFrom(other); }
    ~Link() { Clear(); }

    Link& operator=(const Link& other) {
        if (this != &other) {
            Clear();
            CopyFrom(other);
        }
        return *this;
    }

    Node* Head() const { return mHead; }
    Node* Tail() const { return mTail; }
    _dword Count() const { return mCount; }
    bool IsEmpty() const { return mCount == 0; }

    // A new node after the given one, or at the head when none is given.
    Node* InsertAfter(Node* after, const T& value) { return InsertNodeAfter(after, new Node(value)); }
    Node* InsertHead(const T& value) { return InsertAfter(_null, value); }
    Node* InsertTail(const T& value) { return InsertAfter(mTail, value); }

    // Links a node made with new Node(...); the list owns it from then on.
    Node* InsertNodeAfter(Node* after, Node* node) {
        if (!MC_ASSERT(node != _null))
            return _null;
        node->mPrev = after;
        node->mNext = after != _null ? after->mNext : mHead;
        if (node->mNext != _null)
            node->mNext->mPrev = node;
        else
            mTail = node;
        if (after != _null)
            after->mNext = node;
        else
            mHead = node;
        mCount++;
        return node;
    }

    // Unlinks and deletes the node; the caller must not use it afterwards.
    void Remove(Node* node) {
        if (!MC_ASSERT(node != _null))
            return;
        if (node->mPrev != _null)
            node->mPrev->mNext = node->mNext;
        else
            mHead = node->mNext;
        if (node->mNext != _null)
            node->mNext->mPrev = node->mPrev;
        else
            mTail = node->mPrev;
        mCount--;
        delete node;
    }

    // The first node holding an equal value, or null.
    Node* Find(const T& value) const {
        for (Node* node = mHead; node != _null; node = node->mNext)
            if (node->mValue == value)
                return node;
        return _null;
    }

    void Clear() {
        Node* node = mHead;
        while (node != _null) {
            Node* next = node->mNext;
            delete node;
            node = next;
        }
        mHead = mTail = _null;
        mCount = 0;
    }

    // Iteration from head to tail over the values.
    class Iterator {
    public:
        explicit Iterator(Node* node) : mNode(node) {}
        T& operator*() const { return mNode->mValue; }
        Iterator& operator++() {
            mNode = mNode->mNext;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return mNode != other.mNode; }
        Node* GetNode() const { return mNode; }

    private:
        Node* mNode;
    };
    Iterator begin() const { return Iterator(mHead); }
    Iterator end() const { return Iterator(_null); }

private:
    void CopyFrom(const Link& other) {
        for (Node* node = other.mHead; node != _null; node = node->mNext)
            InsertTail(node->mValue);
    }

    Node* mHead;
    Node* mTail;
    _dword mCount;
};
