/*
 * Checks the memory and string layer: allocation limits, reference-counted shared buffers guarded
 * by a header word, StringPtr searches and comparisons, owning String edits, the page pool that
 * serves Strings made on the UI thread, and the random generator. Capacity counts the terminator,
 * and a Capacity of 0 marks text not owned on the heap, either gEmptyText or a pool chunk.
 */
#include "common/Memory.h"
#include "common/String.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

TEST(Memory, AllocateRefusesZeroAndHugeSizesSilently) {
    LogCapture log;
    // Zero and oversized requests return null without writing any trace or error.
    EXPECT_EQ(Memory::Allocate(0), nullptr);
    EXPECT_EQ(Memory::Allocate(0x7FFFFFFF), nullptr);
    EXPECT_TRUE(log.Trace().empty());
    EXPECT_TRUE(log.Errors().empty());
    void* p = Memory::Allocate(16);
    ASSERT_NE(p, nullptr);
    Memory::Free(p);
    Memory::Free(nullptr);
}

TEST(SharedBuffer, CountsHoldersAndChecksTheMagic) {
    EXPECT_EQ(SharedBuffer::Create(0), nullptr);
    const char source[4] = {'a', 'b', 'c', 'd'};
    void* buffer = SharedBuffer::Create(4, source);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(memcmp(buffer, source, 4), 0);
    // The header word two dwords before the data must hold this constant, and Release checks it
    // before touching the buffer.
    EXPECT_EQ(((_dword*)buffer)[-2], 0x4642544Eu);
    EXPECT_EQ(SharedBuffer::AddRef(buffer), buffer);
    // One Create and one AddRef make two holders: the first Release returns false, the last
    // returns true, and null counts as already released.
    EXPECT_FALSE(SharedBuffer::Release(buffer));
    EXPECT_TRUE(SharedBuffer::Release(buffer));
    EXPECT_TRUE(SharedBuffer::Release(nullptr));

    // A block that is not a shared buffer is refused with the report.
    LogCapture log;
    _dword fake[4] = {0x12345678, 1, 0, 0};
    // fake + 2 puts a wrong header word two dwords before the pointer; the unchanged fake[1] shows
    // that Release wrote nothing.
    EXPECT_FALSE(SharedBuffer::Release(fake + 2));
    EXPECT_TRUE(log.ErrorsHave(L"Assertion Failed : ( (_dword*) realbuffer )[0] == 0x4642544E"));
    EXPECT_EQ(fake[1], 1u);
}

TEST(StringPtr, SearchesAndComparisons) {
    StringPtr null(nullptr);
    EXPECT_EQ(null.Length(), 0u);
    EXPECT_EQ(null.Text(), gEmptyText);

    StringPtr text(L"Hello World");
    EXPECT_EQ(text.Find(L'o'), 4);
    EXPECT_EQ(text.FindLast(L'o'), 7);
    // Searching for the terminator or for an empty needle finds nothing, and passing true turns on
    // case folding.
    EXPECT_EQ(text.Find(L'\0'), -1);
    EXPECT_EQ(text.Find(L'z'), -1);
    EXPECT_EQ(text.Find(L"World"), 6);
    EXPECT_EQ(text.Find(L"world"), -1);
    EXPECT_EQ(text.Find(L"world", true), 6);
    EXPECT_EQ(text.Find(L""), -1);
    EXPECT_TRUE(text.StartsWith(L"Hello"));
    EXPECT_TRUE(text.StartsWith(L"Hello World"));
    EXPECT_FALSE(text.StartsWith(L"Hello World!"));
    EXPECT_FALSE(text.StartsWith(L""));
    EXPECT_TRUE(text.StartsWith(L"hello", true));
    EXPECT_TRUE(text.FirstCharIs(L'H'));
    EXPECT_FALSE(text.FirstCharIs(L'\0'));
    EXPECT_FALSE(StringPtr(L"").FirstCharIs(L'\0'));

    EXPECT_EQ(StringPtr(L"abc").Compare(L"abd"), -1);
    EXPECT_EQ(StringPtr(L"abd").Compare(L"abc"), 1);
    EXPECT_EQ(StringPtr(L"ABC").Compare(L"abc", true), 0);
    EXPECT_NE(StringPtr(L"ABC").Compare(L"abc"), 0);
    // Only ASCII letters fold: the fullwidth letters stay different.
    EXPECT_NE(StringPtr(L"\xFF21").Compare(L"\xFF41", true), 0);
    // Code units compare unsigned.
    EXPECT_EQ(StringPtr(L"\xE000").Compare(L"a"), 1);
    EXPECT_TRUE(StringPtr(L"x") == L"x");
    EXPECT_TRUE(StringPtr(L"x") != L"X");
}

