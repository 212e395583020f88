// End to end: a folder published with `mctool manifest build`, served by the
// tests' loopback HTTP server, streamed back through the resource
// downloader and stored through the resource manager. The server can drop
// a connection in the middle of a chunk or send wrong bytes for a range.
#include "tests/support/HttpServer.h"
#include "tests/support/TestSupport.h"

#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "storage/DownloadRes.h"
#include "storage/ResourceDownloader.h"
#include "storage/ResourceManager.h"
#include "storage/ResourceManifest.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace {

// Fills a buffer with bytes from a linear congruential sequence seeded from seed, taking bits 16
// to 23 of the state for each byte. The same size and seed always give the same bytes, so
// SiteFiles can be rebuilt later and compared with what was stored.
std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        bytes[i] = (char)(x >> 16);
    }
    return bytes;
}

// The published site: names (as published) and their bytes. Sizes cross
// chunk boundaries in every way: a resource inside one chunk, across two,
// spanning several, and an empty one.
std::map<std::wstring, std::string> SiteFiles() {
    // Names starting with "high" go to the high-priority task and the rest go to the low one. The
    // run of 'd' bytes gives the compressed round something that shrinks.
    return {
        {L"high\\a.bin", Bytes(5000, 1)},
        {L"high\\b.bin", Bytes(70000, 2)},
        {L"high\\empty.txt", std::string()},
        {L"low\\big.bin", Bytes(400000, 3)},
        {L"low\\c.bin", Bytes(65536, 4)},
        {L"low\\d.txt", std::string(123457, 'd')},
        {L"low\\sub\\e.bin", Bytes(1, 5)},
    };
}

// The folder holds the site, the pack and the manifest for as long as the Published record lives.
// mPack and mManifest are the bytes read back from it.
struct Published {
    TempFolder mFolder;
    std::string mPack;
    ByteBuffer mManifest;
};

// Writes every site file and then runs mctool manifest build, adding --compress when asked. It
// returns false if any file cannot be written, the tool exits non-zero, the pack is empty or the
// manifest cannot be loaded.
bool Publish(Published& out, bool compress) {
    String site = out.mFolder.File(L"site");
    for (auto& file : SiteFiles()) {
        String path = FormatString(L"%ls\\%ls", site.Text(), file.first.c_str());
        String folder = path;
        // folder keeps the path up to its last backslash, which is the parent folder that
        // CreatePath must make. For example, site\low\sub\e.bin gives site\low\sub.
        folder.Erase((_dword)folder.FindLast(L'\\'));
        if (!Folders::CreatePath(folder) || !WriteFileBytes(path, file.second))
            return false;
    }
    std::vector<std::wstring> arguments = {L"manifest", L"build", Wide(site), Wide(out.mFolder.File(L"pack.bin")),
                                           Wide(out.mFolder.File(L"manifest.txt"))};
    if (compress)
        arguments.push_back(L"--compress");
    if (RunMctool(arguments).mExitCode != 0)
        return false;
    out.mPack = ReadFileBytes(out.mFolder.File(L"pack.bin"));
    // An empty pack counts as failure, so the later checks never run against nothing.
    return !out.mPack.empty() && Files::Load(out.mFolder.File(L"manifest.txt"), out.mManifest);
}

