// One static instance per type, made on first use.
#pragma once

#include "common/Types.h"

template <typename T>
class Singleton {
public:
    static T& Instance() {
        if (sSingleton == _null)
            Create();
        return *sSingleton;
    }
    static bool Exists() { return sSingleton != _null; }

protected:
    static void Create() {
        // A second creation is a programming error.
        if (!MC_ASSERT(sSingleton == _null))
            return;
        static T sInstance;
        sSingleton = &sInstance;
    }

private:
    static T* sSingleton;
};

template <typename T>
T* Singleton<T>::sSingleton = _null;
