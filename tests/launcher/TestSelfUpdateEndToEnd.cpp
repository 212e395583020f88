// The whole self-update across three launcher processes, against a loopback
// server: an out-of-date launcher (branded with mctool so that its
// deployment settings point at the server) fetches the new one and hands
// over, the new copy overwrites the old path and restarts it, the restarted
// old path deletes the new copy. The processes run inside a job, so the test
// can find and end whichever of them is left.
#include <winsock2.h>

#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "launcher/Update.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string Narrow(const String& text) {
    std::wstring wide = Wide(text);
    return std::string(wide.begin(), wide.end());
}

// mctool brand mc.exe out --config <file with the text>; true on success.
bool Brand(const String& out, const std::string& config, const TempFolder& scratch) {
    String configFile = scratch.File(L"config.lua");
    if (!WriteFileBytes(configFile, config))
        return false;
    // Under a loaded Wine a tool run now and then ends at once with a
    // failure and no output of its own; such a run is tried once more.
    for (int attempt = 0; attempt < 2; attempt++) {
        ToolRun run = RunMctool({L"brand", Wide(BuiltFile(L"mc.exe")), Wide(out), L"--config", Wide(configFile)});
        if (run.mExitCode == 0 && Files::Exists(out))
            return true;
    }
    return false;
}

// The processes of a job.
std::vector<DWORD> JobProcesses(HANDLE job) {
    struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[63];
    } ids = {};
    ids.list.NumberOfAssignedProcesses = 64;
    std::vector<DWORD> result;
    if (::QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof(ids), nullptr))
        for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList && i < 64; i++)
            result.push_back((DWORD)ids.list.ProcessIdList[i]);
    return result;
}

std::wstring WindowText(HWND__* window) {
    wchar_t text[256] = {};
    ::GetWindowTextW((HWND)window, text, 256);
    return text;
}

class SelfUpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mServer.Start());
        mAppName = FormatString(L"UpdateE2E%lu", ::GetCurrentProcessId());
        mDataFolder = FormatString(L"%ls\\wexel\\%ls", Folders::UserProfile().Text(), mAppName.Text());
        ASSERT_TRUE(Folders::CreatePath(mDataFolder));
        // The player's data beside the downloads must come through untouched.
        mKeep = mDataFolder + L"\\keep.dat";
        ASSERT_TRUE(WriteFileBytes(mKeep, "player data"));

        mOld = mWork.File(L"game\\mc.exe");
        mNew = mWork.File(L"new.exe");
        Folders::CreatePath(mWork.File(L"game"));
        ASSERT_TRUE(Brand(mNew, Config("New", ""), mScratch)) << "mctool brand failed";
        mNewBytes = ReadFileBytes(mNew);
        mNewMd5 = Narrow(FileMd5Text(mNew));
        mServer.Handle("/mc.md5", [this](HttpExchange& e) { e.ServeContent(mNewMd5); });
        mServer.Handle("/mc.exe", [this](HttpExchange& e) { e.ServeContent(mNewBytes); });
        mJob = ::CreateJobObjectW(nullptr, nullptr);
        ASSERT_NE(mJob, nullptr);
    }
    void TearDown() override {
        if (mJob != nullptr) {
            ::TerminateJobObject(mJob, 0);
            for (int i = 0; i < 100 && !JobProcesses(mJob).empty(); i++)
                ::Sleep(50);
            ::CloseHandle(mJob);
        }
        mServer.Stop();
        Folders::DeleteTree(mDataFolder);
    }

    std::string Config(const char* title, const std::string& acceptedDigest) {
        std::string config = "config = { title = '" + std::string(title) + "', appName = '" + Narrow(mAppName) +
                             "', portalUrl = 'http://127.0.0.1:1/', mcUrl = '" + mServer.Url("/mc.exe") +
                             "', mcMd5Url = '" + mServer.Url("/mc.md5") + "', acceptedProgramDigests = { ";
        if (!acceptedDigest.empty())
            config += "'" + acceptedDigest + "'";
        return config + " } }\n";
    }

    String DownloadName() const {
        // appName also gives fileName when the script sets none.
        return FormatString(L"%ls\\%ls[%hs].exe", mDataFolder.Text(), mAppName.Text(), mNewMd5.c_str());
    }

    // Starts the old launcher inside the job.
    DWORD StartOld() {
        std::wstring command = L"\"" + Wide(mOld) + L"\" /noshortcut";
        STARTUPINFOW si = {sizeof(si)};
        PROCESS_INFORMATION pi = {};
        if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                              mWork.Path(), &si, &pi))
            return 0;
        ::AssignProcessToJobObject(mJob, pi.hProcess);
        ::ResumeThread(pi.hThread);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        return pi.dwProcessId;
    }

    // A launcher window shown by a process of the job, with its process id.
    // Frame window 0 (wide), not the copying window that start-up shows first.
    struct Search {
        std::vector<DWORD> mProcesses;
        HWND mFound;
        DWORD mOwner;
    };
    static BOOL CALLBACK FindWide(HWND hwnd, LPARAM lparam) {
        Search* search = (Search*)lparam;
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd, &pid);
        wchar_t name[64] = {};
        ::GetClassNameW(hwnd, name, 64);
        RECT rect = {};
        ::GetWindowRect(hwnd, &rect);
        for (DWORD process : search->mProcesses)
            if (process == pid && ::IsWindowVisible(hwnd) && wcsncmp(name, L"Wexel ", 6) == 0 &&
                rect.right - rect.left >= 600) {
                search->mFound = hwnd;
                search->mOwner = pid;
                return FALSE;
            }
        return TRUE;
    }
    HWND__* ShownWindow(DWORD* owner) {
        Search search = {JobProcesses(mJob), nullptr, 0};
        ::EnumWindows(FindWide, (LPARAM)&search);
        *owner = search.mOwner;
        return search.mFound;
    }

    HttpServer mServer;
    TempFolder mWork;
    TempFolder mScratch;
    String mAppName;
    String mDataFolder;
    String mKeep;
    String mOld;
    String mNew;
    std::string mNewBytes;
    std::string mNewMd5;
    HANDLE mJob = nullptr;
};

} // namespace

