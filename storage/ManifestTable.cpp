/*
 * Loads, edits and writes a resource manifest table. Both parsers pass every entry through Enter,
 * which applies the name, range and tag checks, stores the entry under its hash-archive key, and
 * keeps the pack size and the distinct tag list up to date. Set and Remove change the table
 * afterwards and rescan the pack size whenever a replaced or removed entry may have held the
 * maximum end. The writers produce the text form (UTF-8 with a byte-order mark, saved through a
 * temporary file) or the binary form from the same hash. The load counters are reset by Clear,
 * which every successful load start calls.
 */
#include "storage/ManifestTable.h"
#include "common/Log.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "common/TextReader.h"
#include "platform/File.h"
#include "storage/DataArchive.h"
#include "storage/HashArchive.h"
#include "storage/RemoteName.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Refusals are logged one by one up to here; a hostile manifest would
// otherwise fill the log. The total is logged once at the end of a load.
const _dword _LOGGED_REFUSALS = 16;

_dword GetU32(const _byte* p) { return (_dword)p[0] | ((_dword)p[1] << 8) | ((_dword)p[2] << 16) | ((_dword)p[3] << 24); }

// Writes at out[used] and advances used by 4 without growing the buffer, so the caller must
// already have allocated room; WriteBinary sizes the buffer before the first call.
void PutU32(ByteBuffer& out, _dword& used, _dword value) {
    _byte* p = out.Data() + used;
    p[0] = (_byte)value;
    p[1] = (_byte)(value >> 8);
    p[2] = (_byte)(value >> 16);
    p[3] = (_byte)(value >> 24);
    used += 4;
}

// Each UTF-16 unit takes 2 bytes, low byte first. length must not exceed the text's length, which
// is why WriteBinary passes the lesser of the length and _MAX_TEXT.
void PutText(ByteBuffer& out, _dword& used, StringPtr text, _dword length) {
    _byte* p = out.Data() + used;
    const _char* t = text.Text();
    for (_dword i = 0; i < length; i++) {
        p[2 * i] = (_byte)t[i];
        p[2 * i + 1] = (_byte)(t[i] >> 8);
    }
    used += 2 * length;
}

// Decimal numbers of the text form. Missing or non-numeric text reads as 0;
// a leading '-' gives the 32-bit two's complement (writers that printed -1
// for "not given" are read back). False for values that do not fit 32 bits.
bool ParseNumber(StringPtr text, _dword& value) {
    // Examples: "-1" reads as 0xFFFFFFFF, which equals _UNKNOWN; "-2147483648" gives 0x80000000;
    // "-2147483649" and "4294967296" return false.
    const _char* p = text.Text();
    while (*p == L' ' || *p == L'\t')
        p++;
    bool negative = *p == L'-';
    if (negative)
        p++;
    _qword number = 0;
    for (; *p >= L'0' && *p <= L'9'; p++) {
        number = number * 10 + (_qword)(*p - L'0');
        // Checking after every digit keeps number below 2^32, so the next multiply by 10 cannot
        // overflow 64 bits.
        if (number > 0xFFFFFFFFull)
            return false;
    }
    if (negative) {
        if (number > 0x80000000ull)
            return false;
        value = (_dword)(0 - (_dword)number);
    } else {
        value = (_dword)number;
    }
    return true;
}

// Version numbers are not checked as strictly: the digits up to the first
// other character, held at the largest value.
_dword ParseVersion(StringPtr text) {
    // Examples: "12" and "12b" give 12, an empty text gives 0, and "99999999999" gives 0xFFFFFFFF.
    _qword number = 0;
    for (const _char* p = text.Text(); *p >= L'0' && *p <= L'9'; p++) {
        number = number * 10 + (_qword)(*p - L'0');
        if (number > 0xFFFFFFFFull)
            return 0xFFFFFFFF;
    }
    return (_dword)number;
}

