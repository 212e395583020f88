/*
 * Exposes launcher settings and window-building operations to scripts as the "_Launcher" class,
 * and exposes user buttons as the "_LauncherButton" class. Most members are thin accessors that
 * read or write fields of process-wide singletons (LauncherState, WindowSettings, LauncherSession,
 * MainWindow), which hold what the scripts configured. Other members create controls on frame
 * windows that are looked up by index. RegisterLauncherClasses must run before objects are
 * constructed, or those objects are never bound to the script manager. It also installs the
 * handler that routes each user-button click back to the script function stored on that button,
 * and UnregisterLauncherClasses undoes the flag, the last-launcher pointer and that handler.
 */
#include "launcher/WexelLauncher.h"
#include "common/TextReader.h"
#include "common/Time.h"
#include "launcher/IniFile.h"
#include "launcher/Install.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/LoaderHost.h"
#include "launcher/PreloadPack.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/WebWindow.h"
#include "common/Log.h"
#include "common/StringFormatter.h"
#include "launcher/windows/Prompt.h"
#include "launcher/windows/TencentClient.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "platform/Network.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "script/ScriptThunk.h"

#include <windows.h>

#include <string.h>

// Treats the empty string and the literal text "nil" alike as "no value". Many setters below
// return early on either form, so an unset argument leaves the value stored earlier in place.
bool IsEmptyOrNil(StringPtr text) { return text.IsEmpty() || text == L"nil"; }

// Shorthands for the process-wide singletons. Every _Launcher instance writes through these, so
// two launcher objects read and change the same values.
static LauncherState& State() { return LauncherState::Instance(); }
static WindowSettings& Windows() { return WindowSettings::Instance(); }
static LauncherSession& Session() { return LauncherSession::Instance(); }

// Objects bind only while the classes exist on the manager; before that (and
// in native code without scripting) a WexelLauncher is a plain object.
static bool sClassesRegistered = false;
// The most recently constructed launcher, returned by LastLauncherObject. Each new construction
// overwrites it and UnregisterLauncherClasses resets it to null. It is only a pointer and does not
// own the object.
static WexelLauncher* sLastLauncher = _null;

// Records itself as the last launcher even when it cannot be bound. Binding to the script name
// "_Launcher" happens only after registration has finished and while a script manager exists.
WexelLauncher::WexelLauncher() {
    sLastLauncher = this;
    if (sClassesRegistered && gGlobal->mScriptManager != _null)
        gGlobal->mScriptManager->BindObject(L"_Launcher", this, false);
}

// Returns null before any launcher has been built and after UnregisterLauncherClasses.
WexelLauncher* LastLauncherObject() { return sLastLauncher; }

// The frame window for idx, null when idx is above 6 or it does not exist.
static FrameWindow* FrameAt(_dword idx) { return idx <= 6 ? FrameWindow::At((int)idx) : _null; }

// Sets or clears one bit in the main window flags and leaves the other bits alone. For example,
// flags 0x5 with flag 0x4 and on false give 0x1.
static void SetFlag(_dword flag, bool on) {
    if (on)
        Windows().mMain.mFlags |= flag;
    else
        Windows().mMain.mFlags &= ~flag;
}

String WexelLauncher::GetExeName() { return State().mExeName; }
String WexelLauncher::GetCmd() { return State().mCmd; }
int WexelLauncher::GetScreenWidth() { return ::GetSystemMetrics(SM_CXSCREEN); }
int WexelLauncher::GetScreenHeight() { return ::GetSystemMetrics(SM_CYSCREEN); }
double WexelLauncher::GetTick() { return (double)Time::Tick(); }

String WexelLauncher::GetAppName() { return State().mAppName; }
// Also seeds the file name, but only while it is still empty. So setting appName to "A" and then
// "B" without ever setting fileName leaves fileName as "A". Setting fileName first keeps it
// untouched.
void WexelLauncher::SetAppName(StringPtr name) {
    State().mAppName = name;
    if (State().mFileName.IsEmpty())
        State().mFileName = name;
}

String WexelLauncher::GetFileName() { return State().mFileName; }
void WexelLauncher::SetFileName(StringPtr name) {
    // Only the literal "nil" is ignored here. An empty string is stored and clears the file name,
    // unlike the setters that use IsEmptyOrNil.
    if (name == L"nil")
        return;
    State().mFileName = name;
}

String WexelLauncher::GetTitle() { return Windows().mMain.mTitle; }
void WexelLauncher::SetTitle(StringPtr title) { Windows().mMain.mTitle = title; }

// The script property is the inverse of the fixed-size flag, so resizable true means
// _WF_FIXED_SIZE is clear.
bool WexelLauncher::GetResizable() { return (Windows().mMain.mFlags & _WF_FIXED_SIZE) == 0; }
// Passing true clears _WF_FIXED_SIZE and passing false sets it.
void WexelLauncher::SetResizable(bool on) { SetFlag(_WF_FIXED_SIZE, !on); }

int WexelLauncher::GetWidth() { return Windows().mMain.mWidth; }
void WexelLauncher::SetWidth(int width) { Windows().mMain.mWidth = width; }
int WexelLauncher::GetHeight() { return Windows().mMain.mHeight; }
void WexelLauncher::SetHeight(int height) { Windows().mMain.mHeight = height; }

bool WexelLauncher::GetMaximAtStart() { return (Windows().mMain.mFlags & _WF_MAXIMIZE_AT_START) != 0; }
void WexelLauncher::SetMaximAtStart(bool on) { SetFlag(_WF_MAXIMIZE_AT_START, on); }

bool WexelLauncher::GetUseCurrentPath() { return State().mInstall.mUseCurrentPath; }
void WexelLauncher::SetUseCurrentPath(bool on) { State().mInstall.mUseCurrentPath = on; }

