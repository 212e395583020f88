// A code module loaded at run time, owned by one scoped object: the module
// is freed when its owner goes, on every early return.
//
// Downloaded modules are looked for only where they are and in the system
// folder: the folder the module sits in may hold anything else that was
// downloaded, and the current folder must never supply one of its
// dependencies.
#pragma once

#include "common/String.h"

class LoadedModule {
public:
    LoadedModule() : mModule(_null) {}
    ~LoadedModule() { Free(); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // Loads the file (made absolute first) with the search limited to its
    // own folder and the system folder; any module held before is freed.
    // False when it cannot be loaded.
    bool Load(StringPtr path);
    // An exported entry point, or null.
    void* Symbol(const char* name) const;
    // Frees the module (no-op without one).
    void Free();
    bool IsLoaded() const { return mModule != _null; }
    // The module handle as a number, for names that identify the module.
    size_t Id() const { return (size_t)mModule; }

private:
    void* mModule;
};