// A fresh storage layer: a manager with a memory archive, the published
// manifest and a resource downloader.
class StreamingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The count of live streams is taken here and checked again in TearDown, so a stream left
        // open by a test fails that test.
        mStreamsBefore = DataStream::LiveStreams();
        mManager = ResourceManager::Instance();
        // Resources are stored into a memory archive, and Stored reads them back from it.
        ASSERT_NE(nullptr, mManager->CreateMemoryArchive(L"", L""));
        mManifest = ResourceManifest::Create();
        mDownloader = ResourceDownloader::Create();
    }
    // The downloader is released first, then the manifest, and the manager last.
    void TearDown() override {
        mDownloader->Release();
        mManifest->Release();
        mManager->Release();
        EXPECT_EQ(mStreamsBefore, DataStream::LiveStreams());
    }

    // Returns "<absent>" when the manager cannot load the name. Otherwise it copies the raw bytes,
    // including any zero bytes, so they can be compared with the published ones.
    std::string Stored(StringPtr name) {
        ByteBuffer data;
        if (!mManager->LoadResourceData(name, data, false))
            return "<absent>";
        return std::string((const char*)data.Data(), data.Size());
    }
    // A task is done once it reports no unfinished names.
    bool Done(IDownloadTask* task) {
        Array<String> unfinished;
        task->GetUnfinishedNames(unfinished);
        return unfinished.Length() == 0;
    }
    // Runs both tasks to the end; the order in which they finished.
    std::string RunTasks(IDownloadTask* high, IDownloadTask* low) {
        // Polls every 10 ms for up to 6000 rounds, about a minute. A task adds its letter the
        // first time it is seen done. If both finish within one round, the result is "HL", because
        // high is checked first. On timeout the result has fewer than two letters.
        std::string order;
        for (int i = 0; i < 6000 && order.size() < 2; i++) {
            if (order.find('H') == std::string::npos && Done(high))
                order += 'H';
            if (order.find('L') == std::string::npos && Done(low))
                order += 'L';
            ::Sleep(10);
        }
        return order;
    }
    // Every file of the site is stored with the bytes it was published with.
    void CheckAllStored() {
        for (auto& file : SiteFiles()) {
            // The wide name is turned into the library's String type for the manager.
            String name = FormatString(L"%ls", file.first.c_str());
            EXPECT_TRUE(Stored(name) == file.second) << Wide(name) << " (" << Stored(name).size() << " bytes)";
        }
    }

    IResourceManager* mManager = nullptr;
    ResourceManifest* mManifest = nullptr;
    ResourceDownloader* mDownloader = nullptr;
    // This is compared in TearDown.
    _dword mStreamsBefore = 0;
};

} // namespace

