// Hosting of the game's loader module: obtaining it (embedded, local or
// downloaded with a digest check and a rotation over alternative server
// addresses), checking that it may be trusted, loading it, handing it its
// parameters, ticking it from the idle handler, forwarding window messages
// to it, honouring the revocation list and unloading it. Also the game
// window phase of each run-loop pass.
//
// Things a newcomer gets wrong here:
// - No entry point of a module is called before the trust check passed
//   (an accepted signer, or an accepted digest of an unsigned file) and
//   after the revocation list matched it. A start that failed is not
//   retried on every tick: the same file would fail the same way, and each
//   retry would load it again.
// - Digests here are the engine's block digests, not standard MD5.
// - The download's progress is read from the UI thread only; the buffer is
//   touched only once the transfer reports success.
// - Names from outside (a page's addresses, a resource name, the
//   application name) never become paths unchecked.
#pragma once

#include "common/Array.h"
#include "common/ByteBuffer.h"
#include "common/Digest.h"
#include "common/String.h"

#include <windows.h>

// The six entry points of a loader module (cdecl, UTF-16 strings).
typedef int(__cdecl* WexelCreateFunction)(HWND host, const wchar_t* a, const wchar_t* b, const wchar_t* c,
                                          int one);
typedef void(__cdecl* WexelSetupFunction)(const wchar_t* key, const wchar_t* value);
typedef int(__cdecl* WexelUpdateFunction)(HWND host, unsigned int elapsedMs);
typedef void(__cdecl* WexelRenderFunction)(HWND host);
typedef int(__cdecl* WexelMessageFunction)(HWND host, UINT message, WPARAM wparam, LPARAM lparam);
typedef void(__cdecl* WexelDeleteFunction)(HWND host);

struct LoaderExports {
    LoaderExports() { Clear(); }
    void Clear();
    bool IsComplete() const;

    WexelCreateFunction mCreate;
    WexelSetupFunction mSetup;
    WexelUpdateFunction mUpdate;
    WexelRenderFunction mRender;
    WexelMessageFunction mMessage;
    WexelDeleteFunction mDelete;
};

// The file every prepared loader is kept in.
extern const _char* const _LOADER_FILE_NAME; // "wexel3d.lod"
// Appended to every loader download address.
extern const _char* const _LOADER_VERSION_QUERY; // "?pv=10004"
// A download without progress for longer than this moves to the next address.
const _dword _LOADER_STALL_LIMIT = 5000;

// What the deployment accepts (config table of the launcher script).
struct LoaderTrustSettings {
    // config.acceptedSigners
    Array<String> mSigners;
    // config.acceptedLoaderDigests, long text form
    Array<String> mDigests;
    // config.supportContact, appended to the error texts
    String mSupportContact;
    // config.loaderRevocationUrl
    String mRevocationUrl;
};
LoaderTrustSettings ReadLoaderTrustSettings();

// The trust check of a loader file: true when it may be loaded; otherwise
// errorText is the text the loading screen shows.
bool IsLoaderTrusted(StringPtr path, const LoaderTrustSettings& settings, String& errorText);

// ---- pieces, for the operations below and their tests --------------------------

// The host of an address: the first non-empty part between "/" (trimmed of
// blanks and tabs) that is not the scheme ("http:", "https:"), cut before
// its ":".
String LoaderUrlHost(StringPtr url);
// The address of download attempt index: the source with every occurrence
// of its host replaced by address number index (from 1) when there is such
// a non-empty address, then "?pv=10004".
String LoaderDownloadUrl(StringPtr source, const Array<String>& addresses, int index);
// "a | b|c" -> a, b, c appended (pieces trimmed of blanks and tabs).
void AppendCdnAddresses(StringPtr value, Array<String>& addresses);
// A page parameter as the loader gets it: a value "k=v" gives key k and
// value v; anything else keeps the name as key and the value whole.
void SplitLoaderParam(StringPtr name, StringPtr value, String& key, String& pieceValue);
// The foaparam value the module gets when it runs outside a micro-client
// environment: "|" trimmed at both ends, "|" added unless empty, then
// "pluginver|0x00010004".
String FoaParamValue(StringPtr value);

