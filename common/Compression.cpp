#include "common/Compression.h"
#include "common/Log.h"
#include "common/Memory.h"
#include "common/StringFormatter.h"
#include "common/Win32Handle.h"

#include "LzmaDec.h"
#include "LzmaEnc.h"
#include <zlib.h>

#include <stdlib.h>
#include <string.h>

namespace Compression {

// The deployment's marker. Byte 15 must stay non-zero: a 0 there means LZMA.
static constexpr _byte _MARKER[16] = {'W', 'X', 'P', 'A', 'C', 'K', 0x1A, 0x01,
                                  'Z', 'L', 'I', 'B', 0x00, 0x00, 0x00, 0x01};
static_assert(_MARKER[15] != 0, "the marker's last byte tells zlib from LZMA");

const _byte* Marker() { return _MARKER; }

// A ByteBuffer holds at most this many bytes.
static const _dword _MAX_BUFFER = 0x7FFFFFFF;

// LZMA property bytes and how many of them there are.
static const _dword _LZMA_PROPS = LZMA_PROPS_SIZE;

static void* EngineAlloc(void*, size_t size) {
    return size == 0 || size > 0x7FFFFFFE ? _null : Memory::Allocate((_dword)size);
}
static void EngineFree(void*, void* address) { Memory::Free(address); }
static ISzAlloc sEngineHeap = {EngineAlloc, EngineFree};

static inline _dword LoadLE(const _byte* p) {
    return (_dword)p[0] | ((_dword)p[1] << 8) | ((_dword)p[2] << 16) | ((_dword)p[3] << 24);
}
static inline void StoreLE(_byte* p, _dword v) {
    p[0] = (_byte)v;
    p[1] = (_byte)(v >> 8);
    p[2] = (_byte)(v >> 16);
    p[3] = (_byte)(v >> 24);
}

bool IsContainer(const void* bytes, _dword count) {
    return bytes != _null && count > 19 && memcmp(bytes, _MARKER, 8) == 0;
}

_dword ExpandedSize(const void* header) { return LoadLE((const _byte*)header + 16); }

bool IsLzma(const void* header) { return ((const _byte*)header)[15] == 0; }

static void ReportDecompress(bool lzma, int code) {
    if (lzma)
        Log::Error(L"[WX] Decompress(7z) Error Code : %d", code);
    else
        Log::Error(L"[WX] Decompress(Zip) Error Code : %d", code);
}

static void ReportCompress(bool lzma, int code) {
    if (lzma)
        Log::Error(L"[WX] Compress(7z) Error Code : %d", code);
    else
        Log::Error(L"[WX] Compress(Zip) Error Code : %d", code);
}

// ---- compress ----------------------------------------------------------------

bool CompressBuffer(ByteBuffer& buffer, bool lzma) {
    if (IsContainer(buffer.Data(), buffer.Size()))
        return true;
    static const _byte sNothing = 0;
    const _byte* data = buffer.Data() != _null ? buffer.Data() : &sNothing;
    _dword n = buffer.Size();
    _qword room = (_qword)n + n / 3 + 128;
    _qword total = room + _HEADER_SIZE;
    _byte* block = total <= _MAX_BUFFER ? (_byte*)malloc((size_t)total) : _null;
    if (block == _null) {
        ReportCompress(lzma, lzma ? SZ_ERROR_MEM : Z_MEM_ERROR);
        return false;
    }

    size_t streamLength = 0;
    if (lzma) {
        CLzmaEncProps props;
        LzmaEncProps_Init(&props);
        props.level = 9;
        props.dictSize = 1 << 24;
        props.lc = 3;
        props.lp = 0;
        props.pb = 2;
        props.fb = 32;
        props.numThreads = 2;
        SizeT destLength = (SizeT)room;
        SizeT propsSize = _LZMA_PROPS;
        SRes result = LzmaEncode(block + _HEADER_SIZE, &destLength, data, n, &props, block + 8, &propsSize, 0, _null,
                                 &sEngineHeap, &sEngineHeap);
        if (result == SZ_OK && propsSize != _LZMA_PROPS)
            result = SZ_ERROR_PARAM;
        if (result != SZ_OK) {
            free(block);
            ReportCompress(true, result);
            return false;
        }
        memcpy(block, _MARKER, 8);
        block[13] = block[14] = block[15] = 0;
        streamLength = destLength;
    } else {
        uLongf destLength = (uLongf)room;
        int result = compress(block + _HEADER_SIZE, &destLength, data, n);
        if (result != Z_OK) {
            free(block);
            ReportCompress(false, result);
            return false;
        }
        memcpy(block, _MARKER, 16);
        streamLength = destLength;
    }
    StoreLE(block + 16, n);

    _dword length = (_dword)(streamLength + _HEADER_SIZE);
    // The worst case room is a third larger than the data: give it back.
    _byte* fitted = (_byte*)realloc(block, length);
    buffer.Adopt(fitted != _null ? fitted : block, length);
    return true;
}

// ---- expand a buffer -----------------------------------------------------------

// Output of a buffer expansion. It starts at what the stream plausibly holds
// (a fixed multiple of its length, which covers ordinary data in one block)
// and doubles as data comes out, never beyond the size word: a lying size
// word costs no more than the stream actually produces.
static const _dword _EXPANSION_GUESS = 16;

struct GrowingBlock {
    _byte* mData;
    _dword mCapacity;
    _dword mLimit;