TEST(String, AssignmentOwnsAndReleases) {
    String s(L"hello");
    EXPECT_EQ(s.Length(), 5u);
    EXPECT_EQ(s.Capacity(), 6u);
    // Assigning empty text frees the buffer and points Text at the shared gEmptyText.
    s = L"";
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Text(), gEmptyText);

    // An embedded NUL shortens the string.
    const _char withNul[] = {L'a', L'b', 0, L'c'};
    s.Assign(withNul, 4);
    EXPECT_EQ(s.Length(), 2u);
    EXPECT_TRUE(s == L"ab");

    // Growth takes exactly what is needed.
    String t(L"ab");
    t.Append(L"cdef");
    // "ab" plus "cdef" is 6 units plus the terminator, so 7, with no spare room.
    EXPECT_EQ(t.Capacity(), 7u);
    String copy(t);
    copy.Append(L'!');
    EXPECT_TRUE(t == L"abcdef");
    EXPECT_TRUE(copy == L"abcdef!");
}

TEST(String, SubstringInsertErase) {
    String s(L"abcdef");
    EXPECT_TRUE(s.SubString(2, 2) == L"cd");
    EXPECT_TRUE(s.SubString(4, 100) == L"ef");
    EXPECT_TRUE(s.SubString(6).IsEmpty());
    // A start at or past the end gives an empty result instead of failing, and a count that runs
    // too long is clamped.
    EXPECT_TRUE(s.SubString(60).IsEmpty());

    String t(L"abc");
    t.Insert(3, L"X");
    EXPECT_TRUE(t == L"abcX");
    // Position 5 is past the end of the 4-unit text, so nothing is inserted, while position 3
    // above, equal to the length, appended.
    t.Insert(5, L"Y");
    EXPECT_TRUE(t == L"abcX");
    t.Insert(0, L'>');
    EXPECT_TRUE(t == L">abcX");
    t.Insert(1, L"12345", 2);
    EXPECT_TRUE(t == L">12abcX");

    // Inserting a string into itself, with and without reallocation.
    String self(L"xyz");
    // The source is the string's own buffer: inserting "xyz" into "xyz" at 1 gives x, xyz, yz.
    self.Insert(1, self.Text());
    EXPECT_TRUE(self == L"xxyzyz");
    String roomy(L"0123456789");
    // Erase(5) drops everything from index 5, leaving "01234" in the same buffer, so the insert of
    // units 3 and 4 reads from storage that it also shifts.
    roomy.Erase(5);
    roomy.Insert(0, roomy.Text() + 3, 2);
    EXPECT_TRUE(roomy == L"3401234");

    String e(L"abcdef");
    e.Erase(1, 2);
    EXPECT_TRUE(e == L"adef");
    e.Erase(10);
    EXPECT_TRUE(e == L"adef");
    e.Erase(2, 100);
    EXPECT_TRUE(e == L"ad");
    e.Erase(0);
    EXPECT_TRUE(e.IsEmpty());
    EXPECT_EQ(e.Capacity(), 0u);
}

