// Makes a benchmark's reference program import the system libraries the
// launcher imports (comctl32 for the hot-key control, GDI+, ole32/oleaut32
// for the WebBrowser control, shell32 and shlwapi, and what libcurl and the
// system services pull in), so that loading them costs the reference what it
// costs the launcher. The function is never called: WinMain only calls it for
// a show command no one passes.
#pragma once

#include <winsock2.h>
#define SECURITY_WIN32
#include <windows.h>
#include <bcrypt.h>
#include <commctrl.h>
#include <gdiplus.h>
#include <iphlpapi.h>
#include <objbase.h>
#include <oleauto.h>
#include <security.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wincrypt.h>

static void ImportLauncherDlls() {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_HOTKEY_CLASS};
    ::InitCommonControlsEx(&controls);
    ::QueryContextAttributesW(nullptr, 0, nullptr);
    ::CertOpenStore(nullptr, 0, 0, 0, nullptr);
    ULONG size = 0;
    ::GetAdaptersInfo(nullptr, &size);
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    ::BCryptOpenAlgorithmProvider(nullptr, nullptr, nullptr, 0);
    ::PathFileExistsW(L"");
    wchar_t path[MAX_PATH];
    ::SHGetFolderPathW(nullptr, 0, nullptr, 0, path);
    ::CoInitialize(nullptr);
    ::SysFreeString(nullptr);
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    HKEY key = nullptr;
    ::RegOpenKeyExW(HKEY_CURRENT_USER, L"", 0, KEY_READ, &key);
}
