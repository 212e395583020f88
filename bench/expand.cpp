// Container expansion (buffer and stream, zlib and LZMA) against calling zlib
// and the LZMA SDK decoder directly on the same streams, in one run, in turns.
// Each side's reference writes into memory as warm as that side's: the
// stream side's target is allocated once and reused, so its reference
// decodes into such a block; a buffer expansion hands back a block fresh from
// the allocator, so its reference allocates its output in the timed call
// too. Every output is compared with the original.
#include "bench/Median.h"
#include "common/Compression.h"

#include "LzmaDec.h"
#include <zlib.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

static double Now() {
    LARGE_INTEGER counter, frequency;
    ::QueryPerformanceCounter(&counter);
    ::QueryPerformanceFrequency(&frequency);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

static const _dword _BYTES = 8u << 20;
static const int _ROUNDS = 9;

static void* SdkAlloc(void*, size_t size) { return malloc(size); }
static void SdkFree(void*, void* address) { free(address); }
static ISzAlloc sSdkAlloc = {SdkAlloc, SdkFree};

// Game-like data: runs of text and table-like records with some noise.
static void MakeData(_byte* data, _dword length) {
    static const char* words[] = {"texture ", "model ", "grass_01.dds ", "\r\n", "server ", "loader ",
                                  "portal ", "{\"id\": ", "}, "};
    _dword state = 7, at = 0;
    while (at < length) {
        state = state * 1103515245u + 12345;
        _dword pick = (state >> 16) % 12;
        if (pick < 9) {
            for (const char* w = words[pick]; *w != 0 && at < length; w++)
                data[at++] = (_byte)*w;
        } else {
            for (int i = 0; i < 6 && at < length; i++) {
                state = state * 1103515245u + 12345;
                data[at++] = (_byte)(state >> 16);
            }
        }
    }
}

struct MemoryIn {
    const _byte* mData;
    _dword mSize;
    _dword mAt;
    static bool Read(void* data, void* buffer, _dword& count) {
        MemoryIn* in = (MemoryIn*)data;
        _dword n = in->mSize - in->mAt < count ? in->mSize - in->mAt : count;
        memcpy(buffer, in->mData + in->mAt, n);
        in->mAt += n;
        count = n;
        return true;
    }
};

struct MemoryOut {
    _byte* mData;
    _dword mCapacity;
    _dword mAt;
    static bool Write(void* data, const void* buffer, _dword& count) {
        MemoryOut* out = (MemoryOut*)data;
        if (out->mCapacity - out->mAt < count)
            return false;
        memcpy(out->mData + out->mAt, buffer, count);
        out->mAt += count;
        return true;
    }
};

// Medians of the rounds. The buffer side must hand back a block of its own,
// fresh from the allocator, so its reference decodes into a fresh block too;
// the stream side writes into a warm target, and so does its reference.
struct Best {
    double mWarmReference = 1e9, mFreshReference = 1e9, mBuffer = 1e9, mStream = 1e9;
};

// One call of the library into a block of the known size.
static bool Reference(const ByteBuffer& container, bool lzma, _byte* out) {
    const _byte* header = container.Data();
    const _byte* stream = header + Compression::_HEADER_SIZE;
    _dword streamLength = container.Size() - Compression::_HEADER_SIZE;
    if (lzma) {
        SizeT outLength = _BYTES, inLength = streamLength;
        ELzmaStatus status;
        return LzmaDecode(out, &outLength, stream, &inLength, header + 8, LZMA_PROPS_SIZE, LZMA_FINISH_END, &status,
                          &sSdkAlloc) == SZ_OK &&
               outLength == _BYTES;
    }
    uLongf outLength = _BYTES;
    return uncompress(out, &outLength, stream, streamLength) == Z_OK && outLength == _BYTES;
}

static bool Measure(const ByteBuffer& container, const _byte* original, bool lzma, Best& best) {
    _byte* streamed = (_byte*)malloc(_BYTES);
    _byte* warm = (_byte*)malloc(_BYTES);
    // Both warm targets touched before the first round.
    memset(streamed, 0, _BYTES);
    memset(warm, 0, _BYTES);
    std::vector<double> warmTimes, freshTimes, bufferTimes, streamTimes;
    bool ok = true;
    for (int round = 0; round < _ROUNDS && ok; round++) {
        // Each side in turn, the order reversed every other round.
        for (int turn = 0; turn < 4 && ok; turn++) {
            int side = round % 2 == 0 ? turn : 3 - turn;
            if (side == 0) {
                double t0 = Now();
                ok = Reference(container, lzma, warm);
                double t1 = Now();
                ok = ok && memcmp(warm, original, _BYTES) == 0;
                memset(warm, 0, _BYTES); // a round that decodes nothing cannot pass
                warmTimes.push_back(t1 - t0);
            } else if (side == 1) {
                double t0 = Now();
                _byte* fresh = (_byte*)malloc(_BYTES);
                ok = fresh != _null && Reference(container, lzma, fresh);
                double t1 = Now();
                ok = ok && memcmp(fresh, original, _BYTES) == 0;
                free(fresh);
                freshTimes.push_back(t1 - t0);
            } else if (side == 2) {
                ByteBuffer buffer(container);
                double t0 = Now();
                ok = Compression::ExpandBuffer(buffer);
                double t1 = Now();
                ok = ok && buffer.Size() == _BYTES && memcmp(buffer.Data(), original, _BYTES) == 0;
                bufferTimes.push_back(t1 - t0);
            } else {
                MemoryIn in = {container.Data(), container.Size(), 0};
                MemoryOut target = {streamed, _BYTES, 0};
                double t0 = Now();
                ok = Compression::ExpandStream(MemoryIn::Read, &in, MemoryOut::Write, &target);
                double t1 = Now();
                ok = ok && target.mAt == _BYTES && memcmp(streamed, original, _BYTES) == 0;
                memset(streamed, 0, _BYTES);
                streamTimes.push_back(t1 - t0);
            }
        }
    }
    free(streamed);
    free(warm);
    if (!ok)
        return false;
    best.mWarmReference = Median(warmTimes);
    best.mFreshReference = Median(freshTimes);
    best.mBuffer = Median(bufferTimes);
    best.mStream = Median(streamTimes);
    return true;
}

int main() {
    _byte* original = (_byte*)malloc(_BYTES);
    MakeData(original, _BYTES);
    double mb = _BYTES / 1048576.0;
    for (bool lzma : {false, true}) {
        ByteBuffer container;
        container.Set(original, _BYTES);
        if (!Compression::CompressBuffer(container, lzma)) {
            printf("compression failed\n");
            return 1;
        }
        Best best;
        if (!Measure(container, original, lzma, best)) {
            printf("expansion gave wrong data\n");
            return 1;
        }
        const char* name = lzma ? "lzma" : "zlib";
        const char* library = lzma ? "sdk" : "zlib";
        printf("%s: %u -> %u bytes\n", name, _BYTES, container.Size());
        printf("%s reference, warm block   %8.1f MB/s\n", name, mb / best.mWarmReference);
        printf("%s reference, fresh block  %8.1f MB/s\n", name, mb / best.mFreshReference);
        printf("%s expand buffer           %8.1f MB/s (%.2f of the warm reference)\n", name, mb / best.mBuffer,
               best.mWarmReference / best.mBuffer);
        printf("%s expand stream           %8.1f MB/s\n", name, mb / best.mStream);
        printf("RATIO expand-buffer-%s-vs-%s %.2f >=0.9\n", name, library, best.mFreshReference / best.mBuffer);
        printf("RATIO expand-stream-%s-vs-%s %.2f >=0.9\n", name, library, best.mWarmReference / best.mStream);
    }
    free(original);
    return 0;
}
