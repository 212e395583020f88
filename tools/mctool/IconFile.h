// An .ico file taken apart the way an executable embeds it: every image
// becomes one RT_ICON resource, and one RT_GROUP_ICON directory lists them
// by resource id. The file's directory entries point at byte offsets; the
// group's entries carry ids instead, so the two directories differ in size
// (16 and 14 bytes per entry) and the group must be rebuilt, not copied.
//
// The reader refuses anything it cannot vouch for before a byte is used: a
// declared count or offset outside the file is corruption, and an image that
// is neither a PNG nor a device-independent bitmap is not an icon.
#pragma once

#include "common/Array.h"
#include "common/ByteBuffer.h"
#include "common/String.h"

struct IconImage {
    // The directory entry's description of the image.
    _byte mWidth;
    _byte mHeight;
    _byte mColourCount;
    _word mPlanes;
    _word mBitCount;
    // The image's bytes inside the file's buffer (not owned).
    const _byte* mData;
    _dword mSize;
};

// Sizes of the two directory layouts.
const _dword _ICON_HEADER_SIZE = 6;
const _dword _ICON_FILE_ENTRY_SIZE = 16;
const _dword _ICON_GROUP_ENTRY_SIZE = 14;
// More images than any icon editor writes; a larger count is corruption.
const _dword _ICON_MAX_IMAGES = 64;

namespace IconFile {

// Splits the file's bytes into its images, which point into the buffer.
// False with a reason in error when it is not an icon file.
bool Parse(const ByteBuffer& file, Array<IconImage>& images, String& error);
// The RT_GROUP_ICON directory for the images, whose resource ids are ids[i].
bool BuildGroup(const Array<IconImage>& images, const Array<_word>& ids, ByteBuffer& group);
// The RT_ICON ids a group directory names; false when it is malformed.
bool GroupIds(const void* group, _dword size, Array<_word>& ids);

} // namespace IconFile