// The revocation list: records {16 digest bytes (w0..w3, little-endian),
// u32 length N, N UTF-16LE units} read while 16 bytes remain. True when a
// record names the digest; message is its text (empty without one).
bool FindRevokedLoader(const void* data, _dword size, const Digest128& digest, String& message);

// The data folder for an application needing sizeMiB: the folder
// <profile>\wexel\<name>\install.inf names when it exists; else the
// profile's folder when drive C: has room; else the first of D: to Z: with
// room; else the profile's. The choice is written to install.inf.
// freeMiB answers a drive root's free space (tests give their own).
typedef _qword (*FreeSpaceQuery)(StringPtr root);
String ChooseDataFolder(StringPtr profile, StringPtr name, int sizeMiB, FreeSpaceQuery freeMiB = _null);

// Name of the variable that holds a loaded module's file while in use.
String LoaderModuleVariable(size_t moduleId);

// ---- the operations ------------------------------------------------------------------

// setLoader: the embedded resource of that name, expanded, into the install
// folder (or its "data" folder beside the executable), unless the file is
// there and useLocal is false.
void ExtractLoader(StringPtr name, bool useLocal);
// startLoader: launch mode 2; the embedded resource of that name written
// unchanged to the install folder; non-empty params become loader params.
void ExtractStartLoader(StringPtr name, const StringPtr* params, int count);
void SetLoaderSource(StringPtr source, StringPtr expectedMd5);
// The data folder (the current one when name is empty or currentFolder is
// set) is made current; the loader file lies in it.
void PrepareLoader(StringPtr name, int sizeMiB, bool currentFolder);
void AddLoaderParam(StringPtr name, StringPtr value);
// Launch mode 2's preparation: the local loader file (mLoaderPath), the
// application's data folder and the startLoader parameters.
void PrepareLocalLoader();
// The refresh of launch mode 2: the loader unloaded, prepared again and
// started anew in the existing game window.
void RestartLocalLoader();
// Remembers the game window, opens the loading screen; true when the loader
// file is ready (local, or a cached copy with the expected digest),
// otherwise the download starts.
bool InitLoader(HWND gameWindow);
// True when a finished download was checked and written to the loader file.
bool PollLoaderDownload();
// The same at the given tick (tests move the clock).
bool PollLoaderDownloadAt(_dword now);
// Trust check, load, entry points, create, parameters, revocation list.
bool StartLoaderModule();
// One idle tick: focus, update and render, revocation, loading screen.
void TickLoader();
// A window message for the module once it renders; its answer, else 0.
int ForwardToLoader(UINT message, WPARAM wParam, LPARAM lParam);
// Everything back to the initial state, the module freed.
void UnloadLoader();
bool IsLoaderModuleLoaded();

// Idle callback of the main window while the game page loads: reads the
// page's "param" elements. Always continues the loop.
bool PollGameParams(_dword elapsed);

// Runs while the game is up; returns at once unless the game stage is 2 or
// the launch mode is 2.
void RunGameWindowPhase();
// Idle handler of the game window phase.
bool GameWindowIdle(_dword elapsed);
// The game window's destroy hook runs, then it is destroyed.
void DestroyGameWindow();
// The main window's handler calls this with the window whose size changed:
// pages and game window follow the main window's client area.
void OnMainWindowResized(HWND window);
// True while OnMainWindowResized moves the pages and the game window (the
// size messages that causes are forwarded, not handled again).
bool IsMainWindowResizing();
void ResizeGameWindow();
// Installs the game window's hooks (start-up, once).
void InstallGameWindowHooks();


// ---- a read-only view for tests and the benchmark --------------------------------------

struct LoaderView {
    String mSource;
    String mExpectedMd5;
    String mFile;
    String mErrorText;
    String mDownloadUrl; // address of the running or last loader download
    Array<String> mParamKeys;
    Array<String> mParamValues;
    Array<String> mCdnAddresses;
    int mCdnIndex;
    float mProgress;
    bool mModuleLoaded;
    bool mBlocked;
    bool mRendering;
    bool mDeleteOnUnload;
    int mFocused;
};
LoaderView ViewLoader();
// The loaded module's entry points (all null without one).
LoaderExports LoaderEntryPoints();
