/*
 * Runs the launcher's self-update, the two file hand-over halves, the plug-in, hall and update
 * downloads, and the start-up report. RunFileOperation picks CheckSelfUpdate, CopyHandOver or
 * DeleteStep from mFileOp. CheckSelfUpdate takes the remote MD5 text from the prefetch that
 * PrefetchSelfUpdateMd5 started when its address matches, or fetches it itself; it compares that
 * text with the running executable's digest and downloads through the shared LauncherDownload
 * record. A message loop polls PollLauncherDownload until the file is written, and the checked
 * copy is then started with "/copy". Shared state lives in the two static download records and the
 * two BackgroundFetch pointers, each ended by its Stop function; every file write goes through
 * ReplaceFileBytes.
 */
#include "launcher/Update.h"
#include "common/Compression.h"
#include "common/Digest.h"
#include "common/Log.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "launcher/Install.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/ProgramTrust.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Resource.h"
#include "platform/Shell.h"
#include "platform/WebRequest.h"
#include "platform/WorkerThread.h"

#include <shlobj.h>
#include <windows.h>

namespace {

const _char* const _SETUP_FILE = L"wexelsetup.exe";
const _char* const _HALL_FILE = L"hall.exe";
// The most of the MD5 answer read as text.
const _dword _MAX_MD5_ANSWER = 1023;
// Pause between two attempts of a hand-over half.
const _dword _RETRY_PAUSE = 50;

// Messages that wait while a hand-over half retries: the copying window
// keeps painting.
void PumpPending() {
    MSG msg;
    // PeekMessage with PM_REMOVE never blocks, so this drains only what is queued now and the
    // retry loop goes straight back to its pause.
    while (::PeekMessageW(&msg, _null, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Not ours to eat: the loop that follows must still see it.
            ::PostQuitMessage((int)msg.wParam);
            // Messages behind the quit stay queued for the outer loop, which will also see the
            // re-posted WM_QUIT.
            return;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

void SetCopyProgress(float value) {
    // Only the copying window shows the value; when it is gone the call does nothing.
    if (FrameWindow* frame = FrameWindow::At(_FRAME_PROGRESS))
        frame->SetProgress(value);
}

// Worker mode returns at once and leaves the caller to poll. The caller owns the returned transfer
// and frees it with FreeTransfer, and buffer must outlive it, which is why callers pass a record's
// own mBuffer.
WebTransfer* StartBufferTransfer(StringPtr url, ByteBuffer& buffer) {
    WebTransfer* transfer = new WebTransfer();
    WebOptions options;
    options.mMode = Web::_WORKER;
    transfer->ToBuffer(url, &buffer, options);
    return transfer;
}

void FreeTransfer(WebTransfer*& transfer) {
    // Deleting cancels a transfer that still runs and ends its worker.
    delete transfer;
    // Nulled so that Stop, Progress and the polls, which all test for null, stay valid on the same
    // record afterwards.
    transfer = _null;
}

bool IsHexDigit(_char c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

String LocalAppDataFolder() {
    _char path[MAX_PATH];
    // On failure the caller gets an empty string, not a partial path.
    if (FAILED(::SHGetFolderPathW(_null, CSIDL_LOCAL_APPDATA, _null, SHGFP_TYPE_CURRENT, path)))
        return String();
    return String(path);
}

// Full path of a companion program in the current (install) folder.
String CompanionPath(StringPtr name) { return FormatString(L"%ls\\%ls", Folders::Current().Text(), name.Text()); }

// The engine's file digest text; the comparison with the remote text is exact.
String DownloadFolder() {
    LauncherState& state = LauncherState::Instance();
    // <profile>\wexel\<appName>: the folder LauncherDownloadName writes into, and the only folder
    // IsDownloadedLauncher accepts.
    return FormatString(L"%ls\\wexel\\%ls", Folders::UserProfile().Text(), state.mAppName.Text());
}

// Empty text fails. Otherwise only ASCII letters, digits, '.' and '-' pass, so the text cannot add
// a separator to the registry path it is put into: "x-1.y" passes, "a\b" fails.
bool IsDomainText(StringPtr text) {
    if (text.IsEmpty())
        return false;
    for (const _char* c = text.Text(); *c != 0; c++)
        if (!((*c >= L'a' && *c <= L'z') || (*c >= L'A' && *c <= L'Z') || (*c >= L'0' && *c <= L'9') || *c == L'.' ||
              *c == L'-'))
            return false;
    return true;
}

bool KeyOpensForReading(HKEY root, StringPtr name) {
    // Only opened for reading; the key's existence is the evidence, and its values are never read.
    RegistryKey key(root, KEY_READ);
    return key.OpenExisting(name);
}

// The reference copy of a plug-in, unpacked, and the rest of its evidence.
void GatherPluginEvidence(PluginEvidence& evidence, StringPtr resource, StringPtr installedName) {
    // A missing resource, or one that fails to expand, leaves no reference. PluginPresent then
    // either finds nothing to install (no installer either) or only checks that the installed file
    // is non-empty.
    evidence.mHasReference = Resource::LoadEmbedded(resource, evidence.mReference);
    if (evidence.mHasReference && !Compression::ExpandBuffer(evidence.mReference))
        evidence.mHasReference = false;
    // A relative name, so it is looked up in the current folder.
    evidence.mSetupExists = Files::Exists(_SETUP_FILE);
    evidence.mInstalledPath = FormatString(L"%ls\\Wexel\\%ls", LocalAppDataFolder().Text(), installedName.Text());
}

} // namespace

// ---- records ------------------------------------------------------------------------

LauncherDownload::LauncherDownload() : mTransfer(_null), mKind(_DOWNLOAD_NONE), mStallStart(0) {}

// The shared records are function-local statics, so their transfers are also stopped at process
// exit.
LauncherDownload::~LauncherDownload() { Stop(); }

float LauncherDownload::Progress() const { return mTransfer != _null ? mTransfer->Progress() : 0.0f; }

void LauncherDownload::Stop() {
    // mTarget and mKind survive a stop: the start functions set mTarget before calling Stop and
    // mKind after it.
    FreeTransfer(mTransfer);
    mStallStart = 0;
    mBuffer.Reset();
}

LauncherDownload& LauncherDownload::Shared() {
    // Built on first use; one record for the whole process.
    static LauncherDownload sShared;
    return sShared;
}

HallDownload::HallDownload() : mTransfer(_null) {}

HallDownload::~HallDownload() { Stop(); }

void HallDownload::Stop() {
    FreeTransfer(mTransfer);
    mBuffer.Reset();
}

HallDownload& HallDownload::Shared() {
    static HallDownload sShared;
    return sShared;
}

// ---- pieces -------------------------------------------------------------------------

bool IsMd5Text(StringPtr text) {
    // The loop stops at the first non-hex unit. An empty text reaches the length test with 0, and
    // "abc" with 3; both fail.
    _dword length = 0;
    for (const _char* c = text.Text(); *c != 0; c++, length++)
        if (!IsHexDigit(*c))
            return false;
    return length == Digest::_LONG_TEXT_UNITS;
}

String FileMd5Text(StringPtr path) { return Digest::LongText(Digest::OfFile(path)); }

String LauncherDownloadName(StringPtr profile, StringPtr appName, StringPtr fileName, StringPtr md5) {
    // appName must be a plain name. fileName may be empty, which gives
    // "<profile>\wexel\<app>\[<md5>].exe"; with "mc" it gives "...\mc[<md5>].exe".
    if (!IsPlainName(appName) || (!fileName.IsEmpty() && !IsPlainName(fileName)) || !IsMd5Text(md5))
        return String();
    return FormatString(L"%ls\\wexel\\%ls\\%ls[%ls].exe", profile.Text(), appName.Text(), fileName.Text(), md5.Text());
}

String HandOverCommand(StringPtr program, StringPtr passArgs, StringPtr option, StringPtr path) {
    // Only the program is quoted. Example: program C:\a b\x.exe, no passArgs, "/copy", path P
    // gives "\"C:\a b\x.exe\" /copy P".
    String command = FormatString(L"\"%ls\"", program.Text());
    if (!passArgs.IsEmpty()) {
        command += L" ";
        command += passArgs;
    }
    command += L" ";
    command += option;
    command += L" ";
    command += path;
    return command;
}

bool ReplaceFileBytes(StringPtr path, const void* bytes, _dword size) {
    String folder = Path::Folder(path);
    if (folder.IsEmpty())
        folder = Folders::Current();
    if (!Folders::CreatePath(folder))
        return false;
    // The temporary sits beside the target, so the move stays in one folder and on one volume.
    String temporary = Files::TemporaryName(folder, L"mcu");
    if (temporary.IsEmpty())
        return false;
    // After either failure the temporary is removed; a failed move leaves path untouched.
    if (!Files::SaveBytes(temporary, bytes, size) || !Files::Move(temporary, path)) {
        Files::Delete(temporary);
        return false;
    }
    return true;
}

bool IsDownloadedLauncher(StringPtr path) {
    LauncherState& state = LauncherState::Instance();
    String folder = Path::Folder(path);
    String name = Path::FileName(path);
    // The folder is compared case-insensitively and as a whole, so only files directly inside the
    // download folder qualify.
    if (!folder.Equals(DownloadFolder(), true))
        return false;
    // <fileName>[<32 hex>].exe
    String prefix = state.mFileName + L"[";
    // 1 + 32 + 5 = 38. With mFileName "mc" the name must be exactly 40 units long.
    const _dword tail = 1 + Digest::_LONG_TEXT_UNITS + 5; // "[" md5 "].exe"
    if (name.Length() != state.mFileName.Length() + tail || !name.StartsWith(prefix, true))
        return false;
    String md5 = name.SubString(prefix.Length(), (int)Digest::_LONG_TEXT_UNITS);
    // The length test above leaves exactly five units here, which must be "].exe".
    String end = name.SubString(prefix.Length() + Digest::_LONG_TEXT_UNITS);
    return IsMd5Text(md5) && end.Equals(L"].exe", true);
}

bool PluginPresent(const PluginEvidence& evidence) {
    // With no embedded reference and no installer in the folder there is nothing to compare, so
    // the plug-in counts as present.
    if (!evidence.mHasReference && !evidence.mSetupExists)
        return true; // nothing to install
    ByteBuffer installed;
    // A missing or empty installed file is never present.
    if (!Files::Load(evidence.mInstalledPath, installed) || installed.IsEmpty())
        return false;
    // With a reference the file must match it byte for byte; without one any non-empty file passes
    // this test.
    if (evidence.mHasReference &&
        (installed.Size() != evidence.mReference.Size() ||
         memcmp(installed.Data(), evidence.mReference.Data(), installed.Size()) != 0))
        return false;
    // The file test passed, so the registry evidence decides.
    return evidence.mRegistered;
}

bool IsGuidText(StringPtr text) {
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    static const char* const sShape = "{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}";
    const _char* c = text.Text();
    // The walk follows the 38-unit shape: 'h' accepts any hex digit, and every other unit must
    // match literally.
    for (const char* s = sShape; *s != 0; s++, c++) {
        // A shorter text fails here before its terminator is compared.
        if (*c == 0)
            return false;
        if (*s == 'h' ? !IsHexDigit(*c) : *c != (_char)*s)
            return false;
    }
    // A longer text fails, because its unit after the closing brace is not 0.
    return *c == 0;
}

// ---- fetches on a worker of their own ---------------------------------------------------

namespace {

// The synchronous fetch: one attempt within its time limit.
void FetchWithTimeLimit(StringPtr url, ByteBuffer& buffer, TransferHandle handle) {
    WebOptions options;
    options.mTimeout = _SYNC_FETCH_TIMEOUT;
    options.mHandle = handle;
    WebTransfer transfer;
    // Blocks for one attempt, bounded by _SYNC_FETCH_TIMEOUT; the transfer is destroyed when the
    // function returns.
    transfer.ToBuffer(url, &buffer, options);
}

// That fetch on a worker, for answers start-up need not wait for (the
// report) or wants before it asks (the self-update MD5 text).
struct BackgroundFetch {
    // Runs the single queued BackgroundFetchTask.
    WorkerThread mWorker;
    // Made on the worker itself; freed by EndBackgroundFetch.
    TransferHandle mHandle = _null;
    String mUrl;
    ByteBuffer mBuffer;
    // False for the report, true for the MD5 prefetch.
    bool mKeepAnswer = false;
    // Tick when the fetch was started; TakeMd5Prefetch measures its wait limit from it.
    _dword mStart = 0;
    // Set to 1 by the task only after mBuffer is final, so a reader that sees 1 may copy the
    // buffer.
    volatile LONG mDone = 0;
};

bool BackgroundFetchTask(WorkerThread* worker, void* data, int) {
    BackgroundFetch* fetch = (BackgroundFetch*)data;
    // Made here: the first handle of the process sets up the transfer
    // library, which takes a while, and that too runs beside start-up.
    fetch->mHandle = Web::NewTransferHandle(false);
    // A stop request aborts the fetch that runs on the worker.
    if (fetch->mHandle != _null)
        Web::SetWatchedWorker(fetch->mHandle, worker);
    FetchWithTimeLimit(fetch->mUrl, fetch->mBuffer, fetch->mHandle);
    // The report's answer is dropped here, on the worker.
    if (!fetch->mKeepAnswer)
        fetch->mBuffer.Reset();
    ::InterlockedExchange(&fetch->mDone, 1);
    return false;
}

// Null when no worker could be had.
BackgroundFetch* StartBackgroundFetch(StringPtr url, bool keepAnswer) {
    BackgroundFetch* fetch = new BackgroundFetch();
    fetch->mUrl = url;
    fetch->mKeepAnswer = keepAnswer;
    // Set before the worker starts, so TakeMd5Prefetch's limit always has a start tick.
    fetch->mStart = ::GetTickCount();
    // Started suspended with its task queued: start-up need not wait for
    // the thread to begin.
    bool started = fetch->mWorker.Start(WorkerThread::_DEFAULT_INTERVAL, true);
    if (started) {
        fetch->mWorker.AddTask(BackgroundFetchTask, fetch, 0);
        started = fetch->mWorker.Resume();
        // Resume failed, so the queued task never ran; the worker is stopped before the record is
        // deleted.
        if (!started)
            fetch->mWorker.Stop();
    }
    if (!started) {
        delete fetch;
        return _null;
    }
    return fetch;
}

// Ends the worker (aborting a fetch still running) and frees the fetch.
void EndBackgroundFetch(BackgroundFetch*& fetch) {
    if (fetch == _null)
        return;
    // The worker is stopped before the handle it fetches with is freed and before the record is
    // deleted.
    fetch->mWorker.Stop();
    if (fetch->mHandle != _null)
        Web::FreeTransferHandle(fetch->mHandle);
    delete fetch;
    fetch = _null;
}

// Each is null when no fetch of its kind exists, and is ended only through StopReport or
// StopMd5Prefetch.
BackgroundFetch* sReport = _null;
BackgroundFetch* sMd5Prefetch = _null;

} // namespace

// ---- report -------------------------------------------------------------------------

void SendReport() {
    const String& url = LauncherState::Instance().mUpdate.mReportUrl;
    // With no address there is no report, and a report still running is left as it is.
    if (url.IsEmpty())
        return;
    Log::Trace(L"[MC] Report to url %ls", url.Text());
    // A report still running is ended first, so at most one exists.
    StopReport();
    // The answer does not matter.
    sReport = StartBackgroundFetch(url, false);
    if (sReport != _null)
        return;
    // Without a worker the report goes the slow way rather than not at all.
    ByteBuffer answer;
    // This path blocks start-up for up to _SYNC_FETCH_TIMEOUT.
    FetchWithTimeLimit(url, answer, _null);
}

void StopReport() { EndBackgroundFetch(sReport); }

// ---- self-update ------------------------------------------------------------------------

namespace {

// The prefetched answer for url into buffer, waiting for it within the
// fetch's own time limit; false when there is no prefetch of that address.
bool TakeMd5Prefetch(StringPtr url, ByteBuffer& buffer) {
    BackgroundFetch* prefetch = sMd5Prefetch;
    // Only a prefetch of the same address is taken; otherwise the caller fetches for itself and
    // the prefetch is kept.
    if (prefetch == _null || !prefetch->mUrl.Equals(url))
        return false;
    // The fetch itself gives up after its time limit; the margin covers the
    // connect that precedes it. A fetch still running then is aborted.
    while (prefetch->mDone == 0 && ::GetTickCount() - prefetch->mStart < (_dword)_SYNC_FETCH_TIMEOUT + 2000)
        ::Sleep(1);
    // The worker is stopped before the buffer is read.
    prefetch->mWorker.Stop();
    // If the fetch never finished, buffer stays as the caller left it (emptied), yet true is still
    // returned, so no second fetch follows and the length check fails.
    if (prefetch->mDone != 0)
        buffer = prefetch->mBuffer;
    // The prefetch is used up whether or not it had an answer.
    StopMd5Prefetch();
    return true;
}

// The MD5 text published next to the launcher, as ANSI text; "" when none.
String FetchRemoteMd5(StringPtr url) {
    LauncherDownload& record = LauncherDownload::Shared();
    // The shared record's buffer serves as scratch space and is emptied again before returning.
    record.mBuffer.Reset();
    if (url.IsEmpty()) {
        // Ends a prefetch that nobody will take now.
        StopMd5Prefetch();
        return String();
    }
    if (!TakeMd5Prefetch(url, record.mBuffer)) {
        Log::Trace(L"[MC] Start download mc md5 from %ls", url.Text());
        FetchWithTimeLimit(url, record.mBuffer, _null);
    }
    _dword size = record.mBuffer.Size();
    // Answers over 1023 bytes are cut to 1023; text keeps one more unit for the terminator.
    if (size > _MAX_MD5_ANSWER)
        size = _MAX_MD5_ANSWER;
    _char text[_MAX_MD5_ANSWER + 1];
    text[0] = 0;
    if (size > 0)
        Encoding::AnsiToUtf16(text, _MAX_MD5_ANSWER + 1, (const char*)record.mBuffer.Data(), (int)size);
    // Forced to 0 so the text always ends inside the array, whatever the conversion wrote.
    text[_MAX_MD5_ANSWER] = 0;
    record.mBuffer.Reset();
    return String(text);
}

bool WhileLauncherDownloads(_dword) {
    LauncherDownload& record = LauncherDownload::Shared();
    // The download fills 0 to 0.9 of the bar; CheckSelfUpdate sets 0.9 itself afterwards.
    SetCopyProgress(0.9f * record.Progress());
    // The negation of the poll: false once the wait may end.
    return !PollLauncherDownload(record);
}

} // namespace

void PrefetchSelfUpdateMd5(bool noAutoUpgrade) {
    LauncherState& state = LauncherState::Instance();
    const String& url = state.mUpdate.mMcMd5Url;
    // These are the cases in which CheckSelfUpdate would fetch: file operation None, the copying
    // window up, upgrades on and an MD5 address set.
    if (noAutoUpgrade || state.mFileOp.mOperation != FileOpKind::None || FrameWindow::At(_FRAME_PROGRESS) == _null ||
        url.IsEmpty())
        return;
    // An earlier prefetch is replaced, never kept beside the new one.
    StopMd5Prefetch();
    // Without a worker the check fetches for itself.
    sMd5Prefetch = StartBackgroundFetch(url, true);
    // Logged only when the worker started; otherwise CheckSelfUpdate fetches and logs itself.
    if (sMd5Prefetch != _null)
        Log::Trace(L"[MC] Start download mc md5 from %ls", url.Text());
}

void StopMd5Prefetch() { EndBackgroundFetch(sMd5Prefetch); }

void CheckSelfUpdate(bool autoUpgrade) {
    FrameWindow* copying = FrameWindow::At(_FRAME_PROGRESS);
    if (copying == _null)
        return;
    if (!autoUpgrade) {
        Log::Trace(L"[MC] Upgrade disabled by local config");
        // Every path that leaves the check sets 0.9, leaving the rest of the bar to the steps
        // after it.
        SetCopyProgress(0.9f);
        return;
    }
    LauncherState& state = LauncherState::Instance();
    // Start-up pumps no messages: the copying window, shown a moment ago, is
    // painted while the answer is on its way.
    copying->PaintPending();
    String remote = FetchRemoteMd5(state.mUpdate.mMcMd5Url);
    // The length test comes first, so an empty answer (no text, failed fetch) is logged here.
    if (remote.Length() != Digest::_LONG_TEXT_UNITS) {
        Log::Trace(L"[MC] Get mc md5 fail %ls", remote.Text());
        SetCopyProgress(0.9f);
        return;
    }
    // The text becomes part of a file name: only hex digits may.
    if (!IsMd5Text(remote)) {
        Log::Error(L"[MC] Get mc md5 fail, not an MD5 text");
        SetCopyProgress(0.9f);
        return;
    }
    String exe = Folders::ExecutablePath();
    String local = FileMd5Text(exe);
    Log::Trace(L"[MC] Local mc md5 %ls, remote mc md5 %ls", local.Text(), remote.Text());
    // The running executable already has the published digest, so there is no update.
    if (local.Equals(remote)) {
        SetCopyProgress(0.9f);
        return;
    }

    // 0.1 marks the start of the download before the loop reports 0.9 times its progress.
    SetCopyProgress(0.1f);
    String name = LauncherDownloadName(Folders::UserProfile(), state.mAppName, state.mFileName, remote);
    if (name.IsEmpty()) {
        Log::Error(L"[MC] No download name for appName \"%ls\", fileName \"%ls\"", state.mAppName.Text(),
                   state.mFileName.Text());
        SetCopyProgress(0.9f);
        return;
    }
    StartLauncherDownload(state.mUpdate.mMcUrl, name);
    // The copying window's message loop, with WhileLauncherDownloads as its callback; the poll
    // writes the expanded bytes to name when the download completes.
    RunMessageLoop(copying->Handle(), WhileLauncherDownloads, true);

    LauncherSession& session = LauncherSession::Instance();
    if (session.Exit() == ExitState::HandOver) {
        // The copying window was closed: no restart, no partial file left.
        StopSharedDownload();
        SetCopyProgress(0.9f);
        Files::Delete(name);
        return;
    }
    // Checked again on the written file, so only bytes matching the announced text get further.
    String downloaded = FileMd5Text(name);
    if (!downloaded.Equals(remote)) {
        Log::Trace(L"[MC] MC download fail, md5 %ls mismatch %ls", downloaded.Text(), remote.Text());
        Files::Delete(name);
    } else if (!MayStartProgram(name)) {
        // Published under the right MD5 text, but not ours.
        Files::Delete(name);
    } else {
        // The new copy gets "/copy <this executable>", so it can put itself over this path.
        String command = HandOverCommand(name, state.mUpdate.mPassArgs, L"/copy", exe);
        Log::Trace(L"[MC] Hand over to %ls", command.Text());
        if (Process::Start(command, L""))
            session.HandOver();
        else
            Log::Error(L"[MC] Could not start %ls", name.Text());
    }
    SetCopyProgress(0.9f);
}

bool CopyHandOverFrom(StringPtr source, StringPtr target) {
    // Only a launcher is ever replaced, and only one that exists.
    if (target.IsEmpty() || !Path::Extension(target).Equals(L"exe", true) || !Files::Exists(target)) {
        Log::Error(L"[MC] Copy refused, target \"%ls\" is no launcher", target.Text());
        return false;
    }
    ByteBuffer self, old;
    if (!Files::Load(source, self) || self.IsEmpty()) {
        Log::Error(L"[MC] Copy failed, cannot read %ls", source.Text());
        return false;
    }
    if (Files::Load(target, old) && old.Size() == self.Size() && memcmp(old.Data(), self.Data(), self.Size()) == 0)
        return false; // already the same launcher: this one goes on running
    LauncherState& state = LauncherState::Instance();
    _dword start = ::GetTickCount();
    // Retries for _HANDOVER_RETRY_TIME: with 3000 ms and 50 ms pauses, that is at most about 60
    // attempts.
    for (;;) {
        // The old launcher may still be running and hold its file.
        if (ReplaceFileBytes(target, self.Data(), self.Size())) {
            // The restarted old path gets "/delete <this copy>" and removes it.
            String command = HandOverCommand(target, state.mUpdate.mPassArgs, L"/delete", source);
            Log::Trace(L"[MC] Copied to %ls, restarting it", target.Text());
            if (!Process::Start(command, L"")) {
                Log::Error(L"[MC] Could not start %ls", target.Text());
                return false;
            }
            return true;
        }
        if (::GetTickCount() - start >= _HANDOVER_RETRY_TIME)
            break;
        PumpPending();
        ::Sleep(_RETRY_PAUSE);
    }
    // False, so this process goes on running as the launcher from the downloaded path.
    Log::Error(L"[MC] Copy to %ls failed, going on as the launcher", target.Text());
    return false;
}

void CopyHandOver(StringPtr target) {
    // Only a started hand-over ends this process.
    if (CopyHandOverFrom(Folders::ExecutablePath(), target))
        LauncherSession::Instance().HandOver();
}

void DeleteStep(StringPtr path) {
    if (path.IsEmpty())
        return;
    Log::Trace(L"[MC] Deleting file: %ls", path.Text());
    // The path comes from the command line: only a downloaded launcher goes.
    if (!IsDownloadedLauncher(path)) {
        Log::Error(L"[MC] Delete refused, %ls is no downloaded launcher", path.Text());
        return;
    }
    _dword start = ::GetTickCount();
    for (;;) {
        // Success is judged by the file's absence, not by what Delete returned.
        Files::Delete(path);
        if (!Files::Exists(path))
            return;
        // Same 3000 ms budget as the copy half, while the window keeps painting.
        if (::GetTickCount() - start >= _HANDOVER_RETRY_TIME)
            break;
        PumpPending();
        ::Sleep(_RETRY_PAUSE);
    }
    Log::Error(L"[MC] Could not delete %ls", path.Text());
}

void RunFileOperation(bool noAutoUpgrade) {
    const FileOperationSettings& op = LauncherState::Instance().mFileOp;
    switch (op.mOperation) {
    // The check is told upgrades are on unless "noautoupgrade" was found.
    case FileOpKind::None:
        CheckSelfUpdate(!noAutoUpgrade);
        break;
    case FileOpKind::CopySelf:
        CopyHandOver(op.mPath);
        break;
    case FileOpKind::Delete:
        DeleteStep(op.mPath);
        break;
    }
}

// ---- downloads ------------------------------------------------------------------------

void StartLauncherDownload(StringPtr url, StringPtr file) {
    if (url.IsEmpty())
        return;
    LauncherDownload& record = LauncherDownload::Shared();
    // Set before Stop, because Stop keeps mTarget.
    record.mTarget = file;
    record.Stop();
    record.mKind = _DOWNLOAD_LAUNCHER;
    Log::Trace(L"[MC] Start download mc from %ls", url.Text());
    record.mTransfer = StartBufferTransfer(url, record.mBuffer);
}

void StartPluginDownload(LauncherDownload& record, StringPtr url, StringPtr file) {
    if (url.IsEmpty())
        return;
    // An existing plug-in file is not fetched again. An empty file name still downloads, but
    // nothing is written.
    if (!file.IsEmpty() && Files::Exists(file)) {
        Log::Trace(L"[MC] Plugin file exists %ls", file.Text());
        return;
    }
    record.mTarget = file;
    record.Stop();
    record.mKind = _DOWNLOAD_PLUGIN;
    Log::Trace(L"[MC] Start download plugin from %ls", url.Text());
    record.mTransfer = StartBufferTransfer(url, record.mBuffer);
}

bool PollLauncherDownload(LauncherDownload& record) { return PollLauncherDownloadAt(record, ::GetTickCount()); }

bool PollLauncherDownloadAt(LauncherDownload& record, _dword now) {
    // No transfer: nothing to wait for, and false for every kind.
    if (record.mTransfer == _null)
        return false;
    WebTransfer::State state = record.mTransfer->Poll();
    if (state == WebTransfer::_FAILED) {
        // A worker transfer retries until stopped; one that failed for good
        // ends the wait like a stall, and nothing is written.
        Log::Error(L"[MC] Download of kind %d failed", record.mKind);
        FreeTransfer(record.mTransfer);
        record.mStallStart = 0;
        // Only the launcher update's wait ends on failure; the plug-in download just stops.
        return record.mKind == _DOWNLOAD_LAUNCHER;
    }
    float progress = record.mTransfer->Progress();
    // A transfer that has not succeeded and sits at exactly 0.0 or 0.5 counts as stalled. Example:
    // first seen at tick 1000; at 6001 the gap is 5001 > 5000, and the launcher wait ends.
    if (state != WebTransfer::_SUCCEEDED && (progress == 0.0f || progress == 0.5f)) {
        if (record.mStallStart == 0)
            record.mStallStart = now != 0 ? now : 1;
        else if (now - record.mStallStart > _DOWNLOAD_STALL_LIMIT)
            return record.mKind == _DOWNLOAD_LAUNCHER; // the transfer itself keeps running
        return false;
    }
    // Any other progress clears the stall clock.
    record.mStallStart = 0;
    if (state != WebTransfer::_SUCCEEDED)
        return false;

    FreeTransfer(record.mTransfer);
    if (record.mKind != _DOWNLOAD_PLUGIN && record.mKind != _DOWNLOAD_LAUNCHER)
        return true; // the buffer is the caller's
    if (!record.mTarget.IsEmpty()) {
        // The download is stored compressed: it is expanded first, and a failed expansion writes
        // nothing.
        bool saved = Compression::ExpandBuffer(record.mBuffer) &&
                     ReplaceFileBytes(record.mTarget, record.mBuffer.Data(), record.mBuffer.Size());
        Log::Trace(L"[MC] Save file to %ls, %d", record.mTarget.Text(), saved ? 1 : 0);
        // Cleared so a later poll cannot write the file again.
        record.mTarget = String();
    }
    record.mBuffer.Reset();
    // A finished plug-in download returns false; only the launcher update's wait ends here.
    return record.mKind == _DOWNLOAD_LAUNCHER;
}

void StopSharedDownload() { LauncherDownload::Shared().Stop(); }

void StartHallDownload(StringPtr url, StringPtr file) {
    if (url.IsEmpty())
        return;
    HallDownload& record = HallDownload::Shared();
    // The old hall file is removed before the download starts, so a hall file on disk is one that
    // was written completely.
    Files::Delete(file);
    record.mTarget = file;
    // Stop keeps mTarget, so the target set above stays.
    record.Stop();
    Log::Trace(L"[MC] Start download hall from %ls", url.Text());
    record.mTransfer = StartBufferTransfer(url, record.mBuffer);
}

void StartHallDownload() { StartHallDownload(LauncherState::Instance().mUpdate.mHallUrl, _HALL_FILE); }

bool FinishHallDownload() {
    HallDownload& record = HallDownload::Shared();
    // Only _SUCCEEDED finishes; any other state keeps the transfer for the next poll.
    if (record.mTransfer == _null || record.mTransfer->Poll() != WebTransfer::_SUCCEEDED)
        return false;
    FreeTransfer(record.mTransfer);
    if (!record.mTarget.IsEmpty()) {
        // Written as received: unlike the launcher and plug-in downloads, no expansion.
        bool saved = ReplaceFileBytes(record.mTarget, record.mBuffer.Data(), record.mBuffer.Size());
        Log::Trace(L"[MC] Save file to %ls, %d", record.mTarget.Text(), saved ? 1 : 0);
        record.mTarget = String();
    }
    record.mBuffer.Reset();
    return true;
}

void PollHallDownload() {
    if (!FinishHallDownload())
        return;
    UpdateSettings& update = LauncherState::Instance().mUpdate;
    // Emptied once the file is complete, whether or not hall.exe then starts.
    update.mHallUrl = String();
    String path = CompanionPath(_HALL_FILE);
    // An untrusted hall.exe stays on disk but is never started.
    if (!MayStartProgram(path))
        return;
    String command = FormatString(L"\"%ls\"", path.Text());
    if (!update.mHallArgs.IsEmpty()) {
        command += L" ";
        command += update.mHallArgs;
    }
    if (!Process::Start(command, L""))
        Log::Error(L"[MC] Could not start %ls", path.Text());
}

// ---- the plug-in ------------------------------------------------------------------------

bool IsControlPluginRegistered() {
    PluginEvidence evidence;
    GatherPluginEvidence(evidence, L"WEXELGAMEOCX", L"wexelgame.ocx");
    Array<String> classIds;
    // Any listed class id whose InprocServer32 key opens is enough; ids that fail IsGuidText are
    // skipped.
    ReadConfigList("pluginClassIds", classIds);
    String typeLib = ReadConfigText("pluginTypeLibId");
    bool classKey = false;
    for (const String& id : classIds)
        if (IsGuidText(id) && KeyOpensForReading(HKEY_CLASSES_ROOT, FormatString(L"CLSID\\%ls\\InprocServer32", id.Text())))
            classKey = true;
    // The type library must also be registered under version 1.0, and its id must pass IsGuidText.
    bool typeLibKey = IsGuidText(typeLib) &&
                      KeyOpensForReading(HKEY_CLASSES_ROOT, FormatString(L"TypeLib\\%ls\\1.0", typeLib.Text()));
    evidence.mRegistered = classKey && typeLibKey;
    return PluginPresent(evidence);
}

bool IsBrowserPluginRegistered() {
    PluginEvidence evidence;
    GatherPluginEvidence(evidence, L"WEXELGAMENPR", L"npwexelgame.dll");
    // The configured domain must pass IsDomainText before it goes into the per-user plug-in
    // registry key.
    String domain = ReadConfigText("pluginDomain");
    evidence.mRegistered =
        IsDomainText(domain) &&
        KeyOpensForReading(HKEY_CURRENT_USER,
                           FormatString(L"SOFTWARE\\MozillaPlugins\\@%ls/WexelGame,version=1.0.0.1", domain.Text()));
    return PluginPresent(evidence);
}

// The control check runs first; the browser check runs only when it passes.
bool IsPluginRegistered() { return IsControlPluginRegistered() && IsBrowserPluginRegistered(); }

void RunPluginSetup() {
    if (FrameWindow* prompt = FrameWindow::At(_FRAME_PLUGIN_SETUP))
        prompt->Hide();
    bool started = false;
    if (!LauncherState::Instance().mUpdate.mPluginUrl.IsEmpty()) {
        String setup = CompanionPath(_SETUP_FILE);
        // The downloaded installer runs silently with "-s", and only after it passes the trust
        // check.
        started = MayStartProgram(setup) && ShellApi::RunElevated(setup, L"-s");
    } else {
        // Without a plug-in address, this executable registers through "/regserver".
        started = ShellApi::RunElevated(Folders::ExecutablePath(), L"/regserver");
    }
    if (!started)
        Log::Error(L"[MC] Plug-in set-up did not start");
    FrameWindow* followUp = FrameWindow::At(_FRAME_PLUGIN_FOLLOWUP);
    // The follow-up window shows only when the set-up started and the window exists; otherwise the
    // launcher's loop is told to quit.
    if (started && followUp != _null)
        followUp->Show();
    else
        ::PostQuitMessage(0);
}
