/*
 * Checks the growable ring queue: items keep first-in-first-out order when the ring wraps and then
 * doubles, a copy owns its own items, and reading or popping an empty queue logs an error and
 * leaves the queue unchanged.
 */
#include "common/Queue.h"
#include "common/String.h"
#include "common/StringFormatter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(Queue, WrappedRingKeepsItsOrderWhenItGrows) {
    // Offsets the ring so that it wraps before it is full, for several phases.
    for (int shift = 0; shift <= 16; shift++) {
        Queue<String> queue;
        int next = 0, expected = 0;
        for (int i = 0; i < 10; i++)
            queue.PushBack(FormatString(L"%d", next++));
        // Shifts of 10 to 16 all empty the queue because of the clamp; with shift 3, items 0 to 2
        // are popped and the refill runs next up to 19.
        for (int i = 0; i < shift && i < 10; i++, expected++) {
            ASSERT_TRUE(queue.Front() == FormatString(L"%d", expected));
            queue.PopFront();
        }
        while (queue.Count() < 16)
            queue.PushBack(FormatString(L"%d", next++));
        EXPECT_EQ(16u, queue.Capacity());
        queue.PushBack(FormatString(L"%d", next++)); // grows
        EXPECT_EQ(32u, queue.Capacity()) << shift;
        EXPECT_EQ(17u, queue.Count());
        // Indexing counts from the front, so right after growth queue[age] must equal expected
        // plus age.
        for (_dword age = 0; age < queue.Count(); age++)
            ASSERT_TRUE(queue[age] == FormatString(L"%d", expected + (int)age)) << shift << " " << age;
        while (!queue.IsEmpty()) {
            ASSERT_TRUE(queue.Front() == FormatString(L"%d", expected++)) << shift;
            queue.PopFront();
        }
        EXPECT_EQ(next, expected);
    }
}

TEST(Queue, CopyIsDeepAndUnrolled) {
    Queue<String> queue;
    for (int i = 0; i < 16; i++)
        queue.PushBack(FormatString(L"%d", i));
    for (int i = 0; i < 5; i++)
        queue.PopFront();
    for (int i = 16; i < 20; i++)
        queue.PushBack(FormatString(L"%d", i));
    // Five pops then four pushes leave 15 items starting partway into the storage; clearing the
    // original afterwards must not affect the copy.
    Queue<String> copy(queue);
    queue.Clear();
    EXPECT_EQ(0u, queue.Count());
    ASSERT_EQ(15u, copy.Count());
    for (int i = 5; i < 20; i++) {
        ASSERT_TRUE(copy.Front() == FormatString(L"%d", i));
        copy.PopFront();
    }
}

TEST(Queue, ReadingAnEmptyQueueIsReported) {
    LogCapture log;
    Queue<int> queue;
    // Front on an empty queue still hands back a writable slot, but the write is not counted as an
    // item, and the later Front of 8 shows it does not come back.
    queue.Front() = 3;
    EXPECT_TRUE(log.ErrorsHave(L"IsIndexValid( mFront )"));
    EXPECT_EQ(0u, queue.Count());
    queue.PushBack(1);
    queue.PopFront();
    size_t reports = log.Errors().size();
    queue.PopFront();
    EXPECT_GT(log.Errors().size(), reports);
    EXPECT_EQ(0u, queue.Count());
    queue.PushBack(8);
    EXPECT_EQ(8, queue.Front());
}
