/*
 * Tests the Regex matcher by compiling patterns, searching or matching whole texts, and comparing
 * every capture group as "text@start" strings. Describe turns a RegexMatch into such strings,
 * Expect builds the wanted list, SearchGroups runs one search, and CheckTable runs a table of
 * cases through it. Further tests cover start positions, MatchWhole, refused patterns and their
 * log lines, the caller's step budget, megabyte texts, and a random comparison against std::wregex
 * in ECMAScript mode.
 */
#include "common/StringFormatter.h"
#include "regex/Regex.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// A one-element result meaning Search reported NoMatch; it differs from the empty vector that
// Describe gives for a match with no groups.
const wchar_t* const kNoMatch = L"<no match>";

// "text@start" for each group, "-" for a group that took part in no match.
std::vector<std::wstring> Describe(const std::wstring& text, const RegexMatch& match) {
    // Index 0 is the whole match and each further index is a capture group; for "(a)|(b)" on "b"
    // the result is {"b@0", "-", "b@0"}.
    std::vector<std::wstring> groups;
    for (const RegexSpan& span : match.mGroups) {
        // A negative start marks a group that took no part; an empty group that did take part
        // prints with its start, as "@1" for "x(|a)y" on "xy".
        if (span.mStart < 0)
            groups.push_back(L"-");
        else
            groups.push_back(text.substr((size_t)span.mStart, (size_t)span.mLength) + L"@" +
                             std::to_wstring(span.mStart));
    }
    return groups;
}

// A nullptr entry stands for a group that took no part, so tables write nullptr where Describe
// prints "-".
std::vector<std::wstring> Expect(std::initializer_list<const wchar_t*> groups) {
    std::vector<std::wstring> out;
    for (const wchar_t* g : groups)
        out.push_back(g == nullptr ? L"-" : g);
    return out;
}

// One table row: mGroups is compared with the whole result of SearchGroups.
struct Case {
    const wchar_t* mPattern;
    const wchar_t* mText;
    bool mIgnoreCase;
    std::vector<std::wstring> mGroups; // {kNoMatch} when nothing matches
};

// A pattern that fails to compile is reported but still searched; the resulting BadPattern, like
// StepLimit, then fails the check that the result is Match.
std::vector<std::wstring> SearchGroups(const wchar_t* pattern, const std::wstring& text, bool ignoreCase,
                                       _dword start = 0) {
    Regex regex;
    EXPECT_TRUE(regex.Compile(pattern, ignoreCase)) << pattern;
    RegexMatch match;
    RegexResult result = regex.Search(text.c_str(), start, match);
    if (result == RegexResult::NoMatch)
        return {kNoMatch};
    EXPECT_EQ(result, RegexResult::Match) << pattern;
    // A successful match holds one span for the whole match plus one for each group counted by
    // GroupCount.
    EXPECT_EQ(match.mGroups.Length(), regex.GroupCount() + 1) << pattern;
    return Describe(text, match);
}

void CheckTable(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(SearchGroups(c.mPattern, c.mText, c.mIgnoreCase), c.mGroups)
            << "pattern " << c.mPattern << " on \"" << c.mText << "\"";
}

} // namespace

TEST(Regex, LiteralsEscapesAndDot) {
    CheckTable({
        {L"abc", L"xxabcx", false, Expect({L"abc@2"})},
        {L"abc", L"ab", false, {kNoMatch}},
        {L"a\\.c", L"abc a.c", false, Expect({L"a.c@4"})},
        {L"\\t\\n\\r\\f\\v", L"x\t\n\r\f\v", false, Expect({L"\t\n\r\f\v@1"})},
        {L"\\e", L"a\x1b", false, Expect({L"\x1b@1"})},
        {L"\\x41\\u4e2d", L"xA\u4e2d", false, Expect({L"A\u4e2d@1"})},
        {L"\\*\\+\\?\\(\\)\\[\\]\\{\\}\\|\\^\\$\\\\\\/\\.", L"*+?()[]{}|^$\\/.", false,
         Expect({L"*+?()[]{}|^$\\/.@0"})},
        {L"a}b]", L"a}b]", false, Expect({L"a}b]@0"})},
        {L"a.c", L"a\nc a\rc abc", false, Expect({L"abc@8"})},
        {L".", L"\u4e2d", false, Expect({L"\u4e2d@0"})},
        {L"\u4e2d\u6587", L"ab\u4e2d\u6587", false, Expect({L"\u4e2d\u6587@2"})},
        {L"", L"abc", false, Expect({L"@0"})},
    });
}

