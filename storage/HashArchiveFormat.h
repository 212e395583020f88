// The byte layout of hash archive (.wod) files, apart from any I/O: the
// 40-byte header, the 72-byte item records with their position scramble, the
// 16-byte chunk header, and the checks that decide whether a record read from
// a file may be trusted.
//
// Every integer is u32 little-endian. Header fields sit at the archive's base
// offset; offsets inside records are absolute file positions. In memory,
// records are always plain; they are scrambled only on their way to the file.
#pragma once

#include "common/Types.h"

namespace HashArchiveFormat {

const _dword _MAGIC = 0x00485350;          // "PSH\0"
const _dword _TOKEN_VERSION = 1;
const _dword _HEADER_SIZE = 40;
const _dword _RESERVED_OFFSET = 12;
const _dword _RESERVED_SIZE = 24;
const _dword _VERSION_OFFSET = 8;
const _dword _ITEM_SIZE = 72;
const _dword _MIN_ITEMS = 64;
const _dword _MAX_ITEMS = 65536;
const _dword _CHUNK_HEADER_SIZE = 16;

const _dword _CHUNK_USE_CODE = 0x00455355;  // "USE\0": a live resource
const _dword _CHUNK_DEL_CODE = 0x004C4544;  // "DEL\0": a deletion marker
const _dword _CHUNK_NOT_CODE = 0x00544F4E;  // "NOT\0": never used since creation
const _dword _CHUNK_FREE_CODE = 0;          // a free chunk

struct Header {
    _dword mMagic;
    _dword mTokenVersion;
    _dword mVersion;
    _byte mReserved[_RESERVED_SIZE];
    _dword mItemCount;
};

// Field order is the file's; the struct is exactly one record.
struct Item {
    _dword mMagicCode;
    _dword mChunkOffset;   // 0: the record holds no chunk
    _dword mChunkLength;
    _dword mDataOffset;
    _dword mDataLength;
    _dword mCompressed;
    _dword mNameOffset;
    _dword mNameBytes;
    _dword mNameKey;
    _dword mKey[3];
    _dword mFileIndex;     // 0 writable file, 1 read-only file (in memory only)
    _dword mReserved;
    _dword mDigest[4];
};
static_assert(sizeof(Item) == _ITEM_SIZE, "item records are 72 bytes");

struct ChunkHeader {
    _dword mMagic;         // always "USE\0", also for deletion markers
    _dword mChunkLength;
    _dword mZero;
    _dword mNameBytes;
};

inline _dword ItemPosition(_dword index) { return _HEADER_SIZE + _ITEM_SIZE * index; }
inline _dword TableEnd(_dword count) { return _HEADER_SIZE + _ITEM_SIZE * count; }
// Requested counts are clamped into the format's range; read counts outside it are corruption.
_dword ClampItemCount(_dword requested);
inline bool IsItemCountValid(_dword count) { return count >= _MIN_ITEMS && count <= _MAX_ITEMS; }

void PutU32(_byte* target, _dword value);
_dword GetU32(const _byte* source);

void EncodeHeader(const Header& header, _byte bytes[_HEADER_SIZE]);
void DecodeHeader(const _byte bytes[_HEADER_SIZE], Header& header);

// The XOR byte of the record at table position p = 72 x index: the sum of p's
// four bytes plus the implementer's constant, modulo 256.
_byte ItemScrambleByte(_dword index);
// Plain record -> scrambled file bytes, and back. The file index is written as 0.
void EncodeItem(const Item& item, _dword index, _byte bytes[_ITEM_SIZE]);
void DecodeItem(const _byte bytes[_ITEM_SIZE], _dword index, Item& item);

// Unscrambles a table read straight into records, in place. Both targets are
// little-endian, so the words need no reordering.
void DecodeItemsInPlace(Item* items, _dword count);

void EncodeChunkHeader(const ChunkHeader& header, _byte bytes[_CHUNK_HEADER_SIZE]);

// Whether a record that claims a chunk describes it consistently and inside
// [tableEnd, fileLength): lengths add up, nothing wraps past 4 GiB, the name
// and data sit where the chunk says. Free chunks need only lie in the range.
bool IsChunkSound(const Item& item, _dword tableEnd, _qword fileLength);

} // namespace HashArchiveFormat
