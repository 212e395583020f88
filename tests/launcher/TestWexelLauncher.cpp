/*
 * Exercises WexelLauncher's script-facing setters against the process-wide LauncherState,
 * LauncherSession and WindowSettings singletons, checking which arguments are stored, ignored or
 * normalised. Every test writes to shared singletons, so most reset the fields they changed before
 * returning, letting later tests start from defaults. Some tests touch real Windows resources: a
 * registry key under HKEY_CURRENT_USER, a frame window whose window procedure is temporarily
 * swapped, OLE for embedded web pages, and a helper library loaded from a folder beside the test
 * executable.
 */
#include "launcher/LauncherState.h"
#include "launcher/WexelLauncher.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/TencentClient.h"
#include "launcher/windows/WebWindow.h"
#include "launcher/LauncherSession.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

TEST(WexelLauncher, NamesAndNilArguments) {
    LauncherState& state = LauncherState::Instance();
    WexelLauncher l;
    // The file name is emptied first so SetAppName sees it unset and copies the app name into it;
    // the later call shows the copy happens only while it is empty.
    state.mFileName = String();
    l.SetAppName(L"Game");
    EXPECT_TRUE(l.GetFileName() == L"Game");
    l.SetAppName(L"Other");
    EXPECT_TRUE(l.GetAppName() == L"Other");
    EXPECT_TRUE(l.GetFileName() == L"Game"); // already set: unchanged
    // "nil" means "no value" and leaves the stored name alone, while an empty string does clear
    // it, so the two sentinels behave differently here.
    l.SetFileName(L"nil");
    EXPECT_TRUE(l.GetFileName() == L"Game");
    l.SetFileName(L"");
    EXPECT_TRUE(l.GetFileName().IsEmpty());

    // An empty checksum URL rejects the pair as a whole: neither the executable URL nor the md5
    // URL is stored.
    l.CheckMC(L"http://u.test/mc.exe", L"");
    EXPECT_TRUE(state.mUpdate.mMcUrl.IsEmpty());
    EXPECT_TRUE(state.mUpdate.mMcMd5Url.IsEmpty());
    // "nil" as the executable URL rejects the pair in the same way, even though the md5 URL is
    // valid.
    l.CheckMC(L"nil", L"http://u.test/mc.md5");
    EXPECT_TRUE(state.mUpdate.mMcMd5Url.IsEmpty());
    l.CheckMC(L"http://u.test/mc.exe", L"http://u.test/mc.md5");
    EXPECT_TRUE(state.mUpdate.mMcMd5Url == L"http://u.test/mc.md5");

    l.SetupPlugin(L"nil");
    EXPECT_TRUE(state.mUpdate.mPluginUrl.IsEmpty());
    l.ReportChannel(L"");
    EXPECT_TRUE(state.mUpdate.mReportUrl.IsEmpty());
    // A "nil" server URL drops the whole call, including its non-empty first argument.
    l.SetInfoServer(L"nil", L"a", L"", L"", L"", L"");
    EXPECT_TRUE(state.mInfoServer.mUrl.IsEmpty());
    EXPECT_TRUE(state.mInfoServer.mArgs[0].IsEmpty());
    l.SetInfoServer(L"http://info.test", L"a", L"b", L"", L"", L"f");
    EXPECT_TRUE(state.mInfoServer.mUrl == L"http://info.test");
    EXPECT_TRUE(state.mInfoServer.mArgs[0] == L"a");
    // The five trailing arguments land in mArgs[0..4] in order, empty ones included, so "f" ends
    // up at index 4.
    EXPECT_TRUE(state.mInfoServer.mArgs[4] == L"f");

    // Surrounding spaces are trimmed from the path, and the latest CopyTo or DeleteFileStep call
    // replaces the single pending file operation.
    l.CopyTo(L"  C:\\Games\\mc.exe  ");
    EXPECT_TRUE(state.mFileOp.mOperation == FileOpKind::CopySelf);
    EXPECT_TRUE(state.mFileOp.mPath == L"C:\\Games\\mc.exe");
    l.DeleteFileStep(L" old.exe");
    EXPECT_TRUE(state.mFileOp.mOperation == FileOpKind::Delete);
    EXPECT_TRUE(state.mFileOp.mPath == L"old.exe");
    state.mFileOp = FileOperationSettings();
}

