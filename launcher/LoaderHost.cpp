/*
 * Fetches, verifies, loads and drives the game's loader module inside the game window.
 * PollGameParams reads the game page's parameters, fills in the source, folder and parameters, and
 * posts a quit. RunGameWindowPhase then builds the main and game windows, and the game window's
 * create hook calls InitLoader, which either finds the file ready or starts a download. On each
 * idle, GameWindowIdle polls that download, calls StartLoaderModule once a file is in place, and
 * runs TickLoader for focus, update, render, revocation and the loading screen. All state sits in
 * one LoaderHost, whose single transfer slot serves first the loader and then the revocation list;
 * UnloadLoader resets it.
 */
#include "launcher/LoaderHost.h"
#include "launcher/ServerInfo.h"
#include "common/Compression.h"
#include "common/Log.h"
#include "common/StringFormatter.h"
#include "launcher/Install.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/ProgramTrust.h"
#include "launcher/Update.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/GameWindow.h"
#include "launcher/windows/LoadingScreen.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/WebWindow.h"
#include "platform/Environment.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "platform/LoadedModule.h"
#include "platform/Resource.h"
#include "platform/Trust.h"
#include "platform/WebRequest.h"

#include <stdlib.h>

const _char* const _LOADER_FILE_NAME = L"wexel3d.lod";
const _char* const _LOADER_VERSION_QUERY = L"?pv=10004";


namespace {

// The loading-screen timer runs from InitLoader until the module first renders, and again after a
// revocation.
const UINT _LOADING_TIMER = 1;
const UINT _LOADING_TIMER_MS = 100;
// The invoke message the module host announces itself with.
const UINT _WM_INVOKE_HOST = 1086;
// Both prefixes are eight units long, which lets _LOCAL_PREFIX_UNITS strip either one to leave the
// file path.
const _char* const _LOCAL_PREFIX_1 = L"local:\\\\";
const _char* const _LOCAL_PREFIX_2 = L"local://";
const _dword _LOCAL_PREFIX_UNITS = 8;
// Results of the focus check: focus on the game window, focus on a window that contains it, or
// neither.
const _dword _FOCUS_CHECK_MS = 50;
enum { _FOCUS_ELSEWHERE, _FOCUS_GAME, _FOCUS_ANCESTOR };

// The one loader of the process. UI thread only.
struct LoaderHost {
    // Reset does not touch mDownload, so it is nulled here before anything can delete it.
    LoaderHost() : mDownload(_null) { Reset(); }

    // Clears the fields only. The caller must free the module and stop the transfer first, as
    // UnloadLoader does.
    void Reset() {
        mSource = String();
        mExpectedMd5 = String();
        mFile = String();
        mExports.Clear();
        mParamKeys.Clear();
        mParamValues.Clear();
        mCdnAddresses.Clear();
        mCdnIndex = 0;
        mHeaders.Clear();
        mHeadersMade = false;
        mBuffer.Reset();
        mProgress = 0.0f;
        mNoProgressSince = 0;
        mDeleteOnUnload = false;
        mBlocked = false;
        mRendering = false;
        // Starting at -1 (unknown) means the first tick sends a WM_ACTIVATE whichever way the
        // focus lies.
        mFocused = -1;
        mLastTick = ::GetTickCount();
        mErrorText = String();
        mRevocationRunning = false;
        mStartFailed = false;
        mCreateCalled = false;
        mFocusCheckedAt = 0;
        mFocusPlace = _FOCUS_ELSEWHERE;
        mDownloadUrl = String();
        mHostWindow = _null;
        mTopWindow = _null;
    }

