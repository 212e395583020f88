// Installation for the current user, in the test prefix: the install folder
// and its marker, the working folder, the installed executable, the Run and
// Uninstall entries read back through the registry, the shortcuts read back
// through the shell, uninstallation, cache cleaning and the migration out of
// the protected-mode store.
#include "common/StringFormatter.h"
#include "launcher/Install.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherScript.h"
#include "launcher/LauncherState.h"
#include "launcher/Startup.h"
#include "launcher/windows/FrameWindow.h"
#include "platform/Folder.h"
#include "platform/Registry.h"
#include "script/IScriptManager.h"
#include "common/Variable.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Key paths under HKEY_CURRENT_USER, the only root that the helpers below open.
const wchar_t* const _UNINSTALL = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t* const _RUN = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string Utf16Bytes(const std::wstring& text) { return std::string((const char*)text.data(), text.size() * 2); }

// True for files and folders alike.
bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// If the call fails, the buffer stays zeroed and an empty string comes back.
std::wstring CurrentFolder() {
    wchar_t buffer[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, buffer);
    return buffer;
}

// Strips trailing backslashes from both paths and compares them without letter case, so "C:\a\"
// matches "c:\A". It does not resolve "..", short names or links.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
    std::wstring x = a, y = b;
    while (!x.empty() && x.back() == L'\\')
        x.pop_back();
    while (!y.empty() && y.back() == L'\\')
        y.pop_back();
    return _wcsicmp(x.c_str(), y.c_str()) == 0;
}

// What a shell link holds, read back through the shell.
struct LinkInfo {
    // True only when the link file itself loaded; otherwise every text field stays empty.
    bool loaded = false;
    std::wstring target, folder, icon, arguments, description;
};

LinkInfo ReadLink(const std::wstring& path) {
    LinkInfo info;
    // COM is torn down only if this call succeeded, which also covers a thread that was already
    // initialised.
    HRESULT initialised = ::CoInitialize(nullptr);
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void**)&link)) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&file)) &&
        SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
        wchar_t text[MAX_PATH] = {};
        int index = -1;
        info.loaded = true;
        if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0)))
            info.target = text;
        // Each getter writes into a cleared buffer, so no field can pick up the previous field's
        // text.
        text[0] = 0;
        if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH)))
            info.folder = text;
        text[0] = 0;
        if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &index)))
            info.icon = text;
        text[0] = 0;
        if (SUCCEEDED(link->GetArguments(text, MAX_PATH)))
            info.arguments = text;
        text[0] = 0;
        if (SUCCEEDED(link->GetDescription(text, MAX_PATH)))
            info.description = text;
    }
    // Interfaces are released before COM is uninitialised.
    if (file != nullptr)
        file->Release();
    if (link != nullptr)
        link->Release();
    if (SUCCEEDED(initialised))
        ::CoUninitialize();
    return info;
}

// One registry value as stored: its type and its bytes.
struct RawValue {
    bool found = false;
    DWORD type = 0;
    std::string bytes;
};

// Copies the raw bytes of one HKCU value. A missing key, a missing value or one larger than the
// 4096-byte buffer all give found == false.
RawValue ReadValue(const std::wstring& keyPath, const wchar_t* name) {
    RawValue value;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    BYTE buffer[4096];
    DWORD size = sizeof(buffer);
    if (::RegQueryValueExW(key, name, nullptr, &value.type, buffer, &size) == ERROR_SUCCESS) {
        value.found = true;
        value.bytes.assign((const char*)buffer, size);
    }
    ::RegCloseKey(key);
    return value;
}

std::set<std::wstring> ValueNames(const std::wstring& keyPath) {
    std::set<std::wstring> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    // Stops at the first error, which includes the normal end of the values and any name longer
    // than 255 characters.
    for (DWORD i = 0;; i++) {
        wchar_t name[256];
        DWORD length = 256;
        if (::RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.insert(name);
    }
    ::RegCloseKey(key);
    return names;
}

bool KeyExists(const std::wstring& keyPath) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

// A REG_SZ as the table wants it: UTF-16 with its terminating zero.
std::string SzBytes(const std::wstring& text) { return Utf16Bytes(text) + std::string(2, '\0'); }

// The four bytes in memory order, which on x86 is how REG_DWORD stores a value.
std::string DwordBytes(DWORD value) { return std::string((const char*)&value, 4); }

// A file that cannot be opened yields an all-zero time.
FILETIME WriteTime(const std::wstring& path) {
    FILETIME time = {};
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::GetFileTime(file, nullptr, nullptr, &time);
        ::CloseHandle(file);
    }
    return time;
}

