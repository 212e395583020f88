// An MD5 that is not ours: the one the system exports from advapi32
// (MD5Init/MD5Update/MD5Final). Tests check digests against it, including the
// raw state after whole blocks; the benchmark measures against it.
#pragma once

#include <windows.h>

struct ReferenceMd5Context {
    ULONG count[2];
    ULONG state[4];
    unsigned char input[64];
    unsigned char digest[16];
};

class ReferenceMd5 {
public:
    ReferenceMd5() {
        HMODULE module = ::LoadLibraryW(L"advapi32.dll");
        mInit = (InitFunction)(void*)::GetProcAddress(module, "MD5Init");
        mUpdate = (UpdateFunction)(void*)::GetProcAddress(module, "MD5Update");
        mFinal = (FinalFunction)(void*)::GetProcAddress(module, "MD5Final");
    }
    bool Available() const { return mInit != nullptr && mUpdate != nullptr && mFinal != nullptr; }
    void Init(ReferenceMd5Context& context) const { mInit(&context); }
    void Update(ReferenceMd5Context& context, const void* bytes, unsigned int count) const {
        mUpdate(&context, (const unsigned char*)bytes, count);
    }
    void Final(ReferenceMd5Context& context) const { mFinal(&context); }

private:
    typedef void(WINAPI* InitFunction)(ReferenceMd5Context*);
    typedef void(WINAPI* UpdateFunction)(ReferenceMd5Context*, const unsigned char*, unsigned int);
    typedef void(WINAPI* FinalFunction)(ReferenceMd5Context*);
    InitFunction mInit = nullptr;
    UpdateFunction mUpdate = nullptr;
    FinalFunction mFinal = nullptr;
};
