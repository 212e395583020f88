// Hash archive against plain files: 10,000 resources of mixed sizes are
// written into a .wod archive, into 10,000 files and into one file, then read
// back whole through each, in the same shuffled order. The goal is that a
// lookup by name plus a pack stream read costs little more than a positioned
// read from one plain file.
#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "storage/DataStream.h"
#include "storage/HashArchive.h"
#include "platform/Folder.h"
#include "storage/PackFile.h"
#include "storage/StorageLock.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

const int _RESOURCES = 10000;
const int _READ_PASSES = 24;
const int _FILES_PASSES = 3;

double Now() {
    LARGE_INTEGER counter, frequency;
    ::QueryPerformanceCounter(&counter);
    ::QueryPerformanceFrequency(&frequency);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

struct Resource {
    String mName;
    _dword mSize;
    _dword mOffset; // in the single file
    _dword mSeed;
};

void Fill(std::vector<_byte>& buffer, const Resource& r) {
    buffer.resize(r.mSize);
    _dword x = r.mSeed * 2654435761u + 1;
    for (_dword i = 0; i < r.mSize; i++) {
        x = x * 1103515245u + 12345u;
        buffer[i] = (_byte)(x >> 16);
    }
}

bool ReadPlain(const _char* path, std::vector<_byte>& buffer, _dword size) {
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, _null, OPEN_EXISTING, 0, _null);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD got = 0;
    bool ok = size == 0 || (::ReadFile(file, buffer.data(), size, &got, _null) && got == size);
    ::CloseHandle(file);
    return ok;
}

} // namespace

int main() {
    String root = FormatString(L"%ls\\mcbench-hasharchive-%lu", Folders::Temporary().Text(), ::GetCurrentProcessId());
    String files = root + L"\\files";
    Folders::CreatePath(files);
    String wodPath = root + L"\\bench.wod", singlePath = root + L"\\single.bin";

    // Mixed sizes: mostly small, some medium, a few large.
    std::mt19937 random(1216);
    std::vector<Resource> resources(_RESOURCES);
    _dword total = 0;
    for (int i = 0; i < _RESOURCES; i++) {
        _dword kind = random() % 100, size;
        if (kind < 75)
            size = 32 + random() % 2016;
        else if (kind < 97)
            size = 2048 + random() % 14336;
        else
            size = 16384 + random() % 49152;
        resources[i].mName = FormatString(L"data\\group%d\\resource%05d.bin", i % 50, i);
        resources[i].mSize = size;
        resources[i].mOffset = total;
        resources[i].mSeed = (_dword)i;
        total += size;
    }
    std::vector<int> order(_RESOURCES);
    for (int i = 0; i < _RESOURCES; i++)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<_byte> buffer;
    buffer.reserve(65536);

    StorageLock lock;
    // ---- writing ------------------------------------------------------------------
    double start = Now();
    {
        HashArchive archive(&lock, L"");
        if (!archive.Create(wodPath, 16384)) {
            fprintf(stderr, "cannot create the archive\n");
            return 1;
        }
        for (const Resource& r : resources) {
            Fill(buffer, r);
            archive.WriteResource(r.mName, buffer.data(), r.mSize, Digest::BlockFromScratch(buffer.data(), r.mSize));
        }
    }
    double wodWrite = Now() - start;

    start = Now();
    for (const Resource& r : resources) {
        Fill(buffer, r);
        Digest::BlockFromScratch(buffer.data(), r.mSize); // the archive pays for its digests too
        String path = FormatString(L"%ls\\%02d\\%05d.bin", files.Text(), (int)r.mSeed % 100, (int)r.mSeed);
        DiskFile* file = DiskFile::Open(path, DiskFile::_CREATE);
        if (file != _null)
            file->WriteAt(0, buffer.data(), r.mSize);
        delete file;
    }
    double filesWrite = Now() - start;

    start = Now();
    {
        DiskFile* single = DiskFile::Open(singlePath, DiskFile::_CREATE);
        for (const Resource& r : resources) {
            Fill(buffer, r);
            Digest::BlockFromScratch(buffer.data(), r.mSize);
            single->WriteAt(r.mOffset, buffer.data(), r.mSize);
        }
        delete single;
    }
    double singleWrite = Now() - start;

    // ---- reading (best of many passes, all warm). The archive and the one
    // file are read back to back in every pass, taking turns at going first,
    // so that both see the same machine; on a busy machine only many passes
    // give each side a quiet one. The 10,000 files take a second or more per
    // pass and are only reported, so they get fewer passes. --------------------
    double wodRead = 1e9, filesRead = 1e9, singleRead = 1e9;
    _qword checksum[3] = {0, 0, 0};
    buffer.resize(65536);
    auto readArchive = [&]() {
        double start = Now();
        HashArchive archive(&lock, L"");
        if (!archive.Open(wodPath, false, 0, 0))
            return false;
        for (int i : order) {
            IDataStream* stream = archive.LoadResource(resources[i].mName);
            if (stream != _null && stream->Read(buffer.data(), stream->GetSize(), 0))
                checksum[0] += buffer[resources[i].mSize / 2];
            DataStream::Release(stream);
        }
        wodRead = std::min(wodRead, Now() - start);
        return true;
    };
    auto readSingle = [&]() {
        double start = Now();
        DiskFile* single = DiskFile::Open(singlePath, DiskFile::_READ_ONLY);
        if (single == _null)
            return false;
        for (int i : order)
            if (single->ReadAt(resources[i].mOffset, buffer.data(), resources[i].mSize))
                checksum[2] += buffer[resources[i].mSize / 2];
        delete single;
        singleRead = std::min(singleRead, Now() - start);
        return true;
    };
    for (int pass = 0; pass < _READ_PASSES; pass++) {
        bool ok = pass % 2 == 0 ? readArchive() && readSingle() : readSingle() && readArchive();
        if (!ok) {
            fprintf(stderr, "cannot open the archive or the one file\n");
            return 1;
        }
    }
    for (int pass = 0; pass < _FILES_PASSES; pass++) {
        start = Now();
        for (int i : order) {
            String path = FormatString(L"%ls\\%02d\\%05d.bin", files.Text(), i % 100, i);
            if (ReadPlain(path, buffer, resources[i].mSize))
                checksum[1] += buffer[resources[i].mSize / 2];
        }
        filesRead = std::min(filesRead, Now() - start);
    }
    Folders::DeleteTree(root);

    // Every pass of every reader adds the same sums.
    if (checksum[0] != checksum[2] || checksum[0] * _FILES_PASSES != checksum[1] * _READ_PASSES) {
        fprintf(stderr, "the three readers disagree\n");
        return 1;
    }
    printf("resources %d, %.1f MiB\n", _RESOURCES, total / 1048576.0);
    printf("write: wod %.3f s, 10000 files %.3f s, one file %.3f s\n", wodWrite, filesWrite, singleWrite);
    printf("read:  wod %.3f s, 10000 files %.3f s, one file %.3f s\n", wodRead, filesRead, singleRead);
    printf("wod-read-vs-plain-files %.2f\n", wodRead / filesRead);
    printf("wod-write-vs-plain-files %.2f\n", wodWrite / filesWrite);
    printf("wod-write-vs-single-file %.2f\n", wodWrite / singleWrite);
    printf("RATIO wod-read-vs-single-file %.2f <=1.5\n", wodRead / singleRead);
    return 0;
}
