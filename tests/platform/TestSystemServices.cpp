/*
 * Exercises the platform wrappers for environment variables, OS version generations, the registry,
 * shell links and launching, network adapter addresses and starting processes, all against the
 * real system. Most tests write a uniquely named variable, registry key or temporary file. They
 * check it both through the wrapper and through the raw Win32 call, then delete it. Programs that
 * run asynchronously (cmd.exe, reg.exe) are awaited by polling for the file or registry value they
 * write, with a ten-second limit.
 */
#include "platform/Environment.h"
#include "platform/Network.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Shell.h"

#include "common/StringFormatter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <iphlpapi.h>
#include <objbase.h>
#include <shlobj.h>

#include <regex>

TEST(Environment, NumbersAreEightHexDigits) {
    struct Case {
        _dword number;
        const wchar_t* text;
    } cases[] = {{1, L"00000001"}, {0, L"00000000"}, {0xDEADBEEF, L"deadbeef"}, {0x123, L"00000123"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Environment::SetNumber(L"[MC-TEST-NUMBER]", c.number));
        String text;
        ASSERT_TRUE(Environment::Text(L"[MC-TEST-NUMBER]", text));
        EXPECT_TRUE(text == c.text) << Wide(text);
        // Starts at 7 so the check shows that Number really overwrote it, even in the case whose
        // value is 0.
        _dword back = 7;
        ASSERT_TRUE(Environment::Number(L"[MC-TEST-NUMBER]", back));
        EXPECT_EQ(back, c.number);
    }
    // The flags the launcher sets for other instances.
    ASSERT_TRUE(Environment::SetNumber(L"[MICRO-CLIENT]", 1));
    // Reads the raw variable so the format is checked apart from the wrapper's own parsing.
    wchar_t raw[64] = {};
    ::GetEnvironmentVariableW(L"[MICRO-CLIENT]", raw, 64);
    EXPECT_STREQ(raw, L"00000001");
}

TEST(Environment, MissingTooLongAndNonNumericValuesFail) {
    String text = L"kept";
    _dword number = 5;
    ::SetEnvironmentVariableW(L"[MC-TEST-MISSING]", nullptr);
    // A variable deleted by passing nullptr makes both reads fail.
    EXPECT_FALSE(Environment::Text(L"[MC-TEST-MISSING]", text));
    EXPECT_FALSE(Environment::Number(L"[MC-TEST-MISSING]", number));
    // 1024 characters are refused while 1023 are read whole, so the length limit sits between
    // them.
    std::wstring longValue(1024, L'a');
    ::SetEnvironmentVariableW(L"[MC-TEST-LONG]", longValue.c_str());
    EXPECT_FALSE(Environment::Text(L"[MC-TEST-LONG]", text));
    std::wstring fits(1023, L'b');
    ::SetEnvironmentVariableW(L"[MC-TEST-LONG]", fits.c_str());
    ASSERT_TRUE(Environment::Text(L"[MC-TEST-LONG]", text));
    EXPECT_EQ(text.Length(), 1023u);
    ::SetEnvironmentVariableW(L"[MC-TEST-WORD]", L"zebra");
    EXPECT_FALSE(Environment::Number(L"[MC-TEST-WORD]", number));
    // A failed parse leaves the number at its earlier value of 5.
    EXPECT_EQ(number, 5u);
    // Shows text was overwritten by the successful 1023-character read rather than left as it was.
    EXPECT_TRUE(text != L"kept");
}

TEST(Environment, GenerationsFollowTheVersions) {
    struct Case {
        _dword major, minor;
        int generation;
    } cases[] = {{5, 0, 1}, {5, 1, 2}, {5, 2, 3}, {6, 0, 4}, {6, 1, 5},
                 {6, 3, 5}, {5, 3, 0}, {4, 0, 0}, {10, 0, 0}};
    // Only 5.0 to 5.2 and 6.x map to generations 1 to 5, and every 6 minor above 0 gives 5 (6.3
    // gives 5). 5.3, 4.0 and 10.0 all give 0.
    for (const Case& c : cases)
        EXPECT_EQ(Environment::GenerationOf(c.major, c.minor), c.generation) << c.major << "." << c.minor;
    _dword major = 0, minor = 0;
    ASSERT_TRUE(Environment::SystemVersion(major, minor));
    // SystemGeneration must agree with GenerationOf applied to the version that SystemVersion
    // reports.
    EXPECT_EQ(Environment::SystemGeneration(), Environment::GenerationOf(major, minor));
}

