/*
 * Exercises the File class and the Files helpers through Google Test, each test working inside its
 * own TempFolder. Tests seed files with WriteFileBytes, drive File or Files, then read the result
 * back with ReadFileBytes and compare exact byte strings, so any change in truncation, encoding or
 * padding shows up. Read-only attributes are set directly through the Windows API to check that
 * creating, opening, saving, moving and deleting get past them. Several tests walk case tables and
 * print the failing member through the gtest stream.
 */
#include "common/StringFormatter.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

// True only when the attributes can be read and carry the read-only flag; a missing path counts as
// not read-only rather than failing here.
static bool IsReadOnly(const String& path) {
    DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Replaces every attribute with read-only alone, so a test can then check that the code under test
// cleared it.
static void MakeReadOnly(const String& path) { ::SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY); }

// Calls on a closed File fail even for zero bytes; once open, a zero-byte read succeeds even with
// a null buffer and leaves the position at 0.
TEST(File, ZeroByteReadNeedsAnOpenFileOnly) {
    TempFolder temp;
    WriteFileBytes(temp.File(L"f"), "abc");
    File file;
    char byte = 0;
    // Starts at 7 so the check below proves a zero-byte read writes 0 into it instead of leaving
    // it alone.
    _dword produced = 7;
    EXPECT_FALSE(file.Read(&byte, 0));
    EXPECT_FALSE(file.Read(&byte, 0, &produced));
    EXPECT_FALSE(file.Write(&byte, 0));
    ASSERT_TRUE(file.OpenRead(temp.File(L"f")));
    EXPECT_TRUE(file.Read(nullptr, 0)); // no buffer needed: nothing is read
    EXPECT_TRUE(file.Read(&byte, 0, &produced));
    EXPECT_EQ(0u, produced);
    EXPECT_EQ(0u, file.Position());
}

// A null buffer with a nonzero count fails for both reading and writing and logs the failed
// condition through the captured error log; the failed write leaves the file holding abc.
TEST(File, NullBufferIsReported) {
    TempFolder temp;
    WriteFileBytes(temp.File(L"f"), "abc");
    LogCapture log;
    File file;
    ASSERT_TRUE(file.OpenReadWrite(temp.File(L"f")));
    EXPECT_FALSE(file.Read(nullptr, 2));
    EXPECT_FALSE(file.Write(nullptr, 2));
    EXPECT_TRUE(log.ErrorsHave(L"buffer != _null"));
    file.Close();
    EXPECT_EQ("abc", ReadFileBytes(temp.File(L"f")));
}

// Without a produced pointer a short read is a failure; with one, a short read succeeds and
// reports the count. Seeking to 1 in the five-byte file leaves four bytes, 2345.
TEST(File, ProducedCountSaysHowManyCame) {
    TempFolder temp;
    WriteFileBytes(temp.File(L"f"), "12345");
    File file;
    ASSERT_TRUE(file.OpenRead(temp.File(L"f")));
    char buffer[16] = {};
    EXPECT_FALSE(file.Read(buffer, 10)); // every byte wanted, five came
    ASSERT_TRUE(file.Seek(1));
    _dword produced = 0;
    EXPECT_TRUE(file.Read(buffer, 10, &produced));
    EXPECT_EQ(4u, produced);
    EXPECT_EQ(0, memcmp("2345", buffer, 4));
    EXPECT_TRUE(file.Read(buffer, 10, &produced)); // at the end: success, nothing
    EXPECT_EQ(0u, produced);
    EXPECT_FALSE(file.Write("x", 1)); // opened for reading only
}