// The leftmost alternative that lets the rest succeed wins, not the longest ("a|ab" gives "a"). In
// "((a)|b)+" on "ab", group 2 keeps "a@0" from the first iteration while group 1 holds "b@1" from
// the last. "(a|)+b" ends its loop at the second "a" instead of adding an empty iteration.
TEST(Regex, AlternationAndGroups) {
    CheckTable({
        {L"cat|dog|bird", L"hotdog", false, Expect({L"dog@3"})},
        {L"a|ab", L"ab", false, Expect({L"a@0"})},
        {L"ab|a", L"ab", false, Expect({L"ab@0"})},
        {L"(a|ab)(c|bcd)", L"abcd", false, Expect({L"abcd@0", L"a@0", L"bcd@1"})},
        {L"(a)(b(c))", L"abc", false, Expect({L"abc@0", L"a@0", L"bc@1", L"c@2"})},
        {L"(?:ab)+(c)", L"ababc", false, Expect({L"ababc@0", L"c@4"})},
        {L"a(b)?c", L"ac", false, Expect({L"ac@0", nullptr})},
        {L"(a)|(b)", L"b", false, Expect({L"b@0", nullptr, L"b@0"})},
        {L"x(|a)y", L"xy", false, Expect({L"xy@0", L"@1"})},
        {L"(a|)+b", L"aab", false, Expect({L"aab@0", L"a@1"})},
        {L"((a)|b)+", L"ab", false, Expect({L"ab@0", L"b@1", L"a@0"})},
    });
}

TEST(Regex, GreedyAndReluctantRepeats) {
    // "(a*)*b" on "b" leaves its group unset because the only iteration would match nothing, while
    // "(a*)+b" must run once and so reports "@0".
    CheckTable({
        {L"a*", L"aaa", false, Expect({L"aaa@0"})},
        {L"a*?", L"aaa", false, Expect({L"@0"})},
        {L"a+?", L"aaa", false, Expect({L"a@0"})},
        {L"a??b", L"ab", false, Expect({L"ab@0"})},
        {L"<.*>", L"<a><b>", false, Expect({L"<a><b>@0"})},
        {L"<.*?>", L"<a><b>", false, Expect({L"<a>@0"})},
        {L"<(.+?)>", L"<<a>>", false, Expect({L"<<a>@0", L"<a@1"})},
        {L"a{2}", L"aaaa", false, Expect({L"aa@0"})},
        {L"a{2,}", L"aaaa", false, Expect({L"aaaa@0"})},
        {L"a{2,3}", L"aaaa", false, Expect({L"aaa@0"})},
        {L"a{2,3}?", L"aaaa", false, Expect({L"aa@0"})},
        {L"a{3}", L"aa", false, {kNoMatch}},
        {L"x{0}y", L"xy", false, Expect({L"y@1"})},
        {L"(ab){2}", L"ababab", false, Expect({L"abab@0", L"ab@2"})},
        {L"(?:a|b){2,3}c", L"abbac", false, Expect({L"bbac@1"})},
        {L"(?:a|b){2,3}?c", L"abc", false, Expect({L"abc@0"})},
        {L"(?:ab){1,2}?(.*)", L"ababx", false, Expect({L"ababx@0", L"abx@2"})},
        {L"(a+)(a*)", L"aaa", false, Expect({L"aaa@0", L"aaa@0", L"@3"})},
        {L"(a+?)(a*)", L"aaa", false, Expect({L"aaa@0", L"a@0", L"aa@1"})},
        {L"(\\d{1,3}?)(\\d*)x", L"12345x", false, Expect({L"12345x@0", L"1@0", L"2345@1"})},
        // A loop whose body matched nothing stops instead of spinning.
        {L"(a*)*b", L"b", false, Expect({L"b@0", nullptr})},
        {L"(a*)+b", L"b", false, Expect({L"b@0", L"@0"})},
        {L"(a|b*)*c", L"abbc", false, Expect({L"abbc@0", L"bb@1"})},
        {L"(?:a?)*?b", L"aab", false, Expect({L"aab@0"})},
    });
}

// "a*+a" takes all three a's and will not return one, so the final "a" fails at every start.
// "a{1,3}+a" on "aaaa" keeps three and leaves one. "(?:a|ab)++c" freezes the first choice "a", so
// "c" meets "b" where the plain "+" would retry with "ab".
TEST(Regex, PossessiveRepeatsGiveNothingBack) {
    CheckTable({
        {L"a*+a", L"aaa", false, {kNoMatch}},
        {L"a++b", L"aaab", false, Expect({L"aaab@0"})},
        {L"a?+a", L"a", false, {kNoMatch}},
        {L"a{1,3}+a", L"aaaa", false, Expect({L"aaaa@0"})},
        {L"a{1,3}+a", L"aaa", false, {kNoMatch}},
        {L"(?:ab)*+ab", L"ababab", false, {kNoMatch}},
        {L"(?:a|ab)+c", L"abc", false, Expect({L"abc@0"})},
        {L"(?:a|ab)++c", L"abc", false, {kNoMatch}},
        {L"\"[^\"]*+\"", L"say \"hi\" now", false, Expect({L"\"hi\"@4"})},
        // Backtracking past a possessive body still undoes its captures.
        {L"(?:(a)b)*+c|ab(d)", L"abd", false, Expect({L"abd@0", nullptr, L"d@2"})},
        {L"(?:(a)|b)++(c)", L"abac", false, Expect({L"abac@0", L"a@2", L"c@3"})},
    });
}

