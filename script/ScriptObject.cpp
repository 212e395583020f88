/*
 * Destroying a bound object has the script manager forget it, then clears its binding.
 */
#include "script/ScriptObject.h"
#include "common/Log.h"
#include "script/IScriptManager.h"

ScriptObject::~ScriptObject() {
    if (mBinding != _null && gGlobal->mScriptManager != _null)
        gGlobal->mScriptManager->ForgetObject(this);
    mBinding = _null;
}
