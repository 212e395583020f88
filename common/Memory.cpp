/*
 * Provides the engine heap over the process heap, logging exhaustion. It also implements shared
 * buffers: malloc blocks whose payload follows two dwords, a magic value and a reference count
 * changed with interlocked operations. Alongside these it keeps the recorded UI thread id.
 */
#include "common/Memory.h"
#include "common/Log.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

namespace Memory {

static const _dword _MAX_ALLOCATION = 0x7FFFFFFE;

void* Allocate(_dword size) {
    if (size == 0 || size > _MAX_ALLOCATION)
        return _null;
    void* pointer = ::HeapAlloc(::GetProcessHeap(), 0, size);
    // Exhaustion is logged and asserted, but null is still returned.
    if (pointer == _null) {
        Log::Error(L"[KL] Out of memory");
        MC_ASSERT(pointer != _null);
    }
    return pointer;
}

void Free(void* pointer) {
    if (pointer != _null)
        ::HeapFree(::GetProcessHeap(), 0, pointer);
}

} // namespace Memory

namespace SharedBuffer {

static _dword* Header(const void* payload) {
    return (_dword*)((_byte*)payload - 8);
}

void* Create(_dword size, const void* source) {
    if (size == 0 || size > 0x7FFFFFFE)
        return _null;
    // The extra 8 bytes hold the header; the sum is formed in size_t, so the largest size cannot
    // wrap.
    _dword* block = (_dword*)malloc((size_t)size + 8);
    if (block == _null)
        return _null;
    block[0] = _MAGIC;
    // A new buffer has one reference, its creator's.
    block[1] = 1;
    if (source != _null)
        memcpy(block + 2, source, size);
    return block + 2;
}

void* AddRef(void* payload) {
    if (payload == _null)
        return _null;
    _dword* realbuffer = Header(payload);
    // Rejects payloads not made by Create or already freed.
    if (!MC_ASSERT(( (_dword*) realbuffer )[0] == 0x4642544E))
        return payload;
    if (!MC_ASSERT(( (_dword*) realbuffer )[1] >= 1))
        return payload;
    ::InterlockedIncrement((volatile LONG*)&realbuffer[1]);
    return payload;
}

bool Release(void* payload) {
    if (payload == _null)
        return true;
    _dword* realbuffer = Header(payload);
    if (!MC_ASSERT(( (_dword*) realbuffer )[0] == 0x4642544E))
        return false;
    if (!MC_ASSERT(( (_dword*) realbuffer )[1] >= 1))
        return false;
    // Only the release that brings the count to 0 frees the block; the others return false.
    if (::InterlockedDecrement((volatile LONG*)&realbuffer[1]) > 0)
        return false;
    realbuffer[0] = 0; // a stale holder now fails the magic check
    free(realbuffer);
    return true;
}

_dword References(const void* payload) {
    return payload != _null ? Header(payload)[1] : 0;
}

} // namespace SharedBuffer

namespace UIThread {

static volatile _dword sThreadId = 0;

void Set(_dword threadId) { sThreadId = threadId; }
_dword Get() { return sThreadId; }
// A zero id means "not recorded", so no thread is current before Set.
bool IsCurrent() { return sThreadId != 0 && sThreadId == ::GetCurrentThreadId(); }

} // namespace UIThread