// "(a+)b\\1" on "aaba" fails at 0, since "aa" would need "aa" after the b, and matches "aba" from
// 1. Ignore-case applies to the text a reference repeats, and "\\9" refers to group nine.
TEST(Regex, BackReferences) {
    CheckTable({
        {L"(a+)b\\1", L"aabaa", false, Expect({L"aabaa@0", L"aa@0"})},
        {L"(a+)b\\1", L"aaba", false, Expect({L"aba@1", L"a@1"})},
        {L"(\\w)\\1", L"abccd", false, Expect({L"cc@2", L"c@2"})},
        // A group that took part in no match, or is still open, matches nothing.
        {L"(a)|b\\1", L"b", false, {kNoMatch}},
        {L"(a)?b\\1", L"b", false, {kNoMatch}},
        {L"(a\\1)", L"aa", false, {kNoMatch}},
        {L"(a)?b\\1|b", L"ab", false, Expect({L"b@1", nullptr})},
        {L"(a)\\1", L"aA", true, Expect({L"aA@0", L"a@0"})},
        {L"(a)\\1", L"aA", false, {kNoMatch}},
        {L"(\\w+) \\1", L"the the end", false, Expect({L"the the@0", L"the@0"})},
        {L"(.)(.)(.)(.)(.)(.)(.)(.)(.)\\9", L"abcdefghii", false,
         Expect({L"abcdefghii@0", L"a@0", L"b@1", L"c@2", L"d@3", L"e@4", L"f@5", L"g@6", L"h@7", L"i@8"})},
    });
}

// A "-" first or last in a class is literal, "[]" matches nothing, "[^]" matches any character
// including a newline, and "[\\b]" is a backspace. POSIX names and shorthands combine with other
// members inside one class.
TEST(Regex, ClassesRangesAndPosixNames) {
    CheckTable({
        {L"[abc]+", L"xxcabz", false, Expect({L"cab@2"})},
        {L"[^abc]+", L"abxyc", false, Expect({L"xy@2"})},
        {L"[a-c0-2]+", L"zb1c9", false, Expect({L"b1c@1"})},
        {L"[-a]+", L"x-a-", false, Expect({L"-a-@1"})},
        {L"[a-]+", L"x-a-", false, Expect({L"-a-@1"})},
        {L"[.*+]+", L"a.*+b", false, Expect({L".*+@1"})},
        {L"[[:alpha:]]+", L"12ab3", false, Expect({L"ab@2"})},
        {L"[[:digit:][:upper:]]+", L"abC12d", false, Expect({L"C12@2"})},
        {L"[^[:space:]]+", L"  xy z", false, Expect({L"xy@2"})},
        {L"[[:punct:]]+", L"ab!?c", false, Expect({L"!?@2"})},
        {L"[[:xdigit:]]+", L"xyzF0aG", false, Expect({L"F0a@3"})},
        {L"[[:alnum:]_]+", L"-a_1-", false, Expect({L"a_1@1"})},
        {L"[[:blank:]]", L"a\tb", false, Expect({L"\t@1"})},
        {L"[[:cntrl:]]", L"a\x01", false, Expect({L"\x01@1"})},
        {L"[[:lower:]]+", L"ABcd", false, Expect({L"cd@2"})},
        {L"[[:graph:]]+", L" a! ", false, Expect({L"a!@1"})},
        {L"[[:print:]]+", L"\x01 a\x02", false, Expect({L" a@1"})},
        {L"[[:word:]]+", L"!a_9!", false, Expect({L"a_9@1"})},
        {L"[\\d]+", L"ab12", false, Expect({L"12@2"})},
        {L"[\\w-]+", L"!a-b!", false, Expect({L"a-b@1"})},
        {L"[\\s\\d]+", L"ab 1 c", false, Expect({L" 1 @2"})},
        {L"[\\D]+", L"12ab3", false, Expect({L"ab@2"})},
        {L"[^\\W]+", L"--ab--", false, Expect({L"ab@2"})},
        {L"[\\S]+", L"  ab ", false, Expect({L"ab@2"})},
        {L"[\\b]", L"a\x08", false, Expect({L"\x08@1"})},
        {L"[\\]\\-]+", L"a]-b", false, Expect({L"]-@1"})},
        {L"[\\x41-\\x43]+", L"ABCD", false, Expect({L"ABC@0"})},
        {L"[\\u4e00-\\u9fff]+", L"ab\u4e2d\u6587c", false, Expect({L"\u4e2d\u6587@2"})},
        {L"[^a-z]", L"ab\u4e2d", false, Expect({L"\u4e2d@2"})},
        {L"[]", L"abc", false, {kNoMatch}},
        {L"[^]", L"\n", false, Expect({L"\n@0"})},
    });
}