// A failed open on a missing file leaves the File closed with a null handle, and opening for
// read-write does not create the file. Every query on the closed File then answers 0 and every
// operation fails.
TEST(File, OpenFailuresLeaveItClosed) {
    TempFolder temp;
    File file;
    EXPECT_FALSE(file.OpenRead(temp.File(L"missing")));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(nullptr, file.Handle());
    EXPECT_FALSE(file.OpenReadWrite(temp.File(L"missing")));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(Files::Exists(temp.File(L"missing")));
    EXPECT_EQ(0u, file.Size());
    EXPECT_EQ(0u, file.Position());
    EXPECT_FALSE(file.Seek(0));
    EXPECT_FALSE(file.SeekToEnd());
    EXPECT_FALSE(file.SetSize(0));
    EXPECT_FALSE(file.WriteText(L""));
    // Reopening closes the old handle: the first file can be deleted then.
    WriteFileBytes(temp.File(L"a"), "a");
    WriteFileBytes(temp.File(L"b"), "b");
    ASSERT_TRUE(file.OpenReadWrite(temp.File(L"a")));
    ASSERT_TRUE(file.OpenRead(temp.File(L"b")));
    EXPECT_TRUE(Files::Delete(temp.File(L"a")));
}

// Create builds the missing x and y folders; a second Create over the read-only file clears the
// attribute and truncates it to zero bytes. OpenReadWrite on a read-only file also leaves it
// without the attribute.
TEST(File, CreateMakesFoldersClearsReadOnlyAndEmpties) {
    TempFolder temp;
    String deep = temp.Path() + L"\\x\\y\\new.bin";
    File file;
    ASSERT_TRUE(file.Create(deep));
    EXPECT_TRUE(file.Write("abc", 3));
    file.Close();
    EXPECT_EQ("abc", ReadFileBytes(deep));
    MakeReadOnly(deep);
    ASSERT_TRUE(file.Create(deep));
    EXPECT_EQ(0u, file.Size());
    file.Close();
    EXPECT_FALSE(IsReadOnly(deep));
    EXPECT_EQ("", ReadFileBytes(deep));

    MakeReadOnly(deep);
    ASSERT_TRUE(file.OpenReadWrite(deep));
    EXPECT_FALSE(IsReadOnly(deep));
}

// No byte-order mark is written: the empty WriteText first proves nothing is emitted at the start.
// UTF-16 comes out little-endian, two bytes per character, and UTF-8 turns U+4E2D into the three
// bytes E4 B8 AD. A new file defaults to ANSI.
TEST(File, WritesTextInItsEncodingWithoutMark) {
    struct Case {
        int encoding;
        std::string bytes;
    } cases[] = {
        {File::_TEXT_ANSI, "ab\r\n"},
        {File::_TEXT_UTF16, std::string("a\0b\0\r\0\n\0", 8)},
        {File::_TEXT_UTF8, "ab\r\n\xE4\xB8\xAD"},
    };
    for (const Case& c : cases) {
        TempFolder temp;
        File file;
        ASSERT_TRUE(file.Create(temp.File(L"t")));
        EXPECT_EQ(File::_TEXT_ANSI, file.TextEncoding());
        file.SetTextEncoding(c.encoding);
        EXPECT_TRUE(file.WriteText(L""));
        // Only the UTF-8 case includes U+4E2D, so the ANSI and UTF-16 expectations stay plain
        // ASCII bytes.
        EXPECT_TRUE(file.WriteText(c.encoding == File::_TEXT_UTF8 ? L"ab\r\n\x4E2D" : L"ab\r\n"));
        file.Close();
        EXPECT_EQ(c.bytes, ReadFileBytes(temp.File(L"t"))) << c.encoding;
    }
    TempFolder temp;
    File file;
    ASSERT_TRUE(file.Create(temp.File(L"t")));
    // An encoding outside the three above makes text writing fail while binary writes go on;
    // WriteU32 stores 0x04030201 low byte first, as 01 02 03 04.
    file.SetTextEncoding(5);
    EXPECT_FALSE(file.WriteText(L"x"));
    EXPECT_TRUE(file.WriteU32(0x04030201));
    file.Close();
    EXPECT_EQ(std::string("\x01\x02\x03\x04", 4), ReadFileBytes(temp.File(L"t")));
}

