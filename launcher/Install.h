// Installation, the working folder, shortcuts and data migration.
#pragma once

#include "common/String.h"

// Chooses the working folder and makes it current.
void EnterWorkingFolder();
// Installs or uninstalls as the script asked.
void RunInstallStep();
// Moves files out of the browser's protected-mode store while frame window 6
// shows progress; does nothing without frame window 6.
void MigrateVirtualStore();

// The file name a desktop shortcut called name gets: its folder part and
// extension dropped, the title for an empty name. Empty when nothing of
// the name can be a file name on the desktop (only dots, reserved
// characters).
String DesktopShortcutName(StringPtr name, StringPtr title);
// <desktop>\<n>.lnk to target (the running executable when empty); nothing
// unless the script asked for a shortcut. False when nothing was made.
bool CreateDesktopShortcut(StringPtr name, StringPtr target);
