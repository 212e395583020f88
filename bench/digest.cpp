// Block digest and file digest throughput against the system's MD5
// (advapi32 MD5Init/MD5Update/MD5Final) on the same bytes, in one run.
#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "tests/support/Md5Reference.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double Now() {
    LARGE_INTEGER counter, frequency;
    ::QueryPerformanceCounter(&counter);
    ::QueryPerformanceFrequency(&frequency);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

static const _dword _BYTES = 64u << 20;
static const int _ROUNDS = 7;

static volatile _dword sSink;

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
    for (_dword i = 0; i < _BYTES; i++) {
        state = state * 1103515245u + 12345;
        data[i] = (_byte)(state >> 16);
    }

    // Rounds alternate between ours and the reference; the best of each counts,
    // which keeps a busy machine's noise out of the ratio.
    double bestReference = 1e9, bestBlock = 1e9, bestMd5 = 1e9;
    for (int round = 0; round < _ROUNDS; round++) {
        double t0 = Now();
        ReferenceMd5Context context;
        reference.Init(context);
        reference.Update(context, data, _BYTES);
        reference.Final(context);
        double t1 = Now();
        Digest128 block = Digest::BlockFromScratch(data, _BYTES);
        double t2 = Now();
        Digest128 md5 = Digest::MD5(data, _BYTES);
        double t3 = Now();
        sSink += context.state[0] + block.w0 + md5.w0;
        if (md5.w0 != context.state[0] || md5.w3 != context.state[3]) {
            printf("MD5 mismatch\n");
            return 1;
        }
        bestReference = t1 - t0 < bestReference ? t1 - t0 : bestReference;
        bestBlock = t2 - t1 < bestBlock ? t2 - t1 : bestBlock;
        bestMd5 = t3 - t2 < bestMd5 ? t3 - t2 : bestMd5;
    }
    double mb = _BYTES / 1048576.0;
    printf("reference MD5      %8.1f MB/s\n", mb / bestReference);
    printf("block digest       %8.1f MB/s\n", mb / bestBlock);
    printf("standard MD5       %8.1f MB/s\n", mb / bestMd5);

    // File digest: the reference reads the same file in the same 64 KiB pieces.
    String path = TempFile();
    HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(file, data, _BYTES, &written, nullptr);
    ::CloseHandle(file);
    _byte* piece = (_byte*)malloc(Digest::_FILE_PIECE);
    double bestFileReference = 1e9, bestFile = 1e9;
    for (int round = 0; round < _ROUNDS; round++) {
        double t0 = Now();
        HANDLE in = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        ReferenceMd5Context context;
        reference.Init(context);
        DWORD got = 0;
        while (::ReadFile(in, piece, Digest::_FILE_PIECE, &got, nullptr) && got != 0)
            reference.Update(context, piece, got);
        reference.Final(context);
        ::CloseHandle(in);
        double t1 = Now();
        Digest128 digest = Digest::OfFile(path);
        double t2 = Now();
        sSink += context.state[0] + digest.w0;
        bestFileReference = t1 - t0 < bestFileReference ? t1 - t0 : bestFileReference;
        bestFile = t2 - t1 < bestFile ? t2 - t1 : bestFile;
    }
    ::DeleteFileW(path);
    printf("reference file MD5 %8.1f MB/s\n", mb / bestFileReference);
    printf("file digest        %8.1f MB/s\n", mb / bestFile);

    printf("RATIO block-digest-vs-md5 %.2f >=0.9\n", bestReference / bestBlock);
    printf("RATIO md5-vs-md5 %.2f >=0.9\n", bestReference / bestMd5);
    printf("RATIO file-digest-vs-md5 %.2f >=0.9\n", bestFileReference / bestFile);
    free(piece);
    free(data);
    return 0;
}
