// The server information: a small JSON answer from the portal, fetched with
// the browser's cookies once the game is shown, that names the player, the
// current game server, the list of servers and the IM page, and fills the
// menu bar items and the server-change window.
//
// Reading an answer ("parse into a ServerInfo record") is kept apart from
// showing it ("apply to the windows"), so that the operator tool checks an
// answer through exactly the launcher's own parsing.
//
// Things a newcomer gets wrong here:
// - The server list is learnt once per process: later answers only move the
//   current server, by matching server ids (signed answers) or whole
//   addresses (unsigned ones).
// - The list elements are cut out of the raw text (between the first "[" and
//   the first "]", at every ",{"), not taken from the parsed tree; a "]"
//   inside a string therefore ends the list. That is the answer format.
// - Cookies carry the player's login: only their names ever reach a log.
#pragma once

#include "common/Array.h"
#include "common/String.h"

struct LauncherState;

// What the answers taught so far; one record per process, kept across passes.
struct ServerInfo {
    String mStatus;
    String mImFlag;
    String mImUrl;
    String mUserName;
    String mCurrentServer;
    String mLogoutUrl;
    Array<String> mServerNames;
    Array<String> mServerUrls; // as long as mServerNames

    // Everything back to a fresh process (tests).
    void Clear();

    static ServerInfo& Shared();
};

// The names an answer is read with (setInfoServer and the custom menus).
struct ServerInfoKeys {
    ServerInfoKeys();

    String mIdKey;
    String mAltIdKey;
    String mStatusKey;
    String mOkValue;
    String mSignTemplate;
    String mImUrlKey;
    String mImFlagKey;
    String mUserNameKey;
    String mLogoutKey;
    String mCurrentKey;
    String mServerNameKey;
    String mServerUrlKey;
};

// The three answer forms. The signed form with user data (S) and the
// unsigned form (N) carry the user and the server list; the signed form
// without user data (M) carries only the IM address.
enum class ServerInfoVariant { Signed, SignedImOnly, Unsigned };

ServerInfoVariant ChooseServerInfoVariant(const ServerInfoKeys& keys);
// The keys as the script set them.
ServerInfoKeys ServerInfoKeysFromState(const LauncherState& state);

// The word characters after the first "key=" in text (key taken literally),
// else the same for altKey, else "". An empty key is never looked for.
String ExtractServerId(StringPtr text, StringPtr idKey, StringPtr altIdKey);

// The host of url ("http://host/path" gives "host").
String CookieHostOf(StringPtr url);
// The browser's cookies for the host of url (HttpOnly ones too); "" when
// there are none. Logs the cookie names, never their values.
String GetCookies(StringPtr url);

// The address the answer is asked at: "{<idKey>}" replaced by the game page's
// server id (with "S" in front, once, when signed) and "{sign}" by the MD5 of
// the filled-in sign template.
String FormServerInfoAddress(StringPtr infoUrl, StringPtr idKey, StringPtr altIdKey, StringPtr gamePageUrl,
                             StringPtr signTemplate);

// Reads one answer into info as its variant says. True when the status equals
// the ok value (only then is anything but mStatus changed).
bool ParseServerInfo(const char* bytes, _dword length, const ServerInfoKeys& keys, ServerInfoVariant variant,
                     StringPtr gamePageUrl, ServerInfo& info);

// Stops the shared download and starts the request of the answer.
void StartServerInfo(StringPtr infoUrl, StringPtr idKey, StringPtr altIdKey, StringPtr gamePageUrl,
                     StringPtr signTemplate);
// The launcher's own form: the settings of the script and the game page's
// current address.
void StartServerInfo();
// The game phase's idle poll: once the answer is in, reads it, applies it
// and starts the plug-in download in the same record. True when the answer
// was handled now.
bool PollServerInfo();
// What the launcher does with an answer that arrived (the bytes of the
// shared download); split from the poll for tests.
void HandleServerInfoAnswer(const char* bytes, _dword length);
// Shows the record in the menu bar and in frame window 1.
void ApplyServerInfo(const ServerInfo& info);