TEST_F(StreamingEndToEnd, HighPriorityTaskFinishesFirstAndEveryResourceMatchesItsDigest) {
    // The same checks run once on a plain pack and once on a compressed one.
    for (bool compress : {false, true}) {
        Published site;
        ASSERT_TRUE(Publish(site, compress));
        ASSERT_TRUE(mManifest->LoadText(site.mManifest));
        ASSERT_EQ(SiteFiles().size(), mManifest->GetEntryCount());
        ASSERT_EQ(site.mPack.size(), mManifest->GetPackSize());
        // Every digest of the manifest is that of the bytes in the pack.
        for (auto& file : SiteFiles()) {
            _dword length = 0, offset = 0;
            Digest128 digest;
            String tags;
            ASSERT_TRUE(mManifest->Query(file.first.c_str(), length, offset, digest, tags));
            ASSERT_LE((size_t)offset + length, site.mPack.size());
            // The digest must cover the bytes as they lie in the pack, so in the compressed round
            // it covers the packed form.
            EXPECT_EQ(Digest::BlockFromScratch(site.mPack.data() + offset, length), digest);
        }
        HttpServer server;
        // The handler serves this copy, which lives as long as the server in this round.
        std::string pack = site.mPack;
        server.Handle("/pack.bin", [&pack](HttpExchange& ex) { ex.ServeContent(pack); });
        ASSERT_TRUE(server.Start());

        mDownloader->AddWebDownloader((server.WideUrl("/pack.bin") + L"?0").c_str(), nullptr);
        // Pausing before the tasks are created lets both tasks be queued before any fetch starts.
        // Otherwise the low task could start alone, and the "HL" order would not test priority.
        mDownloader->Pause();
        EXPECT_TRUE(mDownloader->IsPaused());
        IDownloadTask* low = mDownloader->CreateTask(IDownloadTask::_LOW, 1);
        IDownloadTask* high = mDownloader->CreateTask(IDownloadTask::_HIGH, 2);
        for (auto& file : SiteFiles())
            (file.first[0] == L'h' ? high : low)->AddResource(file.first.c_str(), L"");
        mDownloader->Resume();
        EXPECT_EQ("HL", RunTasks(high, low)) << (compress ? "compressed" : "plain");
        CheckAllStored();
        EXPECT_FLOAT_EQ(1.0f, low->GetProgress());
        // A total equal to the pack size means no byte was counted twice.
        EXPECT_EQ(pack.size(), (size_t)mDownloader->GetTotalBytes());
        // Every byte of the pack asked for once, in runs of whole chunks.
        std::vector<std::string> ranges = server.Ranges("/pack.bin");
        std::vector<std::pair<unsigned long long, unsigned long long>> asked;
        for (const std::string& range : ranges) {
            unsigned long long first = 0, last = 0;
            ASSERT_EQ(2, sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last)) << range;
            // Every range header starts on a 65536-byte chunk boundary and spans at most _MAX_RUN
            // chunks.
            EXPECT_EQ(0u, first % 65536) << range;
            EXPECT_LE(last - first + 1, 65536ull * ResourceDownloader::_MAX_RUN) << range;
            asked.push_back({first, last});
        }
        // Sorted, the ranges must follow one another with no gap and no overlap, starting at 0.
        // For example, 0-131071 must be followed by a range starting at 131072.
        std::sort(asked.begin(), asked.end());
        unsigned long long next = 0;
        for (const auto& range : asked) {
            EXPECT_EQ(next, range.first);
            next = range.second + 1;
        }
        EXPECT_EQ(pack.size(), next);
        // Fewer requests than chunks means at least one request asked for a run of several chunks.
        // A 300000-byte pack has 5 chunks, so it must be fetched in 4 requests or fewer.
        EXPECT_LT(ranges.size(), (pack.size() + 65535) / 65536);
        mDownloader->ReleaseTask(high);
        mDownloader->ReleaseTask(low);
        mDownloader->RemoveAllDownloaders();
        mDownloader->ResetTotalBytes();
        // The next round publishes another pack, with a size of its own.
        mDownloader->ReleaseChunkTable();
        // A fresh archive keeps bytes stored in the plain round from satisfying the compressed
        // round's checks.
        mManager->CloseAllArchives();
        ASSERT_NE(nullptr, mManager->CreateMemoryArchive(L"", L""));
        server.Stop();
    }
}