// Any of these three characters would split a line or a field of the text form.
bool HasLineBreakOrBar(StringPtr text) {
    for (const _char* p = text.Text(); *p != 0; p++)
        if (*p == L'\r' || *p == L'\n' || *p == L'|')
            return true;
    return false;
}

// The folder part of a canonical name (up to its last '\') and the rest.
void SplitName(const String& name, String& folder, String& file) {
    // Example: "a\b\c.txt" splits into "a\b" and "c.txt"; a name without '\' gives an empty folder
    // and the whole name.
    int separator = name.FindLast(L'\\');
    folder = separator < 0 ? String() : name.SubString(0, separator);
    file = separator < 0 ? name : name.SubString((_dword)separator + 1);
}

} // namespace

ManifestTable::ManifestTable() : mVersion(0), mPackSize(0), mRefused(0), mDuplicates(0), mTruncated(false) {}

// Resets the load counters as well, so Refused and Truncated describe only the next load.
void ManifestTable::Clear() {
    mVersion = 0;
    mPackSize = 0;
    mBase = String();
    mEntries.Clear();
    mTags.Clear();
    mRefused = 0;
    mDuplicates = 0;
    mTruncated = false;
}

// FormatText writes the base as its own "base|$" line, so a base holding these characters could
// not be read back.
bool ManifestTable::SetBase(StringPtr base) {
    if (HasLineBreakOrBar(base)) {
        Log::Error(L"[RM] Manifest base refused: %ls", base.Text());
        return false;
    }
    mBase = base;
    return true;
}

// Needs at least 4 bytes; the magic is read little-endian.
bool ManifestTable::IsBinary(const void* bytes, _dword size) {
    return size >= 4 && GetU32((const _byte*)bytes) == _BINARY_MAGIC;
}

// Every refusal is counted, but only the first 16 are logged; FinishLoad reports the total.
void ManifestTable::Refuse(StringPtr name, const _char* reason) {
    mRefused++;
    if (mRefused <= _LOGGED_REFUSALS)
        Log::Error(L"[RM] Manifest entry refused: %ls (%ls)", name.Text(), reason);
}

// Steps up are checked on the raw name because canonicalisation hides them; the canonical name is
// what gets stored. Example: offset 0xFFFFFF00 with length 0x100 ends at 2^32 and is refused. A
// length or offset of _UNKNOWN is a marker, not a position, so it is exempt from this check.
bool ManifestTable::Enter(StringPtr raw, StringPtr canonical, _dword length, _dword offset,
                          const Digest128& digest, StringPtr tags, bool loading) {
    if (RemoteName::ClimbsUp(raw) || !RemoteName::StaysInside(canonical)) {
        Refuse(canonical, L"the name leaves the folder");
        return false;
    }
    // Offsets and lengths are u32 positions in one pack: a sum past 4 GiB
    // would wrap into some other resource's bytes.
    if (length != _UNKNOWN && offset != _UNKNOWN && (_qword)offset + length > 0xFFFFFFFFull) {
        Refuse(canonical, L"offset and length pass 4 GiB");
        return false;
    }
    // The text form writes tags right after the length with one '|' in
    // between, so a list that already begins with one is taken without it.
    StringPtr tagList = tags.FirstCharIs(L'|') ? StringPtr(tags.Text() + 1) : tags;
    if (HasLineBreakOrBar(tagList)) {
        Refuse(canonical, L"the tags hold a line break or '|'");
        return false;
    }
    ManifestEntry entry;
    entry.mName = canonical;
    entry.mKey = HashArchive::CanonicalKey(canonical);
    entry.mLength = length;
    entry.mOffset = offset;
    entry.mDigest = digest;
    // Both forms hold at most 1023 units of tags, as of names.
    entry.mTags.Assign(tagList.Text(), tagList.Length() < _MAX_TEXT ? (int)tagList.Length() : (int)_MAX_TEXT);
    // Duplicates are counted and logged only while loading. The insert below is still made for a
    // duplicate key.
    if (loading && mEntries.Find(entry.mKey) != _null && ++mDuplicates <= _LOGGED_REFUSALS)
        Log::Trace(L"[RM] Manifest lists %ls twice; the later entry counts", canonical.Text());
    // A failed insert returns before the tag list and pack size are touched.
    if (mEntries.Insert(entry.mKey, entry) == _null)
        return false;
    // A tag text is the entry's whole list and is compared exactly, so "a:b" and "b:a" are listed
    // separately.
    if (!entry.mTags.IsEmpty() && mTags.Find(entry.mTags) < 0)
        mTags.Append(entry.mTags);
    // The pack size only grows here; the sum cannot wrap because the range check above passed. A
    // replaced entry with a smaller end is why Set rescans.
    if (length != _UNKNOWN && offset != _UNKNOWN && offset + length > mPackSize)
        mPackSize = offset + length;
    return true;
}

