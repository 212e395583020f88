/*
 * Tests ManifestTable, which loads a line-based text manifest (plain or UTF-16 with a byte-order
 * mark) or a "WOC1" binary form into entries holding a name, offset, length, digest, tags and key,
 * and writes both forms back. The helpers build inputs without using the table: TextOf joins text
 * lines and BinaryWriter lays out binary records field by field, so the tests pin the formats and
 * not just a round trip. ExpectEntries checks a table against expected rows in iteration order,
 * and SameEntries compares two tables by key. The last two tests load ten thousand seeded
 * mutations of each form, and CheckLoaded requires every entered entry to keep the table's
 * invariants and survive both writers.
 */
#include "tests/support/TestSupport.h"

#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "storage/HashArchive.h"
#include "storage/ManifestTable.h"
#include "storage/RemoteName.h"

#include <gtest/gtest.h>

#include <random>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The table's marker for an offset or length that was not given; a text line without a '#' field
// gets an unknown offset, and a length of -1 reads back as this value.
const _dword kUnknown = ManifestTable::_UNKNOWN;

// Copies the string's bytes unchanged with no terminator, so tests can feed raw binary or UTF-16
// bytes as well as text.
ByteBuffer Bytes(const std::string& text) {
    ByteBuffer buffer;
    buffer.Set(text.data(), (_dword)text.size());
    return buffer;
}

// Inverse of Bytes, so written buffers can be compared with EXPECT_EQ on std::string and show a
// readable difference.
std::string Str8(const ByteBuffer& buffer) { return std::string((const char*)buffer.Data(), buffer.Size()); }

// Text manifest from lines joined with CR/LF.
ByteBuffer TextOf(const std::vector<std::string>& lines) {
    // Every line, the last included, ends in CR/LF, which is the same layout SaveText is expected
    // to produce.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return Bytes(text);
}

// Expected digests must equal Digest::LongText output exactly, so they are kept in its lower-case
// 32-digit form.
const char* kDigestA = "0123456789abcdef0123456789abcdef";
const char* kDigestB = "fedcba9876543210fedcba9876543210";

// One expected entry: the name as the table stores it (lower case, backslash separators), offset
// and length possibly kUnknown, the digest as text, and L"" for no tags.
struct Expected {
    const wchar_t* name;
    _dword offset, length;
    const char* digest;
    const wchar_t* tags;
};

// The count is asserted first so that expected[i++] can never index past the vector. Rows are
// matched in the table's iteration order, which the tests show follows the order of first
// insertion. SCOPED_TRACE carries the caller's line into each failure.
void ExpectEntries(const ManifestTable& table, const std::vector<Expected>& expected, int line) {
    SCOPED_TRACE(testing::Message() << "from line " << line);
    ASSERT_EQ(expected.size(), table.Count());
    size_t i = 0;
    for (auto& item : table.Entries()) {
        const ManifestEntry& e = item.mValue;
        const Expected& x = expected[i++];
        EXPECT_EQ(std::wstring(x.name), Wide(e.mName));
        EXPECT_EQ(x.offset, e.mOffset) << Wide(e.mName);
        EXPECT_EQ(x.length, e.mLength) << Wide(e.mName);
        // The digest text is widened character by character so it compares against the wide String
        // that LongText returns.
        EXPECT_EQ(std::wstring(x.digest, x.digest + strlen(x.digest)), Wide(Digest::LongText(e.mDigest)));
        EXPECT_EQ(std::wstring(x.tags), Wide(e.mTags));
        // The key is derived from the expected name, not the stored one, so this also checks that
        // the table keys entries the way HashArchive does.
        Digest128 key = HashArchive::ResourceKey(x.name);
        EXPECT_TRUE(e.mKey == key) << Wide(e.mName);
    }
}