TEST(WexelLauncher, LaunchModeFollowsTheLastCall) {
    LauncherState& state = LauncherState::Instance();
    WexelLauncher l;
    // Only the non-empty loader arguments are kept, in order: "a", "b" and "c" give three entries,
    // and the loader file name is not among them.
    l.StartLoader(L"wexel3d.lod", L"a", L"", L"b", L"", L"", L"", L"", L"", L"c");
    EXPECT_EQ(LauncherSession::Instance().Mode(), LaunchMode::Loader);
    ASSERT_EQ(state.mGame.mLoaderParams.Length(), 3u);
    EXPECT_TRUE(state.mGame.mLoaderParams[2] == L"c");
    // The launch mode is whatever the most recent Start call selected.
    l.StartGame(L"http://game.test/play");
    EXPECT_EQ(LauncherSession::Instance().Mode(), LaunchMode::WebGame);
    EXPECT_TRUE(state.mGame.mGameUrl == L"http://game.test/play");
    state.mGame.mLoaderParams.Clear();
}

TEST(WexelLauncher, WindowFlagsAndLists) {
    LauncherState& state = LauncherState::Instance();
    WexelLauncher l;
    // The main window flags are saved and restored because later tests read the same singleton.
    _dword saved = state.mWindows.mMain.mFlags;
    state.mWindows.mMain.mFlags = 0x71;
    EXPECT_TRUE(l.GetResizable());
    // Clearing resizability sets bit 0x80: 0x71 becomes 0xF1.
    l.SetResizable(false);
    EXPECT_EQ(state.mWindows.mMain.mFlags, 0xF1u);
    EXPECT_FALSE(l.GetResizable());
    l.SetMaximAtStart(true);
    // Starting from 0xF1, these three calls together set 0x100 and clear 0x20 and 0x10, giving
    // 0x1C1.
    l.EnableMaxButton(false);
    l.EnableSystemButton(false);
    EXPECT_EQ(state.mWindows.mMain.mFlags, 0x1C1u);
    EXPECT_TRUE(l.GetMaximAtStart());
    state.mWindows.mMain.mFlags = saved;

    // Quiet URL matching is a case-sensitive substring test: "/game/" matches inside the path,
    // "play." inside the host, but "/GAME/" does not match.
    l.SetQuietURLs(L"/game/", L"", L"play.", L"");
    EXPECT_TRUE(state.IsQuietUrl(L"http://x.test/game/1"));
    EXPECT_TRUE(state.IsQuietUrl(L"http://play.x.test/"));
    EXPECT_FALSE(state.IsQuietUrl(L"http://x.test/GAME/1"));
    // The scheme is part of the pattern, so an https address does not match an http entry.
    l.SetFrameURLs(L"http://portal.test/", L"", L"", L"");
    EXPECT_TRUE(state.IsFrameUrl(L"http://portal.test/login"));
    EXPECT_FALSE(state.IsFrameUrl(L"https://portal.test/login"));
    state.mGame.mQuietUrls.Clear();
    state.mGame.mFrameUrls.Clear();

    // Empty prompt arguments leave the built-in defaults in place; only the IM menu text is
    // replaced.
    l.SetPrompts(L"", L"IM", L"", L"");
    EXPECT_TRUE(state.mWindows.mPrompts.mImMenu == L"IM");
    EXPECT_TRUE(state.mWindows.mPrompts.mExit == L"是否确定退出微端？");
    // Puts the IM menu prompt back to its default for other tests.
    state.mWindows.mPrompts.mImMenu = L"VIP专线";
}

