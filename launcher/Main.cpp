#include "launcher/Startup.h"
#include "platform/LibrarySearch.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
    // Before anything can load a library by name: nothing comes from the
    // launcher's own folder.
    LibrarySearch::LimitToSystemFolder();
    return LauncherMain(instance, commandLine);
}
