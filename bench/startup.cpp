// Time from process start to frame window 0 painted, against a reference that
// does frame window 0's unavoidable work (bench/minimal/FrameZeroReference:
// GDI+ and OLE start-up, the WebBrowser class lookup, decoding and composing
// the pictures frame window 0 shows, the layered 800 x 600 window) in a
// program with the launcher's imports. All programs are started the same way
// in the same run, in turns; the goal is judged on the median of the rounds'
// launcher-to-reference ratios.
//
// A window counts as painted when it is visible and has no update region
// left (a layered window is composed before it is shown). Frame window 0 is
// the launcher's only layered frame window.
//
// The launcher runs with MC_STEP_STAMPS set, so it stamps its own start-up
// steps; their medians are printed as milliseconds after process creation.
#include "bench/Median.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <stdio.h>
#include <string>
#include <vector>

static const wchar_t* const _STAMP_FILE = L"mcbench-startup-stamps.txt";
static const char* const _SHOWN_STAMP = "frame window shown 0";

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
    if (search->layeredOnly && !(::GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED))
        return TRUE;
    search->found = hwnd;
    return FALSE;
}

static double Milliseconds(LONGLONG ticks) {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return ticks * 1000.0 / frequency.QuadPart;
}

static std::wstring StampPath() {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + _STAMP_FILE;
}

// The stamps the launcher wrote: step name -> counter, in file order.
static std::vector<std::pair<std::string, unsigned long long>> ReadStamps() {
    std::vector<std::pair<std::string, unsigned long long>> stamps;
    HANDLE file = ::CreateFileW(StampPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return stamps;
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        text.append(buffer, read);
    ::CloseHandle(file);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            break;
        std::string line = text.substr(at, end - at);
        size_t space = line.find(' ');
        if (space != std::string::npos)
            stamps.push_back({line.substr(space + 1), strtoull(line.c_str(), nullptr, 10)});
        at = end + 2;
    }
    return stamps;
}

static bool HasStamp(const std::vector<std::pair<std::string, unsigned long long>>& stamps, const char* step) {
    for (const auto& stamp : stamps)
        if (stamp.first == step)
            return true;
    return false;
}

struct Run {
    double painted; // ms from CreateProcess; -1 on failure
    std::vector<std::pair<std::string, double>> steps; // ms from CreateProcess
};

static Run TimeToPaint(const std::wstring& program, const wchar_t* className, bool layeredOnly,
                       const std::wstring& folder, bool stamps) {
    Run run = {-1, {}};
    if (stamps)
        ::DeleteFileW(StampPath().c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    std::wstring command = L"\"" + program + L"\"";
    LARGE_INTEGER start, now;
    ::QueryPerformanceCounter(&start);
    if (!::CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                          &info)) {
        fprintf(stderr, "cannot start %ls (%lu)\n", program.c_str(), ::GetLastError());
        return run;
    }
    for (;;) {
        Search search = {info.dwProcessId, className, layeredOnly, nullptr};
        ::EnumWindows(FindPainted, (LPARAM)&search);
        ::QueryPerformanceCounter(&now);
        double elapsed = Milliseconds(now.QuadPart - start.QuadPart);
        if (search.found != nullptr) {
            run.painted = elapsed;
            break;
        }
        if (elapsed > 20000 || ::WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0)
            break;
        ::Sleep(1);
    }
    if (stamps && run.painted >= 0) {
        // The shown stamp follows ShowWindow at once; give it a moment
        // (outside the measured time) before the process is ended.
        std::vector<std::pair<std::string, unsigned long long>> found;
        for (int i = 0; i < 500 && !HasStamp(found = ReadStamps(), _SHOWN_STAMP); i++)
            ::Sleep(2);
        for (const auto& stamp : found)
            run.steps.push_back({stamp.first, Milliseconds((LONGLONG)stamp.second - start.QuadPart)});
    }
    ::TerminateProcess(info.hProcess, 0);
    ::WaitForSingleObject(info.hProcess, 5000);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return run;
}

