// The profiler of script and native calls, and the allocation tracker.
//
// The profiler costs nothing while off: no hook is installed. Script
// functions are timed by a call/return hook, native ones by the call
// protocol of the binding; both share the records and the call stack.
#include "script/LuaScriptManager.h"
#include "common/Log.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "common/Time.h"

#include <lua.hpp>
#include <stdlib.h>

namespace {

// The manager whose records the hook updates; the hook receives only the lua_State, so
// SetProfiling stores the owner here, and only one manager is profiled at a time.
LuaScriptManager* sHookOwner = _null;
const bool _false = false;

// Hashes a function address into a bucket after dropping the low three bits.
_dword BucketOf(const void* key) {
    return (_dword)(((uintptr_t)key >> 3) % LuaScriptManager::_PROFILE_BUCKETS);
}

// One line of the dump, with times already converted to milliseconds.
struct DumpEntry {
    ScriptProfileRecord* mRecord;
    double mTotal;
    double mAverage;
    _dword mCalls;
};

// Insertion sort from largest to smallest. The strict comparison keeps it stable, so after the
// second sort by average, ties keep their order by total.
void SortDescending(Array<DumpEntry>& entries, bool byAverage) {
    DumpEntry* items = entries.Items();
    _dword count = entries.Length();
    for (_dword i = 1; i < count; i++) {
        DumpEntry item = items[i];
        double value = byAverage ? item.mAverage : item.mTotal;
        _dword j = i;
        while (j > 0 && (byAverage ? items[j - 1].mAverage : items[j - 1].mTotal) < value) {
            items[j] = items[j - 1];
            j--;
        }
        items[j] = item;
    }
}

// At most this many records are printed per ordering.
const _dword _DUMP_LINES = 100;

} // namespace

// Walks the chain of the key's bucket; null when the function has not been seen.
ScriptProfileRecord* LuaScriptManager::FindRecord(const void* key) {
    for (ScriptProfileRecord* p = mProfileBuckets[BucketOf(key)]; p != _null; p = p->mNextInBucket)
        if (p->mKey == key)
            return p;
    return _null;
}

// Pushes a new record at the head of its bucket's chain without looking for an existing one, so
// callers check FindRecord first.
ScriptProfileRecord* LuaScriptManager::AddRecord(const void* key) {
    ScriptProfileRecord* record = new ScriptProfileRecord();
    record->mCFunc = false;
    // -1 marks a record with no known line.
    record->mLine = -1;
    record->mCalls = 0;
    record->mStart = 0;
    record->mTotal = 0;
    record->mKey = key;
    _dword bucket = BucketOf(key);
    record->mNextInBucket = mProfileBuckets[bucket];
    mProfileBuckets[bucket] = record;
    mProfileCount++;
    return record;
}

// Frees every record and empties the call stack; mProfStack entries point at records, so both must
// be cleared together.
void LuaScriptManager::ClearProfile() {
    for (_dword i = 0; i < _PROFILE_BUCKETS; i++) {
        while (mProfileBuckets[i] != _null) {
            ScriptProfileRecord* next = mProfileBuckets[i]->mNextInBucket;
            delete mProfileBuckets[i];
            mProfileBuckets[i] = next;
        }
    }
    mProfileCount = 0;
    mProfStack.Clear();
}

// Setting the current value again does nothing. Without a state the flag is stored, but this call
// installs no hook.
void LuaScriptManager::SetProfiling(bool on) {
    if (on == mProfiling)
        return;
    mProfiling = on;
    if (mLuaState == _null)
        return;
    if (on) {
        // sHookOwner is set before the hook is installed, so the hook finds its manager from the
        // first event; only call and return events are hooked.
        sHookOwner = this;
        lua_sethook(mLuaState, ProfileHook, LUA_MASKCALL | LUA_MASKRET, 0);
    } else {
        lua_sethook(mLuaState, _null, 0, 0);
        // Pending entries would otherwise be closed against stale start times later.
        mProfStack.Clear();
    }
}

