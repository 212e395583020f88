// The resource downloader driven by hand: a recording downloader stands in
// for the network, so the scheduler's choices and the chunk bookkeeping can
// be checked step by step.
#include "tests/support/TestSupport.h"

#include "common/Digest.h"
#include "storage/DownloadRes.h"
#include "storage/Downloader.h"
#include "storage/ResourceDownloader.h"
#include "storage/ResourceManager.h"
#include "storage/ResourceManifest.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Records what the scheduler asks for; never runs a thread.
class RecordingDownloader : public IDownloader {
public:
    explicit RecordingDownloader(const wchar_t* source) : mSource(source) {}
    StringPtr GetSource() override { return mSource; }
    void SetIdleCallback(DownloaderIdleCallback, void*) override {}
    void SetProgressCallback(DownloaderDataCallback, void*) override {}
    // Pack ranges come from the scheduler with no context, which matches Deliver routing pack
    // bytes with nullptr.
    void RequestRange(void* context, _dword begin, _dword end) override {
        mRanges.push_back({begin, end});
        EXPECT_EQ(nullptr, context);
    }
    // The context is kept so a test can route the file's body back under the same request through
    // mFileContexts.
    void RequestFile(void* context, StringPtr name, StringPtr) override {
        mFiles.push_back(Wide(String(name)));
        mFileContexts.push_back(context);
    }
    void OnData(DownloadRequest*, const _byte*, _dword, _dword) override {}
    bool Process(DownloadRequest*) override { return false; }

    String mSource;
    std::vector<std::pair<_dword, _dword>> mRanges;
    std::vector<std::wstring> mFiles;
    std::vector<void*> mFileContexts;
};

// Produces deterministic pack content. The i >> 9 term shifts the pattern every 512 bytes, so the
// bytes do not repeat every 256 as i * 7 alone would, and a misplaced byte changes a digest.
std::string PackBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char)(i * 7 + (i >> 9) + 3);
    return bytes;
}

Digest128 DigestOf(const std::string& bytes) { return Digest::BlockFromScratch(bytes.data(), (_dword)bytes.size()); }

class ResourceDownloaderTest : public ::testing::Test {
protected:
    // The live stream count is taken before anything else, so TearDown can check that every stream
    // the test opened was released. The manager gets a memory archive before the downloader is
    // created.
    void SetUp() override {
        mStreamsBefore = DataStream::LiveStreams();
        mManager = ResourceManager::Instance();
        ASSERT_NE(nullptr, mManager->CreateMemoryArchive(L"", L""));
        mManifest = ResourceManifest::Create();
        mDownloader = ResourceDownloader::Create();
    }
    // A test may release the downloader itself and null the pointer. Once the downloader is gone,
    // Current must be null; the manifest and manager are released after that.
    void TearDown() override {
        if (mDownloader != nullptr)
            mDownloader->Release();
        EXPECT_EQ(nullptr, ResourceDownloader::Current());
        mManifest->Release();
        mManager->Release();
        EXPECT_EQ(mStreamsBefore, DataStream::LiveStreams());
    }

    // A resource of the pack: its bytes are pack[offset, offset + length).
    void Publish(const wchar_t* name, _dword offset, _dword length, const wchar_t* tags = L"") {
        // The digest is taken from the same slice of mPack that Deliver later routes, so an
        // unaltered delivery matches it.
        ASSERT_TRUE(mManifest->Set(name, length, offset, DigestOf(mPack.substr(offset, length)), tags));
    }
    void Deliver(_dword begin, _dword end) {
        // Routes mPack[begin, end) with a null context and begin as the pack offset, the same way
        // a requested pack range's bytes come back.
        mDownloader->Route(nullptr, (const _byte*)mPack.data() + begin, end - begin, begin);
    }
    std::string Stored(const wchar_t* name) {
        ByteBuffer data;
        if (!mManager->LoadResourceData(name, data, false))
            return "<absent>";
        return std::string((const char*)data.Data(), data.Size());
    }
    DownloadRes* ResOf(IDownloadTask* task, _dword index) {
        return static_cast<DownloadTask*>(task)->Resources()[index];
    }
    // Each fragment (offset, flag) starts a span that runs to the next fragment's offset. In these
    // tests, flag 0 marks bytes still missing and -1 marks received bytes or the chunk's end. For
    // example, {0,0},{1000,-1},{2000,0},{65536,-1} means 0..1000 and 2000..65536 are missing. The
    // result is empty once the chunk no longer exists.
    std::vector<std::pair<_dword, int>> Frags(_dword chunk) {
        std::vector<std::pair<_dword, int>> frags;
        if (const ResourceDownloader::Chunk* c = mDownloader->GetChunk(chunk))
            for (const ResourceDownloader::Fragment& f : c->mFrags)
                frags.push_back({f.mOffset, f.mFlag});
        return frags;
    }

    // Tests may replace mPack before publishing anything, since both Publish and Deliver read it.
    std::string mPack = PackBytes(300000);
    IResourceManager* mManager = nullptr;
    ResourceManifest* mManifest = nullptr;
    ResourceDownloader* mDownloader = nullptr;
    _dword mStreamsBefore = 0;
};

} // namespace

