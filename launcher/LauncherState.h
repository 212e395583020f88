// Everything the script configures and every launcher window. One record per
// process, touched only by the UI thread, hence unlocked.
#pragma once

#include "common/Array.h"
#include "common/Singleton.h"
#include "common/String.h"

#include <windows.h>

class FrameWindow;
class MainWindow;
struct WebPage;

// Frame window indexes and their fixed roles in native code.
enum FrameIndex {
    _FRAME_FIRST = 0,        // the launcher's first window; the portal in mode 1
    _FRAME_SERVER_CHANGE = 1,
    _FRAME_BOSS_KEY = 2,
    _FRAME_CONFIRM = 3,
    _FRAME_PLUGIN_SETUP = 4,
    _FRAME_PLUGIN_FOLLOWUP = 5,
    _FRAME_PROGRESS = 6,
    _FRAME_COUNT = 7,
};

// Launch modes.
enum McType {
    _MC_WEB_GAME = 0, // startGame
    _MC_PORTAL = 1,   // addWebWindow
    _MC_LOADER = 2,   // startLoader
};

// Actions of the open confirmation.
enum ConfirmAction {
    _CONFIRM_NONE = 0,
    _CONFIRM_EXIT = 1,
    _CONFIRM_CLEAN_CACHE = 2,
    _CONFIRM_REFRESH = 3,
};

// Window style bits of the main window.
enum WindowFlags {
    _WF_SYSTEM_BUTTON = 0x10,
    _WF_MAX_BUTTON = 0x20,
    _WF_MIN_BUTTON = 0x40,
    _WF_FIXED_SIZE = 0x80,
    _WF_MAXIMIZE_AT_START = 0x100,
};

// Position and skin of a secondary page window (IM or video).
struct PopupWindowSettings {
    int mParams[6];          // setIMParams: position, size and options
    String mParamTexts[2];
    String mTitleBackground; // setIMTitleBg
    String mCloseImages[2];  // setIMCloseButton: images
    int mCloseParams[2];     //                   position
};

struct PageEntry {
    int mId; // -1: the main page
    WebPage* mPage;
};

struct LauncherState : public Singleton<LauncherState> {
    LauncherState();

    int mConfirmAction;
    String mTitle;
    String mAppName;
    String mFileName;
    String mExeName;
    String mCmd;
    String mGameUrl;
    String mLoaderPath;
    String mPromptCaption;
    String mCleanCachePrompt;
    String mExitPrompt;
    String mImMenuText;
    String mBossKeyPrompt;
    String mSameServerPrompt;
    _dword mWindowFlags;
    int mWidth;
    int mHeight;
    bool mUseCurrentPath;
    bool mShortcutWanted;
    bool mAbort;
    int mAppSize;
    int mAppTimeout;
    int mMcType;
    String mPluginUrl;
    String mMcUrl;
    String mMcMd5Url;
    int mFileOp;
    String mFileOpPath;
    String mReportUrl;
    String mHallUrl;
    String mHallArgs;
    String mFirstPageUrl;
    PopupWindowSettings mImWindow;
    PopupWindowSettings mVideoWindow;
    int mGameMargins[4];
    String mInfoServer[6];
    String mMenuKeys[8];
    int mBossHotKey;
    bool mBossHotKeyEnabled;
    bool mAppAutoStart;
    bool mInstallApp;
    bool mUninstallApp;
    String mPassArgs;
    String mExitUrl;
    String mLogoffUrl;
    String mKickFunc;
    HMODULE mQQGameModule;
    void* mQQGameClient;
    MainWindow* mMainWindow;
    FrameWindow* mFrameWindows[_FRAME_COUNT];
    Array<String> mMenuItems;
    Array<PageEntry> mPages;
    Array<String> mLoaderParams;
    Array<String> mFrameUrls;
    Array<String> mQuietUrls;

    // A frame window by index, or null when out of range or not made.
    FrameWindow* Frame(int index) const;
    // True when url starts with one of the portal prefixes (case-sensitive).
    bool IsFrameUrl(StringPtr url) const;
    // True when url contains one of the game page fragments (case-sensitive).
    bool IsQuietUrl(StringPtr url) const;
};