bool LuaScriptManager::IsProfiling() { return mProfiling; }
void LuaScriptManager::SetCostThreshold(int milliseconds) { mCostThreshold = milliseconds; }
int LuaScriptManager::CostThreshold() { return mCostThreshold; }

void LuaScriptManager::ProfileHook(lua_State* L, lua_Debug* debug) {
    LuaScriptManager* manager = sHookOwner;
    if (manager == _null || !manager->mProfiling)
        return;
    // The 'f' option pushes the running function; its address is the record key, and the pop
    // restores the stack of the hooked code.
    if (lua_getinfo(L, "Sfn", debug) == 0)
        return;
    const void* key = lua_topointer(L, -1);
    lua_pop(L, 1);
    // Native functions are timed by their call protocol.
    if (debug->what != _null && debug->what[0] == 'C')
        return;
    // Any event other than a call is handled as a return and closes the top entry.
    if (debug->event == LUA_HOOKCALL) {
        ScriptProfileRecord* p = manager->FindRecord(key);
        // Name, source and line are captured only on the first call of a function.
        if (p == _null) {
            p = manager->AddRecord(key);
            p->mName = Encoding::FromUtf8(debug->name != _null ? debug->name : "");
            p->mSource = Encoding::FromUtf8(debug->short_src);
            p->mLine = debug->linedefined;
            p->mCFunc = false;
        }
        MC_ASSERT(p != _null && p->mCFunc == _false);
        // Counter ticks are stored; conversion to milliseconds happens only when reported.
        p->mStart = Time::Counter();
        manager->mProfStack.Append(p);
    } else {
        manager->ProfileReturn(false, key);
    }
}

void LuaScriptManager::ProfileNativeBegin(const ScriptNative* function) {
    // The native pointer is read as its closure data, whose record must already exist with mCFunc
    // set.
    const ScriptClosureData* data = (const ScriptClosureData*)function;
    ScriptProfileRecord* p = data != _null ? data->mProfile : _null;
    bool it = p != _null;
    if (!MC_ASSERT(it) || !MC_ASSERT(p != _null && p->mCFunc))
        return;
    p->mStart = Time::Counter();
    mProfStack.Append(p);
}

// The pointer only names the call; ProfileReturn closes whatever entry is on top.
void LuaScriptManager::ProfileNativeEnd(const ScriptNative* function) { ProfileReturn(true, function); }

void LuaScriptManager::ProfileReturn(bool cfunc, const void* key) {
    (void)key;
    if (!MC_ASSERT(mProfStack.Length( ) > 0))
        return;
    // Calls and returns are matched by stack position, not by key.
    ScriptProfileRecord* p = mProfStack[mProfStack.Length() - 1];
    // Returns from calls that began before profiling (or outside this
    // protected call) stop at the marker.
    if (p == _null)
        return;
    mProfStack.RemoveAt(mProfStack.Length() - 1);
    MC_ASSERT(p !=_null && p->mCFunc == cfunc);
    _qword now = Time::Counter();
    // elapsed is in counter ticks; mTotal adds up ticks and DumpProfile converts them.
    _qword elapsed = now - p->mStart;
    p->mCalls++;
    p->mTotal += elapsed;
    double ms = Time::ElapsedMs(p->mStart, now);
    // A threshold below 1 disables slow-call logging; with threshold 5, a 7.2 ms call is logged
    // and a 5.0 ms call is not.
    if (mCostThreshold >= 1 && ms > (double)mCostThreshold)
        WriteSlowCall(p, ms);
}

// Closes every entry above the nearest null marker as if it returned now, charging each the time
// so far, then removes the marker.
void LuaScriptManager::ProfileUnwindToMarker() {
    bool finish = false;
    while (mProfStack.Length() > 0) {
        ScriptProfileRecord* p = mProfStack[mProfStack.Length() - 1];
        if (p == _null) {
            mProfStack.RemoveAt(mProfStack.Length() - 1);
            finish = true;
            break;
        }
        ProfileReturn(p->mCFunc, p->mKey);
    }
    // Emptying the stack without meeting a marker trips the assertion.
    MC_ASSERT(finish);
}

