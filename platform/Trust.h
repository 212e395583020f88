// Code-signature checks applied to executables before they are trusted.
#pragma once

#include "common/String.h"

namespace Trust {

enum SignatureState {
    _UNSIGNED,  // no embedded signature (or no file)
    _BROKEN,    // a signature that does not match the file
    _UNTRUSTED, // intact, but its certificate chain ends in an untrusted root
    _TRUSTED,
};

SignatureState CheckSignature(StringPtr path);

// True only when the file's embedded signature verifies with a trusted
// certificate (no user interface, no revocation checking).
bool IsSigned(StringPtr path);
// The simple display name of the signing certificate, or empty. This does not
// verify anything: callers apply IsSigned as well.
String SignerName(StringPtr path);

} // namespace Trust
