// The process-wide run state beside LauncherState. UI thread only.
#pragma once

#include "common/String.h"

#include <windows.h>

struct WebPage;

enum ExitState {
    _EXIT_RUNNING = 0,
    _EXIT_CONFIRMED = 1, // the player confirmed exit
    _EXIT_HANDOVER = 2,  // another process continues, or frame 4, 5 or 6 was closed
    _EXIT_ASKING = 3,    // an exit question is on screen
};

enum GameStage {
    _STAGE_NONE = 0,
    _STAGE_URL_SEEN = 1,
    _STAGE_RUNNING = 2, // parameters read, the loader starting or running
};

extern int gExitState;
extern int gGameStage;
extern bool gGameFound;
extern bool gFrameShown;
extern int gRefreshCount;
extern bool gLoginDone;
extern _dword gParamWaitStart;
extern String gLastPageUrl;
extern WebPage* gGamePage;
extern WebPage* gImPage;
extern WebPage* gVideoPage;
extern HWND gGameWindow;
extern String gStartFolder;
