// The one way the window layer asks the launcher core for something. Widgets
// draw, hit-test and report; what a menu command, a prompt's answer or a
// frame message means is decided behind this interface, which start-up
// installs once.
//
// Until it is installed every operation is refused with an error line naming
// the operation: a missing service is loud, never a silent no-op.
#pragma once

#include "common/String.h"

#include <windows.h>

struct WebPage;

class ILauncherServices {
public:
    virtual ~ILauncherServices() {}

    // The player asks to leave (close command, WM_CLOSE, frame 0's close
    // button). True when the current message loop should end now; false
    // while a question is open or the player said no.
    virtual bool RequestExit(HWND owner, StringPtr exitUrl) = 0;
    // The prompt window's OK on the exit question.
    virtual void ConfirmExit() = 0;
    // A frame window that ends the launcher (plug-in prompt, follow-up,
    // copying) was closed: another process carries on.
    virtual void HandOver() = 0;
    // Menu command 1001: reload the game or the visible page.
    virtual void Refresh() = 0;
    // Menu command 1002: the desktop shortcut of that name.
    virtual void CreateShortcut(StringPtr name) = 0;
    // The clean-cache question was answered yes.
    virtual void CleanCache() = 0;
    // Hide or bring back everything at once (tray button, tray icon, hot key).
    virtual void ToggleBossKey(bool withTray) = 0;
    // Menu command 1012: the IM window at url (shown, hidden or created).
    virtual void ToggleImWindow(StringPtr url) = 0;
    // The main window minimises: the IM window goes too.
    virtual void HideImWindow() = 0;
    // Page links (1..999) and the game page (-1, menu command 1000).
    virtual void ShowPage(int id, StringPtr url) = 0;
    // Message 1129 from the plug-in prompt.
    virtual void SetupPlugin() = 0;
    // Offered on every frame-window message: polls the background download.
    virtual void PollFrame() = 0;
    // The main page's browser events.
    virtual void PageBeforeNavigate(WebPage* page) = 0;
    virtual void PageNavigateComplete(WebPage* page) = 0;
    virtual void PageFirstComplete(WebPage* page) = 0;
};

// Start-up installs the launcher's services once; null uninstalls (tests,
// tear-down).
void InstallLauncherServices(ILauncherServices* services);
// The installed services, or the refusing stand-in.
ILauncherServices& LauncherServices();
bool LauncherServicesInstalled();
