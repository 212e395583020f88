// Configuration snapshots ("LUC1" blocks): a table tree saved to a file and
// loaded back into a private state that scripts reach through a host value.
//
// Block: "LUC1", name length (u32), name, string table, node tree.
// String table: per string its byte length (u32) and bytes; ends with
// 0xFFFFFFFF. Node: 24-byte header (u32 array count, u32 hash count, 16
// bytes rewritten on load), per array element a type byte and an 8-byte
// value or a nested node, per hash entry a 24-byte record and, for a table
// value, a nested node.
// Value encoding of this build (the slots are free to each build): types
// 0 nil, 1 boolean, 2 number, 3 string, 4 table; the 8-byte slot holds the
// boolean (0/1), the double, or the string's index in the string table.
// Hash record: value slot at 0, key slot at 8, key type at byte 20, value
// type at byte 21.
//
// Everything read is checked against the bytes left before anything is
// allocated: a count larger than what could follow is corruption.
#include "script/LuaScriptManager.h"
#include "common/ByteBuffer.h"
#include "common/Log.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "common/Variable.h"
#include "platform/File.h"

#include <lua.hpp>
#include <stdlib.h>
#include <windows.h>

namespace {

const _dword _MAGIC = 0x3143554C; // "LUC1"
const _dword _END_OF_STRINGS = 0xFFFFFFFF;
// Fixed byte sizes of a node header and of a hash record; ReadNode and WriteNode both depend on
// them matching the layout above.
const _dword _NODE_HEADER = 24;
const _dword _HASH_RECORD = 24;
// Nesting limit shared by loading and saving. Depth runs from 0 at the root, so 65 levels pass and
// a 66th level fails the whole load or save, which bounds the C recursion on both sides.
const int _MAX_DEPTH = 64;
// Longest block name accepted on load; it also sizes the fixed char buffers in LoadConfigBlock.
const _dword _MAX_NAME = 256;

enum : _byte { _TYPE_NIL = 0, _TYPE_BOOLEAN = 1, _TYPE_NUMBER = 2, _TYPE_STRING = 3, _TYPE_TABLE = 4 };

// Builds a little-endian u32 byte by byte, so the result does not depend on host byte order or
// alignment; the caller must already hold four bytes. Example: bytes 01 02 00 00 give 0x201 = 513.
_dword ReadU32(const _byte* p) { return (_dword)p[0] | ((_dword)p[1] << 8) | ((_dword)p[2] << 16) | ((_dword)p[3] << 24); }

// ---- reading --------------------------------------------------------------------

struct SnapshotReader {
    // Read position and end of the buffer. The reader only moves mCursor forward, and
    // LoadConfigBlock copies it back so the next block starts where this one stopped.
    const _byte* mCursor;
    const _byte* mEnd;
    // Pointers into the source buffer, not copies, so the buffer must outlive the reader; mLengths
    // holds the byte count at the same index.
    Array<const _byte*> mStrings;
    Array<_dword> mLengths;
    // Set only by Take when the bytes run short; ReadNode's own rejections return false without
    // setting it.
    bool mFailed;

    // Hands out the next size bytes and advances, or fails without moving. Comparing with the
    // remaining distance instead of forming mCursor + size keeps a huge size from producing a
    // pointer past the buffer.
    bool Take(_dword size, const _byte*& bytes) {
        if ((size_t)(mEnd - mCursor) < size) {
            mFailed = true;
            return false;
        }
        bytes = mCursor;
        mCursor += size;
        return true;
    }

    // A string of any length is accepted as long as its bytes follow, so each string's index is
    // its position in order of appearance, starting at 0.
    bool ReadStrings() {
        for (;;) {
            const _byte* bytes;
            if (!Take(4, bytes))
                return false;
            _dword length = ReadU32(bytes);
            // The marker is tested before the value is used as a length.
            if (length == _END_OF_STRINGS)
                return true;
            if (!Take(length, bytes))
                return false;
            mStrings.Append(bytes);
            mLengths.Append(length);
        }
    }