    String mSource;
    String mExpectedMd5;
    String mFile;
    LoadedModule mModule;
    LoaderExports mExports;
    Array<String> mParamKeys;
    Array<String> mParamValues;
    Array<String> mCdnAddresses;
    // 0 means the source's own host, and k means mCdnAddresses[k-1].
    int mCdnIndex;
    Array<String> mHeaders;
    // The Host header is built once per host lifetime, from the source, and is kept even when the
    // URL is rewritten to a CDN address.
    bool mHeadersMade;
    // The loader download, then the revocation list's (mRevocationRunning).
    WebTransfer* mDownload;
    ByteBuffer mBuffer;
    // From 0 to 1. A value of 1 with no module loaded makes the loading screen show the error
    // text.
    float mProgress;
    // The tick at which zero progress was first seen; 0 means the timer is not running, so a real
    // tick of 0 is stored as 1.
    _dword mNoProgressSince;
    // Set when a private copy had to be written beside a file that was in use.
    bool mDeleteOnUnload;
    // Set by a revocation match. It stops update, render, message forwarding and download polling
    // for good, until the next Reset.
    bool mBlocked;
    // Set the first time the module's update returns non-zero; from then on the module draws and
    // the loading screen stops.
    bool mRendering;
    // The activation last sent to the module: 1 focused, 0 not, -1 not yet sent.
    int mFocused;
    _dword mLastTick;
    String mErrorText;
    bool mRevocationRunning;
    // The loader file failed to start; it is not tried again until a new
    // file is prepared.
    bool mStartFailed;
    // _WexelDelete is called only when _WexelCreate was.
    bool mCreateCalled;
    // Where the focus was when last asked, and when that was.
    _dword mFocusCheckedAt;
    int mFocusPlace;
    String mDownloadUrl;
    LoadingScreen mScreen;
    HWND mHostWindow;
    HWND mTopWindow;
};

// A function-local static, built on first use and living for the whole process.
LoaderHost& Host() {
    static LoaderHost sHost;
    return sHost;
}

// Guards OnMainWindowResized against the nested WM_SIZE its own MoveWindow calls cause. It is
// separate from the message handler's guard.
bool sResizing = false;

bool IsLocalSource(StringPtr source) {
    return source.StartsWith(_LOCAL_PREFIX_1, true) || source.StartsWith(_LOCAL_PREFIX_2, true);
}

// Frees the transfer whichever job it was doing, which is why the revocation flag is cleared here
// as well.
void StopDownload(LoaderHost& host) {
    // Deleting cancels a transfer that still runs and ends its worker.
    delete host.mDownload;
    host.mDownload = _null;
    host.mRevocationRunning = false;
}

// Catches CR and LF along with every other control unit, so a host name cannot end the header
// line.
bool HasControlCharacters(StringPtr text) {
    for (const _char* c = text.Text(); *c != 0; c++)
        if (*c < 0x20 || *c == 0x7F)
            return true;
    return false;
}

void StartLoaderDownload(LoaderHost& host) {
    if (host.mSource.IsEmpty())
        return;
    if (IsLocalSource(host.mSource)) {
        // A local loader that is not there is not fetched from anywhere.
        Log::Error(L"[MC] Loader file %ls is missing", host.mSource.Text() + _LOCAL_PREFIX_UNITS);
        return;
    }
    if (!host.mHeadersMade) {
        host.mHeadersMade = true;
        String name = LoaderUrlHost(host.mSource);
        // A host that could end the header line would let the address write
        // headers of its own.
        if (!name.IsEmpty() && !HasControlCharacters(name))
            host.mHeaders.Append(FormatString(L"Host: %ls", name.Text()));
    }
    host.mProgress = 0.0f;
    // The old transfer writes into mBuffer, so it must be stopped before that buffer is reset and
    // handed to a new one.
    StopDownload(host);
    host.mBuffer.Reset();
    host.mDownloadUrl = LoaderDownloadUrl(host.mSource, host.mCdnAddresses, host.mCdnIndex);
    Log::Trace(L"[MC] Download loader from %ls", host.mDownloadUrl.Text());
    host.mDownload = new WebTransfer();
    WebOptions options;
    // The transfer runs on a worker and is picked up later by PollLoaderDownloadAt.
    options.mMode = Web::_WORKER;
    options.mHeaders = host.mHeaders;
    host.mDownload->ToBuffer(host.mDownloadUrl, &host.mBuffer, options);
}

// Cycles over the source plus each CDN address. With two addresses the index runs 0, 1, 2, 0 and
// so on.
void NextAddress(LoaderHost& host) {
    host.mCdnIndex = (host.mCdnIndex + 1) % ((int)host.mCdnAddresses.Length() + 1);
}

String ContactText(const _char* lead, StringPtr contact) { return String(lead) + String(contact); }

// The module's environment variable holds the loader file while it is in use. Setting it to ""
// marks it free, and StartLoaderModule treats an empty value as free.
void SetModuleVariable(size_t moduleId, StringPtr value) {
    ::SetEnvironmentVariableW(LoaderModuleVariable(moduleId), value);
}

// The module part of the unload: the module is told to go only when it was
// created.
void UnloadModule(LoaderHost& host) {
    // The variable is cleared before Free, while the module id still names the loaded module.
    if (!host.mModule.IsLoaded())
        return;
    if (host.mCreateCalled && host.mExports.mDelete != _null)
        host.mExports.mDelete(host.mHostWindow);
    host.mExports.Clear();
    host.mCreateCalled = false;
    SetModuleVariable(host.mModule.Id(), L"");
    host.mModule.Free();
}

String FileDigestText(StringPtr path) { return Digest::LongText(Digest::OfFile(path)); }

// "http:", "https:": letters, then the colon.
bool IsSchemePart(const String& part) {
    _dword n = part.Length();
    if (n < 2 || part.Text()[n - 1] != L':')
        return false;
    for (_dword i = 0; i + 1 < n; i++) {
        _char c = part.Text()[i];
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')))
            return false;
    }
    return true;
}

bool IsHttpAddress(StringPtr url) { return url.StartsWith(L"http://", true) || url.StartsWith(L"https://", true); }

// ---- the game window's hooks ------------------------------------------------------

void GameWindowCreated(HWND window) {
    // Starts the module at once only when InitLoader found the file ready; otherwise the idle
    // polling starts it after the download.
    if (InitLoader(window))
        StartLoaderModule();
}

void GameWindowDestroyed(HWND) { UnloadLoader(); }

// Returning false leaves painting to the window's default path: for other windows, and while the
// module renders unblocked. A blocked loader gets the error screen even after it has rendered.
bool GameWindowPaint(HWND window) {
    LoaderHost& host = Host();
    if (window != host.mHostWindow || (host.mRendering && !host.mBlocked))
        return false;
    bool showError = (!host.mModule.IsLoaded() && host.mProgress == 1.0f) || host.mBlocked;
    host.mScreen.Draw(window, host.mProgress, host.mErrorText, showError);
    return true;
}

// Messages for other windows answer 0; the rest answer as ForwardToLoader does.
int GameWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (window != Host().mHostWindow)
        return 0;
    return ForwardToLoader(message, wparam, lparam);
}

} // namespace

// ---- entry points and settings ---------------------------------------------------------

void LoaderExports::Clear() {
    mCreate = _null;
    mSetup = _null;
    mUpdate = _null;
    mRender = _null;
    mMessage = _null;
    mDelete = _null;
}

// A module missing any one of the six entry points is refused.
bool LoaderExports::IsComplete() const {
    return mCreate != _null && mSetup != _null && mUpdate != _null && mRender != _null && mMessage != _null &&
           mDelete != _null;
}

// Read again on each StartLoaderModule call, so configuration changes apply to the next start.
LoaderTrustSettings ReadLoaderTrustSettings() {
    LoaderTrustSettings settings;
    ReadConfigList("acceptedSigners", settings.mSigners);
    ReadConfigList("acceptedLoaderDigests", settings.mDigests);
    settings.mSupportContact = ReadConfigText("supportContact");
    settings.mRevocationUrl = ReadConfigText("loaderRevocationUrl");
    return settings;
}

