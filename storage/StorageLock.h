// The storage lock: one recursive lock per resource manager, shared by every
// archive and stream it owns. Archives and streams only hold a pointer to it;
// a null pointer means "no manager", and then nothing is locked.
#pragma once

#include "common/Types.h"

class StorageLock {
public:
    StorageLock();
    ~StorageLock();

    void Enter();
    void Leave();

private:
    StorageLock(const StorageLock&) = delete;
    StorageLock& operator=(const StorageLock&) = delete;

    // A CRITICAL_SECTION, kept opaque so that this header stays free of
    // <windows.h>; sized for both targets.
    alignas(8) _byte mSection[64];
};

// Holds the lock for one scope; tolerates a null lock.
class StorageLockScope {
public:
    explicit StorageLockScope(StorageLock* lock) : mLock(lock) {
        if (mLock != _null)
            mLock->Enter();
    }
    ~StorageLockScope() {
        if (mLock != _null)
            mLock->Leave();
    }

private:
    StorageLockScope(const StorageLockScope&) = delete;
    StorageLockScope& operator=(const StorageLockScope&) = delete;

    StorageLock* mLock;
};
