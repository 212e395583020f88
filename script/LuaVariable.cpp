// Engine values (Variable) to script values and back.
#include "script/LuaScriptManager.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "common/Variable.h"

#include <lua.hpp>
#include <stdlib.h>
#include <windows.h>

namespace {

// Script tables may refer to themselves; deeper nesting reads as none.
const int _MAX_DEPTH = 32;

// Pushes the text as UTF-8 from a buffer that the encoder allocates and free releases; with no
// buffer an empty string is pushed.
void PushText(lua_State* L, StringPtr text) {
    _dword produced = 0;
    char* bytes = Encoding::Utf16ToUtf8(_null, 0, text.Text(), -1, &produced);
    lua_pushlstring(L, bytes != _null ? bytes : "", bytes != _null ? produced : 0);
    free(bytes);
}

// lua_tolstring turns a number at index into a string in its stack slot, so number keys met during
// lua_next are read with lua_tonumber instead; other non-strings give an empty String.
String ToText(lua_State* L, int index) {
    size_t length = 0;
    const char* bytes = lua_tolstring(L, index, &length);
    return bytes != _null ? Encoding::FromUtf8(bytes, (int)length) : String();
}

} // namespace

// Leaves the script form of value on top: arrays become 1-based sequences, tables become keyed
// tables and unknown types become nil.
void LuaScriptManager::PushVariable(lua_State* L, const Variable& value, ScriptObject* target) {
    // Each nesting level checks again, so a stack that cannot grow gives nil instead of
    // overflowing.
    if (!lua_checkstack(L, 4)) {
        lua_pushnil(L);
        return;
    }
    if (value.IsArray()) {
        lua_createtable(L, (int)value.ElementCount(), 0);
        for (_dword i = 0; i < value.ElementCount(); i++) {
            PushVariable(L, value.Member(i), target);
            // Element i goes to slot i+1, so a 3-element array fills t[1] to t[3].
            lua_rawseti(L, -2, (int)i + 1);
        }
        return;
    }
    switch (value.ValueType()) {
    case Variable::_TYPE_BOOL:
        lua_pushboolean(L, value.AsBool() ? 1 : 0);
        break;
    case Variable::_TYPE_CHAR:
    case Variable::_TYPE_INT8:
    case Variable::_TYPE_INT16:
    case Variable::_TYPE_INT32:
    case Variable::_TYPE_INT64:
        // As doubles, magnitudes above 2^53 lose their low bits.
        lua_pushnumber(L, (double)value.AsInt64());
        break;
    case Variable::_TYPE_UINT8:
    case Variable::_TYPE_UINT16:
    case Variable::_TYPE_UINT32:
    case Variable::_TYPE_UINT64:
        lua_pushnumber(L, (double)value.AsUInt64());
        break;
    case Variable::_TYPE_FLOAT:
    case Variable::_TYPE_DOUBLE:
        lua_pushnumber(L, value.AsDouble());
        break;
    case Variable::_TYPE_BINARY:
        lua_pushlstring(L, (const char*)value.Bytes(), value.Bytes() != _null ? value.Size() : 0);
        break;
    case Variable::_TYPE_WSTRING:
        PushText(L, value.AsString());
        break;
    case Variable::_TYPE_OBJECT: {
        // The script side owns the object from now on.
        ScriptObject* object = (ScriptObject*)value.Object();
        // Only an object bound in the current state is pushed; once its table is pushed, the
        // object leaves the pin map.
        if (object != _null && object->mBinding != _null && object->mBinding->mState == mCurrent) {
            if (PushObjectTable(L, object))
                RemoveFromPinMap(object);
        } else {
            lua_pushnil(L);
        }
        break;
    }
    case Variable::_TYPE_FUNCTION:
        // If the registry slot holds nil, the lookup falls back to the target's object table,
        // keyed by the reference number as light userdata.
        lua_rawgeti(L, LUA_REGISTRYINDEX, value.Function());
        if (lua_isnil(L, -1) && target != _null && target->mBinding != _null) {
            lua_pop(L, 1);
            if (PushObjectTable(L, target)) {
                lua_pushlightuserdata(L, (void*)(UINT_PTR)(_dword)value.Function());
                lua_rawget(L, -2);
                lua_remove(L, -2);
            }
        }
        break;
    case Variable::_TYPE_TABLE:
        lua_createtable(L, 0, (int)value.MemberCount());
        for (_dword i = 0; i < value.MemberCount(); i++) {
            const Variable& member = value.Member(i);
            // A number key is pushed back as that number, so t[2] does not become t["2"].
            if (member.HasNumericKey())
                lua_pushnumber(L, member.KeyNumber());
            else
                PushText(L, member.Name());
            PushVariable(L, member, target);
            lua_rawset(L, -3);
        }
        break;
    default:
        lua_pushnil(L);
        break;
    }
}