// Back-dates a file so that a rewrite shows in its write time.
void BackDate(const std::wstring& path) {
    // Write-attributes access is enough to change the times.
    HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A fixed time well before any run, so that a rewrite of the file visibly changes its write
    // time.
    SYSTEMTIME old = {2001, 2, 0, 3, 4, 5, 6, 0};
    FILETIME time;
    ::SystemTimeToFileTime(&old, &time);
    ::SetFileTime(file, nullptr, nullptr, &time);
    ::CloseHandle(file);
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Subfolders are included, and the names are sorted so whole listings compare directly. A missing
// folder gives an empty list.
std::vector<std::wstring> FolderEntries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// Clears attributes first so read-only files can be deleted, and recurses into subfolders before
// removing the folder. Errors are ignored, so a missing folder is harmless.
void DeleteTreeForTest(const std::wstring& folder) {
    for (const std::wstring& name : FolderEntries(folder)) {
        std::wstring full = folder + L"\\" + name;
        ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DWORD attributes = ::GetFileAttributesW(full.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            DeleteTreeForTest(full);
        else
            ::DeleteFileW(full.c_str());
    }
    ::RemoveDirectoryW(folder.c_str());
}

// A launcher as the script left it before the installation step: its own
// application name, file name and title, so that nothing of another test or
// of a real installation in the prefix is touched.
class InstallTest : public ::testing::Test {
protected:
    // The tag, built from the process id and the tick count, keeps the application name and title
    // unique to this run. The title names the Run value, the Uninstall key and both links. The
    // file name "Game" makes the installed executable Game.exe. The source temp folder is the
    // session's start folder. CleanUp runs before the test as well, to clear leftovers of an
    // identical tag.
    void SetUp() override {
        mSavedFolder = CurrentFolder();
        mTag = std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount() % 100000);
        LauncherState& state = LauncherState::Instance();
        mAppName = L"InstallTest" + mTag;
        mTitle = L"Wexel Install Test " + mTag;
        state.mAppName = mAppName.c_str();
        state.mFileName = L"Game";
        state.mWindows.mMain.mTitle = mTitle.c_str();
        state.mInstall = InstallSettings();
        state.mGame.mLoaderPath = String();
        LauncherSession::Instance().Reset();
        LauncherSession::Instance().SetStartFolder(mSource.Path());
        mProfile = Folders::UserProfile().Text();
        mApplication = mProfile + L"\\wexel\\" + mAppName;
        mDesktopLink = std::wstring(Folders::Desktop().Text()) + L"\\" + mTitle + L".lnk";
        mStartLink = std::wstring(Folders::StartMenu().Text()) + L"\\" + mTitle + L".lnk";
        mEntry = std::wstring(_UNINSTALL) + L"\\" + mTitle;
        CleanUp();
    }

    // The current folder is restored before cleaning because Windows cannot remove a folder that
    // is a process's current directory, and tests enter the install folder.
    void TearDown() override {
        ::SetCurrentDirectoryW(mSavedFolder.c_str());
        CleanUp();
        LauncherState& state = LauncherState::Instance();
        state.mAppName = String();
        state.mFileName = String();
        state.mWindows.mMain.mTitle = String();
        state.mInstall = InstallSettings();
        LauncherSession::Instance().Reset();
    }

    // Each removal ignores failure, so this works whether or not the test created anything.
    void CleanUp() {
        DeleteTreeForTest(mApplication);
        ::DeleteFileW(mDesktopLink.c_str());
        ::DeleteFileW(mStartLink.c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, mEntry.c_str());
        HKEY run = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, _RUN, 0, KEY_SET_VALUE, &run) == ERROR_SUCCESS) {
            ::RegDeleteValueW(run, mTitle.c_str());
            ::RegCloseKey(run);
        }
    }

    // The running launcher: a file of these bytes in the source folder.
    String Running(const std::string& bytes, const wchar_t* name = L"mc.exe") {
        // The default name mc.exe differs from the installed Game.exe, so the running copy and the
        // installed copy are separate files.
        String path = mSource.File(name);
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    std::wstring Installed() const { return mApplication + L"\\Game.exe"; }

    std::wstring mSavedFolder, mTag, mAppName, mTitle, mProfile, mApplication, mDesktopLink, mStartLink, mEntry;
    // Doubles as the folder the launcher is started from.
    TempFolder mSource;
};

// ---- the install folder ---------------------------------------------------------------

TEST_F(InstallTest, InstallFolderFollowsAUsableMarkerOnly) {
    // The marker install.inf in the per-application folder is followed only if it names an
    // existing folder by an absolute path. That path may be UTF-16 with or without mark or ANSI
    // text, and a trailing separator is dropped. Every refused form falls back to the
    // per-application folder.
    TempFolder elsewhere;
    std::wstring folder = elsewhere.Path().Text();
    std::wstring file = folder + L"\\file.bin";
    ASSERT_TRUE(WriteFileBytes(file.c_str(), "x"));
    struct Case {
        const char* what;
        bool write;  // false: no marker at all
        std::string bytes;
        std::wstring expected; // empty: the per-application folder
    } cases[] = {
        {"missing", false, "", L""},
        {"utf-16 without mark", true, Utf16Bytes(folder), folder},
        {"utf-16 with mark", true, "\xFF\xFE" + Utf16Bytes(folder), folder},
        {"trailing separator", true, Utf16Bytes(folder + L"\\"), folder},
        {"ansi text", true, std::string(folder.begin(), folder.end()), folder},
        {"missing folder", true, Utf16Bytes(folder + L"\\gone"), L""},
        {"names a file", true, Utf16Bytes(file), L""},
        {"relative", true, Utf16Bytes(L"data"), L""},
        {"drive relative", true, Utf16Bytes(L"C:windows"), L""},
        {"climbs with ..", true, Utf16Bytes(folder + L"\\..\\" + folder.substr(folder.rfind(L'\\') + 1)), L""},
        {"drive root", true, Utf16Bytes(L"C:\\"), L""},
        {"empty", true, "", L""},
        {"garbled", true, std::string("\x01\xD8\x00\x00\xFF\x7F\x13\x37", 8), L""},
        {"line break after the path", true, Utf16Bytes(folder + L"\r\n"), L""},
    };
    std::wstring marker = mApplication + L"\\install.inf";
    for (const Case& c : cases) {
        ::CreateDirectoryW((mProfile + L"\\wexel").c_str(), nullptr);
        ::CreateDirectoryW(mApplication.c_str(), nullptr);
        ::DeleteFileW(marker.c_str());
        if (c.write) {
            ASSERT_TRUE(WriteFileBytes(marker.c_str(), c.bytes)) << c.what;
        }
        std::wstring expected = c.expected.empty() ? mApplication : c.expected;
        EXPECT_EQ(expected, Wide(GetInstallFolder())) << c.what;
    }
    // A marker that is a folder names nothing.
    ::DeleteFileW(marker.c_str());
    // A folder named install.inf is not read as a marker, so the result is again the
    // per-application folder.
    ASSERT_TRUE(::CreateDirectoryW(marker.c_str(), nullptr));
    EXPECT_EQ(mApplication, Wide(GetInstallFolder()));
    ::RemoveDirectoryW(marker.c_str());
}

