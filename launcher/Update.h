// Self-update, the file hand-over halves, the plug-in and companion
// downloads and the start-up report.
//
// The update hands over in three process starts: the old launcher fetches
// the new one, checks it and starts it with "/copy <old path>"; the new copy
// puts its bytes over the old path and starts that with "/delete <new
// path>"; the restarted old path deletes the new copy.
//
// Things a newcomer gets wrong here:
// - Nothing downloaded runs unchecked. The new launcher, "wexelsetup.exe"
//   and "hall.exe" start only when the program trust check passes (an
//   accepted signer or an accepted digest of the deployment); the MD5 text
//   comparison of the update comes first and stays.
// - The remote MD5 text becomes part of a file name only when it is exactly
//   32 hexadecimal digits; anything else skips the update.
// - Files are never written in place: the new bytes go to a temporary file
//   beside the target, which is then moved over it, so a cut at any moment
//   leaves the old file or the new one whole (the launcher always starts).
// - One shared download serves the plug-in installer, the launcher update
//   and the server information; starting one stops the one before.
#pragma once

#include "common/ByteBuffer.h"
#include "common/String.h"

class WebTransfer;

enum {
    _DOWNLOAD_NONE = -1,
    _DOWNLOAD_PLUGIN = 2,
    _DOWNLOAD_SERVER_INFO = 3,
    _DOWNLOAD_LAUNCHER = 5,
};

// The one background download shared by the plug-in installer, the launcher
// update and the server information.
struct LauncherDownload {
    LauncherDownload();
    ~LauncherDownload();

    // The running transfer, or null.
    WebTransfer* mTransfer;
    ByteBuffer mBuffer;
    // File written on completion, "" for none.
    String mTarget;
    // _DOWNLOAD_PLUGIN, _SERVER_INFO, _LAUNCHER or _NONE.
    int mKind;
    // Tick the progress was first seen at 0.0 or 0.5; 0 otherwise.
    _dword mStallStart;

    // 0.0 to 1.0, as the transfer reports it; 0 without one.
    float Progress() const;
    // Stops and frees the transfer; the buffer is emptied.
    void Stop();

    static LauncherDownload& Shared();

private:
    LauncherDownload(const LauncherDownload&) = delete;
    LauncherDownload& operator=(const LauncherDownload&) = delete;
};

// The hall program's own download.
struct HallDownload {
    HallDownload();
    ~HallDownload();

    WebTransfer* mTransfer;
    ByteBuffer mBuffer;
    String mTarget;

    void Stop();
    static HallDownload& Shared();

private:
    HallDownload(const HallDownload&) = delete;
    HallDownload& operator=(const HallDownload&) = delete;
};

// How long a download may sit at 0.0 (or 0.5) before the update wait gives up.
const _dword _DOWNLOAD_STALL_LIMIT = 5000;
// How long the hand-over halves keep trying to write or delete.
const _dword _HANDOVER_RETRY_TIME = 3000;
// Time limit of the synchronous fetches (report, MD5 text).
const int _SYNC_FETCH_TIMEOUT = 3000;

// ---- the steps start-up runs --------------------------------------------------

// mFileOp 0: the self-update check (told whether "noautoupgrade" was
// found); 1: the copy hand-over; 2: the delete step.
void RunFileOperation(bool noAutoUpgrade);
// Fetches mReportUrl once (with the synchronous fetch's time limit) and
// drops the answer. Nothing waits for it, so it runs on a worker of its own
// and start-up goes on at once; a report still running is given up at
// StopReport (tear-down) or when the next report starts.
void SendReport();
inline void SendStartupReport() { SendReport(); }
// Ends the report's worker, aborting a fetch that still runs.
void StopReport();
void CheckSelfUpdate(bool autoUpgrade);
// Starts the self-update check's MD5 fetch early, on a worker, when the file
// operation will be that check and will fetch (copying window up, upgrades
// on, an MD5 address set); the check then takes this answer instead of
// fetching again, so the fetch overlaps the installation step. Otherwise
// does nothing. StopMd5Prefetch drops an answer nobody took.
void PrefetchSelfUpdateMd5(bool noAutoUpgrade);
void StopMd5Prefetch();
// This process is the new launcher; target is the old executable.
void CopyHandOver(StringPtr target);
// This process runs from the old path again; path is the new copy.
void DeleteStep(StringPtr path);

// ---- downloads ---------------------------------------------------------------------

void StartLauncherDownload(StringPtr url, StringPtr file);
void StartPluginDownload(LauncherDownload& record, StringPtr url, StringPtr file);
// True when the wait on the record may end (see the design note in the
// source); now is the tick to measure a stall with.
bool PollLauncherDownload(LauncherDownload& record);
bool PollLauncherDownloadAt(LauncherDownload& record, _dword now);
// Stops and frees the shared plug-in or update download.
void StopSharedDownload();

void StartHallDownload(StringPtr url, StringPtr file);
// Start-up's form: mHallUrl to "hall.exe".
void StartHallDownload();
// True when the hall file was completed now (and written).
bool FinishHallDownload();
// The frame hook's poll: once the hall file is complete, mHallUrl is
// emptied and "hall.exe" starts with mHallArgs when it passes the trust check.
void PollHallDownload();

// ---- the plug-in ------------------------------------------------------------------

bool IsControlPluginRegistered();
bool IsBrowserPluginRegistered();
// Both registration checks pass.
bool IsPluginRegistered();
// Frame message 1129: the plug-in installer, or this launcher with
// "/regserver", through the shell.
void RunPluginSetup();

// ---- pieces, for the steps above and their tests -------------------------------------

// Exactly 32 hexadecimal digits (either case).
bool IsMd5Text(StringPtr text);
// The engine's file digest of the file as 32 lower-case hex digits.
String FileMd5Text(StringPtr path);
// <profile>\wexel\<appName>\<fileName>[<md5>].exe; empty when appName or
// fileName is no plain name (fileName may be empty) or md5 is no MD5 text.
String LauncherDownloadName(StringPtr profile, StringPtr appName, StringPtr fileName, StringPtr md5);
// "\"<program>\"[ <passArgs>] <option> <path>": the program quoted, the
// arguments only when there are any.
String HandOverCommand(StringPtr program, StringPtr passArgs, StringPtr option, StringPtr path);
// Writes the bytes to a temporary file beside path and moves it over path.
// On failure path is as it was and no temporary file is left.
bool ReplaceFileBytes(StringPtr path, const void* bytes, _dword size);
// The copy half from an explicit source executable; true when it handed
// over (the command was started).
bool CopyHandOverFrom(StringPtr source, StringPtr target);
// Whether path may be removed by the delete step: a downloaded launcher,
// <profile>\wexel\<appName>\<fileName>[<md5>].exe.
bool IsDownloadedLauncher(StringPtr path);

// What one plug-in check compares.
struct PluginEvidence {
    bool mHasReference;      // an embedded reference copy exists
    ByteBuffer mReference;   // its unpacked bytes
    bool mSetupExists;       // "wexelsetup.exe" in the current folder
    String mInstalledPath;   // the installed file
    bool mRegistered;        // the registry evidence exists
};
bool PluginPresent(const PluginEvidence& evidence);
// A class or type-library identifier: "{8-4-4-4-12}" hexadecimal digits.
bool IsGuidText(StringPtr text);
