/*
 * Holds the script's configuration and answers two URL tests: a portal test by prefix and a
 * game-page test by fragment anywhere in the URL.
 */
#include "launcher/LauncherState.h"
#include "common/StringFormatter.h"
#include "platform/Folder.h"

LauncherState::LauncherState() : mWindows(WindowSettings::Instance()) {
    // The executable's file name; the command line comes in with start-up.
    mExeName = Path::FileName(Folders::ExecutablePath());
}

bool LauncherState::IsFrameUrl(StringPtr url) const {
    for (const String& prefix : mGame.mFrameUrls)
        if (url.StartsWith(prefix))
            return true;
    return false;
}

// A fragment matching anywhere counts, so "game" matches both "/game/x" and "/minigame".
bool LauncherState::IsQuietUrl(StringPtr url) const {
    for (const String& fragment : mGame.mQuietUrls)
        if (url.Find(fragment) >= 0)
            return true;
    return false;
}
