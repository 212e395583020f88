// Installation, the working folder and data migration.
#pragma once

// Chooses the working folder and makes it current.
void EnterWorkingFolder();
// Installs or uninstalls as the script asked.
void RunInstallStep();
// Moves files out of the browser's protected-mode store while frame window 6
// shows progress; does nothing without frame window 6.
void MigrateVirtualStore();
