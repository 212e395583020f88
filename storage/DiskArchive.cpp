/*
 * Maps resource names onto files in a folder, with an optional read-only base folder underneath,
 * and every public operation runs under the storage lock. Each operation first turns a "<key" name
 * into the manifest's name. It then builds a path that must stay inside the folder, unless
 * pass-through is on. Reads look in the folder first and fall back to the base unless the name is
 * in the deleted-name set; writes and deletes act on the folder. Open or Create must run first,
 * since they set the folders; Open also loads the deleted list and the manifest. Enumerate walks
 * the folder, then either the base folder or a '>' listing's entries.
 */
#include "storage/DiskArchive.h"
#include "common/Compression.h"
#include "common/Digest.h"
#include "common/Log.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "storage/DataStream.h"
#include "common/Log.h"
#include "platform/Folder.h"
#include "storage/PackFile.h"
#include "storage/StorageLock.h"
#include "storage/StorageSettings.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

// Text in UTF-16 (with its byte-order mark) or else UTF-8.
String DecodeText(const ByteBuffer& data) {
    const _byte* p = data.Data();
    _dword n = data.Size();
    // UTF-16 code units are read little-endian in pairs after the mark. An odd trailing byte is
    // dropped because the loop needs i + 1 < n: the 5 bytes FF FE 41 00 42 yield only "A".
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        String text;
        for (_dword i = 2; i + 1 < n; i += 2)
            text.Append((_char)(p[i] | (p[i + 1] << 8)));
        return text;
    }
    // The UTF-8 mark is skipped so it does not become part of the first line, such as the first
    // deleted name.
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return Encoding::FromUtf8((const char*)p + 3, (int)(n - 3));
    return Encoding::FromUtf8((const char*)p, (int)n);
}

// Empty pieces are dropped, so blank lines never become names or listing entries. Lines are
// appended to what the caller's array already holds.
void SplitLines(StringPtr text, Array<String>& lines) {
    Array<String> raw;
    SplitText(text, raw, L"\r\n", L"");
    for (_dword i = 0; i < raw.Length(); i++)
        if (!raw[i].IsEmpty())
            lines.Append(raw[i]);
}

// Carries the caller's callback and both contexts through the single argument pointer that
// Folders::WalkFiles passes to VisitFile.
struct WalkContext {
    ResourceCallback mCallback;
    void* mContext1;
    void* mContext2;
};

// With a null callback nothing is reported, and the walk only produces the count that Enumerate
// returns.
void VisitFile(StringPtr path, void* argument, void*) {
    WalkContext* walk = (WalkContext*)argument;
    if (walk->mCallback != _null)
        walk->mCallback(path, walk->mContext1, walk->mContext2);
}

} // namespace

// Containment is on by default; only SetPassThrough lets names be taken as raw paths.
DiskArchive::DiskArchive(StorageLock* lock, StringPtr name) : DataArchive(lock, name), mPassThrough(false) {}

DiskArchive::~DiskArchive() {}

bool DiskArchive::Create(StringPtr folder) {
    StorageLockScope scope(mLock);
    // An empty folder skips creation, so success then rests only on Folders::Absolute giving a
    // non-empty path.
    if (!folder.IsEmpty() && !Folders::CreatePath(folder))
        return false;
    mFolder = Folders::Absolute(folder);
    return !mFolder.IsEmpty();
}

bool DiskArchive::Open(StringPtr folder, StringPtr baseFolder, const ByteBuffer* manifest) {
    StorageLockScope scope(mLock);
    if (!folder.IsEmpty() && !Folders::Exists(folder))
        return false;
    // A '>' base names an asset listing, not a folder, so it is neither checked for existence nor
    // made absolute.
    bool listing = baseFolder.FirstCharIs(L'>');
    if (!baseFolder.IsEmpty() && !listing && !Folders::Exists(baseFolder))
        return false;
    mBaseFolder = listing || baseFolder.IsEmpty() ? String(baseFolder) : Folders::Absolute(baseFolder);
    mFolder = Folders::Absolute(folder);
    // Deleted names from a previously opened folder must not carry over. The list is read only
    // when there is a base, because only base files can be hidden.
    mNameSet.Clear();
    if (!mBaseFolder.IsEmpty())
        LoadDeletedList();
    mReadOnly = false;
    if (manifest != _null)
        LoadManifest(*manifest);
    return true;
}

