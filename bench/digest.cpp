// Block digest and file digest throughput against the system's MD5
// (advapi32 MD5Init/MD5Update/MD5Final) on the same bytes, in one run.
// Every digest timed is checked against the reference's: the data's length
// is a whole number of 64-byte blocks, which the block digest does not pad,
// so its value is the reference's state after the blocks, before padding.
#include "bench/Median.h"
#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "tests/support/Md5Reference.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

// Reads the performance counter and its frequency on every call and returns seconds as a double;
// only differences between two calls are used.
static double Now() {
    LARGE_INTEGER counter, frequency;
    ::QueryPerformanceCounter(&counter);
    ::QueryPerformanceFrequency(&frequency);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

// 64 MiB is 67,108,864 bytes, exactly 1,048,576 blocks of 64 bytes, so the block digest never
// meets a partial block; mb below is 64.
static const _dword _BYTES = 64u << 20;
// With nine samples the median is the fifth value once sorted.
static const int _ROUNDS = 9;

// Each round adds the first word of every digest here, and a volatile store must be performed, so
// the timed digests always have a use.
static volatile _dword sSink;

// Compares the digest's four 32-bit words with the reference context's four state words, in the
// same order.
static bool SameState(const Digest128& digest, const ULONG state[4]) {
    return digest.w0 == state[0] && digest.w1 == state[1] && digest.w2 == state[2] && digest.w3 == state[3];
}

// The process id in the name keeps two runs at once from writing the same file; the temp path
// already ends with a separator.
static String TempFile() {
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    return FormatString(L"%lsmcbench-digest-%lu.bin", folder, ::GetCurrentProcessId());
}

int main() {
    ReferenceMd5 reference;
    if (!reference.Available()) {
        printf("no reference MD5 in advapi32\n");
        return 1;
    }
    _byte* data = (_byte*)malloc(_BYTES);
    _dword state = 12345;
    // A linear congruential sequence from seed 12345, bits 16 to 23 of each step as the byte: the
    // same data every run.
    for (_dword i = 0; i < _BYTES; i++) {
        state = state * 1103515245u + 12345;
        data[i] = (_byte)(state >> 16);
    }

    // Rounds alternate between ours and the reference; the median of each
    // counts, which keeps a busy machine's noise out of the ratio.
    std::vector<double> referenceTimes, blockTimes, md5Times;
    for (int round = 0; round < _ROUNDS; round++) {
        double t0 = Now();
        ReferenceMd5Context context;
        reference.Init(context);
        reference.Update(context, data, _BYTES);
        // The state after Update and before Final: every block has been consumed, and that is the
        // value the block digest must equal. Final then adds padding and length, and context.state
        // becomes the full MD5 that Digest::MD5 is checked against.
        ULONG blocks[4] = {context.state[0], context.state[1], context.state[2], context.state[3]};
        reference.Final(context);
        double t1 = Now();
        Digest128 block = Digest::BlockFromScratch(data, _BYTES);
        double t2 = Now();
        Digest128 md5 = Digest::MD5(data, _BYTES);
        double t3 = Now();
        sSink += context.state[0] + block.w0 + md5.w0;
        if (!SameState(md5, context.state)) {
            printf("MD5 differs from the reference\n");
            return 1;
        }
        if (!SameState(block, blocks)) {
            printf("block digest differs from the reference's state after the blocks\n");
            return 1;
        }
        referenceTimes.push_back(t1 - t0);
        blockTimes.push_back(t2 - t1);
        md5Times.push_back(t3 - t2);
    }
    double medianReference = Median(referenceTimes), medianBlock = Median(blockTimes), medianMd5 = Median(md5Times);
    double mb = _BYTES / 1048576.0;
    printf("reference MD5      %8.1f MB/s\n", mb / medianReference);
    printf("block digest       %8.1f MB/s\n", mb / medianBlock);
    printf("standard MD5       %8.1f MB/s\n", mb / medianMd5);

    // File digest: the reference reads the same file in the same 64 KiB pieces.
    String path = TempFile();
    HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    bool wrote = ::WriteFile(file, data, _BYTES, &written, nullptr) && written == _BYTES;
    ::CloseHandle(file);
    if (!wrote) {
        printf("cannot write the test file\n");
        ::DeleteFileW(path);
        return 1;
    }
    _byte* piece = (_byte*)malloc(Digest::_FILE_PIECE);
    std::vector<double> fileReferenceTimes, fileTimes;
    for (int round = 0; round < _ROUNDS; round++) {
        double t0 = Now();
        // The reference's clock covers opening, every read and closing, the same span the single
        // OfFile call is timed over.
        HANDLE in = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        ReferenceMd5Context context;
        reference.Init(context);
        DWORD got = 0;
        // Ends at end of file, when ReadFile reports zero bytes, or on a failed read.
        while (::ReadFile(in, piece, Digest::_FILE_PIECE, &got, nullptr) && got != 0)
            reference.Update(context, piece, got);
        // The file holds the same whole number of blocks, so the file digest is again checked
        // against the state before padding.
        ULONG blocks[4] = {context.state[0], context.state[1], context.state[2], context.state[3]};
        reference.Final(context);
        ::CloseHandle(in);
        double t1 = Now();
        Digest128 digest = Digest::OfFile(path);
        double t2 = Now();
        sSink += context.state[0] + digest.w0;
        if (!SameState(digest, blocks)) {
            printf("file digest differs from the reference's state after the file's blocks\n");
            ::DeleteFileW(path);
            return 1;
        }
        fileReferenceTimes.push_back(t1 - t0);
        fileTimes.push_back(t2 - t1);
    }
    ::DeleteFileW(path);
    double medianFileReference = Median(fileReferenceTimes), medianFile = Median(fileTimes);
    printf("reference file MD5 %8.1f MB/s\n", mb / medianFileReference);
    printf("file digest        %8.1f MB/s\n", mb / medianFile);

    // Each ratio is the reference's median time over ours, so above 1 means faster than the
    // reference; for example 0.10 s against 0.11 s gives 0.91, which meets the 0.9 goal.
    printf("RATIO block-digest-vs-md5 %.2f >=0.9\n", medianReference / medianBlock);
    printf("RATIO md5-vs-md5 %.2f >=0.9\n", medianReference / medianMd5);
    printf("RATIO file-digest-vs-md5 %.2f >=0.9\n", medianFileReference / medianFile);
    free(piece);
    free(data);
    return 0;
}