TEST_F(SelfUpdateEndToEnd, AnAcceptedUpdateReplacesTheOldLauncherAndCleansUp) {
    ASSERT_TRUE(Brand(mOld, Config("Old", mNewMd5), mScratch));
    ASSERT_NE(ReadFileBytes(mOld), mNewBytes);
    DWORD first = StartOld();
    ASSERT_NE(first, 0u);

    // Done when the old path holds the new launcher, the new copy is gone
    // and a launcher shows its window again.
    HWND__* window = nullptr;
    DWORD owner = 0;
    bool replaced = false, cleaned = false;
    for (int i = 0; i < 1200 && !(replaced && cleaned && window != nullptr); i++) {
        ::Sleep(100);
        replaced = ReadFileBytes(mOld) == mNewBytes;
        cleaned = replaced && !Files::Exists(DownloadName());
        window = cleaned ? ShownWindow(&owner) : nullptr;
    }
    EXPECT_EQ(mServer.RequestCount("/mc.md5"), 1);
    EXPECT_EQ(mServer.RequestCount("/mc.exe"), 1);
    EXPECT_TRUE(replaced) << "the old path was not overwritten";
    EXPECT_TRUE(cleaned) << "the downloaded copy is still there";
    ASSERT_NE(window, nullptr) << "no launcher runs after the hand-over";
    // Three starts: the running launcher is the restarted old path.
    EXPECT_NE(owner, first);
    EXPECT_EQ(WindowText(window), L"New");
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner);
    if (process != nullptr) {
        wchar_t image[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (::QueryFullProcessImageNameW(process, 0, image, &size)) {
            EXPECT_TRUE(String(image).Equals(mOld, true)) << image;
        }
        ::CloseHandle(process);
    }
    EXPECT_EQ(ReadFileBytes(mKeep), "player data");
    // No temporary file of the copy half is left beside the old launcher.
    EXPECT_FALSE(Files::Exists(mOld + L".tmp"));
}

TEST_F(SelfUpdateEndToEnd, AnUnacceptedDownloadIsNotHandedOver) {
    ASSERT_TRUE(Brand(mOld, Config("Old", ""), mScratch));
    std::string old = ReadFileBytes(mOld);
    DWORD first = StartOld();
    ASSERT_NE(first, 0u);
    HWND__* window = nullptr;
    DWORD owner = 0;
    for (int i = 0; i < 1200 && window == nullptr; i++) {
        ::Sleep(100);
        window = ShownWindow(&owner);
    }
    ASSERT_NE(window, nullptr) << "the old launcher did not go on";
    EXPECT_EQ(owner, first);
    EXPECT_EQ(WindowText(window), L"Old");
    EXPECT_EQ(mServer.RequestCount("/mc.exe"), 1);
    EXPECT_EQ(JobProcesses(mJob).size(), 1u) << "something was started";
    EXPECT_EQ(ReadFileBytes(mOld), old);
    EXPECT_FALSE(Files::Exists(DownloadName()));
    EXPECT_EQ(ReadFileBytes(mKeep), "player data");
}
