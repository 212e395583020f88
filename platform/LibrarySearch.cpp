#include "platform/LibrarySearch.h"

#include <windows.h>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace LibrarySearch {

bool LimitToSystemFolder() {
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFunction)(DWORD);
    // kernel32 is always mapped; looked up at run time because older systems
    // lack the function.
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    SetDefaultDllDirectoriesFunction setDefault =
        kernel != NULL ? (SetDefaultDllDirectoriesFunction)(void*)::GetProcAddress(kernel, "SetDefaultDllDirectories")
                       : NULL;
    if (setDefault != NULL && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return true;
    ::SetDllDirectoryW(L"");
    return false;
}

} // namespace LibrarySearch