int WexelLauncher::GetAppSize() { return State().mGame.mAppSize; }
void WexelLauncher::SetAppSize(int size) { State().mGame.mAppSize = size; }
int WexelLauncher::GetAppTimeout() { return State().mGame.mAppTimeout; }
void WexelLauncher::SetAppTimeout(int ms) { State().mGame.mAppTimeout = ms; }
bool WexelLauncher::GetAppAutoStart() { return State().mInstall.mAutoStart; }
void WexelLauncher::SetAppAutoStart(bool on) { State().mInstall.mAutoStart = on; }
String WexelLauncher::GetPassArgs() { return State().mUpdate.mPassArgs; }
void WexelLauncher::SetPassArgs(StringPtr args) { State().mUpdate.mPassArgs = args; }

// Only raises a flag in the shared install state; nothing here stops any work directly.
void WexelLauncher::Abort() { State().mInstall.mAbort = true; }

// Switches the session to web-game mode and records the URL. The game itself is not started by
// this call.
void WexelLauncher::StartGame(StringPtr url) {
    Session().SelectMode(LaunchMode::WebGame);
    State().mGame.mGameUrl = url;
}

// Always forwards all nine parameters, empty ones included, in their order, so the position of
// each argument is kept.
void WexelLauncher::StartLoader(StringPtr name, StringPtr p1, StringPtr p2, StringPtr p3, StringPtr p4, StringPtr p5,
                                StringPtr p6, StringPtr p7, StringPtr p8, StringPtr p9) {
    Session().SelectMode(LaunchMode::Loader);
    // The array is filled in parameter order: p1 goes to index 0 and p9 to index 8, matching the
    // count of 9 passed on.
    StringPtr params[9] = {p1, p2, p3, p4, p5, p6, p7, p8, p9};
    ExtractStartLoader(name, params, 9);
}

void WexelLauncher::SetCleanCachePrompt(StringPtr caption, StringPtr text) {
    Windows().mPrompts.mCaption = caption;
    Windows().mPrompts.mCleanCache = text;
}

// Each empty argument keeps the prompt already stored, so a script can change one prompt by
// passing empty text for the others.
void WexelLauncher::SetPrompts(StringPtr exitPrompt, StringPtr im, StringPtr bossKey, StringPtr sameServer) {
    if (!exitPrompt.IsEmpty())
        Windows().mPrompts.mExit = exitPrompt;
    if (!im.IsEmpty())
        Windows().mPrompts.mImMenu = im;
    if (!bossKey.IsEmpty())
        Windows().mPrompts.mBossKeyTooSimple = bossKey;
    if (!sameServer.IsEmpty())
        Windows().mPrompts.mSameServer = sameServer;
}

// Reads the whole file as text, then looks the key up in its section.
String WexelLauncher::GetIniValue(StringPtr file, StringPtr section, StringPtr key) {
    TextReader reader;
    String text;
    // If the file cannot be loaded or read, an empty String is returned, which callers cannot tell
    // apart from an empty value.
    if (!Files::Load(file, reader) || !reader.ReadRest(text))
        return String();
    return IniLookup(text, section, key);
}

void WexelLauncher::EnableMaxButton(bool on) { SetFlag(_WF_MAX_BUTTON, on); }
void WexelLauncher::EnableMinButton(bool on) { SetFlag(_WF_MIN_BUTTON, on); }
void WexelLauncher::EnableSystemButton(bool on) { SetFlag(_WF_SYSTEM_BUTTON, on); }

// An empty name is ignored. Otherwise the value is handed to the process environment as given, so
// child processes started later inherit it.
void WexelLauncher::SetEnvironment(StringPtr name, StringPtr value) {
    if (!name.IsEmpty())
        ::SetEnvironmentVariableW(name, value);
}

// Appends and never clears, so repeated calls add to the list. Empty arguments are skipped and the
// order is kept. For example, ("a", "", "b", "") appends "a" then "b".
static void AppendNonEmpty(Array<String>& list, StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4) {
    StringPtr urls[4] = {u1, u2, u3, u4};
    for (StringPtr url : urls)
        if (!url.IsEmpty())
            list.Append(String(url));
}

// Adds to the frame URLs already collected instead of replacing them.
void WexelLauncher::SetFrameURLs(StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4) {
    AppendNonEmpty(State().mGame.mFrameUrls, u1, u2, u3, u4);
}

// Same accumulating rule as SetFrameURLs, applied to the quiet URL list.
void WexelLauncher::SetQuietURLs(StringPtr u1, StringPtr u2, StringPtr u3, StringPtr u4) {
    AppendNonEmpty(State().mGame.mQuietUrls, u1, u2, u3, u4);
}

// An empty URL is ignored, so this setter cannot clear the stored exit URL.
void WexelLauncher::SetExitURL(StringPtr url) {
    if (!url.IsEmpty())
        Windows().mExitUrl = url;
}

// As with the exit URL, an empty argument leaves the stored logoff URL as it was.
void WexelLauncher::SetLogoffURL(StringPtr url) {
    if (!url.IsEmpty())
        Windows().mLogoffUrl = url;
}

// An empty name keeps the previous kick function name.
void WexelLauncher::SetKickFunc(StringPtr name) {
    if (!name.IsEmpty())
        State().mGame.mKickFunc = name;
}

void WexelLauncher::SetupPlugin(StringPtr url) {
    if (!IsEmptyOrNil(url))
        State().mUpdate.mPluginUrl = url;
}

// Returns without touching anything when the URL is missing. Otherwise all five argument slots are
// overwritten, including with empty or "nil" values, because only the URL is checked.
void WexelLauncher::SetInfoServer(StringPtr url, StringPtr a1, StringPtr a2, StringPtr a3, StringPtr a4,
                                  StringPtr a5) {
    if (IsEmptyOrNil(url))
        return;
    InfoServerSettings& server = State().mInfoServer;
    server.mUrl = url;
    StringPtr args[5] = {a1, a2, a3, a4, a5};
    for (int i = 0; i < 5; i++)
        server.mArgs[i] = args[i];
}

// Both URLs must be present. If either one is missing, neither is stored, so the stored pair never
// mixes values from two calls.
void WexelLauncher::CheckMC(StringPtr url, StringPtr md5Url) {
    if (IsEmptyOrNil(url) || IsEmptyOrNil(md5Url))
        return;
    State().mUpdate.mMcUrl = url;
    State().mUpdate.mMcMd5Url = md5Url;
}

