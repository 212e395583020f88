/*
 * Holds resource-name canonicalisation, the shared archive base and the pack-file base. Canonical
 * turns a caller's name into the form every lookup uses; its buffer variant adds a fast path for
 * names that only need lower case and backslashes. PackToBuffer walks the archive through its own
 * Enumerate and appends one record per resource into a growing image, then compresses the whole
 * image. PackArchive keeps the archive's pack file handles, which OpenPack sets and ClosePack
 * frees.
 */
#include "storage/DataArchive.h"
#include "common/Compression.h"
#include "common/Log.h"
#include "common/StringFormatter.h"
#include "storage/DataStream.h"
#include "storage/PackFile.h"

#include <string.h>
#include <wchar.h>

namespace ResourceName {

String Canonical(StringPtr folder, StringPtr name) {
    String canonical = Path::JoinCanonical(folder, name);
    // Example: a 1500-character result keeps its first 1023 characters.
    if (canonical.Length() > _MAX_LENGTH)
        canonical.Erase(_MAX_LENGTH);
    return canonical;
}

// Whether canonicalising the name alone can only lower-case it and turn '/'
// into '\': no "http://" prefix, no leading '.', and no '.' right before a
// separator (the only places where "." and ".." segments are resolved).
static bool StartsWithHttp(const _char* name) {
    // Compared in lower case, so a shorter name fails at its terminator before any read past it.
    static const _char sPrefix[] = L"http://";
    for (int i = 0; i < 7; i++)
        if (Str::ToLower(name[i]) != sPrefix[i])
            return false;
    return true;
}

static bool IsPlainName(const _char* name, _dword& length) {
    // The slow path lower-cases before it looks for "http://", so any
    // spelling of the prefix must leave the fast path.
    if (name[0] == L'.' || StartsWithHttp(name))
        return false;
    _dword i = 0;
    for (; name[i] != 0; i++)
        if (name[i] == L'.' && (name[i + 1] == L'\\' || name[i + 1] == L'/'))
            return false;
    // Length is set only for plain names; callers must check the result first.
    length = i;
    return true;
}

StringPtr Canonical(StringPtr folder, StringPtr name, _char* buffer) {
    // Lookups canonicalise every name they get; most names need nothing but
    // lower case and backslashes, which one pass gives without allocating.
    _dword length = 0;
    // Fast path needs an empty folder and a fitting length. Example: "Data/Tex.PNG" becomes
    // "data\tex.png" in one pass.
    if (folder.IsEmpty() && IsPlainName(name.Text(), length) && length <= _MAX_LENGTH) {
        const _char* p = name.Text();
        for (_dword i = 0; i < length; i++) {
            _char c = p[i];
            buffer[i] = c == L'/' ? L'\\' : Str::ToLower(c);
        }
        buffer[length] = 0;
        return StringPtr(buffer);
    }
    // Long texts are canonicalised whole before they are cut, as above.
    if (folder.Length() + name.Length() + 1 >= _MAX_LENGTH) {
        // The String version cuts at _MAX_LENGTH, so the copy fits the buffer of _MAX_LENGTH + 1
        // units.
        String whole = Canonical(folder, name);
        Str::Copy(buffer, whole.Text());
        return StringPtr(buffer);
    }
    // Shorter joins canonicalise straight into the caller's buffer, bounded to its size.
    return Path::JoinCanonical(folder, name, buffer, _MAX_LENGTH + 1);
}

String NormaliseArchiveName(StringPtr name) {
    String normal = name;
    // Example: " /Maps/Town/ " becomes "Maps\Town".
    normal.Trim(L"\\/ ");
    normal.Replace(L'/', L'\\');
    if (normal == L".")
        normal = L"";
    return normal;
}

} // namespace ResourceName

DataArchive::DataArchive(StorageLock* lock, StringPtr name)
    : mLock(lock), mName(ResourceName::NormaliseArchiveName(name)), mVersion(0), mReadOnly(false) {}

DataArchive::~DataArchive() {}

bool DataArchive::HasName(StringPtr name) const { return mNameSet.Find(name) != _null; }

bool DataArchive::AddName(StringPtr name) {
    if (HasName(name))
        return false;
    // Returns false for a duplicate; the stored byte value is not used here.
    return mNameSet.Insert(String(name), 1) != _null;
}