// SetSize truncates or extends yet puts the position back where it was: at 3 after shrinking from
// 10 to 5 bytes. The final SetSize(2) keeps only the first two bytes, 01.
TEST(File, SetSizeReturnsToThePositionBefore) {
    TempFolder temp;
    File file;
    ASSERT_TRUE(file.Create(temp.File(L"s")));
    ASSERT_TRUE(file.Write("0123456789", 10));
    EXPECT_EQ(10u, file.Position());
    ASSERT_TRUE(file.Seek(3));
    EXPECT_TRUE(file.SetSize(5));
    EXPECT_EQ(5u, file.Size());
    EXPECT_EQ(3u, file.Position());
    EXPECT_TRUE(file.SetSize(0x100000000ull)); // past 4 GiB: 64-bit sizes
    EXPECT_EQ(0x100000000ull, file.Size());
    EXPECT_TRUE(file.SeekToEnd());
    EXPECT_EQ(0x100000000ull, file.Position());
    EXPECT_TRUE(file.SetSize(2));
    file.Close();
    EXPECT_EQ("01", ReadFileBytes(temp.File(L"s")));
}

// ReadWhole fails on a closed file and, on success, reads from offset 0 whatever the position: the
// write left it at 5, yet all five bytes come back into a buffer that owns them.
TEST(File, ReadWholeReadsFromTheStartAndRefusesTwoGigabytes) {
    TempFolder temp;
    File file;
    ByteBuffer buffer;
    buffer.Set("kept", 4);
    EXPECT_FALSE(file.ReadWhole(buffer)); // closed
    ASSERT_TRUE(file.Create(temp.File(L"w")));
    ASSERT_TRUE(file.Write("whole", 5));
    ASSERT_TRUE(file.ReadWhole(buffer));
    EXPECT_EQ(5u, buffer.Size());
    EXPECT_TRUE(buffer.Owns());
    EXPECT_EQ(0, memcmp("whole", buffer.Data(), 5));

    struct Case {
        _qword size;
        bool ok;
    } cases[] = {{0, true}, {0x80000000ull, false}, {0xFFFFFFFFull, false}, {0x100000005ull, false}};
    for (const Case& c : cases) {
        buffer.Set("kept", 4);
        ASSERT_TRUE(file.SetSize(c.size)); // sparse: no disk space taken
        EXPECT_EQ(c.ok, file.ReadWhole(buffer)) << c.size;
        if (!c.ok) {
            EXPECT_EQ(4u, buffer.Size()) << c.size;
            EXPECT_EQ(0, memcmp("kept", buffer.Data(), 4));
        } else {
            EXPECT_EQ(0u, buffer.Size());
        }
    }
}

// SaveBytes truncates a longer file to exactly the new bytes, writes over a read-only file,
// empties a file when given zero bytes and creates missing folders for a new path.
TEST(Files, SaveBytesLeavesExactlyTheBytes) {
    TempFolder temp;
    String path = temp.File(L"save.bin");
    WriteFileBytes(path, std::string(100, 'x'));
    ASSERT_TRUE(Files::SaveBytes(path, "0123456789", 10));
    EXPECT_EQ("0123456789", ReadFileBytes(path));
    MakeReadOnly(path);
    ASSERT_TRUE(Files::SaveBytes(path, "abc", 3));
    EXPECT_EQ("abc", ReadFileBytes(path));
    ASSERT_TRUE(Files::SaveBytes(path, "", 0));
    EXPECT_EQ("", ReadFileBytes(path));
    String fresh = temp.Path() + L"\\new\\folder\\file.bin";
    ASSERT_TRUE(Files::SaveBytes(fresh, "z", 1));
    EXPECT_EQ("z", ReadFileBytes(fresh));
}

// Load names the buffer after the path and puts its cursor at the start of the data. A failed
// load, on a missing file or on a folder, keeps the buffer's old name.
TEST(Files, LoadNamesTheBufferWithThePath) {
    TempFolder temp;
    String path = temp.File(L"load.txt");
    WriteFileBytes(path, "contents");
    ByteBuffer buffer;
    ASSERT_TRUE(Files::Load(path, buffer));
    EXPECT_TRUE(buffer.Name() == path);
    EXPECT_EQ(8u, buffer.Size());
    EXPECT_EQ(buffer.Data(), buffer.Cursor());
    ByteBuffer untouched;
    untouched.SetName(L"old");
    EXPECT_FALSE(Files::Load(temp.File(L"missing"), untouched));
    EXPECT_TRUE(untouched.Name() == L"old");
    EXPECT_FALSE(Files::Load(temp.Path(), untouched)); // a folder
}

