// Everything the script configures, as typed records with named fields. One
// record per process, touched only by the UI thread, hence unlocked. The
// settings the windows read live in the window layer's WindowSettings and
// are reached from here by reference; the run state lives in the session.
#pragma once

#include "common/Array.h"
#include "common/Singleton.h"
#include "common/String.h"
#include "launcher/windows/WindowSettings.h"

#include <windows.h>

// The one-shot file operation of copyTo and deleteFile.
enum class FileOpKind {
    None = 0,
    CopySelf = 1, // copy this executable to mPath
    Delete = 2,   // delete mPath
};

struct FileOperationSettings {
    FileOperationSettings() : mOperation(FileOpKind::None) {}

    FileOpKind mOperation;
    String mPath; // spaces trimmed at both ends
};

// Field names of the server answers that the custom menu items show.
struct MenuKeys {
    String mUserName;     // addCustomUserMenu
    String mLogout;
    String mCurrent;      // addCustomDropDownMenu
    String mServerName;
    String mServerUrl;
    String mServerNumber;
    String mImUrl;        // addCustomIMMenu
    String mImFlag;
};

// setInfoServer's URL and its five arguments.
struct InfoServerSettings {
    String mUrl;
    String mArgs[5];
};

// Installation requests and the values that go with them.
struct InstallSettings {
    InstallSettings() : mUseCurrentPath(false), mShortcutWanted(false), mAbort(false), mAutoStart(false),
                        mInstall(false), mUninstall(false) {}

    bool mUseCurrentPath; // keep data beside the executable
    bool mShortcutWanted; // set by createShortcut
    bool mAbort;          // leave right after the installation step
    bool mAutoStart;
    bool mInstall;
    bool mUninstall;
};

// The launcher's own download addresses.
struct UpdateSettings {
    String mPluginUrl; // setupPlugin
    String mMcUrl;     // checkMC
    String mMcMd5Url;
    String mReportUrl; // reportChannel
    String mHallUrl;   // download
    String mHallArgs;
    String mPassArgs;  // handed on when the launcher restarts itself
};

// The game's page and loader.
struct GameSettings {
    GameSettings() : mAppSize(900), mAppTimeout(3000) {}

    String mGameUrl;      // startGame
    String mFirstPageUrl; // the last addWebWindow's URL
    String mLoaderPath;
    Array<String> mLoaderParams;
    int mAppSize;
    int mAppTimeout; // ms the game page may take to expose its parameters
    RECT mMargins = {0, 0, 0, 0}; // gap between the main window's client area and the game window
    Array<String> mFrameUrls; // portal prefixes, case-sensitive
    Array<String> mQuietUrls; // game page fragments, case-sensitive
    String mKickFunc;
};

struct LauncherState : public Singleton<LauncherState> {
    LauncherState();

    String mAppName;
    String mFileName;
    String mExeName;
    String mCmd;
    FileOperationSettings mFileOp;
    MenuKeys mMenuKeys;
    InfoServerSettings mInfoServer;
    InstallSettings mInstall;
    UpdateSettings mUpdate;
    GameSettings mGame;
    // The window layer's settings: title, size, prompts, boss key, IM and
    // video windows, exit address.
    WindowSettings& mWindows;

    // True when url starts with one of the portal prefixes (case-sensitive).
    bool IsFrameUrl(StringPtr url) const;
    // True when url contains one of the game page fragments (case-sensitive).
    bool IsQuietUrl(StringPtr url) const;
};