TEST(String, TrimReplaceLowercase) {
    struct Case {
        const wchar_t* text;
        const wchar_t* left;
        const wchar_t* right;
        const wchar_t* both;
    } cases[] = {
        {L"  a b \t", L"a b \t", L"  a b", L"a b"},
        {L"\t\t", L"", L"", L""},
        {L"", L"", L"", L""},
        {L"x", L"x", L"x", L"x"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(String(c.text).TrimLeft(L" \t") == c.left) << c.text;
        EXPECT_TRUE(String(c.text).TrimRight(L" \t") == c.right) << c.text;
        EXPECT_TRUE(String(c.text).Trim(L" \t") == c.both) << c.text;
    }
    EXPECT_TRUE(String(L"//a//").TrimRight(L'/') == L"//a");
    EXPECT_TRUE(String(L"//a//").TrimLeft(L'/') == L"a//");

    struct ReplaceCase {
        const wchar_t* text;
        const wchar_t* from;
        const wchar_t* to;
        bool ignoreCase;
        const wchar_t* expected;
    } replaces[] = {
        {L"ba", L"a", L"aa", false, L"baa"},
        {L"aaa", L"a", L"aa", false, L"aaaaaa"},
        {L"abcABC", L"b", L"", false, L"acABC"},
        {L"abcABC", L"b", L"-", true, L"a-cA-C"},
        {L"xyz", L"q", L"r", false, L"xyz"},
        {L"aaaa", L"aa", L"b", false, L"bb"},
    };
    // Replace works left to right on matches that do not overlap and never rescans inserted text:
    // "aaa" with a to aa gives six a's, and "aaaa" with aa to b gives "bb".
    for (const ReplaceCase& c : replaces) {
        String s(c.text);
        s.Replace(c.from, c.to, c.ignoreCase);
        EXPECT_TRUE(s == c.expected) << c.text << L" " << c.from << L" " << c.to;
    }
    String path(L"a/b/c");
    path.Replace(L'/', L'\\');
    EXPECT_TRUE(path == L"a\\b\\c");

    EXPECT_TRUE(String(L"MiXeD 123 \xC4").Lowercase() == L"mixed 123 \xC4");
    EXPECT_TRUE(String(L"a") + L"b" + String(L"c") == L"abc");
    EXPECT_TRUE(L"x" + String(L"y") == L"xy");
}

TEST(StringPool, HandsOutChunksOnTheUiThreadOnly) {
    UIThread::Set(::GetCurrentThreadId());
    {
        StringPool pool;
        // Install makes the pool serve Strings created on the thread named by UIThread::Set.
        StringPool::Install(&pool);
        String pooled(L"pooled text");
        EXPECT_EQ(pooled.Capacity(), 0u); // a pool chunk is not owned
        EXPECT_TRUE(pooled == L"pooled text");
        // Longer than a page: the engine heap.
        std::wstring longText(2000, L'x');
        String big(longText.c_str());
        // 2000 units exceed a pool page, so the text goes to the heap with 2001 units of capacity.
        EXPECT_EQ(big.Capacity(), 2001u);
        // Growing a pooled string moves it to a new chunk and keeps its text.
        pooled.Append(L" and more");
        EXPECT_TRUE(pooled == L"pooled text and more");
        StringPool::Install(nullptr);
        String after(L"heap");
        EXPECT_EQ(after.Capacity(), 5u);
    }

    // Another thread never uses the pool.
    StringPool pool;
    StringPool::Install(&pool);
    _dword capacity = 0;
    HANDLE thread = ::CreateThread(
        nullptr, 0,
        [](void* data) -> DWORD {
            String s(L"worker");
            *(_dword*)data = s.Capacity();
            return 0;
        },
        &capacity, 0, nullptr);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    StringPool::Install(nullptr);
    // The worker thread's String got heap storage, 6 units plus the terminator, even though a pool
    // was installed.
    EXPECT_EQ(capacity, 7u);
    UIThread::Set(0);
}

TEST(StringPool, RefusesWhenExhausted) {
    StringPool pool;
    int taken = 0;
    while (pool.Take(1000) != nullptr)
        taken++;
    EXPECT_EQ(taken, 64); // one 1000-unit chunk per page
    // Once every page is used, even a one-unit request is refused.
    EXPECT_EQ(pool.Take(1), nullptr);
}

TEST(Random, FollowsTheEngineGenerator) {
    RandomSeed(1);
    _dword seed = 1;
    for (int i = 0; i < 5; i++) {
        seed = seed * 214013 + 2531011;
        // Each call must match one step of this recurrence: bits 16 to 30 of the new seed.
        EXPECT_EQ(Random(), (seed >> 16) & 0x7FFF);
    }
}