    GrowingBlock(_dword size, _dword streamLength) : mData(_null), mCapacity(0) {
        mLimit = size < _MAX_BUFFER ? size : _MAX_BUFFER;
        _qword guess = (_qword)streamLength * _EXPANSION_GUESS;
        if (guess < _STEP)
            guess = _STEP;
        mCapacity = guess < mLimit ? (_dword)guess : mLimit;
        mData = (_byte*)malloc(mCapacity);
    }
    ~GrowingBlock() { free(mData); }

    bool CanGrow() const { return mCapacity < mLimit; }
    bool Grow() {
        _qword wanted = (_qword)mCapacity * 2;
        _dword capacity = wanted < mLimit ? (_dword)wanted : mLimit;
        _byte* data = (_byte*)realloc(mData, capacity);
        if (data == _null)
            return false;
        mData = data;
        mCapacity = capacity;
        return true;
    }
    _byte* Detach() {
        _byte* data = mData;
        mData = _null;
        return data;
    }
};

// Returns SZ_OK or the decoder's error code.
static int ExpandLzma(const _byte* container, _dword count, GrowingBlock& out, _dword size) {
    CLzmaDec decoder;
    LzmaDec_Construct(&decoder);
    SRes result = LzmaDec_AllocateProbs(&decoder, container + 8, _LZMA_PROPS, &sEngineHeap);
    if (result != SZ_OK)
        return result;
    // The output block is the decoder's dictionary: it holds every byte
    // produced so far, so moving it only needs the pointer updated.
    decoder.dic = out.mData;
    decoder.dicBufSize = out.mCapacity;
    LzmaDec_Init(&decoder);

    const _byte* source = container + _HEADER_SIZE;
    SizeT left = count - _HEADER_SIZE;
    for (;;) {
        SizeT taken = left;
        ELzmaStatus status;
        // Once the output reaches the size word the stream must end there:
        // the decoder then rejects a stream that has more to give.
        ELzmaFinishMode finish = out.mCapacity == size ? LZMA_FINISH_END : LZMA_FINISH_ANY;
        result = LzmaDec_DecodeToDic(&decoder, out.mCapacity, source, &taken, finish, &status);
        source += taken;
        left -= taken;
        if (result != SZ_OK)
            break;
        if (decoder.dicPos == size)
            break;
        if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
            result = SZ_ERROR_DATA; // the stream ended before the size word
            break;
        }
        if (status == LZMA_STATUS_NEEDS_MORE_INPUT) {
            result = SZ_ERROR_INPUT_EOF;
            break;
        }
        if (decoder.dicPos < out.mCapacity) {
            if (taken == 0) {
                result = SZ_ERROR_DATA;
                break;
            }
            continue;
        }
        if (!out.CanGrow()) {
            result = SZ_ERROR_MEM; // beyond what a buffer can hold
            break;
        }
        if (!out.Grow()) {
            result = SZ_ERROR_MEM;
            break;
        }
        decoder.dic = out.mData;
        decoder.dicBufSize = out.mCapacity;
    }
    LzmaDec_FreeProbs(&decoder, &sEngineHeap);
    return result;
}

