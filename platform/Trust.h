// Code-signature checks applied to executables before they are trusted.
#pragma once

#include "common/String.h"

namespace Trust {

// True only when the file's embedded signature verifies with a trusted
// certificate (no user interface, no revocation checking).
bool IsSigned(StringPtr path);
// The simple display name of the signing certificate, or empty. This does not
// verify anything: callers apply IsSigned as well.
String SignerName(StringPtr path);

} // namespace Trust
