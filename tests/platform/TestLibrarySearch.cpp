#include "common/StringFormatter.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "platform/LibrarySearch.h"
#include "platform/Trust.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// A copy of the tests' stand-in library beside this program, under a name
// nothing else uses; removed again with the fixture.
class PlantedLibrary {
public:
    explicit PlantedLibrary(const wchar_t* tag) {
        String folder = Path::Folder(Folders::ExecutablePath());
        mName = FormatString(L"mcplanted-%ls-%lu.dll", tag, ::GetCurrentProcessId());
        mPath = folder + L"\\" + mName;
        mCopied = Files::Copy(folder + L"\\mcstandin.dll", mPath);
    }
    ~PlantedLibrary() { Files::Delete(mPath); }

    bool mCopied;
    String mName;
    String mPath;
};

} // namespace

TEST(LibrarySearch, AfterTheLimitNoLibraryComesFromTheProgramsFolder) {
    PlantedLibrary first(L"a"), second(L"b");
    ASSERT_TRUE(first.mCopied && second.mCopied) << "no mcstandin.dll beside the tests";
    // Without the limit a library beside the program is found by name.
    HMODULE before = ::LoadLibraryW(first.mName);
    EXPECT_NE(before, nullptr);
    if (before != nullptr)
        ::FreeLibrary(before);

    EXPECT_TRUE(LibrarySearch::LimitToSystemFolder());
    HMODULE after = ::LoadLibraryW(second.mName);
    EXPECT_EQ(after, nullptr);
    if (after != nullptr)
        ::FreeLibrary(after);
    // The system folder still serves.
    HMODULE system = ::LoadLibraryW(L"version.dll");
    EXPECT_NE(system, nullptr);
    if (system != nullptr)
        ::FreeLibrary(system);
}

TEST(LibrarySearch, TheSignatureLibraryLoadsOnlyOnFirstUse) {
    // This program links the system libraries exactly as the launcher does.
    // (Wine's own system libraries load version.dll themselves, so only the
    // trust library tells here.)
    EXPECT_EQ(::GetModuleHandleW(L"wintrust.dll"), nullptr) << "wintrust.dll was loaded before any use";
    EXPECT_TRUE(LibrarySearch::LimitToSystemFolder());
    TempFolder folder;
    String file = folder.File(L"plain.exe");
    ASSERT_TRUE(WriteFileBytes(file, "MZ nothing"));
    EXPECT_FALSE(Trust::IsSigned(file));
    EXPECT_NE(::GetModuleHandleW(L"wintrust.dll"), nullptr);
}
