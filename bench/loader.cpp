// The loader host's own cost while a game module runs, with the tests'
// loader module (a small gradient drawn into the game window every frame):
//
// - idle-cpu-minimised: the process's CPU time over wall time while the
//   game's top window is minimised and another window has the focus, the
//   game window's message loop and idle handler running as in the game
//   window phase;
// - idle-tick-vs-direct: one idle tick of the host (the game window's idle
//   handler with the game window focused) against the reference, which calls
//   the same module's update and render directly on the same window. Rounds
//   alternate; the median of each side counts. Both sides' frame counts are
//   checked, so neither may skip the module's work.
#include "bench/Median.h"
#include "bench/ProcessCpu.h"
#include "common/Digest.h"
#include "common/Log.h"
#include "common/StringFormatter.h"
#include "launcher/LauncherScript.h"
#include "launcher/LoaderHost.h"
#include "launcher/windows/GameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "platform/Folder.h"
#include "script/IScriptManager.h"

#include <windows.h>

#include <stdio.h>

#include <vector>

static double Now() {
    LARGE_INTEGER counter, frequency;
    ::QueryPerformanceCounter(&counter);
    ::QueryPerformanceFrequency(&frequency);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

static LRESULT CALLBACK TopProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

static HWND MakeTopWindow(const wchar_t* title, int x) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = TopProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LoaderBenchTop";
    ::RegisterClassExW(&wc);
    return ::CreateWindowExW(0, L"LoaderBenchTop", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, x, 20,
                             400, 300, nullptr, nullptr, wc.hInstance, nullptr);
}

static const int _ROUNDS = 15;
static const int _TICKS = 200;
static const DWORD _IDLE_MS = 3000;

static double sIdleEnd = 0;
static bool UntilIdleEnd(_dword elapsed) {
    GameWindowIdle(elapsed);
    return Now() < sIdleEnd;
}

int main() {
    String module = Path::Folder(Folders::ExecutablePath()) + L"\\..\\tests\\mctest_loader_full.dll";
    Digest128 digest = Digest::OfFile(module);
    if (digest.IsZero()) {
        printf("no loader module at %ls\n", module.Text());
        return 1;
    }
    if (!StartScripting()) {
        printf("no script engine\n");
        return 1;
    }
    gGlobal->mScriptManager->RunText(
        FormatString(L"config = { acceptedLoaderDigests = { '%ls' } }", Digest::LongText(digest).Text()), L"=bench", 0);

    HWND top = MakeTopWindow(L"loader bench", 20);
    InstallGameWindowHooks();
    SetLoaderSource(String(L"local:\\\\") + module, L"");
    PrepareLoader(L"", 900, true);
    HWND game = CreateGameWindow(top, 0, 0, 380, 260);
    if (game == nullptr || !IsLoaderModuleLoaded()) {
        printf("the loader module did not start\n");
        return 1;
    }
    LoaderExports exports = LoaderEntryPoints();
    typedef unsigned(__cdecl * FramesFunction)();
    HMODULE handle = ::GetModuleHandleW(module);
    FramesFunction frames = handle != nullptr ? (FramesFunction)(void*)::GetProcAddress(handle, "TestLoaderFrames") : nullptr;
    if (frames == nullptr) {
        printf("the loader module has no frame counter\n");
        return 1;
    }

    // One idle tick against the module's own two calls, the game window
    // focused so that the host does not yield its time.
    ::SetForegroundWindow(top);
    ::SetFocus(game);
    for (int i = 0; i < 20; i++)
        GameWindowIdle(1);
    std::vector<double> hostTimes, directTimes;
    for (int round = 0; round < _ROUNDS; round++) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
        ::SetFocus(game);
        unsigned before = frames();
        double t0 = Now();
        for (int i = 0; i < _TICKS; i++)
            GameWindowIdle(1);
        double t1 = Now();
        unsigned middle = frames();
        for (int i = 0; i < _TICKS; i++)
            if (exports.mUpdate(game, 1) != 0)
                exports.mRender(game);
        double t2 = Now();
        unsigned after = frames();
        if (middle - before != (unsigned)_TICKS || after - middle != (unsigned)_TICKS) {
            printf("frame counts differ: host %u, direct %u of %d\n", middle - before, after - middle, _TICKS);
            return 1;
        }
        hostTimes.push_back((t1 - t0) / _TICKS);
        directTimes.push_back((t2 - t1) / _TICKS);
    }
    double host = Median(hostTimes), direct = Median(directTimes);
    printf("host idle tick     %8.1f us\n", host * 1e6);
    printf("direct calls       %8.1f us\n", direct * 1e6);

    // Minimised, another window in front: what the launcher costs then.
    HWND other = MakeTopWindow(L"another program", 500);
    ::ShowWindow(top, SW_MINIMIZE);
    ::SetForegroundWindow(other);
    ::SetFocus(other);
    unsigned framesBefore = frames();
    double cpu0 = ProcessCpuSeconds();
    double wall0 = Now();
    sIdleEnd = wall0 + _IDLE_MS / 1000.0;
    RunMessageLoop(top, UntilIdleEnd, false);
    double wall = Now() - wall0;
    double cpu = ProcessCpuSeconds() - cpu0;
    unsigned idleFrames = frames() - framesBefore;
    printf("minimised: %.2f s wall, %.4f s CPU, %u frames, iconic %d\n", wall, cpu, idleFrames,
           ::IsIconic(top) ? 1 : 0);
    if (idleFrames == 0) {
        printf("the module was not ticked while minimised\n");
        return 1;
    }

    ::DestroyWindow(game);
    ::DestroyWindow(other);
    ::DestroyWindow(top);
    StopScripting();

    printf("RATIO idle-cpu-minimised %.4f <=0.01\n", cpu / wall);
    printf("RATIO idle-tick-vs-direct %.2f <=1.2\n", host / direct);
    return 0;
}
