// The stand-in browser control (tests/standin) for test processes: while an
// instance lives, CLSID_WebBrowser is served in this process by the stand-in
// instead of Wine's control. Nothing outside the process sees it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

class StandInBrowser {
public:
    // Loads mcstandin.dll from the test program's folder and registers its
    // class object; OLE must be initialised on this thread.
    StandInBrowser();
    ~StandInBrowser();
    StandInBrowser(const StandInBrowser&) = delete;
    StandInBrowser& operator=(const StandInBrowser&) = delete;

    bool Installed() const { return mRegistration != 0; }

    // What the stand-in did (navigation steps, events fired, page calls),
    // one line each, since the last clear.
    static std::wstring Log();
    static void ClearLog();

private:
    DWORD mRegistration;
};

// Dispatches messages until done() holds or the time is up; the result of
// done() at the end.
bool PumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000);
// Dispatches what is queued now and what arrives within the given time.
void PumpMessagesFor(DWORD ms);

// A "file:///" address of a local path.
std::wstring FileUrl(const std::wstring& path);
