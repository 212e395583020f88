#include "launcher/Startup.h"
#include "common/Log.h"
#include "common/Memory.h"
#include "common/StepStamps.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "common/TextReader.h"
#include "common/Time.h"
#include "launcher/Install.h"
#include "launcher/LauncherCore.h"
#include "launcher/LauncherScript.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/LoaderHost.h"
#include "launcher/RunLoop.h"
#include "launcher/Update.h"
#include "platform/Folder.h"
#include "launcher/WexelLauncher.h"
#include "launcher/windows/BossKey.h"
#include "launcher/windows/DefaultSkin.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/WebWindow.h"
#include "platform/File.h"

#include <shlobj.h>

#include <string.h>

static const _dword _MAX_CONFIG_BYTES = 64 * 1024;

String ReadFirstLine(StringPtr path) {
    File file;
    if (!file.OpenRead(path))
        return String();
    // Only the first line matters; a bounded read keeps a huge file harmless.
    TextReader reader;
    _dword size = 0;
    if (!reader.Allocate(_MAX_CONFIG_BYTES) || !file.Read(reader.Data(), _MAX_CONFIG_BYTES, &size) ||
        !reader.Resize(size))
        return String();
    // No separators: the line is one token, and an empty first line stays
    // empty instead of being skipped for the second.
    reader.SetSeparators(L"");
    String line;
    reader.ReadTokenOnLine(line);
    return line;
}

StartupConfig ReadStartupConfig(StringPtr path) {
    String line = ReadFirstLine(path);
    StartupConfig config;
    config.mLog = line.Find(L"mclog") >= 0;
    config.mNoAutoUpgrade = line.Find(L"noautoupgrade") >= 0;
    return config;
}

// The full copying bar stays up for at least 50 ms from `fullSince`. The
// window that appears next (frame window 0 in portal mode, else none) is got
// ready during that time instead of after it.
static const _dword _FULL_PROGRESS_HOLD = 50;

static void HoldFullProgress(_qword fullSince, FrameWindow* next) {
    if (next != _null)
        next->Prepare();
    double spent = Time::ElapsedMs(fullSince, Time::Counter());
    if (spent < _FULL_PROGRESS_HOLD)
        ::Sleep((DWORD)(_FULL_PROGRESS_HOLD - spent + 0.999));
}

String LauncherDataFolder() { return FormatString(L"%ls\\wexel", Folders::UserProfile().Text()); }

void TearDownLauncher() {
    LauncherSession& session = LauncherSession::Instance();
    MainWindow& main = MainWindow::Instance();
    // Removes the tray icon and hot key, calls the destroy callback and
    // destroys the window.
    main.Destroy();
    // The game page may have gone with the main window; it is taken out of
    // the list and its record dropped on its own.
    WebPage* game = session.TakeGamePage();
    RemovePage(game);
    DestroyAllPages();
    DestroyPage(game);
    FrameWindow* pluginPrompt = FrameWindow::At(_FRAME_PLUGIN_SETUP);
    if (!IsPluginRegistered() && session.Exit() == ExitState::Confirmed && pluginPrompt != _null) {
        pluginPrompt->Show();
        FrameWindow* first = FrameWindow::At(_FRAME_FIRST);
        RunMessageLoop(first != _null ? first->Handle() : _null, _null, false);
    }
    FrameWindow::Destroy(_FRAME_FIRST);
    DestroyImAndVideo();
    StopReport();
    StopMd5Prefetch();
    StopScripting();
    ClosePageApartment();
}

