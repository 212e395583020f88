// Backtracking regular-expression matcher over UTF-16 text.
//
// Syntax: literals and escapes (\t \n \r \f \v \e \0 \xhh \uhhhh and escaped
// metacharacters), ".", classes "[...]" with ranges, negation and the POSIX
// names "[:alpha:]" etc., the shorthands \d \D \w \W \s \S, anchors "^" "$",
// word boundaries \b \B, groups "(...)", non-capturing groups "(?:...)",
// alternation "|", the repeats "*" "+" "?" "{n}" "{n,}" "{n,m}" each greedy,
// reluctant (trailing "?") or possessive (trailing "+"), and back-references
// \1..\9.
//
// Matching is bounded: every search has a step budget, so a hostile pattern
// or text ends with RegexResult::StepLimit instead of running for ever.
#pragma once

#include "common/Array.h"
#include "common/String.h"

enum class RegexResult { Match, NoMatch, StepLimit, BadPattern };

// Position and length of the whole match (group 0) and of each capturing
// group; a group that took part in no match has start -1 and length 0.
struct RegexSpan {
    int mStart = -1;
    int mLength = 0;
};

struct RegexMatch {
    Array<RegexSpan> mGroups; // [0] is the whole match
};

class Regex {
public:
    static const _dword _DEFAULT_STEP_LIMIT = 1000000;

    Regex();
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // False (and logged under "[RX]") for a malformed pattern; the object then
    // matches nothing.
    bool Compile(StringPtr pattern, bool ignoreCase = false);
    bool IsValid() const;
    // Error text of the last failed Compile, "" otherwise.
    StringPtr Error() const;
    // Capturing groups of the pattern, without the whole match.
    _dword GroupCount() const;

    // The first match that starts at or after start (leftmost, then in the
    // pattern's order of preference).
    RegexResult Search(StringPtr text, _dword start, RegexMatch& match,
                       _dword stepLimit = _DEFAULT_STEP_LIMIT) const;
    // A match that covers the whole text.
    RegexResult MatchWhole(StringPtr text, RegexMatch& match,
                           _dword stepLimit = _DEFAULT_STEP_LIMIT) const;

private:
    struct Program;
    Program* mProgram;
    String mError;
};