// A trusted signature decides on its own. If its signer is not on the list the file is refused,
// with no digest fallback. Only a missing or untrusted signature leads to the digest list, where
// entries that are not MD5 text are skipped.
bool IsLoaderTrusted(StringPtr path, const LoaderTrustSettings& settings, String& errorText) {
    if (Trust::CheckSignature(path) == Trust::_TRUSTED) {
        String signer = Trust::SignerName(path);
        for (const String& accepted : settings.mSigners)
            if (!signer.IsEmpty() && signer.Equals(accepted))
                return true;
        errorText = ContactText(L"Invalid signature of loader, contact ", settings.mSupportContact);
        return false;
    }
    Digest128 digest = Digest::OfFile(path);
    String text = Digest::LongText(digest);
    if (!digest.IsZero())
        for (const String& accepted : settings.mDigests)
            if (IsMd5Text(accepted) && text.Equals(accepted, true))
                return true;
    errorText = ContactText(L"Invalid loader, contact ", settings.mSupportContact);
    return false;
}

// ---- pieces ----------------------------------------------------------------------------------

String LoaderUrlHost(StringPtr url) {
    Array<String> parts;
    SplitText(url, parts, L"/", L" \t");
    for (const String& part : parts) {
        // Only the scheme is skipped: a host whose name begins with "http"
        // is still the host.
        if (part.IsEmpty() || IsSchemePart(part))
            continue;
        int colon = part.Find(L':');
        return colon >= 0 ? part.SubString(0, colon) : part;
    }
    return String();
}

String LoaderDownloadUrl(StringPtr source, const Array<String>& addresses, int index) {
    String url(source);
    if (index >= 1 && index <= (int)addresses.Length() && !addresses[(_dword)(index - 1)].IsEmpty()) {
        String host = LoaderUrlHost(source);
        if (!host.IsEmpty())
            url.Replace(host, addresses[(_dword)(index - 1)]);
    }
    url += _LOADER_VERSION_QUERY;
    return url;
}

// For example, "c.d|e.f" appends two addresses. Appending means repeated cdnip parameters add to
// the list.
void AppendCdnAddresses(StringPtr value, Array<String>& addresses) {
    Array<String> pieces;
    SplitText(value, pieces, L"|", L" \t");
    for (const String& piece : pieces)
        addresses.Append(piece);
}

// Splits at the first '=', so "k=v=w" gives key "k" and value "v=w". Without an '=', the parameter
// name is the key and the whole value is kept.
void SplitLoaderParam(StringPtr name, StringPtr value, String& key, String& pieceValue) {
    int equals = value.Find(L'=');
    if (equals >= 0) {
        String whole(value);
        key = whole.SubString(0, equals);
        pieceValue = whole.SubString((_dword)equals + 1);
    } else {
        key = name;
        pieceValue = value;
    }
}

// Strips '|' from both ends and appends the plug-in version pair, so "a|b|" becomes
// "a|b|pluginver|0x00010004" and "" becomes "pluginver|0x00010004".
String FoaParamValue(StringPtr value) {
    String text(value);
    text.Trim(L"|");
    if (!text.IsEmpty())
        text += L"|";
    text += L"pluginver|0x00010004";
    return text;
}

// Walks the revocation list as little-endian records. Each record is a 16-byte digest, then an
// optional 4-byte count of UTF-16 units, then that many units of message, where the text stops at
// the first zero unit but the whole count is skipped. For example, a count of 3 makes a 26-byte
// record. The walk stops when fewer than 16 bytes remain.
bool FindRevokedLoader(const void* data, _dword size, const Digest128& digest, String& message) {
    const _byte* bytes = (const _byte*)data;
    _qword at = 0;
    auto u32 = [&](_qword offset) {
        return (_dword)bytes[offset] | ((_dword)bytes[offset + 1] << 8) | ((_dword)bytes[offset + 2] << 16) |
               ((_dword)bytes[offset + 3] << 24);
    };
    while (bytes != _null && size - at >= 16) {
        Digest128 record = {u32(at), u32(at + 4), u32(at + 8), u32(at + 12)};
        at += 16;
        _qword units = 0;
        if (size - at >= 4) {
            units = u32(at);
            at += 4;
        }
        String text;
        // 64-bit arithmetic: a length near 2^31 must not wrap into a small
        // byte count.
        bool cut = false;
        if (units != 0) {
            if (size - at >= units * 2) {
                for (_qword i = 0; i < units; i++) {
                    _char c = (_char)(bytes[at + i * 2] | (bytes[at + i * 2 + 1] << 8));
                    if (c == 0)
                        break;
                    text += c;
                }
                at += units * 2;
            } else {
                cut = true;
            }
        }
        // A record whose message was cut short still matches on its digest; only the records after
        // it are lost.
        if (record == digest) {
            message = text;
            return true;
        }
        // What follows a message cut short is no record.
        if (cut)
            break;
    }
    return false;
}

static _qword SystemFreeMiB(StringPtr root) { return Folders::FreeDiskSpace(root) / 1048576; }

// The choice is remembered in install.inf under the profile's folder, and a remembered folder
// wins. Otherwise the order is C: when its free MiB exceeds the size, then the first of D: to Z:
// that does, else the profile folder. For example, with a size of 900, a C: with exactly 900 MiB
// free is passed over. The marker always lives under the profile, even when another drive is
// chosen, and is written as UTF-16 with no terminator.
String ChooseDataFolder(StringPtr profile, StringPtr name, int sizeMiB, FreeSpaceQuery freeMiB) {
    if (freeMiB == _null)
        freeMiB = SystemFreeMiB;
    String base = FormatString(L"%ls\\wexel\\%ls", profile.Text(), name.Text());
    String marker = base + L"\\install.inf";
    String named = ReadInstallMarker(marker);
    if (!named.IsEmpty())
        return named;
    _qword size = sizeMiB > 0 ? (_qword)sizeMiB : 0;
    String chosen;
    if (freeMiB(L"c:\\") > size) {
        chosen = base;
    } else {
        for (_char letter = L'D'; letter <= L'Z' && chosen.IsEmpty(); letter++) {
            String root = FormatString(L"%c:\\", letter);
            if (freeMiB(root) > size)
                chosen = FormatString(L"%c:\\wexel\\%ls", letter, name.Text());
        }
        if (chosen.IsEmpty())
            chosen = base;
    }
    Folders::CreatePath(base);
    if (!Files::Replace(marker, chosen.Text(), chosen.Length() * (_dword)sizeof(_char)))
        Log::Trace(L"[MC] Could not write %ls", marker.Text());
    return chosen;
}

