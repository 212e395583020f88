#include "launcher/WexelLauncher.h"
#include "common/TextReader.h"
#include "common/Time.h"
#include "launcher/IniFile.h"
#include "launcher/LauncherState.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/WebWindow.h"
#include "common/Log.h"
#include "platform/File.h"

#include <windows.h>

#include <string.h>

bool IsEmptyOrNil(StringPtr text) { return text.IsEmpty() || text == L"nil"; }

static LauncherState& State() { return LauncherState::Instance(); }

static void SetFlag(_dword flag, bool on) {
    if (on)
        State().mWindowFlags |= flag;
    else
        State().mWindowFlags &= ~flag;
}

String WexelLauncher::GetExeName() const { return State().mExeName; }
String WexelLauncher::GetCmd() const { return State().mCmd; }
int WexelLauncher::GetScreenWidth() const { return ::GetSystemMetrics(SM_CXSCREEN); }
int WexelLauncher::GetScreenHeight() const { return ::GetSystemMetrics(SM_CYSCREEN); }
double WexelLauncher::GetTick() const { return (double)Time::Tick(); }

String WexelLauncher::GetAppName() const { return State().mAppName; }
void WexelLauncher::SetAppName(StringPtr name) {
    State().mAppName = name;
    if (State().mFileName.IsEmpty())
        State().mFileName = name;
}

String WexelLauncher::GetFileName() const { return State().mFileName; }
void WexelLauncher::SetFileName(StringPtr name) {
    if (name == L"nil")
        return;
    State().mFileName = name;
}

String WexelLauncher::GetTitle() const { return State().mTitle; }
void WexelLauncher::SetTitle(StringPtr title) { State().mTitle = title; }

bool WexelLauncher::GetResizable() const { return (State().mWindowFlags & _WF_FIXED_SIZE) == 0; }
void WexelLauncher::SetResizable(bool on) { SetFlag(_WF_FIXED_SIZE, !on); }

int WexelLauncher::GetWidth() const { return State().mWidth; }
void WexelLauncher::SetWidth(int width) { State().mWidth = width; }
int WexelLauncher::GetHeight() const { return State().mHeight; }
void WexelLauncher::SetHeight(int height) { State().mHeight = height; }

bool WexelLauncher::GetMaximAtStart() const { return (State().mWindowFlags & _WF_MAXIMIZE_AT_START) != 0; }
void WexelLauncher::SetMaximAtStart(bool on) { SetFlag(_WF_MAXIMIZE_AT_START, on); }

bool WexelLauncher::GetUseCurrentPath() const { return State().mUseCurrentPath; }
void WexelLauncher::SetUseCurrentPath(bool on) { State().mUseCurrentPath = on; }

int WexelLauncher::GetAppSize() const { return State().mAppSize; }
void WexelLauncher::SetAppSize(int size) { State().mAppSize = size; }
int WexelLauncher::GetAppTimeout() const { return State().mAppTimeout; }
void WexelLauncher::SetAppTimeout(int ms) { State().mAppTimeout = ms; }
bool WexelLauncher::GetAppAutoStart() const { return State().mAppAutoStart; }
void WexelLauncher::SetAppAutoStart(bool on) { State().mAppAutoStart = on; }
String WexelLauncher::GetPassArgs() const { return State().mPassArgs; }
void WexelLauncher::SetPassArgs(StringPtr args) { State().mPassArgs = args; }

void WexelLauncher::Abort() { State().mAbort = true; }

void WexelLauncher::StartGame(StringPtr url) {
    State().mMcType = _MC_WEB_GAME;
    State().mGameUrl = url;
}

void WexelLauncher::StartLoader(StringPtr name, StringPtr p1, StringPtr p2, StringPtr p3, StringPtr p4, StringPtr p5,
                                StringPtr p6, StringPtr p7, StringPtr p8, StringPtr p9) {
    State().mMcType = _MC_LOADER;
    StringPtr params[9] = {p1, p2, p3, p4, p5, p6, p7, p8, p9};
    for (StringPtr param : params)
        if (!param.IsEmpty())
            State().mLoaderParams.Append(String(param));
}

