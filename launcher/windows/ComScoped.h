// Scoped owners for COM pointers, VARIANTs and BSTRs, so that every early
// return releases what it took.
#pragma once

#include "common/Types.h"

#include <windows.h>
#include <oleauto.h>

template <typename T>
class ComPtr {
public:
    ComPtr() : mPtr(_null) {}
    // Adopts a reference the caller already holds.
    explicit ComPtr(T* adopted) : mPtr(adopted) {}
    ComPtr(ComPtr&& other) : mPtr(other.mPtr) { other.mPtr = _null; }
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr& operator=(ComPtr&& other) {
        if (this != &other) {
            Reset();
            mPtr = other.mPtr;
            other.mPtr = _null;
        }
        return *this;
    }

    T* Get() const { return mPtr; }
    T* operator->() const { return mPtr; }
    explicit operator bool() const { return mPtr != _null; }

    // For out parameters: drops the current reference first.
    T** Out() {
        Reset();
        return &mPtr;
    }
    void** OutVoid() { return (void**)Out(); }

    void Reset() {
        if (mPtr != _null) {
            T* old = mPtr;
            mPtr = _null;
            old->Release();
        }
    }
    // Hands the reference to the caller.
    T* Detach() {
        T* ptr = mPtr;
        mPtr = _null;
        return ptr;
    }
    // Takes a new reference to ptr.
    void Share(T* ptr) {
        if (ptr != _null)
            ptr->AddRef();
        Reset();
        mPtr = ptr;
    }

    // Asks from for this interface; false (and empty) when it has none.
    bool QueryFrom(IUnknown* from, REFIID iid) {
        Reset();
        return from != _null && SUCCEEDED(from->QueryInterface(iid, (void**)&mPtr)) && mPtr != _null;
    }

private:
    T* mPtr;
};

class ScopedVariant {
public:
    ScopedVariant() { ::VariantInit(&mValue); }
    ~ScopedVariant() { ::VariantClear(&mValue); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;

    VARIANT* operator&() { return &mValue; }
    VARIANT* Ptr() { return &mValue; }
    VARIANT& Value() { return mValue; }
    const VARIANT& Value() const { return mValue; }
    void SetInt(LONG value) {
        ::VariantClear(&mValue);
        mValue.vt = VT_I4;
        mValue.lVal = value;
    }
    // False when the string could not be allocated.
    bool SetString(const _char* text) {
        ::VariantClear(&mValue);
        BSTR copy = ::SysAllocString(text);
        if (copy == _null)
            return false;
        mValue.vt = VT_BSTR;
        mValue.bstrVal = copy;
        return true;
    }

private:
    VARIANT mValue;
};

class ScopedBstr {
public:
    explicit ScopedBstr(const _char* text = _null) : mValue(text != _null ? ::SysAllocString(text) : _null) {}
    ~ScopedBstr() { ::SysFreeString(mValue); }
    ScopedBstr(const ScopedBstr&) = delete;
    ScopedBstr& operator=(const ScopedBstr&) = delete;

    BSTR Get() const { return mValue; }
    BSTR* Out() {
        ::SysFreeString(mValue);
        mValue = _null;
        return &mValue;
    }
    UINT Length() const { return ::SysStringLen(mValue); }

private:
    BSTR mValue;
};
