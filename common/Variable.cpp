/*
 * Implements a tree of named, typed values. Each Variable owns a tagged value (a number, a heap
 * copy of text or bytes, or an object pointer) and its child members. An array also owns a "#"
 * count member, and a table array a template table that new elements copy. Copying is deep through
 * CopyFrom, while assignment copies into a temporary and then moves its parts in. Member, Find and
 * Create answer failure with the shared Error() variable, which assignment, the setters,
 * AppendMember, Create and ResizeArray leave unchanged when IsError() holds. An optional hook is
 * called with _FLAG_OVERWRITE before assignment and with _FLAG_CLEAR before clearing or
 * destruction.
 */
#include "common/Variable.h"
#include "common/StringFormatter.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

Variable::Variable(StringPtr name, _dword type)
    : mName(name), mType(type), mSize(0), mKeyNumber(0.0), mNumericKey(0), mTemplate(_null), mCountMember(_null),
      mHook(_null) {
    mValue.mBits = 0;
    MakeShape();
}

// The object starts empty and none-typed, so CopyFrom fills every part from other.
Variable::Variable(const Variable& other)
    : mType(_TYPE_NONE), mSize(0), mKeyNumber(0.0), mNumericKey(0), mTemplate(_null), mCountMember(_null),
      mHook(_null) {
    mValue.mBits = 0;
    CopyFrom(other);
}

Variable& Variable::operator=(const Variable& other) {
    // Self-assignment and the shared error variable are left unchanged.
    if (this == &other || IsError())
        return *this;
    // The source may live inside this tree: copy it out before letting go.
    Variable copy(other);
    // The hook sees the old contents before they are released.
    if (mHook != _null)
        mHook(*this, _FLAG_OVERWRITE);
    Release();
    mName = std::move(copy.mName);
    mType = copy.mType;
    mValue = copy.mValue;
    mSize = copy.mSize;
    mKeyNumber = copy.mKeyNumber;
    mNumericKey = copy.mNumericKey;
    mTemplate = copy.mTemplate;
    mCountMember = copy.mCountMember;
    mMembers = std::move(copy.mMembers);
    mHook = copy.mHook;
    // The copy gave everything away; its destructor must free nothing.
    copy.mType = _TYPE_NONE;
    copy.mValue.mBits = 0;
    copy.mTemplate = copy.mCountMember = _null;
    copy.mHook = _null;
    return *this;
}

Variable::~Variable() {
    if (mHook != _null)
        mHook(*this, _FLAG_CLEAR);
    Release();
}

// Failed lookups return this one shared instance instead of null.
Variable& Variable::Error() {
    static Variable sError;
    return sError;
}

void Variable::Clear() {
    if (mHook != _null)
        mHook(*this, _FLAG_CLEAR);
    Release();
    mName = String();
}

// Arrays carry a "#" member holding the element count as an unsigned 32-bit number. Table arrays
// also carry an empty table template, which ResizeArray copies for each element and Create
// extends.
void Variable::MakeShape() {
    if (IsArray()) {
        mCountMember = new Variable(L"#", _TYPE_UINT32);
        if (ValueType() == _TYPE_TABLE)
            mTemplate = new Variable(L"", _TYPE_TABLE);
    }
}

void Variable::ReleaseValue() {
    _dword type = ValueType();
    // Only non-array text and byte values own heap memory; for arrays the union is just zeroed.
    if (!IsArray() && (type == _TYPE_WSTRING || type == _TYPE_BINARY))
        free(mValue.mPointer);
    mValue.mBits = 0;
    mSize = 0;
}

void Variable::Release() {
    ReleaseValue();
    mType = _TYPE_NONE;
    // Template and count member are owned and deleted here, the members through RemoveMembers.
    delete mTemplate;
    mTemplate = _null;
    delete mCountMember;
    mCountMember = _null;
    RemoveMembers();
}

void Variable::RemoveMembers() {
    for (_dword i = 0; i < mMembers.Length(); i++)
        delete mMembers[i];
    mMembers.Clear();
}

