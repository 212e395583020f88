// Preload packs: a folder of game data prepared beside the launcher (on a
// distribution medium, say) that is brought into the install folder. Plain
// files are copied; the pack's hash archive is merged resource by resource
// into the installed one, so data the player already downloaded stays and
// the pack's resources are added or replace older ones.
//
// The resource manager exists only for the duration of one merge: made for
// it and released before the merge returns (unless someone else had made it
// first), so scripts are read from disk again afterwards.
#pragma once

#include "common/String.h"

struct PreloadMergeCounts {
    _dword mAdded;
    _dword mReplaced;
    // Resources the installed archive did not take (each logged).
    _dword mFailed;
};

class IDataArchive;
class IResourceManager;

// The merge itself over two open archives: every resource of source is
// read whole (expanded) and written into destination with its digest. A
// resource that cannot be read stops the walk (damaged source); a failed
// write is counted and the walk goes on. False after either.
bool MergeArchiveResources(IResourceManager* manager, IDataArchive* source, IDataArchive* destination,
                           PreloadMergeCounts* counts);

// Merges the hash archive at sourcePath into the one at destinationPath
// (named destinationName in the resource manager). False when either cannot
// be opened (the destination for writing), when the source is damaged
// (refused or unknown records, a resource that cannot be read whole; nothing
// is written from such a pack past the damage) or when a write failed.
bool MergePreloadArchive(StringPtr sourcePath, StringPtr destinationPath, StringPtr destinationName,
                         PreloadMergeCounts* counts);

// Brings the pack folder <name> (relative to the current folder) into the
// install folder: "wexel3d.lod", <name>.wob and <name>.woc copied when
// present; <name>.wod copied whole when the install folder has none, else
// merged. A name that is not a plain folder name is refused.
bool InstallPreloadPack(StringPtr name, StringPtr installFolder);