void WexelLauncher::SetCleanCachePrompt(StringPtr caption, StringPtr text) {
    State().mPromptCaption = caption;
    State().mCleanCachePrompt = text;
}

void WexelLauncher::SetPrompts(StringPtr exitPrompt, StringPtr im, StringPtr bossKey, StringPtr sameServer) {
    if (!exitPrompt.IsEmpty())
        State().mExitPrompt = exitPrompt;
    if (!im.IsEmpty())
        State().mImMenuText = im;
    if (!bossKey.IsEmpty())
        State().mBossKeyPrompt = bossKey;
    if (!sameServer.IsEmpty())
        State().mSameServerPrompt = sameServer;
}

String WexelLauncher::GetIniValue(StringPtr file, StringPtr section, StringPtr key) {
    TextReader reader;
    String text;
    if (!Files::Load(file, reader) || !reader.ReadRest(text))
        return String();
    return IniLookup(text, section, key);
}

void WexelLauncher::EnableMaxButton(bool on) { SetFlag(_WF_MAX_BUTTON, on); }
void WexelLauncher::EnableMinButton(bool on) { SetFlag(_WF_MIN_BUTTON, on); }
void WexelLauncher::EnableSystemButton(bool on) { SetFlag(_WF_SYSTEM_BUTTON, on); }

void WexelLauncher::SetEnvironment(StringPtr name, StringPtr value) {
    if (!name.IsEmpty())
        ::SetEnvironmentVariableW(name, value);
}

static void AppendNonEmpty(Array<String>& list, StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4) {
    StringPtr urls[4] = {u1, u2, u3, u4};
    for (StringPtr url : urls)
        if (!url.IsEmpty())
            list.Append(String(url));
}

void WexelLauncher::SetFrameURLs(StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4) {
    AppendNonEmpty(State().mFrameUrls, u1, u2, u3, u4);
}

void WexelLauncher::SetQuietURLs(StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4) {
    AppendNonEmpty(State().mQuietUrls, u1, u2, u3, u4);
}

void WexelLauncher::SetExitURL(StringPtr url) {
    if (!url.IsEmpty())
        State().mExitUrl = url;
}

void WexelLauncher::SetLogoffURL(StringPtr url) {
    if (!url.IsEmpty())
        State().mLogoffUrl = url;
}

void WexelLauncher::SetKickFunc(StringPtr name) {
    if (!name.IsEmpty())
        State().mKickFunc = name;
}

void WexelLauncher::SetupPlugin(StringPtr url) {
    if (!IsEmptyOrNil(url))
        State().mPluginUrl = url;
}

void WexelLauncher::SetInfoServer(StringPtr url, StringPtr a1, StringPtr a2, StringPtr a3, StringPtr a4,
                                  StringPtr a5) {
    if (IsEmptyOrNil(url))
        return;
    StringPtr values[6] = {url, a1, a2, a3, a4, a5};
    for (int i = 0; i < 6; i++)
        State().mInfoServer[i] = values[i];
}

void WexelLauncher::CheckMC(StringPtr url, StringPtr md5Url) {
    if (IsEmptyOrNil(url) || IsEmptyOrNil(md5Url))
        return;
    State().mMcUrl = url;
    State().mMcMd5Url = md5Url;
}

void WexelLauncher::CopyTo(StringPtr path) {
    State().mFileOp = 1;
    State().mFileOpPath = String(path).Trim(L" ");
}

void WexelLauncher::DeleteFileStep(StringPtr path) {
    State().mFileOp = 2;
    State().mFileOpPath = String(path).Trim(L" ");
}

void WexelLauncher::ReportChannel(StringPtr url) {
    if (!IsEmptyOrNil(url))
        State().mReportUrl = url;
}

void WexelLauncher::Download(StringPtr url, StringPtr args, StringPtr registryKey) {
    if (IsEmptyOrNil(url))
        return;
    HKEY key = _null;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, registryKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // Already installed: nothing to fetch.
        ::RegCloseKey(key);
        return;
    }
    State().mHallUrl = url;
    State().mHallArgs = args;
}