bool DiskArchive::LoadManifest(const ByteBuffer& manifest) {
    // The archive is usable without its manifest (keys just stay unknown),
    // so a bad one is logged and does not fail the open.
    ByteBuffer data;
    data.Set(manifest.Data(), manifest.Size(), false);
    // Cleared before the checks, so a manifest that fails leaves no entries rather than the
    // previous ones; mVersion then keeps its earlier value.
    mManifest.Clear();
    if (!Compression::ExpandBuffer(data) || !ManifestTable::IsBinary(data.Data(), data.Size())) {
        Log::Error(L"[RM] Disk archive %ls: the manifest cannot be read", mFolder.Text());
        return false;
    }
    // A manifest without entries still carries the version.
    mManifest.LoadBinary(data);
    mVersion = mManifest.Version();
    return true;
}

StringPtr DiskArchive::ResolveKey(StringPtr name) const {
    // Only names starting with '<' are looked up. An unknown key passes through unchanged and is
    // then treated as an ordinary file name.
    if (!name.FirstCharIs(L'<'))
        return name;
    const ManifestEntry* entry = mManifest.Find(name);
    return entry != _null ? StringPtr(entry->mName) : name;
}

// Names reach a disk archive from manifests and downloads, so a name must
// not lead out of the folder: no absolute or drive name, no leading
// separator, no ':' (drives, alternate streams) and no ".." left after
// canonicalisation; and the joined path must still begin with the folder.
static String ContainedPath(StringPtr folder, StringPtr name) {
    // Example: with folder "c:\data", the prefix is "c:\data" (n = 7). The path "c:\data\a.png"
    // passes because its character 7 is '\' and it is longer than 8. The path "c:\database\a" is
    // refused because its character 7 is 'b'.
    String canonical = ResourceName::Canonical(StringPtr(), name);
    const _char* p = canonical.Text();
    bool refused = canonical.IsEmpty() || Path::IsAbsolute(canonical) || p[0] == L'\\' || canonical.Find(L':') >= 0;
    // Walks the backslash-separated segments. Only a segment that is exactly ".." refuses the
    // name; "..." or "..a" are ordinary names.
    for (const _char* segment = p; !refused && *segment != 0;) {
        const _char* end = segment;
        while (*end != 0 && *end != L'\\')
            end++;
        if (end - segment == 2 && segment[0] == L'.' && segment[1] == L'.')
            refused = true;
        segment = *end != 0 ? end + 1 : end;
    }
    String path;
    if (!refused) {
        path = ResourceName::Canonical(folder, canonical);
        String prefix = ResourceName::Canonical(StringPtr(), folder);
        // Trailing separators are stripped so that a folder given as "c:\data\" still lines up
        // with the path[n] == '\' test below.
        while (prefix.Length() > 0 && prefix.Text()[prefix.Length() - 1] == L'\\')
            prefix.Erase(prefix.Length() - 1);
        _dword n = prefix.Length();
        // The length test also refuses a path that is just the folder, or the folder plus a
        // separator, with no name after it.
        refused = path.Length() <= n + 1 || wcsncmp(path.Text(), prefix.Text(), n) != 0 || path.Text()[n] != L'\\';
    }
    // A refused name yields an empty string; every caller treats an empty path as failure.
    if (refused) {
        Log::Error(L"[RM] Resource name outside the archive folder refused : %ls", name.Text());
        return String();
    }
    return path;
}

String DiskArchive::FolderPath(StringPtr name) const {
    // Pass-through joins without any containment check, so an absolute name is used as it stands.
    if (mPassThrough)
        return ResourceName::Canonical(mFolder, name);
    return ContainedPath(mFolder, name);
}

String DiskArchive::BasePath(StringPtr name) const {
    if (mPassThrough)
        return ResourceName::Canonical(mBaseFolder, name);
    return ContainedPath(mBaseFolder, name);
}

bool DiskArchive::IsDeleted(StringPtr name) const {
    // Names are compared in canonical form, the same form DeleteResource stores, so any spelling
    // of a name matches.
    return HasName(ResourceName::Canonical(StringPtr(), name));
}