// 32 digits hold any 64-bit value, which needs at most 16. An id of 0 gives "[WexelLoader-0]".
String LoaderModuleVariable(size_t moduleId) {
    // Lower-case hexadecimal without leading zeros, as wide as the handle.
    _char digits[32];
    int n = 0;
    do {
        digits[n++] = L"0123456789abcdef"[moduleId & 15];
        moduleId >>= 4;
    } while (moduleId != 0);
    String name(L"[WexelLoader-");
    while (n > 0)
        name += digits[--n];
    name += L"]";
    return name;
}

// ---- operations ------------------------------------------------------------------------------

void ExtractLoader(StringPtr name, bool useLocal) {
    if (name.IsEmpty())
        return;
    LauncherState& state = LauncherState::Instance();
    String file = Path::FileName(name);
    if (!IsPlainName(file)) {
        Log::Error(L"[MC] Refused loader name \"%ls\": not a plain file name", name.Text());
        return;
    }
    String folder = GetInstallFolder() + L"\\";
    if (state.mInstall.mUseCurrentPath) {
        if (!Folders::Exists(L"data"))
            Folders::CreatePath(L"data");
        folder += L"data\\";
    }
    String target = folder + file;
    if (Files::Exists(target) && !useLocal)
        return;
    ByteBuffer data;
    bool saved = Resource::LoadEmbedded(name, data) && Compression::ExpandBuffer(data) &&
                 Files::Replace(target, data.Data(), data.Size());
    if (!saved) {
        Log::Error(L"[MC] Failed to create loader file %ls", target.Text());
        return;
    }
    if (useLocal)
        state.mGame.mLoaderPath = target;
}

// Unlike ExtractLoader, this saves the embedded bytes without expansion, always overwrites, and
// records the path and the non-empty parameters for Loader mode.
void ExtractStartLoader(StringPtr name, const StringPtr* params, int count) {
    if (name.IsEmpty())
        return;
    LauncherState& state = LauncherState::Instance();
    LauncherSession::Instance().SelectMode(LaunchMode::Loader);
    String file = Path::FileName(name);
    if (!IsPlainName(file)) {
        Log::Error(L"[MC] Refused loader name \"%ls\": not a plain file name", name.Text());
        return;
    }
    String target = GetInstallFolder() + L"\\" + file;
    ByteBuffer data;
    if (!Resource::LoadEmbedded(name, data) || !Files::Replace(target, data.Data(), data.Size()))
        Log::Error(L"[MC] Failed to create loader file %ls", target.Text());
    state.mGame.mLoaderPath = target;
    for (int i = 0; i < count; i++)
        if (!params[i].IsEmpty())
            state.mGame.mLoaderParams.Append(String(params[i]));
}

void SetLoaderSource(StringPtr source, StringPtr expectedMd5) {
    LoaderHost& host = Host();
    host.mSource = source;
    // Only tabs are trimmed; spaces stay part of the source.
    host.mSource.Trim(L"\t");
    host.mExpectedMd5 = expectedMd5;
}

// An empty or non-plain name, or currentFolder, keeps the current folder; otherwise
// ChooseDataFolder decides. If the current folder reads differently after Enter, the folder
// actually entered is used. Clearing mStartFailed gives the new file one start attempt.
void PrepareLoader(StringPtr name, int sizeMiB, bool currentFolder) {
    LoaderHost& host = Host();
    String folder;
    if (name.IsEmpty() || currentFolder) {
        folder = Folders::Current();
    } else if (!IsPlainName(name)) {
        Log::Error(L"[MC] Refused application name \"%ls\": not a plain folder name", name.Text());
        folder = Folders::Current();
    } else {
        folder = ChooseDataFolder(Folders::UserProfile(), name, sizeMiB);
    }
    Folders::Enter(folder);
    String current = Folders::Current();
    if (!current.IsEmpty() && !current.Equals(folder))
        folder = current;
    host.mFile = folder + L"\\" + _LOADER_FILE_NAME;
    host.mStartFailed = false;
}

// Keys and values are kept as parallel arrays, and StartLoaderModule passes them on in order.
void AddLoaderParam(StringPtr name, StringPtr value) {
    LoaderHost& host = Host();
    String key, piece;
    SplitLoaderParam(name, value, key, piece);
    host.mParamKeys.Append(key);
    host.mParamValues.Append(piece);
    if (key.Equals(L"cdnip"))
        AppendCdnAddresses(piece, host.mCdnAddresses);
}

// Each stored parameter is passed as both name and value, so "k=v" becomes key "k" with value "v",
// and "flag" becomes key "flag" with value "flag".
void PrepareLocalLoader() {
    LauncherState& state = LauncherState::Instance();
    bool currentFolder = state.mInstall.mUseCurrentPath;
    SetLoaderSource(String(L"local:\\\\") + state.mGame.mLoaderPath, L"");
    PrepareLoader(currentFolder ? StringPtr(L"") : StringPtr(state.mAppName), state.mGame.mAppSize, currentFolder);
    for (const String& param : state.mGame.mLoaderParams)
        if (!param.IsEmpty())
            AddLoaderParam(param, param);
}

void RestartLocalLoader() {
    // UnloadLoader resets the host, including mHostWindow, so the session's game window is handed
    // back to InitLoader.
    UnloadLoader();
    HWND window = LauncherSession::Instance().GameWindow();
    if (window == _null)
        return;
    PrepareLocalLoader();
    if (InitLoader(window))
        StartLoaderModule();
}

