/*
 * Takes an .ico file apart into images, builds the RT_GROUP_ICON directory that names those images
 * by resource id, and reads the ids back out of an existing group. Parse checks the header, the
 * count, and each entry's extent and contents before it returns any image. BuildGroup writes the
 * 14-byte group entries that carry an id where the file's 16-byte entries carry a byte offset.
 * GroupIds does the reverse read, which is how an old group's images are found. Every integer is
 * little-endian and is moved one byte at a time.
 */
#include "tools/mctool/IconFile.h"
#include "common/StringFormatter.h"

#include <string.h>

namespace IconFile {

static _word ReadWord(const _byte* p) { return (_word)(p[0] | (p[1] << 8)); }
// Casting the last byte to _dword keeps the shift by 24 unsigned, so a high byte of 0x80 or more
// does not go through a signed int.
static _dword ReadDword(const _byte* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((_dword)p[3] << 24); }
static void WriteWord(_byte* p, _word value) {
    p[0] = (_byte)value;
    p[1] = (_byte)(value >> 8);
}
static void WriteDword(_byte* p, _dword value) {
    WriteWord(p, (_word)value);
    WriteWord(p + 2, (_word)(value >> 16));
}

static const _byte sPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// BITMAPINFOHEADER's size field: icon images carry exactly this header.
static const _dword _BITMAP_HEADER_SIZE = 40;

static bool IsImage(const _byte* data, _dword size) {
    if (size >= sizeof(sPngSignature) && memcmp(data, sPngSignature, sizeof(sPngSignature)) == 0)
        return true;
    // A device-independent bitmap begins with its own header size, so at least 40 bytes are needed
    // and the first dword must read 40.
    if (size < _BITMAP_HEADER_SIZE || ReadDword(data) != _BITMAP_HEADER_SIZE)
        return false;
    // In BITMAPINFOHEADER the plane count sits at offset 12 and the bit count at offset 14.
    _word planes = ReadWord(data + 12), bits = ReadWord(data + 14);
    return planes == 1 && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

bool Parse(const ByteBuffer& file, Array<IconImage>& images, String& error) {
    images.Clear();
    const _byte* data = file.Data();
    _dword size = file.Size();
    // The header must hold reserved 0 and type 1; type 2 is a cursor and gets its own message.
    if (size < _ICON_HEADER_SIZE || ReadWord(data) != 0 || ReadWord(data + 2) != 1) {
        error = size >= _ICON_HEADER_SIZE && ReadWord(data) == 0 && ReadWord(data + 2) == 2
                    ? L"it is a cursor file, not an icon file"
                    : L"it does not begin with an icon directory";
        return false;
    }
    _dword count = ReadWord(data + 4);
    if (count == 0 || count > _ICON_MAX_IMAGES) {
        error = FormatString(L"its directory declares %u images (1 to %u expected)", count, _ICON_MAX_IMAGES);
        return false;
    }
    // For example, 3 images give 6 + 3 * 16 = 54 bytes of directory. With count capped at 64, this
    // sum cannot overflow.
    _dword directoryEnd = _ICON_HEADER_SIZE + count * _ICON_FILE_ENTRY_SIZE;
    if (directoryEnd > size) {
        error = FormatString(L"its directory of %u images is cut off", count);
        return false;
    }
    for (_dword i = 0; i < count; i++) {
        const _byte* entry = data + _ICON_HEADER_SIZE + i * _ICON_FILE_ENTRY_SIZE;
        IconImage image;
        image.mWidth = entry[0];
        image.mHeight = entry[1];
        image.mColourCount = entry[2];
        image.mPlanes = ReadWord(entry + 4);
        image.mBitCount = ReadWord(entry + 6);
        image.mSize = ReadDword(entry + 8);
        _dword offset = ReadDword(entry + 12);
        // 64-bit sums: a huge offset must not wrap around into the file.
        if (image.mSize == 0 || offset < directoryEnd || (uint64_t)offset + image.mSize > size) {
            error = FormatString(L"image %u (%u bytes at offset %u) lies outside the image data of the %u-byte file", i + 1,
                                 image.mSize, offset, size);
            // The list is cleared so a caller never keeps a partial list after a failure.
            images.Clear();
            return false;
        }
        // The image is not copied, so the file's buffer must outlive every IconImage taken from
        // it.
        image.mData = data + offset;
        if (!IsImage(image.mData, image.mSize)) {
            error = FormatString(L"image %u is neither a PNG nor a bitmap", i + 1);
            images.Clear();
            return false;
        }
        images.Append(image);
    }
    return true;
}

bool BuildGroup(const Array<IconImage>& images, const Array<_word>& ids, ByteBuffer& group) {
    if (images.Length() == 0 || images.Length() != ids.Length())
        return false;
    // For example, 2 images need 6 + 2 * 14 = 34 bytes.
    if (!group.Allocate(_ICON_HEADER_SIZE + images.Length() * _ICON_GROUP_ENTRY_SIZE))
        return false;
    _byte* out = group.Data();
    WriteWord(out, 0);
    WriteWord(out + 2, 1);
    WriteWord(out + 4, (_word)images.Length());
    for (_dword i = 0; i < images.Length(); i++) {
        const IconImage& image = images[i];
        _byte* entry = out + _ICON_HEADER_SIZE + i * _ICON_GROUP_ENTRY_SIZE;
        entry[0] = image.mWidth;
        entry[1] = image.mHeight;
        entry[2] = image.mColourCount;
        entry[3] = 0;
        WriteWord(entry + 4, image.mPlanes);
        WriteWord(entry + 6, image.mBitCount);
        WriteDword(entry + 8, image.mSize);
        // Offset 12 holds the 2-byte resource id where the file entry held a 4-byte offset, which
        // is why the group entry is two bytes shorter.
        WriteWord(entry + 12, ids[i]);
    }
    return true;
}

bool GroupIds(const void* group, _dword size, Array<_word>& ids) {
    ids.Clear();
    const _byte* data = (const _byte*)group;
    if (data == _null || size < _ICON_HEADER_SIZE || ReadWord(data) != 0 || ReadWord(data + 2) != 1)
        return false;
    _dword count = ReadWord(data + 4);
    // The count is at most 65535, so 6 + count * 14 still fits in a _dword before it is compared
    // with size.
    if (_ICON_HEADER_SIZE + count * _ICON_GROUP_ENTRY_SIZE > size)
        return false;
    for (_dword i = 0; i < count; i++)
        ids.Append(ReadWord(data + _ICON_HEADER_SIZE + i * _ICON_GROUP_ENTRY_SIZE + 12));
    return true;
}

} // namespace IconFile