void DiskArchive::LoadDeletedList() {
    ByteBuffer data;
    // A missing list file means nothing is hidden. Names are added to the set that Open has just
    // cleared.
    if (!Files::Load(mFolder + L"\\" + DeletedListName(), data))
        return;
    Array<String> lines;
    SplitLines(DecodeText(data), lines);
    for (_dword i = 0; i < lines.Length(); i++)
        AddName(lines[i]);
}

bool DiskArchive::SaveDeletedList() {
    String path = mFolder + L"\\" + DeletedListName();
    // An empty set removes the file instead of leaving an empty one. A file that is already absent
    // counts as success.
    if (mNameSet.IsEmpty()) {
        if (Files::Exists(path))
            return Files::Delete(path);
        return true;
    }
    DiskFile* file = DiskFile::Open(path, DiskFile::_CREATE);
    if (file == _null)
        return false;
    // Names are staged and written in large pieces rather than one by one.
    String staging;
    _dword written = 0;
    bool ok = true;
    // Converts the staged UTF-16 text to UTF-8 and writes it at the running byte offset. Once a
    // write fails, ok stays false and later pieces are not written.
    auto flush = [&]() {
        if (staging.IsEmpty())
            return;
        _dword bytes = 0;
        char* utf8 = Encoding::Utf16ToUtf8(_null, 0, staging.Text(), (int)staging.Length(), &bytes);
        ok = ok && utf8 != _null && file->WriteAt(written, utf8, bytes);
        written += bytes;
        free(utf8);
        staging = L"";
    };
    for (auto& entry : mNameSet) {
        // Flushes before a name would push the stage past the limit: 102390 staged units plus a
        // 12-unit name plus its newline gives 102403 > 102400, so the stage is written first. A
        // single name longer than the limit still goes out in one piece.
        if (staging.Length() + entry.mKey.Length() + 1 > _DELETED_STAGING_UNITS)
            flush();
        staging.Append(entry.mKey);
        staging.Append(L'\n');
    }
    // Writes the remainder. The file carries no byte-order mark, so DecodeText reads it back as
    // UTF-8.
    flush();
    delete file;
    return ok;
}

IDataStream* DiskArchive::LoadResource(StringPtr name) {
    StorageLockScope scope(mLock);
    // Resolving the key first means the path, the deleted-list check and the stream's name all use
    // the manifest's name.
    name = ResolveKey(name);
    String path = FolderPath(name);
    if (path.IsEmpty())
        return _null;
    DiskFile* file = DiskFile::Open(path, DiskFile::_READ_ONLY);
    // A file in the folder shadows the base. The base is tried only when it is a real folder, not
    // a listing, and the name has not been deleted.
    if (file == _null) {
        if (mBaseFolder.IsEmpty() || mBaseFolder.FirstCharIs(L'>') || IsDeleted(name))
            return _null;
        String base = BasePath(name);
        file = base.IsEmpty() ? _null : DiskFile::Open(base, DiskFile::_READ_ONLY);
        if (file == _null)
            return _null;
    }
    StorageSettings::WarnMainThreadLoad(name);
    // The stream takes over the file and starts with one reference, which the caller releases. Its
    // name is the resource name joined under the archive's name.
    return new DiskStream(mLock, ResourceName::Canonical(mName, name), file);
}

bool DiskArchive::HasResource(StringPtr name) {
    StorageLockScope scope(mLock);
    name = ResolveKey(name);
    String path = FolderPath(name);
    if (path.IsEmpty())
        return false;
    // Follows the same order as LoadResource, but only tests for existence without opening
    // anything.
    if (Files::Exists(path))
        return true;
    if (mBaseFolder.IsEmpty() || mBaseFolder.FirstCharIs(L'>') || IsDeleted(name))
        return false;
    String base = BasePath(name);
    return !base.IsEmpty() && Files::Exists(base);
}

bool DiskArchive::WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) {
    StorageLockScope scope(mLock);
    name = ResolveKey(name);
    String path = FolderPath(name);
    if (path.IsEmpty())
        return false;
    // Writes always go to the folder, never to the base. With size 0 the file is created but
    // nothing is written to it.
    DiskFile* file = DiskFile::Open(path, DiskFile::_CREATE);
    if (file == _null)
        return false;
    bool ok = size == 0 || file->WriteAt(0, data, size);
    delete file;
    return ok;
}

