/*
 * Finds one value in INI text line by line: each line is trimmed, blank and ';' lines are skipped,
 * a bracketed line starts a section, and inside the wanted section each line is split into key and
 * value by SplitKeyLine. The first matching key wins.
 */
#include "launcher/IniFile.h"

static bool IsBlank(_char c) { return c == L' ' || c == L'\t'; }
static bool IsTrimmed(_char c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

static String Trimmed(const _char* begin, const _char* end) {
    while (begin < end && IsTrimmed(*begin))
        begin++;
    while (end > begin && IsTrimmed(end[-1]))
        end--;
    return String(begin, (int)(end - begin));
}

// A key line: a quoted key followed by "=", or the text before the first "=".
// Returns false when the line is malformed (which ends the search).
static bool SplitKeyLine(const String& line, String& key, String& value) {
    const _char* p = line.Text();
    const _char* end = p + line.Length();
    const _char* rest;
    if (*p == L'"' || *p == L'\'') {
        const _char* close = p + 1;
        while (close < end && *close != *p)
            close++;
        // A quote with no closing partner is malformed.
        if (close >= end)
            return false;
        key.Assign(p + 1, (int)(close - p - 1));
        rest = close + 1;
        while (rest < end && IsBlank(*rest))
            rest++;
        if (rest >= end || *rest != L'=')
            return false;
    } else {
        int equals = line.Find(L'=');
        if (equals < 0)
            return false;
        key = Trimmed(p, p + equals);
        rest = p + equals;
    }
    // Every '=' after the key is skipped, so "a == b" and "a==b" both give "b".
    while (rest < end && *rest == L'=')
        rest++;
    value = Trimmed(rest, end);
    return true;
}

String IniLookup(StringPtr text, StringPtr section, StringPtr key) {
    bool inSection = false;
    const _char* p = text.Text();
    while (*p != 0) {
        const _char* lineEnd = p;
        while (*lineEnd != 0 && *lineEnd != L'\n')
            lineEnd++;
        String line = Trimmed(p, lineEnd);
        // Steps past the '\n'; on a last line with no newline it stays on the terminator so the
        // loop ends. A '\r' before the '\n' is removed by Trimmed.
        p = *lineEnd != 0 ? lineEnd + 1 : lineEnd;
        // Blank and comment lines are skipped wherever they stand, also when
        // indented.
        if (line.IsEmpty() || line.FirstCharIs(L';'))
            continue;
        if (line.FirstCharIs(L'[') && line.Text()[line.Length() - 1] == L']') {
            // A header after the wanted section ends the search, so a later repeat of that section
            // is never read.
            if (inSection)
                return String();
            // The name is not trimmed: "[ a ]" gives " a ".
            String name = line.SubString(1, (int)line.Length() - 2);
            inSection = name.Equals(section, true);
            continue;
        }
        if (!inSection)
            continue;
        String lineKey, value;
        if (!SplitKeyLine(line, lineKey, value))
            return String();
        if (lineKey.Equals(key, true))
            return value;
    }
    return String();
}
