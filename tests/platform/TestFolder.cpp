/*
 * Tests the Folders helpers: creating nested paths, walking files and folders through a callback,
 * deleting trees, free disk space, the current folder and well-known folders. Each test works
 * inside a TempFolder, and results are checked back through Folders::Exists or the Windows
 * attributes. Walks gather what the callback sees into a Walked record, which is sorted before
 * comparing so the order of visits does not matter.
 */
#include "common/StringFormatter.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

// Forward slashes and a trailing separator are accepted, an existing path succeeds again, and a
// path under a plain file fails. An empty path fails, while a bare drive such as d: or q: is
// expected to succeed.
TEST(Folders, CreatePathMakesEveryMissingLevel) {
    TempFolder temp;
    WriteFileBytes(temp.File(L"file"), "x");
    struct Case {
        const wchar_t* relative; // below the temporary folder; null: the path itself
        const wchar_t* path;
        bool ok;
        const wchar_t* made; // a level that must exist afterwards
    } cases[] = {
        {L"x\\y", nullptr, true, L"x"},
        {L"p/q/r", nullptr, true, L"p\\q"},
        {L"t1\\t2\\", nullptr, true, L"t1\\t2"},
        {L"x\\y", nullptr, true, L"x\\y"}, // already there
        {L"file\\sub", nullptr, false, nullptr},
        {nullptr, L"", false, nullptr},
        {nullptr, L"d:", true, nullptr},
        {nullptr, L"q:", true, nullptr},
    };
    for (const Case& c : cases) {
        // Each table row gives either a part below the temporary folder or a whole path.
        String path = c.relative != nullptr ? temp.Path() + L"\\" + c.relative : String(c.path);
        EXPECT_EQ(c.ok, Folders::CreatePath(path)) << Wide(path);
        if (c.ok && c.relative != nullptr) {
            EXPECT_TRUE(Folders::Exists(path)) << Wide(path);
        }
        if (c.made != nullptr) {
            EXPECT_TRUE(Folders::Exists(temp.Path() + L"\\" + c.made)) << c.made;
        }
    }
}

TEST(Folders, CreatePathFromTheRootOfADrive) {
    // 'c:\x\y' with only 'c:\' there makes 'c:\x' and 'c:\x\y'.
    TempFolder temp;
    String drive = temp.Path().SubString(0, 3); // "c:\" of the temporary folder
    // The process id in the name keeps separate runs apart, and the assertion below stops the test
    // if the folder is already there.
    String top = drive + FormatString(L"mctest-root-%lu", ::GetCurrentProcessId());
    ASSERT_FALSE(Folders::Exists(top));
    ASSERT_TRUE(Folders::CreatePath(top + L"\\y"));
    EXPECT_TRUE(Folders::Exists(top));
    EXPECT_TRUE(Folders::Exists(top + L"\\y"));
    EXPECT_TRUE(Folders::DeleteTree(top));
    EXPECT_FALSE(Folders::Exists(top));
}

// Gathers what a walk reports: every path passed to the callback and the last argument pointer, so
// a test can check the walk forwards its argument unchanged.
struct Walked {
    std::vector<std::wstring> paths;
    void* argument = nullptr;
};

// Callback for both walks: the third parameter is the Walked record passed as data, the second the
// caller's argument.
static void Collect(StringPtr path, void* argument, void* data) {
    Walked* walked = (Walked*)data;
    walked->paths.push_back(path.Text());
    walked->argument = argument;
}

