#include "launcher/LauncherState.h"
#include "launcher/WexelLauncher.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/WebWindow.h"
#include "launcher/RunState.h"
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

TEST(WexelLauncher, WebWindowSettingsAreOnlyStored) {
    LauncherState& state = LauncherState::Instance();
    WexelLauncher l;
    l.SetIMParams(1, 2, 300, 400, 0x112233, 0x445566, L"Font", L" suffix");
    l.SetIMTitleBg(L"im_title.png");
    l.SetIMCloseButton(L"c.png", L"ch.png", 4, 6);
    const PopupWindowSettings& im = state.mImWindow;
    EXPECT_EQ(1, im.mParams[0]);
    EXPECT_EQ(400, im.mParams[3]);
    EXPECT_EQ(0x112233, im.mParams[4]);
    EXPECT_EQ(0x445566, im.mParams[5]);
    EXPECT_TRUE(im.mParamTexts[0] == L"Font" && im.mParamTexts[1] == L" suffix");
    EXPECT_TRUE(im.mTitleBackground == L"im_title.png");
    EXPECT_TRUE(im.mCloseImages[0] == L"c.png" && im.mCloseImages[1] == L"ch.png");
    EXPECT_EQ(4, im.mCloseParams[0]);
    EXPECT_EQ(6, im.mCloseParams[1]);

    l.SetVideoParams(0xABCDEF, 0x010203, L"V");
    l.SetVideoTitleBg(L"v.png");
    l.SetVideoCloseButton(L"vc.png", L"vch.png", 1, 2);
    const PopupWindowSettings& video = state.mVideoWindow;
    EXPECT_EQ(0xABCDEF, video.mParams[0]);
    EXPECT_EQ(0x010203, video.mParams[1]);
    EXPECT_TRUE(video.mParamTexts[0] == L"V");
    EXPECT_TRUE(video.mTitleBackground == L"v.png");
    EXPECT_TRUE(video.mCloseImages[1] == L"vch.png");
    EXPECT_EQ(2, video.mCloseParams[1]);
    EXPECT_TRUE(gImPage == _null && gVideoPage == _null) << "nothing is created";
}

TEST(WexelLauncher, AddWebWindowOpensThePortalPageInItsFrame) {
    ASSERT_TRUE(SUCCEEDED(::OleInitialize(_null)));
    LauncherState& state = LauncherState::Instance();
    WexelLauncher l;
    state.mMcType = _MC_WEB_GAME;
    // No such frame: ignored.
    l.AddWebWindow(10, 20, 300, 200, L"http://portal/", _PAGE_POPUP, true, 7);
    l.AddWebWindow(10, 20, 300, 200, L"http://portal/", _PAGE_POPUP, true, 0);
    EXPECT_EQ(_MC_WEB_GAME, state.mMcType);
    EXPECT_TRUE(FindMainPage() == _null);

    FrameWindow* frame = FrameWindow::Create(_FRAME_FIRST, 1, 100, 100, 500, 400, L"frame");
    ASSERT_TRUE(frame != _null);
    LogCapture log;
    l.AddWebWindow(10, 20, 300, 200, L"http://portal/", _PAGE_POPUP, true, 0);
    EXPECT_EQ(_MC_PORTAL, state.mMcType);
    WebPage* page = FindMainPage();
    ASSERT_TRUE(page != _null);
    EXPECT_EQ(_PAGE_POPUP, page->mKind);
    EXPECT_EQ(frame->Handle(), page->mOwner);
    EXPECT_EQ(page->mHwnd, frame->mEmbeddedPage);
    EXPECT_EQ(10, frame->mPageOffsetX);
    EXPECT_EQ(20, frame->mPageOffsetY);
    EXPECT_EQ(300, frame->mPageWidth);
    EXPECT_EQ(200, frame->mPageHeight);
    EXPECT_FALSE(frame->mFollowFlag);
    EXPECT_TRUE(page->mEarlyShow);
    EXPECT_FALSE(page->mShow);
    EXPECT_TRUE(page->mOnBeforeNavigate != _null && page->mOnNavigateComplete != _null &&
                page->mOnFirstComplete != _null);
    EXPECT_TRUE(state.mFirstPageUrl == L"http://portal/");
    EXPECT_TRUE(log.TraceHas(L"[MC] Add page at: http://portal/"));

    // A second call replaces nothing: the new page becomes the main page too
    // (the first listed one is found); a child page leaves the frame's
    // embedded page and offsets alone when given zeros.
    l.AddWebWindow(0, 0, 0, 0, L"http://other/", _PAGE_CHILD, false, 0);
    EXPECT_EQ(10, frame->mPageOffsetX);
    EXPECT_EQ(page->mHwnd, frame->mEmbeddedPage);
    EXPECT_EQ(2u, state.mPages.Length());
    EXPECT_TRUE(state.mFirstPageUrl == L"http://other/");

    // Unknown kinds are refused.
    l.AddWebWindow(0, 0, 10, 10, L"http://bad/", 9, false, 0);
    EXPECT_TRUE(log.ErrorsHave(L"unknown page kind 9"));
    EXPECT_EQ(2u, state.mPages.Length());
    DestroyAllPages();
    FrameWindow::Destroy(_FRAME_FIRST);
    ::OleUninitialize();
}
