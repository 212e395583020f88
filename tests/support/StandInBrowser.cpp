#include "tests/support/StandInBrowser.h"

#include <exdisp.h>

namespace {

typedef HRESULT(WINAPI* GetClassObjectFunction)(REFCLSID, REFIID, void**);
typedef const wchar_t* (*LogTextFunction)();
typedef void (*LogClearFunction)();

// The static local is set up once, on the first call. The DLL is looked for in the executable's
// own folder.
HMODULE StandInModule() {
    // Kept loaded for the whole process: its objects may outlive a test.
    static HMODULE module = [] {
        wchar_t path[MAX_PATH];
        DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring file(path, length);
        file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"mcstandin.dll";
        return ::LoadLibraryW(file.c_str());
    }();
    return module;
}

} // namespace

// On success COM holds its own reference to the factory, so the one obtained here is released. The
// log is cleared so each instance starts empty. Any failure leaves mRegistration at 0, which
// Installed reports.
StandInBrowser::StandInBrowser() : mRegistration(0) {
    HMODULE module = StandInModule();
    GetClassObjectFunction getClassObject =
        module != nullptr ? (GetClassObjectFunction)(void*)::GetProcAddress(module, "DllGetClassObject") : nullptr;
    IUnknown* factory = nullptr;
    if (getClassObject == nullptr || FAILED(getClassObject(CLSID_WebBrowser, IID_IClassFactory, (void**)&factory)))
        return;
    DWORD registration = 0;
    if (SUCCEEDED(::CoRegisterClassObject(CLSID_WebBrowser, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
            &registration)))
        mRegistration = registration;
    factory->Release();
    ClearLog();
}

StandInBrowser::~StandInBrowser() {
    if (mRegistration != 0)
        ::CoRevokeClassObject(mRegistration);
}

// The text is copied at once into the returned string.
std::wstring StandInBrowser::Log() {
    HMODULE module = StandInModule();
    LogTextFunction text = module != nullptr ? (LogTextFunction)(void*)::GetProcAddress(module, "StandInLogText") : nullptr;
    return text != nullptr ? std::wstring(text()) : std::wstring();
}

void StandInBrowser::ClearLog() {
    HMODULE module = StandInModule();
    LogClearFunction clear = module != nullptr ? (LogClearFunction)(void*)::GetProcAddress(module, "StandInLogClear") : nullptr;
    if (clear != nullptr)
        clear();
}

// Unsigned subtraction keeps the timeout right across a GetTickCount wrap. Returning done() on
// timeout counts a condition met at the last moment. When the queue is empty, it sleeps up to 10
// ms or until input arrives.
bool PumpMessagesUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    DWORD start = ::GetTickCount();
    while (!done()) {
        if (::GetTickCount() - start > timeoutMs)
            return done();
        MSG message;
        if (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        } else {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    return true;
}

void PumpMessagesFor(DWORD ms) {
    PumpMessagesUntil([] { return false; }, ms);
}

std::wstring FileUrl(const std::wstring& path) {
    std::wstring url = L"file:///";
    for (wchar_t c : path)
        url += c == L'\\' ? L'/' : c;
    return url;
}
