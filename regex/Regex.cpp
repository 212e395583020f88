// The matcher compiles a pattern once into a flat program for a backtracking
// machine, then runs that program with an explicit backtrack stack, so neither
// a long text nor a deeply nested pattern can exhaust the call stack.
//
// Decisions a newcomer would get wrong:
// - Every unit of work a search does (an instruction, a backtrack, sixteen
//   characters scanned by a repeat or a back-reference) costs one step of the
//   caller's budget; only the skip over start positions that cannot begin a
//   match is free, because it is linear in the text.
// - A loop whose body can match empty records where each iteration began and
//   fails an iteration that consumed nothing, so "(a*)*" terminates.
// - Possessive repeats are atomic groups: when the body is done, its choice
//   points are dropped but the capture restorations under them are kept, so
//   backtracking past the repeat still puts the captures back.
// - Case folding is ASCII only, like every case-insensitive comparison of
//   the engine.
#include "regex/Regex.h"

#include "common/Log.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Marks an unbounded maximum: "*", "+" and "{n,}" store it in max, and OP_REPEAT and the loop code
// in GenerateRepeat test for it instead of a count.
const int _INFINITE = -1;
// ReadNumber caps its value at 100000, so any larger count is turned into "repeat count too large"
// here rather than overflowing the int.
const int _MAX_REPEAT = 1000;        // largest n or m of {n,m}
const int _MAX_NESTING = 200;        // groups inside groups
// Emit stops appending at this length and sets mTooLarge, and Compile then reports "pattern too
// large". Counted repeats are expanded into copies, so "(ab){1000}" alone already needs thousands
// of instructions.
const _dword _MAX_PROGRAM = 100000;  // instructions after expanding repeats
// Push doubles the stack from 256 frames, so the largest capacity allowed is 256 * 2^14, which
// equals this limit exactly. Growing past it makes the search return StepLimit.
const _dword _MAX_BACKTRACK = 4u << 20; // backtrack entries of one search
// Long scans are charged count / 16 steps. For example, a repeat that scans 40 characters costs 2
// steps on top of its instruction step.
const int _SCAN_UNITS_PER_STEP = 16;

enum AtomKind : _byte { ATOM_CHAR, ATOM_ANY, ATOM_CLASS };
enum RepeatMode : _byte { REPEAT_GREEDY, REPEAT_LAZY, REPEAT_POSSESSIVE };
enum AssertKind : _byte { ASSERT_BEGIN, ASSERT_END, ASSERT_WORD, ASSERT_NOT_WORD };

// Each compiled pattern is OP_SAVE 0, the body, OP_SAVE 1 and OP_MATCH, so slots 0 and 1 always
// hold the bounds of the whole match.
enum Op : _byte {
    OP_ATOM,         // one character: atom, value
    OP_REPEAT,       // one character repeated: atom, value, min, max, mode
    OP_SPLIT,        // try x first, then y
    OP_JUMP,         // go to x
    OP_SAVE,         // slot value = position
    OP_MARK,         // loop slot value = position (start of an iteration)
    OP_CHECK,        // fail when the iteration starting at loop slot value consumed nothing
    OP_ASSERT,       // zero-width test: value is an AssertKind
    OP_BACKREF,      // value = group number
    OP_ATOMIC_BEGIN, // barrier on the backtrack stack
    OP_ATOMIC_END,   // drop choice points back to the barrier
    OP_MATCH,
};

// One layout for every op; each op reads only the fields noted beside it in Op. mX and mY hold
// program counters for OP_SPLIT and OP_JUMP.
struct Instruction {
    Op mOp;
    AtomKind mAtom;
    RepeatMode mMode;
    int mValue;
    int mX;
    int mY;
    int mMin;
    int mMax;
};

struct CharRange {
    _char mLow;
    _char mHigh;
};

// ASCII by bitmap, the rest by ranges; negation applies to both.
struct CharClass {
    _dword mAscii[4];
    Array<CharRange> mOther;
    bool mNegated;

    // The bitmap word is c >> 5 and the bit is c & 31. For example, 'A' (65) is bit 1 of
    // mAscii[2]. Characters from 128 up are looked up by a linear scan of mOther.
    bool Contains(_char c) const {
        bool in;
        if (c < 128) {
            in = (mAscii[c >> 5] >> (c & 31)) & 1;
        } else {
            in = false;
            for (const CharRange& r : mOther)
                if (c >= r.mLow && c <= r.mHigh) {
                    in = true;
                    break;
                }
        }
        // Negation is applied last, so a negated class with no members matches every character.
        return in != mNegated;
    }
};

// Only 'A'..'Z' change: 'Q' (81) becomes 'q' (113). Patterns store folded literals, so the text
// side is folded the same way before comparing.
inline _char FoldCase(_char c) {
    return (c >= L'A' && c <= L'Z') ? (_char)(c + 32) : c;
}

inline bool IsWordChar(_char c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
}

inline bool IsLineTerminator(_char c) {
    return c == L'\n' || c == L'\r' || c == 0x2028 || c == 0x2029;
}

// The white space of \s beyond ASCII.
const CharRange kWideSpace[] = {
    {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029},
    {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF},
};

// ---- syntax tree ------------------------------------------------------------

enum NodeKind : _byte { NODE_EMPTY, NODE_ATOM, NODE_CONCAT, NODE_ALTERNATION, NODE_GROUP, NODE_REPEAT, NODE_ASSERT, NODE_BACKREF };

// mChildren holds indices into the parser's node array, not pointers, so the array can grow while
// the tree is built.
struct Node {
    NodeKind mKind = NODE_EMPTY;
    AtomKind mAtom = ATOM_CHAR;
    RepeatMode mMode = REPEAT_GREEDY;
    int mValue = 0;  // char, class index, assertion, group number (-1: not capturing)
    int mMin = 0;
    int mMax = 0;
    Array<int> mChildren;
};

// The compiled pattern.
struct ProgramData {
    // Every pc in the program, and every class index in an ATOM_CLASS instruction, refers to these
    // arrays. Both arrays are filled once by Parser and Compiler and then only read.
    Array<Instruction> mCode;
    Array<CharClass> mClasses;
    int mGroups = 0;     // capturing groups, without group 0
    // Loop slots come after the capture slots. With 2 groups, capture slots are 0..5 and loop slot
    // k is slot 6 + k.
    int mLoopSlots = 0;  // one per loop whose body can match empty
    bool mIgnoreCase = false;
    // Characters that can begin a match; without a first set every start
    // position is tried.
    bool mHasFirstSet = false;
    CharClass mFirst;