TEST(Registry, StartupEntryHoldsTheQuotedProgramAndArguments) {
    // The command is the program path in double quotes, one space, then the arguments.
    EXPECT_TRUE(Registry::StartupCommand(L"c:\\x\\a.exe", L"/silent") == L"\"c:\\x\\a.exe\" /silent");
    const wchar_t* name = L"mctest-startup-entry";
    ASSERT_TRUE(Registry::SetStartupEntry(L"c:\\x\\a.exe", name, L"/silent"));
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    wchar_t value[256] = {};
    // One wchar_t is held back so the zero-filled buffer stays terminated even if the stored
    // string has no terminator.
    DWORD type = 0, bytes = sizeof(value) - sizeof(wchar_t);
    EXPECT_EQ(::RegQueryValueExW(key, name, nullptr, &type, (BYTE*)value, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    EXPECT_STREQ(value, L"\"c:\\x\\a.exe\" /silent");
    ::RegDeleteValueW(key, name);
    ::RegCloseKey(key);
}

TEST(Registry, KeyWrapperOpensCreatesAndReadsBack) {
    const wchar_t* path = L"Software\\mctest-registry-key";
    {
        // The inner scope destroys these wrappers before the key is reopened, so the values are
        // read back from the registry and not from an open handle.
        RegistryKey key(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
        ASSERT_TRUE(key.OpenSubKey(path));
        // OpenSubKey creates missing keys and descends from the key the wrapper already holds, so
        // these two calls reach path\inner, as the reopen below confirms.
        ASSERT_TRUE(key.OpenSubKey(L"inner"));
        EXPECT_TRUE(key.SetString(L"text", L"value"));
        EXPECT_TRUE(key.SetNumber(L"number", 0x1234));
    }
    RegistryKey key(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
    ASSERT_TRUE(key.OpenSubKey(L"Software\\mctest-registry-key\\inner"));
    String text;
    _dword number = 0;
    EXPECT_TRUE(key.GetString(L"text", text));
    EXPECT_TRUE(text == L"value");
    EXPECT_TRUE(key.GetNumber(L"number", number));
    EXPECT_EQ(number, 0x1234u);
    // Wrong types are not read as something else.
    EXPECT_FALSE(key.GetString(L"number", text));
    EXPECT_FALSE(key.GetNumber(L"text", number));
    // Once DeleteValue succeeds, reading the same value fails.
    EXPECT_TRUE(key.DeleteValue(L"text"));
    EXPECT_FALSE(key.GetString(L"text", text));
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path);
}

TEST(Shell, ShortcutIsReadBackThroughTheShellLink) {
    TempFolder folder;
    String link = folder.File(L"game.lnk");
    String target = folder.File(L"game.exe");
    String icon = folder.File(L"game.ico");
    // The target and icon must exist as files before the shortcut is made; their contents do not
    // matter.
    ASSERT_TRUE(WriteFileBytes(target, "MZ"));
    ASSERT_TRUE(WriteFileBytes(icon, "icon"));
    ASSERT_TRUE(ShellApi::CreateShortcut(target, folder.Path(), link, L"Play the game", L"/play fast", icon));

    // The link is read back with the shell's own COM objects, not the wrapper, so what the wrapper
    // wrote is checked independently.
    ASSERT_TRUE(SUCCEEDED(::CoInitialize(nullptr)));
    IShellLinkW* shellLink = nullptr;
    IPersistFile* file = nullptr;
    ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                             (void**)&shellLink)));
    ASSERT_TRUE(SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, (void**)&file)));
    ASSERT_TRUE(SUCCEEDED(file->Load(link, STGM_READ)));
    wchar_t text[MAX_PATH] = {};
    int iconIndex = -1;
    // One buffer serves every field, and each Get call overwrites it before the next comparison.
    EXPECT_TRUE(SUCCEEDED(shellLink->GetPath(text, MAX_PATH, nullptr, 0)));
    // Paths are compared without regard to case, while the arguments and description must match
    // exactly.
    EXPECT_EQ(_wcsicmp(text, target), 0) << text;
    EXPECT_TRUE(SUCCEEDED(shellLink->GetArguments(text, MAX_PATH)));
    EXPECT_STREQ(text, L"/play fast");
    EXPECT_TRUE(SUCCEEDED(shellLink->GetDescription(text, MAX_PATH)));
    EXPECT_STREQ(text, L"Play the game");
    EXPECT_TRUE(SUCCEEDED(shellLink->GetWorkingDirectory(text, MAX_PATH)));
    EXPECT_EQ(_wcsicmp(text, folder.Path()), 0) << text;
    EXPECT_TRUE(SUCCEEDED(shellLink->GetIconLocation(text, MAX_PATH, &iconIndex)));
    EXPECT_EQ(_wcsicmp(text, icon), 0) << text;
    // The icon location carries index 0.
    EXPECT_EQ(iconIndex, 0);
    file->Release();
    shellLink->Release();
    ::CoUninitialize();
}

