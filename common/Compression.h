// The compressed container: a 20-byte header in front of a zlib stream or a
// raw LZMA stream. The loader module and packed resources ship this way.
//
//   0..7    signature: the first 8 bytes of the marker
//   8..15   LZMA: the 5 property bytes and 3 zero bytes;
//           zlib: the last 8 bytes of the marker (byte 15 is never 0)
//   16..19  size of the expanded data, u32 little-endian
//   20..    the stream
//
// The size word comes from outside and is not trusted: expansion grows its
// output only as the stream actually produces data, and the result must come
// out at exactly the size the header states.
#pragma once

#include "common/ByteBuffer.h"

namespace Compression {

const _dword _HEADER_SIZE = 20;
// Pieces of stream expansion, in and out.
const _dword _STEP = 64 * 1024;

// The marker constant (16 bytes, the last one non-zero): a setting of the
// engine. Every writer of containers takes it from here.
const _byte* Marker();

// Read and write functions: (data, buffer, in: bytes asked / out: bytes done).
// A read of 0 bytes with true is the end of the input.
typedef bool (*ReadFunction)(void* data, void* buffer, _dword& count);
typedef bool (*WriteFunction)(void* data, const void* buffer, _dword& count);

// More than 19 bytes starting with the signature.
bool IsContainer(const void* bytes, _dword count);
// The size word of a container header (20 bytes at least).
_dword ExpandedSize(const void* header);
// True for an LZMA container header (byte 15 is 0).
bool IsLzma(const void* header);

// Makes the buffer a container (LZMA or zlib); a container stays as it is.
// On failure the error is logged and the buffer keeps its data.
bool CompressBuffer(ByteBuffer& buffer, bool lzma);
// Expands a container in place; anything else stays as it is. On failure the
// error is logged and the buffer keeps its data.
bool ExpandBuffer(ByteBuffer& buffer);
// Streams a container to plain data in 64 KiB pieces.
bool ExpandStream(ReadFunction readfunc, void* readdata, WriteFunction writefunc, void* writedata);

// At least 20 bytes whose first 20 form a container header.
bool FileIsContainer(StringPtr path);
// Expands a container file in place through "<path>.tmp"; true when there was
// nothing to do. The original is replaced only once the expansion succeeded.
bool ExpandFile(StringPtr path);

} // namespace Compression