// Looks up each entry of a by key in b, so iteration order does not matter; the count check comes
// first so that extra entries in b are caught. The base is not compared. why receives the first
// mismatch for the failure message.
bool SameEntries(const ManifestTable& a, const ManifestTable& b, std::string& why) {
    if (a.Count() != b.Count()) {
        why = "counts " + std::to_string(a.Count()) + " and " + std::to_string(b.Count());
        return false;
    }
    for (auto& item : a.Entries()) {
        const ManifestEntry& x = item.mValue;
        const ManifestEntry* y = b.FindKey(x.mKey);
        if (y == nullptr || y->mName != x.mName || y->mLength != x.mLength || y->mOffset != x.mOffset ||
            y->mDigest != x.mDigest || y->mTags != x.mTags) {
            std::wstring name = Wide(x.mName);
            // Each wide character is narrowed by truncation; this is used only to build the
            // message text.
            why = "entry differs: " + std::string(name.begin(), name.end());
            return false;
        }
    }
    // The comma expression stores the reason and yields false only when the versions differ.
    return a.Version() == b.Version() || (why = "versions differ", false);
}

// The binary form written field by field here, independently of the table.
struct BinaryWriter {
    std::string bytes;
    void U32(_dword v) { bytes.append((const char*)&v, 4); }
    void Text(const std::wstring& t) {
        for (wchar_t c : t) {
            bytes.push_back((char)(c & 0xFF));
            bytes.push_back((char)(c >> 8));
        }
    }
    // A 12-byte header: the "WOC1" magic, then the entry count, then the version; LoadBinary
    // refuses a header with any other magic.
    void Header(_dword count, _dword version) {
        bytes += "WOC1";
        U32(count);
        U32(version);
    }
    // Record layout: the name length in 16-bit units, the name, digest words w0 to w3, length,
    // offset, the tag length and the tags. Length comes before offset here, while the text form
    // writes the offset first.
    void Entry(const std::wstring& name, Digest128 d, _dword length, _dword offset, const std::wstring& tags) {
        U32((_dword)name.size());
        Text(name);
        U32(d.w0);
        U32(d.w1);
        U32(d.w2);
        U32(d.w3);
        U32(length);
        U32(offset);
        U32((_dword)tags.size());
        Text(tags);
    }
};

// Turns logging off for its scope, so the many refused records in the mutation loops do not flood
// the output; the destructor turns it back on, including on early return.
class MuteLog {
public:
    MuteLog() { Log::SetEnabled(false); }
    ~MuteLog() { Log::SetEnabled(true); }
};

} // namespace

// Text grammar as exercised here: "x|$" sets the base, "vN|#" sets the version, "folder|[]"
// prefixes the lines after it, and "*|[]" returns to the top. An entry line is
// name|digest|#offset|length|tags. Without '#' the number is a length, and with only a digest the
// length is 0.
TEST(ManifestTable, TextLinesMakeEntriesVersionAndBase) {
    ManifestTable table;
    String versionText;
    ASSERT_TRUE(table.LoadText(TextOf({
                                   "HTTP://Cdn.Example/Game|$",
                                   "v12|#",
                                   "Data|[]",
                                   std::string("A.dds|") + kDigestA + "|#100|50",
                                   std::string("b.dds|") + kDigestB + "|7|base:map1",
                                   "*|[]",
                                   std::string("readme.txt|") + kDigestA + "|#0|3|needed",
                                   std::string("loose.bin|") + kDigestB,
                               }),
                               &versionText));
    EXPECT_EQ(12u, table.Version());
    EXPECT_EQ(L"12", Wide(versionText));
    // The base and the names are lower-cased, but tags keep their text.
    EXPECT_EQ(L"http://cdn.example/game", Wide(table.Base())) << "first fields are lower-cased";
    ExpectEntries(table,
                  {
                      {L"data\\a.dds", 100, 50, kDigestA, L""},
                      {L"data\\b.dds", kUnknown, 7, kDigestB, L"base:map1"},
                      {L"readme.txt", 0, 3, kDigestA, L"needed"},
                      {L"loose.bin", kUnknown, 0, kDigestB, L""},
                  },
                  __LINE__);
    // 150 is the largest offset+length (a.dds: 100+50). A sum would give 53. readme.txt ends at 3,
    // and b.dds and loose.bin have no offset.
    EXPECT_EQ(150u, table.PackSize()) << "entries without an offset do not count";
    // Distinct tags are collected in first-seen order; an index past the end gives an empty
    // string.
    ASSERT_EQ(2u, table.TagCount());
    EXPECT_EQ(L"base:map1", Wide(table.Tag(0)));
    EXPECT_EQ(L"needed", Wide(table.Tag(1)));
    EXPECT_EQ(L"", Wide(table.Tag(2)));
    EXPECT_TRUE(table.HasTag(L"needed"));
    EXPECT_FALSE(table.HasTag(L"unknown"));
}