bool DiskArchive::QueryResource(StringPtr name, _dword& size, Digest128& digest) {
    StorageLockScope scope(mLock);
    name = ResolveKey(name);
    // The resource is opened only to learn its size and, when needed, its bytes.
    IDataStream* stream = LoadResource(name);
    if (stream == _null)
        return false;
    size = stream->GetSize();
    const ManifestEntry* known = mManifest.Find(name);
    // A known, non-zero manifest digest saves reading the whole file. Otherwise the digest is
    // computed from the content, and a failed read gives a zero digest while still returning true.
    if (known != _null && !known->mDigest.IsZero()) {
        digest = known->mDigest;
        DataStream::Release(stream);
        return true;
    }
    ByteBuffer data;
    digest = stream->ReadBuffer(data, false) ? Digest::BlockFromScratch(data.Data(), data.Size()) : Digest::_ZERO;
    DataStream::Release(stream);
    return true;
}

bool DiskArchive::DeleteResource(StringPtr name) {
    StorageLockScope scope(mLock);
    name = ResolveKey(name);
    String path = FolderPath(name);
    if (path.IsEmpty())
        return false;
    // With no base, or with the file present in the folder, only the folder's copy is removed; a
    // base file of the same name is then found again by LoadResource.
    if (mBaseFolder.IsEmpty() || Files::Exists(path))
        return Files::Delete(path);
    String canonical = ResourceName::Canonical(StringPtr(), name);
    // A name that is already hidden is refused.
    if (HasName(canonical))
        return false;
    String base = BasePath(name);
    // A listing base, or a name with no base file, has nothing to hide.
    if (mBaseFolder.FirstCharIs(L'>') || base.IsEmpty() || !Files::Exists(base))
        return false;
    AddName(canonical);
    // Unsaved, the deletion would be forgotten at the next open and the
    // base file would come back: then it did not happen.
    if (!SaveDeletedList()) {
        mNameSet.Remove(canonical);
        Log::Error(L"[RM] Save deleted list failed : %ls", (mFolder + L"\\" + DeletedListName()).Text());
        return false;
    }
    return true;
}

int DiskArchive::Enumerate(ResourceCallback callback, void* context1, void* context2) {
    StorageLockScope scope(mLock);
    WalkContext walk = {callback, context1, context2};
    // WalkFiles' result is the starting count; listing entries or base files are added to it.
    int count = (int)Folders::WalkFiles(mFolder, VisitFile, &walk, _null, true);
    if (mBaseFolder.FirstCharIs(L'>')) {
        ByteBuffer data;
        // The listing is "<base>.asset" with the '>' kept; Windows refuses
        // '>' in file names, so the name without it is tried next.
        if (!Files::Load(mBaseFolder + L".asset", data) &&
            !Files::Load(String(mBaseFolder.Text() + 1) + L".asset", data))
            return count;
        if (!Compression::ExpandBuffer(data))
            return count;
        // The text manifest: "folder|[]" sets the folder, "base|$" and
        // "version|#" are not entries, every other line names a file.
        Array<String> lines;
        SplitLines(DecodeText(data), lines);
        String folder;
        for (_dword i = 0; i < lines.Length(); i++) {
            Array<String> fields;
            SplitText(lines[i], fields, L"|", L"");
            if (fields.Length() < 2)
                continue;
            String first = fields[0];
            // Names are lowercased, and "*" in the first field stands for an empty name or folder.
            first.Lowercase();
            if (first == L"*")
                first = L"";
            if (fields[1] == L"$" || fields[1] == L"#" || fields[1] == L"*")
                continue;
            // A "[]" line sets the folder for the lines after it: "Textures|[]" followed by
            // "Stone.png|x" reports the canonical join of "textures" and "stone.png".
            if (fields[1] == L"[]") {
                folder = first;
                continue;
            }
            count++;
            if (callback != _null)
                callback(ResourceName::Canonical(folder, first), context1, context2);
        }
    } else if (!mBaseFolder.IsEmpty()) {
        // The base is walked as well, so a file present in both folders is reported once for each.
        count += (int)Folders::WalkFiles(mBaseFolder, VisitFile, &walk, _null, true);
    }
    return count;
}
