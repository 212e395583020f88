// Streaming a pack through the resource downloader (64 KiB chunks, every
// resource checked against its digest and stored in a memory archive)
// against one plain libcurl download of the same pack, from the same
// loopback server in the same run.
//
// The reference is what a careful engineer would write with libcurl alone:
// one transfer with the engine's receive buffer size into a target reserved
// from the announced Content-Length. The streaming side's clock runs from
// the task's creation until its last resource is stored; the reference's
// until its handle is closed. Both sides' bytes are compared with the pack
// after timing (the streaming side resource by resource, out of the
// archive). Rounds alternate which side goes first; the median counts.
// Each round also times the resources' digests alone on one thread (the
// check the streaming side must make and the plain download does not) and
// the floor of any checked download: the plain download with the digests
// run beside it on a second thread as each resource's bytes come in.
#include "bench/Median.h"
#include "tests/support/HttpServer.h"
// After the server, which brings in the sockets header before windows.h.
#include "bench/PlainCurl.h"
#include "bench/ProcessCpu.h"

#include "common/Digest.h"
#include "common/Time.h"
#include "platform/WebRequest.h"
#include "storage/ResourceDownloader.h"
#include "storage/ResourceManager.h"
#include "storage/ResourceManifest.h"

#include <curl/curl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

const size_t kPackSize = 100u << 20;
const int kRounds = 5;
// Downloaders streaming side by side, each on its own connection
// (MC_STREAM_DOWNLOADERS overrides, for trying others).
int gDownloaders = 4;

struct Resource {
    std::wstring mName;
    _dword mOffset;
    _dword mLength;
};

// Resources of assorted sizes (a few KiB to a few MiB) back to back, so
// chunks hold several resources and resources span several chunks.
std::vector<Resource> Layout() {
    std::vector<Resource> resources;
    _dword offset = 0;
    unsigned x = 12345;
    for (int i = 0; offset < kPackSize; i++) {
        x = x * 1103515245u + 12345u;
        _dword length = 4096 + (x >> 8) % (3u << 20);
        if (offset + length > kPackSize)
            length = (_dword)kPackSize - offset;
        resources.push_back({L"res\\" + std::to_wstring(i) + L".bin", offset, length});
        offset += length;
    }
    return resources;
}

bool AllFinished(IDownloadTask* task) {
    Array<String> unfinished;
    task->GetUnfinishedNames(unfinished);
    return unfinished.Length() == 0;
}

// Streams the whole pack; false when it did not finish within a minute or
// a resource came back wrong.
double Stream(const std::wstring& url, const std::vector<Resource>& resources, const std::string& pack,
              bool* correct) {
    IResourceManager* manager = ResourceManager::Instance();
    manager->CreateMemoryArchive(L"", L"");
    ResourceDownloader* downloader = ResourceDownloader::Create();
    _qword start = Time::Counter();
    IDownloadTask* task = downloader->CreateTask(IDownloadTask::_NORMAL, 1);
    task->AddAllResources();
    for (int i = 0; i < gDownloaders; i++)
        downloader->AddWebDownloader((url + L"?0").c_str(), nullptr);
    _dword deadline = Time::Tick() + 60000;
    while (!AllFinished(task) && (int)(Time::Tick() - deadline) < 0)
        ::Sleep(1);
    double ms = Time::ElapsedMs(start, Time::Counter());
    *correct = AllFinished(task);
    downloader->RemoveAllDownloaders();
    downloader->ReleaseTask(task);
    downloader->Release();
    // Checked after the clock stopped.
    for (const Resource& res : resources) {
        ByteBuffer data;
        if (!manager->LoadResourceData(res.mName.c_str(), data, false) || data.Size() != res.mLength ||
            memcmp(data.Data(), pack.data() + res.mOffset, res.mLength) != 0) {
            *correct = false;
            break;
        }
    }
    manager->Release();
    return ms;
}

// The least a checked download must do, done as plainly as it can be: the
// plain download on one connection into a block reserved for the pack, with
// a second thread that digests each resource as soon as its last byte is
// in, nothing stored and nothing else kept. The clock stops when both are
// done; false in *correct when a byte or a digest came out wrong.
struct Overlapped {
    char* mBlock;
    size_t mCapacity;
    SRWLOCK mLock;
    CONDITION_VARIABLE mMore;
    size_t mReceived;
    bool mEnded;
    const std::vector<Resource>* mResources;
    const std::vector<Digest128>* mDigests;
    bool mSame;
};