// Native records without a source show an empty location, script ones 'Unknown'.
void LuaScriptManager::WriteSlowCall(const ScriptProfileRecord* p, double ms) {
    Log::Trace(L"[LS] Cost too much time, threshold is %ld ms", (long)mCostThreshold);
    Log::Trace(L"");
    if (!p->mSource.IsEmpty())
        Log::Trace(L"  [%ls], %ls, (%ls:%d), cost %3.2f ms", p->mCFunc ? L"C" : L"Lua", p->mName.Text(),
                   p->mSource.Text(), p->mLine, ms);
    else
        Log::Trace(L"  [%ls], %ls, (%ls), cost %3.2f ms", p->mCFunc ? L"C" : L"Lua", p->mName.Text(),
                   p->mCFunc ? L"" : L"Unknown", ms);
    Log::Trace(L"");
}

// Collects records that have calls, then resets their counters, so each dump covers the time since
// the previous one; records with no calls are skipped, not freed.
void LuaScriptManager::DumpProfile() {
    Array<DumpEntry> entries;
    for (_dword i = 0; i < _PROFILE_BUCKETS; i++) {
        for (ScriptProfileRecord* p = mProfileBuckets[i]; p != _null; p = p->mNextInBucket) {
            if (p->mCalls == 0)
                continue;
            DumpEntry entry;
            entry.mRecord = p;
            entry.mCalls = p->mCalls;
            entry.mTotal = Time::ElapsedMs(0, p->mTotal);
            // mCalls is nonzero here: 30 ms over 4 calls gives 7.5 ms.
            entry.mAverage = entry.mTotal / p->mCalls;
            entries.Append(entry);
            p->mCalls = 0;
            p->mTotal = 0;
        }
    }
    Log::Trace(L"[LS] Dump lua profile Begin");
    Log::Trace(L"");
    // Prints the list twice, first by total, then by average.
    for (int order = 0; order < 2; order++) {
        bool byAverage = order == 1;
        SortDescending(entries, byAverage);
        Log::Trace(byAverage ? L"[LS] Order by avg call cost (ms)" : L"[LS] Order by total call cost (ms)");
        // 130 entries print 100 lines and then '30 more ...'.
        _dword shown = entries.Length() < _DUMP_LINES ? entries.Length() : _DUMP_LINES;
        for (_dword i = 0; i < shown; i++) {
            const DumpEntry& e = entries[i];
            const ScriptProfileRecord* p = e.mRecord;
            const _char* kind = p->mCFunc ? L"C" : L"Lua";
            bool hasSource = !p->mSource.IsEmpty();
            if (!byAverage && hasSource)
                Log::Trace(L"  [%ls], %ls, (%ls:%d), called %d time(s), total call cost %3.2f ms, avg %3.2f ms", kind,
                           p->mName.Text(), p->mSource.Text(), p->mLine, (int)e.mCalls, e.mTotal, e.mAverage);
            else if (!byAverage)
                Log::Trace(L"  [%ls], %ls, (%ls), called %d time(s), total call cost %3.2f ms, avg %3.2f ms", kind,
                           p->mName.Text(), p->mCFunc ? L"" : L"Unknown", (int)e.mCalls, e.mTotal, e.mAverage);
            else if (hasSource)
                Log::Trace(L"  [%ls], %ls, (%ls:%d), called %d time(s), avg call cost %3.2f ms", kind, p->mName.Text(),
                           p->mSource.Text(), p->mLine, (int)e.mCalls, e.mAverage);
            else
                Log::Trace(L"  [%ls], %ls, (Unknown), called %d time(s), avg call cost %3.2f ms", kind,
                           p->mName.Text(), (int)e.mCalls, e.mAverage);
        }
        if (entries.Length() > _DUMP_LINES)
            Log::Trace(L"  %d more ...", (int)(entries.Length() - _DUMP_LINES));
        Log::Trace(L"");
    }
    Log::Trace(L"[LS] Dump lua profile finished");
}

// ---- allocation tracking ------------------------------------------------------