TEST_F(ResourceDownloaderTest, ResourceCoversTheChunksItsBytesLieIn) {
    // Chunks are 65536 bytes. The first case covers bytes 65530..65539, which straddle chunks 0
    // and 1. The last case covers 131071..196608 inclusive: 131071 / 65536 = 1 and 196608 / 65536
    // = 3, so it lists chunks 1, 2 and 3.
    struct Case {
        _dword offset, length;
        std::vector<_dword> chunks;
    } cases[] = {
        {65530, 10, {0, 1}},
        {0, 65536, {0}},
        {65536, 1, {1}},
        {131071, 65538, {1, 2, 3}},
    };
    // Publishes bytes up to 262244, so the published data reaches chunk 4, the last chunk the loop
    // inspects.
    Publish(L"pad", 0, 262144 + 100);
    for (const Case& c : cases) {
        std::wstring name = L"r" + std::to_wstring(c.offset) + L"_" + std::to_wstring(c.length);
        Publish(name.c_str(), c.offset, c.length);
        IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
        task->AddResource(name.c_str(), L"");
        for (_dword chunk = 0; chunk < 5; chunk++) {
            bool listed = false;
            if (const ResourceDownloader::Chunk* entry = mDownloader->GetChunk(chunk))
                for (const ResourceDownloader::ChunkRes& r : entry->mReses)
                    listed = listed || r.mRes == ResOf(task, 0);
            bool expected = std::find(c.chunks.begin(), c.chunks.end(), chunk) != c.chunks.end();
            EXPECT_EQ(expected, listed) << "offset " << c.offset << " length " << c.length << " chunk " << chunk;
        }
        // ReleaseTask takes the pointer by reference and clears it.
        mDownloader->ReleaseTask(task);
        EXPECT_EQ(nullptr, task);
    }
}

TEST_F(ResourceDownloaderTest, ChunkTableHasOneChunkPastThePackAndClipsTheLastEnd) {
    struct Case {
        _dword packSize, count;
    } cases[] = {{65536, 2}, {65535, 1}, {65537, 2}, {200000, 4}};
    for (const Case& c : cases) {
        mDownloader->CreateChunkTable(c.packSize);
        EXPECT_EQ(c.count, mDownloader->ChunkCount()) << c.packSize;
        mDownloader->ReleaseChunkTable();
    }
    // Both chunks of a 100000-byte pack go in one range that ends at the
    // pack's end; asked for again, a chunk goes alone.
    Publish(L"a", 0, 100000);
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    task->AddResource(L"a", L"");
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    mDownloader->Schedule(&web);
    ASSERT_EQ(2u, web.mRanges.size());
    EXPECT_EQ(std::make_pair(0u, 100000u), web.mRanges[0]);
    EXPECT_EQ(std::make_pair(0u, 65536u), web.mRanges[1]);
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, AdjacentChunksOfATaskGoInOneRangeUpToTheRunLimit) {
    const _dword run = ResourceDownloader::_MAX_RUN;
    // The pack gets run + 7 chunks, so each resource published after big has its own chunk.
    mPack = PackBytes(65536 * (run + 7));
    // One resource of run + 4 chunks, then two small ones of the same task
    // right after it, then one of another task.
    Publish(L"big", 0, 65536 * (run + 4));
    Publish(L"next", 65536 * (run + 4), 65536);
    Publish(L"after", 65536 * (run + 5), 100);
    Publish(L"other", 65536 * (run + 6), 100);
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    task->AddResource(L"big", L"");
    task->AddResource(L"next", L"");
    task->AddResource(L"after", L"");
    IDownloadTask* other = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    other->AddResource(L"other", L"");
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    mDownloader->Schedule(&web);
    mDownloader->Schedule(&web);
    ASSERT_EQ(3u, web.mRanges.size());
    // A single range stops after _MAX_RUN chunks even though big continues.
    EXPECT_EQ(std::make_pair(0u, 65536u * run), web.mRanges[0]);
    // The rest of the resource runs on into the task's next resources, but
    // not into another task's chunk.
    EXPECT_EQ(std::make_pair(65536u * run, 65536u * (run + 6)), web.mRanges[1]);
    // The last range ends 100 bytes into its chunk, where the last published resource ends, not at
    // the end of mPack.
    EXPECT_EQ(std::make_pair(65536u * (run + 6), 65536u * (run + 6) + 100), web.mRanges[2]);
    // Every chunk of a run is marked requested once.
    for (_dword c = 0; c < run + 7; c++) {
        // The chunk table is read under the downloader's lock. Flag 1 is what the tests see for a
        // chunk that has been requested.
        StorageLockScope scope(mDownloader->Lock());
        const ResourceDownloader::Chunk* chunk = mDownloader->GetChunk(c);
        ASSERT_NE(nullptr, chunk) << c;
        EXPECT_EQ(1, chunk->mFlag) << c;
    }
    // Bytes of a run arrive across its chunk boundaries and finish them all.
    Deliver(0, 65536 * (run + 6));
    Array<String> unfinished;
    task->GetUnfinishedNames(unfinished);
    EXPECT_EQ(0u, unfinished.Length());
    // after lies wholly in chunk run + 5, so it can only be stored if the long delivery was split
    // correctly across all the chunks.
    EXPECT_EQ(mPack.substr(65536 * (run + 5), 100), Stored(L"after"));
    mDownloader->ReleaseTask(task);
    mDownloader->ReleaseTask(other);
}