// Text and bytes get their own heap copies, and template, count member and every member are copied
// recursively, while the hook pointer is shared. A failed byte allocation leaves size 0, and a
// failed text allocation leaves a null text.
void Variable::CopyFrom(const Variable& other) {
    mName = other.mName;
    mType = other.mType;
    mValue = other.mValue;
    mSize = other.mSize;
    _dword type = other.ValueType();
    if (!other.IsArray() && type == _TYPE_WSTRING && other.mValue.mText != _null) {
        size_t bytes = (Str::Length(other.mValue.mText) + 1) * sizeof(_char);
        mValue.mText = (_char*)malloc(bytes);
        if (mValue.mText != _null)
            memcpy(mValue.mText, other.mValue.mText, bytes);
    } else if (!other.IsArray() && type == _TYPE_BINARY && other.mValue.mBytes != _null) {
        mValue.mBytes = (_byte*)malloc(other.mSize);
        if (mValue.mBytes != _null)
            memcpy(mValue.mBytes, other.mValue.mBytes, other.mSize);
        else
            mSize = 0;
    }
    mKeyNumber = other.mKeyNumber;
    mNumericKey = other.mNumericKey;
    mHook = other.mHook;
    mTemplate = other.mTemplate != _null ? new Variable(*other.mTemplate) : _null;
    mCountMember = other.mCountMember != _null ? new Variable(*other.mCountMember) : _null;
    for (_dword i = 0; i < other.mMembers.Length(); i++)
        mMembers.Append(new Variable(*other.mMembers[i]));
}

// ---- values ----------------------------------------------------------------

double Variable::AsDouble() const {
    if (IsArray())
        return 0.0;
    switch (ValueType()) {
    case _TYPE_FLOAT: return (double)mValue.mFloat;
    case _TYPE_DOUBLE: return mValue.mDouble;
    // Converted directly so values above INT64_MAX stay positive, where AsInt64 would wrap them.
    case _TYPE_UINT64: return (double)mValue.mUInt64;
    default: return (double)AsInt64();
    }
}