TEST(Network, AddressIsTheCardOfTheHostAddressOrEmpty) {
    // Six pairs of uppercase hex digits joined by colons.
    std::wregex pattern(L"^([0-9A-F]{2}:){5}[0-9A-F]{2}$");
    String address = Network::Address();
    // The address is either empty or in that form.
    EXPECT_TRUE(address.IsEmpty() || std::regex_match(Wide(address), pattern)) << Wide(address);
    // An address no card carries gives nothing.
    EXPECT_TRUE(Network::AdapterAddressFor("203.0.113.77").IsEmpty());
    // A card found in the list maps back to its own hardware address.
    ULONG size = 0;
    // The first call, made with no buffer, only reports the size needed; any other result means
    // there is no list to read.
    if (::GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW)
        GTEST_SKIP() << "no adapter list here";
    // A std::string of that size serves as the byte buffer, and the first IP_ADAPTER_INFO sits at
    // its start.
    std::string storage(size, '\0');
    IP_ADAPTER_INFO* adapters = (IP_ADAPTER_INFO*)&storage[0];
    ASSERT_EQ(::GetAdaptersInfo(adapters, &size), (ULONG)NO_ERROR);
    if (adapters->AddressLength < 6)
        GTEST_SKIP() << "first adapter has no hardware address";
    const BYTE* b = adapters->Address;
    // Builds the expected text from the first six hardware bytes of the first adapter, in the same
    // uppercase colon form.
    String expected = FormatString(L"%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", b[0], b[1], b[2], b[3], b[4], b[5]);
    // Looks that adapter up by the first IP address in its list, in the dotted text form
    // GetAdaptersInfo gives.
    String found = Network::AdapterAddressFor(adapters->IpAddressList.IpAddress.String);
    EXPECT_TRUE(found == expected) << Wide(found) << " vs " << Wide(expected);
    EXPECT_TRUE(std::regex_match(Wide(found), pattern));
}

namespace {

// Waits for a file that a started program writes.
bool WaitForFile(const String& path, DWORD milliseconds) {
    // Polls every 20 ms until the file exists and returns false once more than the given time has
    // passed. DWORD subtraction of tick counts stays correct across the counter's wraparound.
    DWORD start = ::GetTickCount();
    while (::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
        if (::GetTickCount() - start > milliseconds)
            return false;
        ::Sleep(20);
    }
    return true;
}

} // namespace

TEST(Process, StartRunsTheCommandInTheFolder) {
    TempFolder folder;
    // cmd.exe writes its working folder into a file relative to it.
    wchar_t system[MAX_PATH];
    ::GetSystemDirectoryW(system, MAX_PATH);
    // cd with no argument prints the current folder. The output file is relative, so it lands in
    // the given folder only if that became the working folder.
    String command = FormatString(L"\"%ls\\cmd.exe\" /c cd > started.txt", system);
    ASSERT_TRUE(Process::Start(command, folder.Path()));
    String output = folder.File(L"started.txt");
    ASSERT_TRUE(WaitForFile(output, 10000));
    ::Sleep(200);
    std::string text = ReadFileBytes(output);
    // Narrows the wide path one character at a time. The search below skips the first three
    // characters, the drive prefix.
    std::string expected(folder.Path().Text(), folder.Path().Text() + folder.Path().Length());
    EXPECT_NE(text.find(expected.substr(3)), std::string::npos) << text;
    // Both an empty command and a program that does not exist fail.
    EXPECT_FALSE(Process::Start(L"", L""));
    EXPECT_FALSE(Process::Start(L"c:\\no\\such\\program.exe", L""));
    // Refused rather than cut.
    std::wstring tooLong = L"\"" + std::wstring(system) + L"\\cmd.exe\" /c rem " + std::wstring(1100, L'x');
    EXPECT_FALSE(Process::Start(tooLong.c_str(), L""));
}

namespace {

// All Shell tests write values under this current-user key and delete it before and after.
const wchar_t* const kShellKey = L"Software\\mctest-shell";

// Waits for a value that a started reg.exe writes.
bool WaitForValue(const wchar_t* name, std::wstring& value, DWORD milliseconds) {
    DWORD start = ::GetTickCount();
    for (;;) {
        wchar_t text[256] = {};
        DWORD bytes = sizeof(text) - sizeof(wchar_t);
        // RRF_RT_REG_SZ limits the read to string values. A missing key or value only means
        // reg.exe has not written yet, so the loop tries again.
        if (::RegGetValueW(HKEY_CURRENT_USER, kShellKey, name, RRF_RT_REG_SZ, nullptr, text, &bytes) == ERROR_SUCCESS) {
            value = text;
            return true;
        }
        if (::GetTickCount() - start > milliseconds)
            return false;
        ::Sleep(20);
    }
}

// Full path to reg.exe in the system folder, so no search path is involved.
String RegExe() {
    wchar_t system[MAX_PATH];
    ::GetSystemDirectoryW(system, MAX_PATH);
    return FormatString(L"%ls\\reg.exe", system);
}

} // namespace

