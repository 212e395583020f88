/*
 * Unpacks a zip image into the in-memory entry archive at open and forwards every later lookup,
 * write and delete to it. Open walks the local headers in order, checks each entry's flags, method
 * and sizes against the bytes present, and hands wanted entries to TakeEntry. TakeEntry checks the
 * name, inflates deflated data through Inflate and compares the CRC-32 before WriteResource stores
 * the entry under the archive's folder key. Any refusal is logged through Refuse and makes the
 * open return false. Open and WriteResource both take the shared storage lock, and the nested
 * entry works because a critical section can be entered again by the thread that holds it.
 */
#include "storage/ZipArchive.h"
#include "common/Log.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "platform/File.h"
#include "storage/RemoteName.h"
#include "storage/StorageLock.h"

#include <zlib.h>

#include <stdlib.h>

namespace {

// Little-endian reads, as zip stores every number: GetU32 of the bytes 50 4B 03 04 gives
// 0x04034B50, the local signature.
_dword GetU16(const _byte* p) { return (_dword)p[0] | ((_dword)p[1] << 8); }
_dword GetU32(const _byte* p) { return GetU16(p) | (GetU16(p + 2) << 16); }

// Flag bits of the local header: the first selects UTF-8 over ANSI decoding for the name, the
// second makes Open return false.
const _dword _FLAG_UTF8_NAME = 0x0800;
const _dword _FLAG_REFUSED = 0x0080;
// The only two compression methods Open accepts; any other method fails the open.
const _dword _METHOD_STORED = 0;
const _dword _METHOD_DEFLATE = 8;

// Raw deflate into a block that grows as output arrives, up to exactly
// `size` bytes. The result must end the stream at exactly that size.
_byte* Inflate(const _byte* packed, _dword packedSize, _dword size) {
    z_stream stream = {};
    // A negative window size makes zlib read raw deflate with no zlib header or checksum, which is
    // how zip stores entries.
    if (inflateInit2(&stream, -15) != Z_OK)
        return _null;
    // The block starts at the stated size capped at 64 KiB, so a large stated size costs nothing
    // until bytes really come out; malloc is asked for at least 1 byte so a size of 0 still gets a
    // block.
    _dword capacity = size < 65536 ? size : 65536;
    _byte* out = (_byte*)malloc(capacity != 0 ? capacity : 1);
    stream.next_in = (Bytef*)packed;
    stream.avail_in = packedSize;
    int result = Z_OK;
    while (out != _null) {
        // Each pass resumes where the previous output ended and offers only the room still left in
        // the block.
        stream.next_out = out + stream.total_out;
        stream.avail_out = capacity - (_dword)stream.total_out;
        result = inflate(&stream, Z_FINISH);
        if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR))
            break;
        // Out of room: grow, but never past the stated size.
        if (stream.avail_out != 0 || capacity == size)
            break;
        // Doubling stops at the stated size: for size 200000 the block goes 65536, 131072, then
        // 200000, because 131072 already exceeds 100000.
        _dword grown = capacity > size / 2 ? size : capacity * 2;
        _byte* bigger = (_byte*)realloc(out, grown);
        // A failed realloc leaves the old block owned here, so it is freed before the loop ends.
        if (bigger == _null) {
            free(out);
            out = _null;
            break;
        }
        out = bigger;
        capacity = grown;
    }
    // Success needs both the end of the deflate stream and exactly size bytes out; a stream that
    // ends short or still has output left returns null.
    bool complete = result == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    if (!complete) {
        free(out);
        return _null;
    }
    return out;
}

} // namespace

ZipArchive::ZipArchive(StorageLock* lock, StringPtr name, StringPtr extension)
    : DataArchive(lock, name), mEntries(lock, L"", extension) {
    _char buffer[ResourceName::_MAX_LENGTH + 1];
    // mName becomes the folder key of the name, which WriteResource puts in front of every entry
    // name.
    mName = Path::FolderKey(name, buffer, MC_COUNTOF(buffer));
    mExtension = extension;
}

ZipArchive::~ZipArchive() {}

bool ZipArchive::OpenFile(StringPtr path) {
    // The loaded bytes live only for this call; Open writes every wanted entry into mEntries
    // before it returns.
    ByteBuffer data;
    if (!Files::Load(path, data))
        return false;
    return Open(data.Data(), data.Size());
}

bool ZipArchive::Refuse(const _char* reason, StringPtr name) {
    Log::Error(L"[RM] Zip archive %ls: %ls (%ls)", mName.Text(), reason, name.Text());
    return false;
}

