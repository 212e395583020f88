/*
 * Parses a JSON object text into a flat array of nodes that point back into a private copy of the
 * input, and decodes string values only on demand. Parse copies the bytes, then ParseValue
 * recurses through objects and arrays and calls ParseString, ParseNumber and ParseLiteral for
 * scalars. Each value becomes a node through NewNode and is linked into its parent with AddChild,
 * so node 0 is the root object. Every lookup goes through NodeAt, which finds nothing after a
 * failed parse. String nodes keep their escaped bytes until NameText or FullText decodes them.
 */
#include "launcher/JsonReader.h"
#include "common/StringEncoding.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Answers 0..15 for a hex digit in either case, and -1 for any other character.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of four hex digits at raw[0..3], or -1.
int HexUnit(const char* raw, _dword length) {
    if (length < 4)
        return -1;
    int value = 0;
    for (int i = 0; i < 4; i++) {
        int digit = HexValue(raw[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Picks one to four bytes by the size of the code point: 0xE9 is below 0x800, so it becomes 0xC0|3
// = 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(Array<char>& out, _dword code) {
    if (code < 0x80) {
        out.Append((char)code);
    } else if (code < 0x800) {
        out.Append((char)(0xC0 | (code >> 6)));
        out.Append((char)(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.Append((char)(0xE0 | (code >> 12)));
        out.Append((char)(0x80 | ((code >> 6) & 0x3F)));
        out.Append((char)(0x80 | (code & 0x3F)));
    } else {
        out.Append((char)(0xF0 | (code >> 18)));
        out.Append((char)(0x80 | ((code >> 12) & 0x3F)));
        out.Append((char)(0x80 | ((code >> 6) & 0x3F)));
        out.Append((char)(0x80 | (code & 0x3F)));
    }
}

// Calls MultiByteToWideChar twice: once to count the code units, once to fill a buffer of that
// size. Empty input, a failed count or a failed allocation all give an empty String.
String Utf8Text(const char* bytes, int count) {
    if (count <= 0)
        return String();
    int needed = ::MultiByteToWideChar(CP_UTF8, 0, bytes, count, _null, 0);
    if (needed <= 0)
        return String();
    _char* units = (_char*)malloc(sizeof(_char) * (size_t)needed);
    if (units == _null)
        return String();
    int written = ::MultiByteToWideChar(CP_UTF8, 0, bytes, count, units, needed);
    // A failed second conversion gives an empty String, never a negative length.
    String text(units, written > 0 ? written : 0);
    free(units);
    return text;
}

} // namespace

String JsonNameDecode(const char* raw, _dword length) {
    String text;
    for (_dword i = 0; i < length; i++) {
        unsigned char c = (unsigned char)raw[i];
        if (c == '\\' && i + 1 < length) {
            if (raw[i + 1] == 'u') {
                // With bad or missing hex digits it falls through below, so the escape turns into
                // a plain 'u'.
                int unit = HexUnit(raw + i + 2, length - (i + 2));
                if (unit >= 0) {
                    text.Append((_char)unit);
                    i += 5;
                    continue;
                }
            }
            // The backslash goes, the character it escapes stays.
            i++;
            c = (unsigned char)raw[i];
        }
        text.Append((_char)c);
    }
    return text;
}

// Builds UTF-8 bytes first and converts once at the end, so raw UTF-8 characters and escaped code
// points end up in the same String. A backslash at the very end is kept as it is.
String JsonFullDecode(const char* raw, _dword length) {
    Array<char> utf8;
    for (_dword i = 0; i < length; i++) {
        char c = raw[i];
        if (c != '\\' || i + 1 >= length) {
            utf8.Append(c);
            continue;
        }
        char e = raw[++i];
        switch (e) {
        case 'b': utf8.Append('\b'); break;
        case 'f': utf8.Append('\f'); break;
        case 'n': utf8.Append('\n'); break;
        case 'r': utf8.Append('\r'); break;
        case 't': utf8.Append('\t'); break;
        case 'u': {
            int unit = HexUnit(raw + i + 1, length - (i + 1));
            if (unit < 0) {
                utf8.Append(e);
                break;
            }
            // i now sits on the last hex digit, and the loop's i++ moves past it.
            i += 4;
            _dword code = (_dword)unit;
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 6 < length && raw[i + 1] == '\\' && raw[i + 2] == 'u') {
                int low = HexUnit(raw + i + 3, length - (i + 3));
                // When the second escape is no low half, it is left for the next pass and the high
                // half alone becomes U+FFFD below.
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    code = 0x10000 + (((_dword)unit - 0xD800) << 10) + ((_dword)low - 0xDC00);
                    i += 6;
                }
            }
            // A surrogate half alone has no UTF-8 form.
            if (code >= 0xD800 && code <= 0xDFFF)
                code = 0xFFFD;
            AppendUtf8(utf8, code);
            break;
        }
        default: // \" \\ \/ and, from a text that was never parsed, anything else
            utf8.Append(e);
            break;
        }
    }
    return Utf8Text(utf8.Items(), (int)utf8.Length());
}

// A new document is invalid, so every lookup answers no node until a Parse succeeds.
JsonDocument::JsonDocument() : mValid(false) {}

// The node's id is the index that Append answers. The key fields start at zero and are filled in
// by the enclosing object after its value is parsed.
int JsonDocument::NewNode(JsonType type, _dword start, _dword length) {
    Node node;
    node.mType = type;
    node.mRawStart = start;
    node.mRawLength = length;
    node.mKeyStart = 0;
    node.mKeyLength = 0;
    node.mFirstChild = _NO_NODE;
    node.mLastChild = _NO_NODE;
    node.mNextSibling = _NO_NODE;
    node.mChildCount = 0;
    return (int)mNodes.Append(node);
}

// mLastChild lets each child be linked at the end without walking the chain, which keeps children
// in document order.
void JsonDocument::AddChild(int parent, int child) {
    Node& p = mNodes[(_dword)parent];
    if (p.mLastChild == _NO_NODE)
        p.mFirstChild = child;
    else
        mNodes[(_dword)p.mLastChild].mNextSibling = child;
    p.mLastChild = child;
    p.mChildCount++;
}

void JsonDocument::SkipSpace(_dword& at) const {
    const char* text = (const char*)mText.Data();
    _dword size = mText.Size();
    while (at < size && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        at++;
}

bool JsonDocument::ParseString(_dword& at, _dword& start, _dword& length) {
    const char* text = (const char*)mText.Data();
    _dword size = mText.Size();
    if (at >= size || text[at] != '"')
        return false;
    start = ++at;
    while (at < size) {
        unsigned char c = (unsigned char)text[at];
        if (c == '"') {
            length = at - start;
            at++;
            return true;
        }
        if (c < 0x20)
            return false;
        if (c == '\\') {
            if (at + 1 >= size)
                return false;
            char e = text[at + 1];
            if (e == 'u') {
                if (HexUnit(text + at + 2, size - (at + 2)) < 0)
                    return false;
                at += 6;
                continue;
            }
            // strchr also finds the terminating zero of its set, which is why e == 0 is tested on
            // its own.
            if (strchr("\"\\/bfnrt", e) == _null || e == 0)
                return false;
            at += 2;
            continue;
        }
        at++;
    }
    return false;
}

// Checks the number grammar and only moves at, because the caller takes the node text from its own
// start. A leading zero ends the integer part: "[012]" stops after "0", and then '1' is neither a
// comma nor a closer, so the parse fails.
bool JsonDocument::ParseNumber(_dword& at) {
    const char* text = (const char*)mText.Data();
    _dword size = mText.Size();
    if (at < size && text[at] == '-')
        at++;
    if (at >= size || !IsDigit(text[at]))
        return false;
    if (text[at] == '0') {
        at++;
    } else {
        while (at < size && IsDigit(text[at]))
            at++;
    }
    if (at < size && text[at] == '.') {
        at++;
        if (at >= size || !IsDigit(text[at]))
            return false;
        while (at < size && IsDigit(text[at]))
            at++;
    }
    if (at < size && (text[at] == 'e' || text[at] == 'E')) {
        at++;
        if (at < size && (text[at] == '+' || text[at] == '-'))
            at++;
        if (at >= size || !IsDigit(text[at]))
            return false;
        while (at < size && IsDigit(text[at]))
            at++;
    }
    return true;
}

// Fails without moving at when fewer than strlen(word) bytes remain or when they differ.
bool JsonDocument::ParseLiteral(_dword& at, const char* word) {
    _dword n = (_dword)strlen(word);
    if (mText.Size() - at < n || memcmp(mText.Data() + at, word, n) != 0)
        return false;
    at += n;
    return true;
}

// Depth is 1 at the root, so at most _MAX_DEPTH nested levels are accepted. A container is created
// before its children, so a parent's index is always smaller than theirs. On a failure it returns
// at once and leaves nodes behind, which Parse then discards.
bool JsonDocument::ParseValue(_dword& at, int depth, int& node) {
    if (depth > _MAX_DEPTH)
        return false;
    SkipSpace(at);
    const char* text = (const char*)mText.Data();
    _dword size = mText.Size();
    if (at >= size)
        return false;
    char c = text[at];
    if (c == '{' || c == '[') {
        bool object = c == '{';
        char close = object ? '}' : ']';
        node = NewNode(object ? JsonType::Object : JsonType::Array, 0, 0);
        at++;
        SkipSpace(at);
        if (at < size && text[at] == close) {
            at++;
            return true;
        }
        for (;;) {
            _dword keyStart = 0, keyLength = 0;
            if (object) {
                SkipSpace(at);
                if (!ParseString(at, keyStart, keyLength))
                    return false;
                SkipSpace(at);
                if (at >= size || text[at] != ':')
                    return false;
                at++;
            }
            int child = _NO_NODE;
            if (!ParseValue(at, depth + 1, child))
                return false;
            // Nodes are reached by index here because the recursive call appended to mNodes. Array
            // items keep the empty key 0,0.
            mNodes[(_dword)child].mKeyStart = keyStart;
            mNodes[(_dword)child].mKeyLength = keyLength;
            AddChild(node, child);
            SkipSpace(at);
            if (at >= size)
                return false;
            if (text[at] == ',') {
                at++;
                continue;
            }
            if (text[at] != close)
                return false;
            at++;
            return true;
        }
    }
    if (c == '"') {
        _dword start = 0, length = 0;
        if (!ParseString(at, start, length))
            return false;
        node = NewNode(JsonType::String, start, length);
        return true;
    }
    if (c == '-' || IsDigit(c)) {
        _dword start = at;
        if (!ParseNumber(at))
            return false;
        node = NewNode(JsonType::Number, start, at - start);
        return true;
    }
    if (ParseLiteral(at, "true")) {
        node = NewNode(JsonType::True, 0, 0);
        return true;
    }
    if (ParseLiteral(at, "false")) {
        node = NewNode(JsonType::False, 0, 0);
        return true;
    }
    if (ParseLiteral(at, "null")) {
        node = NewNode(JsonType::Null, 0, 0);
        return true;
    }
    return false;
}

// Clears all state first, so a failed Parse also wipes out an earlier good result. After leading
// whitespace the text must open with '{', and only whitespace may follow the root: with "{} x", at
// stops at x, so the parse fails.
bool JsonDocument::Parse(const char* bytes, _dword length) {
    mValid = false;
    mNodes.Clear();
    mText.Reset();
    if (bytes == _null || length == 0 || !mText.Set(bytes, length, true))
        return false;
    _dword at = 0;
    SkipSpace(at);
    if (at >= length || bytes[at] != '{')
        return false;
    int root = _NO_NODE;
    bool parsed = ParseValue(at, 1, root);
    SkipSpace(at);
    // Dropping the nodes as well keeps Root at _NO_NODE.
    if (!parsed || at != length) {
        mNodes.Clear();
        return false;
    }
    mValid = true;
    return true;
}

// Every lookup passes through here, so an invalid document or an index out of range gives null.
const JsonDocument::Node* JsonDocument::NodeAt(int node) const {
    if (!mValid || node < 0 || (_dword)node >= mNodes.Length())
        return _null;
    return &mNodes[(_dword)node];
}

int JsonDocument::Member(int object, StringPtr key) const {
    const Node* parent = NodeAt(object);
    if (parent == _null || parent->mType != JsonType::Object)
        return _NO_NODE;
    _dword keyLength = 0;
    char* ansi = Encoding::Utf16ToAnsi(_null, 0, key.Text(), -1, &keyLength);
    if (ansi == _null)
        return _NO_NODE;
    int found = _NO_NODE;
    for (int child = parent->mFirstChild; child != _NO_NODE; child = mNodes[(_dword)child].mNextSibling) {
        const Node& member = mNodes[(_dword)child];
        if (member.mKeyLength == keyLength && memcmp(mText.Data() + member.mKeyStart, ansi, keyLength) == 0) {
            found = child;
            break;
        }
    }
    free(ansi);
    return found;
}

_dword JsonDocument::ChildCount(int node) const {
    const Node* n = NodeAt(node);
    return n != _null ? n->mChildCount : 0;
}

// Walks the sibling chain, so index n costs n steps: index 2 follows mNextSibling twice.
int JsonDocument::Child(int node, _dword index) const {
    const Node* n = NodeAt(node);
    if (n == _null || index >= n->mChildCount)
        return _NO_NODE;
    int child = n->mFirstChild;
    while (index-- > 0)
        child = mNodes[(_dword)child].mNextSibling;
    return child;
}

// A missing node reads as Null, so a JSON null cannot be told from an absent member by its type
// alone.
JsonType JsonDocument::Type(int node) const {
    const Node* n = NodeAt(node);
    return n != _null ? n->mType : JsonType::Null;
}

// A missing node gives an empty literal with RawLength 0, so both decoders return an empty String.
const char* JsonDocument::RawText(int node) const {
    const Node* n = NodeAt(node);
    return n != _null ? (const char*)mText.Data() + n->mRawStart : "";
}

_dword JsonDocument::RawLength(int node) const {
    const Node* n = NodeAt(node);
    return n != _null ? n->mRawLength : 0;
}

String JsonDocument::NameText(int node) const { return JsonNameDecode(RawText(node), RawLength(node)); }

String JsonDocument::FullText(int node) const { return JsonFullDecode(RawText(node), RawLength(node)); }