// The number is read from the leading digits after an optional 'v' ("1.2.3" gives 1). An empty
// number gives 0, and an overflowing one saturates to 0xFFFFFFFF, while the returned text keeps
// every character after the 'v'.
TEST(ManifestTable, VersionTextKeepsWhatFollowsTheV) {
    struct Case { const char* line; _dword version; const wchar_t* text; } cases[] = {
        {"v12|#", 12, L"12"}, {"7|*", 7, L"7"}, {"v1.2.3|#", 1, L"1.2.3"}, {"v|#", 0, L""},
        {"v99999999999|#", 0xFFFFFFFF, L"99999999999"},
    };
    for (const Case& c : cases) {
        ManifestTable table;
        String text;
        // With no entry lines, LoadText reports false, but it still sets the version and the
        // version text.
        EXPECT_FALSE(table.LoadText(TextOf({c.line}), &text)) << "no entries: " << c.line;
        EXPECT_EQ(c.version, table.Version()) << c.line;
        EXPECT_EQ(std::wstring(c.text), Wide(text)) << c.line;
    }
}

// Little-endian UTF-16 with a byte-order mark: the non-ASCII folder name survives the decode, and
// the file name is lower-cased as in the plain text form.
TEST(ManifestTable, TextInUtf16IsRead) {
    std::wstring text = L"\xFEFF" L"\x6570\x636E|[]\r\nA.dds|0123456789abcdef0123456789abcdef|#4|6|t\r\n";
    std::string bytes;
    for (wchar_t c : text) {
        bytes.push_back((char)(c & 0xFF));
        bytes.push_back((char)(c >> 8));
    }
    ManifestTable table;
    ASSERT_TRUE(table.LoadText(Bytes(bytes)));
    ExpectEntries(table, {{L"\x6570\x636E\\a.dds", 4, 6, kDigestA, L"t"}}, __LINE__);
}