// Names that are not one plain folder name fall back to the shared folder, and non-ASCII names are
// accepted. The refused forms are an empty name, a climb, an absolute path, "..", a forward slash
// and '?'.
TEST_F(InstallTest, InstallFolderOfUnusualApplicationNames) {
    LauncherState& state = LauncherState::Instance();
    std::wstring shared = mProfile + L"\\wexel";
    struct Case {
        const wchar_t* name;
        std::wstring expected;
    } cases[] = {
        {L"\u5fae\u7aef", shared + L"\\\u5fae\u7aef"},
        {L"", shared},
        {L"..\\..\\Windows", shared},
        {L"C:\\Games", shared},
        {L"..", shared},
        {L"a/b", shared},
        {L"what?", shared},
    };
    for (const Case& c : cases) {
        state.mAppName = c.name;
        EXPECT_EQ(c.expected, Wide(GetInstallFolder())) << c.name;
    }
    // With useCurrentPath the current folder, marker or not.
    state.mInstall.mUseCurrentPath = true;
    ::SetCurrentDirectoryW(mSource.Path());
    // Here GetInstallFolder gives the current folder itself.
    EXPECT_TRUE(SameFolder(Wide(GetInstallFolder()), Wide(mSource.Path())));
}

// ---- the working folder -----------------------------------------------------------------

TEST_F(InstallTest, UseCurrentPathWorksInAHiddenDataFolderBesideTheExecutable) {
    // With useCurrentPath, EnterWorkingFolder creates a hidden "data" folder beside the
    // executable, enters it and writes no marker.
    LauncherState::Instance().mInstall.mUseCurrentPath = true;
    EnterWorkingFolder();
    std::wstring data = std::wstring(mSource.Path().Text()) + L"\\data";
    DWORD attributes = ::GetFileAttributesW(data.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(SameFolder(CurrentFolder(), data)) << CurrentFolder();
    EXPECT_FALSE(Exists(mApplication + L"\\install.inf"));
    EXPECT_TRUE(SameFolder(Wide(GetInstallFolder()), data));
}

// A "data" folder that already exists beside the start folder is entered and recorded in the
// marker.
TEST_F(InstallTest, DataFolderBesideTheExecutableIsAdoptedAndRemembered) {
    std::wstring data = std::wstring(mSource.Path().Text()) + L"\\data";
    ASSERT_TRUE(::CreateDirectoryW(data.c_str(), nullptr));
    EnterWorkingFolder();
    EXPECT_TRUE(SameFolder(CurrentFolder(), data)) << CurrentFolder();
    // The marker holds the folder as UTF-16, without mark, terminator or break.
    EXPECT_EQ(Utf16Bytes(data), ReadFileBytes((mApplication + L"\\install.inf").c_str()));

    // Started from elsewhere later, the marker leads back to it.
    TempFolder other;
    LauncherSession::Instance().SetStartFolder(other.Path());
    ::SetCurrentDirectoryW(mSavedFolder.c_str());
    EnterWorkingFolder();
    EXPECT_TRUE(SameFolder(CurrentFolder(), data)) << CurrentFolder();
}

// The per-application folder is used unless a marker names another folder or, for a launcher that
// is not uninstalling, a data folder exists beside it. A marker outranks the data folder.
TEST_F(InstallTest, WorkingFolderChoices) {
    struct Case {
        const char* what;
        bool dataBeside;
        bool marker;
        bool uninstall;
        bool expectData;
    } cases[] = {
        {"nothing beside: the per-application folder", false, false, false, false},
        {"a marker wins over a data folder", true, true, false, false},
        {"the uninstaller adopts no data folder beside itself", true, false, true, false},
    };
    std::wstring data = std::wstring(mSource.Path().Text()) + L"\\data";
    TempFolder named;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The marker and data folder from the previous case are removed. RemoveDirectoryW succeeds
        // only on an empty folder, which data is here.
        DeleteTreeForTest(mApplication);
        ::RemoveDirectoryW(data.c_str());
        if (c.dataBeside) {
            ASSERT_TRUE(::CreateDirectoryW(data.c_str(), nullptr));
        }
        std::wstring expected = mApplication;
        if (c.marker) {
            ASSERT_TRUE(Folders::CreatePath(mApplication.c_str()));
            ASSERT_TRUE(WriteFileBytes((mApplication + L"\\install.inf").c_str(), Utf16Bytes(Wide(named.Path()))));
            expected = Wide(named.Path());
        }
        if (c.expectData)
            expected = data;
        LauncherState::Instance().mInstall.mUninstall = c.uninstall;
        EnterWorkingFolder();
        EXPECT_TRUE(SameFolder(CurrentFolder(), expected)) << CurrentFolder();
        // EnterWorkingFolder writes no marker in any of these cases, so one exists only where the
        // case wrote it.
        EXPECT_EQ(c.marker, Exists(mApplication + L"\\install.inf"));
        ::SetCurrentDirectoryW(mSavedFolder.c_str());
    }
}

// ---- installation and uninstallation --------------------------------------------------------

