/*
 * Tests ByteBuffer ownership rules: borrowing outside bytes, copying them when resized, appending,
 * adopting a malloc block, and referring to its own block without losing it.
 */
#include "common/ByteBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string.h>

TEST(ByteBuffer, StartsEmptyButOwning) {
    ByteBuffer buffer;
    EXPECT_TRUE(buffer.Owns());
    EXPECT_EQ(0u, buffer.Size());
    EXPECT_EQ(nullptr, buffer.Data());
    EXPECT_EQ(nullptr, buffer.Cursor());
    EXPECT_TRUE(buffer.Name().IsEmpty());
}

TEST(ByteBuffer, ResizeOfBorrowedBytesMakesAnOwnedCopy) {
    char outside[] = "0123456789";
    struct Case {
        _dword size;
        _dword offset;
        bool owns;
        _dword cursor;
    } cases[] = {
        {10, 4, false, 4}, // same size: nothing happens
        {6, 4, true, 4},
        {3, 4, true, 3}, // the cursor is clamped to the new end
        {14, 9, true, 9},
        {0, 2, true, 0},
    };
    // Each case borrows the same 10 bytes, moves the cursor and resizes: any size other than 10
    // makes an owned copy, and a cursor past the new end is pulled back to it.
    for (const Case& c : cases) {
        ByteBuffer buffer;
        buffer.SetName(L"name");
        buffer.Set(outside, 10, false);
        EXPECT_FALSE(buffer.Owns());
        buffer.SetOffset(c.offset);
        ASSERT_TRUE(buffer.Resize(c.size));
        EXPECT_EQ(c.owns, buffer.Owns()) << c.size;
        EXPECT_EQ(c.size, buffer.Size());
        EXPECT_EQ(c.cursor, buffer.Offset()) << c.size;
        if (c.owns && c.size != 0) {
            EXPECT_NE((_byte*)outside, buffer.Data());
        }
        // Only the bytes both sizes share are compared: 6 when shrinking to 6, all 10 when growing
        // to 14.
        _dword keep = c.size < 10 ? c.size : 10;
        EXPECT_EQ(0, memcmp(outside, buffer.Data(), keep));
        EXPECT_TRUE(buffer.Name() == L"name");
    }
    // Resizing a borrowed buffer never writes into the bytes it borrowed.
    EXPECT_STREQ("0123456789", outside);
}

TEST(ByteBuffer, AppendToEmptyGivesExactlyTheBytes) {
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.Append("abc", 3));
    EXPECT_TRUE(buffer.Owns());
    ASSERT_EQ(3u, buffer.Size());
    EXPECT_EQ(0, memcmp("abc", buffer.Data(), 3));
    EXPECT_EQ(0u, buffer.Offset());
    buffer.SetOffset(2);
    // The source lies inside the buffer's own block, which may move as it grows; the result must
    // still be abcab, with the cursor left at 2.
    ASSERT_TRUE(buffer.Append(buffer.Data(), 2)); // its own bytes
    EXPECT_EQ(0, memcmp("abcab", buffer.Data(), 5));
    EXPECT_EQ(2u, buffer.Offset());
    _byte* before = buffer.Data();
    // A zero-length append keeps the very same block.
    EXPECT_TRUE(buffer.Append("x", 0));
    EXPECT_EQ(before, buffer.Data());
}

TEST(ByteBuffer, SetCopiesOrRefersAndAdoptOwns) {
    char source[] = "hello";
    ByteBuffer buffer;
    ASSERT_TRUE(buffer.Set(source, 5, true));
    EXPECT_TRUE(buffer.Owns());
    EXPECT_NE((_byte*)source, buffer.Data());
    ASSERT_TRUE(buffer.Set(source, 5, false));
    EXPECT_FALSE(buffer.Owns());
    EXPECT_EQ((_byte*)source, buffer.Data());
    EXPECT_EQ(buffer.Data(), buffer.Cursor());
    void* block = malloc(4);
    // Adopt takes the malloc block as owned, so Reset frees it and leaves an empty owning buffer.
    buffer.Adopt(block, 4);
    EXPECT_TRUE(buffer.Owns());
    EXPECT_EQ(block, (void*)buffer.Data());
    buffer.Reset(); // frees the adopted block
    EXPECT_TRUE(buffer.Owns());
    EXPECT_EQ(nullptr, buffer.Data());

    LogCapture log;
    // A null source with a nonzero size fails, logs the checked expression and leaves the buffer
    // empty.
    EXPECT_FALSE(buffer.Set(nullptr, 5, false));
    EXPECT_EQ(0u, buffer.Size());
    EXPECT_TRUE(log.ErrorsHave(L"source != _null || size == 0"));
}

TEST(ByteBuffer, ReferringToItsOwnBlockKeepsItAlive) {
    ByteBuffer buffer;
    buffer.Set("abcd", 4, true);
    // Referring to its own block must not free it: the buffer keeps owning the same four bytes.
    ASSERT_TRUE(buffer.Set(buffer.Data(), 4, false));
    EXPECT_TRUE(buffer.Owns());
    EXPECT_EQ(0, memcmp("abcd", buffer.Data(), 4));
    // Copying bytes 1 and 2 of its own block gives exactly bc, two bytes long.
    ASSERT_TRUE(buffer.Set(buffer.Data() + 1, 2, true));
    EXPECT_EQ(0, memcmp("bc", buffer.Data(), 2));
    EXPECT_EQ(2u, buffer.Size());
}