TEST_F(ResourceDownloaderTest, FragmentsTrackMissingRangesAndIgnoreRepeats) {
    Publish(L"a", 0, 65536);
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    task->AddResource(L"a", L"");
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    typedef std::vector<std::pair<_dword, int>> Frags_;
    // Right after the request, the whole chunk is one missing span, 0..65536.
    EXPECT_EQ((Frags_{{0, 0}, {65536, -1}}), Frags(0));
    // A piece in the middle splits the missing range in two.
    Deliver(1000, 2000);
    EXPECT_EQ((Frags_{{0, 0}, {1000, -1}, {2000, 0}, {65536, -1}}), Frags(0));
    // mFinished counts only bytes newly filled: 2000 - 1000 = 1000.
    EXPECT_EQ(1000u, ResOf(task, 0)->mFinished);
    // The same bytes again change nothing.
    Deliver(1000, 2000);
    Deliver(1500, 1600);
    EXPECT_EQ(1000u, ResOf(task, 0)->mFinished);
    EXPECT_EQ((Frags_{{0, 0}, {1000, -1}, {2000, 0}, {65536, -1}}), Frags(0));
    // A piece that starts at a missing range's beginning moves it; one that
    // reaches into received bytes is cut before them; one that spans both
    // missing ranges fills both.
    Deliver(0, 500);
    EXPECT_EQ((Frags_{{500, 0}, {1000, -1}, {2000, 0}, {65536, -1}}), Frags(0));
    Deliver(60000, 65536);
    EXPECT_EQ((Frags_{{500, 0}, {1000, -1}, {2000, 0}, {60000, -1}}), Frags(0));
    // The filled spans 0..500, 1000..2000 and 60000..65536 add up to 500 + 1000 + 5536 = 7036
    // bytes.
    EXPECT_EQ(500u + 1000u + 5536u, ResOf(task, 0)->mFinished);
    Deliver(0, 65536);
    EXPECT_TRUE(ResOf(task, 0)->IsFinished());
    EXPECT_EQ(mPack.substr(0, 65536), Stored(L"a"));
    // The finished resource left the chunk, and the chunk went with it.
    EXPECT_EQ(nullptr, mDownloader->GetChunk(0));
    // GetTotalBytes counts every routed byte, repeats included: 1000 + 1000 + 100 + 500 + 5536 +
    // 65536. Only the final 65536 remain after the subtraction.
    EXPECT_EQ(65536u, mDownloader->GetTotalBytes() - 1000 - 1000 - 100 - 500 - 5536);
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, BytesReachEveryResourceThatCoversThem) {
    // Three resources back to back across two chunks, published with tags.
    Publish(L"x\\one", 0, 40000, L"needed");
    // Tags match without regard to case, and a list separated by " : " gives a resource more than
    // one tag. So one and two are needed, while two and three carry map.
    Publish(L"x\\two", 40000, 50000, L"map : Needed");
    Publish(L"x\\three", 90000, 30000, L"map");
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 7);
    task->AddNeededResources();
    ASSERT_EQ(2u, task->GetResourceCount());
    task->AddTaggedResources(L"MAP");
    ASSERT_EQ(4u, task->GetResourceCount()); // bulk additions do not look for repeats
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    mDownloader->Schedule(&web);
    ASSERT_EQ(2u, web.mRanges.size());
    // The second chunk first, in pieces that do not line up with resources.
    Deliver(65536, 100000);
    Deliver(100000, 120000);
    EXPECT_EQ("<absent>", Stored(L"x\\two"));
    EXPECT_EQ(mPack.substr(90000, 30000), Stored(L"x\\three"));
    Deliver(0, 65536);
    EXPECT_EQ(mPack.substr(0, 40000), Stored(L"x\\one"));
    EXPECT_EQ(mPack.substr(40000, 50000), Stored(L"x\\two"));
    EXPECT_FLOAT_EQ(1.0f, task->GetProgress());
    Array<String> unfinished;
    task->GetUnfinishedNames(unfinished);
    EXPECT_EQ(0u, unfinished.Length());
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, AResourceFinishedBesideAFailingOneInTheSamePieceStaysFinished) {
    // "bad" never matches its digest; "good" ends in the same piece.
    ASSERT_TRUE(mManifest->Set(L"bad", 1000, 0, DigestOf("something else"), L""));
    Publish(L"good", 1000, 10);
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    task->AddResource(L"bad", L"");
    task->AddResource(L"good", L"");
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    // One piece carries both bad and good, and good must be stored even though bad fails in the
    // same call.
    Deliver(0, 1010);
    EXPECT_EQ(mPack.substr(1000, 10), Stored(L"good"));
    Array<String> unfinished;
    task->GetUnfinishedNames(unfinished);
    ASSERT_EQ(1u, unfinished.Length());
    EXPECT_EQ(L"bad", Wide(unfinished[0]));
    // The chunk is open again for "bad" alone.
    {
        StorageLockScope scope(mDownloader->Lock());
        const ResourceDownloader::Chunk* chunk = mDownloader->GetChunk(0);
        ASSERT_NE(nullptr, chunk);
        // Flag 0 again means the chunk no longer counts as requested, so a later Schedule asks for
        // it on behalf of bad.
        EXPECT_EQ(0, chunk->mFlag);
        ASSERT_EQ(1u, chunk->mReses.Length());
        EXPECT_EQ(ResOf(task, 0), chunk->mReses[0].mRes);
    }
    mDownloader->ReleaseTask(task);
}

