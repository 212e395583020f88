/*
 * Exercises the chained Hash table: iteration in insertion order, replacing a value in place,
 * removal from the middle of a chain, and copying. Text keys are hashed with NameHash::Hash1 but
 * compared exactly. Pointer keys serve as their own hash, and a zero bucket count is reported
 * through the log.
 */
#include "common/Hash.h"
#include "common/NameHash.h"
#include "common/StringFormatter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Hash, IteratesInInsertionOrder) {
    Hash<int, int> table;
    // Keys chosen to collide in the 397 buckets and to come out of order.
    const int keys[] = {800, 3, 397 + 3, 1, 794 + 3, 0, 42};
    // 3, 400 and 797 all leave remainder 3 modulo 397, so they share one chain, yet iteration must
    // still follow insertion order.
    for (int i = 0; i < 7; i++)
        table.Insert(keys[i], i);
    table.Insert(3, 100); // replacing keeps the place
    std::vector<int> seen;
    for (auto& entry : table)
        seen.push_back(entry.mKey);
    EXPECT_EQ(std::vector<int>(keys, keys + 7), seen);
    EXPECT_EQ(100, *table.Find(3));
    EXPECT_EQ(2, *table.Find(400));
    EXPECT_EQ(nullptr, table.Find(5));
    EXPECT_TRUE(table.Remove(400));
    EXPECT_EQ(nullptr, table.Find(400));
    // 797 was chained after 400, so removing 400 must leave the link to 797 intact.
    EXPECT_EQ(4, *table.Find(797)); // still reachable past the removed one
    seen.clear();
    for (auto& entry : table)
        seen.push_back(entry.mKey);
    EXPECT_EQ((std::vector<int>{800, 3, 1, 797, 0, 42}), seen);
    EXPECT_EQ(397u, table.BucketCount());
}

TEST(Hash, TextKeysHashWithNameHashOneAndCompareExactly) {
    // Seven buckets for nine names force chains; config.lua and CONFIG.LUA stay two entries
    // because comparison is exact.
    Hash<String, int> table(7);
    const wchar_t* names[] = {L"config.lua", L"CONFIG.LUA", L"launcher.lua", L"a", L"b", L"c", L"d", L"e", L"f"};
    for (int i = 0; i < 9; i++)
        table.Insert(names[i], i);
    EXPECT_EQ(9u, table.Count());
    for (int i = 0; i < 9; i++) {
        auto* entry = table.FindEntry(StringPtr(names[i]));
        ASSERT_NE(nullptr, entry) << i;
        EXPECT_EQ(i, entry->mValue);
        EXPECT_EQ(NameHash::Hash1(names[i]), entry->mHash);
    }
    // The lookup must miss even though the name differs only in case.
    EXPECT_EQ(nullptr, table.Find(L"Config.lua"));
    // The copy, taken before Clear, must keep every entry and the insertion order, which is values
    // 0 to 8.
    Hash<String, int> copy(table);
    table.Clear();
    EXPECT_EQ(0u, table.Count());
    EXPECT_EQ(nullptr, table.Find(L"a"));
    EXPECT_EQ(1, *copy.Find(L"CONFIG.LUA"));
    int order = 0;
    for (auto& entry : copy)
        EXPECT_EQ(order++, entry.mValue);
}

TEST(Hash, PointerKeysAreTheirOwnHash) {
    int a = 0, b = 0;
    Hash<int*, const wchar_t*> table;
    table.Insert(&a, L"a");
    table.Insert(&b, L"b");
    EXPECT_STREQ(L"b", *table.Find(&b));
    // The stored hash is the pointer's address truncated to 32 bits.
    EXPECT_EQ((_dword)(uintptr_t)&a, table.FindEntry(&a)->mHash);
}

TEST(Hash, ZeroBucketsIsReported) {
    LogCapture log;
    Hash<int, int> table(0);
    // With zero buckets the insert fails its divisor assertion, returns null and stores nothing.
    EXPECT_EQ(nullptr, table.Insert(1, 1));
    EXPECT_TRUE(log.ErrorsHave(L"divisor > 0"));
    EXPECT_EQ(0u, table.Count());
    EXPECT_EQ(nullptr, table.Find(1));
}