namespace {

// mImage grows ahead of need; only its first mUsed bytes hold records.
struct PackContext {
    DataArchive* mArchive;
    ByteBuffer mImage;
    _dword mUsed;
    bool mFailed;
};

bool AppendRecord(ByteBuffer& image, _dword& used, const void* bytes, _dword size) {
    // Catches 32-bit wrap of the end position.
    if (used + size < used)
        return false;
    if (used + size > image.Size()) {
        // Growth starts at 64 KiB and doubles up to 2 GiB. Example: used 70000 plus 100000 on a
        // 65536-byte image grows to 262144.
        _dword capacity = image.Size() < 65536 ? 65536 : image.Size();
        while (capacity < used + size && capacity < 0x80000000u)
            capacity *= 2;
        if (capacity < used + size || !image.Resize(capacity))
            return false;
    }
    memcpy(image.Data() + used, bytes, size);
    used += size;
    return true;
}

bool PackOne(StringPtr name, void* context1, void*) {
    PackContext* pack = (PackContext*)context1;
    if (pack->mFailed)
        return false; // archives that ignore the callback's answer walk on
    IDataStream* stream = pack->mArchive->LoadResource(name);
    if (stream == _null)
        return true;
    ByteBuffer data;
    bool ok = stream->ReadBuffer(data, true);
    DataStream::Release(stream);
    // Missing, unreadable or empty resources are skipped and do not fail the pack.
    if (!ok || data.Size() == 0)
        return true;
    _dword length = name.Length();
    _dword size = data.Size();
    // A record cut short would make an image that no longer opens: the
    // whole pack fails instead.
    _dword used = pack->mUsed;
    // Record layout: 4-byte name length, the name with its terminator as (length + 1) * 2 bytes,
    // 4-byte data size, then the data.
    if (!AppendRecord(pack->mImage, used, &length, 4) || !AppendRecord(pack->mImage, used, name.Text(), (length + 1) * 2) ||
        !AppendRecord(pack->mImage, used, &size, 4) || !AppendRecord(pack->mImage, used, data.Data(), size)) {
        Log::Error(L"[RM] Pack resource failed : %ls", name.Text());
        pack->mFailed = true;
        return false;
    }
    pack->mUsed = used;
    return true;
}

} // namespace

bool DataArchive::WriteStream(StringPtr name, IDataStream* stream, const Digest128& digest) {
    if (stream == _null)
        return false;
    // A stream that exposes its bytes directly is written without the intermediate copy.
    if (const _byte* bytes = stream->GetBuffer())
        return WriteResource(name, bytes, stream->GetSize(), digest);
    ByteBuffer data;
    if (!stream->ReadBuffer(data, false))
        return false;
    return WriteResource(name, data.Data(), data.Size(), digest);
}

bool DataArchive::PackToBuffer(ByteBuffer& out) {
    out.Reset();
    PackContext pack;
    pack.mArchive = this;
    pack.mUsed = 0;
    pack.mFailed = false;
    Enumerate(PackOne, &pack, _null);
    if (pack.mFailed)
        return false;
    // An archive with nothing to pack succeeds with an empty out.
    if (pack.mUsed == 0)
        return true;
    // The used part of the image is copied into out, then compressed in place.
    if (!out.Set(pack.mImage.Data(), pack.mUsed, true) || !Compression::CompressBuffer(out, true)) {
        Log::Error(L"[RM] Pack archive failed : %ls", mName.Text());
        out.Reset();
        return false;
    }
    return true;
}

// ---- PackArchive ---------------------------------------------------------------

PackArchive::PackArchive(StorageLock* lock, StringPtr name)
    : DataArchive(lock, name), mWriteFile(_null), mReadFile(_null), mWritable(false), mBaseOffset(0), mReserved(0) {}

PackArchive::~PackArchive() { ClosePack(); }

bool PackArchive::OpenPack(StringPtr path, bool writable, _dword baseOffset, _dword reserved) {
    // Write access is asked first; if it fails or is not asked for, the file is opened read-only.
    PackFile* file = writable ? DiskFile::Open(path, DiskFile::_READ_WRITE) : _null;
    if (file != _null) {
        delete mWriteFile;
        mWriteFile = file;
    } else {
        file = DiskFile::Open(path, DiskFile::_READ_ONLY);
        if (file == _null)
            return false;
        delete mReadFile;
        mReadFile = file;
        // A read-only open, including a fallback from a writable request, marks the archive
        // read-only.
        mReadOnly = true;
    }
    mWritable = writable;
    mBaseOffset = baseOffset;
    mReserved = reserved;
    return true;
}

void PackArchive::ClosePack() {
    delete mWriteFile;
    delete mReadFile;
    // Both pointers are cleared so the destructor or a reopen does not delete them again.
    mWriteFile = mReadFile = _null;
}
