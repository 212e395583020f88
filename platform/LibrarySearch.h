// Where the process looks for system libraries.
//
// A library loaded by name is looked for in the executable's folder first; a
// downloaded launcher usually sits in a downloads folder that holds whatever
// else was downloaded. The launcher limits the search to the system folder
// as its first act, and the system libraries Windows does not pin itself
// (network, security, version; see cmake/DelayImports.cmake) are delay-loaded,
// so they are looked for only after that.
#pragma once

namespace LibrarySearch {

// Restricts the process's library search to the system folder
// (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32). Where that
// call does not exist (Windows 7 without its update) the current folder is at
// least taken out of the search. True when the search is limited to the
// system folder.
bool LimitToSystemFolder();

} // namespace LibrarySearch