// CopyTo and DeleteFileStep share a single pending file operation, so whichever runs later
// replaces the earlier one. The path is stored with spaces trimmed.
void WexelLauncher::CopyTo(StringPtr path) {
    State().mFileOp.mOperation = FileOpKind::CopySelf;
    State().mFileOp.mPath = String(path).Trim(L" ");
}

// Replaces any pending copy with a delete of the trimmed path.
void WexelLauncher::DeleteFileStep(StringPtr path) {
    State().mFileOp.mOperation = FileOpKind::Delete;
    State().mFileOp.mPath = String(path).Trim(L" ");
}

void WexelLauncher::ReportChannel(StringPtr url) {
    if (!IsEmptyOrNil(url))
        State().mUpdate.mReportUrl = url;
}

// Records the URL and arguments for a later download, unless the given registry key already exists
// under HKEY_CURRENT_USER.
void WexelLauncher::Download(StringPtr url, StringPtr args, StringPtr registryKey) {
    if (IsEmptyOrNil(url))
        return;
    // Opened read-only: the key is only probed for existence, never created or written.
    RegistryKey key(HKEY_CURRENT_USER, KEY_READ);
    if (key.OpenExisting(registryKey)) {
        // Already installed: nothing to fetch.
        return;
    }
    State().mUpdate.mHallUrl = url;
    State().mUpdate.mHallArgs = args;
}

// Stored as given, with no check that the values are positive or ordered.
void WexelLauncher::SetGameMargins(int left, int top, int right, int bottom) {
    RECT& margins = State().mGame.mMargins;
    margins.left = left;
    margins.top = top;
    margins.right = right;
    margins.bottom = bottom;
}

void WexelLauncher::InstallApp() { State().mInstall.mInstall = true; }
void WexelLauncher::UninstallApp() { State().mInstall.mUninstall = true; }

// Sends to the main window when it is visible, otherwise to the first frame window. If neither
// exists, the message is dropped. SendMessageW is synchronous, so this call blocks until the
// target's window procedure returns.
void WexelLauncher::SendMsg(_dword message, int wparam, _dword lparam) {
    MainWindow& main = MainWindow::Instance();
    HWND target = _null;
    if (main.IsVisible())
        target = main.Handle();
    else if (FrameWindow* first = FrameWindow::At(_FRAME_FIRST))
        target = first->Handle();
    if (target != _null)
        ::SendMessageW(target, message, (WPARAM)(wparam & 0xFFFF), (LPARAM)lparam);
}

// Creates a hidden web page inside a frame window and queues it as a main page, switching the
// session to portal mode.
void WexelLauncher::AddWebWindow(int x, int y, int width, int height, StringPtr url, _dword kind, bool earlyShow,
                                 _dword frameIndex) {
    // Indexes 0 to 6 are accepted, the same rule FrameAt applies. A missing frame makes the call a
    // no-op.
    FrameWindow* frame = frameIndex <= 6 ? FrameWindow::At((int)frameIndex) : _null;
    if (frame == _null)
        return;
    // The kind must lie in the inclusive range _PAGE_CHILD to _PAGE_DOCKED. A very large _dword
    // turns negative after the cast and fails the lower bound.
    if ((int)kind < _PAGE_CHILD || (int)kind > _PAGE_DOCKED) {
        Log::Error(L"[MC] addWebWindow: unknown page kind %d", (int)kind);
        return;
    }
    // The portal mode is selected only after both checks pass, so a rejected call leaves the
    // session mode unchanged.
    Session().SelectMode(LaunchMode::Portal);
    WebPage* page = CreatePage((int)kind, frame->Handle(), x, y, width, height);
    // Only a popup page records its window handle on the frame as the embedded page.
    if ((int)kind == _PAGE_POPUP)
        frame->mEmbeddedPage = page->mHwnd;
    // An offset of (0, 0) keeps the frame's previous offset, while any non-zero coordinate stores
    // both x and y. The size below follows the same rule.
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
    // The page is hidden first; earlyShow is kept on the page for whichever code shows it later.
    HidePage(page);
    frame->mFollowFlag = false;
    page->mEarlyShow = earlyShow;
    // The URL is not handed to the page here; it is stored as the first page URL, so the last call
    // to this method wins.
    State().mGame.mFirstPageUrl = url;
    AddMainPage(page);
}

void WexelLauncher::SetIMParams(int x, int y, int width, int height, _dword borderColour, _dword titleColour,
                                StringPtr titleFont, StringPtr titleSuffix) {
    // Every field is overwritten on each call, empty strings included.
    ImWindowSettings& im = Windows().mIm;
    im.mX = x;
    im.mY = y;
    im.mWidth = width;
    im.mHeight = height;
    im.mBorderColour = borderColour;
    im.mTitleColour = titleColour;
    im.mTitleFont = titleFont;
    im.mTitleSuffix = titleSuffix;
}

void WexelLauncher::SetIMTitleBg(StringPtr image) { Windows().mIm.mTitleBackground = image; }

void WexelLauncher::SetIMCloseButton(StringPtr normal, StringPtr hover, int top, int right) {
    // Stores the normal and hover images, plus offsets measured from the popup's top and right
    // edges.
    PopupCloseButton& close = Windows().mIm.mClose;
    close.mImage = normal;
    close.mHoverImage = hover;
    close.mTop = top;
    close.mRight = right;
}

void WexelLauncher::SetVideoParams(_dword borderColour, _dword titleColour, StringPtr titleFont) {
    // Overwrites the video window's colours and font in one call.
    VideoWindowSettings& video = Windows().mVideo;
    video.mBorderColour = borderColour;
    video.mTitleColour = titleColour;
    video.mTitleFont = titleFont;
}

void WexelLauncher::SetVideoTitleBg(StringPtr image) { Windows().mVideo.mTitleBackground = image; }

