// A small JSON reader for the server information answers (RFC 8259).
//
// The answer is parsed into a flat tree of nodes over the caller's bytes:
// each node has a type, its raw text (a string's characters between the
// quotes, still escaped; a number's text; nothing for true, false, null,
// objects and arrays) and its children in document order.
//
// Things a newcomer gets wrong here:
// - A text that fails to parse finds nothing at all: every lookup on it
//   answers "no node", never a half-read tree.
// - The root must be an object; an array or a scalar at the root is a parse
//   error.
// - Nesting is bounded (_MAX_DEPTH): a hostile answer of a million "[" ends
//   as a parse error, not as a stack overflow.
// - Member lookup looks at the direct members of one object only, compares
//   the raw (still escaped) key bytes with the key converted to the ANSI code
//   page, case-sensitively, and takes the first match.
// - The reader writes no log: the caller decides what a bad answer means.
#pragma once

#include "common/Array.h"
#include "common/ByteBuffer.h"
#include "common/String.h"

enum class JsonType { Object, Array, String, Number, True, False, Null };

class JsonDocument {
public:
    // Deeper nesting than this is refused.
    static constexpr int _MAX_DEPTH = 512;
    // What lookups answer when there is no such node.
    static constexpr int _NO_NODE = -1;

    JsonDocument();

    // Parses bytes (copied); false on any error, after which every lookup
    // finds nothing.
    bool Parse(const char* bytes, _dword length);
    bool IsValid() const { return mValid; }

    // The root object, or _NO_NODE.
    int Root() const { return mValid && mNodes.Length() != 0 ? 0 : _NO_NODE; }
    // The first direct member of the object node with that key, or _NO_NODE.
    int Member(int object, StringPtr key) const;
    // Children of an object or an array in document order.
    _dword ChildCount(int node) const;
    int Child(int node, _dword index) const;

    JsonType Type(int node) const;
    // The raw text of the node (empty for true, false, null, objects, arrays
    // and _NO_NODE); not terminated.
    const char* RawText(int node) const;
    _dword RawLength(int node) const;

    // Name decoding: every raw byte becomes one code unit, "\u" with four hex
    // digits becomes that code unit, and a backslash before any other
    // character is dropped.
    String NameText(int node) const;
    // Full decoding: JSON unescaping (surrogate pairs combined) into UTF-8,
    // then UTF-8 to UTF-16.
    String FullText(int node) const;

    // The same lookups in one step: root[key] decoded; "" when missing.
    String RootName(StringPtr key) const { return NameText(Member(Root(), key)); }
    String RootFull(StringPtr key) const { return FullText(Member(Root(), key)); }

private:
    struct Node {
        JsonType mType;
        _dword mRawStart;
        _dword mRawLength;
        _dword mKeyStart; // members of objects: the raw key
        _dword mKeyLength;
        int mFirstChild;
        int mLastChild;
        int mNextSibling;
        _dword mChildCount;
    };

    bool ParseValue(_dword& at, int depth, int& node);
    void AddChild(int parent, int child);
    bool ParseString(_dword& at, _dword& start, _dword& length);
    bool ParseNumber(_dword& at);
    bool ParseLiteral(_dword& at, const char* word);
    void SkipSpace(_dword& at) const;
    int NewNode(JsonType type, _dword start, _dword length);
    const Node* NodeAt(int node) const;

    ByteBuffer mText;
    Array<Node> mNodes;
    bool mValid;
};

// Name decoding and full decoding of raw string text, for callers that hold
// a raw value themselves.
String JsonNameDecode(const char* raw, _dword length);
String JsonFullDecode(const char* raw, _dword length);
