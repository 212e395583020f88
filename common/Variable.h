// The typed tree of named values that carries configuration and every value
// crossing the script boundary.
//
// A variable is a scalar (type codes 2..17), a table of named members (128),
// or an array (bit 0x100 over its element type) whose members are the
// elements "[0]", "[1]", ... An array keeps a count member "#"; an array of
// tables also keeps a template, the table every new element is copied from,
// so members added through the template reach every element.
//
// Failed lookups return the one static error variable (type none); compare
// with IsError() or &Variable::Error(). Nothing written into it is meant to
// be read back.
#pragma once

#include "common/Array.h"
#include "common/String.h"

class Variable;

// Flag 0: the variable is about to be overwritten by a copy; 1: it is about to
// be cleared or destroyed.
typedef void (*VariableHook)(Variable& variable, _dword flag);

class Variable {
public:
    enum : _dword {
        _TYPE_NONE = 0,
        _TYPE_RESERVED = 1,
        _TYPE_BOOL = 2,
        _TYPE_CHAR = 3,
        _TYPE_INT8 = 4,
        _TYPE_INT16 = 5,
        _TYPE_INT32 = 6,
        _TYPE_INT64 = 7,
        _TYPE_UINT8 = 8,
        _TYPE_UINT16 = 9,
        _TYPE_UINT32 = 10,
        _TYPE_UINT64 = 11,
        _TYPE_FLOAT = 12,
        _TYPE_DOUBLE = 13,
        _TYPE_BINARY = 14,
        _TYPE_WSTRING = 15,
        _TYPE_OBJECT = 16,
        _TYPE_FUNCTION = 17,
        _TYPE_TABLE = 128,
        _TYPE_ARRAY = 0x100,
        _TYPE_VALUE_MASK = 0xFF,
    };

    static const _dword _FLAG_OVERWRITE = 0;
    static const _dword _FLAG_CLEAR = 1;

    explicit Variable(StringPtr name = _null, _dword type = _TYPE_NONE);
    Variable(const Variable& other);
    Variable& operator=(const Variable& other);
    ~Variable();

    // The engine's error variable: what failed lookups return.
    static Variable& Error();
    bool IsError() const { return this == &Error(); }

    // Runs the hook with 1, frees owned values, and empties name, type,
    // value, template, count member and members.
    void Clear();

    const String& Name() const { return mName; }
    void SetName(StringPtr name) { mName = name; }
    _dword Type() const { return mType; }
    _dword ValueType() const { return mType & _TYPE_VALUE_MASK; }
    bool IsArray() const { return (mType & _TYPE_ARRAY) != 0; }
    bool IsTable() const { return mType == _TYPE_TABLE; }
    bool IsNone() const { return mType == _TYPE_NONE; }

    double KeyNumber() const { return mKeyNumber; }
    bool HasNumericKey() const { return mNumericKey != 0; }
    void SetKeyNumber(double key) {
        mKeyNumber = key;
        mNumericKey = 1;
    }

    VariableHook Hook() const { return mHook; }
    void SetHook(VariableHook hook) { mHook = hook; }

    // Value reads. Float and double convert numerically; wide strings, native
    // objects, binaries and tables give 0; the other types give their value.
    double AsDouble() const;
    int AsInt32() const;
    _large AsInt64() const;
    _qword AsUInt64() const;
    bool AsBool() const { return AsInt64() != 0 || AsDouble() != 0.0; }
    // Empty unless a wide string is stored.
    StringPtr AsString() const;
    const _byte* Bytes() const { return ValueType() == _TYPE_BINARY ? mValue.mBytes : _null; }
    _dword Size() const { return mSize; }
    void* Object() const { return ValueType() == _TYPE_OBJECT ? mValue.mPointer : _null; }
    // The registry reference of a script function, 0 when none is stored.
    int Function() const { return ValueType() == _TYPE_FUNCTION ? mValue.mInt32 : 0; }

    // Value writes: each makes the variable a scalar of that type (an array
    // keeps its shape and refuses). Owned text and bytes are copied; an empty
    // text or an empty byte block stores nothing.
    bool SetBool(bool value);
    bool SetChar(_char value);
    bool SetInt8(int8_t value);
    bool SetInt16(int16_t value);
    bool SetInt32(int32_t value);
    bool SetInt64(int64_t value);
    bool SetUInt8(uint8_t value);
    bool SetUInt16(uint16_t value);
    bool SetUInt32(uint32_t value);
    bool SetUInt64(uint64_t value);
    bool SetFloat(float value);
    bool SetDouble(double value);
    bool SetString(StringPtr text);
    bool SetBinary(const void* bytes, _dword size);
    bool SetObject(void* object);
    bool SetFunction(int reference);

    // Children in order; for arrays these are the elements.
    _dword MemberCount() const { return mMembers.Length(); }
    // The member, or the error variable for an index out of range.
    Variable& Member(_dword index) const;
    // The first member with this name (case-sensitive), or the error variable.
    Variable& Member(StringPtr name) const;
    // Appends a new member without looking for one of the same name (scripts
    // may bring several members with number keys).
    Variable& AppendMember(StringPtr name, _dword type);
    void RemoveMembers();

    Variable* Template() const { return mTemplate; }
    Variable* CountMember() const { return mCountMember; }
    // The number of elements of an array.
    _dword ElementCount() const { return IsArray() ? mMembers.Length() : 0; }

    // Paths are member names joined by '.', with elements written "[n]" and
    // the count member "#": "a.b[3].c", "list#".
    Variable& Find(StringPtr path) const;
    // Creates the missing tables along the path and the leaf; an existing
    // leaf is returned unchanged.
    Variable& Create(StringPtr path, _dword type);
    // Appends n elements named "[index]", copies of the template when there
    // is one; false when this is not an array.
    bool ResizeArray(_dword count);

private:
    union Value {
        bool mBool;
        _char mChar;
        int8_t mInt8;
        int16_t mInt16;
        int32_t mInt32;
        int64_t mInt64;
        uint8_t mUInt8;
        uint16_t mUInt16;
        uint32_t mUInt32;
        uint64_t mUInt64;
        float mFloat;
        double mDouble;
        _char* mText;
        _byte* mBytes;
        void* mPointer;
        _qword mBits;
    };

    void MakeShape();
    void Release();
    void ReleaseValue();
    void CopyFrom(const Variable& other);
    bool BeginSet(_dword type);
    Variable* FindSegment(StringPtr segment) const;

    String mName;
    _dword mType;
    Value mValue;
    _dword mSize;
    double mKeyNumber;
    _byte mNumericKey;
    Variable* mTemplate;
    Variable* mCountMember;
    Array<Variable*> mMembers;
    VariableHook mHook;
};