void WexelLauncher::SetVideoCloseButton(StringPtr normal, StringPtr hover, int top, int right) {
    // Same layout as the IM close button, but stored on the video window settings.
    PopupCloseButton& close = Windows().mVideo.mClose;
    close.mImage = normal;
    close.mHoverImage = hover;
    close.mTop = top;
    close.mRight = right;
}

// ---- main window properties and members -----------------------------------------

String WexelLauncher::GetTitleFont() { return MainWindow::Instance().mTitleFont; }
// Unlike title, these properties write to the MainWindow singleton directly. No repaint is
// requested here.
void WexelLauncher::SetTitleFont(StringPtr font) { MainWindow::Instance().mTitleFont = font; }
_dword WexelLauncher::GetTitleColor() { return MainWindow::Instance().mTitleColour; }
void WexelLauncher::SetTitleColor(_dword colour) { MainWindow::Instance().mTitleColour = colour; }
int WexelLauncher::GetBorderWidth() { return MainWindow::Instance().mBorderWidth; }
void WexelLauncher::SetBorderWidth(int width) { MainWindow::Instance().mBorderWidth = width; }
int WexelLauncher::GetBorderColor() { return (int)MainWindow::Instance().mBorderColour; }
// Only the low 24 bits are kept. For example, 0xFF00FF00 is stored as 0x00FF00, and the getter
// returns that value as an int.
void WexelLauncher::SetBorderColor(int colour) { MainWindow::Instance().mBorderColour = (_dword)colour & 0xFFFFFF; }

void WexelLauncher::SetMinSize(int width, int height) {
    MainWindow::Instance().mMinWidth = width;
    MainWindow::Instance().mMinHeight = height;
}

// Frees the previous logo before loading the new one, so no two logos are held at once.
void WexelLauncher::SetBackgroundLogo(StringPtr image) {
    MainWindow& main = MainWindow::Instance();
    FreeSkinImage(main.mBackgroundLogo);
    main.mBackgroundLogo = LoadSkinImage(image);
    // A repaint of the whole client area is requested only when the window already exists. Before
    // that, the image is just stored.
    if (main.Exists())
        ::InvalidateRect(main.Handle(), _null, TRUE);
}

void WexelLauncher::SetCustomTitleBarBackground(StringPtr left, StringPtr middle, StringPtr right) {
    MainWindow::Instance().SetTitleBar(left, middle, right);
}

// Replaces the title icon the same way as the logo, but requests no repaint.
void WexelLauncher::SetCustomTitleBarIcon(StringPtr image) {
    MainWindow& main = MainWindow::Instance();
    FreeSkinImage(main.mTitleIcon);
    main.mTitleIcon = LoadSkinImage(image);
}

void WexelLauncher::SetCustomMenuBarMargins(int top, int left, int right, int spacing) {
    MainWindow& main = MainWindow::Instance();
    main.mMarginTop = top;
    main.mMarginLeft = left;
    main.mMarginRight = right;
    main.mItemSpacing = spacing;
}

void WexelLauncher::SetCustomMenuTextColor(_dword normal, _dword hover) {
    MainWindow::Instance().mMenuTextColour = normal;
    MainWindow::Instance().mMenuHoverColour = hover;
}

// Builds one menu entry and hands it to the main window. The bitmap id is cast to int and custom
// marks entries that come from skinned items.
static void AddEntry(int id, StringPtr name, StringPtr url, _dword bitmapId, bool right, bool custom) {
    MenuEntry entry;
    entry.mId = id;
    entry.mName = name;
    entry.mUrl = url;
    entry.mBitmapId = (int)bitmapId;
    entry.mRightAlign = right;
    entry.mCustom = custom;
    MainWindow::Instance().AddMenuEntry(entry);
}

void WexelLauncher::AddGameMenu(StringPtr text, _dword pos, bool right) {
    AddEntry(_CMD_GAME, text, L"", pos, right, false);
}

// Ids above 1000 are ignored without notice, while 1000 itself is accepted.
void WexelLauncher::AddURLMenu(_dword id, StringPtr text, StringPtr url, _dword pos, bool right) {
    if (id > 1000)
        return;
    AddEntry((int)id, text, url, pos, right, false);
}

void WexelLauncher::AddRefreshMenu(StringPtr text, _dword pos, bool right) {
    AddEntry(_CMD_REFRESH, text, L"", pos, right, false);
}

void WexelLauncher::AddClearMenu(StringPtr text, _dword pos, bool right) {
    AddEntry(_CMD_CLEAN_CACHE, text, L"", pos, right, false);
}

void WexelLauncher::AddShortcutMenu(StringPtr text, StringPtr shortcutName, _dword pos, bool right) {
    AddEntry(_CMD_SHORTCUT, text, shortcutName, pos, right, false);
}

// A custom menu-bar or title-bar item; images that are not found stay unset.
static void AddCustomItem(int group, int id, int order, int mask, StringPtr image, StringPtr hoverImage,
                          StringPtr downImage, StringPtr text, int textY, StringPtr textImage,
                          StringPtr hoverTextImage, StringPtr url) {
    // The order is cut to 16 bits and the mask to 8 bits. For example, order 70000 becomes 4464,
    // and mask 0x1FF becomes 0xFF.
    MenuBarItem item;
    item.mId = id;
    item.mOrder = (_word)order;
    item.mVisibleMask = (_byte)mask;
    StringPtr images[3] = {image, hoverImage, downImage};
    for (int i = 0; i < 3; i++)
        item.mImage[i] = images[i].IsEmpty() ? _null : LoadSkinImage(images[i]);
    item.mText = text;
    item.mUrl = url;
    item.mTextOffsetY = textY;
    item.mTextBack[0] = textImage.IsEmpty() ? _null : LoadSkinImage(textImage);
    item.mTextBack[1] = hoverTextImage.IsEmpty() ? _null : LoadSkinImage(hoverTextImage);
    MainWindow::Instance().AddItem(group, item);
    // Every custom item is also registered as a plain menu entry with the same id, text and URL.
    // It gets bitmap 0, and right alignment only when the item is in the right group, so system
    // buttons count as left.
    AddEntry(id, text, url, 0, group == _GROUP_RIGHT, true);
}