TEST(WexelLauncher, DownloadOnlyWhenTheRegistryKeyIsMissing) {
    LauncherState& state = LauncherState::Instance();
    WexelLauncher l;
    HKEY key;
    // The key is created first so Download finds it present and records nothing.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\WexelTest\\Hall", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
    l.Download(L"http://dl.test/hall.exe", L"-x", L"Software\\WexelTest\\Hall");
    EXPECT_TRUE(state.mUpdate.mHallUrl.IsEmpty());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\WexelTest\\Hall");
    // With the key gone, Download stores the hall URL and arguments for the updater.
    l.Download(L"http://dl.test/hall.exe", L"-x", L"Software\\WexelTest\\Hall");
    EXPECT_TRUE(state.mUpdate.mHallUrl == L"http://dl.test/hall.exe");
    EXPECT_TRUE(state.mUpdate.mHallArgs == L"-x");
    state.mUpdate.mHallUrl = String();
    state.mUpdate.mHallArgs = String();
}

namespace {
// Last user-range message seen by RecordingProc, read back by the SendMsg test.
UINT sLastMessage = 0;
WPARAM sLastWparam = 0;
LPARAM sLastLparam = 0;
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Only WM_USER and above are captured; everything else goes to DefWindowProcW so the window
    // still behaves normally.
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
    // 65539 is 0x10003, so only its low word, 3, reaches wparam; 1124 lies above WM_USER (1024)
    // and lparam passes through as all 32 bits.
    l.SendMsg(1124, 65539, 0xFFFFFFFFu);
    EXPECT_EQ(sLastMessage, 1124u);
    EXPECT_EQ(sLastWparam, 3u);
    EXPECT_EQ((_dword)sLastLparam, 0xFFFFFFFFu);
    ::SetWindowLongPtrW(frame->Handle(), GWLP_WNDPROC, (LONG_PTR)FrameWindow::WindowProc);
    FrameWindow::Destroy(_FRAME_FIRST);
}

TEST(WexelLauncher, WebWindowSettingsAreOnlyStored) {
    const WindowSettings& settings = WindowSettings::Instance();
    WexelLauncher l;
    // These setters only record values in WindowSettings; the final check confirms no IM or video
    // page is created.
    l.SetIMParams(1, 2, 300, 400, 0x112233, 0x445566, L"Font", L" suffix");
    l.SetIMTitleBg(L"im_title.png");
    l.SetIMCloseButton(L"c.png", L"ch.png", 4, 6);
    const ImWindowSettings& im = settings.mIm;
    EXPECT_EQ(1, im.mX);
    EXPECT_EQ(2, im.mY);
    EXPECT_EQ(300, im.mWidth);
    EXPECT_EQ(400, im.mHeight);
    EXPECT_EQ(0x112233u, im.mBorderColour);
    EXPECT_EQ(0x445566u, im.mTitleColour);
    EXPECT_TRUE(im.mTitleFont == L"Font" && im.mTitleSuffix == L" suffix");
    EXPECT_TRUE(im.mTitleBackground == L"im_title.png");
    EXPECT_TRUE(im.mClose.mImage == L"c.png" && im.mClose.mHoverImage == L"ch.png");
    EXPECT_EQ(4, im.mClose.mTop);
    EXPECT_EQ(6, im.mClose.mRight);

    l.SetVideoParams(0xABCDEF, 0x010203, L"V");
    l.SetVideoTitleBg(L"v.png");
    l.SetVideoCloseButton(L"vc.png", L"vch.png", 1, 2);
    const VideoWindowSettings& video = settings.mVideo;
    EXPECT_EQ(0xABCDEFu, video.mBorderColour);
    EXPECT_EQ(0x010203u, video.mTitleColour);
    EXPECT_TRUE(video.mTitleFont == L"V");
    EXPECT_TRUE(video.mTitleBackground == L"v.png");
    EXPECT_TRUE(video.mClose.mImage == L"vc.png" && video.mClose.mHoverImage == L"vch.png");
    EXPECT_EQ(1, video.mClose.mTop);
    EXPECT_EQ(2, video.mClose.mRight);
    EXPECT_TRUE(ImPage() == _null && VideoPage() == _null) << "nothing is created";
}