size_t OverlappedWrite(char* bytes, size_t size, size_t count, void* data) {
    Overlapped* o = (Overlapped*)data;
    size_t total = size * count;
    if (o->mReceived + total > o->mCapacity)
        return 0;
    memcpy(o->mBlock + o->mReceived, bytes, total);
    ::AcquireSRWLockExclusive(&o->mLock);
    o->mReceived += total;
    ::ReleaseSRWLockExclusive(&o->mLock);
    ::WakeConditionVariable(&o->mMore);
    return total;
}

DWORD WINAPI OverlappedDigests(void* data) {
    Overlapped* o = (Overlapped*)data;
    const std::vector<Resource>& resources = *o->mResources;
    for (size_t i = 0; i < resources.size(); i++) {
        size_t end = (size_t)resources[i].mOffset + resources[i].mLength;
        ::AcquireSRWLockExclusive(&o->mLock);
        while (o->mReceived < end && !o->mEnded)
            ::SleepConditionVariableSRW(&o->mMore, &o->mLock, INFINITE, 0);
        bool there = o->mReceived >= end;
        ::ReleaseSRWLockExclusive(&o->mLock);
        if (!there) {
            o->mSame = false;
            return 0;
        }
        if (Digest::BlockFromScratch((const _byte*)o->mBlock + resources[i].mOffset, resources[i].mLength) !=
            (*o->mDigests)[i])
            o->mSame = false;
    }
    return 0;
}

double OverlappedCheck(const std::string& url, const std::vector<Resource>& resources,
                       const std::vector<Digest128>& digests, const std::string& pack, bool* correct) {
    Overlapped o = {};
    o.mResources = &resources;
    o.mDigests = &digests;
    o.mSame = true;
    ::InitializeSRWLock(&o.mLock);
    ::InitializeConditionVariable(&o.mMore);
    _qword start = Time::Counter();
    o.mCapacity = pack.size();
    o.mBlock = (char*)malloc(o.mCapacity);
    HANDLE digester = ::CreateThread(nullptr, 0, OverlappedDigests, &o, 0, nullptr);
    CURL* curl = curl_easy_init();
    CURLcode result = PlainPerform(curl, url, OverlappedWrite, &o);
    curl_easy_cleanup(curl);
    ::AcquireSRWLockExclusive(&o.mLock);
    o.mEnded = true;
    ::ReleaseSRWLockExclusive(&o.mLock);
    ::WakeConditionVariable(&o.mMore);
    ::WaitForSingleObject(digester, INFINITE);
    double ms = Time::ElapsedMs(start, Time::Counter());
    ::CloseHandle(digester);
    *correct = result == CURLE_OK && o.mSame && o.mReceived == pack.size() &&
               memcmp(o.mBlock, pack.data(), pack.size()) == 0;
    free(o.mBlock);
    return ms;
}

} // namespace