TEST_F(StreamingEndToEnd, DroppedConnectionsAndWrongBytesAreRecoveredByRanges) {
    Published site;
    ASSERT_TRUE(Publish(site, false));
    ASSERT_TRUE(mManifest->LoadText(site.mManifest));
    HttpServer server;
    std::string pack = site.mPack;
    // The counter is atomic, so each request gets its own index even if the server handles
    // requests on more than one thread.
    std::atomic<int> served(0);
    // Request 0 is cut in the middle of its chunk, request 2 carries the
    // right range header with wrong bytes; the rest are served properly.
    server.Handle("/pack.bin", [&](HttpExchange& ex) {
        int index = served++;
        unsigned long long first = 0, last = 0;
        sscanf(ex.mRange.c_str(), "bytes=%llu-%llu", &first, &last);
        std::string body = pack.substr((size_t)first, (size_t)(last - first + 1));
        // The 206 response is written by hand, so Content-Length always promises the whole range,
        // even when the body is cut.
        std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                           std::to_string(pack.size()) + "\r\n\r\n";
        if (index == 0) {
            // Only half of the promised body is sent before the connection closes, so the client
            // sees a short read in the middle of a chunk.
            ex.Send(head + body.substr(0, body.size() / 2));
            ex.mClose = true;
        } else if (index == 2) {
            // Every 97th byte has one bit flipped. The length and headers stay right, so only a
            // digest check can tell.
            for (size_t i = 0; i < body.size(); i += 97)
                body[i] ^= 0x20;
            ex.Send(head + body);
        } else {
            ex.Send(head + body);
        }
    });
    ASSERT_TRUE(server.Start());
    LogCapture log;
    mDownloader->AddWebDownloader((server.WideUrl("/pack.bin") + L"?0").c_str(), nullptr);
    IDownloadTask* low = mDownloader->CreateTask(IDownloadTask::_LOW, 1);
    IDownloadTask* high = mDownloader->CreateTask(IDownloadTask::_HIGH, 2);
    for (auto& file : SiteFiles())
        (file.first[0] == L'h' ? high : low)->AddResource(file.first.c_str(), L"");
    // Only completion is checked here, not the order in which the tasks finished.
    EXPECT_EQ(2u, RunTasks(high, low).size());
    CheckAllStored();
    std::vector<std::string> ranges = server.Ranges("/pack.bin");
    // At least three requests are needed: the cut one, its resumption and the one with wrong
    // bytes.
    ASSERT_GE(ranges.size(), 3u);
    std::vector<std::pair<unsigned long long, unsigned long long>> asked;
    for (const std::string& range : ranges) {
        unsigned long long first = 0, last = 0;
        ASSERT_EQ(2, sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last)) << range;
        asked.push_back({first, last});
    }
    // The rest of the cut range was asked for again, from where it broke off.
    EXPECT_GT(asked[1].first, asked[0].first);
    EXPECT_EQ(asked[0].second, asked[1].second);
    // The wrong bytes failed a digest and were fetched again.
    EXPECT_TRUE(log.ErrorsHave(L"[DL] Bad checksum : "));
    // Some later request must cover the start of the range whose bytes were wrong.
    bool again = false;
    for (size_t i = 3; i < asked.size(); i++)
        again = again || (asked[i].first <= asked[2].first && asked[2].first <= asked[i].second);
    EXPECT_TRUE(again);
    mDownloader->ReleaseTask(high);
    mDownloader->ReleaseTask(low);
    mDownloader->RemoveAllDownloaders();
    server.Stop();
}

TEST_F(StreamingEndToEnd, ServerThatAlwaysLiesNeverGetsAResourceStored) {
    Published site;
    ASSERT_TRUE(Publish(site, false));
    ASSERT_TRUE(mManifest->LoadText(site.mManifest));
    HttpServer server;
    std::string lies = site.mPack;
    // One bit is flipped every 1000 bytes. Both resources below are longer than 1000 bytes, so
    // each contains at least one wrong byte.
    for (size_t i = 0; i < lies.size(); i += 1000)
        lies[i] ^= 1;
    server.Handle("/pack.bin", [&lies](HttpExchange& ex) { ex.ServeContent(lies); });
    ASSERT_TRUE(server.Start());
    LogCapture log;
    mDownloader->AddWebDownloader((server.WideUrl("/pack.bin") + L"?0").c_str(), nullptr);
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 1);
    task->AddResource(L"high\\b.bin", L"");
    task->AddResource(L"low\\c.bin", L"");
    int failures = 0;
    // Failures are recounted from the whole log each round, for up to about 20 s, until four bad
    // checksums are seen.
    for (int i = 0; i < 2000 && failures < 4; i++) {
        failures = 0;
        for (const std::wstring& line : log.Errors())
            failures += line.find(L"[DL] Bad checksum : ") != std::wstring::npos;
        ::Sleep(10);
    }
    EXPECT_GE(failures, 4);
    // Removing the downloaders stops further fetches before the archive is checked.
    mDownloader->RemoveAllDownloaders();
    EXPECT_EQ("<absent>", Stored(L"high\\b.bin"));
    EXPECT_EQ("<absent>", Stored(L"low\\c.bin"));
    // Wrong bytes must never be stored, so progress stays below complete.
    EXPECT_LT(task->GetProgress(), 1.0f);
    mDownloader->ReleaseTask(task);
    server.Stop();
}