// \w and \d accept ASCII only (neither U+4E2D nor a fullwidth digit counts), but \s includes
// U+00A0 and U+3000. "$" holds only at the very end, not before a final newline. On empty text \b
// fails and \B holds. A non-ASCII letter counts as a non-word character for \b.
TEST(Regex, ShorthandsAnchorsAndWordBoundaries) {
    CheckTable({
        {L"\\d+", L"ab123c", false, Expect({L"123@2"})},
        {L"\\D+", L"12ab3", false, Expect({L"ab@2"})},
        {L"\\w+", L"--a_1--", false, Expect({L"a_1@2"})},
        {L"\\W+", L"ab--cd", false, Expect({L"--@2"})},
        {L"\\s+", L"a \t\u00a0\u3000b", false, Expect({L" \t\u00a0\u3000@1"})},
        {L"\\S+", L"  ab ", false, Expect({L"ab@2"})},
        {L"\\w", L"\u4e2d", false, {kNoMatch}},
        {L"\\W", L"\u4e2d", false, Expect({L"\u4e2d@0"})},
        {L"\\d", L"\uff11", false, {kNoMatch}},
        {L"^ab", L"abab", false, Expect({L"ab@0"})},
        {L"^b", L"ab", false, {kNoMatch}},
        {L"ab$", L"abab", false, Expect({L"ab@2"})},
        {L"a$", L"ab", false, {kNoMatch}},
        {L"a$", L"a\n", false, {kNoMatch}},
        {L"^$", L"", false, Expect({L"@0"})},
        {L"x*$", L"ab", false, Expect({L"@2"})},
        {L"\\bcat\\b", L"concat cat", false, Expect({L"cat@7"})},
        {L"\\Bcat", L"cat concat", false, Expect({L"cat@7"})},
        {L"\\b", L"", false, {kNoMatch}},
        {L"\\B", L"", false, Expect({L"@0"})},
        {L"\\b\\w", L"  _x", false, Expect({L"_@2"})},
        {L"a\\b", L"a\u4e2d", false, Expect({L"a@0"})},
    });
}

TEST(Regex, IgnoreCaseFoldsAsciiLettersOnly) {
    CheckTable({
        {L"abc", L"xABC", true, Expect({L"ABC@1"})},
        {L"ABC", L"xabc", true, Expect({L"abc@1"})},
        {L"[a-c]+", L"xAbC", true, Expect({L"AbC@1"})},
        {L"[^a]", L"Ab", true, Expect({L"b@1"})},
        {L"[[:lower:]]+", L"ABc", true, Expect({L"ABc@0"})},
        {L"\\x41", L"a", true, Expect({L"a@0"})},
        {L"\u00e9", L"\u00c9", true, {kNoMatch}},
        {L"[\u00e9]", L"\u00c9", true, {kNoMatch}},
        {L"k", L"\u212a", true, {kNoMatch}},
        {L"abc", L"xABC", false, {kNoMatch}},
    });
}

