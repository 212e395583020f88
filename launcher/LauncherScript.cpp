#include "launcher/LauncherScript.h"
#include "common/Log.h"

// The script engine arrives with the script manager; until then there is
// nothing to create and the start-up scripts cannot run.
bool StartScripting() { return false; }

void RunStartupScript(StringPtr name, bool expand) {
    Log::Error(L"[MC] No script engine in this build, %ls not run", name.Text());
}

void StopScripting() {}