void* LuaScriptManager::TrackingAlloc(void* data, void* block, size_t oldSize, size_t newSize) {
    // data is this manager, registered through lua_setallocf; every request is passed on to the
    // saved allocator, and tracking only adds bookkeeping.
    LuaScriptManager* manager = (LuaScriptManager*)data;
    lua_Alloc original = (lua_Alloc)manager->mOriginalAlloc;
    // Only growing requests are counted; mInAllocHook keeps an allocation made while recording a
    // site from being recorded in turn.
    if (newSize > oldSize && !manager->mInAllocHook && manager->mLuaState != _null) {
        manager->mInAllocHook = true;
        lua_State* L = manager->mLuaState;
        lua_Debug debug;
        String site;
        // The innermost script function is the allocation site.
        for (int level = 0; level < 4; level++) {
            if (lua_getstack(L, level, &debug) == 0)
                break;
            if (lua_getinfo(L, "Sln", &debug) == 0 || (debug.what != _null && debug.what[0] == 'C'))
                continue;
            // Key of source, current line and function name, e.g. 'main.lua:12:update'.
            site = FormatString(L"%hs:%d:%hs", debug.short_src, debug.currentline,
                                debug.name != _null ? debug.name : "");
            break;
        }
        if (!site.IsEmpty()) {
            AllocSite* found = _null;
            // Linear search over all known sites.
            for (AllocSite& entry : manager->mAllocSites)
                if (entry.mSite == site) {
                    found = &entry;
                    break;
                }
            if (found == _null) {
                AllocSite entry;
                entry.mSite = site;
                entry.mBytes = 0;
                entry.mCount = 0;
                found = &manager->mAllocSites[manager->mAllocSites.Append(entry)];
            }
            // The growth is counted, not the new size: a block resized from 16 to 48 bytes adds
            // 32.
            found->mBytes += newSize - oldSize;
            found->mCount++;
        }
        manager->mInAllocHook = false;
    }
    return original(manager->mOriginalAllocData, block, oldSize, newSize);
}

// A positive threshold starts tracking or only updates the threshold; zero or less restores the
// allocator, dumps and clears the sites.
void LuaScriptManager::TrackAllocations(int threshold) {
    if (mLuaState == _null)
        return;
    if (threshold > 0) {
        // The original allocator is saved only on the first start, so a second start never saves
        // TrackingAlloc as the original.
        if (mAllocThreshold <= 0) {
            void* original = _null;
            mOriginalAlloc = (void*)lua_getallocf(mLuaState, &original);
            mOriginalAllocData = original;
            lua_setallocf(mLuaState, TrackingAlloc, this);
        }
        mAllocThreshold = threshold;
        return;
    }
    // A positive threshold means TrackingAlloc is installed.
    if (mAllocThreshold > 0 && mOriginalAlloc != _null)
        lua_setallocf(mLuaState, (lua_Alloc)mOriginalAlloc, mOriginalAllocData);
    DumpAllocations();
    mAllocSites.Clear();
    mAllocThreshold = -1;
    mOriginalAlloc = _null;
    mOriginalAllocData = _null;
}

void LuaScriptManager::DumpAllocations() {
    Log::Trace(L"[LS] Dump Lua Alloc Begin");
    Log::Trace(L"[LS] Order by total alloc size (byte)");
    Array<AllocSite*> sites;
    // Only sites whose total bytes reach the threshold are listed.
    for (AllocSite& site : mAllocSites)
        if ((long long)site.mBytes >= (long long)mAllocThreshold)
            sites.Append(&site);
    // Insertion sort, largest total first.
    for (_dword i = 1; i < sites.Length(); i++) {
        AllocSite* item = sites[i];
        _dword j = i;
        while (j > 0 && sites[j - 1]->mBytes < item->mBytes) {
            sites[j] = sites[j - 1];
            j--;
        }
        sites[j] = item;
    }
    for (AllocSite* site : sites)
        Log::Trace(L"%ls\t\t%d\t%d\t%d", site->mSite.Text(), (int)site->mBytes, (int)site->mCount,
                   site->mCount > 0 ? (int)(site->mBytes / site->mCount) : 0);
    Log::Trace(L"[LS] Dump Lua Alloc End");
}