namespace {

// While a resource is being checked, another thread takes the downloader's
// lock and looks at the resource: the check must not hold the lock, and the
// resource must not count as finished before it is stored.
struct CheckProbe {
    ResourceDownloader* mDownloader;
    DownloadRes* mRes;
    HANDLE mThread = nullptr;
    // A manual-reset event that starts unsignalled; Probe sets it once it holds the lock.
    HANDLE mLocked = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool mLockTaken = false;
    // Starts true, so the later check reads false only if Probe saw the resource unfinished.
    bool mFinishedDuringCheck = true;

    // Runs on its own thread. It takes the downloader's lock, reads whether the resource counts as
    // finished, then signals mLocked.
    static DWORD WINAPI Probe(void* data) {
        CheckProbe* probe = (CheckProbe*)data;
        StorageLockScope scope(probe->mDownloader->Lock());
        probe->mFinishedDuringCheck = probe->mRes->IsFinished();
        ::SetEvent(probe->mLocked);
        return 0;
    }
    // Acts as the trace sink. On the first line that contains the finish text, it starts Probe and
    // waits up to 5 seconds for the event. If the finishing step held the downloader's lock, Probe
    // would block, the wait would time out and mLockTaken would stay false. Later lines are
    // ignored because mThread is already set.
    static void Sink(const _char* text, void* data, bool) {
        CheckProbe* probe = (CheckProbe*)data;
        if (probe->mThread != nullptr || wcsstr(text, L"[DL] Finish resource") == nullptr)
            return;
        probe->mThread = ::CreateThread(nullptr, 0, Probe, probe, 0, nullptr);
        probe->mLockTaken = ::WaitForSingleObject(probe->mLocked, 5000) == WAIT_OBJECT_0;
    }
    // Joins the probe thread before closing its handle and the event, so Probe never touches a
    // closed event or a destroyed probe.
    ~CheckProbe() {
        if (mThread != nullptr) {
            ::WaitForSingleObject(mThread, INFINITE);
            ::CloseHandle(mThread);
        }
        ::CloseHandle(mLocked);
    }
};

} // namespace