// A name beginning with '<' is resolved as a key. The found entry's canonical name serves as both
// raw and canonical, and the entry is always a replacement, so the pack size is always rescanned.
bool ManifestTable::Set(StringPtr name, _dword length, _dword offset, const Digest128& digest, StringPtr tags) {
    if (name.FirstCharIs(L'<')) {
        // A key names an existing entry only: a key cannot become a name.
        const ManifestEntry* existing = Find(name);
        if (existing == _null)
            return false;
        String canonical = existing->mName;
        bool entered = Enter(canonical, canonical, length, offset, digest, tags, false);
        if (entered)
            RecomputePackSize();
        return entered;
    }
    // Decided before Enter because Enter inserts the name. A new name can only raise the maximum,
    // which Enter already handles.
    bool replacing = Find(name) != _null;
    bool entered = Enter(name, ResourceName::Canonical(StringPtr(), name), length, offset, digest, tags, false);
    if (entered && replacing)
        RecomputePackSize();
    return entered;
}

// Stored keys have w3 = 0, so the key is cleared the same way as in FindKey. The removed entry may
// have held the largest end, hence the rescan.
bool ManifestTable::Remove(StringPtr name) {
    Digest128 key = HashArchive::ResourceKey(name);
    key.w3 = 0;
    if (!mEntries.Remove(key))
        return false;
    RecomputePackSize();
    return true;
}

// A full scan of all entries. The sums cannot wrap because Enter refused every entry whose offset
// and length pass 4 GiB.
void ManifestTable::RecomputePackSize() {
    mPackSize = 0;
    for (auto& entry : mEntries) {
        const ManifestEntry& e = entry.mValue;
        if (e.mLength != _UNKNOWN && e.mOffset != _UNKNOWN && e.mOffset + e.mLength > mPackSize)
            mPackSize = e.mOffset + e.mLength;
    }
}

const ManifestEntry* ManifestTable::Find(StringPtr name) const { return FindKey(HashArchive::ResourceKey(name)); }

const ManifestEntry* ManifestTable::FindKey(const Digest128& key) const {
    // Keys are held with w3 = 0 whatever a written-out key says.
    Digest128 lookup = {key.w0, key.w1, key.w2, 0};
    return mEntries.Find(lookup);
}

// With a null callback this only returns the count.
_dword ManifestTable::Enumerate(ManifestCallback callback, void* context, void* user) const {
    if (callback != _null)
        for (auto& entry : mEntries) {
            const ManifestEntry& e = entry.mValue;
            callback(e.mName, e.mLength, e.mOffset, e.mDigest, e.mTags, context, user);
        }
    return mEntries.Count();
}

// An index past the end gives an empty string.
String ManifestTable::Tag(_dword index) const { return index < mTags.Length() ? mTags[index] : String(); }

// Matches a whole tag text exactly, unlike TagListHas, which looks inside one list.
bool ManifestTable::HasTag(StringPtr tag) const {
    for (_dword i = 0; i < mTags.Length(); i++)
        if (mTags[i] == tag)
            return true;
    return false;
}

