// Container expansion (buffer and stream, zlib and LZMA) against calling zlib
// and the LZMA SDK decoder directly on the same streams, in one run. The
// reference decodes into a block that is allocated once and reused, as warm
// as the stream side's target; every output is compared with the original.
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

// Medians of the rounds.
struct Best {
    double mReference = 1e9, mBuffer = 1e9, mStream = 1e9;
};

static double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

static bool Measure(const ByteBuffer& container, const _byte* original, bool lzma, Best& best) {
    const _byte* header = container.Data();
    const _byte* stream = header + Compression::_HEADER_SIZE;
    _dword streamLength = container.Size() - Compression::_HEADER_SIZE;
    _byte* streamed = (_byte*)malloc(_BYTES);
    _byte* out = (_byte*)malloc(_BYTES);
    // Both targets touched before the first round.
    memset(streamed, 0, _BYTES);
    memset(out, 0, _BYTES);
    std::vector<double> referenceTimes, bufferTimes, streamTimes;
    for (int round = 0; round < _ROUNDS; round++) {
        // The reference: one call of the library into a block of the known size.
        double t0 = Now();
        bool ok;
        if (lzma) {
            SizeT outLength = _BYTES, inLength = streamLength;
            ELzmaStatus status;
            ok = LzmaDecode(out, &outLength, stream, &inLength, header + 8, LZMA_PROPS_SIZE, LZMA_FINISH_END, &status,
                            &sSdkAlloc) == SZ_OK && outLength == _BYTES;
        } else {
            uLongf outLength = _BYTES;
            ok = uncompress(out, &outLength, stream, streamLength) == Z_OK && outLength == _BYTES;
        }
        double t1 = Now();
        ok = ok && memcmp(out, original, _BYTES) == 0;
        memset(out, 0, _BYTES); // a round that decodes nothing cannot pass

        ByteBuffer buffer(container);
        double t2 = Now();
        ok = Compression::ExpandBuffer(buffer) && ok;
        double t3 = Now();
        ok = ok && buffer.Size() == _BYTES && memcmp(buffer.Data(), original, _BYTES) == 0;

        MemoryIn in = {container.Data(), container.Size(), 0};
        MemoryOut target = {streamed, _BYTES, 0};
        double t4 = Now();
        ok = Compression::ExpandStream(MemoryIn::Read, &in, MemoryOut::Write, &target) && ok;
        double t5 = Now();
        ok = ok && target.mAt == _BYTES && memcmp(streamed, original, _BYTES) == 0;
        memset(streamed, 0, _BYTES);
        if (!ok) {
            free(streamed);
            free(out);
            return false;
        }
        referenceTimes.push_back(t1 - t0);
        bufferTimes.push_back(t3 - t2);
        streamTimes.push_back(t5 - t4);
    }
    free(streamed);
    free(out);
    best.mReference = Median(referenceTimes);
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
        printf("%s reference        %8.1f MB/s\n", name, mb / best.mReference);
        printf("%s expand buffer    %8.1f MB/s\n", name, mb / best.mBuffer);
        printf("%s expand stream    %8.1f MB/s\n", name, mb / best.mStream);
        printf("RATIO expand-buffer-%s-vs-%s %.2f >=0.9\n", name, library, best.mReference / best.mBuffer);
        printf("RATIO expand-stream-%s-vs-%s %.2f >=0.9\n", name, library, best.mReference / best.mStream);
    }
    free(original);
    return 0;
}
