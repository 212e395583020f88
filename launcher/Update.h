// Self-update, the file hand-over steps, the plug-in and companion downloads.
#pragma once

// mFileOp 0: the self-update check; 1: copy hand-over; 2: delete step.
void RunFileOperation(bool noAutoUpgrade);
// Fetches mReportUrl once.
void SendStartupReport();
// Starts the download of the hall program to "hall.exe".
void StartHallDownload();
// Polls the hall program's download (every frame-window message).
void PollHallDownload();
// Stops and frees the shared plug-in or update download.
void StopSharedDownload();
// Both registration checks of the browser plug-in pass.
bool IsPluginRegistered();
