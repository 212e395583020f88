// The few changes to a Windows executable's layout that branding needs
// before the system's resource-update functions can do their part.
//
// Not every implementation of those functions can grow a resource section
// that other sections follow (Wine's refuses unless the resources end the
// file), and the linker puts the relocations and the debug link after the
// resources. Those trailing sections are position-independent: nothing
// refers to where they are but a data directory. So the resources are moved
// behind them: the trailing sections take the resources' place, the
// resources go last, and every resource data entry (an address, unlike the
// directory's own offsets) is moved with them. The resources' size in the
// file is padded to their size in memory, so that a writer growing them
// grows file, section and image alike. The COFF string table (which holds
// the long section names) moves in front of them too. Any other section
// after the resources, or data appended to the file, is refused rather
// than guessed at.
#pragma once

#include "common/ByteBuffer.h"
#include "common/String.h"

namespace PeLayout {

// True when the bytes are a PE32 or PE32+ executable with a section table.
bool IsExecutable(const ByteBuffer& file);
// Drops an Authenticode signature, which no longer matches once resources
// change: the certificate table at the end goes, and so does its entry.
// True when there was one.
bool RemoveSignature(ByteBuffer& file);
// Makes the resource section the last one, in the file and in memory.
// moved tells whether the bytes changed; false with a reason when it cannot.
bool MoveResourcesLast(ByteBuffer& file, bool& moved, String& error);

} // namespace PeLayout
