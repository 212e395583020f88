/*
 * Tests the doubly linked Link list: inserting at the head with a null anchor, after given nodes
 * and at the tail, removing nodes, copying, clearing, and refusing a null node. Values checks that
 * forward iteration and the backward mPrev chain agree.
 */
#include "common/Link.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

static std::vector<int> Values(const Link<int>& list) {
    std::vector<int> out;
    for (int v : list)
        out.push_back(v);
    // The backward links must agree.
    std::vector<int> back;
    // Walking from Tail through mPrev and prepending each value rebuilds the forward order, so a
    // broken back link shows up as a mismatch.
    for (Link<int>::Node* node = list.Tail(); node != nullptr; node = node->mPrev)
        back.insert(back.begin(), node->mValue);
    EXPECT_EQ(out, back);
    return out;
}

TEST(Link, InsertsAfterNodesOrAtTheHead) {
    Link<int> list;
    Link<int>::Node* two = list.InsertAfter(nullptr, 2);
    // A null anchor inserts at the head, so after these two calls the list is 1, 2.
    list.InsertAfter(nullptr, 1);
    list.InsertAfter(two, 4);
    // Inserting twice after the same node puts the newer value first, giving 1, 2, 3, 4.
    list.InsertAfter(two, 3);
    list.InsertTail(5);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), Values(list));
    EXPECT_EQ(5u, list.Count());
    list.Remove(list.Head());
    list.Remove(list.Find(4));
    list.Remove(list.Tail());
    EXPECT_EQ((std::vector<int>{2, 3}), Values(list));
    Link<int> copy(list);
    list.Clear();
    EXPECT_EQ((std::vector<int>{2, 3}), Values(copy));
    EXPECT_EQ(0u, list.Count());
    EXPECT_EQ(nullptr, list.Head());
}

TEST(Link, InsertingANullNodeIsReported) {
    LogCapture log;
    Link<int> list;
    list.InsertTail(1);
    // The null node is refused with an assertion and a null result, and the list is left
    // untouched.
    EXPECT_EQ(nullptr, list.InsertNodeAfter(list.Head(), nullptr));
    EXPECT_TRUE(log.ErrorsHave(L"node != _null"));
    EXPECT_EQ((std::vector<int>{1}), Values(list));
}