TEST(WexelLauncher, AddWebWindowOpensThePortalPageInItsFrame) {
    // Embedded web pages need OLE initialised on this thread.
    ASSERT_TRUE(SUCCEEDED(::OleInitialize(_null)));
    LauncherState& state = LauncherState::Instance();
    WexelLauncher l;
    LauncherSession::Instance().SelectMode(LaunchMode::WebGame);
    // No such frame: ignored.
    l.AddWebWindow(10, 20, 300, 200, L"http://portal/", _PAGE_POPUP, true, 7);
    l.AddWebWindow(10, 20, 300, 200, L"http://portal/", _PAGE_POPUP, true, 0);
    EXPECT_EQ(LaunchMode::WebGame, LauncherSession::Instance().Mode());
    EXPECT_TRUE(FindMainPage() == _null);

    FrameWindow* frame = FrameWindow::Create(_FRAME_FIRST, 1, 100, 100, 500, 400, L"frame");
    ASSERT_TRUE(frame != _null);
    LogCapture log;
    // With frame 0 present, the page is created inside it, the mode switches to Portal, and offset
    // and size are copied onto the frame.
    l.AddWebWindow(10, 20, 300, 200, L"http://portal/", _PAGE_POPUP, true, 0);
    EXPECT_EQ(LaunchMode::Portal, LauncherSession::Instance().Mode());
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
    EXPECT_TRUE(state.mGame.mFirstPageUrl == L"http://portal/");
    EXPECT_TRUE(log.TraceHas(L"[MC] Add page at: http://portal/"));

    // A second call replaces nothing: the new page becomes the main page too
    // (the first listed one is found); a child page leaves the frame's
    // embedded page and offsets alone when given zeros.
    l.AddWebWindow(0, 0, 0, 0, L"http://other/", _PAGE_CHILD, false, 0);
    EXPECT_EQ(10, frame->mPageOffsetX);
    EXPECT_EQ(page->mHwnd, frame->mEmbeddedPage);
    // Both pages stay listed; the second call adds rather than replaces.
    EXPECT_EQ(2u, PageList().Length());
    EXPECT_TRUE(state.mGame.mFirstPageUrl == L"http://other/");

    // Unknown kinds are refused.
    l.AddWebWindow(0, 0, 10, 10, L"http://bad/", 9, false, 0);
    EXPECT_TRUE(log.ErrorsHave(L"unknown page kind 9"));
    EXPECT_EQ(2u, PageList().Length());
    // Pages are destroyed before their frame, then OLE is released.
    DestroyAllPages();
    FrameWindow::Destroy(_FRAME_FIRST);
    ::OleUninitialize();
}

TEST(WexelLauncher, CreateTencentClientGoesThroughTheBridge) {
    WexelLauncher l;
    {
        // Nothing of that name beside the test program: refused and logged.
        LogCapture log;
        // With no library folder set, the helper library cannot be loaded and creation fails with
        // a logged error.
        EXPECT_FALSE(l.CreateTencentClient(L"connect"));
        EXPECT_TRUE(log.ErrorsHave(L"[MC] Load QQGameProcMsgHelper library failed!"));
    }
    wchar_t path[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // Points the helper folder at a "qqhelper" directory next to the running test executable.
    folder = folder.substr(0, folder.find_last_of(L"\\/")) + L"\\qqhelper";
    TencentClient::SetLibraryFolder(folder.c_str());
    LogCapture log;
    EXPECT_TRUE(l.CreateTencentClient(L"connect"));
    EXPECT_TRUE(log.TraceHas(L"[MC] Create tencent client object Success!"));
    EXPECT_TRUE(SendToTencentClient(1, 2, L"a", L"b"));
    // Clears the folder so later tests do not pick up the helper library.
    TencentClient::SetLibraryFolder(L"");
}