// Installs from a downloaded copy, reads everything back, then uninstalls
// from another copy: folder, entries and links go, the rest of the user's
// data folder stays.
TEST_F(InstallTest, InstallAndUninstallRoundTrip) {
    // Install, auto start and shortcut are all requested, so the Run value and both links should
    // appear.
    LauncherState& state = LauncherState::Instance();
    state.mInstall.mInstall = true;
    state.mInstall.mAutoStart = true;
    state.mInstall.mShortcutWanted = true;
    std::wstring shared = mProfile + L"\\wexel";
    // A neighbouring application's folder in the shared folder must survive the uninstall.
    ASSERT_TRUE(Folders::CreatePath((shared + L"\\Neighbour" + mTag).c_str()));
    ASSERT_TRUE(WriteFileBytes((shared + L"\\Neighbour" + mTag + L"\\keep.dat").c_str(), "neighbour"));
    // The shared mc.cfg is saved here, or created if missing, and restored or deleted at the end
    // of the test.
    std::wstring config = shared + L"\\mc.cfg";
    bool hadConfig = Exists(config);
    std::string savedConfig = ReadFileBytes(config.c_str());
    if (!hadConfig) {
        ASSERT_TRUE(WriteFileBytes(config.c_str(), "mclog"));
    }

    String running = Running("MZ launcher bytes");
    EnterWorkingFolder();
    ASSERT_TRUE(SameFolder(CurrentFolder(), mApplication));
    // Copies the running file to Game.exe, writes the entries and links, and lets the session go
    // on running.
    RunInstallStep(running);
    EXPECT_TRUE(LauncherSession::Instance().IsRunning());

    std::wstring exe = Installed();
    EXPECT_EQ("MZ launcher bytes", ReadFileBytes(exe.c_str()));
    EXPECT_EQ(std::vector<std::wstring>{L"Game.exe"}, FolderEntries(mApplication)) << "no temporary file is left";

    RawValue run = ReadValue(_RUN, mTitle.c_str());
    EXPECT_EQ((DWORD)REG_SZ, run.type);
    // The Run value is the quoted executable path followed by one space.
    EXPECT_EQ(SzBytes(L"\"" + exe + L"\" "), run.bytes);

    // With no script settings, the publisher fields are empty strings. The location has no
    // trailing separator, and modify and repair are switched off with DWORD 1.
    struct Expected {
        const wchar_t* name;
        DWORD type;
        std::string bytes;
    } values[] = {
        {L"DisplayName", REG_SZ, SzBytes(mTitle)},
        {L"UninstallString", REG_SZ, SzBytes(L"\"" + exe + L"\" /uninstall")},
        {L"Publisher", REG_SZ, SzBytes(L"")},
        {L"Contact", REG_SZ, SzBytes(L"")},
        {L"URLInfoAbout", REG_SZ, SzBytes(L"")},
        {L"HelpLink", REG_SZ, SzBytes(L"")},
        {L"DisplayVersion", REG_SZ, SzBytes(L"1.0")},
        {L"InstallLocation", REG_SZ, SzBytes(mApplication)},
        {L"DisplayIcon", REG_SZ, SzBytes(L"\"" + exe + L"\"")},
        {L"NoModify", REG_DWORD, DwordBytes(1)},
        {L"NoRepair", REG_DWORD, DwordBytes(1)},
    };
    std::set<std::wstring> names;
    for (const Expected& v : values) {
        names.insert(v.name);
        RawValue value = ReadValue(mEntry, v.name);
        EXPECT_TRUE(value.found) << v.name;
        EXPECT_EQ(v.type, value.type) << v.name;
        EXPECT_EQ(v.bytes, value.bytes) << v.name;
    }
    // Compares the full set of value names, so an extra value in the entry also fails the test.
    EXPECT_EQ(names, ValueNames(mEntry)) << "exactly the values of the entry";

    LinkInfo start = ReadLink(mStartLink);
    ASSERT_TRUE(start.loaded) << "no start-menu link";
    EXPECT_TRUE(SameFolder(start.target, exe)) << start.target;
    EXPECT_TRUE(SameFolder(start.folder, mApplication)) << start.folder;
    EXPECT_TRUE(SameFolder(start.icon, exe)) << start.icon;
    EXPECT_EQ(L"", start.arguments);
    EXPECT_EQ(L"", start.description);
    LinkInfo desktop = ReadLink(mDesktopLink);
    ASSERT_TRUE(desktop.loaded) << "no desktop link";
    EXPECT_TRUE(SameFolder(desktop.target, exe)) << desktop.target;
    EXPECT_TRUE(SameFolder(desktop.folder, mApplication)) << desktop.folder;

    // The uninstaller: another copy, asked to uninstall.
    state.mInstall = InstallSettings();
    state.mInstall.mUninstall = true;
    String uninstaller = Running("MZ uninstaller copy", L"wexel-1234.exe");
    EnterWorkingFolder();
    ASSERT_TRUE(SameFolder(CurrentFolder(), mApplication));
    LogCapture log;
    RunInstallStep(uninstaller);
    // Uninstalling ends the session with a hand-over exit.
    EXPECT_EQ(ExitState::HandOver, LauncherSession::Instance().Exit());
    EXPECT_TRUE(log.TraceHas((L"[MC] Deleting folder: " + mApplication).c_str()));
    EXPECT_FALSE(Exists(mApplication));
    // Before deleting, the uninstaller moves the current folder to the temporary folder; a folder
    // that is current cannot be removed.
    EXPECT_TRUE(SameFolder(CurrentFolder(), Wide(Folders::Temporary())));
    EXPECT_FALSE(KeyExists(mEntry));
    // Only this launcher's subkey goes; the Uninstall key itself stays.
    EXPECT_TRUE(KeyExists(_UNINSTALL));
    EXPECT_FALSE(ReadValue(_RUN, mTitle.c_str()).found) << "the Run value of the removed launcher";
    EXPECT_FALSE(Exists(mStartLink));
    EXPECT_FALSE(Exists(mDesktopLink));
    // The rest of the user's data folder is not touched.
    EXPECT_EQ("neighbour", ReadFileBytes((shared + L"\\Neighbour" + mTag + L"\\keep.dat").c_str()));
    EXPECT_TRUE(Exists(config));
    // The copy the uninstaller was started from is outside the install folder and is left.
    EXPECT_TRUE(Exists(Wide(running)));

    DeleteTreeForTest(shared + L"\\Neighbour" + mTag);
    if (hadConfig)
        WriteFileBytes(config.c_str(), savedConfig);
    else
        ::DeleteFileW(config.c_str());
}

