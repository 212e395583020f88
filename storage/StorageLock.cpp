/*
 * Implements StorageLock over a Win32 critical section that lives inside the object's own 64-byte
 * buffer; the static_assert stops the build if the section outgrows it.
 */
#include "storage/StorageLock.h"

#include <windows.h>

static_assert(sizeof(CRITICAL_SECTION) <= 64, "StorageLock keeps its section inline");

StorageLock::StorageLock() { ::InitializeCriticalSection((CRITICAL_SECTION*)mSection); }

StorageLock::~StorageLock() { ::DeleteCriticalSection((CRITICAL_SECTION*)mSection); }

void StorageLock::Enter() { ::EnterCriticalSection((CRITICAL_SECTION*)mSection); }

void StorageLock::Leave() { ::LeaveCriticalSection((CRITICAL_SECTION*)mSection); }