bool StartLauncher(HINSTANCE instance, const char* commandLine, StringPtr modulePath) {
    StepStamps::Mark("launcher entered");
    LauncherState& state = LauncherState::Instance();
    LauncherSession& session = LauncherSession::Instance();

    // 1. The command line, the executable's name and folder.
    _char command[1024];
    Encoding::AnsiToUtf16(command, 1024, commandLine != _null ? commandLine : "", -1);
    state.mCmd = command;
    state.mExeName = Path::FileName(modulePath);
    session.SetStartFolder(Path::Folder(modulePath));

    // 2. and 3. mc.cfg and the logs.
    String dataFolder = LauncherDataFolder();
    StartupConfig config = ReadStartupConfig(dataFolder + L"\\mc.cfg");
    if (config.mLog && !Log::IsDebuggerAttached())
        Log::OpenFiles(FormatString(L"mc%d", (int)::GetCurrentProcessId()), dataFolder, L"");

    StepStamps::Mark("mc.cfg read");

    // 4. The main window is made by the run loop; its messages belong to
    // this thread.
    UIThread::Set(::GetCurrentThreadId());

    // 5. Scripting.
    bool scripting = StartScripting();
    StepStamps::Mark("scripting started");

    // 6. Environment for this process and its children.
    ::SetEnvironmentVariableW(L"[MICRO-CLIENT]", FormatString(L"%.8x", 1));
    ::SetEnvironmentVariableW(L"[WEXEL-3D]", FormatString(L"%.8x", 0));

    // 7. Frame window 0 and the launcher's side of the windows.
    FrameWindow::Create(_FRAME_FIRST, 0, 0, 0, 800, 600, state.mWindows.mMain.mTitle);
    InstallLauncherCore();
    StepStamps::Mark("frame window 0 created");

    // 8. and 9. The scripts.
    HoldShortcuts();
    RunStartupScript(L"config.lua", false);
    StepStamps::Mark("config.lua run");
    bool launcherScript = scripting && RunStartupScript(L"launcher.lua", true);
    StepStamps::Mark("launcher.lua run");
    if (!launcherScript) {
        // No launcher script ran: the native default skin stands in for the
        // default script, portal and all. Whatever a script did run chose
        // its own windows and launch mode.
        Log::Trace(L"[MC] No launcher.lua, using the default skin");
        ApplyDefaultSkin(true);
        session.SelectMode(LaunchMode::Portal);
    }

    // The self-update check's question goes out as soon as the scripts have
    // named its address, and is answered while the copying window is shown
    // and the installation step runs.
    PrefetchSelfUpdateMd5(config.mNoAutoUpgrade);

    // Frame window 0's pictures are decoded beside the copying window, the
    // installation step and the self-update check, before it is got ready.
    if (session.Mode() == LaunchMode::Portal) {
        FrameWindow* first = FrameWindow::At(_FRAME_FIRST);
        if (first != _null)
            first->DecodeImagesAhead();
    }

    // 10. The copying window, when the script made one.
    FrameWindow* progress = FrameWindow::At(_FRAME_PROGRESS);
    bool hadProgress = progress != _null;
    if (progress != _null) {
        // Shown without activation: it only reports progress and goes away
        // again before frame window 0 appears.
        progress->ShowInactive();
        if (state.mFileOp.mOperation == FileOpKind::CopySelf)
            progress->SetProgress(0.95f);
        else if (state.mFileOp.mOperation == FileOpKind::Delete)
            progress->SetProgress(0.99f);
    }
    Log::Trace(L"[MC] File path: %ls", String(modulePath).Text());
    StepStamps::Mark("copying window shown");

    // 11. and 12. Working folder and installation.
    EnterWorkingFolder();
    _char current[MAX_PATH];
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH, current);
    current[n < MAX_PATH ? n : 0] = 0;
    Log::Trace(L"[MC] Current working folder: %ls", current);
    RunInstallStep(modulePath);
    StepStamps::Mark("installation step");

    // 13. The early exit.
    if (state.mInstall.mAbort) {
        StopMd5Prefetch();
        MakeHeldShortcuts();
        FrameWindow::Destroy(_FRAME_FIRST);
        StopScripting();
        return false;
    }

    // 14. The one-shot file operation.
    RunFileOperation(config.mNoAutoUpgrade);
    StepStamps::Mark("file operation");

    // 15. Report, migration, boss key and the portal's first page. The full
    // copying bar goes up once the migration (which shows its progress on
    // it) is done, and what nothing on screen needs before frame window 0
    // appears (the report, the boss key, the first page, the frame's
    // picture) is done while it is held.
    if (session.IsRunning()) {
        MigrateVirtualStore(modulePath);
        _qword fullSince = 0;
        if (hadProgress) {
            progress = FrameWindow::At(_FRAME_PROGRESS);
            if (progress != _null)
                progress->SetProgress(1.0f);
            fullSince = Time::Counter();
        }
        SendStartupReport();
        LoadBossKey();
        StepStamps::Mark("report, migration and boss key");
        if (session.Mode() == LaunchMode::Portal) {
            FrameWindow* first = FrameWindow::At(_FRAME_FIRST);
            if (first != _null) {
                HICON icon = ::LoadIconW(instance, MAKEINTRESOURCEW(101));
                ::SendMessageW(first->Handle(), WM_SETICON, ICON_BIG, (LPARAM)icon);
                ::SendMessageW(first->Handle(), WM_SETICON, ICON_SMALL, (LPARAM)icon);
                ::SetWindowTextW(first->Handle(), state.mWindows.mMain.mTitle);
            }
            // A plain navigation: loading the first page chooses nothing.
            // The launch mode stays the script's, and the page stays where
            // addWebWindow put it.
            NavigatePage(FindMainPage(), state.mGame.mFirstPageUrl);
            if (!state.mUpdate.mHallUrl.IsEmpty())
                StartHallDownload();
            StepStamps::Mark("first page opened");
        }
        if (hadProgress) {
            HoldFullProgress(fullSince, session.Mode() == LaunchMode::Portal ? FrameWindow::At(_FRAME_FIRST) : _null);
            FrameWindow::Destroy(_FRAME_PROGRESS);
            StepStamps::Mark("copying window gone");
        }
    }
    Log::Trace(L"[MC] Start-up done, launch mode %d, exit state %d", (int)session.Mode(), (int)session.Exit());
    return true;
}

int LauncherMain(HINSTANCE instance, const char* commandLine) {
    if (!StartLauncher(instance, commandLine, Folders::ExecutablePath()))
        return 0;
    // 16. and 17.
    if (LauncherSession::Instance().IsRunning()) {
        MakeHeldShortcutsWhenIdle();
        RunLoop();
    }
    MakeHeldShortcuts();
    TearDownLauncher();
    return 0;
}
