/*
 * Tests Array growth, copying and bad-index handling, and OrderedArray insertion order and key
 * lookup in each ordering mode, including ordering by a separate key extractor.
 */
#include "common/Array.h"
#include "common/String.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Array, GrowsByDoublingFromSixteen) {
    struct Case {
        int appends;
        _dword capacity;
    } cases[] = {{0, 0}, {1, 16}, {16, 16}, {17, 32}, {33, 64}, {64, 64}, {65, 128}};
    for (const Case& c : cases) {
        Array<int> items;
        for (int i = 0; i < c.appends; i++)
            EXPECT_EQ((_dword)i, items.Append(i * 3));
        // Above, Append returns each item's index; the message here names the failing case by its
        // append count.
        EXPECT_EQ(c.capacity, items.Capacity()) << c.appends;
        EXPECT_EQ((_dword)c.appends, items.Length());
        for (int i = 0; i < c.appends; i++)
            ASSERT_EQ(i * 3, items[i]);
    }
}

TEST(Array, KeepsOwnedTextAcrossGrowthAndCopies) {
    Array<String> items;
    for (int i = 0; i < 40; i++)
        items.Append(String(L"item") + (_char)(L'A' + i % 26));
    // The copy must hold its own strings: changing items[0] afterwards leaves copy[0] as itemA,
    // and index 39 carries letter 39 mod 26 = 13, which is N.
    Array<String> copy(items);
    items[0] = L"changed";
    EXPECT_TRUE(copy[0] == L"itemA");
    EXPECT_TRUE(copy[39] == L"itemN");
    EXPECT_EQ(40u, copy.Length());
}

TEST(Array, InvalidIndexIsReportedAndHarmless) {
    LogCapture log;
    Array<int> items;
    items.Append(7);
    // An out-of-range write goes to spare storage and logs the failed index check instead of
    // touching the one real item.
    items[5] = 99; // lands in scratch storage
    EXPECT_EQ(7, items[0]);
    EXPECT_EQ(1u, items.Length());
    EXPECT_TRUE(log.ErrorsHave(L"IsIndexValid( index )"));
}

static std::vector<int> Items(const Array<int>& items) {
    std::vector<int> out;
    for (int v : items)
        out.push_back(v);
    return out;
}

TEST(OrderedArray, InsertKeepsTheOrderOfItsMode) {
    // The input repeats 3 and 9; 4 is missing and 10 lies past every value, so both of those
    // lookups give -1 in each mode.
    const int input[] = {5, 1, 9, 3, 3, 7, 0, 9};
    struct Case {
        ArrayOrder order;
        std::vector<int> expected;
    } cases[] = {
        {_ORDER_ASCENDING, {0, 1, 3, 3, 5, 7, 9, 9}},
        {_ORDER_DESCENDING, {9, 9, 7, 5, 3, 3, 1, 0}},
        {_ORDER_APPEND, {5, 1, 9, 3, 3, 7, 0, 9}},
    };
    for (const Case& c : cases) {
        OrderedArray<int> items(c.order);
        for (int v : input)
            items.Insert(v);
        EXPECT_EQ(c.expected, Items(items)) << c.order;
        EXPECT_GE(items.FindKey(7), 0);
        EXPECT_EQ(7, items[items.FindKey(7)]);
        EXPECT_EQ(-1, items.FindKey(4));
        EXPECT_EQ(-1, items.FindKey(10));
    }
}

struct Named {
    int mKey;
    const wchar_t* mName;
};
struct NamedKey {
    typedef int Key;
    // NamedKey makes OrderedArray order and search by mKey instead of comparing whole items.
    static int Of(const Named& item) { return item.mKey; }
};

TEST(OrderedArray, OrdersByAKeyAndKeepsEqualKeysInArrivalOrder) {
    OrderedArray<Named, NamedKey> items(_ORDER_ASCENDING);
    items.Insert({2, L"b1"});
    items.Insert({1, L"a"});
    items.Insert({2, L"b2"});
    items.Insert({0, L"z"});
    // Insert returns the position: a third item with key 2 goes after b1 and b2, at index 4, so
    // equal keys keep arrival order.
    EXPECT_EQ(4u, items.Insert({2, L"b3"}));
    const wchar_t* expected[] = {L"z", L"a", L"b1", L"b2", L"b3"};
    ASSERT_EQ(5u, items.Length());
    for (_dword i = 0; i < 5; i++)
        EXPECT_STREQ(expected[i], items[i].mName) << i;
    EXPECT_EQ(2, items[items.FindKey(2)].mKey);
}
