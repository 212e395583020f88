// The run state of one launcher process: launch mode, exit state, game
// stage, the game page and game window, the refresh count and the login
// flag. One owner, changed only through named transitions, so that a reader
// can find every place that ends the run loop or starts the game by name.
//
// UI thread only, hence unlocked.
#pragma once

#include "common/Singleton.h"
#include "common/String.h"

#include <windows.h>

struct WebPage;

// Launch modes; the script's last startGame, addWebWindow or startLoader
// wins, and switching location changes it between passes.
enum class LaunchMode {
    WebGame = 0, // startGame: the game page in the main window
    Portal = 1,  // addWebWindow: the portal in frame window 0
    Loader = 2,  // startLoader: the loader without a page
};

enum class ExitState {
    Running = 0,
    Confirmed = 1, // the player confirmed exit
    HandOver = 2,  // another process continues, or frame 4, 5 or 6 was closed
    Asking = 3,    // an exit question is on screen
};

enum class GameStage {
    None = 0,
    UrlSeen = 1, // a game page URL loaded
    Running = 2, // parameters read, the loader starting or running
};

class LauncherSession : public Singleton<LauncherSession> {
public:
    LauncherSession();

    // ---- launch mode ----------------------------------------------------------
    LaunchMode Mode() const { return mMode; }
    void SelectMode(LaunchMode mode) { mMode = mode; }

    // ---- exit -------------------------------------------------------------------
    ExitState Exit() const { return mExit; }
    bool IsRunning() const { return mExit == ExitState::Running; }
    // Only from running: a second question never opens over the first.
    bool BeginExitQuestion();
    void CancelExitQuestion();
    void ConfirmExit() { mExit = ExitState::Confirmed; }
    void HandOver() { mExit = ExitState::HandOver; }

    // ---- the game ---------------------------------------------------------------
    GameStage Stage() const { return mStage; }
    // A game page URL loaded; ignored while the game runs.
    bool GameUrlSeen();
    void GameParamsRead() { mStage = GameStage::Running; }
    // A page command or a location switch starts over.
    void ResetGameStage() { mStage = GameStage::None; }
    // The portal loop found the game page and hands it to the main window.
    void GameFound(WebPage* page);
    bool IsGameFound() const { return mGameFound; }
    // The game window phase takes over from the portal.
    void ClearGameFound() { mGameFound = false; }
    // The page whose parameters started the game (the main page in mode 0).
    void SetGamePage(WebPage* page) { mGamePage = page; }
    WebPage* GamePage() const { return mGamePage; }
    // The game page is gone (its page was replaced or destroyed).
    WebPage* TakeGamePage();
    HWND GameWindow() const { return mGameWindow; }
    void SetGameWindow(HWND window) { mGameWindow = window; }
    _dword ParamWaitStart() const { return mParamWaitStart; }
    void SetParamWaitStart(_dword tick) { mParamWaitStart = tick; }

    // ---- the portal ---------------------------------------------------------------
    bool IsFrameShown() const { return mFrameShown; }
    void SetFrameShown(bool shown) { mFrameShown = shown; }

    // ---- refresh and login ------------------------------------------------------
    int RefreshCount() const { return mRefreshCount; }
    bool IsRefreshPending() const { return mRefreshCount != 0; }
    // False when one is already pending: a refresh is not queued twice.
    bool RequestRefresh();
    void RefreshDone() { mRefreshCount = 0; }
    bool IsLoginDone() const { return mLoginDone; }
    void LoginDone() { mLoginDone = true; }

    // ---- pages ----------------------------------------------------------------------
    const String& LastPageUrl() const { return mLastPageUrl; }
    void SetLastPageUrl(StringPtr url) { mLastPageUrl = url; }

    // ---- passes -------------------------------------------------------------------------
    // What every pass clears at its end: stage, found flag, login, last URL.
    void EndPass();
    // Everything back to a fresh process (tests, and nothing else).
    void Reset();

    const String& StartFolder() const { return mStartFolder; }
    void SetStartFolder(StringPtr folder) { mStartFolder = folder; }

private:
    LaunchMode mMode;
    ExitState mExit;
    GameStage mStage;
    bool mGameFound;
    bool mFrameShown;
    int mRefreshCount;
    bool mLoginDone;
    _dword mParamWaitStart;
    String mLastPageUrl;
    WebPage* mGamePage;
    HWND mGameWindow;
    String mStartFolder;
};