TEST_F(StreamingEndToEnd, DirectAddressesAreFetchedWholeAndStoredUnderTheirFlatName) {
    HttpServer server;
    std::string picture = Bytes(3000, 9);
    server.Handle("/img/A.png", [&picture](HttpExchange& ex) { ex.ServeContent(picture); });
    ASSERT_TRUE(server.Start());
    std::wstring url = server.WideUrl("/img/A.png");
    // The manifest knows the flat name's digest, as a publisher would list it.
    ASSERT_TRUE(mManifest->Set(url.c_str(), ManifestTable::_UNKNOWN, ManifestTable::_UNKNOWN,
                               Digest::BlockFromScratch(picture.data(), (_dword)picture.size()), L""));
    // The downloader is added with an empty address, and the resource added below is a full
    // address of its own.
    mDownloader->AddWebDownloader(L"", nullptr);
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 1);
    task->AddResource(url.c_str(), L"");
    for (int i = 0; i < 2000 && !Done(task); i++)
        ::Sleep(10);
    EXPECT_TRUE(Done(task));
    String flat = ResourceName::Canonical(L"", url.c_str());
    // The stored name is a flat name derived from the address, and it contains no "http".
    EXPECT_EQ(std::wstring::npos, Wide(flat).find(L"http"));
    EXPECT_TRUE(Stored(flat) == picture);
    // One request means the file was fetched whole, not in ranges.
    EXPECT_EQ(1, server.RequestCount("/img/A.png"));
    mDownloader->ReleaseTask(task);
    mDownloader->RemoveAllDownloaders();
    server.Stop();
}

TEST_F(StreamingEndToEnd, RemovedDownloaderGivesBackTheFetchItWasRunning) {
    HttpServer server;
    // The first answer stalls until the server stops; later ones come at once.
    server.Handle("/slow.bin", [](HttpExchange& ex) {
        // Only the first request stalls, so a fetch made after the downloader is removed is
        // answered at once.
        if (ex.mIndex == 0)
            ex.Wait(60000);
        ex.ServeContent("finally");
    });
    ASSERT_TRUE(server.Start());
    std::wstring url = server.WideUrl("/slow.bin");
    mDownloader->AddWebDownloader(L"", nullptr);
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 1);
    task->AddResource(url.c_str(), L"");
    // The cast relies on CreateTask returning a DownloadTask, which gives direct access to the
    // resource's state.
    DownloadRes* res = static_cast<DownloadTask*>(task)->Resources()[0];
    // Waits until the stalled fetch has reached the server before removing the downloader.
    for (int i = 0; i < 2000 && server.RequestCount("/slow.bin") == 0; i++)
        ::Sleep(10);
    ASSERT_EQ(1, server.RequestCount("/slow.bin"));
    mDownloader->RemoveAllDownloaders();
    EXPECT_EQ(0u, mDownloader->GetDownloaderCount());
    {
        // The resource's fields are read and written under the downloader's lock.
        StorageLockScope scope(mDownloader->Lock());
        // Only the task holds the resource now, and it is marked as not requested, so another
        // downloader may fetch it.
        EXPECT_EQ(1u, res->mReferences);
        EXPECT_FALSE(res->mRequested);
        // mRetryTick is zeroed before the new downloader is added.
        res->mRetryTick = 0;
    }
    // Another downloader takes the resource up again.
    mDownloader->AddWebDownloader(L"", nullptr);
    for (int i = 0; i < 2000 && !Done(task); i++)
        ::Sleep(10);
    // Request 1 is answered with "finally" at once, and it is stored under the flat name.
    EXPECT_EQ("finally", Stored(ResourceName::Canonical(L"", url.c_str())));
    mDownloader->ReleaseTask(task);
    mDownloader->RemoveAllDownloaders();
    server.Stop();
}
