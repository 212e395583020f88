/*
 * Converts the hash archive's header, item records and chunk headers between in-memory structs and
 * little-endian file bytes, and checks records read back from a file. Each record is XORed with
 * one byte derived from its table position, so EncodeItem and DecodeItem must be given the same
 * index. DecodeItemsInPlace does the same unscrambling on a table read straight into Item structs.
 * IsChunkSound then checks a decoded record against the end of the table and the length of the
 * file.
 */
#include "storage/HashArchiveFormat.h"
#include "storage/StorageSettings.h"

#include <string.h>

namespace HashArchiveFormat {

// Example: a request of 10 gives 64, 100000 gives 65536, and 1000 stays 1000.
_dword ClampItemCount(_dword requested) {
    if (requested < _MIN_ITEMS)
        return _MIN_ITEMS;
    if (requested > _MAX_ITEMS)
        return _MAX_ITEMS;
    return requested;
}

// Low byte first: 0x11223344 becomes the bytes 44 33 22 11, whatever the host's byte order.
void PutU32(_byte* target, _dword value) {
    target[0] = (_byte)value;
    target[1] = (_byte)(value >> 8);
    target[2] = (_byte)(value >> 16);
    target[3] = (_byte)(value >> 24);
}

_dword GetU32(const _byte* source) {
    return (_dword)source[0] | ((_dword)source[1] << 8) | ((_dword)source[2] << 16) | ((_dword)source[3] << 24);
}

// Fields sit at offsets 0, 4 and 8, the reserved bytes at 12 to 35 and the count at 36 to 39,
// filling the 40 bytes exactly.
void EncodeHeader(const Header& header, _byte bytes[_HEADER_SIZE]) {
    PutU32(bytes + 0, header.mMagic);
    PutU32(bytes + 4, header.mTokenVersion);
    PutU32(bytes + 8, header.mVersion);
    memcpy(bytes + 12, header.mReserved, _RESERVED_SIZE);
    PutU32(bytes + 36, header.mItemCount);
}

void DecodeHeader(const _byte bytes[_HEADER_SIZE], Header& header) {
    header.mMagic = GetU32(bytes + 0);
    header.mTokenVersion = GetU32(bytes + 4);
    header.mVersion = GetU32(bytes + 8);
    memcpy(header.mReserved, bytes + 12, _RESERVED_SIZE);
    header.mItemCount = GetU32(bytes + 36);
}

// Example: index 4 gives p = 288 = 0x120, so the bytes sum to 0x20 + 0x01 = 33 before the constant
// is added. With at most 65536 items, p stays below 2^32.
_byte ItemScrambleByte(_dword index) {
    _dword p = _ITEM_SIZE * index;
    return (_byte)((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF) + ((p >> 24) & 0xFF) +
                   StorageSettings::_ITEM_SCRAMBLE_CONSTANT);
}

// Word 12 is always written as 0, because mFileIndex only exists in memory.
static void ItemWords(const Item& item, _dword words[18]) {
    const _dword plain[18] = {item.mMagicCode, item.mChunkOffset, item.mChunkLength, item.mDataOffset,
                              item.mDataLength, item.mCompressed, item.mNameOffset, item.mNameBytes,
                              item.mNameKey, item.mKey[0], item.mKey[1], item.mKey[2],
                              0, item.mReserved, item.mDigest[0], item.mDigest[1], item.mDigest[2],
                              item.mDigest[3]};
    memcpy(words, plain, sizeof(plain));
}

void EncodeItem(const Item& item, _dword index, _byte bytes[_ITEM_SIZE]) {
    _dword words[18];
    ItemWords(item, words);
    for (_dword i = 0; i < 18; i++)
        PutU32(bytes + 4 * i, words[i]);
    // The same byte XORs every one of the 72 bytes after serialization; XOR is its own inverse, so
    // DecodeItem applies the identical key first.
    _byte key = ItemScrambleByte(index);
    for (_dword i = 0; i < _ITEM_SIZE; i++)
        bytes[i] ^= key;
}

void DecodeItem(const _byte bytes[_ITEM_SIZE], _dword index, Item& item) {
    _byte plain[_ITEM_SIZE];
    _byte key = ItemScrambleByte(index);
    for (_dword i = 0; i < _ITEM_SIZE; i++)
        plain[i] = bytes[i] ^ key;
    _dword words[18];
    for (_dword i = 0; i < 18; i++)
        words[i] = GetU32(plain + 4 * i);
    item.mMagicCode = words[0];
    item.mChunkOffset = words[1];
    item.mChunkLength = words[2];
    item.mDataOffset = words[3];
    item.mDataLength = words[4];
    item.mCompressed = words[5];
    item.mNameOffset = words[6];
    item.mNameBytes = words[7];
    item.mNameKey = words[8];
    item.mKey[0] = words[9];
    item.mKey[1] = words[10];
    item.mKey[2] = words[11];
    item.mFileIndex = words[12];
    item.mReserved = words[13];
    item.mDigest[0] = words[14];
    item.mDigest[1] = words[15];
    item.mDigest[2] = words[16];
    item.mDigest[3] = words[17];
}

// The key must match each record's table position, so items[0] has to be the table's first record.
void DecodeItemsInPlace(Item* items, _dword count) {
    for (_dword i = 0; i < count; i++) {
        _byte* bytes = (_byte*)&items[i];
        _byte key = ItemScrambleByte(i);
        // Multiplying by 0x01010101 copies the key into all four bytes of the word. One XOR per
        // word therefore equals four byte XORs, whatever the byte order. memcpy avoids relying on
        // word alignment.
        _dword word = key * 0x01010101u;
        for (_dword k = 0; k < _ITEM_SIZE; k += 4) {
            _dword value;
            memcpy(&value, bytes + k, 4);
            value ^= word;
            memcpy(bytes + k, &value, 4);
        }
    }
}

void EncodeChunkHeader(const ChunkHeader& header, _byte bytes[_CHUNK_HEADER_SIZE]) {
    PutU32(bytes + 0, header.mMagic);
    PutU32(bytes + 4, header.mChunkLength);
    PutU32(bytes + 8, header.mZero);
    PutU32(bytes + 12, header.mNameBytes);
}

// The end is computed in 64 bits so the sum cannot wrap. Example: offset 0xFFFFFF00 with length
// 0x200 ends at 0x100000100 and is refused. Chunks starting before tableEnd would overlap the
// header or the table.
bool IsChunkSound(const Item& item, _dword tableEnd, _qword fileLength) {
    _qword start = item.mChunkOffset;
    _qword end = start + item.mChunkLength;
    if (start < tableEnd || end > fileLength || end > 0xFFFFFFFFull || item.mChunkLength == 0)
        return false;
    if (item.mMagicCode == _CHUNK_FREE_CODE)
        return true;
    // Live records and deletion markers: header, name and data fill the chunk exactly.
    _qword nameOffset = start + _CHUNK_HEADER_SIZE;
    // Example: a chunk at 10000 with 8 name bytes gives name 10016 and data 10024; 100 data bytes
    // make the end 10124, so mChunkLength must be 124. The even count matches names stored as
    // 2-byte units.
    _qword dataOffset = nameOffset + item.mNameBytes;
    return item.mNameOffset == nameOffset && item.mDataOffset == dataOffset &&
           dataOffset + item.mDataLength == end && (item.mNameBytes & 1) == 0;
}

} // namespace HashArchiveFormat