// Returns true when the file is ready to start: an existing local source, or a file whose digest
// text equals the expected one. Returns false when no file was prepared or a download has begun.
// The announcement, loading screen and timer happen in every case.
bool InitLoader(HWND gameWindow) {
    LoaderHost& host = Host();
    host.mHostWindow = gameWindow;
    host.mTopWindow = gameWindow != _null ? ::GetAncestor(gameWindow, GA_ROOT) : _null;
    if (gameWindow != _null)
        ::SendMessageW(gameWindow, _WM_INVOKE_HOST, (WPARAM)L"pluginok", 0);
    host.mScreen.Open();
    if (gameWindow != _null)
        ::SetTimer(gameWindow, _LOADING_TIMER, _LOADING_TIMER_MS, _null);
    if (host.mFile.IsEmpty())
        return false;
    if (IsLocalSource(host.mSource)) {
        String local = host.mSource.SubString(_LOCAL_PREFIX_UNITS);
        if (Files::Exists(local)) {
            host.mFile = local;
            host.mProgress = 1.0f;
            return true;
        }
    }
    // A packed file is expanded in place first, so the digest below is taken of the expanded
    // bytes, the same as for a download.
    if (Compression::FileIsContainer(host.mFile) && !Compression::ExpandFile(host.mFile))
        Log::Error(L"[MC] Could not expand the loader file %ls", host.mFile.Text());
    if (!host.mExpectedMd5.IsEmpty() && Files::Exists(host.mFile) &&
        FileDigestText(host.mFile).Equals(host.mExpectedMd5, true)) {
        host.mProgress = 1.0f;
        return true;
    }
    StartLoaderDownload(host);
    return false;
}

bool PollLoaderDownload() { return PollLoaderDownloadAt(::GetTickCount()); }

// Returns true only once a verified file has been written, which is the caller's signal to start
// the module. A failed transfer, a stall of zero progress longer than _LOADER_STALL_LIMIT, or
// damaged or mismatching bytes all move on to the next address.
bool PollLoaderDownloadAt(_dword now) {
    LoaderHost& host = Host();
    if (host.mFile.IsEmpty() || host.mDownload == _null || host.mBlocked || host.mRevocationRunning ||
        host.mStartFailed)
        return false;
    WebTransfer::State state = host.mDownload->Poll();
    // Success is shown as full progress whatever the transfer last reported.
    float progress = state == WebTransfer::_SUCCEEDED ? 1.0f : host.mDownload->Progress();
    host.mProgress = progress;
    if (state == WebTransfer::_FAILED) {
        Log::Error(L"[MC] Loader download from %ls failed, trying the next address", host.mDownloadUrl.Text());
        NextAddress(host);
        host.mNoProgressSince = 0;
        StartLoaderDownload(host);
        return false;
    }
    if (state != WebTransfer::_SUCCEEDED) {
        if (progress != 0.0f) {
            host.mNoProgressSince = 0;
            return false;
        }
        if (host.mNoProgressSince == 0) {
            host.mNoProgressSince = now != 0 ? now : 1;
        } else if (now - host.mNoProgressSince > _LOADER_STALL_LIMIT) {
            Log::Error(L"[MC] No progress from %ls, trying the next address", host.mDownloadUrl.Text());
            NextAddress(host);
            host.mNoProgressSince = now != 0 ? now : 1;
            StartLoaderDownload(host);
        }
        return false;
    }
    host.mNoProgressSince = 0;
    // The transfer has ended: its buffer is ours now.
    bool expanded = Compression::ExpandBuffer(host.mBuffer);
    String digest = Digest::LongText(Digest::BlockFromScratch(host.mBuffer.Data(), host.mBuffer.Size()));
    if (!expanded || !digest.Equals(host.mExpectedMd5, true)) {
        Log::Error(L"[MC] Loader from %ls is damaged or its digest %ls is not %ls, trying the next address",
                   host.mDownloadUrl.Text(), digest.Text(), host.mExpectedMd5.Text());
        NextAddress(host);
        StartLoaderDownload(host);
        return false;
    }
    // The copy is named after the writing thread. For example, "...\\wexel3d.lod" with thread
    // 0x1a2b becomes "...\\wexel3d-00001a2b.lod", and it is deleted again at unload.
    if (Files::Exists(host.mFile) && !Files::Delete(host.mFile)) {
        // In use by another process: this one gets a copy of its own.
        String extension = Path::Extension(host.mFile);
        String stem = host.mFile;
        if (!extension.IsEmpty() && stem.Length() > extension.Length())
            stem = stem.SubString(0, (int)(stem.Length() - extension.Length() - 1));
        _dword thread = ::GetCurrentThreadId();
        host.mFile = extension.IsEmpty() ? FormatString(L"%ls-%.8x", stem.Text(), thread)
                                         : FormatString(L"%ls-%.8x.%ls", stem.Text(), thread, extension.Text());
        host.mDeleteOnUnload = true;
    }
    // A write failure marks the start as failed, which stops further polling until PrepareLoader
    // runs again.
    if (!Files::Replace(host.mFile, host.mBuffer.Data(), host.mBuffer.Size())) {
        Log::Error(L"[MC] Failed to write loader file %ls", host.mFile.Text());
        host.mStartFailed = true;
        return false;
    }
    Log::Trace(L"[MC] Loader saved to %ls", host.mFile.Text());
    return true;
}

