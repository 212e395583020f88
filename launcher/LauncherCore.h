// The launcher's side of the window layer: the services the widgets call,
// the frame windows' message hook and button handler, and the operations
// behind them (exit question, location switch). Start-up installs all of
// it once (InstallLauncherCore); the widgets never decide what a click or
// a close means.
#pragma once

#include "common/String.h"
#include "launcher/windows/LauncherServices.h"
#include "launcher/windows/MainWindow.h"

#include <windows.h>

class FrameWindow;
struct FrameButton;

class LauncherCore : public ILauncherServices {
public:
    bool RequestExit(HWND owner, StringPtr exitUrl) override;
    void ConfirmExit() override;
    void HandOver() override;
    void Refresh() override;
    void CreateShortcut(StringPtr name) override;
    void CleanCache() override;
    void ToggleBossKey(bool withTray) override;
    void ToggleImWindow(StringPtr url) override;
    void HideImWindow() override;
    void ShowPage(int id, StringPtr url) override;
    void SetupPlugin() override;
    void PollFrame() override;
    void PageBeforeNavigate(WebPage* page) override;
    void PageNavigateComplete(WebPage* page) override;
    void PageFirstComplete(WebPage* page) override;

    static LauncherCore& Instance();
};

// Start-up step 7: the services, the frame hook and click handler, the menu
// command handler and the launcher message handler.
void InstallLauncherCore();
void UninstallLauncherCore();

// The exit question: true when the launcher should leave the current run
// loop (confirmed, handed over, or an exit page takes over); false while a
// question is open or the player said no.
bool ConfirmExit(HWND owner, StringPtr exitUrl);
// Switching location: points the main page at url (replaced first with
// restart) and chooses the launch mode of the next pass by whether url is
// a portal page.
void SwitchLocation(StringPtr url, bool restart = false);

// The frame message hook: close rules, the prompt's OK, the plug-in set-up
// and the guard that hides the main window while frame 0 is in front.
bool StandardFrameHook(const WindowMessage& message);
// The button click handler: minimise, close rules, and a user button's
// onClick or dialog message.
void StandardButtonClick(FrameWindow* frame, FrameButton& button);