// A start equal to the text length can still find the empty match at the end (6 on "abcabc"). A
// start past the end (4 on "abc") gives NoMatch rather than an error.
TEST(Regex, SearchStartsAtTheGivenPositionAndMatchWholeCoversTheText) {
    EXPECT_EQ(SearchGroups(L"abc", L"abcabc", false, 1), Expect({L"abc@3"}));
    EXPECT_EQ(SearchGroups(L"$", L"abcabc", false, 6), Expect({L"@6"}));
    EXPECT_EQ(SearchGroups(L"a", L"abc", false, 4), std::vector<std::wstring>{kNoMatch});
    // The start moves the search, not the text: "^" still means position 0.
    EXPECT_EQ(SearchGroups(L"^a", L"aa", false, 1), std::vector<std::wstring>{kNoMatch});
    // \b also looks at the character before the start, so "b" after "a" is no boundary.
    EXPECT_EQ(SearchGroups(L"\\bb", L"ab", false, 1), std::vector<std::wstring>{kNoMatch});

    // mGroups is empty for NoMatch, which also shows that a failed MatchWhole leaves no groups
    // behind.
    struct WholeCase {
        const wchar_t* mPattern;
        const wchar_t* mText;
        RegexResult mResult;
        std::vector<std::wstring> mGroups;
    };
    // MatchWhole must end at the text's end. So "a|ab" on "ab" falls back to the second
    // alternative, and the reluctant "(a*?)" in "(a*?)(b*)" grows to "aa".
    const WholeCase cases[] = {
        {L"a+", L"aaa", RegexResult::Match, Expect({L"aaa@0"})},
        {L"a+", L"aab", RegexResult::NoMatch, {}},
        {L"a+", L"baa", RegexResult::NoMatch, {}},
        {L"a|ab", L"ab", RegexResult::Match, Expect({L"ab@0"})},
        {L"(a*?)(b*)", L"aabb", RegexResult::Match, Expect({L"aabb@0", L"aa@0", L"bb@2"})},
        {L"", L"", RegexResult::Match, Expect({L"@0"})},
        {L"x?", L"", RegexResult::Match, Expect({L"@0"})},
    };
    // Each case compiles with the default, case-sensitive setting.
    for (const WholeCase& c : cases) {
        Regex regex;
        ASSERT_TRUE(regex.Compile(c.mPattern));
        RegexMatch match;
        EXPECT_EQ(regex.MatchWhole(c.mText, match), c.mResult) << c.mPattern << " on " << c.mText;
        EXPECT_EQ(Describe(c.mText, match), c.mGroups) << c.mPattern << " on " << c.mText;
    }
}

// The built pattern is "server_id=\\w+". In the second text the first key at 14 has an empty
// value, so the search moves to the key at 25. There \w stops at "-", which leaves "9_b".
TEST(Regex, KeyFollowedByWordCharactersFindsTheServerId) {
    String pattern = FormatString(L"%ls=\\w+", L"server_id");
    EXPECT_EQ(SearchGroups(pattern, L"http://x/game?server_id=s12&sid=3", false), Expect({L"server_id=s12@14"}));
    EXPECT_EQ(SearchGroups(pattern, L"http://x/game?server_id=&server_id=9_b-x", false),
              Expect({L"server_id=9_b@25"}));
    EXPECT_EQ(SearchGroups(pattern, L"http://x/game?sid=3", false), std::vector<std::wstring>{kNoMatch});
}

TEST(Regex, MalformedPatternsAreRefusedAndLogged) {
    // 201 nested parentheses around "a"; compiling must refuse this depth.
    std::wstring deep(201, L'(');
    deep += L"a";
    deep += std::wstring(201, L')');
    // Refusals include an unbalanced or stray parenthesis, quantifiers with nothing to repeat, bad
    // braces or counts over 1000, reversed or shorthand-ended ranges, unknown POSIX names,
    // references to groups not yet defined or not capturing, unknown or short escapes, "(?" forms
    // other than "(?:", and quantified anchors or boundaries.
    const wchar_t* patterns[] = {
        L"(", L")", L"a)", L"(a", L"((a)", L"(a))", L"*a", L"a**", L"a+*", L"a*?+", L"|*",
        L"a{", L"a{x}", L"a{2", L"a{2,1}", L"a{,3}", L"a{1001}", L"a{1,1001}",
        L"[a", L"[", L"[^", L"[z-a]", L"[a-\\d]", L"[\\w-z]", L"[[:nope:]]", L"[[:alpha:]", L"[[:alpha",
        L"(a)\\2", L"\\1", L"(?:a)\\1",
        L"\\", L"a\\", L"\\q", L"\\x4", L"\\xg0", L"\\u12", L"[\\q]",
        L"(?<a)", L"(?=a)", L"^*", L"$+", L"\\b+", L"\\B{2}",
        // 1000 x 1000 copies of a group: refused instead of filling memory.
        L"(?:(?:ab|c){1000}){1000}",
        deep.c_str(),
    };
    // Every refusal must leave the Regex invalid with an error text and write a trace line tagged
    // "[RX] ". Search and MatchWhole then return BadPattern and leave the match with no groups.
    for (const wchar_t* pattern : patterns) {
        LogCapture log;
        Regex regex;
        EXPECT_FALSE(regex.Compile(pattern)) << pattern;
        EXPECT_FALSE(regex.IsValid()) << pattern;
        EXPECT_FALSE(regex.Error().IsEmpty()) << pattern;
        EXPECT_TRUE(log.TraceHas(L"[RX] ")) << pattern;
        RegexMatch match;
        EXPECT_EQ(regex.Search(L"aaa", 0, match), RegexResult::BadPattern) << pattern;
        EXPECT_EQ(regex.MatchWhole(L"aaa", match), RegexResult::BadPattern) << pattern;
        EXPECT_EQ(match.mGroups.Length(), 0u);
    }
}