TEST(Shell, OpenCommandLineQuotesTheFileAndEveryArgument) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kShellKey);
    // Every argument arrives whole, blanks included, because each is quoted.
    String commandLine = FormatString(L"%ls add \"HKCU\\%ls\" /v opened /d \"two words\" /f", RegExe().Text(), kShellKey);
    EXPECT_TRUE(ShellApi::OpenCommandLine(commandLine));
    std::wstring value;
    EXPECT_TRUE(WaitForValue(L"opened", value, 10000));
    EXPECT_EQ(value, L"two words");
    // An empty command line and one of blanks only are both refused.
    EXPECT_FALSE(ShellApi::OpenCommandLine(L""));
    EXPECT_FALSE(ShellApi::OpenCommandLine(L"   "));
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kShellKey);
}

TEST(Shell, RunAndRunElevatedReachTheProgram) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kShellKey);
    String parameters = FormatString(L"add \"HKCU\\%ls\" /v run /d plain /f", kShellKey);
    // Run takes the program and its parameters separately, unlike OpenCommandLine.
    EXPECT_TRUE(ShellApi::Run(RegExe(), parameters));
    std::wstring value;
    EXPECT_TRUE(WaitForValue(L"run", value, 10000));
    EXPECT_EQ(value, L"plain");
    parameters = FormatString(L"add \"HKCU\\%ls\" /v elevated /d high /f", kShellKey);
    // The elevated start must also reach reg.exe and write its value, and it is awaited the same
    // way.
    EXPECT_TRUE(ShellApi::RunElevated(RegExe(), parameters));
    EXPECT_TRUE(WaitForValue(L"elevated", value, 10000));
    EXPECT_EQ(value, L"high");
    TempFolder folder;
    // A program that does not exist makes Run fail.
    EXPECT_FALSE(ShellApi::Run(folder.File(L"missing.exe"), L""));
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kShellKey);
}

// Opening an existing key never makes one: a missing key stays missing and
// the wrapper keeps what it held.
TEST(Registry, OpenExistingNeverCreates) {
    const wchar_t* path = L"Software\\mctest-open-existing";
    ::RegDeleteKeyW(HKEY_CURRENT_USER, path);
    {
        // Opened for reading on the root key itself.
        RegistryKey key(HKEY_CURRENT_USER, KEY_READ);
        EXPECT_FALSE(key.OpenExisting(path));
        EXPECT_TRUE(key.Key() == HKEY_CURRENT_USER);
    }
    HKEY probe = nullptr;
    // Checks with the raw API that no key was created.
    EXPECT_NE(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &probe));

    // OpenSubKey creates the key and a value, so OpenExisting has something to find.
    RegistryKey maker(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
    ASSERT_TRUE(maker.OpenSubKey(path));
    ASSERT_TRUE(maker.SetNumber(L"n", 7));
    RegistryKey key(HKEY_CURRENT_USER, KEY_READ);
    ASSERT_TRUE(key.OpenExisting(path));
    _dword number = 0;
    EXPECT_TRUE(key.GetNumber(L"n", number));
    EXPECT_EQ(7u, number);
    // The key was opened with KEY_READ, so a write fails.
    EXPECT_FALSE(key.SetNumber(L"n", 8)) << "opened for reading only";
    ::RegDeleteKeyW(HKEY_CURRENT_USER, path);
}

TEST(Registry, DeleteSubKeyTakesEverythingBelowIt) {
    const wchar_t* path = L"Software\\mctest-registry-delete";
    {
        RegistryKey key(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
        // One call creates all four levels of the nested path.
        ASSERT_TRUE(key.OpenSubKey(L"Software\\mctest-registry-delete\\entry\\deeper\\deepest"));
        EXPECT_TRUE(key.SetString(L"text", L"value"));
    }
    {
        RegistryKey key(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
        ASSERT_TRUE(key.OpenSubKey(L"Software\\mctest-registry-delete\\sibling"));
    }
    RegistryKey parent(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
    ASSERT_TRUE(parent.OpenExisting(path));
    EXPECT_FALSE(parent.DeleteSubKey(L"")) << "the key itself is not a sub key";
    EXPECT_FALSE(parent.DeleteSubKey(L"missing"));
    // Deleting entry removes it and every level below it, while its sibling stays.
    EXPECT_TRUE(parent.DeleteSubKey(L"entry"));
    RegistryKey check(HKEY_CURRENT_USER, KEY_READ);
    EXPECT_FALSE(check.OpenExisting(L"Software\\mctest-registry-delete\\entry"));
    RegistryKey sibling(HKEY_CURRENT_USER, KEY_READ);
    EXPECT_TRUE(sibling.OpenExisting(L"Software\\mctest-registry-delete\\sibling"));
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path);
}