// Returns false when a module is already loaded or no file was prepared. Steps 1 to 4 mark the
// start as failed when they refuse.
bool StartLoaderModule() {
    LoaderHost& host = Host();
    if (host.mModule.IsLoaded() || host.mFile.IsEmpty())
        return false;
    LoaderTrustSettings settings = ReadLoaderTrustSettings();
    // 1. Trust.
    if (!IsLoaderTrusted(host.mFile, settings, host.mErrorText)) {
        Log::Error(L"[MC] Refused loader %ls: %ls", host.mFile.Text(), host.mErrorText.Text());
        host.mStartFailed = true;
        return false;
    }
    // 2. Load.
    if (!host.mModule.Load(host.mFile)) {
        Log::Error(L"[MC] Failed to load loader %ls, error %u", host.mFile.Text(), (_dword)::GetLastError());
        host.mErrorText = ContactText(L"Invalid loader, contact ", settings.mSupportContact);
        host.mStartFailed = true;
        return false;
    }
    // 3. Another user of the same module in this process.
    size_t id = host.mModule.Id();
    String variable = LoaderModuleVariable(id);
    String user;
    // A non-empty value means another host in this process already holds this module handle.
    if (Environment::Text(variable, user) && !user.IsEmpty()) {
        Log::Error(L"[MC] Loader module %ls is in use by %ls", host.mFile.Text(), user.Text());
        host.mModule.Free();
        host.mStartFailed = true;
        return false;
    }
    // 4. Entry points.
    SetModuleVariable(id, host.mFile);
    LoaderExports& exports = host.mExports;
    exports.mCreate = (WexelCreateFunction)host.mModule.Symbol("_WexelCreate");
    exports.mSetup = (WexelSetupFunction)host.mModule.Symbol("_WexelSetup");
    exports.mUpdate = (WexelUpdateFunction)host.mModule.Symbol("_WexelUpdate");
    exports.mRender = (WexelRenderFunction)host.mModule.Symbol("_WexelRender");
    exports.mMessage = (WexelMessageFunction)host.mModule.Symbol("_WexelMessage");
    exports.mDelete = (WexelDeleteFunction)host.mModule.Symbol("_WexelDelete");
    if (!exports.IsComplete()) {
        Log::Error(L"[MC] Loader %ls lacks an entry point", host.mFile.Text());
        host.mErrorText = ContactText(L"Invalid loader, contact ", settings.mSupportContact);
        UnloadModule(host);
        host.mStartFailed = true;
        return false;
    }
    // 5. Create; a module that refuses stays loaded and ticked.
    host.mLastTick = ::GetTickCount();
    host.mCreateCalled = true;
    // A refusal leaves the module loaded and mStartFailed clear. The idle path does not call this
    // again while the module is loaded, and TickLoader keeps calling its update.
    if (exports.mCreate(host.mHostWindow, L"", L"", L"", 1) == 0) {
        Log::Error(L"[MC] Loader %ls refused to start", host.mFile.Text());
        return false;
    }
    // 6. Parameters.
    _dword micro = 0;
    // Inside the micro-client, foaparam gets no version pair appended.
    bool inClient = Environment::Number(L"[MICRO-CLIENT]", micro) && micro != 0;
    bool foaDone = inClient;
    // The parameters stop at the first empty key. Only the first foaparam is changed.
    for (_dword i = 0; i < host.mParamKeys.Length(); i++) {
        const String& key = host.mParamKeys[i];
        if (key.IsEmpty())
            break;
        String value = host.mParamValues[i];
        if (!foaDone && key.Equals(L"foaparam")) {
            value = FoaParamValue(value);
            foaDone = true;
        }
        exports.mSetup(key, value);
    }
    Log::Trace(L"[MC] Loader %ls started", host.mFile.Text());
    // 7. The revocation list.
    StopDownload(host);
    host.mBuffer.Reset();
    if (!settings.mRevocationUrl.IsEmpty()) {
        host.mDownload = new WebTransfer();
        WebOptions options;
        options.mMode = Web::_WORKER;
        host.mDownload->ToBuffer(settings.mRevocationUrl, &host.mBuffer, options);
        host.mRevocationRunning = true;
    }
    return true;
}

// elapsed is unsigned, so the subtraction stays right across a tick-count wrap.
void TickLoader() {
    LoaderHost& host = Host();
    _dword now = ::GetTickCount();
    _dword elapsed = now - host.mLastTick;
    host.mLastTick = now;
    HWND window = host.mHostWindow;
    // 2. Focus, update and render.
    if (host.mExports.mUpdate != _null && !host.mBlocked) {
        // Asking the window system where the focus is costs as much as a
        // small frame; it is asked again every _FOCUS_CHECK_MS.
        if (host.mFocusCheckedAt == 0 || now - host.mFocusCheckedAt >= _FOCUS_CHECK_MS) {
            host.mFocusCheckedAt = now != 0 ? now : 1;
            HWND focus = ::GetFocus();
            if (focus != _null && focus == window)
                host.mFocusPlace = _FOCUS_GAME;
            else if (focus != _null && window != _null && ::IsChild(focus, window))
                host.mFocusPlace = _FOCUS_ANCESTOR;
            else
                host.mFocusPlace = _FOCUS_ELSEWHERE;
        }
        bool game = host.mFocusPlace == _FOCUS_GAME;
        // With the focus elsewhere, the module hears of the loss once and each tick sleeps 10 ms,
        // or 100 ms while the top window is minimised. Focus on a containing window changes
        // nothing and does not sleep.
        if (host.mFocusPlace == _FOCUS_ELSEWHERE) {
            if (host.mFocused != 0) {
                ForwardToLoader(WM_ACTIVATE, 0, 0);
                host.mFocused = 0;
            }
            ::Sleep(host.mTopWindow != _null && ::IsIconic(host.mTopWindow) ? 100 : 10);
        } else if (game && host.mFocused != 1) {
            ForwardToLoader(WM_ACTIVATE, 1, 0);
            host.mFocused = 1;
        }
        // The first non-zero update hands drawing to the module for good by killing the loading
        // timer.
        if (host.mExports.mUpdate(window, elapsed) != 0) {
            if (!host.mRendering) {
                if (window != _null)
                    ::KillTimer(window, _LOADING_TIMER);
                host.mRendering = true;
            }
            host.mExports.mRender(window);
        }
    }
    // 3. Revocation.
    if (host.mRevocationRunning && host.mDownload != _null && !host.mBlocked &&
        host.mDownload->Poll() == WebTransfer::_SUCCEEDED) {
        host.mRevocationRunning = false;
        delete host.mDownload;
        host.mDownload = _null;
        String message;
        // Lists shorter than one digest are not searched. The digest is taken of the file on disk
        // now, which may be the private copy.
        if (host.mBuffer.Size() >= 16 &&
            FindRevokedLoader(host.mBuffer.Data(), host.mBuffer.Size(), Digest::OfFile(host.mFile), message)) {
            host.mErrorText =
                message.IsEmpty() ? ContactText(L"Illegle loader, contact ", ReadConfigText("supportContact")) : message;
            host.mBlocked = true;
            Log::Error(L"[MC] Loader %ls is revoked", host.mFile.Text());
            // The timer restarts so the loading screen can show the revocation text.
            UnloadModule(host);
            if (window != _null)
                ::SetTimer(window, _LOADING_TIMER, _LOADING_TIMER_MS, _null);
        }
        host.mBuffer.Reset();
    }
    // 4. The loading screen.
    if (!host.mRendering || host.mBlocked) {
        host.mScreen.Advance(elapsed);
        bool showError = (!host.mModule.IsLoaded() && host.mProgress == 1.0f) || host.mBlocked;
        host.mScreen.Draw(window, host.mProgress, host.mErrorText, showError);
    }
}