    // Pushes a scalar; false for a bad type or string index.
    bool PushScalar(lua_State* L, _byte type, const _byte* slot) {
        switch (type) {
        case _TYPE_NIL:
            lua_pushnil(L);
            return true;
        case _TYPE_BOOLEAN:
            lua_pushboolean(L, slot[0] != 0);
            return true;
        case _TYPE_NUMBER: {
            double value;
            // memcpy because a slot has no alignment inside the buffer; the double is taken in
            // host byte order, unlike the u32 fields.
            memcpy(&value, slot, sizeof(value));
            lua_pushnumber(L, value);
            return true;
        }
        case _TYPE_STRING: {
            // Only the low four bytes of the slot carry the index.
            _dword index = ReadU32(slot);
            // An index past the table (e.g. 5 when 3 strings were read) fails the whole load
            // rather than pushing nil.
            if (index >= mStrings.Length())
                return false;
            lua_pushlstring(L, (const char*)mStrings[index], mLengths[index]);
            return true;
        }
        default:
            return false;
        }
    }

    // Builds one node as a table on the stack.
    bool ReadNode(lua_State* L, int depth) {
        const _byte* header;
        // Depth is checked before the header is consumed.
        if (depth > _MAX_DEPTH || !Take(_NODE_HEADER, header))
            return false;
        _dword arrayCount = ReadU32(header);
        _dword hashCount = ReadU32(header + 4);
        size_t left = (size_t)(mEnd - mCursor);
        // Each element takes at least 9 bytes, each hash entry 24.
        if (arrayCount > left / 9 || hashCount > left / _HASH_RECORD)
            return false;
        // Each level keeps its table and at most a key and a value on the stack until they are
        // stored, so a few slots per level suffice.
        lua_checkstack(L, 8);
        // The counts are only size hints; the bound check above keeps them from reserving room for
        // entries that cannot be present.
        lua_createtable(L, (int)arrayCount, (int)hashCount);
        // Absolute index, because nested ReadNode calls push more values above it.
        int table = lua_gettop(L);
        for (_dword i = 0; i < arrayCount; i++) {
            const _byte* type;
            if (!Take(1, type))
                return false;
            // A table element has no 8-byte slot: its type byte is followed directly by the nested
            // node.
            if (type[0] == _TYPE_TABLE) {
                if (!ReadNode(L, depth + 1))
                    return false;
            } else {
                const _byte* slot;
                if (!Take(8, slot) || !PushScalar(L, type[0], slot))
                    return false;
            }
            // Elements get keys 1..arrayCount in order; a nil element stores nothing and leaves a
            // hole.
            lua_rawseti(L, table, (int)i + 1);
        }
        for (_dword i = 0; i < hashCount; i++) {
            const _byte* record;
            if (!Take(_HASH_RECORD, record))
                return false;
            // Offsets follow the record layout; bytes 16 to 19 and 22 to 23 are not read.
            _byte keyType = record[20], valueType = record[21];
            // nil and table keys are refused here; PushScalar refuses unknown type bytes.
            if (keyType == _TYPE_NIL || keyType == _TYPE_TABLE || !PushScalar(L, keyType, record + 8))
                return false;
            // x != x holds only for NaN; lua_rawset raises an error for a NaN key, and refusing it
            // here turns that into a plain false.
            if (keyType == _TYPE_NUMBER && lua_tonumber(L, -1) != lua_tonumber(L, -1))
                return false; // NaN is no key
            // A table value is its nested node, read right after the 24-byte record, so the
            // record's value slot is not used in that case.
            if (valueType == _TYPE_TABLE) {
                if (!ReadNode(L, depth + 1))
                    return false;
            } else if (!PushScalar(L, valueType, record)) {
                return false;
            }
            // Pops key and value, leaving the table on top for the parent or for LoadNodes.
            lua_rawset(L, table);
        }
        return true;
    }
};

// Carries the reader into LoadNodes through lua_cpcall's single pointer argument and brings the
// result back, since LoadNodes can only return through the stack.
struct LoadCall {
    SnapshotReader* mReader;
    bool mOk;
};

// Runs under lua_cpcall so a Lua error raised while building tables, such as running out of
// memory, is caught there instead of unwinding through C++.
int LoadNodes(lua_State* L) {
    LoadCall* call = (LoadCall*)lua_touserdata(L, 1);
    // Drops the userdata argument so the root table is built at index 1 of an empty stack.
    lua_settop(L, 0);
    call->mOk = call->mReader->ReadNode(L, 0);
    if (call->mOk)
        lua_setglobal(L, "config");
    return 0;
}

// Accepts ASCII letters, digits and underscore, not starting with a digit: 'ui_main' passes, '2ui'
// and 'ui.main' fail. The name is later pasted into a global name and a Lua chunk, so only plain
// identifiers reach that code.
bool IsIdentifier(const _byte* name, _dword length) {
    if (length == 0 || (name[0] >= '0' && name[0] <= '9'))
        return false;
    for (_dword i = 0; i < length; i++) {
        _byte c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

// ---- writing --------------------------------------------------------------------

struct SnapshotWriter {
    // Two outputs built in one walk: the string table bytes without the end marker, and the node
    // tree; SaveConfig joins them.
    Array<_byte> mStrings;
    Array<_byte> mNodes;
    lua_State* mState;
    int mIndexTable; // string -> index
    // Strings written so far, which is also the index the next new string receives.
    _dword mStringCount;
    // Set on excess depth or a failed stack check; once set, WriteNode stops emitting entries and
    // SaveConfig writes nothing.
    bool mFailed;

    // Static so SaveConfig can reuse both helpers for the block header.
    static void Put(Array<_byte>& out, const void* bytes, size_t size) {
        for (size_t i = 0; i < size; i++)
            out.Append(((const _byte*)bytes)[i]);
    }
    // Little-endian, the order ReadU32 decodes.
    static void PutU32(Array<_byte>& out, _dword value) {
        _byte bytes[4] = {(_byte)value, (_byte)(value >> 8), (_byte)(value >> 16), (_byte)(value >> 24)};
        Put(out, bytes, 4);
    }

    // Returns the index of the string at stack slot index, appending it to mStrings on first
    // sight. Example: for a table whose two values are both 'x', the bytes of 'x' are written once
    // and both slots carry the same index.
    _dword StringIndex(int index) {
        lua_State* L = mState;
        lua_pushvalue(L, index);
        lua_rawget(L, mIndexTable);
        // The index table only ever holds integers as values, so any number found is an index.
        if (lua_isnumber(L, -1)) {
            _dword found = (_dword)lua_tointeger(L, -1);
            lua_pop(L, 1);
            return found;
        }
        lua_pop(L, 1);
        size_t length = 0;
        // The slot holds a string here, so nothing is converted and length counts embedded zero
        // bytes.
        const char* bytes = lua_tolstring(L, index, &length);
        PutU32(mStrings, (_dword)length);
        Put(mStrings, bytes, length);
        lua_pushvalue(L, index);
        lua_pushinteger(L, (lua_Integer)mStringCount);
        lua_rawset(L, mIndexTable);
        return mStringCount++;
    }

    // Type byte and 8-byte slot of a scalar; false for values a snapshot
    // cannot hold.
    bool Scalar(int index, _byte& type, _byte slot[8]) {
        // Zeroing keeps unused slot bytes fixed in the output, such as the upper four bytes after
        // a string index.
        memset(slot, 0, 8);
        switch (lua_type(mState, index)) {
        case LUA_TNIL:
            type = _TYPE_NIL;
            return true;
        case LUA_TBOOLEAN:
            type = _TYPE_BOOLEAN;
            slot[0] = lua_toboolean(mState, index) ? 1 : 0;
            return true;
        case LUA_TNUMBER: {
            type = _TYPE_NUMBER;
            double value = lua_tonumber(mState, index);
            memcpy(slot, &value, 8);
            return true;
        }
        case LUA_TSTRING: {
            type = _TYPE_STRING;
            _dword stringIndex = StringIndex(index);
            memcpy(slot, &stringIndex, 4);
            return true;
        }
        case LUA_TTABLE:
            type = _TYPE_TABLE;
            return true;
        default:
            // Functions, userdata and threads cannot be stored.
            return false;
        }
    }

    // Emits the node for the table at stack index table: header, array elements, then hash
    // records, each table value followed by its own nested node.
    void WriteNode(int table, int depth) {
        lua_State* L = mState;
        // Room for the key, value and copies this level pushes; failure here or excess depth marks
        // the whole save as failed.
        if (depth > _MAX_DEPTH || !lua_checkstack(L, 8)) {
            mFailed = true;
            return;
        }
        // Converts a relative index to absolute, because the loops below push values and -1 would
        // then point elsewhere.
        table = table < 0 ? lua_gettop(L) + table + 1 : table;
        // The array part is lua_objlen's border; every position up to it is written in order, a
        // nil one as type 0.
        _dword arrayCount = (_dword)lua_objlen(L, table);
        _dword hashCount = 0;
        // A first pass only counts hash entries, because the header holding the count comes before
        // them. It must use the same filter as the second pass, or the loader would read a wrong
        // number of records.
        lua_pushnil(L);
        while (lua_next(L, table) != 0) {
            // A key is an array key when it is an integral number from 1 to arrayCount: with
            // arrayCount 3, keys 2 and 3.0 are array keys, while 0, 4 and 2.5 go to the hash part.
            bool inArray = lua_type(L, -2) == LUA_TNUMBER && lua_tonumber(L, -2) >= 1 &&
                           lua_tonumber(L, -2) <= arrayCount && lua_tonumber(L, -2) == (double)lua_tointeger(L, -2);
            _byte type, slot[8];
            int keyType = lua_type(L, -2);
            bool keyOk = keyType == LUA_TSTRING || keyType == LUA_TNUMBER || keyType == LUA_TBOOLEAN;
            // Scalar is called on the value only to test that it can be stored; a string value is
            // already added to the string table here and found again in the second pass.
            if (!inArray && keyOk && Scalar(-1, type, slot))
                hashCount++;
            // Pops the value and keeps the key for lua_next.
            lua_pop(L, 1);
        }
        // Bytes 8 to 23 of the header stay zero; ReadNode reads only the two counts.
        _byte header[_NODE_HEADER] = {};
        memcpy(header, &arrayCount, 4);
        memcpy(header + 4, &hashCount, 4);
        Put(mNodes, header, sizeof(header));
        for (_dword i = 1; i <= arrayCount && !mFailed; i++) {
            lua_rawgeti(L, table, (int)i);
            _byte type, slot[8];
            // An element that cannot be stored, such as a function, is saved as nil so later
            // positions keep their indexes.
            if (!Scalar(-1, type, slot))
                type = _TYPE_NIL;
            mNodes.Append(type);
            // The nested node follows the type byte directly, matching ReadNode.
            if (type == _TYPE_TABLE)
                WriteNode(-1, depth + 1);
            else
                Put(mNodes, slot, 8);
            lua_pop(L, 1);
        }
        lua_pushnil(L);
        // Stops at the first failure; SaveConfig then discards the partial output.
        while (!mFailed && lua_next(L, table) != 0) {
            bool inArray = lua_type(L, -2) == LUA_TNUMBER && lua_tonumber(L, -2) >= 1 &&
                           lua_tonumber(L, -2) <= arrayCount && lua_tonumber(L, -2) == (double)lua_tointeger(L, -2);
            int keyType = lua_type(L, -2);
            _byte valueType, valueSlot[8], keyTypeByte, keySlot[8];
            // Same filter as the counting pass, so exactly hashCount records are written.
            if (!inArray && (keyType == LUA_TSTRING || keyType == LUA_TNUMBER || keyType == LUA_TBOOLEAN) &&
                Scalar(-1, valueType, valueSlot)) {
                // lua_next needs the key untouched; convert a copy.
                lua_pushvalue(L, -2);
                // The key copy is a string, number or boolean here, so Scalar succeeds; a string
                // key gets a string table index.
                Scalar(-1, keyTypeByte, keySlot);
                lua_pop(L, 1);
                // Zeroed so bytes 16 to 19 and 22 to 23 of each record are fixed.
                _byte record[_HASH_RECORD] = {};
                memcpy(record, valueSlot, 8);
                memcpy(record + 8, keySlot, 8);
                record[20] = keyTypeByte;
                record[21] = valueType;
                Put(mNodes, record, sizeof(record));
                // The value is again at -1 because the key copy has been popped.
                if (valueType == _TYPE_TABLE)
                    WriteNode(-1, depth + 1);
            }
            // Pops the value, leaving the key for the next lua_next.
            lua_pop(L, 1);
        }
    }
};

} // namespace

// Loads consecutive blocks while the next four bytes are the magic; anything else, including
// trailing bytes, ends the scan without error. A failing block returns false at once, and blocks
// loaded before it stay in place.
bool LuaScriptManager::RunConfigBlocks(const ByteBuffer& buffer) {
    const _byte* cursor = buffer.Data();
    const _byte* end = cursor + buffer.Size();
    bool ok = true;
    while ((size_t)(end - cursor) >= 4 && ReadU32(cursor) == _MAGIC) {
        cursor += 4;
        if (!LoadConfigBlock(cursor, end))
            return false;
    }
    (void)ok;
    return true;
}

// Handles one block whose magic has been consumed: the name, strings and nodes go into a new
// lua_State kept in mConfigTrees and exposed to the active state. cursor is advanced past the
// block only on success.
bool LuaScriptManager::LoadConfigBlock(const _byte*& cursor, const _byte* end) {
    SnapshotReader reader;
    reader.mCursor = cursor;
    reader.mEnd = end;
    reader.mFailed = false;
    const _byte* bytes;
    // A short buffer leaves nameLength at 0 with mFailed set, which the next check rejects.
    _dword nameLength = reader.Take(4, bytes) ? ReadU32(bytes) : 0;
    const _byte* name = _null;
    // The length bound is tested before Take, and the strings are read before any state is
    // created, so a malformed header costs no allocation.
    bool ok = !reader.mFailed && nameLength <= _MAX_NAME && reader.Take(nameLength, name) &&
              IsIdentifier(name, nameLength) && reader.ReadStrings();
    lua_State* tree = _null;
    if (ok) {
        // Each block gets its own state; the tree lives there, not in the script state.
        tree = luaL_newstate();
        if (tree == _null) {
            Log::Error(L"[LS] Can't open new lua state");
            return false;
        }
        LoadCall call = {&reader, false};
        // Needs both no Lua error from lua_cpcall and a complete tree from ReadNode.
        ok = lua_cpcall(tree, LoadNodes, &call) == 0 && call.mOk;
    }
    if (!ok) {
        Log::Error(L"[LS] Load config nodes failed");
        if (tree != _null)
            lua_close(tree);
        return false;
    }
    // Only here is the caller's cursor moved; a failed block leaves it untouched.
    cursor = reader.mCursor;
    ConfigTree kept;
    kept.mState = tree;
    // mConfigTrees holds the state so it outlives this call; the active state only gets a light
    // userdata pointing at it.
    mConfigTrees.Append(kept);

    // Fits the longest name plus '_host' and its terminator, since nameLength is at most
    // _MAX_NAME.
    char host[_MAX_NAME + 8];
    memcpy(host, name, nameLength);
    // Six bytes so the terminating zero comes along: name 'ui' gives 'ui_host'.
    memcpy(host + nameLength, "_host", 6);
    lua_State* L = ActiveState();
    lua_pushlightuserdata(L, tree);
    lua_setglobal(L, host);

    // Room for two copies of the name plus the fixed text. For name 'ui' the chunk reads _G.ui =
    // __luaconf.box(_G.ui_host), replacing the global of the block's name with what box returns
    // for the host pointer.
    char code[_MAX_NAME * 2 + 64];
    snprintf(code, sizeof(code), "_G.%.*s = __luaconf.box(_G.%.*s_host)\n", (int)nameLength, (const char*)name,
             (int)nameLength, (const char*)name);
    if (!LoadChunk(L, code, strlen(code), ""))
        return false;
    // One result is expected and then popped; on error the block is reported as failed, although
    // its tree stays in mConfigTrees.
    if (ProtectedCall(L, 0, 1) != 0) {
        TakeErrorText(L);
        return false;
    }
    lua_pop(L, 1);
    return true;
}

// Serialises a script table into one block and adds it to the file at path. The value is pushed
// into the main state and walked there; the file is opened only if the walk succeeded.
bool LuaScriptManager::SaveConfig(const Variable& table, StringPtr name, StringPtr path) {
    lua_State* L = mLuaState;
    if (L == _null || !(table.IsTable() || table.IsArray())) {
        Log::Trace(L"[LS] Convert config needs a conf object");
        return false;
    }
    int top = lua_gettop(L);
    PushVariable(L, table);
    // PushVariable may still leave a non-table, so the stack is restored before returning.
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        Log::Trace(L"[LS] Convert config needs a conf object");
        return false;
    }
    SnapshotWriter writer;
    writer.mState = L;
    writer.mStringCount = 0;
    writer.mFailed = false;
    // The string index table sits at top + 2, just above the pushed table at top + 1, and lives
    // only for this save.
    lua_newtable(L);
    writer.mIndexTable = lua_gettop(L);
    writer.WriteNode(top + 1, 0);
    // Removes the pushed table, the index table and anything left on the stack by a failed walk.
    lua_settop(L, top);
    if (writer.mFailed)
        return false;

    String bare(name);
    // '_G.ui' is stored as 'ui'; the loader's identifier check would refuse the dot.
    bare.Replace(L"_G.", L"");
    _dword nameBytes = 0;
    char* nameUtf8 = Encoding::Utf16ToUtf8(_null, 0, bare.Text(), -1, &nameBytes);
    Array<_byte> out;
    SnapshotWriter::PutU32(out, _MAGIC);
    // A failed conversion writes a zero-length name, which LoadConfigBlock refuses when the file
    // is read back.
    SnapshotWriter::PutU32(out, nameUtf8 != _null ? nameBytes : 0);
    if (nameUtf8 != _null)
        SnapshotWriter::Put(out, nameUtf8, nameBytes);
    free(nameUtf8);
    // Strings, then the end marker that the writer did not emit, then nodes.
    SnapshotWriter::Put(out, writer.mStrings.Items(), writer.mStrings.Length());
    SnapshotWriter::PutU32(out, _END_OF_STRINGS);
    SnapshotWriter::Put(out, writer.mNodes.Items(), writer.mNodes.Length());

    // Snapshots are appended to what the file already holds.
    File file;
    // RunConfigBlocks reads blocks in file order, so a later block with the same name sets that
    // global again after an earlier one.
    if (Files::Exists(path)) {
        if (!file.OpenReadWrite(path) || !file.SeekToEnd()) {
            Log::Trace(L"[LS] Can't open file for saving config");
            return false;
        }
    } else if (!file.Create(path)) {
        Log::Trace(L"[LS] Can't create file for saving config");
        return false;
    }
    bool ok = file.Write(out.Items(), out.Length());
    return ok;
}
