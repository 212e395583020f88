// The launcher's questions: exit, clean cache, same server, boss key too
// simple. They go through prompt window 3, whose OK button carries out the
// pending action, when the script built it, else through a message box.
#pragma once

#include "common/String.h"
#include "launcher/windows/MainWindow.h"

#include <windows.h>

// Window messages of the launcher's dialogs (sent by frame buttons).
enum DialogMessage {
    _WM_CHANGE_SERVER = 1124,
    _WM_LOG_OFF = 1125,
    _WM_SAVE_BOSS_KEY = 1126,
    _WM_CONFIRM = 1127,
    _WM_CLOSE_FRAME = 1128,
    _WM_SETUP_PLUGIN = 1129,
};

// Actions of the open prompt.
enum ConfirmAction {
    _CONFIRM_NONE = 0,
    _CONFIRM_EXIT = 1,
    _CONFIRM_CLEAN_CACHE = 2,
    _CONFIRM_REFRESH = 3,
};

typedef int (*MessageBoxFunction)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// MessageBoxW unless a test replaces it.
extern MessageBoxFunction gPromptBox;

// The action the open prompt's OK carries out (ConfirmAction).
int PendingPromptAction();
// fromScript: the script member, guarded against a second open question and
// owned by frame window 0; else the menu command, owned by the main window.
void AskCleanCache(bool fromScript);
// The same-server question of the server panel; true when the switch should
// go ahead now (a prompt window answers later with a refresh).
bool AskSameServer();
// Shows frame window 3 centred on the main window with the pending action.
void ShowPrompt(StringPtr titleText, StringPtr message, int action);
// The prompt's OK: hides the frame and hands the pending action to the
// launcher services (exit, clean cache, refresh).
void PerformPendingAction(int frameIndex);

// What the main window does with a message when no launcher message handler
// is installed: WM_CLOSE, the boss key and the tray icon go to the launcher
// services, the dialog messages to their dialogs. True when handled.
bool HandleLauncherMessageNatively(const WindowMessage& message);
// The dialog messages 1126, 1127 and 1128 from a frame button; true when
// handled.
bool HandleDialogMessage(UINT message, WPARAM wparam, LPARAM lparam);
