/*
 * Checks the growable stack: items pop in reverse order across growth, and popping an empty stack
 * logs an error and changes nothing.
 */
#include "common/Stack.h"
#include "common/String.h"
#include "common/StringFormatter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(Stack, PopsInReverseOrderAcrossGrowth) {
    Stack<String> stack;
    for (int i = 0; i < 20; i++)
        stack.Push(FormatString(L"%d", i));
    EXPECT_EQ(20u, stack.Length());
    // After 20 pushes the capacity is 32, not 20.
    EXPECT_EQ(32u, stack.Capacity());
    for (int i = 19; i >= 0; i--) {
        ASSERT_TRUE(stack.Top() == FormatString(L"%d", i));
        stack.Pop();
    }
    EXPECT_TRUE(stack.IsEmpty());
}

TEST(Stack, MisuseOnEmptyIsReportedAndDoesNothing) {
    LogCapture log;
    Stack<int> stack;
    stack.Pop();
    EXPECT_TRUE(log.ErrorsHave(L"mLength > 0"));
    EXPECT_EQ(0u, stack.Length());
    stack.Top() = 5; // scratch item, not stored
    EXPECT_EQ(0u, stack.Length());
    stack.Push(1);
    stack.Pop();
    size_t reports = log.Errors().size();
    // A second pop past empty must log again, not only the first time.
    stack.Pop();
    EXPECT_GT(log.Errors().size(), reports);
    EXPECT_EQ(0u, stack.Length());
}