TEST_F(ResourceDownloaderTest, TheCheckRunsWithoutTheLockAndTheResourceFinishesOnceStored) {
    Publish(L"a", 0, 70000);
    // Verbose tracing is turned on so the finish line the sink waits for is traced.
    mDownloader->SetVerbose(true);
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    task->AddResource(L"a", L"");
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    // Only the downloader and the resource are given; the other fields keep their defaults.
    CheckProbe probe = {mDownloader, ResOf(task, 0)};
    {
        LogCapture log;
        // The sink and its data are set inside the LogCapture scope, around the one delivery that
        // finishes a.
        gGlobal->mTraceSink = CheckProbe::Sink;
        gGlobal->mTraceData = &probe;
        Deliver(0, 70000);
    }
    ASSERT_NE(nullptr, probe.mThread) << "the resource was never checked";
    EXPECT_TRUE(probe.mLockTaken) << "the check held the downloader's lock";
    EXPECT_FALSE(probe.mFinishedDuringCheck);
    EXPECT_TRUE(ResOf(task, 0)->IsFinished());
    EXPECT_EQ(mPack.substr(0, 70000), Stored(L"a"));
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, BadBytesAreNeverStoredAndTheirChunksAreFetchedAgain) {
    Publish(L"left", 0, 70000);
    Publish(L"right", 70000, 30000);
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    task->AddResource(L"left", L"");
    task->AddResource(L"right", L"");
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    mDownloader->Schedule(&web);
    LogCapture log;
    std::string corrupt = mPack.substr(0, 65536);
    // Flipping the byte at offset 100 makes left's bytes wrong while the chunk still arrives
    // whole.
    corrupt[100] ^= 0x55;
    mDownloader->Route(nullptr, (const _byte*)corrupt.data(), (_dword)corrupt.size(), 0);
    // Chunk 1 holds the end of "left" (bad digest) and the start of "right".
    Deliver(65536, 80000);
    EXPECT_TRUE(log.ErrorsHave(L"[DL] Bad checksum : left - "));
    EXPECT_EQ("<absent>", Stored(L"left"));
    EXPECT_EQ(0u, ResOf(task, 0)->mFinished);
    // "right" gives back what chunk 1 had delivered to it.
    EXPECT_EQ(0u, ResOf(task, 1)->mFinished);
    // Both chunks are back to flag 0, unrequested, so the next calls to Schedule ask for them
    // again.
    EXPECT_EQ(0, mDownloader->GetChunk(0)->mFlag);
    EXPECT_EQ(0, mDownloader->GetChunk(1)->mFlag);
    // Asked for again, and stored once the right bytes come.
    web.mRanges.clear();
    mDownloader->Schedule(&web);
    mDownloader->Schedule(&web);
    ASSERT_EQ(2u, web.mRanges.size());
    Deliver(0, 100000);
    EXPECT_EQ(mPack.substr(0, 70000), Stored(L"left"));
    EXPECT_EQ(mPack.substr(70000, 30000), Stored(L"right"));
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, HighPriorityChunksAreAskedForFirst) {
    // low takes chunks 0 and 1, high takes chunk 2, and normal takes the first 1000 bytes of chunk
    // 3.
    Publish(L"low", 0, 65536 * 2);
    Publish(L"high", 65536 * 2, 65536);
    Publish(L"normal", 65536 * 3, 1000);
    IDownloadTask* low = mDownloader->CreateTask(IDownloadTask::_LOW, 0);
    low->AddResource(L"low", L"");
    IDownloadTask* normal = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    normal->AddResource(L"normal", L"");
    IDownloadTask* high = mDownloader->CreateTask(IDownloadTask::_HIGH, 0);
    high->AddResource(L"high", L"");
    RecordingDownloader web(L"http://h/pack?0");
    for (int i = 0; i < 5; i++)
        mDownloader->Schedule(&web);
    // High, then normal; while the high chunk is in flight it is asked for
    // again rather than serving the lower lists.
    ASSERT_EQ(5u, web.mRanges.size());
    // The high chunk's range does not run on into the normal task's chunk.
    EXPECT_EQ(std::make_pair(131072u, 196608u), web.mRanges[0]);
    EXPECT_EQ(196608u, web.mRanges[1].first);
    for (size_t i = 2; i < 5; i++)
        EXPECT_EQ(131072u, web.mRanges[i].first) << i;
    // Once nothing of high or normal is outstanding, low is served.
    Deliver(131072, 196608 + 1000);
    web.mRanges.clear();
    mDownloader->Schedule(&web);
    mDownloader->Schedule(&web);
    ASSERT_EQ(2u, web.mRanges.size());
    // Both low chunks in one range; then the first, still in flight, alone.
    EXPECT_EQ(std::make_pair(0u, 131072u), web.mRanges[0]);
    EXPECT_EQ(std::make_pair(0u, 65536u), web.mRanges[1]);
    // Moving a task between lists changes who is served first.
    low->SetPriority(IDownloadTask::_HIGH);
    EXPECT_EQ((_dword)IDownloadTask::_HIGH, low->GetPriority());
    mDownloader->ReleaseTask(low);
    mDownloader->ReleaseTask(normal);
    mDownloader->ReleaseTask(high);
}

TEST_F(ResourceDownloaderTest, PausedTasksAreNotServed) {
    Publish(L"a", 0, 1000);
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_HIGH, 0);
    task->AddResource(L"a", L"");
    task->Pause();
    EXPECT_TRUE(task->IsPaused());
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    EXPECT_TRUE(web.mRanges.empty());
    task->Resume();
    mDownloader->Schedule(&web);
    EXPECT_EQ(1u, web.mRanges.size());
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, AResourceJoiningAfterItsChunkArrivedStillGetsItsBytes) {
    Publish(L"first", 0, 65000);
    Publish(L"second", 65000, 2000);
    Publish(L"late", 67000, 1000);
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    task->AddResource(L"first", L"");
    task->AddResource(L"second", L"");
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    mDownloader->Schedule(&web);
    // Chunk 1 arrives whole while "second" still waits for chunk 0.
    Deliver(65536, 68000);
    // Chunk 1 has flag -1 once its bytes have come, but it stays in the table because second still
    // needs chunk 0.
    EXPECT_EQ(-1, mDownloader->GetChunk(1)->mFlag);
    IDownloadTask* later = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    later->AddResource(L"late", L"");
    web.mRanges.clear();
    mDownloader->Schedule(&web);
    ASSERT_EQ(1u, web.mRanges.size());
    // late joined after chunk 1's bytes were routed, so chunk 1 is asked for again, and the one
    // range starts there.
    EXPECT_EQ(65536u, web.mRanges[0].first);
    // One delivery covering both chunks finishes first and second and gives late its bytes.
    Deliver(0, 68000);
    EXPECT_EQ(mPack.substr(0, 65000), Stored(L"first"));
    EXPECT_EQ(mPack.substr(65000, 2000), Stored(L"second"));
    EXPECT_EQ(mPack.substr(67000, 1000), Stored(L"late"));
    mDownloader->ReleaseTask(task);
    mDownloader->ReleaseTask(later);
}

