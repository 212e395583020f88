// Whether a program the launcher fetched may be started: the new launcher of
// a self-update, the plug-in installer and the hall program.
//
// A program is trusted when its embedded signature verifies and its signer is
// one of the deployment's accepted names, or when its file digest (long text
// form) is one of the deployment's accepted program digests. Everything else
// is refused with a reason; nothing fetched from the network runs unchecked.
#pragma once

#include "common/Array.h"
#include "common/String.h"

struct TrustSettings {
    // config.acceptedSigners: display names of accepted code signers.
    Array<String> mSigners;
    // config.acceptedProgramDigests: file digests in the long text form.
    Array<String> mDigests;
};

// The deployment's values from the script's global `config`; empty lists
// when there is no script engine or no such table.
TrustSettings ReadTrustSettings();

// True when the file may be started; otherwise reason says why not.
bool IsProgramTrusted(StringPtr path, const TrustSettings& settings, String& reason);

// The check with the deployment's settings; a refusal is logged with its
// reason ("[MC] Refused to start %ls: %ls").
bool MayStartProgram(StringPtr path);

// Reads one list of strings from the script's `config` table (non-string
// entries are skipped). Shared with the plug-in settings.
void ReadConfigList(const char* key, Array<String>& values);
// One string value of `config`, empty when missing or not a string.
String ReadConfigText(const char* key);