    // With ignore case, a literal is stored folded, so only the text character is folded here. A
    // class instead already holds both cases of each letter (see AddClass), so it is tested
    // without folding.
    bool AtomMatches(AtomKind atom, int value, _char c) const {
        switch (atom) {
        case ATOM_CHAR:
            return (mIgnoreCase ? FoldCase(c) : c) == (_char)value;
        case ATOM_ANY:
            return !IsLineTerminator(c);
        default:
            return mClasses.Items()[value].Contains(c);
        }
    }
};

// ---- parser -----------------------------------------------------------------

class Parser {
public:
    // The pattern must be NUL-terminated: every look-ahead (Peek, mPattern[mPosition + 1]) relies
    // on the terminator to stop.
    Parser(const _char* pattern, ProgramData& program, Array<Node>& nodes)
        : mPattern(pattern), mPosition(0), mProgram(program), mNodes(nodes), mDepth(0), mHighestBackref(0) {}

    // Index of the root node, or -1 with the error set.
    int Parse() {
        // ParseAlternation stops at ')', at the end, or after an error. The checks below tell
        // those cases apart: a leftover ')' here has no opening group.
        int root = ParseAlternation();
        if (root < 0)
            return -1;
        if (mPattern[mPosition] == L')')
            return Fail(L"unbalanced ')'");
        if (mPattern[mPosition] != 0)
            return Fail(L"unexpected character");
        // Back-references are checked only after the whole pattern is read, so "\1" may appear
        // before its group is closed. Its group must still exist somewhere in the pattern.
        if (mHighestBackref > mProgram.mGroups)
            return Fail(L"back-reference to a missing group");
        return root;
    }

    const _char* Error() const { return mError; }
    _dword Position() const { return mPosition; }

private:
    // Only the first error is kept, so the message matches the earliest failure even when callers
    // up the chain call Fail again.
    int Fail(const _char* error) {
        if (mError == _null)
            mError = error;
        return -1;
    }

    // Nodes are returned as indices because Append may move the array. A Node& taken before a
    // later NewNode can dangle, so callers look nodes up again by index.
    int NewNode(NodeKind kind) {
        Node node;
        node.mKind = kind;
        return (int)mNodes.Append(std::move(node));
    }

    int NewAtom(AtomKind atom, int value) {
        int index = NewNode(NODE_ATOM);
        mNodes[(_dword)index].mAtom = atom;
        mNodes[(_dword)index].mValue = value;
        return index;
    }

    _char Peek() const { return mPattern[mPosition]; }

    // A pattern with no '|' returns its concatenation node directly. Otherwise each branch becomes
    // a child in order, and the order is the preference order of the match.
    int ParseAlternation() {
        int first = ParseConcat();
        if (first < 0 || Peek() != L'|')
            return first;
        int alternation = NewNode(NODE_ALTERNATION);
        mNodes[(_dword)alternation].mChildren.Append(first);
        while (Peek() == L'|') {
            mPosition++;
            int next = ParseConcat();
            if (next < 0)
                return -1;
            mNodes[(_dword)alternation].mChildren.Append(next);
        }
        return alternation;
    }

    int ParseConcat() {
        // An empty branch, as in "a|" or "()", yields a concat with no children. It generates no
        // code and matches the empty string.
        int concat = NewNode(NODE_CONCAT);
        while (Peek() != 0 && Peek() != L'|' && Peek() != L')') {
            int term = ParseTerm();
            if (term < 0)
                return -1;
            mNodes[(_dword)concat].mChildren.Append(term);
        }
        return concat;
    }

    static bool IsDigit(_char c) { return c >= L'0' && c <= L'9'; }

    // Reads a decimal number of at most four digits; -1 when there is none.
    int ReadNumber() {
        if (!IsDigit(Peek()))
            return -1;
        int value = 0;
        while (IsDigit(Peek())) {
            // ReadNumber is also what "{" uses, and it takes any number of digits despite its
            // comment. The clamp keeps value * 10 from overflowing.
            value = value * 10 + (Peek() - L'0');
            if (value > 100000)
                value = 100000; // reported as too large by the caller
            mPosition++;
        }
        return value;
    }

    // True when a quantifier was read into min/max.
    bool ReadQuantifier(int& min, int& max) {
        _char c = Peek();
        // '*' gives {0, inf}, '+' gives {1, inf} and '?' gives {0, 1}.
        if (c == L'*' || c == L'+' || c == L'?') {
            mPosition++;
            min = c == L'+' ? 1 : 0;
            max = c == L'?' ? 1 : _INFINITE;
            return true;
        }
        if (c != L'{')
            return false;
        mPosition++;
        // "{,5}" has no minimum and fails here. "{3}" gives min = max = 3, and "{3,}" leaves max
        // unbounded.
        min = ReadNumber();
        if (min < 0) {
            Fail(L"bad repeat");
            return false;
        }
        max = min;
        if (Peek() == L',') {
            mPosition++;
            max = Peek() == L'}' ? _INFINITE : ReadNumber();
            // ReadNumber returns -1 only when no digit follows, so "{3,x" fails here while "{3,}"
            // has already taken the unbounded branch.
            if (max == -1 && Peek() != L'}') {
                Fail(L"bad repeat");
                return false;
            }
        }
        if (Peek() != L'}') {
            Fail(L"bad repeat");
            return false;
        }
        mPosition++;
        if (min > _MAX_REPEAT || max > _MAX_REPEAT) {
            Fail(L"repeat count too large");
            return false;
        }
        if (max != _INFINITE && max < min) {
            Fail(L"bad repeat: maximum below minimum");
            return false;
        }
        return true;
    }

    static bool IsQuantifierStart(_char c) { return c == L'*' || c == L'+' || c == L'?' || c == L'{'; }

    int ParseTerm() {
        if (IsQuantifierStart(Peek()))
            return Fail(L"nothing to repeat");
        int atom = ParseAtom();
        if (atom < 0)
            return -1;
        int min = 0, max = 0;
        // A false result means either no quantifier or an error, and mError tells the two apart.
        if (!ReadQuantifier(min, max))
            return mError != _null ? -1 : atom;
        NodeKind kind = mNodes[(_dword)atom].mKind;
        // Anchors and \b are zero-width and cannot take a quantifier. A back-reference can, since
        // it is a NODE_BACKREF, not an assert.
        if (kind == NODE_ASSERT)
            return Fail(L"nothing to repeat");
        RepeatMode mode = REPEAT_GREEDY;
        if (Peek() == L'?') {
            mode = REPEAT_LAZY;
            mPosition++;
        } else if (Peek() == L'+') {
            mode = REPEAT_POSSESSIVE;
            mPosition++;
        }
        if (IsQuantifierStart(Peek()))
            return Fail(L"nothing to repeat");
        int repeat = NewNode(NODE_REPEAT);
        Node& node = mNodes[(_dword)repeat];
        node.mMin = min;
        node.mMax = max;
        node.mMode = mode;
        node.mChildren.Append(atom);
        return repeat;
    }