static double Best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

int main() {
    wchar_t path[MAX_PATH];
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    folder = folder.substr(0, folder.find_last_of(L"\\/"));
    std::wstring launcher = folder + L"\\..\\mc.exe";
    std::wstring minimal = folder + L"\\mcbench_minimal_window.exe";
    std::wstring minimalDlls = folder + L"\\mcbench_minimal_window_dlls.exe";
    std::wstring reference = folder + L"\\mcbench_frame0_reference.exe";
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    std::wstring work = std::wstring(temp) + L"mcbench-startup";
    ::CreateDirectoryW(work.c_str(), nullptr);
    ::SetEnvironmentVariableW(L"MC_STEP_STAMPS", _STAMP_FILE);

    const int runs = 15;
    std::vector<double> launcherTimes, referenceTimes, minimalTimes, dllTimes, roundRatios;
    std::vector<std::string> stepOrder;
    std::map<std::string, std::vector<double>> steps;
    // Take turns so a slow moment of the machine hits all alike.
    for (int i = 0; i < runs; i++) {
        Run m = TimeToPaint(minimal, L"mcbench minimal window", false, work, false);
        Run d = TimeToPaint(minimalDlls, L"mcbench minimal window", false, work, false);
        Run r = TimeToPaint(reference, L"mcbench frame0 reference", true, work, false);
        Run l = TimeToPaint(launcher, L"Wexel Frame Window", true, work, true);
        if (m.painted < 0 || d.painted < 0 || r.painted < 0 || l.painted < 0) {
            fprintf(stderr, "a program did not paint its window\n");
            return 1;
        }
        minimalTimes.push_back(m.painted);
        dllTimes.push_back(d.painted);
        referenceTimes.push_back(r.painted);
        launcherTimes.push_back(l.painted);
        roundRatios.push_back(l.painted / r.painted);
        for (const auto& step : l.steps) {
            if (steps.find(step.first) == steps.end())
                stepOrder.push_back(step.first);
            steps[step.first].push_back(step.second);
        }
    }
    double launcherMedian = Median(launcherTimes), referenceMedian = Median(referenceTimes);
    double minimalMedian = Median(minimalTimes), dllMedian = Median(dllTimes);
    printf("medians of %d runs, in turns, ms from process creation to the window painted\n", runs);
    printf("minimal window:                         median %6.1f (best %6.1f)\n", minimalMedian, Best(minimalTimes));
    printf("minimal window, the launcher's imports: median %6.1f (best %6.1f), %.2f times the minimal window\n",
           dllMedian, Best(dllTimes), dllMedian / minimalMedian);
    printf("frame-0 reference:                      median %6.1f (best %6.1f), %.2f times the minimal window\n",
           referenceMedian, Best(referenceTimes), referenceMedian / minimalMedian);
    printf("launcher, frame window 0:               median %6.1f (best %6.1f), %.2f times the minimal window\n",
           launcherMedian, Best(launcherTimes), launcherMedian / minimalMedian);
    printf("launcher's own steps (median ms after process creation, and since the step before):\n");
    double previous = 0;
    for (const std::string& step : stepOrder) {
        double at = Median(steps[step]);
        printf("  %-34s %6.1f  %+6.1f  (%u of %d runs)\n", step.c_str(), at, at - previous,
               (unsigned)steps[step].size(), runs);
        previous = at;
    }
    // The machine's pace drifts over a run; the launcher and the reference of
    // one round meet the same moment, so the goal is judged on the median of
    // the rounds' ratios.
    printf("ratio of the medians %.2f; rounds' ratios from %.2f to %.2f\n", launcherMedian / referenceMedian,
           Best(roundRatios), *std::max_element(roundRatios.begin(), roundRatios.end()));
    printf("RATIO startup-vs-frame0-reference %.2f <=1.5\n", Median(roundRatios));
    return 0;
}
