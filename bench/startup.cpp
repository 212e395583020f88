// Time from process start to frame window 0 painted, against a minimal Win32
// program that opens and paints one window, both started the same way in
// the same run. A window counts as painted when it is visible and has no
// update region left (a layered frame is composed before it is shown); frame
// window 0 is the launcher's only layered frame window.
#include <windows.h>

#include <algorithm>
#include <stdio.h>
#include <string>
#include <vector>

struct Search {
    DWORD process;
    const wchar_t* className;
    bool layeredOnly;
    HWND found;
};

static BOOL CALLBACK FindPainted(HWND hwnd, LPARAM data) {
    Search* search = (Search*)data;
    DWORD process = 0;
    ::GetWindowThreadProcessId(hwnd, &process);
    if (process != search->process)
        return TRUE;
    wchar_t name[64];
    ::GetClassNameW(hwnd, name, 64);
    if (wcscmp(name, search->className) != 0 || !::IsWindowVisible(hwnd) || ::GetUpdateRect(hwnd, nullptr, FALSE))
        return TRUE;
    // Of the launcher's frame windows only frame window 0 is layered; the
    // others (the copying window at start-up) do not count.
    if (search->layeredOnly && !(::GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED))
        return TRUE;
    search->found = hwnd;
    return FALSE;
}

// Milliseconds from CreateProcess to the painted window; -1 on failure.
static double TimeToPaint(const std::wstring& program, const wchar_t* className, bool layeredOnly,
                          const std::wstring& folder) {
    LARGE_INTEGER frequency, start, now;
    ::QueryPerformanceFrequency(&frequency);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    std::wstring command = L"\"" + program + L"\"";
    ::QueryPerformanceCounter(&start);
    if (!::CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                          &info)) {
        fprintf(stderr, "cannot start %ls (%lu)\n", program.c_str(), ::GetLastError());
        return -1;
    }
    double result = -1;
    for (;;) {
        Search search = {info.dwProcessId, className, layeredOnly, nullptr};
        ::EnumWindows(FindPainted, (LPARAM)&search);
        ::QueryPerformanceCounter(&now);
        double elapsed = (now.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart;
        if (search.found != nullptr) {
            result = elapsed;
            break;
        }
        if (elapsed > 20000 || ::WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0)
            break;
        ::Sleep(1);
    }
    ::TerminateProcess(info.hProcess, 0);
    ::WaitForSingleObject(info.hProcess, 5000);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return result;
}

int main() {
    wchar_t path[MAX_PATH];
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    folder = folder.substr(0, folder.find_last_of(L"\\/"));
    std::wstring launcher = folder + L"\\..\\mc.exe";
    std::wstring minimal = folder + L"\\mcbench_minimal_window.exe";
    std::wstring minimalDlls = folder + L"\\mcbench_minimal_window_dlls.exe";
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    std::wstring work = std::wstring(temp) + L"mcbench-startup";
    ::CreateDirectoryW(work.c_str(), nullptr);

    const int runs = 7;
    std::vector<double> launcherTimes, minimalTimes, dllTimes;
    // Take turns so a slow moment of the machine hits all alike.
    for (int i = 0; i < runs; i++) {
        double m = TimeToPaint(minimal, L"mcbench minimal window", false, work);
        double d = TimeToPaint(minimalDlls, L"mcbench minimal window", false, work);
        double l = TimeToPaint(launcher, L"Wexel Frame Window", true, work);
        if (m < 0 || d < 0 || l < 0) {
            fprintf(stderr, "a program did not paint its window\n");
            return 1;
        }
        minimalTimes.push_back(m);
        dllTimes.push_back(d);
        launcherTimes.push_back(l);
    }
    std::sort(launcherTimes.begin(), launcherTimes.end());
    std::sort(minimalTimes.begin(), minimalTimes.end());
    std::sort(dllTimes.begin(), dllTimes.end());
    double launcherMedian = launcherTimes[runs / 2], minimalMedian = minimalTimes[runs / 2];
    double dllMedian = dllTimes[runs / 2];
    printf("launcher to frame 0 painted: median %.1f ms (best %.1f)\n", launcherMedian, launcherTimes[0]);
    printf("minimal window painted:      median %.1f ms (best %.1f)\n", minimalMedian, minimalTimes[0]);
    // The same window from a program that only also loads the system
    // libraries the launcher imports: what no launcher start can beat here.
    printf("with the launcher's system libraries: median %.1f ms (best %.1f), %.2f times the minimal program\n",
           dllMedian, dllTimes[0], dllMedian / minimalMedian);
    printf("RATIO startup-vs-minimal %.2f <=1.5\n", launcherMedian / minimalMedian);
    return 0;
}