    int ParseAtom() {
        _char c = Peek();
        switch (c) {
        case L'(':
            return ParseGroup();
        case L'[':
            mPosition++;
            return ParseClass();
        case L'.':
            mPosition++;
            return NewAtom(ATOM_ANY, 0);
        case L'^':
        case L'$': {
            mPosition++;
            int node = NewNode(NODE_ASSERT);
            mNodes[(_dword)node].mValue = c == L'^' ? ASSERT_BEGIN : ASSERT_END;
            return node;
        }
        case L'\\':
            mPosition++;
            return ParseEscape();
        default:
            mPosition++;
            // Any character not special at this point, including an unmatched ']' or '}', is a
            // literal.
            return NewAtom(ATOM_CHAR, Literal(c));
        }
    }

    // Storing the folded form at parse time is what lets AtomMatches fold only the text side.
    int Literal(_char c) const { return mProgram.mIgnoreCase ? FoldCase(c) : c; }

    int ParseGroup() {
        mPosition++; // '('
        // The depth is checked before the body is parsed, so nesting beyond 200 stops the parser
        // before it recurses further.
        if (++mDepth > _MAX_NESTING)
            return Fail(L"groups nested too deeply");
        int group = -1;
        if (Peek() == L'?') {
            // Only "(?:" is accepted. Other forms such as "(?=" are errors rather than literals.
            if (mPattern[mPosition + 1] != L':')
                return Fail(L"unknown group kind");
            mPosition += 2;
        } else {
            // Groups are numbered in the order of their '(' before the body is parsed. In "((a)b)"
            // the outer group is 1 and the inner one is 2.
            group = ++mProgram.mGroups;
        }
        int body = ParseAlternation();
        if (body < 0)
            return -1;
        if (Peek() != L')')
            return Fail(L"missing ')'");
        mPosition++;
        mDepth--;
        int node = NewNode(NODE_GROUP);
        mNodes[(_dword)node].mValue = group;
        mNodes[(_dword)node].mChildren.Append(body);
        return node;
    }

    static int HexValue(_char c) {
        if (c >= L'0' && c <= L'9')
            return c - L'0';
        if (c >= L'a' && c <= L'f')
            return c - L'a' + 10;
        if (c >= L'A' && c <= L'F')
            return c - L'A' + 10;
        return -1;
    }

    // Exactly count hexadecimal digits; -1 otherwise.
    int ReadHex(int count) {
        int value = 0;
        for (int i = 0; i < count; i++) {
            int digit = HexValue(Peek());
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
            mPosition++;
        }
        return value;
    }