// Maps the script's right flag to the right group and everything else to the left group.
static int GroupOf(bool right) { return right ? _GROUP_RIGHT : _GROUP_LEFT; }

void WexelLauncher::AddCustomURLMenu(bool right, int order, _dword id, StringPtr url, StringPtr image,
                                     StringPtr hoverImage, StringPtr downImage, StringPtr text, _dword textY,
                                     StringPtr textImage) {
    // The URL item is the only custom menu that passes a URL through to AddCustomItem.
    AddCustomItem(GroupOf(right), (int)id, order, _VISIBLE_ALWAYS, image, hoverImage, downImage, text, (int)textY,
                  textImage, L"", url);
}

void WexelLauncher::AddCustomGameMenu(bool right, int order, StringPtr image, StringPtr hoverImage,
                                      StringPtr downImage, StringPtr text, _dword textY) {
    AddCustomItem(GroupOf(right), _CMD_GAME, order, _VISIBLE_ALWAYS, image, hoverImage, downImage, text, (int)textY,
                  L"", L"", L"");
}

// The name and logout keys go into shared MenuKeys, so a later call replaces them. The item is
// added with _VISIBLE_NEVER, unlike the URL and game items.
void WexelLauncher::AddCustomUserMenu(bool right, int order, StringPtr image, StringPtr hoverImage,
                                      StringPtr downImage, StringPtr text, StringPtr nameKey, StringPtr logoutKey,
                                      _dword textY, StringPtr textImage) {
    State().mMenuKeys.mUserName = nameKey;
    State().mMenuKeys.mLogout = logoutKey;
    AddCustomItem(GroupOf(right), _CMD_USER, order, _VISIBLE_NEVER, image, hoverImage, downImage, text, (int)textY,
                  textImage, L"", L"");
}

void WexelLauncher::AddCustomDropDownMenu(bool right, int order, StringPtr image, StringPtr hoverImage,
                                          StringPtr downImage, StringPtr currentKey, StringPtr nameKey,
                                          StringPtr urlKey, StringPtr numberKey) {
    // The four keys are stored in the shared MenuKeys. The item itself has no text, no text offset
    // and no text images.
    MenuKeys& keys = State().mMenuKeys;
    keys.mCurrent = currentKey;
    keys.mServerName = nameKey;
    keys.mServerUrl = urlKey;
    keys.mServerNumber = numberKey;
    AddCustomItem(GroupOf(right), _CMD_SERVER_LIST, order, _VISIBLE_NEVER, image, hoverImage, downImage, L"", 0, L"",
                  L"", L"");
}

void WexelLauncher::AddCustomIMMenu(bool right, int order, StringPtr image, StringPtr hoverImage,
                                    StringPtr downImage, StringPtr text, StringPtr urlKey, StringPtr secondKey,
                                    _dword textY, StringPtr textImage, StringPtr hoverTextImage) {
    // Of all the custom menus, only the IM item passes a hover text image.
    State().mMenuKeys.mImUrl = urlKey;
    State().mMenuKeys.mImFlag = secondKey;
    AddCustomItem(GroupOf(right), _CMD_IM, order, _VISIBLE_NEVER, image, hoverImage, downImage, text, (int)textY,
                  textImage, hoverTextImage, L"");
}

void WexelLauncher::AddCustomBossMenu(bool right, int order, StringPtr image, StringPtr hoverImage,
                                      StringPtr downImage, StringPtr text, _dword textY, StringPtr textImage) {
    AddCustomItem(GroupOf(right), _CMD_BOSS_KEY, order, _VISIBLE_ALWAYS, image, hoverImage, downImage, text,
                  (int)textY, textImage, L"", L"");
}

void WexelLauncher::AddCustomRefreshMenu(bool right, int order, StringPtr image, StringPtr hoverImage,
                                         StringPtr downImage, StringPtr text, _dword textY, StringPtr textImage) {
    AddCustomItem(GroupOf(right), _CMD_REFRESH, order, _VISIBLE_ALWAYS, image, hoverImage, downImage, text,
                  (int)textY, textImage, L"", L"");
}

void WexelLauncher::AddCustomCleanMenu(bool right, int order, StringPtr image, StringPtr hoverImage,
                                       StringPtr downImage, StringPtr text) {
    AddCustomItem(GroupOf(right), _CMD_CLEAN_CACHE, order, _VISIBLE_ALWAYS, image, hoverImage, downImage, text, 0,
                  L"", L"", L"");
}

// System-group items never carry a URL, text offset or text background images.
static void AddSystemButton(int id, int mask, int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                            StringPtr text) {
    AddCustomItem(_GROUP_SYSTEM, id, order, mask, image, hoverImage, downImage, text, 0, L"", L"", L"");
}

void WexelLauncher::AddCustomCloseButton(int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                                         StringPtr text) {
    AddSystemButton(_CMD_CLOSE, _VISIBLE_ALWAYS, order, image, hoverImage, downImage, text);
}

void WexelLauncher::AddCustomMaxButton(int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                                       StringPtr text) {
    // The max button uses _VISIBLE_NORMAL and the restore button below uses _VISIBLE_MAXIMISED,
    // while the other system buttons use _VISIBLE_ALWAYS.
    AddSystemButton(_CMD_MAXIMISE, _VISIBLE_NORMAL, order, image, hoverImage, downImage, text);
}

void WexelLauncher::AddCustomRestoreButton(int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                                           StringPtr text) {
    AddSystemButton(_CMD_RESTORE, _VISIBLE_MAXIMISED, order, image, hoverImage, downImage, text);
}

void WexelLauncher::AddCustomMinButton(int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                                       StringPtr text) {
    AddSystemButton(_CMD_MINIMISE, _VISIBLE_ALWAYS, order, image, hoverImage, downImage, text);
}

void WexelLauncher::AddCustomTrayButton(int order, StringPtr image, StringPtr hoverImage, StringPtr downImage,
                                        StringPtr text) {
    AddSystemButton(_CMD_TRAY, _VISIBLE_ALWAYS, order, image, hoverImage, downImage, text);
}