// A failed compile discards the previous pattern, so "a(b" makes the earlier "a(b)" unusable. A
// later success clears Error and sets a new group count. Only one "[RX] " line appears across the
// three compiles, so successful ones write no line with that tag.
TEST(Regex, ACompiledPatternIsReplacedByTheNextCompile) {
    LogCapture log;
    Regex regex;
    RegexMatch match;
    EXPECT_FALSE(regex.IsValid());
    EXPECT_EQ(regex.Search(L"a", 0, match), RegexResult::BadPattern);
    ASSERT_TRUE(regex.Compile(L"a(b)"));
    EXPECT_EQ(regex.GroupCount(), 1u);
    EXPECT_TRUE(regex.Error().IsEmpty());
    EXPECT_FALSE(regex.Compile(L"a(b"));
    EXPECT_EQ(regex.Search(L"ab", 0, match), RegexResult::BadPattern);
    ASSERT_TRUE(regex.Compile(L"(x)(y)"));
    EXPECT_TRUE(regex.Error().IsEmpty());
    EXPECT_EQ(regex.GroupCount(), 2u);
    EXPECT_EQ(regex.Search(L"axy", 0, match), RegexResult::Match);
    EXPECT_EQ(Describe(L"axy", match), Expect({L"xy@1", L"x@1", L"y@2"}));
    int refusals = 0;
    for (const std::wstring& line : log.Trace())
        refusals += line.find(L"[RX] ") != std::wstring::npos ? 1 : 0;
    EXPECT_EQ(refusals, 1);
}

// Each case nests or overlaps repeats so that a failing text of 30 to 41 characters has
// exponentially many ways to split. Both Search and MatchWhole must give up with StepLimit, and
// the search leaves no groups behind.
TEST(Regex, CatastrophicPatternsEndAtTheStepLimit) {
    std::wstring as(30, L'a');
    struct Hostile {
        const wchar_t* mPattern;
        std::wstring mText;
    };
    const Hostile cases[] = {
        {L"(a*)*b", as},
        {L"(a+)+b", as},
        {L"(a|a)*b", as},
        {L"(?:a|aa)*c", as},
        {L"^(\\w+\\s?)*$", std::wstring(40, L'x') + L"!"},
        {L"(.*a){12}$", std::wstring(40, L'a') + L"b"},
        {L"(a*)*\\1b", as},
    };
    for (const Hostile& h : cases) {
        Regex regex;
        ASSERT_TRUE(regex.Compile(h.mPattern)) << h.mPattern;
        RegexMatch match;
        EXPECT_EQ(regex.Search(h.mText.c_str(), 0, match), RegexResult::StepLimit) << h.mPattern;
        EXPECT_EQ(match.mGroups.Length(), 0u);
        EXPECT_EQ(regex.MatchWhole(h.mText.c_str(), match), RegexResult::StepLimit) << h.mPattern;
    }
    // The budget is the caller's: a small one stops an ordinary search, a
    // large one lets it finish.
    Regex regex;
    ASSERT_TRUE(regex.Compile(L"(a|b)*c"));
    std::wstring text = std::wstring(200, L'a') + L"c";
    RegexMatch match;
    // The fourth argument is the step budget. 100 steps cannot cover the 201 characters, while
    // 100000 lets the match finish with length 201.
    EXPECT_EQ(regex.Search(text.c_str(), 0, match, 100), RegexResult::StepLimit);
    EXPECT_EQ(regex.Search(text.c_str(), 0, match, 100000), RegexResult::Match);
    EXPECT_EQ(match.mGroups[0].mLength, 201);
    // A possessive body gives the same pattern nothing to try twice.
    ASSERT_TRUE(regex.Compile(L"(?:a+)++b"));
    // The possessive inner and outer repeats leave one way to split each start, so the default
    // budget suffices to report NoMatch.
    EXPECT_EQ(regex.Search(as.c_str(), 0, match), RegexResult::NoMatch);
}

