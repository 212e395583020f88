// A scoped kernel HANDLE for the few places in the foundation library that
// touch files directly (the platform layer sits above it and cannot be used).
#pragma once

#include "common/Types.h"

#include <windows.h>

class Win32Handle {
public:
    explicit Win32Handle(HANDLE handle = INVALID_HANDLE_VALUE) : mHandle(handle) {}
    ~Win32Handle() { Close(); }
    Win32Handle(const Win32Handle&) = delete;
    Win32Handle& operator=(const Win32Handle&) = delete;

    bool IsValid() const { return mHandle != INVALID_HANDLE_VALUE && mHandle != _null; }
    operator HANDLE() const { return mHandle; }
    // False when the close itself failed (for files: data may not be written).
    bool Close() {
        bool closed = true;
        if (IsValid())
            closed = ::CloseHandle(mHandle) != 0;
        mHandle = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE mHandle;
};
