/*
 * Defines the run state shared across the launcher, each value starting as a fresh process needs
 * it: still running, no stage reached, no pages and no game window.
 */
#include "launcher/RunState.h"

int gExitState = _EXIT_RUNNING;
int gGameStage = _STAGE_NONE;
bool gGameFound = false;
bool gFrameShown = false;
int gRefreshCount = 0;
bool gLoginDone = false;
_dword gParamWaitStart = 0;
String gLastPageUrl;
WebPage* gGamePage = _null;
WebPage* gImPage = _null;
WebPage* gVideoPage = _null;
HWND gGameWindow = _null;
String gStartFolder;