// Exists tells files from folders in both directions; Copy and Move create missing destination
// folders and overwrite or replace an existing destination.
TEST(Files, ExistsDeleteCopyAndMove) {
    TempFolder temp;
    String a = temp.File(L"a.txt");
    WriteFileBytes(a, "alpha");
    EXPECT_TRUE(Files::Exists(a));
    EXPECT_FALSE(Files::Exists(temp.Path()));
    EXPECT_TRUE(Folders::Exists(temp.Path()));
    EXPECT_FALSE(Folders::Exists(a));

    String copied = temp.Path() + L"\\c\\d\\copy.txt";
    ASSERT_TRUE(Files::Copy(a, copied));
    EXPECT_EQ("alpha", ReadFileBytes(copied));
    WriteFileBytes(a, "beta");
    ASSERT_TRUE(Files::Copy(a, copied)); // overwrites
    EXPECT_EQ("beta", ReadFileBytes(copied));

    String moved = temp.Path() + L"\\m\\moved.txt";
    WriteFileBytes(temp.File(L"old.txt"), "old");
    ASSERT_TRUE(Files::Copy(temp.File(L"old.txt"), moved));
    // moved already exists from the copy above, so this proves Move replaces it and removes the
    // source.
    ASSERT_TRUE(Files::Move(a, moved)); // replaces
    EXPECT_FALSE(Files::Exists(a));
    EXPECT_EQ("beta", ReadFileBytes(moved));

    // A missing source or a folder touches nothing.
    String untouched = temp.Path() + L"\\never";
    EXPECT_FALSE(Files::Copy(temp.File(L"missing"), untouched + L"\\x"));
    EXPECT_FALSE(Files::Move(temp.Path() + L"\\c", untouched + L"\\x"));
    EXPECT_FALSE(Folders::Exists(untouched));
    // The folder c survives the failed Move, so a folder source is left where it was.
    EXPECT_TRUE(Folders::Exists(temp.Path() + L"\\c"));

    // Delete goes through read-only, and a second Delete on the now missing file fails.
    MakeReadOnly(moved);
    EXPECT_TRUE(Files::Delete(moved));
    EXPECT_FALSE(Files::Exists(moved));
    EXPECT_FALSE(Files::Delete(moved));
}

// 200000 bytes with one change at offset 150000 checks the comparison runs well past the start; a
// file one byte longer differs, two empty files match, and any missing file makes the answer
// false, even compared with itself.
TEST(Files, SameContentsComparesEveryPiece) {
    TempFolder temp;
    std::string big(200000, 'q');
    std::string changed = big;
    changed[150000] = 'r';
    WriteFileBytes(temp.File(L"a"), big);
    WriteFileBytes(temp.File(L"b"), big);
    WriteFileBytes(temp.File(L"c"), changed);
    WriteFileBytes(temp.File(L"d"), big + "x");
    WriteFileBytes(temp.File(L"e"), "");
    WriteFileBytes(temp.File(L"f"), "");
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    } cases[] = {
        {L"a", L"b", true}, {L"a", L"c", false}, {L"a", L"d", false},
        {L"e", L"f", true}, {L"a", L"missing", false}, {L"missing", L"missing", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.same, Files::SameContents(temp.File(c.a), temp.File(c.b))) << c.a << " " << c.b;
}