// The publisher values come from the deployment settings the script set.
TEST_F(InstallTest, UninstallEntryTakesThePublisherFromTheDeploymentSettings) {
    // The script sets the config table that the install step reads. Contact repeats the publisher
    // and HelpLink repeats the URL.
    ASSERT_TRUE(StartScripting());
    ASSERT_FALSE(gGlobal->mScriptManager
                     ->RunText(L"config = { publisher = 'Studio \u5fae', publisherUrl = 'http://studio.example/' }",
                               L"config", 0)
                     .IsError());
    LauncherState::Instance().mInstall.mInstall = true;
    EnterWorkingFolder();
    RunInstallStep(Running("MZ"));
    EXPECT_EQ(SzBytes(L"Studio \u5fae"), ReadValue(mEntry, L"Publisher").bytes);
    EXPECT_EQ(SzBytes(L"Studio \u5fae"), ReadValue(mEntry, L"Contact").bytes);
    EXPECT_EQ(SzBytes(L"http://studio.example/"), ReadValue(mEntry, L"URLInfoAbout").bytes);
    EXPECT_EQ(SzBytes(L"http://studio.example/"), ReadValue(mEntry, L"HelpLink").bytes);
    StopScripting();
}

// Running the installed Game.exe itself skips the copy, which the unchanged back-dated write time
// proves. The entry and start link are still written. No desktop link or Run value appears because
// neither was asked for.
TEST_F(InstallTest, InstalledExecutableWithOnlyInstallAppRewritesEntryAndStartLink) {
    LauncherState& state = LauncherState::Instance();
    ASSERT_TRUE(Folders::CreatePath(mApplication.c_str()));
    ASSERT_TRUE(WriteFileBytes(Installed().c_str(), "MZ installed"));
    BackDate(Installed());
    FILETIME before = WriteTime(Installed());
    state.mInstall.mInstall = true;
    EnterWorkingFolder();
    RunInstallStep(Installed().c_str());
    EXPECT_TRUE(LauncherSession::Instance().IsRunning());
    EXPECT_TRUE(SameTime(before, WriteTime(Installed()))) << "the running executable is not copied over itself";
    EXPECT_EQ("MZ installed", ReadFileBytes(Installed().c_str()));
    EXPECT_TRUE(KeyExists(mEntry));
    EXPECT_TRUE(ReadLink(mStartLink).loaded);
    EXPECT_FALSE(Exists(mDesktopLink)) << "no desktop link unless the script asked for one";
    EXPECT_FALSE(ReadValue(_RUN, mTitle.c_str()).found) << "no Run value unless asked";

    // Removed meanwhile: written again on the next start, now with the
    // desktop link the script asks for.
    ::RegDeleteKeyW(HKEY_CURRENT_USER, mEntry.c_str());
    ::DeleteFileW(mStartLink.c_str());
    // Asking for the shortcut before the second run adds the desktop link along with the rewritten
    // entry and start link.
    state.mInstall.mShortcutWanted = true;
    RunInstallStep(Installed().c_str());
    EXPECT_TRUE(KeyExists(mEntry));
    EXPECT_TRUE(SameFolder(ReadLink(mStartLink).target, Installed()));
    EXPECT_TRUE(SameFolder(ReadLink(mDesktopLink).target, Installed()));
}

// The copy is skipped when the contents match. "MZ same" and "MZ diff" are both 7 bytes, so the
// skip cannot rest on size alone. A path that differs only in letter case names the installed file
// itself and is not copied over it.
TEST_F(InstallTest, InstalledCopyIsRewrittenOnlyWhenTheBytesDiffer) {
    struct Case {
        const char* what;
        std::string running;
        bool otherCase; // the running path differs from the installed one in letter case only
        bool rewritten;
    } cases[] = {
        {"identical copy elsewhere", "MZ same", false, false},
        {"same file, other letter case", "MZ same", true, false},
        {"other bytes of the same size", "MZ diff", false, true},
        {"other size", "MZ longer launcher", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Folders::CreatePath(mApplication.c_str()));
        ASSERT_TRUE(WriteFileBytes(Installed().c_str(), "MZ same"));
        BackDate(Installed());
        FILETIME before = WriteTime(Installed());
        String running;
        if (c.otherCase) {
            std::wstring upper = mApplication + L"\\GAME.exe";
            running = upper.c_str();
        } else {
            running = Running(c.running);
        }
        EnterWorkingFolder();
        RunInstallStep(running);
        EXPECT_EQ(c.rewritten ? c.running : std::string("MZ same"), ReadFileBytes(Installed().c_str()));
        EXPECT_EQ(!c.rewritten, SameTime(before, WriteTime(Installed())));
        // Game.exe is the only entry, so no temporary file is left behind.
        EXPECT_EQ(std::vector<std::wstring>{L"Game.exe"}, FolderEntries(mApplication));
        ::SetCurrentDirectoryW(mSavedFolder.c_str());
    }
}

// The installed launcher asked to uninstall starts a temporary copy and
// deletes nothing itself.
TEST_F(InstallTest, InstalledLauncherHandsUninstallingToATemporaryCopy) {
    // A real program from the build's tests folder, because the handed-over copy is actually
    // started.
    std::string program = ReadFileBytes(FormatString(L"%hs\\tests\\mctest_signee.exe", MC_BINARY_DIR));
    ASSERT_FALSE(program.empty());
    ASSERT_TRUE(Folders::CreatePath(mApplication.c_str()));
    ASSERT_TRUE(WriteFileBytes(Installed().c_str(), program));
    LauncherState::Instance().mInstall.mUninstall = true;
    LauncherState::Instance().mInstall.mInstall = true;
    EnterWorkingFolder();
    LogCapture log;
    RunInstallStep(Installed().c_str());
    EXPECT_EQ(ExitState::HandOver, LauncherSession::Instance().Exit());

    // The last "Start process" trace line is kept; substr(20) drops the 20-character prefix "[MC]
    // Start process: ".
    std::wstring started;
    for (const std::wstring& line : log.Trace())
        if (line.find(L"[MC] Start process: ") == 0)
            started = line.substr(20);
    std::wstring temp = Wide(Folders::Temporary());
    std::wstring prefix = L"\"" + temp + L"\\wexel-";
    ASSERT_EQ(0u, started.find(prefix)) << started;
    // After the prefix come eight name characters, then ".exe", a closing quote and " /uninstall".
    ASSERT_GT(started.size(), prefix.size() + 13);
    EXPECT_EQ(L".exe\" /uninstall", started.substr(prefix.size() + 8)) << started;
    // The copy's path is the text between the first quote and the next.
    std::wstring copy = started.substr(1, started.find(L'"', 1) - 1);
    EXPECT_EQ(program, ReadFileBytes(copy.c_str()));
    EXPECT_FALSE(log.ErrorsHave(L"[MC] Could not start"));
    // Nothing deleted or removed by this process.
    EXPECT_EQ(program, ReadFileBytes(Installed().c_str()));
    EXPECT_TRUE(SameFolder(CurrentFolder(), mApplication));
    // An uninstalling run writes no Uninstall entry even though install is also set.
    EXPECT_FALSE(KeyExists(mEntry)) << "an uninstalling run writes no entry";
    // The started copy may still hold its file, so deletion is retried up to 100 times at 50 ms
    // intervals.
    for (int i = 0; i < 100 && !::DeleteFileW(copy.c_str()); i++)
        ::Sleep(50);
}