// The text is "abcdefgh " repeated and cut to 1<<20 characters, with "needle42" appended at that
// offset. The matcher must handle texts this long without recursing once per character.
TEST(Regex, LongTextsNeedNoDeepStack) {
    const size_t megabyte = 1 << 20;
    std::wstring text;
    text.reserve(megabyte + 16);
    while (text.size() < megabyte)
        text += L"abcdefgh ";
    text.resize(megabyte);
    text += L"needle42";

    Regex regex;
    RegexMatch match;
    ASSERT_TRUE(regex.Compile(L"needle(\\d+)"));
    ASSERT_EQ(regex.Search(text.c_str(), 0, match), RegexResult::Match);
    EXPECT_EQ(Describe(text, match), Expect({(L"needle42@" + std::to_wstring(megabyte)).c_str(),
                                             (L"42@" + std::to_wstring(megabyte + 6)).c_str()}));

    // One repeat over the whole text, then giving back to the last character.
    ASSERT_TRUE(regex.Compile(L"^(.*)(\\d)$"));
    ASSERT_EQ(regex.Search(text.c_str(), 0, match), RegexResult::Match);
    EXPECT_EQ(match.mGroups[1].mLength, (int)text.size() - 1);
    EXPECT_EQ(match.mGroups[2].mStart, (int)text.size() - 1);

    // Half a million iterations of a group, each a choice point.
    std::wstring pairs;
    pairs.reserve(megabyte + 1);
    for (size_t k = 0; k < megabyte / 2; k++)
        pairs += (k % 3 == 0) ? L"cd" : L"ab";
    pairs += L"e";
    ASSERT_TRUE(regex.Compile(L"(?:ab|cd)*(e)"));
    // A budget of 50,000,000 steps is enough for the whole loop, and the possessive form with "f"
    // fails within it.
    ASSERT_EQ(regex.MatchWhole(pairs.c_str(), match, 50000000), RegexResult::Match);
    EXPECT_EQ(match.mGroups[1].mStart, (int)megabyte);
    ASSERT_TRUE(regex.Compile(L"(?:ab|cd)*+f"));
    EXPECT_EQ(regex.MatchWhole(pairs.c_str(), match, 50000000), RegexResult::NoMatch);
    // The default budget ends the same work early instead of running on.
    ASSERT_TRUE(regex.Compile(L"(?:ab|cd)*(e)"));
    // The default budget is smaller than this work needs, so the same call ends early with
    // StepLimit.
    EXPECT_EQ(regex.MatchWhole(pairs.c_str(), match), RegexResult::StepLimit);
}

// ---- the same answers as the standard library's ECMAScript matcher ----------

namespace {

// Produces random patterns and texts from a fixed seed, so every run compares the same 10000
// cases.
class Generator {
public:
    explicit Generator(unsigned seed) : mState(seed) {}

    // One 32-bit xorshift step with shifts 13, 17 and 5, reduced to [0, bound).
    unsigned Next(unsigned bound) {
        mState ^= mState << 13;
        mState ^= mState >> 17;
        mState ^= mState << 5;
        return mState % bound;
    }

    // Texts are 0 to 11 characters long. MC_COUNTOF counts the terminator, hence the minus one,
    // and doubled letters make "a" and "b" twice as likely.
    std::wstring Text() {
        static const wchar_t alphabet[] = L"aabbc1 _-A";
        std::wstring text;
        unsigned length = Next(12);
        for (unsigned k = 0; k < length; k++)
            text += alphabet[Next(MC_COUNTOF(alphabet) - 1)];
        return text;
    }

    // Group numbering and the list of closed groups restart for every pattern.
    std::wstring Pattern() {
        mGroups = 0;
        mClosed.clear();
        bool empty;
        return Alternation(0, empty);
    }

private:
    // Each part reports whether it can match the empty text: the standard
    // library lets a loop end with one iteration that matched nothing where
    // ECMAScript (and this matcher) reject that iteration, so loops without
    // a bound are only put around parts that consume something.
    std::wstring Alternation(int depth, bool& empty) {
        // Each further branch is added with chance 1/5. The whole can match empty if any branch
        // can.
        std::wstring out = Sequence(depth, empty);
        while (Next(5) == 0) {
            bool more;
            out += L"|" + Sequence(depth, more);
            empty = empty || more;
        }
        return out;
    }

    // One to three terms; the sequence can match empty only when every term can.
    std::wstring Sequence(int depth, bool& empty) {
        std::wstring out;
        empty = true;
        unsigned count = 1 + Next(3);
        for (unsigned k = 0; k < count; k++) {
            bool term;
            out += Term(depth, term);
            empty = empty && term;
        }
        return out;
    }

    // Kinds 0 to 2 are zero-width assertions, so empty stays true. Kind 3 is a back-reference,
    // wrapped in "(?:)" so that a following "1" atom cannot lengthen the group number. When no
    // group is closed yet, kind 3 falls through to an atom.
    std::wstring Term(int depth, bool& empty) {
        unsigned kind = Next(20);
        empty = true;
        if (kind == 0)
            return L"^";
        if (kind == 1)
            return L"$";
        if (kind == 2)
            return Next(2) ? L"\\b" : L"\\B";
        if (kind == 3 && !mClosed.empty())
            return L"(?:\\" + std::to_wstring(mClosed[Next((unsigned)mClosed.size())]) + L")";
        std::wstring atom = Atom(depth, empty);
        return atom + Quantifier(empty);
    }