// Takes the vector by value and sorts the copy, so comparisons do not depend on the order entries
// are visited.
static std::vector<std::wstring> Sorted(std::vector<std::wstring> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Paths come back relative to the walked folder whatever its separators or trailing slash; a
// missing folder or empty name gives no calls. Kind 1 stays in the top folder, and kind 2 lists
// folders only, the empty one included.
TEST(Folders, WalksPassRelativePaths) {
    TempFolder temp;
    WriteFileBytes(temp.File(L"a.txt"), "a");
    Folders::CreatePath(temp.Path() + L"\\sub\\deeper");
    WriteFileBytes(temp.File(L"sub\\b.txt"), "b");
    WriteFileBytes(temp.File(L"sub\\deeper\\c.txt"), "c");
    Folders::CreatePath(temp.Path() + L"\\empty");
    int argument = 0;
    struct Case {
        const char* what;
        String folder;
        int kind; // 0 recursive files, 1 files here, 2 folders
        std::vector<std::wstring> expected;
    } cases[] = {
        {"recursive", temp.Path(), 0, {L"a.txt", L"sub\\b.txt", L"sub\\deeper\\c.txt"}},
        {"trailing separator", temp.Path() + L"\\", 0, {L"a.txt", L"sub\\b.txt", L"sub\\deeper\\c.txt"}},
        {"files here", temp.Path(), 1, {L"a.txt"}},
        {"folders", temp.Path(), 2, {L"empty", L"sub"}},
        {"folders below", temp.Path() + L"/sub/", 2, {L"deeper"}},
        {"empty folder", temp.Path() + L"\\empty", 0, {}},
        {"missing", temp.Path() + L"\\missing", 0, {}},
        {"no folder", String(), 0, {}},
    };
    for (const Case& c : cases) {
        Walked walked;
        _dword calls = c.kind == 2 ? Folders::WalkFolders(c.folder, Collect, &argument, &walked)
                                   : Folders::WalkFiles(c.folder, Collect, &argument, &walked, c.kind == 0);
        EXPECT_EQ(c.expected, Sorted(walked.paths)) << c.what;
        // The return value counts callback calls, so it must equal the number of paths collected.
        EXPECT_EQ(c.expected.size(), calls) << c.what;
        if (!c.expected.empty()) {
            EXPECT_EQ(&argument, walked.argument);
        }
    }
}

// Read-only and hidden files and a read-only folder are all removed. DeleteTree refuses a file and
// an empty path, fails once the tree is gone and leaves the parent temporary folder standing.
TEST(Folders, DeleteTreeRemovesReadOnlyFiles) {
    TempFolder temp;
    String root = temp.Path() + L"\\tree";
    Folders::CreatePath(root + L"\\a\\b");
    const wchar_t* files[] = {L"\\top.txt", L"\\a\\one.txt", L"\\a\\b\\two.txt"};
    for (const wchar_t* name : files) {
        WriteFileBytes(root + name, "x");
        ::SetFileAttributesW(root + name, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    }
    ::SetFileAttributesW(root + L"\\a", FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(Folders::DeleteTree(root + L"\\top.txt")); // not a folder
    EXPECT_TRUE(Files::Exists(root + L"\\top.txt"));
    EXPECT_FALSE(Folders::DeleteTree(L""));
    EXPECT_TRUE(Folders::DeleteTree(root));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(root));
    EXPECT_TRUE(Folders::Exists(temp.Path()));
    EXPECT_FALSE(Folders::DeleteTree(root)); // gone
}

// FreeDiskSpace answers for a folder that does not exist, even several levels deep, without
// creating it; the empty relative part asks about the temporary folder itself.
TEST(Folders, FreeDiskSpaceLeavesNoFolderBehind) {
    TempFolder temp;
    struct Case {
        const wchar_t* relative;
        const wchar_t* gone; // must not exist afterwards
    } cases[] = {
        {L"missing", L"missing"},
        {L"m1\\m2\\m3", L"m1"},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        String folder = temp.Path() + L"\\" + c.relative;
        EXPECT_GT(Folders::FreeDiskSpace(folder), 0u) << c.relative;
        if (c.gone != nullptr) {
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(temp.Path() + L"\\" + c.gone)) << c.relative;
        }
    }
    EXPECT_TRUE(Folders::Exists(temp.Path()));
}

// Enter creates the missing Enter and Here levels and returns the folder it left. Absolute
// resolves against the current folder and returns lowercase, hence the lowercased expectation;
// each call leaves the current folder as it was and creates a relative folder such as Rel\Sub on
// the way. A path naming a file gives an empty result.
TEST(Folders, EnterAndAbsoluteRestoreOrChangeTheCurrentFolder) {
    TempFolder temp;
    String start = Folders::Current();
    ASSERT_FALSE(start.IsEmpty());
    String inside = temp.Path() + L"\\Enter\\Here";
    EXPECT_TRUE(Folders::Enter(inside) == start);
    String now = Folders::Current();
    EXPECT_TRUE(now.Equals(inside, true)) << Wide(now);

    String expected = inside;
    expected.Lowercase();
    struct Case {
        String path;
        const wchar_t* expectedSuffix;
    } cases[] = {
        {inside, L""},
        {inside + L"\\", L""},
        {L"Rel\\Sub", L"\\rel\\sub"},
        {L".", L""},
        {L"", L""},
    };
    for (const Case& c : cases) {
        String absolute = Folders::Absolute(c.path);
        EXPECT_TRUE(absolute == expected + c.expectedSuffix) << Wide(c.path) << " -> " << Wide(absolute);
        EXPECT_TRUE(Folders::Current().Equals(inside, true)); // put back
    }
    EXPECT_TRUE(Folders::Exists(inside + L"\\Rel\\Sub"));
    WriteFileBytes(inside + L"\\file", "x");
    EXPECT_TRUE(Folders::Absolute(inside + L"\\file").IsEmpty()); // cannot be entered

    Folders::Enter(start);
    EXPECT_TRUE(Folders::Current() == start);
}

// The test executable must be named mctest_platform.exe; the temporary folder comes without a
// trailing backslash, and the profile folder must exist.
TEST(Folders, WellKnownFolders) {
    String exe = Folders::ExecutablePath();
    EXPECT_TRUE(Path::FileName(exe).Equals(L"mctest_platform.exe", true)) << Wide(exe);
    EXPECT_TRUE(Files::Exists(exe));
    String temp = Folders::Temporary();
    ASSERT_FALSE(temp.IsEmpty());
    EXPECT_NE(L'\\', temp.Text()[temp.Length() - 1]);
    EXPECT_TRUE(Folders::Exists(temp));
    EXPECT_TRUE(Folders::Exists(Folders::UserProfile())) << Wide(Folders::UserProfile());
    EXPECT_FALSE(Folders::Desktop().IsEmpty());
    EXPECT_FALSE(Folders::StartMenu().IsEmpty());
}

// Hide keeps the directory flag while adding hidden and fails on a missing folder; the attributes
// are set back to normal at the end.
TEST(Folders, HideAddsTheHiddenAttribute) {
    TempFolder temp;
    String folder = temp.Path() + L"\\data";
    ASSERT_TRUE(Folders::CreatePath(folder));
    EXPECT_TRUE(Folders::Hide(folder));
    DWORD attributes = ::GetFileAttributesW(folder);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(Folders::Exists(folder));
    EXPECT_FALSE(Folders::Hide(temp.Path() + L"\\missing"));
    ::SetFileAttributesW(folder, FILE_ATTRIBUTE_NORMAL);
}
