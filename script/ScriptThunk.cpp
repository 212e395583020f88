/*
 * Publishes a class's type id as an int32 typeid and its name as a wstring typestr, registering
 * each twice: once with the flag true and once with false.
 */
#include "script/ScriptThunk.h"
#include "common/Variable.h"

void RegisterScriptTypeConstants(IScriptManager* manager, StringPtr name, int typeId) {
    Variable id(L"typeid", Variable::_TYPE_INT32);
    id.SetInt32(typeId);
    Variable text(L"typestr", Variable::_TYPE_WSTRING);
    text.SetString(name);
    manager->RegisterConstant(L"typeid", id, true);
    manager->RegisterConstant(L"typeid", id, false);
    manager->RegisterConstant(L"typestr", text, true);
    manager->RegisterConstant(L"typestr", text, false);
}