// ---- frame windows ---------------------------------------------------------------

void WexelLauncher::NewFrameWin(_dword idx, StringPtr title, int x, int y, int width, int height, _dword type) {
    // Refuses indexes above 6 and any index whose frame already exists, so the first creation wins
    // and a frame cannot be replaced through this call.
    if (idx > 6 || FrameWindow::At((int)idx) != _null)
        return;
    FrameWindow::Create((int)idx, (int)type, x, y, width, height, title);
}

// A missing frame is ignored silently; otherwise the frame is placed at the given position and
// size.
void WexelLauncher::Resize(int x, int y, int width, int height, _dword idx) {
    FrameWindow* frame = FrameAt(idx);
    if (frame == _null)
        return;
    frame->Place(x, y, width, height);
}

void WexelLauncher::SetBackground(StringPtr image, _dword idx) {
    // The frame repaints when it is on screen; a hidden one is composed
    // when it is shown.
    if (FrameWindow* frame = FrameAt(idx))
        frame->SetBackground(image);
}

// The paint mode is changed only when the frame accepts the region data. A failed setup leaves the
// mode as it was.
void WexelLauncher::SetupRegion(StringPtr data, _dword idx) {
    FrameWindow* frame = FrameAt(idx);
    if (frame != _null && frame->SetupRegion(data))
        frame->mPaintMode = 1;
}

// The close and minimise buttons pass no owner object and a false cursor flag, unlike user
// buttons.
void WexelLauncher::AddCloseButton(int x, int y, int width, int height, StringPtr image, StringPtr hoverImage,
                                   StringPtr downImage, _dword idx) {
    if (FrameWindow* frame = FrameAt(idx))
        frame->AddButton(_BUTTON_CLOSE, x, y, width, height, image, hoverImage, downImage, false, _null);
}

void WexelLauncher::AddMinimizeButton(int x, int y, int width, int height, StringPtr image, StringPtr hoverImage,
                                      StringPtr downImage, _dword idx) {
    if (FrameWindow* frame = FrameAt(idx))
        frame->AddButton(_BUTTON_MINIMISE, x, y, width, height, image, hoverImage, downImage, false, _null);
}

void WexelLauncher::AddComboBox(_dword id, int x, int y, int width, int height, StringPtr font, _dword colour,
                                _dword size, _dword background, _dword idx) {
    // The background number is passed on as decimal text. For example, 16777215 becomes
    // "16777215".
    if (FrameWindow* frame = FrameAt(idx))
        frame->AddComboBox((int)id, x, y, width, height, font, colour, (int)size, FormatString(L"%u", background));
}

void WexelLauncher::AddLabel(_dword id, int x, int y, int width, int height, StringPtr text, StringPtr font,
                             _dword colour, _dword size, _dword style, _dword idx) {
    // Numeric arguments are cast to int before they reach the frame; an unknown index makes the
    // call a no-op.
    if (FrameWindow* frame = FrameAt(idx))
        frame->AddLabel((int)id, x, y, width, height, text, font, colour, (int)size, (int)style);
}

// The check box is the only control here that takes no font, colour or size.
void WexelLauncher::AddCheckBox(_dword id, int x, int y, int width, int height, _dword idx) {
    if (FrameWindow* frame = FrameAt(idx))
        frame->AddCheckBox((int)id, x, y, width, height);
}

void WexelLauncher::AddHotkeyBox(_dword id, int x, int y, int width, int height, StringPtr font, _dword colour,
                                 _dword size, _dword background, _dword idx) {
    // Same conversions as AddComboBox, including the background turned into decimal text.
    if (FrameWindow* frame = FrameAt(idx))
        frame->AddHotKeyBox((int)id, x, y, width, height, font, colour, (int)size, FormatString(L"%u", background));
}

void WexelLauncher::AddProgressBar(_dword id, int x, int y, int width, int height, StringPtr font, _dword colour,
                                   _dword size, _dword style, StringPtr image, StringPtr barImage, _dword idx) {
    // Both the frame image and the bar image are passed to the frame unchanged.
    if (FrameWindow* frame = FrameAt(idx))
        frame->AddProgressBar((int)id, x, y, width, height, font, colour, (int)size, (int)style, image, barImage);
}

// Adds a scripted button to a frame window and returns the new button object, or null when the
// frame does not exist.
WexelLauncherButton* WexelLauncher::AddUserButton(int x, int y, int width, int height, StringPtr image,
                                                  StringPtr hoverImage, StringPtr downImage, _dword cursor,
                                                  _dword idx) {
    FrameWindow* frame = FrameAt(idx);
    // The frame is checked before anything is allocated, so an invalid index creates no object.
    if (frame == _null)
        return _null;
    // The button is held and pinned only when it was bound to the script manager, which requires
    // registration to have finished. An unbound button is still added to the frame.
    WexelLauncherButton* button = new WexelLauncherButton();
    // The frame keeps the object for as long as the button exists, whatever
    // the script does with its own reference; and its table with it, since
    // that is where the click function lives.
    if (button->mBinding != _null) {
        gGlobal->mScriptManager->NativeHold(button);
        gGlobal->mScriptManager->Pin(button);
    }
    // A cursor value of 1 is passed on as true; any other value means false.
    frame->AddButton(_BUTTON_USER, x, y, width, height, image, hoverImage, downImage, cursor == 1, button);
    return button;
}

// ---- members that reach other modules ----------------------------------------------

void WexelLauncher::SetLoader(StringPtr name, bool keep) { ExtractLoader(name, keep); }

// Marks that a shortcut is wanted before asking for the desktop shortcut to be created or held.
void WexelLauncher::CreateShortcut(StringPtr name) {
    State().mInstall.mShortcutWanted = true;
    CreateDesktopShortcutOrHold(name, L"");
}

