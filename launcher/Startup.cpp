#include "launcher/Startup.h"
#include "common/Log.h"
#include "common/Memory.h"
#include "common/StepStamps.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "common/TextReader.h"
#include "launcher/Install.h"
#include "platform/Folder.h"
#include "launcher/LauncherScript.h"
#include "launcher/LauncherState.h"
#include "launcher/LoaderHost.h"
#include "launcher/RunLoop.h"
#include "launcher/RunState.h"
#include "launcher/Update.h"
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

String LauncherDataFolder() { return FormatString(L"%ls\\wexel", Folders::UserProfile().Text()); }

// Tear-down, in its fixed order.
static void TearDown() {
    LauncherState& state = LauncherState::Instance();
    MainWindow& main = MainWindow::Instance();
    // Removes the tray icon and hot key, calls the destroy callback and
    // destroys the window.
    main.Destroy();
    // The game page may have gone with the main window; it is taken out of
    // the list and its record dropped on its own.
    WebPage* game = gGamePage;
    gGamePage = _null;
    RemovePage(game);
    DestroyAllPages();
    DestroyPage(game);
    FrameWindow* pluginPrompt = state.Frame(_FRAME_PLUGIN_SETUP);
    if (!IsPluginRegistered() && gExitState == _EXIT_CONFIRMED && pluginPrompt != _null) {
        pluginPrompt->Show();
        FrameWindow* first = state.Frame(_FRAME_FIRST);
        RunMessageLoop(first != _null ? first->Handle() : _null, _null, false);
    }
    FrameWindow::Destroy(_FRAME_FIRST);
    DestroyImAndVideo();
    StopScripting();
    ClosePageApartment();
}

int LauncherMain(HINSTANCE instance, const char* commandLine) {
    StepStamps::Mark("launcher entered");
    LauncherState& state = LauncherState::Instance();

    // 1. The command line, the executable's name and folder.
    _char command[1024];
    Encoding::AnsiToUtf16(command, 1024, commandLine != _null ? commandLine : "", -1);
    state.mCmd = command;
    String module = Folders::ExecutablePath();
    state.mExeName = Path::FileName(module);
    gStartFolder = Path::Folder(module);

    // 2. and 3. mc.cfg and the logs.
    String dataFolder = LauncherDataFolder();
    StartupConfig config = ReadStartupConfig(dataFolder + L"\\mc.cfg");
    if (config.mLog && !Log::IsDebuggerAttached())
        Log::OpenFiles(FormatString(L"mc%d", (int)::GetCurrentProcessId()), dataFolder, L"");

    StepStamps::Mark("mc.cfg read");

    // 4. The main window record; its window is made by the run loop.
    state.mMainWindow = &MainWindow::Instance();
    UIThread::Set(::GetCurrentThreadId());

    // 5. Scripting.
    bool scripting = StartScripting();
    StepStamps::Mark("scripting started");

    // 6. Environment for this process and its children.
    ::SetEnvironmentVariableW(L"[MICRO-CLIENT]", FormatString(L"%.8x", 1));
    ::SetEnvironmentVariableW(L"[WEXEL-3D]", FormatString(L"%.8x", 0));

    // 7. Frame window 0.
    FrameWindow::Create(_FRAME_FIRST, 0, 0, 0, 800, 600, state.mTitle);
    FrameWindow::sMessageHook = StandardFrameHook;
    FrameWindow::sClickHandler = StandardButtonClick;
    MainWindow::Instance().mOnCommand = RunMenuCommand;
    InstallPageOperations();
    StepStamps::Mark("frame window 0 created");

    // 8. and 9. The scripts.
    HoldShortcuts();
    RunStartupScript(L"config.lua", false);
    StepStamps::Mark("config.lua run");
    RunStartupScript(L"launcher.lua", true);
    StepStamps::Mark("launcher.lua run");
    FrameWindow* first = state.Frame(_FRAME_FIRST);
    if (!scripting || (first != _null && first->mBackground == _null)) {
        // Without a script engine, or when launcher.lua stopped before it
        // skinned the first window, the launcher shows its native default
        // skin; what the script did set stays.
        Log::Trace(L"[MC] No skin from launcher.lua, using the default skin");
        ApplyDefaultSkin(true);
    }

    // 10. The copying window, when the script made one.
    FrameWindow* progress = state.Frame(_FRAME_PROGRESS);
    bool hadProgress = progress != _null;
    if (progress != _null) {
        // Shown without activation: it only reports progress and goes away
        // again before frame window 0 appears.
        progress->ShowInactive();
        if (state.mFileOp == 1)
            progress->SetProgress(0.95f);
        else if (state.mFileOp == 2)
            progress->SetProgress(0.99f);
    }
    Log::Trace(L"[MC] File path: %ls", module.Text());
    StepStamps::Mark("copying window shown");

    // 11. and 12. Working folder and installation.
    EnterWorkingFolder();
    _char current[MAX_PATH];
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH, current);
    current[n < MAX_PATH ? n : 0] = 0;
    Log::Trace(L"[MC] Current working folder: %ls", current);
    RunInstallStep();
    StepStamps::Mark("installation step");

    // 13. The early exit.
    if (state.mAbort) {
        MakeHeldShortcuts();
        FrameWindow::Destroy(_FRAME_FIRST);
        StopScripting();
        return 0;
    }

    // 14. The one-shot file operation.
    RunFileOperation(config.mNoAutoUpgrade);
    StepStamps::Mark("file operation");

    // 15. Report, migration, boss key and the portal's first page.
    if (gExitState == _EXIT_RUNNING) {
        SendStartupReport();
        MigrateVirtualStore();
        LoadBossKey();
        StepStamps::Mark("report, migration and boss key");
        if (state.mMcType == _MC_PORTAL) {
            FrameWindow* first = state.Frame(_FRAME_FIRST);
            if (first != _null) {
                HICON icon = ::LoadIconW(instance, MAKEINTRESOURCEW(101));
                ::SendMessageW(first->Handle(), WM_SETICON, ICON_BIG, (LPARAM)icon);
                ::SendMessageW(first->Handle(), WM_SETICON, ICON_SMALL, (LPARAM)icon);
                ::SetWindowTextW(first->Handle(), state.mTitle);
            }
            NavigateMainPage(state.mFirstPageUrl);
            if (!state.mHallUrl.IsEmpty())
                StartHallDownload();
            StepStamps::Mark("first page opened");
        }
        if (hadProgress) {
            progress = state.Frame(_FRAME_PROGRESS);
            if (progress != _null)
                progress->SetProgress(1.0f);
            ::Sleep(50);
            FrameWindow::Destroy(_FRAME_PROGRESS);
            StepStamps::Mark("copying window gone");
        }
    }

    // 16. and 17.
    if (gExitState == _EXIT_RUNNING) {
        MakeHeldShortcutsWhenIdle();
        RunLoop();
    }
    MakeHeldShortcuts();
    TearDown();
    return 0;
}