// Answers 0 until the module renders and after it is blocked.
int ForwardToLoader(UINT message, WPARAM wParam, LPARAM lParam) {
    LoaderHost& host = Host();
    if (!host.mRendering || host.mExports.mMessage == _null || host.mBlocked)
        return 0;
    return host.mExports.mMessage(host.mHostWindow, message, wParam, lParam);
}

// The order matters. The module is deleted while mHostWindow is still set, the timer is killed
// only on a window that still exists (this also runs from the destroy hook), and the private copy
// is deleted after the module has let go of it.
void UnloadLoader() {
    LoaderHost& host = Host();
    UnloadModule(host);
    host.mScreen.Close();
    StopDownload(host);
    if (host.mHostWindow != _null && ::IsWindow(host.mHostWindow))
        ::KillTimer(host.mHostWindow, _LOADING_TIMER);
    if (host.mDeleteOnUnload && !host.mFile.IsEmpty() && !Files::Delete(host.mFile))
        Log::Trace(L"[MC] Could not delete %ls", host.mFile.Text());
    host.Reset();
}

bool IsLoaderModuleLoaded() { return Host().mModule.IsLoaded(); }

// A copy of the host's state, for reading outside this file.
LoaderView ViewLoader() {
    const LoaderHost& host = Host();
    LoaderView view;
    view.mSource = host.mSource;
    view.mExpectedMd5 = host.mExpectedMd5;
    view.mFile = host.mFile;
    view.mErrorText = host.mErrorText;
    view.mDownloadUrl = host.mDownloadUrl;
    view.mParamKeys = host.mParamKeys;
    view.mParamValues = host.mParamValues;
    view.mCdnAddresses = host.mCdnAddresses;
    view.mCdnIndex = host.mCdnIndex;
    view.mProgress = host.mProgress;
    view.mModuleLoaded = host.mModule.IsLoaded();
    view.mBlocked = host.mBlocked;
    view.mRendering = host.mRendering;
    view.mDeleteOnUnload = host.mDeleteOnUnload;
    view.mFocused = host.mFocused;
    return view;
}

LoaderExports LoaderEntryPoints() { return Host().mExports; }

// ---- the game page and the game window phase --------------------------------------------------

bool PollGameParams(_dword) {
    LauncherSession& session = LauncherSession::Instance();
    LauncherState& state = LauncherState::Instance();
    if (session.Stage() != GameStage::UrlSeen)
        return true;
    WebPage* page = FindMainPage();
    if (page == _null)
        return true;
    // A document still loading may hold only some of its parameters: the
    // game would start with a partial set.
    Array<ElementPair> pairs;
    if (page->mReady || IsDocumentComplete(page->mSite))
        ReadElementPairs(page->mSite, L"param", pairs);
    if (pairs.Length() >= 2) {
        String md5, url;
        int size = 0;
        bool haveMd5 = false, haveUrl = false, haveSize = false;
        // The first libmd5, liburl and size win; later duplicates are ignored.
        for (const ElementPair& pair : pairs) {
            if (!haveMd5 && pair.mName.Equals(L"libmd5")) {
                md5 = pair.mValue;
                haveMd5 = true;
            } else if (!haveUrl && pair.mName.Equals(L"liburl")) {
                url = pair.mValue;
                haveUrl = true;
            } else if (!haveSize && pair.mName.Equals(L"size")) {
                size = _wtoi(pair.mValue);
                haveSize = true;
            }
        }
        if (md5.IsEmpty() || url.IsEmpty())
            return true;
        // An existing configured loader file overrides the page's URL and digest.
        bool local = !state.mGame.mLoaderPath.IsEmpty() && Files::Exists(state.mGame.mLoaderPath);
        String trimmed = url;
        trimmed.Trim(L"\t");
        if (!local && !IsHttpAddress(trimmed)) {
            // The page names where code comes from: a web address only, never
            // a path on this machine.
            static String sRefused;
            // Each refused address is logged once until a different one arrives.
            if (!sRefused.Equals(url))
                Log::Error(L"[MC] Refused loader address %ls", url.Text());
            sRefused = url;
            return true;
        }
        session.GameParamsRead();
        if (local) {
            Log::Trace(L"[MC] Use local loader: %ls", state.mGame.mLoaderPath.Text());
            SetLoaderSource(String(L"local:\\\\") + state.mGame.mLoaderPath, L"");
        } else {
            Log::Trace(L"[MC] Use remote loader: %ls, %ls", url.Text(), md5.Text());
            SetLoaderSource(url, md5);
        }
        PrepareLoader(state.mAppName, size != 0 ? size : state.mGame.mAppSize, state.mInstall.mUseCurrentPath);
        for (const ElementPair& pair : pairs)
            if (pair.mName.StartsWith(L"param"))
                AddLoaderParam(pair.mName, pair.mValue);
        session.SetGamePage(page);
        ::PostQuitMessage(0);
        return true;
    }
    _dword now = ::GetTickCount();
    // Timing starts when fewer than two parameters are found. After mAppTimeout ms (3000 by
    // default) a portal page goes back to stage None and any other page is reloaded, and the wait
    // starts over.
    if (session.ParamWaitStart() == 0) {
        session.SetParamWaitStart(now != 0 ? now : 1);
    } else if (now - session.ParamWaitStart() > (_dword)state.mGame.mAppTimeout) {
        session.SetParamWaitStart(0);
        String location = GetLocation(page->mSite);
        Log::Trace(L"[MC] Timeout of getting game param, refresh %ls", location.Text());
        if (state.IsFrameUrl(location))
            session.ResetGameStage();
        else
            Reload(page->mSite);
    }
    return true;
}

