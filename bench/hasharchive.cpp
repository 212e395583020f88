// Hash archive against plain files: 10,000 resources of mixed sizes are
// written into a .wod archive, into 10,000 files and into one file, then read
// back whole through each, in the same shuffled order. The goal is that a
// lookup by name plus a pack stream read costs little more than a positioned
// read from one plain file. Opening the archive (reading and checking its
// record table) is timed on its own line; the ratio times lookup and read.
#include "bench/Median.h"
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
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

const int _RESOURCES = 10000;
const int _READ_ROUNDS = 15;
const int _OPEN_ROUNDS = 9;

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

    // ---- opening: the archive reads and checks its 16,384-record table ----------
    std::vector<double> opens;
    for (int round = 0; round < _OPEN_ROUNDS; round++) {
        double start = Now();
        HashArchive archive(&lock, L"");
        bool opened = archive.Open(wodPath, false, 0, 0);
        opens.push_back(Now() - start);
        if (!opened || archive.Enumerate(_null, _null, _null) != _RESOURCES) {
            fprintf(stderr, "cannot open the archive\n");
            return 1;
        }
    }

    // ---- reading: lookup by name and the read itself, against positioned
    // reads from one plain file. Both sides are open before the clock starts,
    // read every resource whole into the same place of a buffer of the same
    // size, in the same shuffled order, taking turns at going first; each
    // round's bytes are compared whole with what was written. ---------------------
    std::vector<_byte> expected(total), landed(total);
    for (const Resource& r : resources) {
        Fill(buffer, r);
        if (r.mSize != 0)
            memcpy(&expected[r.mOffset], buffer.data(), r.mSize);
    }
    HashArchive archive(&lock, L"");
    DiskFile* single = DiskFile::Open(singlePath, DiskFile::_READ_ONLY);
    if (!archive.Open(wodPath, false, 0, 0) || single == _null) {
        fprintf(stderr, "cannot open the archive or the one file\n");
        return 1;
    }
    auto readArchive = [&]() {
        double start = Now();
        for (int i : order) {
            const Resource& r = resources[i];
            IDataStream* stream = archive.LoadResource(r.mName);
            if (stream == _null || stream->GetSize() != r.mSize || !stream->Read(&landed[r.mOffset], r.mSize, 0))
                return -1.0;
            DataStream::Release(stream);
        }
        return Now() - start;
    };
    auto readSingle = [&]() {
        double start = Now();
        for (int i : order) {
            const Resource& r = resources[i];
            if (!single->ReadAt(r.mOffset, &landed[r.mOffset], r.mSize))
                return -1.0;
        }
        return Now() - start;
    };
    // Every byte of every resource, after each round (the clock stopped).
    auto checkRound = [&](double seconds, const char* who) {
        bool whole = seconds >= 0 && memcmp(landed.data(), expected.data(), total) == 0;
        if (!whole)
            fprintf(stderr, "%s read wrong bytes\n", who);
        memset(landed.data(), 0, total);
        return whole;
    };
    std::vector<double> wodReads, singleReads;
    for (int round = 0; round < _READ_ROUNDS; round++) {
        for (int side = 0; side < 2; side++) {
            bool archiveTurn = (side == 0) == (round % 2 == 0);
            double seconds = archiveTurn ? readArchive() : readSingle();
            if (!checkRound(seconds, archiveTurn ? "the archive" : "the one file"))
                return 1;
            (archiveTurn ? wodReads : singleReads).push_back(seconds);
        }
    }
    delete single;
    double wodRead = Median(wodReads), singleRead = Median(singleReads);

    // The 10,000 files take a second or more per pass: one pass, for context.
    double filesRead = 0;
    buffer.resize(65536);
    {
        double start = Now();
        for (int i : order) {
            String path = FormatString(L"%ls\\%02d\\%05d.bin", files.Text(), i % 100, i);
            if (!ReadPlain(path, buffer, resources[i].mSize) ||
                memcmp(buffer.data(), &expected[resources[i].mOffset], resources[i].mSize) != 0) {
                fprintf(stderr, "the plain files read wrong bytes\n");
                return 1;
            }
        }
        filesRead = Now() - start;
    }
    Folders::DeleteTree(root);

    printf("resources %d, %.1f MiB\n", _RESOURCES, total / 1048576.0);
    printf("write: wod %.3f s, 10000 files %.3f s, one file %.3f s\n", wodWrite, filesWrite, singleWrite);
    printf("open: wod with 16384 records %.3f ms (median of %d)\n", Median(opens) * 1000, _OPEN_ROUNDS);
    printf("read (median of %d rounds): wod %.3f s (%.2f us per resource), one file %.3f s (%.2f us), "
           "10000 files %.3f s\n",
           _READ_ROUNDS, wodRead, wodRead * 1e6 / _RESOURCES, singleRead, singleRead * 1e6 / _RESOURCES, filesRead);
    printf("wod-read-vs-plain-files %.2f\n", wodRead / filesRead);
    printf("wod-write-vs-plain-files %.2f\n", wodWrite / filesWrite);
    printf("wod-write-vs-single-file %.2f\n", wodWrite / singleWrite);
    printf("RATIO wod-read-vs-single-file %.2f <=1.3\n", wodRead / singleRead);
    return 0;
}