// A double brought into the range of a 64-bit integer; NaN gives 0.
static _large ClampToLarge(double value) {
    // NaN is the only value unequal to itself.
    if (value != value)
        return 0;
    // 9223372036854775807.0 rounds to 2^63 as a double, so 2^63 and above clamp to INT64_MAX.
    if (value >= 9223372036854775807.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    return (_large)value;
}

_large Variable::AsInt64() const {
    if (IsArray())
        return 0;
    switch (ValueType()) {
    case _TYPE_BOOL: return mValue.mBool ? 1 : 0;
    case _TYPE_CHAR: return mValue.mChar;
    case _TYPE_INT8: return mValue.mInt8;
    case _TYPE_INT16: return mValue.mInt16;
    case _TYPE_INT32: return mValue.mInt32;
    case _TYPE_INT64: return mValue.mInt64;
    case _TYPE_UINT8: return mValue.mUInt8;
    case _TYPE_UINT16: return mValue.mUInt16;
    case _TYPE_UINT32: return mValue.mUInt32;
    // Values above INT64_MAX wrap: 2^64 - 1 gives -1.
    case _TYPE_UINT64: return (_large)mValue.mUInt64;
    case _TYPE_FLOAT: return ClampToLarge(mValue.mFloat);
    case _TYPE_DOUBLE: return ClampToLarge(mValue.mDouble);
    case _TYPE_FUNCTION: return mValue.mInt32;
    default: return 0; // none, text, bytes, objects and tables carry no number
    }
}

int Variable::AsInt32() const {
    _dword type = ValueType();
    // Floating values clamp to the 32-bit range, so 3e9 gives INT32_MAX.
    if (!IsArray() && (type == _TYPE_FLOAT || type == _TYPE_DOUBLE)) {
        _large value = ClampToLarge(AsDouble());
        return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (int)value;
    }
    // Integers keep their low 32 bits: 0x100000005 gives 5.
    return (int)(_dword)AsInt64();
}

_qword Variable::AsUInt64() const {
    if (!IsArray() && ValueType() == _TYPE_UINT64)
        return mValue.mUInt64;
    // Other types go through AsInt64, so -1 gives 2^64 - 1.
    return (_qword)AsInt64();
}

StringPtr Variable::AsString() const {
    if (IsArray() || ValueType() != _TYPE_WSTRING)
        return StringPtr();
    return StringPtr(mValue.mText);
}

bool Variable::BeginSet(_dword type) {
    // The error variable and arrays are refused; the old text or byte buffer is freed before the
    // type changes.
    if (IsError() || !MC_ASSERT(!IsArray()))
        return false;
    ReleaseValue();
    mType = type;
    return true;
}

// Each setter runs BeginSet with its type code and then stores into one union field, e.g. SetInt32
// writes mInt32 under _TYPE_INT32.
#define MC_VARIABLE_SETTER(Name, Type, Code, Field) \
    bool Variable::Name(Type value) {               \
        if (!BeginSet(Code))                        \
            return false;                           \
        mValue.Field = value;                       \
        return true;                                \
    }
MC_VARIABLE_SETTER(SetBool, bool, _TYPE_BOOL, mBool)
MC_VARIABLE_SETTER(SetChar, _char, _TYPE_CHAR, mChar)
MC_VARIABLE_SETTER(SetInt8, int8_t, _TYPE_INT8, mInt8)
MC_VARIABLE_SETTER(SetInt16, int16_t, _TYPE_INT16, mInt16)
MC_VARIABLE_SETTER(SetInt32, int32_t, _TYPE_INT32, mInt32)
MC_VARIABLE_SETTER(SetInt64, int64_t, _TYPE_INT64, mInt64)
MC_VARIABLE_SETTER(SetUInt8, uint8_t, _TYPE_UINT8, mUInt8)
MC_VARIABLE_SETTER(SetUInt16, uint16_t, _TYPE_UINT16, mUInt16)
MC_VARIABLE_SETTER(SetUInt32, uint32_t, _TYPE_UINT32, mUInt32)
MC_VARIABLE_SETTER(SetUInt64, uint64_t, _TYPE_UINT64, mUInt64)
MC_VARIABLE_SETTER(SetFloat, float, _TYPE_FLOAT, mFloat)
MC_VARIABLE_SETTER(SetDouble, double, _TYPE_DOUBLE, mDouble)
MC_VARIABLE_SETTER(SetObject, void*, _TYPE_OBJECT, mPointer)
MC_VARIABLE_SETTER(SetFunction, int, _TYPE_FUNCTION, mInt32)
#undef MC_VARIABLE_SETTER

bool Variable::SetString(StringPtr text) {
    // The text may be this variable's own: copy before releasing.
    _char* copy = _null;
    // Empty text stores a null pointer rather than an allocation.
    if (!text.IsEmpty()) {
        size_t bytes = ((size_t)text.Length() + 1) * sizeof(_char);
        copy = (_char*)malloc(bytes);
        if (copy == _null)
            return false;
        memcpy(copy, text.Text(), bytes);
    }
    if (!BeginSet(_TYPE_WSTRING)) {
        free(copy);
        return false;
    }
    mValue.mText = copy;
    return true;
}

bool Variable::SetBinary(const void* bytes, _dword size) {
    // A null pointer is accepted only with size 0, which stores a null pointer and size 0.
    if (!MC_ASSERT(bytes != _null || size == 0))
        return false;
    _byte* copy = _null;
    if (size != 0) {
        copy = (_byte*)malloc(size);
        if (copy == _null)
            return false;
        memcpy(copy, bytes, size);
    }
    // On refusal the fresh copy is freed and the old value stays.
    if (!BeginSet(_TYPE_BINARY)) {
        free(copy);
        return false;
    }
    mValue.mBytes = copy;
    mSize = size;
    return true;
}

// ---- members ---------------------------------------------------------------

Variable& Variable::Member(_dword index) const {
    // An index out of range returns Error().
    if (index >= mMembers.Length())
        return Error();
    return *mMembers[index];
}

Variable& Variable::Member(StringPtr name) const {
    // With duplicate names the first member wins.
    for (_dword i = 0; i < mMembers.Length(); i++)
        if (mMembers[i]->mName == name)
            return *mMembers[i];
    return Error();
}

Variable& Variable::AppendMember(StringPtr name, _dword type) {
    if (IsError())
        return Error();
    // There is no duplicate check: a second member with an existing name is appended after the
    // first, and Member(name) never reaches it.
    Variable* member = new Variable(name, type);
    mMembers.Append(member);
    return *member;
}

// ---- paths -----------------------------------------------------------------

Variable* Variable::FindSegment(StringPtr segment) const {
    const _char* text = segment.Text();
    // "[3]" on an array selects element 3, and digits end at the first non-digit. The index stops
    // growing once past 0xFFFFFFFF, so a long number lands out of range instead of overflowing.
    // Out-of-range or non-numeric brackets fall through to the name match.
    if (IsArray() && text[0] == L'[') {
        _qword index = 0;
        const _char* p = text + 1;
        while (*p >= L'0' && *p <= L'9' && index <= 0xFFFFFFFFull)
            index = index * 10 + (*p++ - L'0');
        if (p > text + 1 && index < mMembers.Length())
            return mMembers[(_dword)index];
    }
    for (_dword i = 0; i < mMembers.Length(); i++)
        if (mMembers[i]->mName == segment)
            return mMembers[i];
    // A name no member has is looked up in the template, so a path through a table array can reach
    // the template's members.
    if (mTemplate != _null)
        for (_dword i = 0; i < mTemplate->mMembers.Length(); i++)
            if (mTemplate->mMembers[i]->mName == segment)
                return mTemplate->mMembers[i];
    // "#" reaches the count member only when no member is named "#".
    if (mCountMember != _null && segment == L"#")
        return mCountMember;
    return _null;
}

Variable& Variable::Find(StringPtr path) const {
    const Variable* current = this;
    const _char* p = path.Text();
    for (;;) {
        // Leading and repeated dots are skipped, and an empty path returns this variable.
        while (*p == L'.')
            p++;
        if (*p == 0)
            return const_cast<Variable&>(*current);
        // A segment runs to the next '.', '[' or '#', but may start with one
        // of the latter two.
        const _char* start = p++;
        while (*p != 0 && *p != L'.' && *p != L'[' && *p != L'#')
            p++;
        // "items[2].name" splits into "items", "[2]" and "name"; "list#" splits into "list" and
        // "#".
        String segment(start, (int)(p - start));
        current = current->FindSegment(segment);
        if (current == _null)
            return Error();
    }
}

Variable& Variable::Create(StringPtr path, _dword type) {
    int dot = path.FindLast(L'.');
    // Only the last dot splits: "a.b.c" gives parent "a.b" and leaf "c"; a path ending in '.' has
    // an empty leaf and fails.
    String parentPath = dot < 0 ? String() : String(path.Text(), dot);
    StringPtr leaf = dot < 0 ? path : StringPtr(path.Text() + dot + 1);
    if (leaf.IsEmpty() || IsError())
        return Error();

    Variable* parent = &Find(parentPath);
    // When the variable Find returns has no type and the parent path is not empty, that path is
    // created as a table, recursing toward the root.
    if (parent->mType == _TYPE_NONE && !parentPath.IsEmpty())
        parent = &Create(parentPath, _TYPE_TABLE);

    Variable& subvar = *parent;
    Variable* target;
    // Members of a table array go into its template and then into each existing element; plain
    // tables take them directly; any other parent fails.
    bool tableArray = subvar.mType == (_TYPE_TABLE | _TYPE_ARRAY);
    if (tableArray) {
        if (!MC_ASSERT(subvar.mTemplate != _null))
            return Error();
        target = subvar.mTemplate;
    } else if (subvar.mType == _TYPE_TABLE) {
        target = &subvar;
    } else {
        return Error();
    }

    Variable& existing = target->Member(leaf);
    // An existing member is returned as is, even when its type differs from the one asked for.
    if (!existing.IsError())
        return existing;
    // For a table array the returned reference is the template's member, not an element's.
    Variable& created = target->AppendMember(leaf, type);
    if (tableArray) {
        // Elements made earlier from the template get the member too.
        for (_dword i = 0; i < subvar.mMembers.Length(); i++) {
            Variable* element = subvar.mMembers[i];
            if (element->mType == _TYPE_TABLE && element->Member(leaf).IsError())
                element->AppendMember(leaf, type);
        }
    }
    return created;
}

bool Variable::ResizeArray(_dword count) {
    if (!IsArray() || IsError())
        return false;
    // Elements are only appended, count of them, and their names continue from the current length:
    // with 2 elements, ResizeArray(3) adds "[2]", "[3]" and "[4]".
    for (_dword i = 0; i < count; i++) {
        String name = FormatString(L"[%u]", mMembers.Length());
        Variable* element;
        if (mTemplate != _null) {
            // A template copy carries every member the template has gained through Create.
            element = new Variable(*mTemplate);
            element->mName = name;
        } else {
            // Without a template each element is a new variable of the array's value type.
            element = new Variable(name, ValueType());
        }
        mMembers.Append(element);
    }
    // The count member then holds the total length, written as int or unsigned according to its
    // type.
    if (mCountMember != _null && !mCountMember->IsArray()) {
        if (mCountMember->mType == _TYPE_INT32)
            mCountMember->mValue.mInt32 = (int32_t)mMembers.Length();
        else if (mCountMember->mType == _TYPE_UINT32)
            mCountMember->mValue.mUInt32 = mMembers.Length();
    }
    return true;
}