void WexelLauncher::SetGameMargins(int left, int top, int right, int bottom) {
    int* margins = State().mGameMargins;
    margins[0] = left;
    margins[1] = top;
    margins[2] = right;
    margins[3] = bottom;
}

void WexelLauncher::InstallApp() { State().mInstallApp = true; }
void WexelLauncher::UninstallApp() { State().mUninstallApp = true; }

void WexelLauncher::SendMsg(_dword message, int wparam, _dword lparam) {
    MainWindow& main = MainWindow::Instance();
    HWND target = _null;
    if (main.IsVisible())
        target = main.Handle();
    else if (FrameWindow* first = State().Frame(_FRAME_FIRST))
        target = first->Handle();
    if (target != _null)
        ::SendMessageW(target, message, (WPARAM)(wparam & 0xFFFF), (LPARAM)lparam);
}

void WexelLauncher::AddWebWindow(int x, int y, int width, int height, StringPtr url, int kind, bool earlyShow,
                                 int frameIndex) {
    FrameWindow* frame = frameIndex >= 0 && frameIndex <= 6 ? State().Frame(frameIndex) : _null;
    if (frame == _null)
        return;
    if (kind < _PAGE_CHILD || kind > _PAGE_DOCKED) {
        Log::Error(L"[MC] addWebWindow: unknown page kind %d", kind);
        return;
    }
    State().mMcType = _MC_PORTAL;
    WebPage* page = CreatePage(kind, frame->Handle(), x, y, width, height);
    if (kind == _PAGE_POPUP)
        frame->mEmbeddedPage = page->mHwnd;
    if (x != 0 || y != 0) {
        frame->mPageOffsetX = x;
        frame->mPageOffsetY = y;
    }
    if (width != 0 || height != 0) {
        frame->mPageWidth = width;
        frame->mPageHeight = height;
    }
    SetupMainPage(page);
    Log::Trace(L"[MC] Add page at: %ls", url.Text());
    HidePage(page);
    frame->mFollowFlag = false;
    page->mEarlyShow = earlyShow;
    State().mFirstPageUrl = url;
    AddMainPage(page);
}

void WexelLauncher::SetIMParams(int x, int y, int width, int height, _dword borderColour, _dword titleColour,
                                StringPtr titleFont, StringPtr titleSuffix) {
    PopupWindowSettings& im = State().mImWindow;
    im.mParams[0] = x;
    im.mParams[1] = y;
    im.mParams[2] = width;
    im.mParams[3] = height;
    im.mParams[4] = (int)borderColour;
    im.mParams[5] = (int)titleColour;
    im.mParamTexts[0] = titleFont;
    im.mParamTexts[1] = titleSuffix;
}

void WexelLauncher::SetIMTitleBg(StringPtr image) { State().mImWindow.mTitleBackground = image; }

void WexelLauncher::SetIMCloseButton(StringPtr normal, StringPtr hover, int top, int right) {
    PopupWindowSettings& im = State().mImWindow;
    im.mCloseImages[0] = normal;
    im.mCloseImages[1] = hover;
    im.mCloseParams[0] = top;
    im.mCloseParams[1] = right;
}

void WexelLauncher::SetVideoParams(_dword borderColour, _dword titleColour, StringPtr titleFont) {
    PopupWindowSettings& video = State().mVideoWindow;
    video.mParams[0] = (int)borderColour;
    video.mParams[1] = (int)titleColour;
    video.mParamTexts[0] = titleFont;
}

void WexelLauncher::SetVideoTitleBg(StringPtr image) { State().mVideoWindow.mTitleBackground = image; }

void WexelLauncher::SetVideoCloseButton(StringPtr normal, StringPtr hover, int top, int right) {
    PopupWindowSettings& video = State().mVideoWindow;
    video.mCloseImages[0] = normal;
    video.mCloseImages[1] = hover;
    video.mCloseParams[0] = top;
    video.mCloseParams[1] = right;
}