TEST_F(ResourceDownloaderTest, HttpSourcesAreDirectAndStoredUnderTheirFlatName) {
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    // An address is kept as the source and given a flat name: host, port and path joined by # and
    // folded to lower case.
    task->AddResource(L"http://cdn.example:8080/Img/A.png", L"");
    // The same resource by its flat name, and a pack name alongside.
    task->AddResource(L"cdn.example#8080#img#a.png", L"");
    // Adding the same resource by its flat name finds the existing one instead of adding a second.
    ASSERT_EQ(1u, task->GetResourceCount());
    DownloadRes* res = ResOf(task, 0);
    EXPECT_TRUE(res->mDirect);
    EXPECT_EQ(std::wstring(L"http://cdn.example:8080/Img/A.png"), Wide(res->mSource));
    EXPECT_EQ(std::wstring(L"cdn.example#8080#img#a.png"), Wide(res->mName));
    EXPECT_EQ(DownloadRes::_UNKNOWN, res->mLength);
    // Only a downloader without a source serves it, by its full address.
    RecordingDownloader pack(L"http://h/pack?0");
    mDownloader->Schedule(&pack);
    EXPECT_TRUE(pack.mFiles.empty());
    RecordingDownloader direct(L"");
    mDownloader->Schedule(&direct);
    ASSERT_EQ(1u, direct.mFiles.size());
    EXPECT_EQ(L"http://cdn.example:8080/Img/A.png", direct.mFiles[0]);
    // Not asked for twice while the fetch is on its way.
    mDownloader->Schedule(&direct);
    EXPECT_EQ(1u, direct.mFiles.size());
    std::string body = "picture bytes";
    // The body is routed with the context its request carried, which is how it reaches this
    // resource rather than the pack.
    mDownloader->Route(direct.mFileContexts[0], (const _byte*)body.data(), (_dword)body.size(), 0);
    EXPECT_TRUE(res->IsFinished());
    // The stored resource is found both by the address in lower case and by the flat name.
    EXPECT_EQ(body, Stored(L"http://cdn.example:8080/img/a.png"));
    EXPECT_EQ(body, Stored(L"cdn.example#8080#img#a.png"));
    // Adding the same resource twice within one task leaves a single reference.
    EXPECT_EQ(1u, res->mReferences);
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, ManifestDigestChecksADirectResourceByItsFlatName) {
    std::string good = "the right picture";
    ASSERT_TRUE(mManifest->Set(L"http://cdn/a.png", ManifestTable::_UNKNOWN, ManifestTable::_UNKNOWN,
                               DigestOf(good), L""));
    // A manifest entry set under an address is also found under its flat name.
    ASSERT_TRUE(mManifest->Has(L"cdn#a.png"));
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    task->AddResource(L"http://cdn/a.png", L"");
    DownloadRes* res = ResOf(task, 0);
    EXPECT_TRUE(res->mDirect);
    RecordingDownloader direct(L"");
    LogCapture log;
    mDownloader->Schedule(&direct);
    ASSERT_EQ(1u, direct.mFiles.size());
    std::string bad = "the wrong picture";
    mDownloader->Route(direct.mFileContexts[0], (const _byte*)bad.data(), (_dword)bad.size(), 0);
    EXPECT_TRUE(log.ErrorsHave(L"[DL] Bad checksum : cdn#a.png (http://cdn/a.png) - "));
    EXPECT_EQ("<absent>", Stored(L"cdn#a.png"));
    EXPECT_FALSE(res->IsFinished());
    // The length stays unknown after a body is refused.
    EXPECT_EQ(DownloadRes::_UNKNOWN, res->mLength);
    // The next try waits for its pause, then fetches the address again.
    mDownloader->Schedule(&direct);
    EXPECT_EQ(1u, direct.mFiles.size());
    // Clearing mRetryTick ends the pause at once, so the next Schedule fetches again.
    res->mRetryTick = 0;
    mDownloader->Schedule(&direct);
    ASSERT_EQ(2u, direct.mFiles.size());
    mDownloader->Route(direct.mFileContexts[1], (const _byte*)good.data(), (_dword)good.size(), 0);
    EXPECT_EQ(good, Stored(L"cdn#a.png"));
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, NamesThatLeaveTheFolderAreRefused) {
    // Each of these is refused with an error line: names that climb out with .., an absolute drive
    // path, a reserved device name, and an address whose path climbs out.
    const wchar_t* names[] = {L"..\\evil.dll", L"c:\\windows\\x.dll", L"a\\..\\..\\b", L"con", L"http://h:1/../x"};
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    for (const wchar_t* name : names) {
        LogCapture log;
        task->AddResource(name, L"");
        EXPECT_TRUE(log.ErrorsHave(L"[DL] Resource name refused")) << Wide(String(name));
    }
    EXPECT_EQ(0u, task->GetResourceCount());
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, ResourcesAlreadyStoredCountAsFinished) {
    Publish(L"have", 0, 100);
    std::string bytes = mPack.substr(0, 100);
    // Stored with the manifest's bytes and digest before the task exists.
    ASSERT_TRUE(mManager->WriteResource(L"have", (const _byte*)bytes.data(), 100, DigestOf(bytes)));
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    task->AddResource(L"have", L"");
    // AddResource found the stored copy, so the resource is finished at once and Schedule has
    // nothing to request.
    EXPECT_TRUE(ResOf(task, 0)->IsFinished());
    EXPECT_FLOAT_EQ(1.0f, task->GetProgress());
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    EXPECT_TRUE(web.mRanges.empty());
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, EmptyResourceIsStoredAtOnceUnlessItsDigestCannotMatch) {
    // Manifest length 0 at offset 10 means nothing needs fetching, so AddResource decides at once
    // by the digest alone.
    ASSERT_TRUE(mManifest->Set(L"empty", 0, 10, DigestOf(std::string()), L""));
    Digest128 wrong = {1, 2, 3, 4};
    ASSERT_TRUE(mManifest->Set(L"liar", 0, 10, wrong, L""));
    LogCapture log;
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    task->AddResource(L"empty", L"");
    task->AddResource(L"liar", L"");
    EXPECT_EQ("", Stored(L"empty"));
    EXPECT_EQ("<absent>", Stored(L"liar"));
    int reports = 0;
    for (const std::wstring& line : log.Errors())
        reports += line.find(L"[DL] Bad checksum : liar") != std::wstring::npos;
    // liar is reported exactly once and marked refused, so it does not keep the task waiting for
    // bytes.
    EXPECT_EQ(1, reports);
    EXPECT_TRUE(ResOf(task, 1)->mRefused);
    // Both end: the task completes instead of waiting for ever.
    EXPECT_FLOAT_EQ(1.0f, task->GetProgress());
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, ProgressCountsUnknownLengthsAsAQuarterMegabyte) {
    Publish(L"known", 0, 1000);
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    // unknown.bin is not in the manifest, so its length is unknown.
    task->AddResource(L"unknown.bin", L"");
    task->AddResource(L"known", L"");
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    mDownloader->Schedule(&web);
    Deliver(0, 500);
    // An unknown length counts as 262144 bytes, so progress is 500 / (1000 + 262144).
    EXPECT_FLOAT_EQ(500.0f / (1000.0f + 262144.0f), task->GetProgress());
    EXPECT_EQ(1000u + 262144u, task->GetTotalBytes());
    EXPECT_EQ(500u, task->GetFinishedBytes());
    EXPECT_EQ(0u, task->GetFinishedCount());
    EXPECT_EQ(2u, task->GetResourceCount());
    EXPECT_EQ(std::wstring(L"unknown.bin"), Wide(task->GetResourceName(0)));
    EXPECT_EQ(DownloadRes::_UNKNOWN, task->GetResourceLength(0));
    EXPECT_EQ(500u, task->GetResourceFinished(1));
    // An index past the end gives length 0 and an empty name.
    EXPECT_EQ(0u, task->GetResourceLength(9));
    EXPECT_EQ(std::wstring(), Wide(task->GetResourceName(9)));
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, FinishedTaskStaysComplete) {
    Publish(L"a", 0, 1000);
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    task->AddResource(L"a", L"");
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    Deliver(0, 1000);
    EXPECT_FLOAT_EQ(1.0f, task->GetProgress());
    // Bytes after completion (and a paused task) leave it at 1.
    Deliver(0, 1000);
    task->Pause();
    EXPECT_FLOAT_EQ(1.0f, task->GetProgress());
    Array<String> finished;
    task->GetFinishedNames(finished);
    ASSERT_EQ(1u, finished.Length());
    EXPECT_EQ(std::wstring(L"a"), Wide(finished[0]));
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, RepeatedNamesShareOneResourceAcrossTasks) {
    Publish(L"dir\\file.png", 0, 1000);
    IDownloadTask* one = mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    IDownloadTask* two = mDownloader->CreateTask(IDownloadTask::_LOW, 0);
    one->AddResource(L"dir\\file.png", L"");
    // Names that differ only in case and slash direction map to one resource, so the count stays
    // 1.
    one->AddResource(L"DIR/File.PNG", L"");
    EXPECT_EQ(1u, one->GetResourceCount());
    two->AddResource(L"Dir/file.png", L"");
    EXPECT_EQ(ResOf(one, 0), ResOf(two, 0));
    // mReferences counts the tasks holding the resource: 2 here, and 1 after one task is released.
    EXPECT_EQ(2u, ResOf(one, 0)->mReferences);
    mDownloader->ReleaseTask(one);
    EXPECT_EQ(1u, ResOf(two, 0)->mReferences);
    mDownloader->ReleaseTask(two);
}