// Example: tags "Sound: Music" with tag "music " trim to "music", which matches the part "Music".
// A tag that is empty after trimming never matches.
bool ManifestTable::TagListHas(StringPtr tags, StringPtr tag) {
    String wanted = tag;
    wanted.Trim(L" \t");
    if (wanted.IsEmpty())
        return false;
    Array<String> parts;
    SplitText(tags, parts, L":", L" \t");
    for (_dword i = 0; i < parts.Length(); i++)
        if (parts[i].Equals(wanted, true))
            return true;
    return false;
}

// ---- loading -------------------------------------------------------------------

bool ManifestTable::LoadBinary(const ByteBuffer& data, String* versionText) {
    // Data without the magic returns false before Clear, so the table is left as it was; LoadText
    // clears in every case.
    if (!IsBinary(data.Data(), data.Size()))
        return false;
    Clear();
    return ParseBinary(data.Data(), data.Size(), versionText);
}

bool ManifestTable::LoadText(const ByteBuffer& data, String* versionText) {
    Clear();
    if (IsBinary(data.Data(), data.Size()))
        return ParseBinary(data.Data(), data.Size(), versionText);
    return ParseText(data, versionText);
}

// The magic at offset 0 was checked by IsBinary; count and version follow at 4 and 8. count is
// only an upper bound: a zero name length ends the list earlier.
bool ManifestTable::ParseBinary(const _byte* data, _dword size, String* versionText) {
    if (size < _BINARY_HEADER) {
        mTruncated = true;
        Log::Error(L"[RM] Binary manifest ends inside its header (%u bytes)", size);
        return false;
    }
    _dword count = GetU32(data + 4);
    mVersion = GetU32(data + 8);
    if (versionText != _null)
        *versionText = FormatString(L"%u", mVersion);
    _dword at = _BINARY_HEADER;
    // Sizes are compared against what remains, never added to the position
    // first: every field is outside input.
    auto take = [&](_dword bytes) -> const _byte* {
        // at never exceeds size, so size - at cannot underflow. Example: size 100, at 96 and 8
        // bytes wanted leave 4 < 8, giving null.
        if (size - at < bytes)
            return _null;
        const _byte* p = data + at;
        at += bytes;
        return p;
    };
    auto readText = [&](_dword units, String& text) -> bool {
        // units is at most 1023 here, so units * 2 cannot overflow.
        const _byte* p = take(units * 2);
        if (p == _null)
            return false;
        _char* buffer = (_char*)malloc(((size_t)units + 1) * sizeof(_char));
        if (buffer == _null)
            return false;
        for (_dword i = 0; i < units; i++)
            buffer[i] = (_char)(p[2 * i] | (p[2 * i + 1] << 8));
        buffer[units] = 0;
        text.Assign(buffer, (int)units);
        free(buffer);
        return true;
    };
    _dword index = 0;
    bool ended = false;
    for (; index < count; index++) {
        const _byte* p = take(4);
        if (p == _null)
            break;
        _dword nameUnits = GetU32(p);
        // A zero name length is the normal end of the list, not a truncation.
        if (nameUnits == 0) {
            ended = true;
            break;
        }
        if (nameUnits > _MAX_TEXT) {
            Log::Error(L"[RM] Binary manifest entry %u has a name of %u units; reading stops there", index, nameUnits);
            mTruncated = true;
            break;
        }
        String name, tags;
        if (!readText(nameUnits, name))
            break;
        // 28 bytes: the 16-byte digest, then length, offset and tag unit count.
        const _byte* fixed = take(16 + 4 + 4 + 4);
        if (fixed == _null)
            break;
        Digest128 digest = {GetU32(fixed), GetU32(fixed + 4), GetU32(fixed + 8), GetU32(fixed + 12)};
        _dword length = GetU32(fixed + 16), offset = GetU32(fixed + 20), tagUnits = GetU32(fixed + 24);
        if (tagUnits > _MAX_TEXT) {
            Log::Error(L"[RM] Binary manifest entry %u has a tag list of %u units; reading stops there", index,
                       tagUnits);
            mTruncated = true;
            break;
        }
        if (!readText(tagUnits, tags))
            break;
        // A refusal is counted in mRefused and does not stop reading.
        Enter(name, ResourceName::Canonical(StringPtr(), name), length, offset, digest, tags, true);
    }
    // Fewer entries than count without an end marker counts as truncation. Skipped when a length
    // limit already flagged it, so only one message is logged.
    if (index < count && !ended && !mTruncated) {
        mTruncated = true;
        Log::Error(L"[RM] Binary manifest ends inside entry %u of %u; the entries before it are kept", index, count);
    }
    FinishLoad();
    // A truncated form still succeeds when some complete entries were kept.
    return mEntries.Count() != 0;
}