// Returns Z_OK or zlib's error code.
static int ExpandZlib(const _byte* container, _dword count, GrowingBlock& out, _dword size) {
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    int result = inflateInit(&stream);
    if (result != Z_OK)
        return result;
    stream.next_in = (Bytef*)(container + _HEADER_SIZE);
    stream.avail_in = count - _HEADER_SIZE;
    stream.next_out = out.mData;
    stream.avail_out = out.mCapacity;
    for (;;) {
        if (stream.avail_out == 0 && out.CanGrow()) {
            if (!out.Grow()) {
                result = Z_MEM_ERROR;
                break;
            }
            stream.next_out = out.mData + stream.total_out;
            stream.avail_out = out.mCapacity - (_dword)stream.total_out;
        }
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            result = stream.total_out == size ? Z_OK : Z_DATA_ERROR;
            break;
        }
        if (result == Z_NEED_DICT) {
            result = Z_DATA_ERROR;
            break;
        }
        // Z_BUF_ERROR: no progress, either the input is cut short or the
        // stream holds more than the size word says.
        if (result != Z_OK)
            break;
    }
    inflateEnd(&stream);
    return result;
}

bool ExpandBuffer(ByteBuffer& buffer) {
    const _byte* container = buffer.Data();
    _dword count = buffer.Size();
    if (!IsContainer(container, count))
        return true;
    _dword size = ExpandedSize(container);
    bool lzma = IsLzma(container);
    if (size == 0) {
        buffer.Reset();
        return true;
    }
    if (count == _HEADER_SIZE) {
        // Data promised, no stream to make it from.
        ReportDecompress(lzma, lzma ? SZ_ERROR_INPUT_EOF : Z_BUF_ERROR);
        return false;
    }

    GrowingBlock out(size, count - _HEADER_SIZE);
    if (out.mData == _null) {
        ReportDecompress(lzma, lzma ? SZ_ERROR_MEM : Z_MEM_ERROR);
        return false;
    }
    int result = lzma ? ExpandLzma(container, count, out, size) : ExpandZlib(container, count, out, size);
    if (result != 0) {
        ReportDecompress(lzma, result);
        return false;
    }
    buffer.Adopt(out.Detach(), size);
    return true;
}

// ---- expand a stream ---------------------------------------------------------------

// Reads until count bytes or the end of the input.
static bool ReadFully(ReadFunction readfunc, void* readdata, _byte* buffer, _dword wanted, _dword& got) {
    got = 0;
    while (got < wanted) {
        _dword count = wanted - got;
        if (!readfunc(readdata, buffer + got, count) || count > wanted - got)
            return false;
        if (count == 0)
            break;
        got += count;
    }
    return true;
}

static bool WriteAll(WriteFunction writefunc, void* writedata, const _byte* buffer, _dword count) {
    if (count == 0)
        return true;
    _dword written = count;
    return writefunc(writedata, buffer, written) && written == count;
}

// zlib keeps the last 32 KiB of its output in a window of its own, copied
// there at the end of every call: inflating into a piece of several steps
// keeps that copying small. What it produces is still written in steps.
static const _dword _INFLATE_PIECE = 4 * _STEP;

// Pieces read and written; freed on every way out. LZMA writes straight
// from its dictionary and needs no output piece.
struct StreamPieces {
    _byte* mIn;
    _byte* mOut;
    explicit StreamPieces(bool output)
        : mIn((_byte*)Memory::Allocate(_STEP)), mOut(output ? (_byte*)Memory::Allocate(_INFLATE_PIECE) : _null) {}
    ~StreamPieces() {
        Memory::Free(mIn);
        if (mOut != _null)
            Memory::Free(mOut);
    }
};

