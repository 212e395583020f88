// Resource names that arrive from outside the program: entries of
// downloaded manifests and of zip files. Such a name later becomes a path
// under an archive's folder (the disk archive resolves manifest keys into
// names; downloaders store what they fetch under the manifest's names), so
// it is checked once, where it enters, instead of at every use.
#pragma once

#include "common/String.h"

namespace RemoteName {

// Whether a name already in canonical form (ResourceName::Canonical) stays
// inside whatever folder it is joined to: not empty, not absolute, not
// rooted, no drive or stream colon, no "." or ".." segment (canonical
// forms keep them only where they would climb out), no empty segment, no
// character Windows refuses in file names, no device name (con, nul,
// com1...) as a segment.
bool StaysInside(StringPtr canonical);
// Whether a name as given (before canonicalisation) has a ".." segment.
// The canonical form resolves such steps and holds them at the top, so the
// result stays inside; but a name from outside that tries to climb is
// refused rather than quietly stored somewhere else.
bool ClimbsUp(StringPtr raw);

} // namespace RemoteName
