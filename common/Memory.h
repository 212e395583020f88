// The engine heap and shared (reference-counted) byte buffers.
#pragma once

#include "common/Types.h"

namespace Memory {

// Engine heap: blocks from the process heap, no header of their own.
// Null for 0 bytes, for sizes above 0x7FFFFFFE and when the heap is exhausted.
void* Allocate(_dword size);
void Free(void* pointer);

} // namespace Memory

// A shared buffer is a byte block with an 8-byte header (magic, references);
// holders keep the payload pointer. Memory streams and archives share data
// through these.
namespace SharedBuffer {

const _dword _MAGIC = 0x4642544E; // "NTBF"

void* Create(_dword size, const void* source = _null);
void* AddRef(void* payload);
// True when the block was freed (or the pointer was null).
bool Release(void* payload);
_dword References(const void* payload);

} // namespace SharedBuffer

// The thread that created the main window; recorded when that window is made.
namespace UIThread {

void Set(_dword threadId);
_dword Get();
bool IsCurrent();

} // namespace UIThread