int main() {
    if (const char* count = getenv("MC_STREAM_DOWNLOADERS"))
        gDownloaders = atoi(count) > 0 ? atoi(count) : gDownloaders;
    std::string pack(kPackSize, '\0');
    unsigned x = 1;
    for (size_t i = 0; i < kPackSize; i += 4) {
        x = x * 1664525u + 1013904223u;
        memcpy(&pack[i], &x, 4);
    }
    std::vector<Resource> resources = Layout();
    ResourceManifest* manifest = ResourceManifest::Create();
    std::vector<Digest128> manifestDigests;
    for (const Resource& res : resources) {
        manifestDigests.push_back(Digest::BlockFromScratch(pack.data() + res.mOffset, res.mLength));
        manifest->Set(res.mName.c_str(), res.mLength, res.mOffset, manifestDigests.back(), L"");
    }
    if (manifest->GetPackSize() != kPackSize) {
        printf("manifest does not cover the pack\n");
        return 1;
    }

    HttpServer server;
    server.Handle("/pack", [&pack](HttpExchange& ex) { ex.ServeContent(pack); });
    if (!server.Start()) {
        printf("server did not start\n");
        return 1;
    }
    // The engine's first handle initialises libcurl for both sides.
    Web::FreeTransferHandle(Web::NewTransferHandle(false));
    std::string url = server.Url("/pack");
    std::wstring wideUrl = server.WideUrl("/pack");

    std::vector<double> plain, streamed, digests, plainCpu, streamedCpu, overlapped;
    bool correct = true;
    {
        // A warm-up pair, not counted.
        std::string body;
        PlainTransfer(url, nullptr, &body);
        bool ok = false;
        Stream(wideUrl, resources, pack, &ok);
    }
    for (int round = 0; round < kRounds; round++) {
        bool streamFirst = (round & 1) != 0;
        for (int step = 0; step < 2; step++) {
            bool streaming = (step == 0) == streamFirst;
            if (streaming) {
                bool ok = false;
                double cpu = ProcessCpuSeconds();
                streamed.push_back(Stream(wideUrl, resources, pack, &ok));
                streamedCpu.push_back((ProcessCpuSeconds() - cpu) * 1000);
                if (!ok) {
                    printf("round %d: streamed resources came back wrong or late\n", round);
                    correct = false;
                }
            } else {
                std::string body;
                double cpu = ProcessCpuSeconds();
                plain.push_back(PlainTransfer(url, nullptr, &body));
                plainCpu.push_back((ProcessCpuSeconds() - cpu) * 1000);
                if (body.size() != pack.size() || body != pack) {
                    printf("round %d: plain download came back wrong (%zu bytes)\n", round, body.size());
                    correct = false;
                }
            }
        }
        // The check the streaming side cannot skip: every resource's digest,
        // timed alone on this thread, as a floor beside the two sides.
        {
            _qword start = Time::Counter();
            bool same = true;
            for (const Resource& res : resources)
                same = same && Digest::BlockFromScratch(pack.data() + res.mOffset, res.mLength) ==
                                   manifestDigests[&res - &resources[0]];
            digests.push_back(Time::ElapsedMs(start, Time::Counter()));
            if (!same) {
                printf("round %d: the digests of the pack changed\n", round);
                correct = false;
            }
        }
        {
            bool ok = false;
            overlapped.push_back(OverlappedCheck(url, resources, manifestDigests, pack, &ok));
            if (!ok) {
                printf("round %d: the overlapped check came back wrong\n", round);
                correct = false;
            }
        }
        printf("round %d: plain %.1f ms, streamed %.1f ms, digests alone %.1f ms, overlapped %.1f ms\n", round,
               plain.back(), streamed.back(), digests.back(), overlapped.back());
        fflush(stdout);
    }
    server.Stop();
    manifest->Release();
    if (!correct)
        return 1;

    double mb = (double)kPackSize / (1 << 20);
    double p = Median(plain), s = Median(streamed);
    printf("%d MiB pack, %zu resources, %d rounds, medians; %d downloaders of 64 KiB chunks; receive buffer %d KiB "
           "on both sides\n",
           (int)mb, resources.size(), kRounds, gDownloaders, Web::_RECEIVE_BUFFER / 1024);
    printf("plain libcurl download  %8.1f ms  %8.1f MB/s\n", p, mb * 1000 / p);
    printf("resource downloader     %8.1f ms  %8.1f MB/s\n", s, mb * 1000 / s);
    double d = Median(digests), c = Median(plainCpu);
    printf("digests alone, one core %8.1f ms  %8.1f MB/s (plain / digests alone: %.2f)\n", d, mb * 1000 / d, p / d);
    // The process's CPU time only: under Wine the socket work of both sides
    // also runs in the single-threaded wineserver, which this does not count.
    printf("plain download CPU %.1f ms over %.1f ms (this process's threads, the server's too)\n", c, p);
    printf("resource downloader CPU %.1f ms over %.1f ms (with the check of what it stored, after its clock)\n",
           Median(streamedCpu), s);
    // What the goal asks is only reachable when the plain download with its
    // digests overlapped on a second thread (no bookkeeping, nothing stored)
    // can reach it.
    double v = Median(overlapped);
    printf("plain download with its digests overlapped on a second thread, nothing stored: %.1f ms, plain / that: "
           "%.2f (the most a checked download reaches here)\n",
           v, p / v);
    printf("RATIO streaming-vs-plain-download %.2f >=0.8\n", p / s);
    return 0;
}