void ManifestTable::FinishLoad() {
    if (mRefused > _LOGGED_REFUSALS)
        Log::Error(L"[RM] Manifest: %u entries refused in all", mRefused);
}

bool ManifestTable::ParseText(const ByteBuffer& data, String* versionText) {
    TextReader reader;
    reader.Set(data.Data(), data.Size(), false);
    // Only line breaks end a line: '|' and blanks are part of it.
    reader.SetSeparators(L"");
    String line, folder;
    Array<String> fields;
    while (reader.ReadLine(line)) {
        fields.Clear();
        SplitText(line, fields, L"|", L"");
        String first = fields[0];
        first.Lowercase();
        // Names are lowercased before anything else, and "*" stands for the empty text on every
        // kind of line.
        if (first == L"*")
            first = String();
        StringPtr kind = fields.Length() > 1 ? StringPtr(fields[1]) : StringPtr();
        if (kind == L"$") {
            // The same condition SetBase applies.
            if (!HasLineBreakOrBar(first))
                mBase = first;
            continue;
        }
        if (kind == L"#" || kind == L"*") {
            // Example: "v12|#" sets version 12, and versionText receives "12". Both "#" and "*"
            // mark a version line.
            StringPtr version = first.FirstCharIs(L'v') ? StringPtr(first.Text() + 1) : StringPtr(first);
            mVersion = ParseVersion(version);
            if (versionText != _null)
                *versionText = version;
            continue;
        }
        if (kind == L"[]") {
            // The folder applies to every entry line until the next folder line.
            folder = first;
            continue;
        }
        // raw keeps the folder-joined name for the step-up check in Enter, while name is the
        // canonical form that gets stored.
        String raw = folder.IsEmpty() ? first : folder + L"\\" + first;
        String name = ResourceName::Canonical(folder, first);
        Digest128 digest = Digest::Parse(kind);
        _dword at = 2, offset = _UNKNOWN, length = 0;
        bool numbers = true;
        if (fields.Length() > at && fields[at].FirstCharIs(L'#')) {
            numbers = ParseNumber(fields[at].Text() + 1, offset);
            at++;
        }
        if (fields.Length() > at)
            numbers = ParseNumber(fields[at], length) && numbers;
        if (!numbers) {
            Refuse(name, L"a number does not fit 32 bits");
            continue;
        }
        // The tags are the field after the length; any further fields are ignored.
        StringPtr tags = fields.Length() > at + 1 ? StringPtr(fields[at + 1]) : StringPtr();
        Enter(raw, name, length, offset, digest, tags, true);
    }
    FinishLoad();
    return mEntries.Count() != 0;
}

// ---- writing -------------------------------------------------------------------