TEST_F(ResourceDownloaderTest, LoadingTaskLoadsItsStreamsAndCallsBack) {
    Publish(L"a", 0, 3000);
    Publish(L"b", 3000, 2000);
    struct Seen {
        IDownloadTask* mTask = nullptr;
        int mCalls = 0;
    } seen;
    // A loading task starts paused, so resources can be added before anything is scheduled. The
    // callback receives the task and the user pointer.
    IDownloadTask* task = mDownloader->CreateLoadingTask(
        IDownloadTask::_HIGH, 5,
        [](IDownloadTask* t, void* user) {
            ((Seen*)user)->mTask = t;
            ((Seen*)user)->mCalls++;
        },
        &seen);
    EXPECT_TRUE(task->IsPaused());
    task->AddResource(L"a", L"");
    task->AddResource(L"b", L"");
    task->Resume();
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    Deliver(0, 5000);
    // Storing the bytes alone does not call back; the loading happens on a later Schedule.
    EXPECT_EQ(0, seen.mCalls);
    // The next idle call loads it.
    mDownloader->Schedule(&web);
    EXPECT_EQ(1, seen.mCalls);
    EXPECT_EQ(task, seen.mTask);
    // Streams are indexed in the order resources were added. Index 1 is b; index 2 is past the end
    // and gives null.
    IDataStream* stream = task->GetLoadedStream(1);
    ASSERT_NE(nullptr, stream);
    ByteBuffer data;
    ASSERT_TRUE(stream->ReadBuffer(data, false));
    EXPECT_EQ(mPack.substr(3000, 2000), std::string((const char*)data.Data(), data.Size()));
    EXPECT_EQ(nullptr, task->GetLoadedStream(2));
    mDownloader->Schedule(&web);
    // A task that has already loaded is not loaded or called back again.
    EXPECT_EQ(1, seen.mCalls);
    mDownloader->ReleaseTask(task);
}