void InstallGameWindowHooks() {
    gGameWindowHooks.mOnCreate = GameWindowCreated;
    gGameWindowHooks.mOnDestroy = GameWindowDestroyed;
    gGameWindowHooks.mOnPaint = GameWindowPaint;
    gGameWindowHooks.mOnMessage = GameWindowMessage;
}

// For example, a 1024x768 client with margins of 10 on the left and right and 40 at the top places
// the game at (10,40), 1004x728.
void ResizeGameWindow() {
    HWND game = LauncherSession::Instance().GameWindow();
    HWND main = MainWindow::Instance().Handle();
    if (game == _null || main == _null)
        return;
    RECT client;
    ::GetClientRect(main, &client);
    const RECT& margins = LauncherState::Instance().mGame.mMargins;
    ::MoveWindow(game, margins.left, margins.top, client.right - margins.left - margins.right,
                 client.bottom - margins.top - margins.bottom, TRUE);
}

void OnMainWindowResized(HWND window) {
    MainWindow& main = MainWindow::Instance();
    // Skips other windows and the nested WM_SIZE caused by its own moves.
    if (window == _null || window != main.Handle() || sResizing)
        return;
    sResizing = true;
    RECT client;
    ::GetClientRect(window, &client);
    ResizePages(client.right, client.bottom);
    ResizeGameWindow();
    sResizing = false;
}

bool IsMainWindowResizing() { return sResizing; }

// The loader download is polled only while no module is loaded. The pending refresh is cleared on
// every idle, and the loop always continues.
bool GameWindowIdle(_dword elapsed) {
    LauncherState& state = LauncherState::Instance();
    if (!IsLoaderModuleLoaded() && PollLoaderDownload())
        StartLoaderModule();
    TickLoader();
    if (!state.mInfoServer.mUrl.IsEmpty() || !state.mUpdate.mPluginUrl.IsEmpty()) {
        // The server information's answer, then the plug-in download that
        // follows it in the same record.
        LauncherDownload& record = LauncherDownload::Shared();
        if (record.mKind == _DOWNLOAD_SERVER_INFO)
            PollServerInfo();
        else
            PollLauncherDownload(record);
    }
    LauncherSession::Instance().RefreshDone();
    PollGameParams(elapsed);
    return true;
}

void RunGameWindowPhase() {
    LauncherSession& session = LauncherSession::Instance();
    LauncherState& state = LauncherState::Instance();
    Log::Trace(L"[MC] Show game window, game stage %d, mc type %d", (int)session.Stage(), (int)session.Mode());
    // Runs only once the parameters have been read, or in Loader mode.
    if (session.Stage() != GameStage::Running && session.Mode() != LaunchMode::Loader)
        return;
    MainWindow& main = MainWindow::Instance();
    if (!main.Create()) {
        Log::Error(L"[MC] Create main window fail");
        return;
    }
    InstallGameWindowHooks();
    if (FrameWindow* first = FrameWindow::At(_FRAME_FIRST))
        first->Hide();
    session.ClearGameFound();
    session.SetFrameShown(false);
    main.Show((state.mWindows.mMain.mFlags & _WF_MAXIMIZE_AT_START) != 0 ? SW_SHOWMAXIMIZED : SW_SHOW);
    RECT client;
    ::GetClientRect(main.Handle(), &client);

    HWND parent = main.Handle();
    WebPage* game = session.GamePage();
    // The game page is stripped of its frame and made a child filling the main window. The
    // module's window is then placed in its innermost descendant, at most three levels down.
    if (game != _null && game->mHwnd != _null) {
        HidePage(game);
        ::SetWindowLongPtrW(game->mHwnd, GWL_STYLE, (LONG_PTR)(WS_CHILD | WS_VISIBLE));
        ::SetWindowLongPtrW(game->mHwnd, GWL_EXSTYLE, 0);
        ::SetParent(game->mHwnd, main.Handle());
        ::MoveWindow(game->mHwnd, 0, 0, client.right, client.bottom, TRUE);
        SetupMainPage(game);
        // The module draws over the page's innermost window.
        parent = game->mHwnd;
        for (int depth = 0; depth < 3; depth++) {
            HWND child = ::GetWindow(parent, GW_CHILD);
            if (child == _null)
                break;
            parent = child;
        }
    }

    HWND window = session.GameWindow();
    if (window == _null) {
        const RECT& margins = state.mGame.mMargins;
        window = CreateGameWindow(parent, margins.left, margins.top, client.right - margins.left - margins.right,
                                  client.bottom - margins.top - margins.bottom);
        if (window == _null) {
            Log::Error(L"[MC] Create game window fail");
            return;
        }
        session.SetGameWindow(window);
    } else if (InitLoader(window)) {
        StartLoaderModule();
    }

    if (game != _null)
        ForceShowPage(game);
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
    ::SetFocus(window);

    // The server information request comes first; otherwise the plug-in download starts at once.
    if (!state.mInfoServer.mUrl.IsEmpty())
        StartServerInfo();
    else
        StartPluginDownload(LauncherDownload::Shared(), state.mUpdate.mPluginUrl, L"wexelsetup.exe");

    session.RefreshDone();
    // Blocks until a quit message ends this pass.
    RunMessageLoop(main.Handle(), GameWindowIdle, false);
}

void DestroyGameWindow() {
    LauncherSession& session = LauncherSession::Instance();
    HWND window = session.GameWindow();
    if (window == _null)
        return;
    // The session forgets the window before it is destroyed.
    session.SetParamWaitStart(0);
    session.SetGameWindow(_null);
    // Its destroy hook unloads the loader.
    ::DestroyWindow(window);
}