// Opens a URL. If the running module is one of two named browser executables, it is started again
// with the URL instead of going through the shell. An empty URL is ignored.
void WexelLauncher::Browse(StringPtr url) {
    if (url.IsEmpty())
        return;
    _char path[MAX_PATH] = {0};
    ::GetModuleFileNameW(_null, path, MAX_PATH);
    // The module's file name is compared without regard to case.
    String module = Path::FileName(path);
    if (module.Equals(L"360se.exe", true) || module.Equals(L"iexplore.exe", true)) {
        // The browser must not take itself for a launcher-started game.
        const _char* name = L"[WEXEL-3D]";
        _char saved[256] = {0};
        // The current value is saved before removal so it can be put back after the child process
        // has started; the child is started while the variable is absent.
        DWORD length = ::GetEnvironmentVariableW(name, saved, 256);
        ::SetEnvironmentVariableW(name, _null);
        // The URL is one quoted argument: quotes inside it cannot add others.
        String address(url);
        // For example, the text a"b becomes a%22b.
        address.Replace(L"\"", L"%22");
        Process::Start(FormatString(L"\"%ls\" \"%ls\"", path, address.Text()), L"");
        ::SetEnvironmentVariableW(name, length > 0 && length < 256 ? saved : _null);
        return;
    }
    // In every other case, the shell opens the URL.
    ShellApi::Run(url, L"");
}

void WexelLauncher::CleanCache() { AskCleanCache(true); }

// The :: prefix is needed: an unqualified name here would find this member and call it
// recursively.
bool WexelLauncher::CreateTencentClient(StringPtr arg) { return ::CreateTencentClient(arg); }

bool WexelLauncher::InstallPreloadPack(StringPtr name) {
    // After start-up the current folder is the install folder.
    return ::InstallPreloadPack(name, Folders::Current());
}

String WexelLauncher::GetMACAddress() { return Network::Address(); }

// ---- _LauncherButton -----------------------------------------------------------------

static const _dword _CLICK_KEY = 1;

// A click key of 0 means no click function has been stored yet. The object is bound only after
// registration has finished, as with the launcher.
WexelLauncherButton::WexelLauncherButton() : mClickKey(0) {
    if (sClassesRegistered && gGlobal->mScriptManager != _null)
        gGlobal->mScriptManager->BindObject(L"_LauncherButton", this, false);
}

WexelLauncherButton::~WexelLauncherButton() {}

// Always returns 0, so a script cannot read the stored function back through this property.
int WexelLauncherButton::GetOnClick() { return 0; }

// The int argument is not used. The old function is cleared first, then the key returned by
// StoreArgumentFunction for _CLICK_KEY becomes the new click key. On the first call, clearing is
// done with key 0.
void WexelLauncherButton::SetOnClick(int) {
    IScriptManager* manager = gGlobal->mScriptManager;
    if (manager == _null)
        return;
    manager->ClearObjectFunction(this, mClickKey);
    mClickKey = manager->StoreArgumentFunction(this, _CLICK_KEY, 0);
}

// Does nothing when the script manager is gone or no click function has been stored.
void WexelLauncherButton::Click() {
    IScriptManager* manager = gGlobal->mScriptManager;
    if (manager == _null || mClickKey == 0)
        return;
    manager->CallFunction(this, (int)mClickKey);
}

// Casts without checking: the object must be the WexelLauncherButton that AddUserButton gave the
// frame. The frame argument is not used.
static void ScriptButtonClicked(ScriptObject* object, FrameWindow*) {
    if (object != _null)
        static_cast<WexelLauncherButton*>(object)->Click();
}

// ---- registration ----------------------------------------------------------------------