    // Below depth 3 a quarter of atoms become groups. Once nine groups exist only non-capturing
    // ones are made, which keeps every reference a single digit.
    std::wstring Atom(int depth, bool& empty) {
        static const wchar_t* const atoms[] = {
            L"a", L"b", L"c", L"1", L" ", L".", L"[ab]", L"[^a]", L"[a-c]", L"[^ab1]", L"\\d", L"\\w",
            L"\\s", L"\\D", L"\\W", L"\\S", L"[\\d_]", L"\\-", L"A", L"[b-c1]",
        };
        if (depth < 3 && Next(4) == 0) {
            if (Next(3) == 0 || mGroups >= 9)
                return L"(?:" + Alternation(depth + 1, empty) + L")";
            // The number is taken before the inner part is generated, so groups are numbered by
            // their opening parenthesis, as both matchers count them.
            int group = ++mGroups;
            std::wstring inner = Alternation(depth + 1, empty);
            mClosed.push_back(group); // referred to only once it is closed
            return L"(" + inner + L")";
        }
        empty = false;
        return atoms[Next(MC_COUNTOF(atoms))];
    }

    // Two thirds of terms get no quantifier. An unbounded quantifier is dropped from a part that
    // can match empty, and an optional one makes the part able to match empty.
    std::wstring Quantifier(bool& empty) {
        struct Quantifier {
            const wchar_t* mText;
            bool mBounded;
            bool mOptional;
        };
        static const Quantifier quantifiers[] = {
            {L"*", false, true}, {L"+", false, false}, {L"?", true, true}, {L"{2}", true, false},
            {L"{1,}", false, false}, {L"{0,2}", true, true}, {L"{1,3}", true, false}, {L"*?", false, true},
            {L"+?", false, false}, {L"??", true, true}, {L"{1,2}?", true, false}, {L"{2,}?", false, false},
        };
        if (Next(3) != 0)
            return L"";
        const Quantifier& q = quantifiers[Next(MC_COUNTOF(quantifiers))];
        if (empty && !q.mBounded)
            return L"";
        empty = empty || q.mOptional;
        return q.mText;
    }

    unsigned mState;
    int mGroups;
    std::vector<int> mClosed;
};

} // namespace

// Runs 10000 random pattern and text pairs, one in eight with ignore-case. Both matchers must
// report the same groups, or both report no match.
TEST(Regex, AgreesWithTheStandardEcmaScriptMatcher) {
    Generator generator(20261217);
    int compared = 0;
    int disagreements = 0;
    for (int round = 0; round < 10000; round++) {
        std::wstring pattern = generator.Pattern();
        std::wstring text = generator.Text();
        bool ignoreCase = generator.Next(8) == 0;

        std::wregex reference;
        try {
            reference.assign(pattern, ignoreCase ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            // Every generated pattern must be one that std::wregex accepts in ECMAScript mode.
            ADD_FAILURE() << "the reference refuses " << pattern;
            continue;
        }
        std::wsmatch expected;
        bool found = std::regex_search(text, expected, reference);

        Regex regex;
        ASSERT_TRUE(regex.Compile(pattern.c_str(), ignoreCase)) << pattern;
        RegexMatch match;
        RegexResult result = regex.Search(text.c_str(), 0, match);
        // Texts are at most 11 characters, so the default budget must never run out here.
        ASSERT_NE(result, RegexResult::StepLimit) << pattern << " on " << text;
        compared++;
        std::vector<std::wstring> want;
        if (found) {
            for (size_t g = 0; g < expected.size(); g++)
                want.push_back(expected[g].matched ? expected[g].str() + L"@" + std::to_wstring(expected.position(g))
                                                   : L"-");
        }
        // Both sides are empty vectors when nothing matched, so a shared NoMatch compares equal.
        std::vector<std::wstring> got = result == RegexResult::Match ? Describe(text, match) : std::vector<std::wstring>();
        // All disagreements are counted, but only the first 40 are printed, which keeps the output
        // readable.
        if (got != want && ++disagreements <= 40) {
            std::wstring w, g;
            for (auto& s : want) w += L"[" + s + L"]";
            for (auto& s : got) g += L"[" + s + L"]";
            ADD_FAILURE() << "pattern /" << pattern << "/" << (ignoreCase ? "i" : "") << " on \"" << text
                          << "\": reference " << w << ", ours " << g;
        }
    }
    EXPECT_EQ(compared, 10000);
    EXPECT_EQ(disagreements, 0);
}