// A variable with a scalar, text, object or function type is converted to that type; an untyped
// variable, an array or a table takes the script value's shape.
void LuaScriptManager::ReadVariable(lua_State* L, int index, Variable& value) {
    if (value.IsError())
        return; // nothing read into the error variable is ever read back
    // Negative indices become absolute because the reads below push values; pseudo-indices stay as
    // they are. With top 5, -2 becomes 4.
    index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
    int type = lua_type(L, index);
    _dword target = value.Type();
    if (target != Variable::_TYPE_NONE && !value.IsArray() && target != Variable::_TYPE_TABLE) {
        // A typed variable keeps its type.
        double number = lua_tonumber(L, index);
        switch (target) {
        case Variable::_TYPE_BOOL: value.SetBool(lua_toboolean(L, index) != 0); return;
        case Variable::_TYPE_CHAR: value.SetChar((_char)(_large)number); return;
        case Variable::_TYPE_INT8: value.SetInt8((int8_t)(_large)number); return;
        case Variable::_TYPE_INT16: value.SetInt16((int16_t)(_large)number); return;
        case Variable::_TYPE_INT32: value.SetInt32((int32_t)(_large)number); return;
        case Variable::_TYPE_INT64: value.SetInt64((int64_t)number); return;
        case Variable::_TYPE_UINT8: value.SetUInt8((uint8_t)(_large)number); return;
        case Variable::_TYPE_UINT16: value.SetUInt16((uint16_t)(_large)number); return;
        case Variable::_TYPE_UINT32: value.SetUInt32((uint32_t)(_large)number); return;
        // Negative numbers pass through int64, so -1 stores 2^64-1.
        case Variable::_TYPE_UINT64: value.SetUInt64(number >= 0 ? (uint64_t)number : (uint64_t)(int64_t)number); return;
        case Variable::_TYPE_FLOAT: value.SetFloat((float)number); return;
        case Variable::_TYPE_DOUBLE: value.SetDouble(number); return;
        case Variable::_TYPE_BINARY: {
            size_t length = 0;
            const char* bytes = type == LUA_TSTRING ? lua_tolstring(L, index, &length) : _null;
            value.SetBinary(bytes, (_dword)length);
            return;
        }
        case Variable::_TYPE_WSTRING:
            value.SetString(type == LUA_TSTRING || type == LUA_TNUMBER ? StringPtr(ToText(L, index)) : StringPtr());
            return;
        case Variable::_TYPE_OBJECT:
            // Light userdata is stored as its raw pointer; other values go through ObjectAt.
            value.SetObject(type == LUA_TLIGHTUSERDATA ? lua_touserdata(L, index) : (void*)ObjectAt(L, index));
            return;
        case Variable::_TYPE_FUNCTION:
            if (type == LUA_TFUNCTION) {
                lua_pushvalue(L, index);
                // luaL_ref pops the copy and returns a registry reference that holds the function;
                // a non-function stores 0.
                value.SetFunction(luaL_ref(L, LUA_REGISTRYINDEX));
            } else {
                value.SetFunction(0);
            }
            return;
        default:
            return;
        }
    }
    switch (type) {
    case LUA_TBOOLEAN:
        value.SetBool(lua_toboolean(L, index) != 0);
        break;
    case LUA_TLIGHTUSERDATA:
        value.SetObject(lua_touserdata(L, index));
        break;
    case LUA_TNUMBER:
        value.SetDouble(lua_tonumber(L, index));
        break;
    case LUA_TSTRING:
        value.SetString(ToText(L, index));
        break;
    case LUA_TFUNCTION:
        lua_pushvalue(L, index);
        value.SetFunction(luaL_ref(L, LUA_REGISTRYINDEX));
        break;
    case LUA_TTABLE: {
        // A table bound to a native object reads as that object; a plain table is copied starting
        // from depth 0.
        ScriptObject* object = ObjectAt(L, index);
        if (object != _null) {
            value.SetObject(object);
            break;
        }
        ReadTable(L, index, value, 0);
        break;
    }
    default:
        break;
    }
}

// An array when the pairs count equals the sequence length, else a table of
// named members (number keys keep their number).
void LuaScriptManager::ReadTable(lua_State* L, int index, Variable& value, int depth) {
    // index must be absolute, since the walk pushes keys and values; past _MAX_DEPTH, or without
    // stack room, value is left unchanged.
    if (depth > _MAX_DEPTH || !lua_checkstack(L, 6))
        return;
    // Counts every key, since lua_objlen measures only the sequence part.
    _dword pairs = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        pairs++;
        lua_pop(L, 1);
    }
    // {10,20,30} gives 3 pairs and length 3, so it reads as an array; {10,20,x=1} gives 3 and 2,
    // so it reads as a table; {} gives an empty table.
    _dword sequence = (_dword)lua_objlen(L, index);
    // The name is kept because the reassignments below replace the whole variable, name included.
    String name = value.Name();
    if (pairs == sequence && pairs > 0) {
        value = Variable(name, Variable::_TYPE_ARRAY | Variable::_TYPE_NONE);
        value.ResizeArray(sequence);
        for (_dword i = 0; i < sequence; i++) {
            lua_rawgeti(L, index, (int)i + 1);
            Variable& element = value.Member(i);
            // Plain tables recurse here with depth+1; going through ReadVariable would restart
            // depth at 0, and a self-referencing table would never stop.
            if (lua_istable(L, -1) && ObjectAt(L, -1) == _null)
                ReadTable(L, lua_gettop(L), element, depth + 1);
            else
                ReadVariable(L, -1, element);
            lua_pop(L, 1);
        }
        return;
    }
    value = Variable(name, Variable::_TYPE_TABLE);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        int keyType = lua_type(L, -2);
        // Other keys, such as booleans or tables, are skipped.
        if (keyType == LUA_TSTRING || keyType == LUA_TNUMBER) {
            Variable* member;
            if (keyType == LUA_TNUMBER) {
                double key = lua_tonumber(L, -2);
                // The name is the key printed with %.14g (2 gives "2", 0.5 gives "0.5");
                // SetKeyNumber keeps the exact number for PushVariable.
                member = &value.AppendMember(FormatString(L"%.14g", key), Variable::_TYPE_NONE);
                member->SetKeyNumber(key);
            } else {
                member = &value.AppendMember(ToText(L, -2), Variable::_TYPE_NONE);
            }
            if (lua_istable(L, -1) && ObjectAt(L, -1) == _null)
                ReadTable(L, lua_gettop(L), *member, depth + 1);
            else
                ReadVariable(L, -1, *member);
        }
        // Pops only the value; the key stays for lua_next.
        lua_pop(L, 1);
    }
}
