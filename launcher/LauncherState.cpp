#include "launcher/LauncherState.h"
#include "common/StringFormatter.h"
#include "platform/Folder.h"

LauncherState::LauncherState()
    : mConfirmAction(_CONFIRM_NONE),
      mPromptCaption(L"提示"),
      mCleanCachePrompt(L"确定清理游戏缓存数据吗？"),
      mExitPrompt(L"是否确定退出微端？"),
      mImMenuText(L"VIP专线"),
      mBossKeyPrompt(L"设置的老板键太简单，请至少使用Ctrl，Alt或Shift中的一个键"),
      mSameServerPrompt(L"当前服与要切换的服一致，继续将导致游戏界面刷新，请确认是否继续？"),
      mWindowFlags(0x71),
      mWidth(1200),
      mHeight(900),
      mUseCurrentPath(false),
      mShortcutWanted(false),
      mAbort(false),
      mAppSize(900),
      mAppTimeout(3000),
      mMcType(_MC_WEB_GAME),
      mFileOp(0),
      mBossHotKey(0),
      mBossHotKeyEnabled(false),
      mAppAutoStart(false),
      mInstallApp(false),
      mUninstallApp(false),
      mQQGameModule(_null),
      mQQGameClient(_null),
      mMainWindow(_null) {
    mImWindow = PopupWindowSettings();
    mVideoWindow = PopupWindowSettings();
    for (int i = 0; i < 4; i++)
        mGameMargins[i] = 0;
    for (int i = 0; i < _FRAME_COUNT; i++)
        mFrameWindows[i] = _null;
    // The executable's file name; the command line comes in with start-up.
    mExeName = Path::FileName(Folders::ExecutablePath());
}

FrameWindow* LauncherState::Frame(int index) const {
    if (index < 0 || index >= _FRAME_COUNT)
        return _null;
    return mFrameWindows[index];
}

bool LauncherState::IsFrameUrl(StringPtr url) const {
    for (const String& prefix : mFrameUrls)
        if (url.StartsWith(prefix))
            return true;
    return false;
}

bool LauncherState::IsQuietUrl(StringPtr url) const {
    for (const String& fragment : mQuietUrls)
        if (url.Find(fragment) >= 0)
            return true;
    return false;
}