// Set takes name, length, offset, digest and tags. The saved file starts with a UTF-8 byte-order
// mark, the base line and the version line. A folder line is written only when the folder changes
// from the previous entry's, so "a|[]" appears again after top.txt.
TEST(ManifestTable, SavedTextReadsBackWithTagsAndFolderLinesOnlyOnChange) {
    ManifestTable table;
    table.SetVersion(3);
    ASSERT_TRUE(table.SetBase(L"cdn"));
    Digest128 d = Digest::Parse(L"0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(table.Set(L"a\\x.dds", 10, 0, d, L"needed"));
    ASSERT_TRUE(table.Set(L"a\\y.dds", 5, 10, d, L""));
    // The leading '|' is dropped from the tags, and the unknown offset makes the line carry a bare
    // length with no '#'.
    ASSERT_TRUE(table.Set(L"top.txt", 2, kUnknown, d, L"|base"));
    ASSERT_TRUE(table.Set(L"a\\z.dds", 1, 15, d, L"x:y"));
    TempFolder folder;
    String path = folder.File(L"list.txt");
    ASSERT_TRUE(table.SaveText(path));
    std::string expected = "\xEF\xBB\xBF"
                           "cdn|$\r\nv3|#\r\n"
                           "a|[]\r\nx.dds|0123456789abcdef0123456789abcdef|#0|10|needed\r\n"
                           "y.dds|0123456789abcdef0123456789abcdef|#10|5\r\n"
                           "*|[]\r\ntop.txt|0123456789abcdef0123456789abcdef|2|base\r\n"
                           "a|[]\r\nz.dds|0123456789abcdef0123456789abcdef|#15|1|x:y\r\n";
    EXPECT_EQ(expected, ReadFileBytes(path));
    ManifestTable back;
    ASSERT_TRUE(back.LoadText(Bytes(ReadFileBytes(path))));
    std::string why;
    EXPECT_TRUE(SameEntries(table, back, why)) << why;
    EXPECT_EQ(L"cdn", Wide(back.Base()));
    // 16 is z.dds's end, 15+1.
    EXPECT_EQ(16u, back.PackSize());
    // Saving again replaces the file whole.
    ASSERT_TRUE(table.Remove(L"A/X.dds"));
    ASSERT_TRUE(table.SaveText(path));
    EXPECT_EQ(std::string::npos, ReadFileBytes(path).find("x.dds"));
}

// LoadText recognises the binary magic and hands off to the binary reader. Names are lower-cased
// and '/' becomes '\\'. PackSize 120 is two.map's 100+20.
TEST(ManifestTable, BinaryFormReadsWhatAnIndependentWriterWrote) {
    BinaryWriter w;
    w.Header(3, 42);
    w.Entry(L"Maps/One.map", {1, 2, 3, 4}, 100, 0, L"needed");
    w.Entry(L"maps\\two.map", {5, 6, 7, 8}, 20, 100, L"");
    w.Entry(L"direct.bin", {9, 9, 9, 9}, kUnknown, kUnknown, L"x");
    ManifestTable table;
    String versionText;
    ASSERT_TRUE(table.LoadText(Bytes(w.bytes), &versionText)) << "the text loader reads the binary form too";
    EXPECT_EQ(42u, table.Version());
    EXPECT_EQ(L"42", Wide(versionText));
    EXPECT_EQ(120u, table.PackSize());
    ASSERT_EQ(3u, table.Count());
    const ManifestEntry* one = table.Find(L"MAPS\\one.map");
    ASSERT_NE(nullptr, one);
    EXPECT_EQ(L"maps\\one.map", Wide(one->mName));
    EXPECT_TRUE(one->mDigest == Digest128({1, 2, 3, 4}));
    // The table's own writer gives the same bytes for the same content.
    ManifestTable again;
    // Reading and rewriting with the table's own writer must reproduce the hand-written canonical
    // bytes, with canonical names and the unknown values kept as given.
    ASSERT_TRUE(again.LoadBinary(Bytes(w.bytes)));
    ByteBuffer written;
    ASSERT_TRUE(again.WriteBinary(written));
    BinaryWriter canonical;
    canonical.Header(3, 42);
    canonical.Entry(L"maps\\one.map", {1, 2, 3, 4}, 100, 0, L"needed");
    canonical.Entry(L"maps\\two.map", {5, 6, 7, 8}, 20, 100, L"");
    canonical.Entry(L"direct.bin", {9, 9, 9, 9}, kUnknown, kUnknown, L"x");
    EXPECT_EQ(canonical.bytes, Str8(written));
    // A list ended early by a zero name length.
    BinaryWriter early;
    early.Header(5, 1);
    early.Entry(L"a", {1, 0, 0, 0}, 1, 0, L"");
    early.U32(0);
    early.Entry(L"b", {1, 0, 0, 0}, 1, 1, L"");
    ASSERT_TRUE(table.LoadBinary(Bytes(early.bytes)));
    EXPECT_EQ(1u, table.Count());
    EXPECT_FALSE(table.Truncated());
    // Twelve bytes is a full header, so the failure comes from the magic alone.
    EXPECT_FALSE(table.LoadBinary(Bytes("WOC2abcdefgh"))) << "the magic is required";
}

// A name of '<' followed by 32 hex digits is looked up as a key, written from w3 down to w0. Here
// w3 is written as 0 and still finds the entry, and the Remove below uses 7, so the highest word
// takes no part in the match.
TEST(ManifestTable, KeysFindEntriesAsTheHashArchiveWritesThem) {
    ManifestTable table;
    ASSERT_TRUE(table.Set(L"Tex/Stone.dds", 4, 0, {1, 1, 1, 1}, L""));
    Digest128 key = HashArchive::ResourceKey(L"tex\\stone.dds");
    String written = FormatString(L"<%.8x%.8x%.8x%.8x", 0, key.w2, key.w1, key.w0);
    const ManifestEntry* entry = table.Find(written);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(L"tex\\stone.dds", Wide(entry->mName));
    EXPECT_EQ(entry, table.FindKey(key));
    EXPECT_EQ(nullptr, table.Find(L"<00000000000000000000000000000001"));
    // Set through a key updates that entry; a key cannot create one.
    ASSERT_TRUE(table.Set(written, 9, 3, {2, 2, 2, 2}, L"t"));
    EXPECT_EQ(9u, table.Find(L"tex/stone.dds")->mLength);
    EXPECT_FALSE(table.Set(L"<00000000000000000000000000000001", 1, 1, {1, 1, 1, 1}, L""));
    EXPECT_EQ(1u, table.Count());
    EXPECT_EQ(12u, table.PackSize());
    EXPECT_TRUE(table.Remove(FormatString(L"<%.8x%.8x%.8x%.8x", 7, key.w2, key.w1, key.w0)))
        << "a written-out key removes whatever its highest word says";
    EXPECT_EQ(0u, table.Count());
    EXPECT_EQ(0u, table.PackSize());
}

// Tags are split on ':', trimmed of spaces and tabs, and compared whole and without case. "map1"
// does not match "map10", and an empty tag matches nothing, even the empty field in "a::b".
TEST(ManifestTable, TagListsMatchWholeTagsIgnoringCaseAndBlanks) {
    struct Case { const wchar_t* tags; const wchar_t* tag; bool has; } cases[] = {
        {L"base:map1", L"map1", true}, {L"base: Map1 ", L"MAP1", true}, {L"base:map10", L"map1", false},
        {L"needed", L"needed", true}, {L"", L"needed", false}, {L"a::b", L"", false}, {L"\tneeded\t", L"needed", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.has, ManifestTable::TagListHas(c.tags, c.tag)) << Wide(String(c.tags)) << " / " << Wide(String(c.tag));
}

// Each bad line follows a good one, so a refusal must drop only that line, raise Refused to 1, log
// a reason, and leave PackSize at kept.dds's 0+4. 4294967000+295 ends exactly at 0xFFFFFFFF and is
// accepted, while +1000 would wrap. Dots inside a name component do not count as climbing.
TEST(ManifestTable, BadEntriesAreRefusedAndTheRestKept) {
    struct Case {
        const char* line;
        const wchar_t* why; // logged reason, or null when the entry is taken
    } cases[] = {
        {"..\\up.dds|0123456789abcdef0123456789abcdef|1", L"leaves the folder"},
        {"a\\..\\..\\up.dds|0123456789abcdef0123456789abcdef|1", L"leaves the folder"},
        {"a\\..\\b.dds|0123456789abcdef0123456789abcdef|1", L"leaves the folder"},
        {"c:\\windows\\x.dll|0123456789abcdef0123456789abcdef|1", L"leaves the folder"},
        {"\\\\server\\share\\x|0123456789abcdef0123456789abcdef|1", L"leaves the folder"},
        {"\\rooted.dds|0123456789abcdef0123456789abcdef|1", L"leaves the folder"},
        {"a:stream|0123456789abcdef0123456789abcdef|1", L"leaves the folder"},
        {"con.dds|0123456789abcdef0123456789abcdef|1", L"leaves the folder"},
        {"sub\\LPT1|0123456789abcdef0123456789abcdef|1", L"leaves the folder"},
        {"what?.dds|0123456789abcdef0123456789abcdef|1", L"leaves the folder"},
        {"wrap.dds|0123456789abcdef0123456789abcdef|#4294967000|1000", L"pass 4 GiB"},
        {"big.dds|0123456789abcdef0123456789abcdef|#1|4294967296", L"fit 32 bits"},
        {"big2.dds|0123456789abcdef0123456789abcdef|#99999999999|1", L"fit 32 bits"},
        {"edge.dds|0123456789abcdef0123456789abcdef|#4294967000|295", nullptr},
        {"minus.dds|0123456789abcdef0123456789abcdef|-1", nullptr},
        {"dots.in.name..dds|0123456789abcdef0123456789abcdef|1", nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ManifestTable table;
        table.LoadText(TextOf({std::string("kept.dds|") + kDigestA + "|#0|4", c.line}));
        SCOPED_TRACE(c.line);
        EXPECT_NE(nullptr, table.Find(L"kept.dds"));
        if (c.why != nullptr) {
            EXPECT_EQ(1u, table.Count());
            EXPECT_EQ(1u, table.Refused());
            EXPECT_TRUE(log.ErrorsHave(c.why));
            EXPECT_EQ(4u, table.PackSize());
        } else {
            EXPECT_EQ(2u, table.Count());
            EXPECT_EQ(0u, table.Refused());
        }
    }
    // The same table is reused below, and the count of 1 after LoadBinary shows that a load
    // replaces earlier content instead of adding to it.
    ManifestTable table;
    ASSERT_TRUE(table.LoadText(TextOf({std::string("minus.dds|") + kDigestA + "|-1"})));
    EXPECT_EQ(kUnknown, table.Find(L"minus.dds")->mLength) << "-1 as printed by %d reads back as not given";
    // Names and tags that the text form could not hold are refused from the binary form.
    BinaryWriter w;
    w.Header(3, 0);
    w.Entry(L"line\r\nbreak", {1, 0, 0, 0}, 1, 0, L"");
    w.Entry(L"tags.bin", {1, 0, 0, 0}, 1, 0, L"a|b");
    w.Entry(L"fine.bin", {1, 0, 0, 0}, 1, 0, L"|a");
    LogCapture log;
    EXPECT_TRUE(table.LoadBinary(Bytes(w.bytes)));
    EXPECT_EQ(1u, table.Count());
    EXPECT_EQ(2u, table.Refused());
    EXPECT_EQ(L"a", Wide(table.Find(L"fine.bin")->mTags)) << "a leading '|' is the field separator";
}

// The later line's offset, length and digest replace the earlier entry's, but that entry keeps its
// first position in iteration order.
TEST(ManifestTable, DuplicateNamesKeepTheLaterEntryAndAreLogged) {
    LogCapture log;
    ManifestTable table;
    ASSERT_TRUE(table.LoadText(TextOf({
        std::string("a.dds|") + kDigestA + "|#0|10",
        std::string("b.dds|") + kDigestA + "|#10|10",
        std::string("A.DDS|") + kDigestB + "|#20|5",
    })));
    ExpectEntries(table, {{L"a.dds", 20, 5, kDigestB, L""}, {L"b.dds", 10, 10, kDigestA, L""}}, __LINE__);
    EXPECT_TRUE(log.TraceHas(L"[RM] Manifest lists a.dds twice"));
}

// Cuts the binary form at every byte. "whole" counts the records whose last byte lies inside the
// cut. A load succeeds only if it gets at least one record. Truncated is set for any short input
// of at least the 4 magic bytes, including cuts inside the header. Shorter inputs fail as not
// being the format.
TEST(ManifestTable, CutBinaryFormsKeepOnlyWholeRecords) {
    BinaryWriter w;
    w.Header(3, 9);
    std::vector<size_t> ends;
    w.Entry(L"first.bin", {1, 2, 3, 4}, 10, 0, L"t1");
    ends.push_back(w.bytes.size());
    w.Entry(L"second.bin", {5, 6, 7, 8}, 20, 10, L"");
    ends.push_back(w.bytes.size());
    w.Entry(L"third.bin", {9, 10, 11, 12}, 30, 30, L"t3");
    ends.push_back(w.bytes.size());
    MuteLog mute;
    for (size_t cut = 0; cut <= w.bytes.size(); cut++) {
        ManifestTable table;
        bool loaded = table.LoadBinary(Bytes(w.bytes.substr(0, cut)));
        size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut)
            whole++;
        ASSERT_EQ(whole, table.Count()) << "cut at " << cut;
        EXPECT_EQ(whole > 0, loaded) << "cut at " << cut;
        EXPECT_EQ(cut < w.bytes.size() && cut >= 4, table.Truncated()) << "cut at " << cut;
        // Every digest written here is non-zero, so a zero digest would mean a partly read record
        // was entered.
        for (auto& item : table.Entries())
            EXPECT_FALSE(item.mValue.mDigest.IsZero()) << "no half-read record is entered; cut at " << cut;
    }
    // A name count beyond 1023 units ends the list there.
    BinaryWriter big;
    big.Header(2, 0);
    big.Entry(L"ok.bin", {1, 0, 0, 0}, 1, 0, L"");
    big.U32(5000);
    big.Text(std::wstring(5000, L'a'));
    ManifestTable table;
    EXPECT_TRUE(table.LoadBinary(Bytes(big.bytes)));
    EXPECT_EQ(1u, table.Count());
    EXPECT_TRUE(table.Truncated());
}

// StaysInside expects names already using backslashes, so '/' is refused. It also refuses empty,
// "." or ".." components, trailing-space components, drive or stream colons, device names with or
// without an extension or trailing space, and wildcard or control characters. Names such as
// console and com10 pass.
TEST(ManifestTable, RemoteNamesStayInside) {
    struct Case { const wchar_t* name; bool inside; } cases[] = {
        {L"a.dds", true}, {L"data\\tex\\a.dds", true}, {L".hidden", true}, {L"a..b", true}, {L"console.dds", true},
        {L"com10.txt", true}, {L"", false}, {L"..", false}, {L"..\\a", false}, {L"a\\..", false}, {L"a\\.\\b", false},
        {L"\\a", false}, {L"a\\\\b", false}, {L"a\\", false}, {L"c:a", false}, {L"\\\\s\\x", false},
        {L"nul", false}, {L"aux.txt", false}, {L"x\\com1.dds", false}, {L"Con .dds", false}, {L"a\tb", false},
        {L"a*b", false}, {L"a/b", false}, {L"a\\.. \\b", false}, {L"...", false}, {L"x\\. \\y", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inside, RemoteName::StaysInside(c.name)) << Wide(String(c.name));
    // ClimbsUp checks raw names with either slash, and it treats a component of two or more dots,
    // even with a trailing space, as climbing. "." and ".a." do not climb.
    struct Raw { const wchar_t* name; bool climbs; } raws[] = {
        {L"a\\..\\b", true}, {L"../a", true}, {L"a/..", true}, {L"..", true}, {L"a..b", false}, {L"...\\a", true},
        {L"a\\.\\b", false}, {L"", false}, {L"a\\.. \\b", true}, {L"x/.../y", true}, {L"x/.a./y", false},
    };
    for (const Raw& r : raws)
        EXPECT_EQ(r.climbs, RemoteName::ClimbsUp(r.name)) << Wide(String(r.name));
}

// Mutated manifests: every load must end cleanly, and whatever is entered
// must hold up: names stay inside, ends do not wrap, the pack size covers
// every entry, and the table survives both of its own forms unchanged.
namespace {

// Invariants checked after every load: names stay inside, the key is canonical, and a known end
// neither wraps nor passes PackSize. The table must then survive both of its own writers
// unchanged.
void CheckLoaded(const ManifestTable& table, size_t round) {
    for (auto& item : table.Entries()) {
        const ManifestEntry& e = item.mValue;
        ASSERT_TRUE(RemoteName::StaysInside(e.mName)) << "round " << round;
        ASSERT_TRUE(e.mKey == HashArchive::CanonicalKey(e.mName)) << "round " << round;
        if (e.mLength != kUnknown && e.mOffset != kUnknown) {
            // The sum is taken in 64 bits so a wrapped end shows up; after this check, the 32-bit
            // sum on the next line cannot overflow.
            ASSERT_LE((_qword)e.mOffset + e.mLength, 0xFFFFFFFFull) << "round " << round;
            ASSERT_LE(e.mOffset + e.mLength, table.PackSize()) << "round " << round;
        }
    }
    ByteBuffer binary, text;
    ASSERT_TRUE(table.WriteBinary(binary)) << "round " << round;
    ASSERT_TRUE(table.WriteText(text)) << "round " << round;
    ManifestTable fromBinary, fromText;
    fromBinary.LoadBinary(binary);
    fromText.LoadText(text);
    std::string why;
    ASSERT_TRUE(SameEntries(table, fromBinary, why)) << "binary, round " << round << ": " << why;
    ASSERT_TRUE(SameEntries(table, fromText, why)) << "text, round " << round << ": " << why;
    // The binary writer must never emit a record that its own reader refuses.
    ASSERT_EQ(0u, fromBinary.Refused()) << "round " << round;
}

// Applies 1 to 6 random edits: overwrite a byte with a random value or a character from the
// alphabet, insert a character, erase up to 8 bytes, truncate, or overwrite a 4-byte field. The
// alphabet leans toward the format's own separators, so lines stay parseable often enough to reach
// the deeper checks.
std::string Mutate(const std::string& base, std::mt19937& rng, const std::string& alphabet) {
    std::string bytes = base;
    int edits = 1 + (int)(rng() % 6);
    for (int k = 0; k < edits; k++) {
        size_t at = bytes.empty() ? 0 : rng() % bytes.size();
        switch (rng() % 6) {
        case 0: if (!bytes.empty()) bytes[at] = (char)rng(); break;
        case 1: if (!bytes.empty()) bytes[at] = alphabet[rng() % alphabet.size()]; break;
        case 2: bytes.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 3: if (!bytes.empty()) bytes.erase(at, 1 + rng() % 8); break;
        case 4: bytes.resize(at); break;
        default: {
            // A word-sized field set to an edge value.
            static const _dword edges[] = {0, 1, 0x3FF, 0x400, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0x10000};
            _dword v = edges[rng() % 8];
            if (bytes.size() >= 4) {
                // The range stops 3 short of the end so that all four bytes of the copy fit.
                at = rng() % (bytes.size() - 3);
                memcpy(&bytes[at], &v, 4);
            }
        }
        }
    }
    return bytes;
}

} // namespace

TEST(ManifestTable, TenThousandMutatedTextManifestsLoadCleanly) {
    // b.dds ends at exactly 100+4294967195 = 0xFFFFFFFF, so small digit edits push it over the
    // wrap limit. d.bin lands under data\\sub.
    std::string base = "cdn.example|$\r\nv5|#\r\ndata|[]\r\n"
                       "a.dds|0123456789abcdef0123456789abcdef|#0|100|needed\r\n"
                       "b.dds|fedcba9876543210fedcba9876543210|#100|4294967195|base:x\r\n"
                       "*|[]\r\nc.txt|00000000000000000000000000000001|7\r\n"
                       "sub\\d.bin|0123456789abcdef0123456789abcdef|#200|50\r\n";
    // A fixed seed keeps every run's inputs the same, so a failing round can be reproduced by its
    // number.
    std::mt19937 rng(20261216);
    MuteLog mute;
    size_t loaded = 0;
    for (size_t round = 0; round < 10000; round++) {
        std::string input = Mutate(base, rng, "|#*$[]v.\\:0123456789\r\n-a");
        ManifestTable table;
        loaded += table.LoadText(Bytes(input)) ? 1 : 0;
        CheckLoaded(table, round);
        // An ASSERT inside CheckLoaded leaves only that helper, so the test stops here to avoid
        // reporting the same fault ten thousand times.
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(loaded, 5000u) << "most mutations still leave entries to check";
}

TEST(ManifestTable, TenThousandMutatedBinaryManifestsLoadCleanly) {
    BinaryWriter w;
    w.Header(4, 5);
    w.Entry(L"data\\a.dds", {1, 2, 3, 4}, 100, 0, L"needed");
    // b.dds ends at 100+0xFFFFFF00, just under the limit, so a small edited value can push the end
    // past 32 bits.
    w.Entry(L"data\\b.dds", {5, 6, 7, 8}, 0xFFFFFF00, 100, L"base:x");
    w.Entry(L"c.txt", {9, 0, 0, 0}, 7, kUnknown, L"");
    w.Entry(L"sub\\d.bin", {1, 1, 1, 1}, 50, 200, L"t");
    std::mt19937 rng(1612);
    MuteLog mute;
    size_t loaded = 0;
    for (size_t round = 0; round < 10000; round++) {
        // The length is passed explicitly because the alphabet starts with a NUL, which would
        // otherwise end the literal.
        std::string input = Mutate(w.bytes, rng, std::string("\0\x01\x03\xFF.\\:a", 8));
        ManifestTable table;
        loaded += table.LoadBinary(Bytes(input)) ? 1 : 0;
        CheckLoaded(table, round);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(loaded, 3000u) << "many mutations still leave entries to check";
}
