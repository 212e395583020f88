// A loader module for the tests and the benchmark: the six entry points of a
// game module, drawing a small moving gradient into its host window.
//
// When the variable MC_TEST_LOADER_LOG names a file, every call is appended
// to it as one line (update and render only the first time), the module's
// attachment to a process included, so a test can see exactly what was
// called, or that the module was never even mapped. Separate builds leave
// out an entry point (MC_LOADER_NO_RENDER) or refuse to start
// (MC_LOADER_CREATE_FAILS).
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

namespace {

wchar_t sLogPath[MAX_PATH];
bool sLogging = false;
bool sUpdated = false;
unsigned sFrame = 0;
#ifndef MC_LOADER_NO_RENDER
bool sRendered = false;
DWORD sPixels[128 * 128];
#endif

void Record(const wchar_t* format, ...) {
    if (!sLogging)
        return;
    wchar_t line[512];
    va_list arguments;
    va_start(arguments, format);
    _vsnwprintf(line, 511, format, arguments);
    va_end(arguments);
    line[511] = 0;
    HANDLE file = ::CreateFileW(sLogPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    char bytes[1100];
    int count = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, sizeof(bytes) - 2, NULL, NULL);
    if (count > 0) {
        bytes[count - 1] = '\n';
        DWORD written = 0;
        ::WriteFile(file, bytes, (DWORD)count, &written, NULL);
    }
    ::CloseHandle(file);
}

} // namespace

extern "C" {

__declspec(dllexport) int __cdecl _WexelCreate(HWND host, const wchar_t* a, const wchar_t* b, const wchar_t* c,
                                               int one) {
    Record(L"create %d %ls|%ls|%ls %d", host != NULL ? 1 : 0, a, b, c, one);
#ifdef MC_LOADER_CREATE_FAILS
    return 0;
#else
    return 1;
#endif
}

__declspec(dllexport) void __cdecl _WexelSetup(const wchar_t* key, const wchar_t* value) {
    Record(L"setup %ls=%ls", key, value);
}

__declspec(dllexport) int __cdecl _WexelUpdate(HWND, unsigned int) {
    if (!sUpdated) {
        sUpdated = true;
        Record(L"update");
    }
    sFrame++;
    return 1;
}

#ifndef MC_LOADER_NO_RENDER
__declspec(dllexport) void __cdecl _WexelRender(HWND host) {
    if (!sRendered) {
        sRendered = true;
        Record(L"render");
    }
    // A small moving gradient: real work of a size a frame might do.
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++)
            sPixels[y * 128 + x] = ((x + sFrame) & 0xFF) << 16 | ((y + sFrame * 2) & 0xFF) << 8 | ((x ^ y) & 0xFF);
    HDC dc = ::GetDC(host);
    if (dc == NULL)
        return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = 128;
    info.bmiHeader.biHeight = -128;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    ::SetDIBitsToDevice(dc, 0, 0, 128, 128, 0, 0, 0, 128, sPixels, &info, DIB_RGB_COLORS);
    ::ReleaseDC(host, dc);
}
#endif

__declspec(dllexport) int __cdecl _WexelMessage(HWND, UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_ACTIVATE || message == WM_KEYDOWN || message == 1091)
        Record(L"message %u %u", message, (unsigned)wparam);
    return message == WM_KEYDOWN ? 7 : 0;
}

__declspec(dllexport) void __cdecl _WexelDelete(HWND host) { Record(L"delete %d", host != NULL ? 1 : 0); }

// The frames drawn so far (the benchmark checks both sides did the work).
__declspec(dllexport) unsigned __cdecl TestLoaderFrames() { return sFrame; }

} // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DWORD length = ::GetEnvironmentVariableW(L"MC_TEST_LOADER_LOG", sLogPath, MAX_PATH);
        sLogging = length > 0 && length < MAX_PATH;
        Record(L"attach");
    } else if (reason == DLL_PROCESS_DETACH) {
        Record(L"detach");
    }
    return TRUE;
}