// TemporaryName creates the file, not just a name, in the given folder with the given prefix, and
// returns an empty String when the folder is missing.
TEST(Files, TemporaryNameMakesAUniqueFile) {
    TempFolder temp;
    String first = Files::TemporaryName(temp.Path(), L"mc");
    String second = Files::TemporaryName(temp.Path(), L"mc");
    ASSERT_FALSE(first.IsEmpty());
    EXPECT_FALSE(first == second);
    EXPECT_TRUE(Files::Exists(first));
    EXPECT_TRUE(Path::FileName(first).StartsWith(L"mc"));
    EXPECT_TRUE(Path::Folder(first) == temp.Path());
    EXPECT_TRUE(Files::TemporaryName(temp.Path() + L"\\missing", L"mc").IsEmpty());
}

// CreateUnique leaves an empty file named prefix, eight hexadecimal digits and extension: wexel-
// (6) plus 8 plus .exe (4) gives 18 characters, with the digits at indices 6 to 13 and the
// extension from index 14. A missing folder gives an empty String.
TEST(Files, CreateUniqueMakesANewFileWithTheWholePrefix) {
    TempFolder temp;
    String first = Files::CreateUnique(temp.Path(), L"wexel-", L".exe");
    String second = Files::CreateUnique(temp.Path(), L"wexel-", L".exe");
    ASSERT_FALSE(first.IsEmpty());
    ASSERT_FALSE(second.IsEmpty());
    EXPECT_FALSE(first == second);
    for (const String* name : {&first, &second}) {
        EXPECT_TRUE(Files::Exists(*name));
        EXPECT_EQ("", ReadFileBytes(*name));
        String file = Path::FileName(*name);
        // "wexel-" + 8 hexadecimal digits + ".exe"
        ASSERT_EQ(18u, file.Length()) << file.Text();
        EXPECT_TRUE(file.StartsWith(L"wexel-"));
        EXPECT_TRUE(String(file.Text() + 14) == L".exe");
        for (int i = 6; i < 14; i++)
            EXPECT_TRUE(iswxdigit(file.Text()[i])) << file.Text();
        EXPECT_TRUE(Path::Folder(*name) == temp.Path());
    }
    EXPECT_TRUE(Files::CreateUnique(temp.Path() + L"\\missing", L"wexel-", L".exe").IsEmpty());
}

// Replacing goes through a file beside the target: the old file stays whole
// when the new one cannot be moved into place, and nothing is left behind.
TEST(Files, ReplaceAndCopyReplacingLeaveOldOrNewWhole) {
    TempFolder temp;
    // The sub folder does not exist yet, so the first Replace must create it.
    String target = temp.File(L"sub\\target.bin");
    EXPECT_TRUE(Files::Replace(target, "first", 5));
    EXPECT_EQ("first", ReadFileBytes(target));
    MakeReadOnly(target);
    EXPECT_TRUE(Files::Replace(target, "second!", 7));
    EXPECT_EQ("second!", ReadFileBytes(target));

    // A target held open without sharing cannot be replaced: it keeps its
    // bytes and no temporary file stays beside it.
    HANDLE held = ::CreateFileW(target, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Files::Replace(target, "third", 5));
    String source = temp.File(L"source.bin");
    ASSERT_TRUE(WriteFileBytes(source, "copied"));
    EXPECT_FALSE(Files::CopyReplacing(source, target));
    ::CloseHandle(held);
    EXPECT_EQ("second!", ReadFileBytes(target));
    // Plain files under sub are counted with directory entries, . and .. included, skipped; 1
    // means target.bin stands alone.
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW(temp.File(L"sub\\*"), &entry);
    int files = 0;
    if (find != INVALID_HANDLE_VALUE) {
        do
            files += (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
        while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    EXPECT_EQ(1, files);

    // Once the handle is closed, CopyReplacing succeeds and leaves the source in place.
    EXPECT_TRUE(Files::CopyReplacing(source, target));
    EXPECT_EQ("copied", ReadFileBytes(target));
    EXPECT_EQ("copied", ReadFileBytes(source));
    EXPECT_FALSE(Files::CopyReplacing(temp.File(L"missing.bin"), target));
    EXPECT_FALSE(Files::CopyReplacing(temp.Path(), target)); // a folder is no source
    EXPECT_EQ("copied", ReadFileBytes(target));
}
