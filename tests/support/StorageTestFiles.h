// Pack files for the storage tests: one held in memory (fast, and it counts
// any attempt to read outside the file), and one that wraps another and
// fails chosen writes, as a full disk or a broken device would.
#pragma once

#include "storage/PackFile.h"

#include <string.h>
#include <string>

class MemoryPackFile : public PackFile {
public:
    explicit MemoryPackFile(std::string bytes = std::string(), size_t limit = 64u << 20)
        : mBytes(std::move(bytes)), mLimit(limit), mOutsideReads(0) {}

    bool ReadAt(_dword offset, void* buffer, _dword size) override {
        if ((size_t)offset + size > mBytes.size()) {
            mOutsideReads++;
            mLastOutside = std::to_string(offset) + "+" + std::to_string(size) + " of " + std::to_string(mBytes.size());
            return false;
        }
        memcpy(buffer, mBytes.data() + offset, size);
        return true;
    }
    bool WriteAt(_dword offset, const void* buffer, _dword size) override {
        if ((size_t)offset + size > mLimit)
            return false;
        if ((size_t)offset + size > mBytes.size())
            mBytes.resize((size_t)offset + size);
        memcpy(&mBytes[offset], buffer, size);
        return true;
    }
    _qword Length() override { return mBytes.size(); }
    bool Truncate(_dword length) override {
        mBytes.resize(length);
        return true;
    }

    const std::string& Bytes() const { return mBytes; }
    int OutsideReads() const { return mOutsideReads; }
    const std::string& LastOutside() const { return mLastOutside; }

private:
    std::string mBytes;
    size_t mLimit;
    int mOutsideReads;
    std::string mLastOutside;
};

// Fails the n-th write after Arm(n) (1 = the next one), and every write
// while the failure lasts when sticky.
class FailingPackFile : public PackFile {
public:
    explicit FailingPackFile(PackFile* inner) : mInner(inner), mCountdown(0), mSticky(false), mFailed(0) {}
    ~FailingPackFile() override { delete mInner; }

    void Arm(int n, bool sticky = false) {
        mCountdown = n;
        mSticky = sticky;
    }
    void Disarm() { mCountdown = 0; mSticky = false; }
    int Failed() const { return mFailed; }

    bool ReadAt(_dword offset, void* buffer, _dword size) override { return mInner->ReadAt(offset, buffer, size); }
    bool WriteAt(_dword offset, const void* buffer, _dword size) override {
        if (mCountdown > 0 && --mCountdown == 0) {
            mFailed++;
            if (mSticky)
                mCountdown = 1;
            return false;
        }
        return mInner->WriteAt(offset, buffer, size);
    }
    _qword Length() override { return mInner->Length(); }
    bool Truncate(_dword length) override { return mInner->Truncate(length); }

private:
    PackFile* mInner;
    int mCountdown;
    bool mSticky;
    int mFailed;
};