bool ZipArchive::Open(const _byte* data, _dword size) {
    StorageLockScope scope(mLock);
    // Data no larger than one local header cannot hold an entry.
    if (data == _null || size <= _LOCAL_HEADER)
        return false;
    // Every header is read at an offset below limit, so all 30 of its bytes lie inside the data.
    const _dword limit = size - _LOCAL_HEADER;
    _dword at = 0;
    while (at < limit) {
        const _byte* header = data + at;
        _dword signature = GetU32(header);
        // Reaching the central directory ends the walk with success; anything other than another
        // local header fails it.
        if (signature == _CENTRAL_SIGNATURE)
            return true;
        if (signature != _LOCAL_SIGNATURE)
            return false;
        _dword flags = GetU16(header + 6), method = GetU16(header + 8);
        if ((flags & _FLAG_REFUSED) != 0 || (method != _METHOD_STORED && method != _METHOD_DEFLATE))
            return false;
        _dword crc = GetU32(header + 14), packedSize = GetU32(header + 18), plainSize = GetU32(header + 22);
        _dword nameLength = GetU16(header + 26), extraLength = GetU16(header + 28);
        // Data start and end in 64 bits: every size here is the file's word.
        _qword start = (_qword)at + _LOCAL_HEADER + nameLength + extraLength;
        // Each entry's data must end before the last 30 bytes, leaving room for the next header:
        // with size 100 (limit 70) and data starting at 40, 29 packed bytes pass and 30 fail.
        if (start + packedSize >= limit)
            return false;
        // Names longer than the resource name limit are cut to that many bytes before decoding.
        _dword taken = nameLength < ResourceName::_MAX_LENGTH ? nameLength : ResourceName::_MAX_LENGTH;
        const char* rawName = (const char*)header + _LOCAL_HEADER;
        String name = (flags & _FLAG_UTF8_NAME) != 0 ? Encoding::FromUtf8(rawName, (int)taken)
                                                     : Encoding::FromAnsi(rawName, (int)taken);
        // A name ending in either kind of slash marks a folder.
        bool folder = name.Length() > 0 && (name.Text()[name.Length() - 1] == L'/' ||
                                            name.Text()[name.Length() - 1] == L'\\');
        bool wanted = mExtension.IsEmpty() || Path::Extension(name).Equals(mExtension, true);
        // Folder entries with both sizes zero are skipped whatever the extension filter says;
        // entries the filter does not want are skipped without any check.
        if (folder && plainSize == 0 && packedSize == 0) {
            // A folder's own entry: nothing to unpack.
        } else if (wanted && !TakeEntry(data + start, packedSize, method, crc, plainSize, name)) {
            return false;
        }
        // start plus packedSize is below limit here, so it fits back into 32 bits.
        at = (_dword)(start + packedSize);
    }
    return true;
}

bool ZipArchive::TakeEntry(const _byte* packed, _dword packedSize, _dword method, _dword crc, _dword size,
                           StringPtr name) {
    // StaysInside judges the canonical form without a folder prefix, while ClimbsUp looks at the
    // raw name.
    String canonical = ResourceName::Canonical(StringPtr(), name);
    if (RemoteName::ClimbsUp(name) || !RemoteName::StaysInside(canonical))
        return Refuse(L"the entry's name leaves the folder", name);
    _byte* plain = _null;
    if (method == _METHOD_STORED) {
        // Stored data is used as it is, so its packed and plain sizes must agree.
        if (packedSize != size)
            return Refuse(L"a stored entry with two sizes", name);
    } else {
        // A size deflate could not reach from these bytes is a lie; it is
        // refused before anything of that size is allocated.
        if ((_qword)packedSize * _MAX_DEFLATE_RATIO + _MAX_DEFLATE_RATIO < size)
            return Refuse(L"the unpacked size is beyond what the data can hold", name);
        // For the ratio bound above: 100 packed bytes allow at most 104232 plain bytes, so a
        // stated 104233 is refused before Inflate runs.
        plain = Inflate(packed, packedSize, size);
        if (plain == _null)
            return Refuse(L"the entry does not inflate to its size", name);
    }
    // Stored entries are hashed and written straight from the zip bytes, deflated ones from the
    // inflated block.
    const _byte* bytes = plain != _null ? plain : packed;
    _dword actual = (_dword)crc32(0, bytes, size);
    bool ok = actual == crc;
    if (!ok) {
        Refuse(L"CRC-32 mismatch", name);
    } else {
        // The digest carries the CRC in its first word and zeros in the other three.
        Digest128 digest = {crc, 0, 0, 0};
        ok = WriteResource(name, bytes, size, digest);
    }
    // free of a null pointer does nothing, so stored entries pass through here too.
    free(plain);
    return ok;
}

// Lookups reach mEntries with the caller's name as given, without the folder prefix WriteResource
// adds.
IDataStream* ZipArchive::LoadResource(StringPtr name) { return mEntries.LoadResource(name); }

bool ZipArchive::WriteResource(StringPtr name, const _byte* data, _dword size, const Digest128& digest) {
    // This also runs nested inside Open's scope; the critical section lets the same thread enter
    // it again.
    StorageLockScope scope(mLock);
    return mEntries.WriteResource(ResourceName::Canonical(mName, name), data, size, digest);
}

bool ZipArchive::DeleteResource(StringPtr name) { return mEntries.DeleteResource(name); }

bool ZipArchive::QueryResource(StringPtr name, _dword& size, Digest128& digest) {
    return mEntries.QueryResource(name, size, digest);
}

bool ZipArchive::HasResource(StringPtr name) { return mEntries.HasResource(name); }

int ZipArchive::Enumerate(ResourceCallback callback, void* context1, void* context2) {
    return mEntries.Enumerate(callback, context1, context2);
}

bool ZipArchive::PackToBuffer(ByteBuffer&) { return false; }
