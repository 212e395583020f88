// Resources embedded in the executable, of the engine's resource type
// "WEXELRES": the default scripts, skin images and the packed loader.
#pragma once

#include "common/ByteBuffer.h"
#include "common/String.h"

namespace Resource {

// The resource type of everything the launcher embeds by file name; mctool
// brand writes resources of this type into a built launcher.
const _char* const _RESOURCE_TYPE = L"WEXELRES";

// Copies the running executable's resource of that name into the buffer,
// which owns the copy. False for an empty name, a missing resource or an
// empty one; the buffer is then left as it was. Names compare without case.
bool LoadEmbedded(StringPtr name, ByteBuffer& buffer);
// The same from another loaded module (an executable mapped as data, say).
bool LoadEmbeddedFrom(void* module, StringPtr name, ByteBuffer& buffer);

} // namespace Resource
