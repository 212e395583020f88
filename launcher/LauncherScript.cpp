#include "launcher/LauncherScript.h"
#include "common/Compression.h"
#include "common/ByteBuffer.h"
#include "common/Log.h"
#include "common/Variable.h"
#include "platform/File.h"
#include "platform/Resource.h"
#include "script/LuaScriptManager.h"
#include "launcher/WexelLauncher.h"
#include "script/ScriptThunk.h"

namespace {

// _info and print: the string values of the arguments joined with ", ", one
// trace line.
void LogArguments() {
    IScriptManager* manager = gGlobal->mScriptManager;
    String line;
    _dword count = manager->ArgumentCount();
    for (_dword i = 0; i < count; i++) {
        if (i > 0)
            line += L", ";
        line += manager->ArgText(i);
    }
    Log::Trace(L"%ls", line.Text());
}

// Call point of the compressed-container expansion (common/Compression,
// which this branch does not have yet): launcher.lua may ship packed. Until
// it arrives the bytes go to the script engine as they are; a packed script
// then fails to load with a logged syntax error.
bool ExpandStartupScript(ByteBuffer& buffer) {
    // Plain text passes through unchanged; only containers are expanded.
    return Compression::ExpandBuffer(buffer);
}

} // namespace

bool StartScripting() {
    if (gGlobal->mScriptManager == _null) {
        new LuaScriptManager();
        if (gGlobal->mScriptManager == _null || gGlobal->mScriptManager->GetState() == _null) {
            Log::Error(L"[KL] Lua ScriptManager could not be created");
            return false;
        }
        Log::Trace(L"[KL] Lua ScriptManager Created");
    }
    IScriptManager* manager = gGlobal->mScriptManager;
    RegisterLauncherClasses();
    if (!manager->CreateGlobalInstance(L"_launcher", L"_Launcher") || LastLauncherObject() == _null) {
        Log::Error(L"[KL] _launcher could not be created");
    } else {
        // The launcher object lives as long as the manager, whatever scripts
        // do with the global.
        manager->NativeHold(LastLauncherObject());
    }
    RegisterScriptFunction(manager, L"_info", &LogArguments);
    RegisterScriptFunction(manager, L"print", &LogArguments);
    return true;
}

bool RunStartupScript(StringPtr name, bool expand) {
    IScriptManager* manager = gGlobal->mScriptManager;
    if (manager == _null) {
        Log::Error(L"[MC] No script engine in this build, %ls not run", name.Text());
        return false;
    }
    ByteBuffer buffer;
    if (!Resource::LoadEmbedded(name, buffer) && !Files::Load(name, buffer))
        return false;
    // The chunk is named after the script, wherever it came from.
    buffer.SetName(name);
    if (expand && !ExpandStartupScript(buffer))
        return false;
    // A script that fails part-way still ran: what it set before the error
    // stands, and nothing stands in for the rest.
    manager->RunBuffer(buffer, 0);
    return true;
}

void StopScripting() {
    UnregisterLauncherClasses();
    if (gGlobal->mScriptManager != _null)
        gGlobal->mScriptManager->Destroy();
}