static bool StreamLzma(const _byte* header, _dword size, ReadFunction readfunc, void* readdata,
                       WriteFunction writefunc, void* writedata, StreamPieces& pieces) {
    // A dictionary larger than the whole output is never used: bound it by
    // the size so a hostile property byte cannot ask for gigabytes.
    _byte props[_LZMA_PROPS];
    memcpy(props, header + 8, _LZMA_PROPS);
    _dword dictionary = LoadLE(props + 1);
    _dword needed = size < (1u << 12) ? (1u << 12) : size;
    if (dictionary > needed)
        StoreLE(props + 1, needed);

    CLzmaDec decoder;
    LzmaDec_Construct(&decoder);
    SRes result = LzmaDec_Allocate(&decoder, props, _LZMA_PROPS, &sEngineHeap);
    if (result != SZ_OK) {
        ReportDecompress(true, result);
        return false;
    }
    LzmaDec_Init(&decoder);

    _dword remaining = size, inPosition = 0, inSize = 0;
    bool inputEnded = false, ok = true;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    while (remaining != 0) {
        if (inPosition == inSize && !inputEnded) {
            if (!ReadFully(readfunc, readdata, pieces.mIn, _STEP, inSize)) {
                ok = false;
                break;
            }
            inPosition = 0;
            inputEnded = inSize < _STEP;
        }
        // The dictionary is a ring: each step decodes into it up to 64 KiB
        // or its end, and the writer takes the new bytes from there. The
        // decoder is told that the stream ends once the rest fits.
        if (decoder.dicPos == decoder.dicBufSize)
            decoder.dicPos = 0;
        SizeT start = decoder.dicPos;
        SizeT wanted = remaining < _STEP ? remaining : _STEP;
        SizeT limit = start + wanted;
        ELzmaFinishMode finish = remaining <= _STEP ? LZMA_FINISH_END : LZMA_FINISH_ANY;
        if (wanted > decoder.dicBufSize - start) {
            limit = decoder.dicBufSize;
            finish = LZMA_FINISH_ANY;
        }
        SizeT taken = inSize - inPosition;
        result = LzmaDec_DecodeToDic(&decoder, limit, pieces.mIn + inPosition, &taken, finish, &status);
        SizeT produced = decoder.dicPos - start;
        inPosition += (_dword)taken;
        remaining -= (_dword)produced;
        if (result != SZ_OK) {
            ReportDecompress(true, result);
            ok = false;
            break;
        }
        if (!WriteAll(writefunc, writedata, decoder.dic + start, (_dword)produced)) {
            ok = false;
            break;
        }
        if (status == LZMA_STATUS_FINISHED_WITH_MARK)
            break;
        if (produced == 0 && taken == 0 && inPosition == inSize && inputEnded)
            break;
    }
    if (ok && remaining != 0) {
        // Ended (by its mark or its input) short of the size word.
        ReportDecompress(true, status == LZMA_STATUS_FINISHED_WITH_MARK ? SZ_ERROR_DATA : SZ_ERROR_INPUT_EOF);
        ok = false;
    }
    LzmaDec_Free(&decoder, &sEngineHeap);
    return ok;
}

