/*
 * Keeps one launcher process's run state behind guarded transitions. The exit question may open
 * only while running, and cancelling it never overrides a confirmation or hand-over. A game URL is
 * ignored once the game runs. A refresh cannot be requested twice. EndPass clears the per-pass
 * fields, while mode, exit state, game page and window survive into the next pass.
 */
#include "launcher/LauncherSession.h"

// Reset sets every field except mStartFolder, which starts empty.
LauncherSession::LauncherSession() { Reset(); }

bool LauncherSession::BeginExitQuestion() {
    if (mExit != ExitState::Running)
        return false;
    mExit = ExitState::Asking;
    return true;
}

// Only an open question returns to running, so a confirm or hand-over made while it was on screen
// stands.
void LauncherSession::CancelExitQuestion() {
    if (mExit == ExitState::Asking)
        mExit = ExitState::Running;
}

bool LauncherSession::GameUrlSeen() {
    if (mStage == GameStage::Running)
        return false;
    mStage = GameStage::UrlSeen;
    return true;
}

void LauncherSession::GameFound(WebPage* page) {
    mGamePage = page;
    mGameFound = true;
}

WebPage* LauncherSession::TakeGamePage() {
    WebPage* page = mGamePage;
    mGamePage = _null;
    return page;
}

// The count only ever goes from 0 to 1 here; RefreshDone sets it back to 0.
bool LauncherSession::RequestRefresh() {
    if (mRefreshCount != 0)
        return false;
    mRefreshCount++;
    return true;
}

void LauncherSession::EndPass() {
    mStage = GameStage::None;
    mGameFound = false;
    mLoginDone = false;
    mLastPageUrl = String();
}

void LauncherSession::Reset() {
    mMode = LaunchMode::WebGame;
    mExit = ExitState::Running;
    mStage = GameStage::None;
    mGameFound = false;
    mFrameShown = false;
    mRefreshCount = 0;
    mLoginDone = false;
    mParamWaitStart = 0;
    mLastPageUrl = String();
    mGamePage = _null;
    mGameWindow = _null;
}
