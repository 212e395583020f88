// The table of a resource manifest: every resource of a game's remote pack
// with its canonical name, hash-archive key, length, offset in the pack,
// digest and tag list, in the order the manifest lists them. It reads and
// writes the two manifest forms:
//
// - text: CR/LF lines of '|'-separated fields, in any encoding TextReader
//   detects. "base|$" sets the base, "v12|#" the version, "folder|[]" the
//   folder of the entry lines that follow ("*" is the empty folder), and
//   every other line is "name|digest[|#offset]|length[|tags]";
// - binary: "WOC1", count, version, then per entry: name length (UTF-16
//   units), name, digest w0..w3, length, offset, tags length, tags; every
//   integer u32 little-endian, 0 as a name length ends the list.
//
// Manifests are downloaded, so everything in them is outside input. An
// entry is refused (logged, not entered) when its name would leave the
// folder it is stored under (RemoteName::StaysInside), when its offset and
// length together pass 4 GiB, or when its name or tags carry characters
// that would break the text form. A binary form that ends inside a record,
// or whose record claims a name or tag list longer than 1023 units, ends
// there: the complete records before it stay, the cut one is not entered
// (a half-read record would otherwise enter a resource with no digest).
// A name listed twice keeps the later entry, which is logged.
//
// What the downloaders take from here: Find / FindKey for the length,
// offset and digest of a resource (_UNKNOWN marks a length not given and a
// resource outside the pack), PackSize for the chunk table, the entries in
// order for preloading, and EntryHasTag for selecting resources by tag.
// Lengths and offsets are already checked not to wrap; whether they lie
// inside the actual pack is for the reader of the pack to check (the chunk
// archive refuses entries past the end of its file).
#pragma once

#include "common/Array.h"
#include "common/ByteBuffer.h"
#include "common/Digest.h"
#include "common/Hash.h"
#include "common/String.h"

struct ManifestEntry {
    String mName;      // canonical form
    Digest128 mKey;    // hash-archive key of the name, w3 = 0
    _dword mLength;    // _UNKNOWN: not given
    _dword mOffset;    // _UNKNOWN: not in the pack
    Digest128 mDigest; // of the bytes as stored in the pack; zero: unknown
    String mTags;      // ':'-separated, never beginning with '|'
};

// Called for each entry in order; the result of an enumeration is the count.
typedef void (*ManifestCallback)(StringPtr name, _dword length, _dword offset, const Digest128& digest,
                                 StringPtr tags, void* context, void* user);

class ManifestTable {
public:
    static const _dword _UNKNOWN = 0xFFFFFFFF;
    static const _dword _BINARY_MAGIC = 0x31434F57; // "WOC1"
    static const _dword _BINARY_HEADER = 12;
    // Units of a name or tag list in the binary form.
    static const _dword _MAX_TEXT = 1023;

    ManifestTable();

    void Clear();

    _dword Version() const { return mVersion; }
    void SetVersion(_dword version) { mVersion = version; }
    _dword PackSize() const { return mPackSize; }
    const String& Base() const { return mBase; }
    // False (nothing changed) for a base that the text form cannot hold.
    bool SetBase(StringPtr base);

    static bool IsBinary(const void* bytes, _dword size);
    // Both clear the table first and return whether any entry was loaded.
    // The text loader reads the binary form when the data carries the magic;
    // versionText (when given) receives the version line's text without 'v'
    // (or the binary version in decimal).
    bool LoadText(const ByteBuffer& data, String* versionText = _null);
    bool LoadBinary(const ByteBuffer& data, String* versionText = _null);

    // Replaces the file at path through a temporary file beside it. The text
    // is UTF-8 with its byte-order mark, so names outside the ANSI code page
    // survive.
    bool SaveText(StringPtr path) const;
    // The bytes SaveText writes, and their text.
    bool WriteText(ByteBuffer& out) const;
    String FormatText() const;
    // The binary form of the table.
    bool WriteBinary(ByteBuffer& out) const;

    // By resource name, or by "<hex" key as the hash archive writes keys.
    const ManifestEntry* Find(StringPtr name) const;
    const ManifestEntry* FindKey(const Digest128& key) const;
    // Creates or replaces the entry of the name (under the same checks as a
    // loaded entry); false when refused.
    bool Set(StringPtr name, _dword length, _dword offset, const Digest128& digest, StringPtr tags);
    bool Remove(StringPtr name);

    _dword Count() const { return mEntries.Count(); }
    const Hash<Digest128, ManifestEntry>& Entries() const { return mEntries; }
    // callback may be null; returns the number of entries.
    _dword Enumerate(ManifestCallback callback, void* context, void* user) const;

    // Distinct tag texts in order of first appearance (empty ones are not
    // listed); a tag text is one entry's whole tag list.
    _dword TagCount() const { return mTags.Length(); }
    String Tag(_dword index) const;
    bool HasTag(StringPtr tag) const;
    // Whether a ':'-separated tag list holds the tag: each tag trimmed of
    // blanks and tabs, compared ignoring case.
    static bool TagListHas(StringPtr tags, StringPtr tag);

    // What the last load met: entries refused, and whether a binary form
    // ended inside a record (or on an over-long text).
    _dword Refused() const { return mRefused; }
    bool Truncated() const { return mTruncated; }

private:
    // raw: the name as given, checked for steps up before canonicalisation
    // hides them.
    bool Enter(StringPtr raw, StringPtr canonical, _dword length, _dword offset, const Digest128& digest,
               StringPtr tags, bool loading);
    void Refuse(StringPtr name, const _char* reason);
    void RecomputePackSize();
    void FinishLoad();
    bool ParseText(const ByteBuffer& data, String* versionText);
    bool ParseBinary(const _byte* data, _dword size, String* versionText);

    _dword mVersion;
    _dword mPackSize;
    String mBase;
    Hash<Digest128, ManifestEntry> mEntries;
    Array<String> mTags;
    _dword mRefused;
    _dword mDuplicates;
    bool mTruncated;
};
