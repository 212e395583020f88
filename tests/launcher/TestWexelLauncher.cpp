#include "launcher/LauncherState.h"
#include "launcher/WexelLauncher.h"
#include "launcher/windows/FrameWindow.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

TEST(WexelLauncher, NamesAndNilArguments) {
    LauncherState& state = LauncherState::Instance();
    WexelLauncher l;
    state.mFileName = String();
    l.SetAppName(L"Game");
    EXPECT_TRUE(l.GetFileName() == L"Game");
    l.SetAppName(L"Other");
    EXPECT_TRUE(l.GetAppName() == L"Other");
    EXPECT_TRUE(l.GetFileName() == L"Game"); // already set: unchanged
    l.SetFileName(L"nil");
    EXPECT_TRUE(l.GetFileName() == L"Game");
    l.SetFileName(L"");
    EXPECT_TRUE(l.GetFileName().IsEmpty());

    l.CheckMC(L"http://u.test/mc.exe", L"");
    EXPECT_TRUE(state.mMcUrl.IsEmpty());
    EXPECT_TRUE(state.mMcMd5Url.IsEmpty());
    l.CheckMC(L"nil", L"http://u.test/mc.md5");
    EXPECT_TRUE(state.mMcMd5Url.IsEmpty());
    l.CheckMC(L"http://u.test/mc.exe", L"http://u.test/mc.md5");
    EXPECT_TRUE(state.mMcMd5Url == L"http://u.test/mc.md5");

    l.SetupPlugin(L"nil");
    EXPECT_TRUE(state.mPluginUrl.IsEmpty());
    l.ReportChannel(L"");
    EXPECT_TRUE(state.mReportUrl.IsEmpty());
    l.SetInfoServer(L"nil", L"a", L"", L"", L"", L"");
    EXPECT_TRUE(state.mInfoServer[1].IsEmpty());
    l.SetInfoServer(L"http://info.test", L"a", L"b", L"", L"", L"f");
    EXPECT_TRUE(state.mInfoServer[0] == L"http://info.test");
    EXPECT_TRUE(state.mInfoServer[5] == L"f");

    l.CopyTo(L"  C:\\Games\\mc.exe  ");
    EXPECT_EQ(state.mFileOp, 1);
    EXPECT_TRUE(state.mFileOpPath == L"C:\\Games\\mc.exe");
    l.DeleteFileStep(L" old.exe");
    EXPECT_EQ(state.mFileOp, 2);
    EXPECT_TRUE(state.mFileOpPath == L"old.exe");
    state.mFileOp = 0;
    state.mFileOpPath = String();
}

TEST(WexelLauncher, LaunchModeFollowsTheLastCall) {
    LauncherState& state = LauncherState::Instance();
    WexelLauncher l;
    l.StartLoader(L"wexel3d.lod", L"a", L"", L"b", L"", L"", L"", L"", L"", L"c");
    EXPECT_EQ(state.mMcType, _MC_LOADER);
    ASSERT_EQ(state.mLoaderParams.Length(), 3u);
    EXPECT_TRUE(state.mLoaderParams[2] == L"c");
    l.StartGame(L"http://game.test/play");
    EXPECT_EQ(state.mMcType, _MC_WEB_GAME);
    EXPECT_TRUE(state.mGameUrl == L"http://game.test/play");
    state.mLoaderParams.Clear();
}

TEST(WexelLauncher, WindowFlagsAndLists) {
    LauncherState& state = LauncherState::Instance();
    WexelLauncher l;
    _dword saved = state.mWindowFlags;
    state.mWindowFlags = 0x71;
    EXPECT_TRUE(l.GetResizable());
    l.SetResizable(false);
    EXPECT_EQ(state.mWindowFlags, 0xF1u);
    EXPECT_FALSE(l.GetResizable());
    l.SetMaximAtStart(true);
    l.EnableMaxButton(false);
    l.EnableSystemButton(false);
    EXPECT_EQ(state.mWindowFlags, 0x1C1u);
    EXPECT_TRUE(l.GetMaximAtStart());
    state.mWindowFlags = saved;

    l.SetQuietURLs(L"/game/", L"", L"play.", L"");
    EXPECT_TRUE(state.IsQuietUrl(L"http://x.test/game/1"));
    EXPECT_TRUE(state.IsQuietUrl(L"http://play.x.test/"));
    EXPECT_FALSE(state.IsQuietUrl(L"http://x.test/GAME/1"));
    l.SetFrameURLs(L"http://portal.test/", L"", L"", L"");
    EXPECT_TRUE(state.IsFrameUrl(L"http://portal.test/login"));
    EXPECT_FALSE(state.IsFrameUrl(L"https://portal.test/login"));
    state.mQuietUrls.Clear();
    state.mFrameUrls.Clear();

    l.SetPrompts(L"", L"IM", L"", L"");
    EXPECT_TRUE(state.mImMenuText == L"IM");
    EXPECT_TRUE(state.mExitPrompt == L"是否确定退出微端？");
    state.mImMenuText = L"VIP专线";
}

TEST(WexelLauncher, DownloadOnlyWhenTheRegistryKeyIsMissing) {
    LauncherState& state = LauncherState::Instance();
    WexelLauncher l;
    HKEY key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\WexelTest\\Hall", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
    l.Download(L"http://dl.test/hall.exe", L"-x", L"Software\\WexelTest\\Hall");
    EXPECT_TRUE(state.mHallUrl.IsEmpty());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\WexelTest\\Hall");
    l.Download(L"http://dl.test/hall.exe", L"-x", L"Software\\WexelTest\\Hall");
    EXPECT_TRUE(state.mHallUrl == L"http://dl.test/hall.exe");
    EXPECT_TRUE(state.mHallArgs == L"-x");
    state.mHallUrl = String();
    state.mHallArgs = String();
}

namespace {
UINT sLastMessage = 0;
WPARAM sLastWparam = 0;
LPARAM sLastLparam = 0;
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message >= WM_USER) {
        sLastMessage = message;
        sLastWparam = wparam;
        sLastLparam = lparam;
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}
} // namespace

TEST(WexelLauncher, SendMsgGoesToFrameZeroWithTheLowWordOfWparam) {
    FrameWindow* frame = FrameWindow::Create(_FRAME_FIRST, 1, 0, 0, 100, 100, L"");
    ASSERT_NE(frame, nullptr);
    ::SetWindowLongPtrW(frame->Handle(), GWLP_WNDPROC, (LONG_PTR)RecordingProc);
    WexelLauncher l;
    l.SendMsg(1124, 65539, 0xFFFFFFFFu);
    EXPECT_EQ(sLastMessage, 1124u);
    EXPECT_EQ(sLastWparam, 3u);
    EXPECT_EQ((_dword)sLastLparam, 0xFFFFFFFFu);
    ::SetWindowLongPtrW(frame->Handle(), GWLP_WNDPROC, (LONG_PTR)FrameWindow::WindowProc);
    FrameWindow::Destroy(_FRAME_FIRST);
}
