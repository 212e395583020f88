// Folders: creation and deletion of whole paths, walks, free disk space, the
// current folder and the well-known folders of the user.
//
// The current folder is process-wide: Enter and Absolute change it while they
// run, so both belong to the UI thread.
#pragma once

#include "common/String.h"

// Receives each entry of a walk: its path relative to the walked folder
// ("name", "sub\name"), and the caller's argument and data.
typedef void (*WalkCallback)(StringPtr path, void* argument, void* data);

namespace Folders {

bool Exists(StringPtr path);
// Adds the hidden attribute to an existing entry; false when its attributes
// cannot be read or changed.
bool Hide(StringPtr path);
// Makes every missing folder along the path; true when it is a folder then.
bool CreatePath(StringPtr path);
// The folder with everything in it, read-only files included.
bool DeleteTree(StringPtr path);
// Every file in the folder (and, recursively, below it); returns the number
// of callbacks made.
_dword WalkFiles(StringPtr folder, WalkCallback callback, void* argument, void* data, bool recursive);
// Every immediate subfolder.
_dword WalkFolders(StringPtr folder, WalkCallback callback, void* argument, void* data);
// Bytes available to the user at the folder, 0 when unknown. A missing folder
// is made for the question and removed again.
_qword FreeDiskSpace(StringPtr folder);

// Empty on failure.
String Current();
// Creates the folder path, makes it current; returns the previous current.
String Enter(StringPtr folder);
// Full path, A-Z lower-cased, without a trailing separator; the folders are
// made on the way. An empty path gives the current folder; empty on failure.
String Absolute(StringPtr path);

String ExecutablePath();
String Desktop();
String UserProfile();
String StartMenu();
// Without its trailing '\'.
String Temporary();

} // namespace Folders
