// The base of every native object that scripts can see, and the record that
// ties one such object to its script table.
#pragma once

#include "common/Queue.h"

class ScriptObject;

// One per bound object; made by binding, freed when the object is forgotten.
struct ScriptBinding {
    _byte mPinned;        // 1 while the object's table is in the pin map
    _byte mOwnFieldTable; // bound with a private field table
    int mNativeHolds;     // while above 0 the release hook keeps the object
    // Strong registry references taken by Pin, released oldest first.
    Queue<int> mPins;

    // Bookkeeping of the manager (not visible to scripts).
    ScriptObject* mObject;
    const void* mClass;    // identity of the class the object was bound as
    const void* mMeta;     // identity of the object table's metatable
    int mState;            // index of the script state holding the table
    int mCondemnedSlot;    // while the release hook runs: its slot, else -1
    ScriptBinding* mPrev;  // list of every bound object, for the release hook
    ScriptBinding* mNext;
};

class ScriptObject {
public:
    ScriptObject() : mBinding(_null), mCallState(0) {}
    // Forgets the binding: the object's table stays a plain table that leads
    // nowhere.
    virtual ~ScriptObject();

    ScriptBinding* mBinding;
    int mCallState; // 2 while one of its native methods runs for a script

private:
    ScriptObject(const ScriptObject&);
    ScriptObject& operator=(const ScriptObject&);
};