void RegisterLauncherClasses() {
    // Without a script manager nothing is registered and the flag stays false, so later
    // constructors do not bind.
    IScriptManager* manager = gGlobal->mScriptManager;
    if (manager == _null)
        return;
    typedef WexelLauncher L;
    {
        // The quoted strings are the names scripts use. Read-only entries have no setter.
        ScriptClass<L> c(manager, L"_Launcher", 29);
        c.ReadOnly(L"exeName", &L::GetExeName);
        c.ReadOnly(L"cmd", &L::GetCmd);
        c.ReadOnly(L"screenWidth", &L::GetScreenWidth);
        c.ReadOnly(L"screenHeight", &L::GetScreenHeight);
        c.ReadOnly(L"tick", &L::GetTick);
        c.Property(L"appName", &L::GetAppName, &L::SetAppName);
        c.Property(L"fileName", &L::GetFileName, &L::SetFileName);
        c.Property(L"title", &L::GetTitle, &L::SetTitle);
        c.Property(L"titleFont", &L::GetTitleFont, &L::SetTitleFont);
        c.Property(L"titleColor", &L::GetTitleColor, &L::SetTitleColor);
        c.Property(L"borderWidth", &L::GetBorderWidth, &L::SetBorderWidth);
        c.Property(L"borderColor", &L::GetBorderColor, &L::SetBorderColor);
        c.Property(L"resizable", &L::GetResizable, &L::SetResizable);
        c.Property(L"width", &L::GetWidth, &L::SetWidth);
        c.Property(L"height", &L::GetHeight, &L::SetHeight);
        c.Property(L"maximAtStart", &L::GetMaximAtStart, &L::SetMaximAtStart);
        c.Property(L"useCurrentPath", &L::GetUseCurrentPath, &L::SetUseCurrentPath);
        c.Property(L"appSize", &L::GetAppSize, &L::SetAppSize);
        c.Property(L"appTimeout", &L::GetAppTimeout, &L::SetAppTimeout);
        c.Property(L"appAutoStart", &L::GetAppAutoStart, &L::SetAppAutoStart);
        c.Property(L"passArgs", &L::GetPassArgs, &L::SetPassArgs);

        // Script method names do not always match the C++ names; for example, DeleteFileStep is
        // exposed as "deleteFile".
        c.Method<&L::Abort>(L"abort");
        c.Method<&L::StartGame>(L"startGame");
        c.Method<&L::SetLoader>(L"setLoader");
        c.Method<&L::StartLoader>(L"startLoader");
        c.Method<&L::SetMinSize>(L"setMinSize");
        c.Method<&L::NewFrameWin>(L"newFrameWin");
        c.Method<&L::Resize>(L"resize");
        c.Method<&L::SetBackground>(L"setBackground");
        c.Method<&L::SetBackgroundLogo>(L"setBackgroundLogo");
        c.Method<&L::SetCustomTitleBarBackground>(L"setCustomTitleBarBackground");
        c.Method<&L::SetCustomTitleBarIcon>(L"setCustomTitleBarIcon");
        c.Method<&L::SetCustomMenuBarMargins>(L"setCustomMenuBarMargins");
        c.Method<&L::SetCustomMenuTextColor>(L"setCustomMenuTextColor");
        c.Method<&L::SetupRegion>(L"setupRegion");
        c.Method<&L::CreateShortcut>(L"createShortcut");
        c.Method<&L::Browse>(L"browse");
        c.Method<&L::CleanCache>(L"cleanCache");
        c.Method<&L::SendMsg>(L"sendMsg");
        c.Method<&L::SetCleanCachePrompt>(L"setCleanCachePrompt");
        c.Method<&L::SetPrompts>(L"setPrompts");
        c.Method<&L::GetIniValue>(L"getIniValue");
        c.Method<&L::CreateTencentClient>(L"createTencentClient");
        c.Method<&L::InstallPreloadPack>(L"installPreloadPack");
        c.Method<&L::EnableMaxButton>(L"enableMaxButton");
        c.Method<&L::EnableMinButton>(L"enableMinButton");
        c.Method<&L::EnableSystemButton>(L"enableSystemButton");
        c.Method<&L::AddCloseButton>(L"addCloseButton");
        c.Method<&L::AddMinimizeButton>(L"addMinimizeButton");
        c.Method<&L::AddComboBox>(L"addComboBox");
        c.Method<&L::AddLabel>(L"addLabel");
        c.Method<&L::AddCheckBox>(L"addCheckBox");
        c.Method<&L::AddHotkeyBox>(L"addHotkeyBox");
        c.Method<&L::AddProgressBar>(L"addProgressBar");
        c.Method<&L::AddUserButton>(L"addUserButton");
        c.Method<&L::AddWebWindow>(L"addWebWindow");
        c.Method<&L::AddGameMenu>(L"addGameMenu");
        c.Method<&L::AddURLMenu>(L"addURLMenu");
        c.Method<&L::AddRefreshMenu>(L"addRefreshMenu");
        c.Method<&L::AddClearMenu>(L"addClearMenu");
        c.Method<&L::AddShortcutMenu>(L"addShortcutMenu");
        c.Method<&L::AddCustomURLMenu>(L"addCustomURLMenu");
        c.Method<&L::AddCustomGameMenu>(L"addCustomGameMenu");
        c.Method<&L::AddCustomUserMenu>(L"addCustomUserMenu");
        c.Method<&L::AddCustomDropDownMenu>(L"addCustomDropDownMenu");
        c.Method<&L::AddCustomIMMenu>(L"addCustomIMMenu");
        c.Method<&L::AddCustomBossMenu>(L"addCustomBossMenu");
        c.Method<&L::AddCustomRefreshMenu>(L"addCustomRefreshMenu");
        c.Method<&L::AddCustomCleanMenu>(L"addCustomCleanMenu");
        c.Method<&L::AddCustomCloseButton>(L"addCustomCloseButton");
        c.Method<&L::AddCustomMaxButton>(L"addCustomMaxButton");
        c.Method<&L::AddCustomRestoreButton>(L"addCustomRestoreButton");
        c.Method<&L::AddCustomMinButton>(L"addCustomMinButton");
        c.Method<&L::AddCustomTrayButton>(L"addCustomTrayButton");
        c.Method<&L::SetEnvironment>(L"setEnvironment");
        c.Method<&L::SetFrameURLs>(L"setFrameURLs");
        c.Method<&L::SetExitURL>(L"setExitURL");
        c.Method<&L::SetLogoffURL>(L"setLogoffURL");
        c.Method<&L::SetKickFunc>(L"setKickFunc");
        c.Method<&L::SetQuietURLs>(L"setQuietURLs");
        c.Method<&L::SetupPlugin>(L"setupPlugin");
        c.Method<&L::SetIMParams>(L"setIMParams");
        c.Method<&L::SetIMTitleBg>(L"setIMTitleBg");
        c.Method<&L::SetIMCloseButton>(L"setIMCloseButton");
        c.Method<&L::SetVideoParams>(L"setVideoParams");
        c.Method<&L::SetVideoTitleBg>(L"setVideoTitleBg");
        c.Method<&L::SetVideoCloseButton>(L"setVideoCloseButton");
        c.Method<&L::SetInfoServer>(L"setInfoServer");
        c.Method<&L::CheckMC>(L"checkMC");
        c.Method<&L::CopyTo>(L"copyTo");
        c.Method<&L::DeleteFileStep>(L"deleteFile");
        c.Method<&L::GetMACAddress>(L"getMACAddress");
        c.Method<&L::ReportChannel>(L"reportChannel");
        c.Method<&L::Download>(L"download");
        c.Method<&L::SetGameMargins>(L"setGameMargins");
        c.Method<&L::InstallApp>(L"installApp");
        c.Method<&L::UninstallApp>(L"uninstallApp");
    }
    {
        typedef WexelLauncherButton B;
        // The button class exposes only the onClick property.
        ScriptClass<B> c(manager, L"_LauncherButton", 30);
        c.Property(L"onClick", &B::GetOnClick, &B::SetOnClick);
    }
    // The flag is set only after both classes exist, so objects constructed earlier stay unbound.
    sClassesRegistered = true;
    // Routes user-button clicks from frame windows to ScriptButtonClicked.
    gScriptClickHandler = ScriptButtonClicked;
}

void UnregisterLauncherClasses() {
    // Clearing the flag first stops new objects from binding.
    sClassesRegistered = false;
    sLastLauncher = _null;
    // The handler is cleared only if it is still this file's handler, so a handler installed
    // elsewhere later is left alone.
    if (gScriptClickHandler == ScriptButtonClicked)
        gScriptClickHandler = _null;
}