    // A character escape after '\' (shared by classes and the outside);
    // -1 when the escape is not one, -2 on a malformed one.
    int CharacterEscape(_char c) {
        switch (c) {
        case L't': return L'\t';
        case L'n': return L'\n';
        case L'r': return L'\r';
        case L'f': return L'\f';
        case L'v': return L'\v';
        case L'e': return 0x1B;
        case L'0': return 0;
        case L'x': {
            // "\x41" reads exactly two digits, giving 0x41. "\x4" followed by a non-hex character
            // fails.
            int value = ReadHex(2);
            return value < 0 ? (Fail(L"bad \\x escape"), -2) : value;
        }
        case L'u': {
            int value = ReadHex(4);
            return value < 0 ? (Fail(L"bad \\u escape"), -2) : value;
        }
        default:
            break;
        }
        // Letters and digits without a meaning are rejected, so "\q" is an error. An escaped
        // symbol such as "\." or "\[" stands for itself.
        if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || IsDigit(c))
            return -1;
        if (c == 0)
            return (Fail(L"pattern ends with '\\'"), -2);
        return c; // an escaped metacharacter or any other symbol stands for itself
    }

    int ParseEscape() {
        _char c = Peek();
        // Back-references are one digit only: "\12" is group 1 followed by a literal '2'. "\0" is
        // not a back-reference; CharacterEscape turns it into NUL.
        if (c >= L'1' && c <= L'9') {
            mPosition++;
            int node = NewNode(NODE_BACKREF);
            mNodes[(_dword)node].mValue = c - L'0';
            if (c - L'0' > mHighestBackref)
                mHighestBackref = c - L'0';
            return node;
        }
        if (c == L'b' || c == L'B') {
            mPosition++;
            int node = NewNode(NODE_ASSERT);
            mNodes[(_dword)node].mValue = c == L'b' ? ASSERT_WORD : ASSERT_NOT_WORD;
            return node;
        }
        if (IsShorthand(c)) {
            mPosition++;
            // Outside brackets a shorthand becomes a class of its own, so "\d" compiles to an
            // ATOM_CLASS instruction like "[0-9]".
            CharClass cls = EmptyClass();
            AddShorthand(cls, c);
            return NewAtom(ATOM_CLASS, AddClass(cls));
        }
        mPosition++;
        int value = CharacterEscape(c);
        if (value == -2)
            return -1;
        if (value == -1)
            return Fail(L"unknown escape");
        return NewAtom(ATOM_CHAR, Literal((_char)value));
    }

    static bool IsShorthand(_char c) {
        return c == L'd' || c == L'D' || c == L'w' || c == L'W' || c == L's' || c == L'S';
    }

    static CharClass EmptyClass() {
        CharClass cls;
        memset(cls.mAscii, 0, sizeof(cls.mAscii));
        cls.mNegated = false;
        return cls;
    }

    // Adds [low, high] to the class.
    static void AddRange(CharClass& cls, _dword low, _dword high) {
        for (_dword c = low; c <= high && c < 128; c++)
            cls.mAscii[c >> 5] |= 1u << (c & 31);
        if (high >= 128) {
            CharRange range = {(_char)(low < 128 ? 128 : low), (_char)high};
            cls.mOther.Append(range);
        }
    }

    // Adds the complement of the sorted, disjoint ranges within 0..0xFFFF.
    static void AddComplement(CharClass& cls, const CharRange* ranges, _dword count) {
        // For \d, the ranges are {0x30, 0x39}. This adds 0..0x2F, then sets next to 0x3A, and
        // after the loop adds 0x3A..0xFFFF.
        _dword next = 0;
        for (_dword i = 0; i < count; i++) {
            if (ranges[i].mLow > next)
                AddRange(cls, next, ranges[i].mLow - 1u);
            next = ranges[i].mHigh + 1u;
        }
        if (next <= 0xFFFF)
            AddRange(cls, next, 0xFFFF);
    }

    static void AddShorthand(CharClass& cls, _char c) {
        static const CharRange digit[] = {{L'0', L'9'}};
        static const CharRange word[] = {{L'0', L'9'}, {L'A', L'Z'}, {L'_', L'_'}, {L'a', L'z'}};
        static const CharRange space[] = {{0x09, 0x0D}, {0x20, 0x20}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
                                          {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
                                          {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
        const CharRange* ranges;
        _dword count;
        switch (c) {
        case L'd': case L'D': ranges = digit; count = MC_COUNTOF(digit); break;
        case L'w': case L'W': ranges = word; count = MC_COUNTOF(word); break;
        default: ranges = space; count = MC_COUNTOF(space); break;
        }
        // A class has one negation flag for all its members. A negated shorthand is therefore
        // stored as its complement, so that "[\Da]" still means "non-digit or a".
        if (c == L'd' || c == L'w' || c == L's') {
            for (_dword i = 0; i < count; i++)
                AddRange(cls, ranges[i].mLow, ranges[i].mHigh);
        } else {
            AddComplement(cls, ranges, count);
        }
    }

    // False for an unknown name.
    static bool AddPosixClass(CharClass& cls, const _char* name, _dword length) {
        struct PosixClass {
            const _char* mName;
            CharRange mRanges[4];
        };
        // Each name has up to four ranges. Unused entries are zero, which the mHigh != 0 test
        // below skips.
        static const PosixClass classes[] = {
            {L"alpha", {{L'A', L'Z'}, {L'a', L'z'}}},
            {L"digit", {{L'0', L'9'}}},
            {L"alnum", {{L'0', L'9'}, {L'A', L'Z'}, {L'a', L'z'}}},
            {L"upper", {{L'A', L'Z'}}},
            {L"lower", {{L'a', L'z'}}},
            {L"space", {{0x09, 0x0D}, {L' ', L' '}}},
            {L"blank", {{L'\t', L'\t'}, {L' ', L' '}}},
            {L"punct", {{L'!', L'/'}, {L':', L'@'}, {L'[', L'`'}, {L'{', L'~'}}},
            {L"xdigit", {{L'0', L'9'}, {L'A', L'F'}, {L'a', L'f'}}},
            {L"cntrl", {{0x00, 0x1F}, {0x7F, 0x7F}}},
            {L"print", {{0x20, 0x7E}}},
            {L"graph", {{0x21, 0x7E}}},
            {L"word", {{L'0', L'9'}, {L'A', L'Z'}, {L'_', L'_'}, {L'a', L'z'}}},
        };
        for (const PosixClass& entry : classes) {
            // The name must match in full: "[:alph:]" differs in length from "alpha" and fails as
            // an unknown class name.
            if (Str::Length(entry.mName) != length || memcmp(entry.mName, name, length * sizeof(_char)) != 0)
                continue;
            for (const CharRange& r : entry.mRanges)
                if (r.mHigh != 0)
                    AddRange(cls, r.mLow, r.mHigh);
            return true;
        }
        return false;
    }

    int AddClass(const CharClass& cls) {
        CharClass copy = cls;
        if (mProgram.mIgnoreCase) {
            // Both cases of every ASCII letter, before any negation.
            for (_dword c = L'a'; c <= L'z'; c++) {
                _dword upper = c - 32;
                bool either = ((copy.mAscii[c >> 5] >> (c & 31)) & 1) || ((copy.mAscii[upper >> 5] >> (upper & 31)) & 1);
                if (either) {
                    copy.mAscii[c >> 5] |= 1u << (c & 31);
                    copy.mAscii[upper >> 5] |= 1u << (upper & 31);
                }
            }
        }
        return (int)mProgram.mClasses.Append(std::move(copy));
    }

    // One class member after '[': a character (>= 0), a set already added
    // to the class (-1), or an error (-2).
    int ClassMember(CharClass& cls) {
        _char c = Peek();
        if (c == 0)
            return (Fail(L"missing ']'"), -2);
        // A POSIX name needs the whole "[:name:]" form. The scan stops at the first ":]", and if
        // it reaches the end without one, the class is unterminated.
        if (c == L'[' && mPattern[mPosition + 1] == L':') {
            _dword nameStart = mPosition + 2;
            _dword end = nameStart;
            while (mPattern[end] != 0 && !(mPattern[end] == L':' && mPattern[end + 1] == L']'))
                end++;
            if (mPattern[end] == 0)
                return (Fail(L"unterminated class name"), -2);
            if (!AddPosixClass(cls, mPattern + nameStart, end - nameStart))
                return (Fail(L"unknown class name"), -2);
            mPosition = end + 2;
            return -1;
        }
        mPosition++;
        if (c != L'\\')
            return c;
        _char e = Peek();
        mPosition++;
        if (IsShorthand(e)) {
            AddShorthand(cls, e);
            return -1;
        }
        // Inside brackets "\b" is the backspace character, not a word boundary.
        if (e == L'b')
            return 0x08;
        int value = CharacterEscape(e);
        if (value == -1)
            return (Fail(L"unknown escape in class"), -2);
        return value;
    }

    int ParseClass() {
        CharClass cls = EmptyClass();
        if (Peek() == L'^') {
            cls.mNegated = true;
            mPosition++;
        }
        // "[]" adds nothing, so it never matches, and "[^]" matches every character. ClassMember
        // reports a missing ']' when the text ends.
        while (Peek() != L']') {
            int low = ClassMember(cls);
            if (low == -2)
                return -1;
            // A '-' before ']' or the end is a literal, so "[a-]" holds 'a' and '-'. A leading '-'
            // is read as an ordinary member.
            if (Peek() == L'-' && mPattern[mPosition + 1] != L']' && mPattern[mPosition + 1] != 0) {
                mPosition++;
                int high = ClassMember(cls);
                if (high == -2)
                    return -1;
                // A range needs a single character at each end. "[\d-z]" fails here because the
                // shorthand member returns -1.
                if (low < 0 || high < 0)
                    return Fail(L"bad class range");
                if (high < low)
                    return Fail(L"class range out of order");
                AddRange(cls, (_dword)low, (_dword)high);
            } else if (low >= 0) {
                AddRange(cls, (_dword)low, (_dword)low);
            }
        }
        mPosition++; // ']'
        return NewAtom(ATOM_CLASS, AddClass(cls));
    }

    const _char* mPattern;
    _dword mPosition;
    ProgramData& mProgram;
    Array<Node>& mNodes;
    int mDepth;
    int mHighestBackref;
    const _char* mError = _null;
};

// ---- code generation ----------------------------------------------------------

class Compiler {
public:
    Compiler(ProgramData& program, const Array<Node>& nodes) : mProgram(program), mNodes(nodes) {}

    bool Compile(int root) {
        // Slots 0 and 1 bracket the whole match as group 0, which FillMatch reports first.
        Emit(OP_SAVE).mValue = 0;
        if (!Generate(root))
            return false;
        Emit(OP_SAVE).mValue = 1;
        Emit(OP_MATCH);
        return !mTooLarge;
    }

private:
    // The returned reference points into mCode, which the next Append may move. Callers set fields
    // before emitting again. Once the limit is hit, writes go to mScratch, so generation can go on
    // without checks until Compile sees mTooLarge.
    Instruction& Emit(Op op) {
        Instruction instruction = {op, ATOM_CHAR, REPEAT_GREEDY, 0, 0, 0, 0, 0};
        if (mProgram.mCode.Length() >= _MAX_PROGRAM) {
            mTooLarge = true;
            return mScratch;
        }
        return mProgram.mCode[mProgram.mCode.Append(instruction)];
    }

    int Here() const { return (int)mProgram.mCode.Length(); }
    Instruction& At(int pc) { return mProgram.mCode[(_dword)pc]; }

    // This is conservative: anchors, \b and back-references count as possibly empty. A
    // back-reference to a group that matched nothing consumes nothing, for example.
    bool CanBeEmpty(int index) const {
        const Node& node = mNodes[(_dword)index];
        switch (node.mKind) {
        case NODE_ATOM:
            return false;
        case NODE_CONCAT:
            for (int child : node.mChildren)
                if (!CanBeEmpty(child))
                    return false;
            return true;
        case NODE_ALTERNATION:
            for (int child : node.mChildren)
                if (CanBeEmpty(child))
                    return true;
            return false;
        case NODE_GROUP:
            return CanBeEmpty(node.mChildren[0]);
        case NODE_REPEAT:
            return node.mMin == 0 || CanBeEmpty(node.mChildren[0]);
        default:
            return true;
        }
    }

    bool Generate(int index) {
        if (mTooLarge)
            return false;
        const Node& node = mNodes[(_dword)index];
        switch (node.mKind) {
        case NODE_EMPTY:
            return true;
        case NODE_ATOM: {
            Instruction& i = Emit(OP_ATOM);
            i.mAtom = node.mAtom;
            i.mValue = node.mValue;
            return true;
        }
        case NODE_CONCAT:
            for (int child : node.mChildren)
                if (!Generate(child))
                    return false;
            return true;
        case NODE_ALTERNATION:
            return GenerateAlternation(node);
        case NODE_GROUP:
            // Group g records its start in slot 2g and its end in slot 2g + 1. Non-capturing
            // groups (-1) emit nothing.
            if (node.mValue >= 0)
                Emit(OP_SAVE).mValue = node.mValue * 2;
            if (!Generate(node.mChildren[0]))
                return false;
            if (node.mValue >= 0)
                Emit(OP_SAVE).mValue = node.mValue * 2 + 1;
            return true;
        case NODE_ASSERT:
            Emit(OP_ASSERT).mValue = node.mValue;
            return true;
        case NODE_BACKREF:
            Emit(OP_BACKREF).mValue = node.mValue;
            return true;
        case NODE_REPEAT:
            return GenerateRepeat(node);
        }
        return false;
    }

    // For three single-instruction branches A|B|C, the layout is: 0 split(1,3), 1 A, 2 jump, 3
    // split(4,6), 4 B, 5 jump, 6 C. Both jumps are patched to 7. The last branch needs no split.
    bool GenerateAlternation(const Node& node) {
        Array<int> jumps;
        for (_dword k = 0; k < node.mChildren.Length(); k++) {
            int split = -1;
            if (k + 1 < node.mChildren.Length()) {
                split = Here();
                Emit(OP_SPLIT).mX = split + 1;
            }
            if (!Generate(node.mChildren[k]))
                return false;
            if (split >= 0) {
                jumps.Append(Here());
                Emit(OP_JUMP);
                At(split).mY = Here();
            }
        }
        for (int jump : jumps)
            At(jump).mX = Here();
        return !mTooLarge;
    }

    // A split that prefers the body (greedy) or the exit (lazy); the targets
    // are filled in once the body is placed.
    int EmitLoopSplit() {
        int pc = Here();
        Emit(OP_SPLIT);
        return pc;
    }

    // Greedy tries the body first and falls back to the exit. Lazy swaps the two. Possessive uses
    // the greedy order; the atomic barrier around it removes the choice later.
    void PatchLoopSplit(int pc, int body, int exit, RepeatMode mode) {
        Instruction& split = At(pc);
        split.mX = mode == REPEAT_LAZY ? exit : body;
        split.mY = mode == REPEAT_LAZY ? body : exit;
    }

    bool GenerateRepeat(const Node& node) {
        int child = node.mChildren[0];
        const Node& body = mNodes[(_dword)child];
        // A repeated single atom becomes one OP_REPEAT that scans in a loop and keeps at most one
        // backtrack frame. This is much cheaper than a split per character, and it also handles
        // possessive mode without a barrier.
        if (body.mKind == NODE_ATOM) {
            // One character repeated: a single instruction that scans.
            Instruction& i = Emit(OP_REPEAT);
            i.mAtom = body.mAtom;
            i.mValue = body.mValue;
            i.mMin = node.mMin;
            i.mMax = node.mMax;
            i.mMode = node.mMode;
            return !mTooLarge;
        }
        if (node.mMode == REPEAT_POSSESSIVE)
            Emit(OP_ATOMIC_BEGIN);
        // The minimum is expanded into that many copies of the body, so "(ab){3,}" emits the body
        // three times before the loop.
        for (int k = 0; k < node.mMin; k++)
            if (!Generate(child))
                return false;
        if (node.mMax == _INFINITE) {
            // Only a body that can match empty gets MARK and CHECK. Without the check, "(a*)*"
            // would jump back forever without consuming anything.
            bool guard = CanBeEmpty(child);
            int loopSlot = guard ? mProgram.mLoopSlots++ : -1;
            int split = EmitLoopSplit();
            int bodyStart = Here();
            if (guard)
                Emit(OP_MARK).mValue = loopSlot;
            if (!Generate(child))
                return false;
            if (guard)
                Emit(OP_CHECK).mValue = loopSlot;
            Emit(OP_JUMP).mX = split;
            // The exit is the instruction after the jump back to the split.
            PatchLoopSplit(split, bodyStart, Here(), node.mMode);
        } else {
            // Each optional copy is entered only after the one before it.
            Array<int> splits;
            // For {1,3}, this emits the body, then split and body, then split and body. Both
            // splits exit to the end, so failing to enter the second copy also skips the third.
            for (int k = node.mMin; k < node.mMax; k++) {
                splits.Append(EmitLoopSplit());
                if (!Generate(child))
                    return false;
            }
            for (int split : splits)
                PatchLoopSplit(split, split + 1, Here(), node.mMode);
        }
        if (node.mMode == REPEAT_POSSESSIVE)
            Emit(OP_ATOMIC_END);
        return !mTooLarge;
    }

    ProgramData& mProgram;
    const Array<Node>& mNodes;
    bool mTooLarge = false;
    Instruction mScratch; // written to once the program is too large, never run
};

// The characters that can begin a match, found by walking the program from
// its start through every instruction that consumes nothing. False when some
// path can match without consuming a character or begins with a
// back-reference.
bool FindFirstSet(const ProgramData& program, CharClass& first) {
    // The set is rebuilt from scratch. It only needs to be a superset of the possible first
    // characters, because Search uses it to skip start positions, not to accept them.
    memset(first.mAscii, 0, sizeof(first.mAscii));
    first.mNegated = false;
    first.mOther.Clear();
    bool anyWide = false;
    Array<int> pending;
    Array<_byte> seen;
    for (_dword i = 0; i < program.mCode.Length(); i++)
        seen.Append(0);
    pending.Append(0);
    // This is a depth-first walk with an explicit stack. The seen flags stop each pc from being
    // processed twice, which keeps loops such as "(a|)*" finite.
    while (pending.Length() > 0) {
        int pc = pending[pending.Length() - 1];
        pending.RemoveAt(pending.Length() - 1);
        if (seen[(_dword)pc])
            continue;
        seen[(_dword)pc] = 1;
        const Instruction& i = program.mCode[(_dword)pc];
        switch (i.mOp) {
        case OP_ATOM:
        case OP_REPEAT:
            // A repeat that may take zero characters lets the walk pass beyond it, so for "a*b"
            // both 'a' and 'b' are added.
            if (i.mOp == OP_REPEAT && i.mMin == 0)
                pending.Append(pc + 1);
            if (i.mOp == OP_REPEAT && i.mMax == 0)
                break;
            if (i.mAtom == ATOM_CHAR) {
                _char c = (_char)i.mValue;
                // Literals are stored folded, so with ignore case the lowercase bit is added
                // together with the uppercase one. "Hello" gives both 'h' and 'H'.
                if (c < 128) {
                    first.mAscii[c >> 5] |= 1u << (c & 31);
                    if (program.mIgnoreCase && c >= L'a' && c <= L'z')
                        first.mAscii[(c - 32) >> 5] |= 1u << ((c - 32) & 31);
                } else {
                    anyWide = true;
                }
            } else if (i.mAtom == ATOM_ANY) {
                for (int c = 0; c < 128; c++)
                    if (!IsLineTerminator((_char)c))
                        first.mAscii[c >> 5] |= 1u << (c & 31);
                // Any non-ASCII candidate makes every character from 128 up a possible start. This
                // is coarse, but it never skips a real match.
                anyWide = true;
            } else {
                const CharClass& cls = program.mClasses[(_dword)i.mValue];
                for (int c = 0; c < 128; c++)
                    if (cls.Contains((_char)c))
                        first.mAscii[c >> 5] |= 1u << (c & 31);
                anyWide = true;
            }
            break;
        case OP_SPLIT:
            pending.Append(i.mX);
            pending.Append(i.mY);
            break;
        case OP_JUMP:
            pending.Append(i.mX);
            break;
        case OP_BACKREF:
        case OP_MATCH:
            // Reaching OP_MATCH means an empty match is possible, so no character is required. A
            // back-reference's text is not known before the search.
            return false;
        default:
            pending.Append(pc + 1);
            break;
        }
    }
    // A single range covers all wide candidates. This makes Contains a quick test for characters
    // at or above 128.
    if (anyWide) {
        CharRange all = {128, 0xFFFF};
        first.mOther.Append(all);
    }
    return true;
}

// ---- the machine -----------------------------------------------------------

enum FrameKind : int {
    FRAME_BRANCH,  // resume at pc with position
    FRAME_RESTORE, // put slot pc back to value
    FRAME_BARRIER, // start of a possessive body
    FRAME_GREEDY,  // single-character repeat at pc may give back down to extra
    FRAME_LAZY,    // single-character repeat at pc may take one more; extra = count
};

// The meaning of mPc, mPosition and mExtra depends on mKind (see FrameKind). A RESTORE frame keeps
// the slot index in mPc and the old value in mPosition.
struct Frame {
    int mKind;
    int mPc;
    int mPosition;
    int mExtra;
};

class Machine {
public:
    Machine(const ProgramData& program, const _char* text, int length, _dword stepLimit)
        : mProgram(program), mText(text), mLength(length), mSteps(0), mStepLimit(stepLimit), mStack(_null),
          mTop(0), mCapacity(0), mSlots(_null), mSlotCount((program.mGroups + 1) * 2 + program.mLoopSlots) {
        mSlots = (int*)malloc(sizeof(int) * (size_t)mSlotCount);
        // If the slot allocation fails, the machine is unusable, and callers report StepLimit.
        mOutOfMemory = mSlots == _null;
    }
    ~Machine() {
        free(mStack);
        free(mSlots);
    }

    // Match, NoMatch or StepLimit for a match that begins exactly at start.
    RegexResult Run(int start, bool whole);
    const int* Slots() const { return mSlots; }

private:
    // A stack that cannot grow makes every caller give up with StepLimit. Running out of backtrack
    // room and running out of memory look the same as running out of budget.
    bool Push(int kind, int pc, int position, int extra) {
        if (mTop == mCapacity) {
            _dword capacity = mCapacity == 0 ? 256 : mCapacity * 2;
            if (capacity > _MAX_BACKTRACK)
                return false;
            Frame* stack = (Frame*)realloc(mStack, sizeof(Frame) * capacity);
            if (stack == _null)
                return false;
            mStack = stack;
            mCapacity = capacity;
        }
        Frame& f = mStack[mTop++];
        f.mKind = kind;
        f.mPc = pc;
        f.mPosition = position;
        f.mExtra = extra;
        return true;
    }

    // The old value is pushed before the write, so backtracking past this point restores the slot.
    bool SetSlot(int slot, int value) {
        if (!Push(FRAME_RESTORE, slot, mSlots[slot], 0))
            return false;
        mSlots[slot] = value;
        return true;
    }

    // Charge adds to the running total and reports whether it is still within the limit. mSteps is
    // never reset, so one budget covers every start position a Search tries.
    bool Charge(_dword steps) {
        mSteps += steps;
        return mSteps <= mStepLimit;
    }

    bool AssertHolds(int kind, int position) const {
        switch (kind) {
        case ASSERT_BEGIN:
            return position == 0;
        case ASSERT_END:
            return position == mLength;
        default: {
            // "\b" holds where exactly one side is a word character. In "ab" at position 0, before
            // is false and after is true, so \b holds and \B does not.
            bool before = position > 0 && IsWordChar(mText[position - 1]);
            bool after = position < mLength && IsWordChar(mText[position]);
            return (before != after) == (kind == ASSERT_WORD);
        }
        }
    }

    // Length of the back-reference's text at position, or -1 when it does not match.
    int BackrefLength(int group, int position) {
        int start = mSlots[group * 2];
        int end = mSlots[group * 2 + 1];
        if (start < 0 || end < start)
            return -1; // a group that has not matched (or is still open) matches nothing
        int length = end - start;
        // If the group's text is longer than what is left, there can be no match, so the
        // comparison is skipped. The charge below is not checked here; Run compares mSteps after
        // the call.
        if (length > mLength - position)
            return -1;
        Charge((_dword)length / _SCAN_UNITS_PER_STEP);
        for (int k = 0; k < length; k++) {
            _char a = mText[start + k], b = mText[position + k];
            if (a != b && !(mProgram.mIgnoreCase && FoldCase(a) == FoldCase(b)))
                return -1;
        }
        return length;
    }

    // Drops the choice points above the newest barrier, keeping restorations.
    void CutToBarrier() {
        // The stack is searched downward for the newest barrier, so nested possessive repeats each
        // cut only back to their own begin.
        _dword barrier = mTop;
        while (barrier > 0 && mStack[barrier - 1].mKind != FRAME_BARRIER)
            barrier--;
        if (barrier == 0)
            return; // cannot happen: every end has its begin
        // The barrier itself is overwritten. For [.., BARRIER, BRANCH, RESTORE s, GREEDY] the
        // result is [.., RESTORE s], and it costs 3 / 16 + 1 = 1 step.
        _dword write = barrier - 1;
        for (_dword k = barrier; k < mTop; k++)
            if (mStack[k].mKind == FRAME_RESTORE)
                mStack[write++] = mStack[k];
        Charge((mTop - barrier) / _SCAN_UNITS_PER_STEP + 1);
        mTop = write;
    }

    const ProgramData& mProgram;
    const _char* mText;
    int mLength;
    _dword mSteps;
    _dword mStepLimit;
    Frame* mStack;
    _dword mTop;
    _dword mCapacity;
    int* mSlots;
    int mSlotCount;

public:
    bool mOutOfMemory;
};

RegexResult Machine::Run(int start, bool whole) {
    // Slots and stack are reset on every call, so Search can reuse one Machine for each start
    // position.
    for (int k = 0; k < mSlotCount; k++)
        mSlots[k] = -1;
    mTop = 0;
    const Instruction* code = mProgram.mCode.Items();
    int pc = 0;
    int position = start;
    for (;;) {
        // Every instruction costs one step, and the budget is checked before the instruction is
        // executed.
        if (++mSteps > mStepLimit)
            return RegexResult::StepLimit;
        const Instruction& i = code[pc];
        bool fail = false;
        switch (i.mOp) {
        case OP_ATOM:
            if (position < mLength && mProgram.AtomMatches(i.mAtom, i.mValue, mText[position])) {
                position++;
                pc++;
            } else {
                fail = true;
            }
            break;
        case OP_REPEAT: {
            // Lazy mode first takes only the minimum. Greedy and possessive modes take as many as
            // allowed. The limit is also capped at the rest of the text, so mText[position +
            // count] stays in range.
            int limit = i.mMode == REPEAT_LAZY ? i.mMin : i.mMax;
            int available = mLength - position;
            if (limit == _INFINITE || limit > available)
                limit = available;
            int count = 0;
            while (count < limit && mProgram.AtomMatches(i.mAtom, i.mValue, mText[position + count]))
                count++;
            if (!Charge((_dword)count / _SCAN_UNITS_PER_STEP))
                return RegexResult::StepLimit;
            if (count < i.mMin) {
                fail = true;
                break;
            }
            // Greedy on "aaab" with a+ at 0: count is 3, and the frame records end 3 and floor 1.
            // Later failures retry the rest from 2, then 1. Possessive pushes nothing, so it never
            // gives back.
            if (i.mMode == REPEAT_GREEDY && count > i.mMin) {
                if (!Push(FRAME_GREEDY, pc, position + count, position + i.mMin))
                    return RegexResult::StepLimit;
            } else if (i.mMode == REPEAT_LAZY && (i.mMax == _INFINITE || count < i.mMax)) {
                if (!Push(FRAME_LAZY, pc, position + count, count))
                    return RegexResult::StepLimit;
            }
            position += count;
            pc++;
            break;
        }
        case OP_SPLIT:
            // The alternative mY is saved first, then mX is followed. A later failure resumes at
            // mY with the position as it is now.
            if (!Push(FRAME_BRANCH, i.mY, position, 0))
                return RegexResult::StepLimit;
            pc = i.mX;
            break;
        case OP_JUMP:
            pc = i.mX;
            break;
        case OP_SAVE:
            if (!SetSlot(i.mValue, position))
                return RegexResult::StepLimit;
            pc++;
            break;
        case OP_MARK:
            if (!SetSlot((mProgram.mGroups + 1) * 2 + i.mValue, position))
                return RegexResult::StepLimit;
            pc++;
            break;
        case OP_CHECK:
            // The loop slot holds the position where this iteration began. Equal means the body
            // consumed nothing. For "(a*)*" on "b", the check fails at 0, and backtracking takes
            // the loop's exit instead.
            if (mSlots[(mProgram.mGroups + 1) * 2 + i.mValue] == position)
                fail = true;
            else
                pc++;
            break;
        case OP_ASSERT:
            if (AssertHolds(i.mValue, position))
                pc++;
            else
                fail = true;
            break;
        case OP_BACKREF: {
            int length = BackrefLength(i.mValue, position);
            if (mSteps > mStepLimit)
                return RegexResult::StepLimit;
            if (length < 0) {
                fail = true;
            } else {
                position += length;
                pc++;
            }
            break;
        }
        case OP_ATOMIC_BEGIN:
            if (!Push(FRAME_BARRIER, 0, 0, 0))
                return RegexResult::StepLimit;
            pc++;
            break;
        case OP_ATOMIC_END:
            CutToBarrier();
            pc++;
            break;
        case OP_MATCH:
            // For MatchWhole, a match that ends early is treated as a failure and backtracked
            // into. "a|ab" on "ab" thus goes on to the second branch.
            if (!whole || position == mLength)
                return RegexResult::Match;
            fail = true;
            break;
        }
        if (!fail)
            continue;
        // Backtrack to the newest choice point, undoing slot writes on the way.
        for (;;) {
            if (mTop == 0)
                return RegexResult::NoMatch;
            // Restorations and barriers are popped without cost on the way to the next choice
            // point. Only resuming at a choice point is charged one step.
            Frame f = mStack[--mTop];
            if (f.mKind == FRAME_RESTORE) {
                mSlots[f.mPc] = f.mPosition;
                continue;
            }
            if (f.mKind == FRAME_BARRIER)
                continue;
            if (++mSteps > mStepLimit)
                return RegexResult::StepLimit;
            if (f.mKind == FRAME_BRANCH) {
                pc = f.mPc;
                position = f.mPosition;
                break;
            }
            if (f.mKind == FRAME_GREEDY) {
                // Give back one character.
                position = f.mPosition - 1;
                // The frame is pushed again only while characters remain above the floor. Each
                // failure gives back one more character until the minimum is reached.
                if (position > f.mExtra)
                    Push(FRAME_GREEDY, f.mPc, position, f.mExtra); // room: the frame was just freed
                pc = f.mPc + 1;
                break;
            }
            // FRAME_LAZY: take one more character if it matches.
            const Instruction& r = code[f.mPc];
            // If the next character does not match, the lazy repeat has no option left. The loop
            // then pops further down the stack.
            if (f.mPosition < mLength && mProgram.AtomMatches(r.mAtom, r.mValue, mText[f.mPosition])) {
                position = f.mPosition + 1;
                int count = f.mExtra + 1;
                if (r.mMax == _INFINITE || count < r.mMax)
                    Push(FRAME_LAZY, f.mPc, position, count);
                pc = f.mPc + 1;
                break;
            }
        }
    }
}

} // namespace

// Deriving from ProgramData lets the header name Regex::Program while the compiled data stays in
// this file's anonymous namespace.
struct Regex::Program : ProgramData {};

Regex::Regex() : mProgram(_null) {}

Regex::~Regex() {
    delete mProgram;
}

bool Regex::Compile(StringPtr pattern, bool ignoreCase) {
    // The old program is dropped first, so after a failed Compile, IsValid is false and searches
    // return BadPattern.
    delete mProgram;
    mProgram = _null;
    mError = L"";
    Program* program = new Program;
    program->mIgnoreCase = ignoreCase;
    Array<Node> nodes;
    Parser parser(pattern.Text(), *program, nodes);
    int root = parser.Parse();
    const _char* error = parser.Error();
    if (root >= 0) {
        Compiler compiler(*program, nodes);
        // The tree only lives for this call. The compiled program keeps instructions and classes,
        // and never node indices.
        if (!compiler.Compile(root))
            error = L"pattern too large";
    }
    if (error != _null) {
        delete program;
        mError = error;
        // Only the first 200 characters of the pattern are logged. For a size error, the position
        // shown is where parsing ended, which is the end of the pattern.
        String shown = String(pattern).SubString(0, 200);
        Log::Error(L"[RX] Bad pattern \"%ls\": %ls (at %u)", shown.Text(), error, parser.Position());
        return false;
    }
    // The first set is computed once per compile. A false result leaves Search trying every start
    // position.
    program->mHasFirstSet = FindFirstSet(*program, program->mFirst);
    mProgram = program;
    return true;
}

bool Regex::IsValid() const {
    return mProgram != _null;
}

StringPtr Regex::Error() const {
    return mError;
}

_dword Regex::GroupCount() const {
    return mProgram != _null ? (_dword)mProgram->mGroups : 0;
}

// The result always holds groups + 1 spans, with group 0 first. A group that did not take part, or
// whose end came before its start, keeps RegexSpan's default.
static void FillMatch(const int* slots, int groups, RegexMatch& match) {
    match.mGroups.Clear();
    for (int g = 0; g <= groups; g++) {
        RegexSpan span;
        int start = slots[g * 2], end = slots[g * 2 + 1];
        if (start >= 0 && end >= start) {
            span.mStart = start;
            span.mLength = end - start;
        }
        match.mGroups.Append(span);
    }
}

RegexResult Regex::Search(StringPtr text, _dword start, RegexMatch& match, _dword stepLimit) const {
    match.mGroups.Clear();
    if (mProgram == _null)
        return RegexResult::BadPattern;
    _dword length = text.Length();
    // Positions inside the machine are ints, so a longer text is refused instead of truncated.
    if (length > 0x7FFFFFF0u)
        return RegexResult::NoMatch;
    // A start equal to the length is allowed, so a pattern that can match empty can still match at
    // the very end.
    if (start > length)
        return RegexResult::NoMatch;
    Machine machine(*mProgram, text.Text(), (int)length, stepLimit);
    if (machine.mOutOfMemory)
        return RegexResult::StepLimit;
    const _char* chars = text.Text();
    for (_dword at = start; at <= length; at++) {
        if (mProgram->mHasFirstSet) {
            // Skipping to a possible first character costs no steps. If no candidate is left, no
            // match can begin, since a first set exists only when every match consumes a
            // character.
            while (at < length && !mProgram->mFirst.Contains(chars[at]))
                at++;
            if (at == length)
                return RegexResult::NoMatch; // every match needs a character
        }
        // Each start position gets a full backtracking run. The budget is shared across them, and
        // StepLimit stops the whole search rather than moving to the next position.
        RegexResult result = machine.Run((int)at, false);
        if (result == RegexResult::Match) {
            FillMatch(machine.Slots(), mProgram->mGroups, match);
            return result;
        }
        if (result == RegexResult::StepLimit)
            return result;
    }
    return RegexResult::NoMatch;
}

RegexResult Regex::MatchWhole(StringPtr text, RegexMatch& match, _dword stepLimit) const {
    match.mGroups.Clear();
    if (mProgram == _null)
        return RegexResult::BadPattern;
    _dword length = text.Length();
    if (length > 0x7FFFFFF0u)
        return RegexResult::NoMatch;
    Machine machine(*mProgram, text.Text(), (int)length, stepLimit);
    if (machine.mOutOfMemory)
        return RegexResult::StepLimit;
    // Only position 0 is tried, and OP_MATCH must end at the text's end. A Match here covers the
    // whole text.
    RegexResult result = machine.Run(0, true);
    if (result == RegexResult::Match)
        FillMatch(machine.Slots(), mProgram->mGroups, match);
    return result;
}
