/*
 * Holds one module handle. Load frees any earlier module and then loads the new one, Symbol looks
 * up exports in the module now held, and Free releases it and clears the handle, so further calls
 * do nothing.
 */
#include "platform/LoadedModule.h"

#include <windows.h>

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

bool LoadedModule::Load(StringPtr path) {
    Free();
    // The "load folder" search needs a full path.
    _char full[MAX_PATH * 2];
    // A result at or above the buffer size is the size that would be needed, so the path did not
    // fit.
    DWORD length = ::GetFullPathNameW(path, MAX_PATH * 2, full, _null);
    if (length == 0 || length >= MAX_PATH * 2)
        return false;
    mModule = ::LoadLibraryExW(full, _null, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    return mModule != _null;
}

void* LoadedModule::Symbol(const char* name) const {
    if (mModule == _null)
        return _null;
    return (void*)::GetProcAddress((HMODULE)mModule, name);
}

void LoadedModule::Free() {
    if (mModule == _null)
        return;
    ::FreeLibrary((HMODULE)mModule);
    mModule = _null;
}