// Uninstallation never deletes a folder that holds the user's own folders.
TEST(InstallFolderRemoval, SharedFoldersAreNeverDeleted) {
    // Any subfolder of the shared folder, or any other absolute folder, may be removed, with or
    // without a trailing separator. The shared folder in any letter case is refused, and so are
    // the profile and its parent, the shell folders, the temporary folder and a drive root with or
    // without separator. A relative name, a share root, a path ending in "..", and empty text are
    // refused as well.
    std::wstring profile = Wide(Folders::UserProfile());
    struct Case {
        std::wstring folder;
        bool removable;
    } cases[] = {
        {profile + L"\\wexel\\Game", true},
        {profile + L"\\wexel\\Game\\", true},
        {L"C:\\Games\\Wexel", true},
        {profile + L"\\wexel", false},
        {profile + L"\\WEXEL\\", false},
        {profile, false},
        {profile.substr(0, profile.rfind(L'\\')), false},
        {Wide(Folders::Desktop()), false},
        {Wide(Folders::StartMenu()), false},
        {Wide(Folders::Temporary()), false},
        {L"C:\\", false},
        {L"C:", false},
        {L"Game", false},
        {L"\\\\server\\share", false},
        {profile + L"\\wexel\\Game\\..", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.removable, IsRemovableInstallFolder(c.folder.c_str())) << c.folder;
}

// Without an application name the install folder is the shared data folder:
// the uninstaller refuses it and leaves everything in place.
TEST_F(InstallTest, UninstallWithoutApplicationNameDeletesNothing) {
    // Without a name the install folder is the shared folder itself, which removal refuses. The
    // exit is still a hand-over.
    LauncherState& state = LauncherState::Instance();
    state.mAppName = String();
    state.mInstall.mUninstall = true;
    std::wstring shared = mProfile + L"\\wexel";
    std::wstring keep = shared + L"\\Keep" + mTag + L".dat";
    ASSERT_TRUE(Folders::CreatePath(shared.c_str()));
    ASSERT_TRUE(WriteFileBytes(keep.c_str(), "keep"));
    EnterWorkingFolder();
    ASSERT_TRUE(SameFolder(CurrentFolder(), shared));
    LogCapture log;
    RunInstallStep(Running("MZ"));
    EXPECT_TRUE(log.ErrorsHave(L"[MC] Refused to delete folder"));
    EXPECT_EQ("keep", ReadFileBytes(keep.c_str()));
    EXPECT_EQ(ExitState::HandOver, LauncherSession::Instance().Exit());
    ::DeleteFileW(keep.c_str());
}

// Names from the script never become paths outside the places they belong.
TEST_F(InstallTest, UnusableFileNameAndTitleInstallNothingOutside) {
    // Both names hold "..", so both are refused and logged. Nothing is copied, no link is made,
    // and no key is created, nested or at the Uninstall key itself.
    LauncherState& state = LauncherState::Instance();
    state.mInstall.mInstall = true;
    state.mFileName = L"..\\..\\Escaped";
    std::wstring title = L"..\\Escaped" + mTag;
    state.mWindows.mMain.mTitle = title.c_str();
    EnterWorkingFolder();
    LogCapture log;
    String running = Running("MZ");
    RunInstallStep(running);
    EXPECT_TRUE(log.ErrorsHave(L"[MC] Refused file name"));
    EXPECT_TRUE(log.ErrorsHave(L"[MC] Refused title"));
    EXPECT_FALSE(Exists(mProfile + L"\\Escaped.exe"));
    EXPECT_TRUE(FolderEntries(mApplication).empty());
    // Neither a nested key under Uninstall nor values on Uninstall itself.
    EXPECT_FALSE(KeyExists(std::wstring(_UNINSTALL) + L"\\..\\Escaped" + mTag));
    EXPECT_EQ(0u, ValueNames(_UNINSTALL).count(L"DisplayName"));
    std::wstring startMenu = Wide(Folders::StartMenu());
    // Checks the start menu's parent and the unresolved ".." path, the two places the title could
    // reach.
    EXPECT_FALSE(Exists(startMenu.substr(0, startMenu.rfind(L'\\')) + L"\\Escaped" + mTag + L".lnk"));
    EXPECT_FALSE(Exists(startMenu + L"\\..\\Escaped" + mTag + L".lnk"));
}

// ---- the uninstaller's retries ----------------------------------------------------------------

HANDLE sHeld = INVALID_HANDLE_VALUE;
// Counts timer firings so the test can prove the timer ran exactly once.
int sTimerCalls = 0;

// Kills the timer so it fires only once, then closes the handle, which lifts the exclusive lock on
// the file.
void CALLBACK ReleaseHeldFile(HWND, UINT, UINT_PTR id, DWORD) {
    sTimerCalls++;
    ::KillTimer(nullptr, id);
    ::CloseHandle(sHeld);
    sHeld = INVALID_HANDLE_VALUE;
}

// A file in use is retried while this thread's messages are dispatched; here
// a message lets go of it.
TEST(DeleteInstallFolder, RetriesWhileMessagesLetGoOfAFile) {
    TempFolder parent;
    std::wstring folder = Wide(parent.Path()) + L"\\install";
    ASSERT_TRUE(Folders::CreatePath(folder.c_str()));
    ASSERT_TRUE(WriteFileBytes((folder + L"\\held.dat").c_str(), "held"));
    // Share mode 0 allows no other open, so the delete fails while this handle lives.
    sHeld = ::CreateFileW((folder + L"\\held.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(sHeld, INVALID_HANDLE_VALUE);
    // The test needs a system that refuses to delete an open file.
    ASSERT_FALSE(::DeleteFileW((folder + L"\\held.dat").c_str())) << "this system deletes open files";
    // A thread timer with no window fires only when this thread dispatches messages. The deletion
    // can succeed only if DeleteInstallFolder pumps messages while it retries.
    ASSERT_NE(0u, ::SetTimer(nullptr, 0, 300, ReleaseHeldFile));
    ::SetCurrentDirectoryW(folder.c_str());
    DWORD start = ::GetTickCount();
    EXPECT_TRUE(DeleteInstallFolder());
    DWORD elapsed = ::GetTickCount() - start;
    EXPECT_EQ(1, sTimerCalls);
    EXPECT_FALSE(Exists(folder));
    // Well inside the ten-second retry limit.
    EXPECT_LT(elapsed, 9000u);
    EXPECT_TRUE(SameFolder(CurrentFolder(), Wide(Folders::Temporary())));
}

TEST(DeleteInstallFolder, GivesUpAfterTenSecondsAndLeavesWhatIsInUse) {
    TempFolder parent;
    std::wstring folder = Wide(parent.Path()) + L"\\install";
    ASSERT_TRUE(Folders::CreatePath(folder.c_str()));
    ASSERT_TRUE(WriteFileBytes((folder + L"\\held.dat").c_str(), "held"));
    ASSERT_TRUE(WriteFileBytes((folder + L"\\free.dat").c_str(), "free"));
    // Held for the whole call, so that file can never be deleted.
    HANDLE held = ::CreateFileW((folder + L"\\held.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // A quit that arrives meanwhile is kept for the loop that runs next.
    ::PostQuitMessage(7);
    ::SetCurrentDirectoryW(folder.c_str());
    DWORD start = ::GetTickCount();
    EXPECT_FALSE(DeleteInstallFolder());
    DWORD elapsed = ::GetTickCount() - start;
    // About ten seconds, with 100 ms allowed for tick granularity.
    EXPECT_GE(elapsed, 9900u);
    EXPECT_LT(elapsed, 30000u);
    EXPECT_TRUE(Exists(folder + L"\\held.dat"));
    EXPECT_FALSE(Exists(folder + L"\\free.dat"));
    MSG message;
    // The quit posted before the call is still queued with its code 7, so the retry loop did not
    // swallow it.
    ASSERT_TRUE(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(7u, message.wParam);
    ::CloseHandle(held);
}

// ---- cache cleaning ---------------------------------------------------------------------------------

struct CacheFile {
    const wchar_t* name;
    bool deleted;
};

// Cleans a folder holding these files (and a few subfolders) and checks
// which are left.
void CleanFolderOf(const wchar_t* appName, const wchar_t* loaderPath, const std::vector<CacheFile>& files) {
    TempFolder folder;
    std::wstring root = Wide(folder.Path());
    for (const CacheFile& file : files)
        ASSERT_TRUE(WriteFileBytes((root + L"\\" + file.name).c_str(), "x")) << file.name;
    // Subfolders are never entered or deleted, whatever their names.
    ASSERT_TRUE(::CreateDirectoryW((root + L"\\abcsub.wod").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes((root + L"\\abcsub.wod\\abc.wod").c_str(), "x"));
    ASSERT_TRUE(::CreateDirectoryW((root + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes((root + L"\\sub\\wexel3d.wob").c_str(), "x"));
    // A read-only file goes like any other.
    ::SetFileAttributesW((root + L"\\" + files[0].name).c_str(), FILE_ATTRIBUTE_READONLY);

    LauncherState& state = LauncherState::Instance();
    state.mAppName = appName;
    state.mGame.mLoaderPath = loaderPath;
    // useCurrentPath makes CleanCache work in the current folder, which is set to the temporary
    // root just below.
    state.mInstall.mUseCurrentPath = true;
    std::wstring saved = CurrentFolder();
    ::SetCurrentDirectoryW(root.c_str());
    CleanCache();
    ::SetCurrentDirectoryW(saved.c_str());
    // Not a fixture, so the shared state is reset here by hand.
    state.mInstall.mUseCurrentPath = false;
    state.mAppName = String();
    state.mGame.mLoaderPath = String();

    for (const CacheFile& file : files)
        EXPECT_EQ(file.deleted, !Exists(root + L"\\" + file.name)) << "app \"" << appName << "\": " << file.name;
    EXPECT_TRUE(Exists(root + L"\\abcsub.wod\\abc.wod"));
    EXPECT_TRUE(Exists(root + L"\\sub\\wexel3d.wob"));
}

TEST(CleanCache, DeletesExactlyTheFilesOfItsRules) {
    CleanFolderOf(L"abc", L"",
                  {
                      {L"abc.wod", true},       {L"ABC_2.lod", true},          {L"abcd.xwod", true},
                      {L"abc.dat", false},      {L"x.wod", false},             {L"wexel3d.lod", true},
                      {L"wexel3d.wob", true},   {L"wexelmclient.tmp", true},   {L"wexelnotifier.exe", true},
                      {L"wexelsetup.exe", true}, {L"loading.swf", true},       {L"abc.wob", true},
                      {L"@abc.wob", true},      {L"abc.woc", true},            {L"abc.shr", true},
                      {L"@abc.dat", false},     {L"abc", false},               {L"abc.WOD2", true},
                      {L"abc.lodx", false},     {L"abc.txt.lod", true},        {L"abc.lod.txt", false},
                      {L"xabc.lod", false},     {L"Game.woc", false},          {L"install.inf", false},
                      {L"Game.exe", false},     {L"mcconfig.ini", false},      {L"wexel3d.lod.bak", false},
                      {L"abcwod", false},       {L"AbC.WoD", true},            {L"hall.exe", false},
                  });
}

TEST(CleanCache, KeepsTheLoaderNamedInThisRun) {
    // Only the loader's file name counts, not its folder. wexel3d.lod is kept while the other
    // files that match the rules go.
    CleanFolderOf(L"abc", L"C:\\somewhere\\wexel3d.lod",
                  {{L"wexel3d.wob", true}, {L"wexel3d.lod", false}, {L"abc.lod", true}});
}

// With an empty name, only files with nothing before the extension, or only "@", match among the
// cases; x.wod and abc.lod stay. The fixed names still go.
TEST(CleanCache, EmptyApplicationNameMatchesNoFileOfTheWalk) {
    CleanFolderOf(L"", L"",
                  {{L"wexelsetup.exe", true}, {L"x.wod", false}, {L"abc.lod", false}, {L".wod", true},
                   {L"@.wob", true}, {L".shr", true}, {L"lod", false}});
}

// ASCII letters match without case, but the other characters must match exactly.
TEST(CleanCache, ApplicationNameMatchesAsciiLettersWithoutCase) {
    CleanFolderOf(L"\u6e38\u620fAb", L"",
                  {{L"\u6e38\u620fab1.wod", true}, {L"\u6e38\u620fAB.lod", true}, {L"\u6e38x.wod", false},
                   {L"\u6e38\u620fAb.dat", false}});
}

// A name with a folder part matches none of the cases, not even a literal "..abc.wod"; only the
// fixed names go.
TEST(CleanCache, ApplicationNameWithAFolderPartDeletesOnlyTheFixedFiles) {
    CleanFolderOf(L"..\\abc", L"",
                  {{L"wexel3d.wob", true}, {L"abc.wod", false}, {L"..abc.wod", false}, {L"abc.wob", false}});
}

// ---- migration out of the protected-mode store ------------------------------------------------

TEST_F(InstallTest, MigrationNeedsTheCopyingWindow) {
    // With no progress window, migration starts no worker and is not reported done.
    ASSERT_TRUE(FrameWindow::At(_FRAME_PROGRESS) == nullptr);
    LogCapture log;
    MigrateVirtualStore(Running("MZ"));
    EXPECT_FALSE(IsMigrationDone());
    EXPECT_FALSE(log.TraceHas(L"[MC] CopyThreadProc"));
}

TEST_F(InstallTest, LauncherOutsideTheStoreMigratesNothingButWaitsForTheWorker) {
    // Once the window exists, the worker runs and logs both paths. IsMigrationDone is already true
    // when MigrateVirtualStore returns, so the call waited. A start folder outside the store
    // copies nothing.
    ASSERT_NE(FrameWindow::Create(_FRAME_PROGRESS, 0, 0, 0, 300, 120, L"copy"), nullptr);
    EnterWorkingFolder();
    LogCapture log;
    MigrateVirtualStore(Running("MZ"));
    EXPECT_TRUE(IsMigrationDone());
    EXPECT_TRUE(log.TraceHas((L"[MC] CopyThreadProc startpath: " + Wide(mSource.Path()) + L", wexelpath: " +
                              mApplication).c_str()));
    EXPECT_TRUE(FolderEntries(mApplication).empty());
    FrameWindow::Destroy(_FRAME_PROGRESS);
}

TEST_F(InstallTest, LauncherInTheStoreMovesItsFilesToTheInstallFolder) {
    LauncherState::Instance().mInstall.mShortcutWanted = true;
    // The store path is the profile's virtualized store folder, then "C" and the install path
    // without its drive letter and colon.
    std::wstring store = Wide(VirtualStoreFolder(mApplication.c_str()));
    EXPECT_EQ(mProfile + L"\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\Virtualized\\C" +
                  mApplication.substr(2),
              store);
    ASSERT_TRUE(Folders::CreatePath(store.c_str()));
    const wchar_t* moved[] = {L"install.inf", L"wexel3d.lod", L"wexel3d.wob", L"Game.woc", L"Game.wod"};
    for (const wchar_t* name : moved)
        ASSERT_TRUE(WriteFileBytes((store + L"\\" + name).c_str(), "data of " + std::to_string(wcslen(name))));
    ASSERT_TRUE(WriteFileBytes((store + L"\\Game.wob").c_str(), "left"));
    ASSERT_TRUE(WriteFileBytes((store + L"\\mc.exe").c_str(), "MZ from the store"));
    LauncherSession::Instance().SetStartFolder(store.c_str());
    ASSERT_NE(FrameWindow::Create(_FRAME_PROGRESS, 0, 0, 0, 300, 120, L"copy"), nullptr);
    ::SetCurrentDirectoryW(mSavedFolder.c_str());

    MigrateVirtualStore((store + L"\\mc.exe").c_str());
    EXPECT_TRUE(IsMigrationDone());
    for (const wchar_t* name : moved)
        EXPECT_EQ(ReadFileBytes((store + L"\\" + name).c_str()), ReadFileBytes((mApplication + L"\\" + name).c_str()))
            << name;
    // The store's mc.exe arrives as Game.exe and not under its own name; Game.wob is not moved.
    EXPECT_EQ("MZ from the store", ReadFileBytes(Installed().c_str()));
    EXPECT_FALSE(Exists(mApplication + L"\\Game.wob"));
    EXPECT_FALSE(Exists(mApplication + L"\\mc.exe"));
    LinkInfo desktop = ReadLink(mDesktopLink);
    EXPECT_TRUE(desktop.loaded);
    EXPECT_TRUE(SameFolder(desktop.target, Installed())) << desktop.target;
    FrameWindow::Destroy(_FRAME_PROGRESS);
    DeleteTreeForTest(store);
}

} // namespace
