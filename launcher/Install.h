// Installation for the current user: the install folder and its marker
// file "install.inf", the working folder, the installed executable, the Run
// and Uninstall entries, the shortcuts, uninstallation, cache cleaning and
// the migration out of the browser's protected-mode store.
//
// Every name that reaches a path or a registry key here comes from a
// script or a file (appName, fileName, title, the text of install.inf):
// each is checked to be one plain name, or an absolute folder, before it
// is used, and uninstallation never deletes a folder that holds the user's
// profile, desktop, start menu, temporary folder or the shared "wexel" data
// folder.
#pragma once

#include "common/String.h"

// The product values of the uninstall entry; "config.publisher" and
// "config.publisherUrl" of the deployment settings when the script set them.
struct PublisherInfo {
    String mName;
    String mUrl;
};

// One file or folder name: not empty, no separators, no characters a file
// name cannot hold, not "." or "..", no trailing dot or blank.
bool IsPlainName(StringPtr name);
// The folder that install.inf names: absolute, no "." or ".." parts, not a
// drive root, with the trailing separators cut. Empty when the file is
// missing, unreadable, garbled or names no such folder.
String ReadInstallMarker(StringPtr markerFile);
// <profile>\wexel\<appName>; the shared <profile>\wexel itself when the
// name is empty or not a plain name.
String PerApplicationFolder();
// Computed afresh on every call: the current folder with useCurrentPath,
// else the folder install.inf names, else the per-application folder.
String GetInstallFolder();

// Chooses the working folder and makes it current.
void EnterWorkingFolder();
// Installs or uninstalls as the script asked; running is the full path of
// the running executable.
void RunInstallStep(StringPtr running);
// Deletes the current folder (the install folder) from the temporary
// folder, retrying for up to 10 s while messages are dispatched. False when
// the folder is refused or still there at the end.
bool DeleteInstallFolder();
// True when uninstallation may delete this folder.
bool IsRemovableInstallFolder(StringPtr folder);
// Deletes the game cache files of the install folder by their names.
void CleanCache();
PublisherInfo ReadPublisherInfo();

// Where the browser's protected mode keeps what a low-integrity process
// wrote to the install folder.
String VirtualStoreFolder(StringPtr installFolder);
// Moves files out of the browser's protected-mode store while frame window 6
// shows progress; does nothing without frame window 6. running is the full
// path of the running executable.
void MigrateVirtualStore(StringPtr running);
// The migration worker has finished (visible to every thread).
bool IsMigrationDone();

// The file name a desktop shortcut called name gets: its folder part and
// extension dropped, the title for an empty name. Empty when nothing of
// the name can be a file name on the desktop (only dots, reserved
// characters).
String DesktopShortcutName(StringPtr name, StringPtr title);
// <desktop>\<n>.lnk to target (the running executable when empty); nothing
// unless the script asked for a shortcut. False when nothing was made.
bool CreateDesktopShortcut(StringPtr name, StringPtr target);

// Start-up holds the desktop shortcuts (the script's and the installation
// step's) until the first window is up: making a shell link is slow and
// nothing on screen needs it. Held shortcuts are made on the message loop's
// first idle moment once MakeHeldShortcutsWhenIdle was called, or at once by
// MakeHeldShortcuts. Outside start-up a shortcut is made at once.
void HoldShortcuts();
void CreateDesktopShortcutOrHold(StringPtr name, StringPtr target);
void MakeHeldShortcutsWhenIdle();
void MakeHeldShortcuts();