static bool StreamZlib(_dword size, ReadFunction readfunc, void* readdata, WriteFunction writefunc,
                       void* writedata, StreamPieces& pieces) {
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    int result = inflateInit(&stream);
    if (result != Z_OK) {
        ReportDecompress(false, result);
        return false;
    }
    bool inputEnded = false, ok = true;
    _qword total = 0;
    for (;;) {
        if (stream.avail_in == 0 && !inputEnded) {
            _dword got = 0;
            if (!ReadFully(readfunc, readdata, pieces.mIn, _STEP, got)) {
                ok = false;
                break;
            }
            stream.next_in = pieces.mIn;
            stream.avail_in = got;
            inputEnded = got < _STEP;
        }
        stream.next_out = pieces.mOut;
        stream.avail_out = _INFLATE_PIECE;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_NEED_DICT)
            result = Z_DATA_ERROR;
        if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && !inputEnded)) {
            ReportDecompress(false, result);
            ok = false;
            break;
        }
        _dword produced = _INFLATE_PIECE - stream.avail_out;
        total += produced;
        if (total > size) {
            ReportDecompress(false, Z_DATA_ERROR); // more data than the size word
            ok = false;
            break;
        }
        for (_dword at = 0; ok && at < produced; at += _STEP)
            ok = WriteAll(writefunc, writedata, pieces.mOut + at, produced - at < _STEP ? produced - at : _STEP);
        if (!ok)
            break;
        if (result == Z_STREAM_END) {
            if (total != size) {
                ReportDecompress(false, Z_DATA_ERROR);
                ok = false;
            }
            break;
        }
    }
    inflateEnd(&stream);
    return ok;
}

bool ExpandStream(ReadFunction readfunc, void* readdata, WriteFunction writefunc, void* writedata) {
    bool ready = MC_ASSERT(readfunc != _null);
    ready = MC_ASSERT(readdata != _null) && ready;
    ready = MC_ASSERT(writefunc != _null) && ready;
    ready = MC_ASSERT(writedata != _null) && ready;
    if (!ready)
        return false;

    _byte header[_HEADER_SIZE];
    _dword got = 0;
    if (!ReadFully(readfunc, readdata, header, _HEADER_SIZE, got) || got != _HEADER_SIZE)
        return false;
    if (!IsContainer(header, _HEADER_SIZE))
        return false;
    _dword size = ExpandedSize(header);
    if (size == 0)
        return true;

    bool lzma = IsLzma(header);
    StreamPieces pieces(!lzma);
    if (pieces.mIn == _null || (!lzma && pieces.mOut == _null))
        return false;
    if (lzma)
        return StreamLzma(header, size, readfunc, readdata, writefunc, writedata, pieces);
    return StreamZlib(size, readfunc, readdata, writefunc, writedata, pieces);
}

// ---- files -----------------------------------------------------------------------

static bool ReadHandle(void* data, void* buffer, _dword& count) {
    DWORD got = 0;
    if (!::ReadFile(*(Win32Handle*)data, buffer, count, &got, _null))
        return false;
    count = got;
    return true;
}

static bool WriteHandle(void* data, const void* buffer, _dword& count) {
    DWORD written = 0;
    if (!::WriteFile(*(Win32Handle*)data, buffer, count, &written, _null))
        return false;
    count = written;
    return true;
}

bool FileIsContainer(StringPtr path) {
    Win32Handle file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, _null, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, _null));
    if (!file.IsValid())
        return false;
    _byte header[_HEADER_SIZE];
    _dword got = 0;
    return ReadFully(ReadHandle, &file, header, _HEADER_SIZE, got) && got == _HEADER_SIZE &&
           IsContainer(header, got);
}

bool ExpandFile(StringPtr path) {
    if (!FileIsContainer(path))
        return true;
    Win32Handle source(::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, _null, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, _null));
    if (!source.IsValid())
        return false;
    LARGE_INTEGER length;
    if (!::GetFileSizeEx(source, &length) || length.QuadPart >= 0x80000000LL)
        return false;

    String temporary = FormatString(L"%ls.tmp", path.Text());
    Win32Handle target(
        ::CreateFileW(temporary, GENERIC_WRITE, 0, _null, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, _null));
    if (!target.IsValid())
        return false;

    bool ok = ExpandStream(ReadHandle, &source, WriteHandle, &target);
    ok = source.Close() && ok;
    ok = target.Close() && ok;
    // Replace in one step: deleting the original first would lose it when the
    // move then failed.
    if (ok)
        ok = ::MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok)
        ::DeleteFileW(temporary);
    return ok;
}

} // namespace Compression