String ManifestTable::FormatText() const {
    String text;
    if (!mBase.IsEmpty())
        text += FormatString(L"%ls|$\r\n", mBase.Text());
    // A version of 0 is not written and reads back as 0 when absent.
    if (mVersion != 0)
        text += FormatString(L"v%u|#\r\n", mVersion);
    String previous, folder, file;
    for (auto& entry : mEntries) {
        const ManifestEntry& e = entry.mValue;
        SplitName(e.mName, folder, file);
        // previous starts empty, so entries in the empty folder before any other need no folder
        // line. A return to the empty folder is written as "*".
        if (folder != previous) {
            text += folder.IsEmpty() ? String(L"*") : folder;
            text += L"|[]\r\n";
            previous = folder;
        }
        // Entry lines can be longer than one formatted piece: built up.
        text += file;
        text += L"|";
        text += Digest::LongText(e.mDigest);
        // An omitted offset reads back as _UNKNOWN. The length is always written; _UNKNOWN prints
        // as 4294967295, which ParseNumber reads back unchanged.
        if (e.mOffset != _UNKNOWN)
            text += FormatString(L"|#%u", e.mOffset);
        text += FormatString(L"|%u", e.mLength);
        // The tags follow the length as a field of their own; written
        // straight after it they would read back as part of the number.
        if (!e.mTags.IsEmpty()) {
            text += L"|";
            text += e.mTags;
        }
        text += L"\r\n";
    }
    return text;
}

bool ManifestTable::WriteText(ByteBuffer& out) const {
    String text = FormatText();
    _dword bytes = 0;
    // A null result is a failure only for non-empty text. The buffer is released with free after
    // the copy.
    char* utf8 = Encoding::Utf16ToUtf8(_null, 0, text.Text(), (int)text.Length(), &bytes);
    if (utf8 == _null && !text.IsEmpty())
        return false;
    static const _byte sMark[3] = {0xEF, 0xBB, 0xBF};
    // Set replaces any earlier content of out, starting it with the byte-order mark.
    bool ok = out.Set(sMark, 3) && (bytes == 0 || out.Append(utf8, bytes));
    free(utf8);
    return ok;
}

bool ManifestTable::SaveText(StringPtr path) const {
    ByteBuffer out;
    if (!WriteText(out))
        return false;
    // The old manifest stays whole until the new one is completely written.
    String folder = Path::Folder(path);
    // The temporary file is created beside the target, or in "." when the path has no folder. On
    // failure it is deleted and the old manifest is left whole.
    String temporary = Files::TemporaryName(folder.IsEmpty() ? String(L".") : folder, L"mf");
    if (temporary.IsEmpty())
        return false;
    if (!Files::SaveBytes(temporary, out.Data(), out.Size()) || !Files::Move(temporary, path)) {
        Files::Delete(temporary);
        return false;
    }
    return true;
}

bool ManifestTable::WriteBinary(ByteBuffer& out) const {
    // Sized in 64 bits from the full lengths, although longer texts are written cut to 1023 units;
    // Resize at the end trims to the bytes actually used.
    _qword total = _BINARY_HEADER;
    for (auto& entry : mEntries)
        total += 4 + 2ull * entry.mValue.mName.Length() + 16 + 4 + 4 + 4 + 2ull * entry.mValue.mTags.Length();
    if (total > 0x7FFFFFFFull || !out.Allocate((_dword)total))
        return false;
    _dword used = 0;
    PutU32(out, used, _BINARY_MAGIC);
    // The count field is the entry count. No zero name length is written, so a reader stops after
    // count entries.
    PutU32(out, used, mEntries.Count());
    PutU32(out, used, mVersion);
    for (auto& entry : mEntries) {
        const ManifestEntry& e = entry.mValue;
        // Names and tags are at most 1023 units: canonical names are cut
        // there and longer tag lists would end a reader's list, so both
        // are written at most that long.
        _dword nameUnits = e.mName.Length() < _MAX_TEXT ? e.mName.Length() : _MAX_TEXT;
        _dword tagUnits = e.mTags.Length() < _MAX_TEXT ? e.mTags.Length() : _MAX_TEXT;
        PutU32(out, used, nameUnits);
        PutText(out, used, e.mName, nameUnits);
        PutU32(out, used, e.mDigest.w0);
        PutU32(out, used, e.mDigest.w1);
        PutU32(out, used, e.mDigest.w2);
        PutU32(out, used, e.mDigest.w3);
        PutU32(out, used, e.mLength);
        PutU32(out, used, e.mOffset);
        PutU32(out, used, tagUnits);
        PutText(out, used, e.mTags, tagUnits);
    }
    return out.Resize(used);
}
