// What the script sets that the windows read: typed records with named
// fields, one process-wide instance owned by the window layer. The launcher
// core's settings record refers to it, and the script binding writes it, so
// the widgets never reach into the core to find a title or a colour.
#pragma once

#include "common/Singleton.h"
#include "common/String.h"

// Style bits of the main window.
enum WindowFlags {
    _WF_SYSTEM_BUTTON = 0x10,
    _WF_MAX_BUTTON = 0x20,
    _WF_MIN_BUTTON = 0x40,
    _WF_FIXED_SIZE = 0x80,
    _WF_MAXIMIZE_AT_START = 0x100,
};

struct MainWindowSettings {
    MainWindowSettings() : mFlags(0x71), mWidth(1200), mHeight(900) {}

    String mTitle; // window titles, tray tip, shortcut and uninstall entry name
    _dword mFlags; // WindowFlags
    int mWidth;    // size when the window is created
    int mHeight;
};

// The texts of the launcher's questions and of the IM menu item.
struct PromptTexts {
    PromptTexts()
        : mCaption(L"提示"), mCleanCache(L"确定清理游戏缓存数据吗？"), mExit(L"是否确定退出微端？"),
          mImMenu(L"VIP专线"), mBossKeyTooSimple(L"设置的老板键太简单，请至少使用Ctrl，Alt或Shift中的一个键"),
          mSameServer(L"当前服与要切换的服一致，继续将导致游戏界面刷新，请确认是否继续？") {}

    String mCaption; // caption of the clean-cache message box
    String mCleanCache;
    String mExit;
    String mImMenu; // restored on the IM menu item after every pass
    String mBossKeyTooSimple;
    String mSameServer;
};

struct BossKeySettings {
    BossKeySettings() : mHotKey(0), mEnabled(false) {}

    int mHotKey; // hot-key control form: low byte key, bit 8 Shift, 9 Ctrl, 10 Alt
    bool mEnabled;
};

// The close button of the IM or video window's skinned frame.
struct PopupCloseButton {
    PopupCloseButton() : mTop(0), mRight(0) {}

    String mImage;
    String mHoverImage;
    int mTop;   // from the frame's top edge
    int mRight; // from the frame's right edge
};

// setIMParams, setIMTitleBg and setIMCloseButton.
struct ImWindowSettings {
    ImWindowSettings() : mX(0), mY(0), mWidth(0), mHeight(0), mBorderColour(0), mTitleColour(0) {}

    int mX; // (0, 0): below the IM menu item
    int mY;
    int mWidth;
    int mHeight;
    _dword mBorderColour; // 0xRRGGBB
    _dword mTitleColour;
    String mTitleFont;
    String mTitleSuffix;
    String mTitleBackground;
    PopupCloseButton mClose;
};

// setVideoParams, setVideoTitleBg and setVideoCloseButton.
struct VideoWindowSettings {
    VideoWindowSettings() : mBorderColour(0), mTitleColour(0) {}

    _dword mBorderColour;
    _dword mTitleColour;
    String mTitleFont;
    String mTitleBackground;
    PopupCloseButton mClose;
};

struct WindowSettings : public Singleton<WindowSettings> {
    MainWindowSettings mMain;
    PromptTexts mPrompts;
    BossKeySettings mBossKey;
    ImWindowSettings mIm;
    VideoWindowSettings mVideo;
    String mExitUrl;   // setExitURL: the close command navigates there instead of asking
    String mLogoffUrl; // setLogoffURL
};
