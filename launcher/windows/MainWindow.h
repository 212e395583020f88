// The launcher's large top-level window ("Wexel Main Window") and the message
// pump that drives every run loop.
#pragma once

#include "common/String.h"

#include <windows.h>

// Called whenever the message queue is empty with the milliseconds since the
// previous call; returning false ends the pump.
typedef bool (*IdleCallback)(_dword elapsed);

class MainWindow {
public:
    MainWindow();

    // Creates the window from the launcher settings; false on failure.
    bool Create();
    void Destroy();
    void Show(int command = SW_SHOW);
    void Hide();
    bool IsVisible() const;
    bool Exists() const { return mHwnd != _null; }
    HWND Handle() const { return mHwnd; }

    static MainWindow& Instance();
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    HWND mHwnd;
    bool mResizable;
};

// Dispatches messages until WM_QUIT; calls idle whenever the queue is empty
// and sleeps (alertable) between idle calls: 200 ms while the window is
// minimised, 20 ms while it is not in front, else 10 ms when busy, else 0.
void RunMessageLoop(HWND window, IdleCallback idle, bool busy);
// How many message loops have run; lets the run loop notice a pass that
// pumped nothing.
extern _dword gMessageLoopRuns;