TEST_F(ResourceDownloaderTest, EnumerateTasksVisitsHighToBelowNormalWithAUserValue) {
    Publish(L"a", 0, 10);
    Publish(L"b", 10, 10);
    std::vector<std::wstring> seen;
    IDownloadTask* low = mDownloader->CreateTask(IDownloadTask::_LOW, 1);
    IDownloadTask* below = mDownloader->CreateTask(IDownloadTask::_BELOW_NORMAL, 2);
    IDownloadTask* unnamed = mDownloader->CreateTask(IDownloadTask::_HIGH, 0);
    IDownloadTask* high = mDownloader->CreateTask(IDownloadTask::_HIGH, 3);
    for (IDownloadTask* t : {low, below, unnamed, high})
        t->AddResource(L"a", L"");
    high->AddResource(L"b", L"");
    mDownloader->EnumerateTasks(
        [](StringPtr source, _dword length, _dword, _dword value, _dword priority, void* user) {
            ((std::vector<std::wstring>*)user)
                ->push_back(std::wstring(source.Text()) + L"/" + std::to_wstring(length) + L"/" +
                            std::to_wstring(value) + L"/" + std::to_wstring(priority));
        },
        &seen);
    // Only tasks with a nonzero value, at high through below-normal priority, are visited, highest
    // first. Each resource is reported with its length, the task's value and the priority number:
    // high gives a/10/3/3 and b/10/3/3, and below normal gives a/10/2/1. The low task and the
    // value-0 high task do not appear.
    EXPECT_EQ((std::vector<std::wstring>{L"a/10/3/3", L"b/10/3/3", L"a/10/2/1"}), seen);
    // Releases all four tasks, so none is reported as leaked.
    mDownloader->ReleaseAllTasks();
}

TEST_F(ResourceDownloaderTest, LeakedTasksAreReportedWhenTheDownloaderGoes) {
    LogCapture log;
    mDownloader->CreateTask(IDownloadTask::_NORMAL, 0);
    mDownloader->CreateTask(IDownloadTask::_LOW, 0);
    mDownloader->StartPreload();
    // Releasing the downloader while two tasks are still held reports both.
    mDownloader->Release();
    mDownloader = nullptr;
    EXPECT_TRUE(log.ErrorsHave(L"[RD] Caution! DownloadTask leaks : 2"));
    // A fresh downloader created and released at once reports no leaks, so the earlier count does
    // not carry over.
    ResourceDownloader::Create()->Release();
    EXPECT_TRUE(log.TraceHas(L"[RD] Congratulations! No resource loader leaks!"));
}

TEST_F(ResourceDownloaderTest, VerboseLinesNameTheResourceAndPriority) {
    Publish(L"a", 0, 10);
    mDownloader->SetVerbose(true);
    LogCapture log;
    IDownloadTask* task = mDownloader->CreateTask(IDownloadTask::_HIGH, 0);
    task->AddResource(L"a", L"");
    // The start line gives the resource name twice, then the priority name.
    EXPECT_TRUE(log.TraceHas(L"[DL] Start to download : a (a) (High)"));
    RecordingDownloader web(L"http://h/pack?0");
    mDownloader->Schedule(&web);
    Deliver(0, 10);
    EXPECT_TRUE(log.TraceHas(L"[DL] Finish resource : a - "));
    mDownloader->ReleaseTask(task);
}
