/*
 * Tests the transfer layer against a local HttpServer whose per-path handlers script each answer.
 * The server records request counts, Range headers and header blocks for checking afterwards. This
 * covers WebTransfer, the Web functions, and the lower-level WebRequest passed to Web::Perform.
 * Transfers run at once on the caller's thread, on a worker thread that retries, or in a group
 * that moves only when its owner drives it. Targets are a ByteBuffer, a file written through a
 * .part file, or a stream callback given its byte offset. The TLS tests start an openssl or Python
 * server on the host through Wine, and they skip where none is available.
 */
#include "tests/support/HttpServer.h"

#include "common/StringFormatter.h"
#include "platform/WebRequest.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// Produces deterministic pseudo-random bytes: one linear congruential step per byte, keeping bits
// 16 to 23 of the state. The same seed always gives the same content, so any misplaced byte shows.
std::string Content(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (size_t i = 0; i < size; i++) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (char)(state >> 16);
    }
    return bytes;
}

// Copies the buffer's bytes, embedded zeros included, for comparison with std::string.
std::string Text(const ByteBuffer& buffer) { return std::string((const char*)buffer.Data(), buffer.Size()); }

// Polls a progress float the way the launcher's idle callbacks do, and
// remembers whether it was ever seen between 0.9999 and 1.
struct ProgressWatch {
    // Set when a value above 0.9999 but below 1 was seen. The retry test expects this never to
    // happen, so progress must reach exactly 1 only at the end.
    bool mAboveLimit = false;
    // Returns true as soon as Progress reads exactly 1.0, or false after the given time, polling
    // every 5 ms.
    bool WaitForOne(const WebTransfer& transfer, DWORD milliseconds) {
        DWORD start = ::GetTickCount();
        for (;;) {
            float value = transfer.Progress();
            if (value == 1.0f)
                return true;
            if (value > 0.9999f)
                mAboveLimit = true;
            if (::GetTickCount() - start > milliseconds)
                return false;
            ::Sleep(5);
        }
    }
};

// Sets only the timeout and the handle; the mode stays at its default, which these tests use as
// the at-once mode.
WebOptions AtOnce(int timeout = 3000, TransferHandle handle = nullptr) {
    WebOptions options;
    options.mTimeout = timeout;
    options.mHandle = handle;
    return options;
}

// The range runs from start up to end exclusive, or to the resource's end when end is -1. For
// example, 100 and 200 send bytes=100-199.
WebOptions Ranged(_dword start, int end) {
    WebOptions options = AtOnce();
    options.mRangeStart = start;
    options.mRangeEnd = end;
    return options;
}

// Options for a worker transfer, with the default timeout and no handle.
WebOptions OnWorker(int rangeEnd = -1) {
    WebOptions options;
    options.mMode = Web::_WORKER;
    options.mRangeEnd = rangeEnd;
    return options;
}

class WebRequestTest : public ::testing::Test {
protected:
    // Each test of this fixture gets a fresh server, and a server that fails to start stops the
    // test.
    void SetUp() override { ASSERT_TRUE(mServer.Start()); }
    void TearDown() override { mServer.Stop(); }
    // Converts the server's wide URL for a path into the project's String type.
    String Url(const std::string& path) { return String(mServer.WideUrl(path).c_str()); }
    HttpServer mServer;
};

// Writes count bytes at the offset given in delivered, growing the target string as needed. Calls
// are counted through argument2 with an interlocked increment, since the callback can run on a
// worker thread.
void StreamInto(const _byte* bytes, _dword count, _dword delivered, void* argument1, void* argument2) {
    std::string* target = (std::string*)argument1;
    // Data lands where the callback's offset says, as a range consumer writes it.
    if (target->size() < delivered + count)
        target->resize(delivered + count);
    target->replace(delivered, count, (const char*)bytes, count);
    ::InterlockedIncrement((volatile LONG*)argument2);
}

} // namespace

TEST_F(WebRequestTest, NotFoundWithTimeoutFailsAtOnceWithProgressZero) {
    // The 404 carries a body, which must not end up in the buffer.
    mServer.Handle("/missing", [](HttpExchange& ex) { ex.Respond(404, "<html>no such page</html>"); });
    ByteBuffer buffer;
    // The buffer starts with three bytes, so the test can see that the failure empties it.
    buffer.Set("old", 3);
    WebTransfer transfer;
    DWORD start = ::GetTickCount();
    EXPECT_EQ(transfer.ToBuffer(Url("/missing"), &buffer, AtOnce()), WebTransfer::_FAILED);
    // A 404 is final: there is no retry or wait, so the transfer returns within 2 s although the
    // timeout is 3 s.
    EXPECT_LT(::GetTickCount() - start, 2000u);
    EXPECT_EQ(transfer.Progress(), 0.0f);
    // Status still reports the server's code although the transfer failed.
    EXPECT_EQ(transfer.Status(), 404);
    // The error page is not the resource.
    EXPECT_EQ(buffer.Size(), 0u);
    // A single request shows the at-once mode made no retry.
    EXPECT_EQ(mServer.RequestCount("/missing"), 1);
}

TEST_F(WebRequestTest, TemporaryHandleWritesTheFinishLine) {
    mServer.Handle("/hello", [](HttpExchange& ex) { ex.Respond(200, "hello"); });
    LogCapture log;
    ByteBuffer buffer;
    WebTransfer transfer;
    // Default options carry no handle, and this transfer is expected to log a finish line naming
    // the remote address and status.
    EXPECT_EQ(transfer.ToBuffer(Url("/hello"), &buffer, WebOptions()), WebTransfer::_SUCCEEDED);
    EXPECT_EQ(Text(buffer), "hello");
    EXPECT_EQ(transfer.Progress(), 1.0f);
    // The finish line must name the loopback peer with this server's port and the 200 status.
    std::wstring remote = L"<-> 127.0.0.1:" + std::to_wstring(mServer.Port()) + L" (200)";
    bool found = false;
    for (const std::wstring& line : log.Trace())
        if (line.find(L"[WS] Web download finish : 127.0.0.1:") == 0 && line.find(remote) != std::wstring::npos)
            found = true;
    EXPECT_TRUE(found);
}

TEST_F(WebRequestTest, StandardHeadersAddedHeadersAndCookieAreSent) {
    mServer.Handle("/h", [](HttpExchange& ex) { ex.Respond(200, "x"); });
    // false asks for a plain handle; a group handle is made with true, as in
    // GroupHandleRunsWhenItsOwnerDrivesIt.
    TransferHandle handle = Web::NewTransferHandle(false);
    ASSERT_NE(handle, nullptr);
    Web::AddHeader(handle, L"X-Client: mc");
    // An empty header is added too, and the transfers must still succeed.
    Web::AddHeader(handle, L"");
    ByteBuffer buffer;
    WebOptions options = AtOnce(3000, handle);
    // The cookie and per-request headers belong to these options only, so the second transfer,
    // with fresh options, sends neither.
    options.mCookie = L"sid=42";
    options.mHeaders.Append(String(L"X-Request: one"));
    WebTransfer transfer;
    EXPECT_EQ(transfer.ToBuffer(Url("/h"), &buffer, options), WebTransfer::_SUCCEEDED);
    // A header added after the first transfer still goes out.
    Web::AddHeader(handle, L"X-Late: yes");
    EXPECT_EQ(transfer.ToBuffer(Url("/h"), &buffer, AtOnce(3000, handle)), WebTransfer::_SUCCEEDED);
    Web::FreeTransferHandle(handle);
    // One header block per request to /h, in order.
    std::vector<std::string> blocks = mServer.HeaderBlocks("/h");
    ASSERT_EQ(blocks.size(), 2u);
    // The standard headers and the handle's own header appear in both requests.
    for (const char* line : {"User-Agent: libcurl-agent/1.0\r\n", "Accept: */*\r\n", "Connection: Keep-Alive\r\n",
                             "X-Client: mc\r\n"}) {
        EXPECT_NE(blocks[0].find(line), std::string::npos) << line;
        EXPECT_NE(blocks[1].find(line), std::string::npos) << line;
    }
    EXPECT_NE(blocks[0].find("Cookie: sid=42\r\n"), std::string::npos);
    EXPECT_NE(blocks[0].find("X-Request: one\r\n"), std::string::npos);
    EXPECT_EQ(blocks[1].find("X-Request"), std::string::npos);
    EXPECT_EQ(blocks[1].find("Cookie:"), std::string::npos);
    // A header added to the handle only affects transfers started after it was added.
    EXPECT_EQ(blocks[0].find("X-Late"), std::string::npos);
    EXPECT_NE(blocks[1].find("X-Late: yes\r\n"), std::string::npos);
}

TEST_F(WebRequestTest, RangeAsksForTheBytesBeforeTheEnd) {
    std::string content = Content(1000, 1);
    mServer.Handle("/range", [content](HttpExchange& ex) { ex.ServeContent(content); });
    ByteBuffer buffer;
    WebTransfer transfer;
    // Start 100 and end 200 become the inclusive HTTP range 100-199, and the buffer holds exactly
    // those 100 bytes.
    EXPECT_EQ(transfer.ToBuffer(Url("/range"), &buffer, Ranged(100, 200)), WebTransfer::_SUCCEEDED);
    ASSERT_EQ(mServer.Ranges("/range").size(), 1u);
    EXPECT_EQ(mServer.Ranges("/range")[0], "bytes=100-199");
    EXPECT_EQ(Text(buffer), content.substr(100, 100));
    EXPECT_EQ(transfer.Progress(), 1.0f);
    // A start alone resumes from it.
    EXPECT_EQ(transfer.ToBuffer(Url("/range"), &buffer, Ranged(900, -1)), WebTransfer::_SUCCEEDED);
    // An end of -1 sends an open range, and the last 100 of the 1000 bytes come back.
    EXPECT_EQ(mServer.Ranges("/range")[1], "bytes=900-");
    EXPECT_EQ(Text(buffer), content.substr(900));
}

TEST_F(WebRequestTest, RedirectIsFollowedAndRememberedOnTheHandle) {
    // The 302 has a body, which must be dropped in favour of the target's body.
    mServer.Handle("/old", [this](HttpExchange& ex) {
        ex.Respond(302, "moved page body", "Location: " + mServer.Url("/new") + "\r\n");
    });
    mServer.Handle("/new", [](HttpExchange& ex) { ex.Respond(200, "fresh"); });
    TransferHandle handle = Web::NewTransferHandle(false);
    ByteBuffer buffer;
    WebTransfer transfer;
    // The return value is not checked; the buffer, progress and request counts show the outcome.
    transfer.ToBuffer(Url("/old"), &buffer, AtOnce(3000, handle));
    EXPECT_EQ(Text(buffer), "fresh");
    EXPECT_EQ(transfer.Progress(), 1.0f);
    EXPECT_EQ(mServer.RequestCount("/old"), 1);
    EXPECT_EQ(mServer.RequestCount("/new"), 1);
    // The handle records that /old resolved to /new.
    EXPECT_TRUE(Web::ResolvedURL(handle, Url("/old")) == Url("/new"));

    // The second use of the handle goes straight to /new: /old's count stays at 1 while /new's
    // becomes 2.
    transfer.ToBuffer(Url("/old"), &buffer, AtOnce(3000, handle));
    EXPECT_EQ(Text(buffer), "fresh");
    EXPECT_EQ(mServer.RequestCount("/old"), 1);
    EXPECT_EQ(mServer.RequestCount("/new"), 2);
    Web::FreeTransferHandle(handle);

    // Without a handle nothing is remembered between downloads.
    transfer.ToBuffer(Url("/old"), &buffer, AtOnce());
    EXPECT_EQ(Text(buffer), "fresh");
    // Without a handle /old is asked again, so its count rises to 2.
    EXPECT_EQ(mServer.RequestCount("/old"), 2);
}

TEST_F(WebRequestTest, RedirectLoopEndsAfterEightTargets) {
    // /a and /b point at each other, so the redirects never end.
    mServer.Handle("/a", [this](HttpExchange& ex) { ex.Respond(302, "", "Location: " + mServer.Url("/b") + "\r\n"); });
    mServer.Handle("/b", [this](HttpExchange& ex) { ex.Respond(302, "", "Location: " + mServer.Url("/a") + "\r\n"); });
    TransferHandle handle = Web::NewTransferHandle(false);
    ByteBuffer buffer;
    WebTransfer transfer;
    EXPECT_EQ(transfer.ToBuffer(Url("/a"), &buffer, AtOnce(3000, handle)), WebTransfer::_FAILED);
    // The first request and one for each of the 8 recorded targets.
    EXPECT_EQ(mServer.RequestCount("/a") + mServer.RequestCount("/b"), 9);
    // A failed redirect chain counts as no progress and leaves the buffer empty.
    EXPECT_EQ(transfer.Progress(), 0.0f);
    EXPECT_EQ(buffer.Size(), 0u);
    Web::FreeTransferHandle(handle);
}

TEST_F(WebRequestTest, LowSpeedLimitCutsAStalledServer) {
    mServer.Handle("/stall", [](HttpExchange& ex) {
        // Promises 1000 bytes, sends 10, then holds the connection for up to a minute.
        ex.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
        ex.Wait(60000);
        ex.mClose = true;
    });
    ByteBuffer buffer;
    WebTransfer transfer;
    DWORD start = ::GetTickCount();
    EXPECT_EQ(transfer.ToBuffer(Url("/stall"), &buffer, WebOptions()), WebTransfer::_FAILED);
    DWORD elapsed = ::GetTickCount() - start;
    // The window of 9 to 30 seconds shows the stall is cut well before the server's own 60-second
    // wait ends, although the options set no timeout.
    EXPECT_GE(elapsed, 9000u);
    EXPECT_LT(elapsed, 30000u);
    EXPECT_LT(transfer.Progress(), 1.0f);
    // What arrived is kept as the resume point.
    EXPECT_EQ(Text(buffer), "0123456789");
}

TEST_F(WebRequestTest, StoppingTheWorkerAbortsTheTransferAndEndsTheThread) {
    mServer.Handle("/slow", [](HttpExchange& ex) {
        // A promise of a million bytes, fed 100 bytes every 50 ms, keeps the transfer running long
        // enough to cancel it midway.
        ex.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
        while (ex.Wait(50) && ex.Send(std::string(100, 'z'))) {
        }
        ex.mClose = true;
    });
    LogCapture log;
    ByteBuffer buffer;
    WebTransfer transfer;
    // A worker transfer returns _RUNNING at once, without waiting for data.
    ASSERT_EQ(transfer.ToBuffer(Url("/slow"), &buffer, OnWorker()), WebTransfer::_RUNNING);
    DWORD start = ::GetTickCount();
    // Waits up to 10 s for the first bytes to move progress off 0.
    while (transfer.Progress() == 0.0f && ::GetTickCount() - start < 10000)
        ::Sleep(10);
    float seen = transfer.Progress();
    EXPECT_GT(seen, 0.0f);
    // Only a few hundred of a million bytes have arrived, so progress is well below half.
    EXPECT_LT(seen, 0.5f);
    EXPECT_EQ(transfer.Poll(), WebTransfer::_RUNNING);
    start = ::GetTickCount();
    // Cancel must abort the transfer and come back within 5 s, leaving the state _FAILED.
    transfer.Cancel();
    EXPECT_LT(::GetTickCount() - start, 5000u);
    EXPECT_EQ(transfer.GetState(), WebTransfer::_FAILED);
    // Aborted on the worker, whose thread has ended once Cancel returns.
    unsigned long long id = 0;
    // The abort line carries the thread id in hex right after its 38-character prefix.
    for (const std::wstring& line : log.Trace())
        if (line.find(L"[WS] Web download aborted at thread 0x") == 0)
            swscanf(line.c_str() + 38, L"%llx", &id);
    ASSERT_NE(id, 0u);
    // The abort must be logged from the worker thread, not from the test's own thread.
    EXPECT_NE(id, (unsigned long long)::GetCurrentThreadId());
    // If the thread can still be opened it must already be signalled, meaning it has ended; if it
    // cannot be opened, the check is skipped.
    HANDLE thread = ::OpenThread(SYNCHRONIZE, FALSE, (DWORD)id);
    if (thread != nullptr) {
        EXPECT_EQ(::WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
        ::CloseHandle(thread);
    }
    EXPECT_LT(transfer.Progress(), 1.0f);
}

// The server first refuses, then cuts the body short at 120000 bytes, then
// answers the resume request; the last answer may ignore the range.
struct FlakyCase {
    const char* name;
    int target; // 0 buffer, 1 file, 2 stream
    // Whether the resume answer honours the Range header or sends the whole body again.
    bool honourResume;
    // Passed as the worker's range end, where -1 means no end.
    int rangeEnd;
    // Range headers the server must see, in order.
    std::vector<std::string> ranges;
};

// CTest names the cases after this.
void PrintTo(const FlakyCase& c, std::ostream* out) { *out << c.name; }

// Runs WebRequestTest's server setup once for each FlakyCase.
class WebRetryTest : public WebRequestTest, public ::testing::WithParamInterface<FlakyCase> {};

TEST_P(WebRetryTest, WorkerRetriesUntilItSucceedsAndResumes) {
    const FlakyCase& c = GetParam();
    // 300000 bytes, cut after 120000 on the second attempt.
    std::string content = Content(300000, 7);
    const size_t cut = 120000;
    mServer.Handle("/flaky", [&](HttpExchange& ex) {
        // mIndex counts this path's requests: 0 gets a 503, 1 gets a truncated body, and later
        // requests get the real content.
        if (ex.mIndex == 0) {
            ex.Respond(503, "busy, come back later");
        } else if (ex.mIndex == 1) {
            // Announces the full length but sends only the first 120000 bytes before closing, so
            // the client sees a short body.
            ex.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n");
            ex.Send(content.substr(0, cut));
            ex.mClose = true;
        } else {
            // When honourResume is false, the server ignores the Range header and sends the whole
            // body.
            ex.ServeContent(content, c.honourResume);
        }
    });
    TempFolder folder;
    String path = folder.File(L"flaky.bin");
    ByteBuffer buffer;
    std::string streamed;
    // Counts stream callbacks, which StreamInto increments.
    LONG pieces = 0;
    ProgressWatch watch;
    WebTransfer transfer;
    WebTransfer::State state = WebTransfer::_IDLE;
    if (c.target == 0)
        state = transfer.ToBuffer(Url("/flaky"), &buffer, OnWorker(c.rangeEnd));
    else if (c.target == 1)
        state = transfer.ToFile(Url("/flaky"), path, OnWorker(c.rangeEnd));
    else
        state = transfer.ToStream(Url("/flaky"), StreamInto, &streamed, &pieces, OnWorker(c.rangeEnd));
    ASSERT_EQ(state, WebTransfer::_RUNNING);
    // Waits for progress to read exactly 1; across the retries it must never sit just below 1.
    EXPECT_TRUE(watch.WaitForOne(transfer, 20000));
    EXPECT_FALSE(watch.mAboveLimit);
    // After progress reaches 1, the transfer must settle as succeeded within 5 s.
    EXPECT_EQ(transfer.Wait(5000), WebTransfer::_SUCCEEDED);
    // Nothing is left beside a file that arrived whole.
    EXPECT_EQ(::GetFileAttributesW(folder.File(L"flaky.bin.part")), INVALID_FILE_ATTRIBUTES);

    // The server must see exactly the Range headers the case lists, in order.
    EXPECT_EQ(mServer.Ranges("/flaky"), c.ranges);
    // Reads the result from whichever target the case used.
    std::string got = c.target == 0 ? Text(buffer) : c.target == 1 ? ReadFileBytes(path) : streamed;
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content);
}

// The 503 and the cut attempt both ask for everything, then the third request resumes at the cut.
const std::vector<std::string> kResumed = {"", "", "bytes=120000-"};
// libcurl refuses the whole body as an answer to a resume; the next attempt starts over.
const std::vector<std::string> kStartedOver = {"", "", "bytes=120000-", ""};
// With an end of 300000, every request carries the inclusive range ending at 299999, and the
// resume keeps that end. The bounded cases that ignore the range expect the same three headers.
const std::vector<std::string> kBounded = {"bytes=0-299999", "bytes=0-299999", "bytes=120000-299999"};

// The last argument turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(Targets, WebRetryTest,
                         ::testing::Values(FlakyCase{"Buffer", 0, true, -1, kResumed},
                                           FlakyCase{"File", 1, true, -1, kResumed},
                                           FlakyCase{"Stream", 2, true, -1, kResumed},
                                           FlakyCase{"BufferRangeIgnored", 0, false, -1, kStartedOver},
                                           FlakyCase{"FileRangeIgnored", 1, false, -1, kStartedOver},
                                           FlakyCase{"StreamRangeIgnored", 2, false, -1, kStartedOver},
                                           FlakyCase{"BufferBounded", 0, true, 300000, kBounded},
                                           FlakyCase{"BufferBoundedRangeIgnored", 0, false, 300000, kBounded},
                                           FlakyCase{"FileBoundedRangeIgnored", 1, false, 300000, kBounded}),
                         [](const ::testing::TestParamInfo<FlakyCase>& info) { return std::string(info.param.name); });

TEST_F(WebRequestTest, GroupHandleRunsWhenItsOwnerDrivesIt) {
    // 50000 bytes are served at /g, and /gold redirects there with a 301.
    std::string content = Content(50000, 3);
    mServer.Handle("/g", [content](HttpExchange& ex) { ex.ServeContent(content); });
    mServer.Handle("/gold", [this](HttpExchange& ex) { ex.Respond(301, "", "Location: " + mServer.Url("/g") + "\r\n"); });
    // true asks for a group handle, which _GROUP mode requires.
    TransferHandle handle = Web::NewTransferHandle(true);
    ASSERT_NE(handle, nullptr);
    ByteBuffer buffer;
    WebOptions options;
    options.mMode = Web::_GROUP;
    options.mHandle = handle;
    {
        WebTransfer transfer;
        // The transfer is only queued: the server sees no request during the 200 ms sleep.
        EXPECT_EQ(transfer.ToBuffer(Url("/gold"), &buffer, options), WebTransfer::_RUNNING);
        // Nothing moves until the owner drives the group.
        ::Sleep(200);
        EXPECT_EQ(mServer.RequestCount("/gold"), 0);
        WebTransfer::State state = WebTransfer::_RUNNING;
        DWORD start = ::GetTickCount();
        // Repeated 50 ms waits let the transfer proceed, and the loop gives up after 10 s.
        while (state == WebTransfer::_RUNNING && ::GetTickCount() - start < 10000)
            state = transfer.Wait(50);
        EXPECT_EQ(state, WebTransfer::_SUCCEEDED);
        EXPECT_TRUE(Text(buffer) == content);
        EXPECT_EQ(transfer.Progress(), 1.0f);
        // After the success the group has nothing left to do.
        EXPECT_EQ(Web::DriveGroup(handle, 0), Web::_GROUP_IDLE);

        // A transfer given up while in the group leaves the handle free for the next.
        EXPECT_EQ(transfer.ToBuffer(Url("/g"), &buffer, options), WebTransfer::_RUNNING);
        // A cancelled group transfer leaves the group idle, so the next transfer can use the
        // handle.
        transfer.Cancel();
        EXPECT_EQ(Web::DriveGroup(handle, 0), Web::_GROUP_IDLE);
        EXPECT_EQ(transfer.ToBuffer(Url("/g"), &buffer, options), WebTransfer::_RUNNING);
        // A single long Wait completes this transfer.
        EXPECT_EQ(transfer.Wait(10000), WebTransfer::_SUCCEEDED);
        EXPECT_TRUE(Text(buffer) == content);
    }
    // A group transfer needs a group handle.
    WebTransfer plain;
    options.mHandle = nullptr;
    // It fails at once instead of returning _RUNNING.
    EXPECT_EQ(plain.ToBuffer(Url("/g"), &buffer, options), WebTransfer::_FAILED);
    Web::FreeTransferHandle(handle);
}

TEST_F(WebRequestTest, OnlyWebAddressesAreFetched) {
    TempFolder folder;
    String secret = folder.File(L"secret.txt");
    ASSERT_TRUE(WriteFileBytes(secret, "secret"));
    // A server must not be able to send the transfer to a local file.
    mServer.Handle("/tofile", [](HttpExchange& ex) { ex.Respond(302, "", "Location: file:///c:/windows/win.ini\r\n"); });
    ByteBuffer buffer;
    WebTransfer transfer;
    // A file: URL naming a real local file is refused outright.
    EXPECT_EQ(transfer.ToBuffer(FormatString(L"file:///%ls", secret.Text()), &buffer, AtOnce()), WebTransfer::_FAILED);
    EXPECT_EQ(buffer.Size(), 0u);
    // A redirect to a file: address is refused as well, with nothing read into the buffer.
    EXPECT_EQ(transfer.ToBuffer(Url("/tofile"), &buffer, AtOnce()), WebTransfer::_FAILED);
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_LT(transfer.Progress(), 1.0f);
}

TEST_F(WebRequestTest, TooLongAddressIsRefusedNotCut) {
    mServer.Handle("/x", [](HttpExchange& ex) { ex.Respond(200, "x"); });
    // A query of 1100 characters pushes the URL past the accepted length.
    std::wstring url = mServer.WideUrl("/x?") + std::wstring(1100, L'a');
    ByteBuffer buffer;
    LogCapture log;
    WebTransfer transfer;
    EXPECT_EQ(transfer.ToBuffer(url.c_str(), &buffer, AtOnce()), WebTransfer::_FAILED);
    // The URL is refused before any request: the server sees none and progress stays at 0.
    EXPECT_EQ(mServer.RequestCount("/x"), 0);
    EXPECT_EQ(transfer.Progress(), 0.0f);
    EXPECT_TRUE(log.TraceHas(L"[WS] Web download address too long"));
}

TEST_F(WebRequestTest, EveryRedirectStatusIsFollowed) {
    mServer.Handle("/target", [](HttpExchange& ex) { ex.Respond(200, "the resource"); });
    // Each of the five redirect codes gets its own path, with a body that must be discarded.
    for (int status : {301, 302, 303, 307, 308}) {
        std::string path = "/moved" + std::to_string(status);
        mServer.Handle(path, [this, status](HttpExchange& ex) {
            ex.Respond(status, "a page about moving", "Location: " + mServer.Url("/target") + "\r\n");
        });
        ByteBuffer buffer;
        WebTransfer transfer;
        EXPECT_EQ(transfer.ToBuffer(Url(path), &buffer, AtOnce()), WebTransfer::_SUCCEEDED) << status;
        EXPECT_EQ(Text(buffer), "the resource") << status;
        EXPECT_EQ(transfer.Status(), 200) << status;
        EXPECT_EQ(transfer.Progress(), 1.0f) << status;
    }
    // Each redirect reached the target once, 5 times in all.
    EXPECT_EQ(mServer.RequestCount("/target"), 5);
}

namespace {

// How the /ranged handler answers: the whole body with 200, a matching 206, a 206 that starts at
// 0, a 206 with 150 bytes instead of 100, or a 206 without Content-Range.
enum RangeAnswer { _WHOLE_200, _HONEST, _WRONG_START, _TOO_LONG, _NO_CONTENT_RANGE };

struct RangeCase {
    const char* name;
    _dword start;
    int end;
    size_t resourceSize;
    RangeAnswer answer;
    bool succeeds;
    // The bytes of the resource the target must hold after success.
    size_t first, count;
};

// For "matching 206", start 100 and end 200 ask for bytes 100-199, and success keeps 100 bytes
// from offset 100. A 150-byte resource cuts that to 50 bytes. A 200 with the whole body is
// accepted only when the range starts at 0, and then only the first 200 bytes are kept.
const RangeCase kRangeCases[] = {
    {"whole body for a range past 0", 100, 200, 1000, _WHOLE_200, false, 0, 0},
    {"whole body for a resume point", 100, -1, 1000, _WHOLE_200, false, 0, 0},
    {"206 starting elsewhere", 100, 200, 1000, _WRONG_START, false, 0, 0},
    {"206 longer than asked", 100, 200, 1000, _TOO_LONG, false, 0, 0},
    {"206 without Content-Range", 100, 200, 1000, _NO_CONTENT_RANGE, false, 0, 0},
    {"206 for no range at all", 0, -1, 1000, _HONEST, false, 0, 0},
    {"matching 206", 100, 200, 1000, _HONEST, true, 100, 100},
    {"matching 206 to the end", 900, -1, 1000, _HONEST, true, 900, 100},
    {"206 cut by the resource's end", 100, 200, 150, _HONEST, true, 100, 50},
    {"whole body for a range from 0", 0, 200, 1000, _WHOLE_200, true, 0, 200},
};

} // namespace

// Only the bytes that were asked for count as success, into a buffer and
// into a file alike; a refused answer leaves an existing file as it was.
TEST_F(WebRequestTest, RangeAnswersAreCheckedAgainstWhatWasAsked) {
    TempFolder folder;
    String path = folder.File(L"ranged.bin");
    for (const RangeCase& c : kRangeCases) {
        std::string content = Content(c.resourceSize, 11);
        // Captures c and content by reference; both live through the iteration, and the handler is
        // replaced on the next one.
        mServer.Handle("/ranged", [&c, &content](HttpExchange& ex) {
            if (c.answer == _WHOLE_200) {
                ex.Respond(200, content);
            } else if (c.answer == _HONEST) {
                // Answers a range even when none was asked for.
                if (ex.mRange.empty())
                    ex.mRange = "bytes=0-";
                ex.ServeContent(content);
            } else if (c.answer == _WRONG_START) {
                // Claims bytes 0-99 of 1000 while the request asked for a later range.
                ex.Respond(206, content.substr(0, 100), "Content-Range: bytes 0-99/1000\r\n");
            } else if (c.answer == _TOO_LONG) {
                ex.Respond(206, content.substr(100, 150), "Content-Range: bytes 100-249/1000\r\n");
            } else {
                ex.Respond(206, content.substr(100, 100));
            }
        });
        WebOptions options = Ranged(c.start, c.end);
        WebTransfer::State expected = c.succeeds ? WebTransfer::_SUCCEEDED : WebTransfer::_FAILED;
        // On failure first and count are both 0, so wanted is empty and goes unused.
        std::string wanted = content.substr(c.first, c.count);

        ByteBuffer buffer;
        WebTransfer transfer;
        EXPECT_EQ(transfer.ToBuffer(Url("/ranged"), &buffer, options), expected) << c.name;
        // Progress is exactly 1 on success and 0 after any refused answer.
        EXPECT_EQ(transfer.Progress(), c.succeeds ? 1.0f : 0.0f) << c.name;
        if (c.succeeds)
            EXPECT_TRUE(Text(buffer) == wanted) << c.name;
        else
            EXPECT_EQ(buffer.Size(), 0u) << c.name;

        // The file is reset to known old bytes before each file transfer, so a refusal can be seen
        // to keep them.
        ASSERT_TRUE(WriteFileBytes(path, "the good old file"));
        EXPECT_EQ(transfer.ToFile(Url("/ranged"), path, options), expected) << c.name;
        EXPECT_TRUE(ReadFileBytes(path) == (c.succeeds ? wanted : std::string("the good old file"))) << c.name;
        // No .part file remains, whether the answer was accepted or refused.
        EXPECT_EQ(::GetFileAttributesW(folder.File(L"ranged.bin.part")), INVALID_FILE_ATTRIBUTES) << c.name;
    }
}

TEST_F(WebRequestTest, FileIsReplacedOnlyWhenComplete) {
    std::string content = Content(200000, 5);
    // /cut announces 200000 bytes and closes after 80000.
    mServer.Handle("/cut", [&content](HttpExchange& ex) {
        ex.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n");
        ex.Send(content.substr(0, 80000));
        ex.mClose = true;
    });
    // /stuck sends the same 80000 bytes, then holds the connection for up to 30 s so the test can
    // cancel midway.
    mServer.Handle("/stuck", [&content](HttpExchange& ex) {
        ex.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n");
        ex.Send(content.substr(0, 80000));
        ex.Wait(30000);
        ex.mClose = true;
    });
    mServer.Handle("/good", [&content](HttpExchange& ex) { ex.ServeContent(content); });
    TempFolder folder;
    String path = folder.File(L"kept.bin");
    String part = folder.File(L"kept.bin.part");
    ASSERT_TRUE(WriteFileBytes(path, "the good old file"));

    // Cut midway, at once.
    WebTransfer transfer;
    // The short body fails the at-once transfer; the old file stays and its .part is gone.
    EXPECT_EQ(transfer.ToFile(Url("/cut"), path, AtOnce()), WebTransfer::_FAILED);
    EXPECT_EQ(ReadFileBytes(path), "the good old file");
    EXPECT_EQ(::GetFileAttributesW(part), INVALID_FILE_ATTRIBUTES);

    // Given up midway on a worker: the partial bytes were only ever in the ".part" file.
    ASSERT_EQ(transfer.ToFile(Url("/stuck"), path, OnWorker()), WebTransfer::_RUNNING);
    DWORD start = ::GetTickCount();
    // 80000 of 200000 bytes is 0.4, so waiting for 0.3 makes sure bytes have reached the .part
    // file.
    while (transfer.Progress() < 0.3f && ::GetTickCount() - start < 10000)
        ::Sleep(10);
    EXPECT_NE(::GetFileAttributesW(part), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(ReadFileBytes(path), "the good old file");
    // Cancel must remove the .part file and leave the target untouched.
    transfer.Cancel();
    EXPECT_EQ(transfer.GetState(), WebTransfer::_FAILED);
    EXPECT_EQ(ReadFileBytes(path), "the good old file");
    EXPECT_EQ(::GetFileAttributesW(part), INVALID_FILE_ATTRIBUTES);

    // Complete: replaced.
    EXPECT_EQ(transfer.ToFile(Url("/good"), path, AtOnce()), WebTransfer::_SUCCEEDED);
    // Only a complete body replaces the target.
    EXPECT_TRUE(ReadFileBytes(path) == content);
    EXPECT_EQ(::GetFileAttributesW(part), INVALID_FILE_ATTRIBUTES);

    // A target whose ".part" cannot be made fails at once, with the reason logged.
    LogCapture log;
    // The .part file cannot be created in a missing folder, so the server is never contacted:
    // /good's count stays at 1 from the earlier success.
    EXPECT_EQ(transfer.ToFile(Url("/good"), folder.File(L"no such folder\\x.bin"), AtOnce()), WebTransfer::_FAILED);
    EXPECT_TRUE(log.TraceHas(L"[WS] Web download can not create file"));
    EXPECT_EQ(mServer.RequestCount("/good"), 1);
}

// The cookie goes with requests to the host it was given for and never
// leaves it through a redirect; its value is never logged.
TEST_F(WebRequestTest, CookieStaysWithItsHost) {
    // The same server under the name localhost, which counts as a different host from 127.0.0.1.
    std::string elsewhere = "http://localhost:" + std::to_string(mServer.Port());
    mServer.Handle("/away", [elsewhere](HttpExchange& ex) {
        ex.Respond(302, "", "Location: " + elsewhere + "/landing\r\n");
    });
    mServer.Handle("/home", [this](HttpExchange& ex) { ex.Respond(307, "", "Location: " + mServer.Url("/landing") + "\r\n"); });
    mServer.Handle("/landing", [](HttpExchange& ex) { ex.Respond(200, "landed"); });
    LogCapture log;
    WebOptions options = AtOnce();
    options.mCookie = L"sid=s3cr3t-value; theme=dark";
    ByteBuffer buffer;
    WebTransfer transfer;

    EXPECT_EQ(transfer.ToBuffer(Url("/away"), &buffer, options), WebTransfer::_SUCCEEDED);
    EXPECT_EQ(Text(buffer), "landed");
    EXPECT_EQ(transfer.ToBuffer(Url("/home"), &buffer, options), WebTransfer::_SUCCEEDED);
    std::vector<std::string> away = mServer.HeaderBlocks("/away");
    std::vector<std::string> home = mServer.HeaderBlocks("/home");
    std::vector<std::string> landing = mServer.HeaderBlocks("/landing");
    ASSERT_EQ(away.size(), 1u);
    ASSERT_EQ(home.size(), 1u);
    // /landing is reached twice: first through /away on localhost, then through /home on
    // 127.0.0.1.
    ASSERT_EQ(landing.size(), 2u);
    const char* cookieLine = "Cookie: sid=s3cr3t-value; theme=dark\r\n";
    EXPECT_NE(away[0].find(cookieLine), std::string::npos);
    // Another host name for the same server is another host.
    EXPECT_NE(landing[0].find("Host: localhost:"), std::string::npos);
    // The cookie was withheld from the request to localhost.
    EXPECT_EQ(landing[0].find("Cookie:"), std::string::npos);
    EXPECT_NE(home[0].find(cookieLine), std::string::npos);
    // It was sent on the redirect that stayed on the same host.
    EXPECT_NE(landing[1].find(cookieLine), std::string::npos);
    // No log line may contain the cookie's value.
    for (const std::wstring& line : log.Trace())
        EXPECT_EQ(line.find(L"s3cr3t"), std::wstring::npos) << line;
    EXPECT_TRUE(log.TraceHas(L"[WS] Web download cookie withheld from http://localhost:"));
}

TEST(WebCookie, MayGoOnlyToTheSameHostAndNotDownToHttp) {
    struct Case {
        const wchar_t* origin;
        const wchar_t* target;
        bool goes;
    } cases[] = {
        {L"http://portal.example/info", L"http://portal.example/other", true},
        {L"http://portal.example/info", L"http://PORTAL.example:8080/other", true},
        {L"http://portal.example/info", L"https://portal.example/other", true},
        {L"https://portal.example/info", L"https://portal.example/other", true},
        {L"https://portal.example/info", L"http://portal.example/other", false},
        {L"http://portal.example/info", L"http://cdn.example/other", false},
        {L"http://portal.example/info", L"http://portal.example.evil/other", false},
        {L"http://portal.example/info", L"http://evil/portal.example", false},
        {L"http://portal.example/info", L"http://portal.example@evil/", false},
        {L"http://portal.example/info", L"not an address", false},
    };
    // Host names compare without case and without the port, and http may go up to https but https
    // not down to http. A user-info part, a look-alike suffix, a host name found only in the path,
    // and text that is no address are all refused.
    for (const Case& c : cases)
        EXPECT_EQ(Web::CookieMayGo(c.origin, c.target), c.goes) << c.origin << L" -> " << c.target;
}

TEST(WebCookie, NamesLeaveTheValuesOut) {
    struct Case {
        const wchar_t* cookie;
        const wchar_t* names;
    } cases[] = {
        {L"", L""},
        {L"sid=42", L"sid"},
        {L"sid=42; theme=dark", L"sid, theme"},
        {L" sid = 4=2 ;flag; ;last=", L"sid, flag, last"},
    };
    // Names are trimmed and joined with ", ", dropping empty entries and everything after the
    // first "=". For example, " sid = 4=2 ;flag; ;last=" gives "sid, flag, last".
    for (const Case& c : cases)
        EXPECT_TRUE(Web::CookieNames(c.cookie) == String(c.names)) << c.cookie;
}

namespace {

// Runs a shell command of the host system: Wine starts Unix programs given
// by a Z: path, but hands back no process handle for them, so the command
// itself sends its output nowhere and limits its own lifetime.
bool StartHostCommand(const std::string& command, const std::string& log = "/dev/null") {
    // The command runs under the host's /bin/sh through Wine's Z: drive. Because it is wrapped in
    // double quotes, it must not contain double quotes itself.
    std::string text = "Z:\\bin\\sh -c \"exec " + command + " >" + log + " 2>&1 </dev/null\"";
    std::wstring line(text.begin(), text.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION information = {};
    // No handle is inherited and the process is not awaited; whatever handles come back are closed
    // at once.
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &information))
        return false;
    if (information.hThread != nullptr)
        ::CloseHandle(information.hThread);
    if (information.hProcess != nullptr)
        ::CloseHandle(information.hProcess);
    return true;
}

std::string UnixPath(const String& path) {
    // wine_get_unix_file_name is looked up by name in kernel32; when the lookup fails an empty
    // path is returned, which callers treat as failure.
    typedef char*(CDECL * UnixName)(const wchar_t*);
    UnixName unixName = (UnixName)(void*)::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (unixName == nullptr)
        return std::string();
    char* name = unixName(path);
    std::string text = name != nullptr ? name : "";
    ::HeapFree(::GetProcessHeap(), 0, name);
    return text;
}

// Binds port 0 on loopback so the system picks a free port, reads that port back, and closes the
// socket before returning it.
int FreeLoopbackPort() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    ::bind(probe, (sockaddr*)&address, sizeof(address));
    ::getsockname(probe, (sockaddr*)&address, &length);
    ::closesocket(probe);
    return ntohs(address.sin_port);
}

// Tries a fresh TCP connect every 100 ms until one succeeds or the time runs out.
bool WaitForListener(int port, DWORD milliseconds) {
    DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < milliseconds) {
        SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons((u_short)port);
        bool connected = ::connect(probe, (sockaddr*)&address, sizeof(address)) == 0;
        ::closesocket(probe);
        if (connected)
            return true;
        ::Sleep(100);
    }
    return false;
}

// Under Wine, Z: maps the host's root, so this checks for a host program.
bool HostHas(const wchar_t* program) { return ::GetFileAttributesW(program) != INVALID_FILE_ATTRIBUTES; }

// Polls every 50 ms, then checks once more after the time runs out.
bool WaitForFile(const String& path, DWORD milliseconds) {
    DWORD start = ::GetTickCount();
    while (::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES && ::GetTickCount() - start < milliseconds)
        ::Sleep(50);
    return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// A fresh self-signed certificate (key.pem, cert.pem) in the folder, made
// by the host's openssl for a name ("IP:127.0.0.1", "DNS:localhost"); the
// certificate file is written last.
bool MakeLoopbackCertificate(const TempFolder& folder, const std::string& unixFolder,
                             const std::string& name = "IP:127.0.0.1") {
    // The certificate goes to cert.pem.tmp and is renamed only after openssl succeeds, so seeing
    // cert.pem means both files are complete.
    std::string key = unixFolder + "/key.pem";
    std::string cert = unixFolder + "/cert.pem";
    // The subject CN is the name without its "IP:" or "DNS:" prefix, while subjectAltName keeps
    // the prefix; -days 2 keeps the certificate short-lived.
    return StartHostCommand("/bin/sh -c '/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + key +
                            " -out " + cert + ".tmp -subj /CN=" + name.substr(name.find(':') + 1) +
                            " -addext subjectAltName=" + name + " && mv " + cert + ".tmp " + cert + "'") &&
           WaitForFile(folder.File(L"cert.pem"), 30000);
}

} // namespace

// A TLS server whose certificate nobody trusts: the transfer must fail on
// the certificate, never fall back to an unchecked connection.
TEST(WebTls, UntrustedCertificateFailsTheTransfer) {
    // Runs only where the host's openssl and sh can be reached through Wine.
    if (!HostHas(L"Z:\\usr\\bin\\openssl") || !HostHas(L"Z:\\bin\\sh"))
        GTEST_SKIP() << "needs the host's openssl under Wine";
    TempFolder folder;
    std::string unixFolder = UnixPath(folder.Path());
    ASSERT_FALSE(unixFolder.empty());
    std::string key = unixFolder + "/key.pem";
    std::string cert = unixFolder + "/cert.pem";
    ASSERT_TRUE(MakeLoopbackCertificate(folder, unixFolder));

    int port = FreeLoopbackPort();
    // The server ends itself after a while whatever happens to this test.
    ASSERT_TRUE(StartHostCommand("/usr/bin/timeout 20 /usr/bin/openssl s_server -quiet -www -accept 127.0.0.1:" +
                                 std::to_string(port) + " -cert " + cert + " -key " + key,
                                 unixFolder + "/server.log"));
    // If the server never listens, its log is shown.
    ASSERT_TRUE(WaitForListener(port, 15000)) << ReadFileBytes(folder.File(L"server.log"));

    std::wstring url = L"https://127.0.0.1:" + std::to_wstring(port) + L"/";
    LogCapture log;
    ByteBuffer buffer;
    // Drives Web::Perform directly with a raw WebRequest, without the transfer layer.
    WebRequest request;
    request.mURL = url.c_str();
    request.mBuffer = &buffer;
    request.mTimeout = 10000;
    request.mCookie = L"session=secret";
    // Progress starts at 0.5, so the check can show that a refused connection never writes it.
    float progress = 0.5f;
    request.mProgress = &progress;
    DWORD begin = ::GetTickCount();
    EXPECT_FALSE(Web::Perform(&request));
    // Refused before the request (and its cookie) went out, not after a wait.
    EXPECT_EQ(request.mResult, 42);
    // No HTTP status was received.
    EXPECT_EQ(request.mStatus, 0);
    // The refusal must come well before the 10 s timeout.
    EXPECT_LT(::GetTickCount() - begin, 8000u);
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(progress, 0.5f);
    // The server's own certificate was read and found untrusted (CERT_E_UNTRUSTEDROOT).
    std::wstring refused = L"[WS] Web download certificate refused : " + url + L" (127.0.0.1, 800b0109)";
    EXPECT_TRUE(log.TraceHas(refused.c_str())) << (log.Trace().empty() ? L"" : log.Trace().back());

    // The same through the download operation, on a handle that keeps its connection.
    TransferHandle handle = Web::NewTransferHandle(false);
    // Two transfers on one keep-alive handle: the second must be refused as well.
    for (int i = 0; i < 2; i++) {
        WebTransfer transfer;
        EXPECT_EQ(transfer.ToBuffer(url.c_str(), &buffer, AtOnce(10000, handle)), WebTransfer::_FAILED);
        EXPECT_EQ(transfer.Progress(), 0.0f);
        EXPECT_EQ(buffer.Size(), 0u);
    }
    Web::FreeTransferHandle(handle);
}


namespace {

// An https server on 127.0.0.1 (Python's ssl module with a certificate for
// "localhost" made by MakeLoopbackCertificate; libcurl's own name check
// under Schannel reads host names only, not addresses). "/final" answers
// "secure", "/same" redirects to "/final" on itself and "/down" to the
// address it is given.
// It logs each request's path and headers to requests.log, writes its port
// to "port" once it listens, and ends itself after 60 seconds.
const char kTlsServer[] = R"(import http.server, os, ssl, sys
folder, down = sys.argv[1], sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        with open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(self.path + "\n" + str(self.headers) + "--\n")
        body = b""
        if self.path == "/final":
            body = b"secure"
            self.send_response(200)
        else:
            self.send_response(302)
            self.send_header("Location", down if self.path == "/down" else "/final")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, "port.tmp"), "w") as out:
    out.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
)";

// Adds to the plain http server a Python https server, started on the host for each test with a
// certificate for localhost. Its /down redirect is aimed at the plain server's /landing.
class WebTlsServerTest : public WebRequestTest {
protected:
    void SetUp() override {
        WebRequestTest::SetUp();
        if (!HostHas(L"Z:\\usr\\bin\\openssl") || !HostHas(L"Z:\\usr\\bin\\python3") || !HostHas(L"Z:\\bin\\sh"))
            GTEST_SKIP() << "needs the host's openssl and python3 under Wine";
        // The Python server is given its folder as a Unix path.
        mUnixFolder = UnixPath(mFolder.Path());
        ASSERT_FALSE(mUnixFolder.empty());
        ASSERT_TRUE(MakeLoopbackCertificate(mFolder, mUnixFolder, "DNS:localhost"));
        ASSERT_TRUE(WriteFileBytes(mFolder.File(L"server.py"), kTlsServer));
        mServer.Handle("/landing", [](HttpExchange& ex) { ex.Respond(200, "landed"); });
        ASSERT_TRUE(StartHostCommand("/usr/bin/timeout 60 /usr/bin/python3 " + mUnixFolder + "/server.py " +
                                         mUnixFolder + " http://localhost:" + std::to_string(mServer.Port()) +
                                         "/landing",
                                     mUnixFolder + "/server.out"));
        // The server writes its port to port.tmp and renames it, so the file appears complete; if
        // it never appears, the server's output is shown.
        ASSERT_TRUE(WaitForFile(mFolder.File(L"port"), 20000)) << ReadFileBytes(mFolder.File(L"server.out"));
        std::string port = ReadFileBytes(mFolder.File(L"port"));
        mPort = std::wstring(port.begin(), port.end());
        // The port file only shows the socket was bound, so the test still waits until a
        // connection succeeds.
        ASSERT_TRUE(WaitForListener(_wtoi(mPort.c_str()), 10000));
    }
    // The log lines of a transfer, for a failure's message.
    static std::wstring Lines(const LogCapture& log) {
        std::wstring lines;
        for (const std::wstring& line : log.Trace())
            lines += line + L"\n";
        return lines;
    }
    String Secure(const wchar_t* host, const wchar_t* path) {
        // Builds an https URL from the given host name, the server's port and the path.
        return String((L"https://" + std::wstring(host) + L":" + mPort + path).c_str());
    }
    // Counts occurrences of the text across requests.log, overlapping ones included.
    int RequestsWith(const std::string& text) {
        std::string requests = ReadFileBytes(mFolder.File(L"requests.log"));
        int count = 0;
        for (size_t at = requests.find(text); at != std::string::npos; at = requests.find(text, at + 1))
            count++;
        return count;
    }
    TempFolder mFolder;
    std::string mUnixFolder;
    std::wstring mPort;
};

} // namespace

// A cookie given for an https address goes along a redirect on the same
// https host but not down to plain http on that same host. The test's own
// certificate is trusted on the test's handle only.
TEST_F(WebTlsServerTest, CookieIsNotCarriedFromHttpsDownToHttp) {
    TransferHandle handle = Web::NewTransferHandle(false);
    // Makes the self-signed certificate a trusted root on this handle.
    ASSERT_TRUE(Web::SetTrustedRoots(handle, mFolder.File(L"cert.pem")));
    LogCapture log;
    WebOptions options = AtOnce(10000, handle);
    options.mCookie = L"sid=s3cr3t-value; theme=dark";
    ByteBuffer buffer;
    WebTransfer transfer;
    EXPECT_EQ(transfer.ToBuffer(Secure(L"localhost", L"/same"), &buffer, options), WebTransfer::_SUCCEEDED)
        << Lines(log);
    EXPECT_EQ(Text(buffer), "secure");
    EXPECT_EQ(transfer.ToBuffer(Secure(L"localhost", L"/down"), &buffer, options), WebTransfer::_SUCCEEDED);
    EXPECT_EQ(Text(buffer), "landed");
    Web::FreeTransferHandle(handle);

    // Every https request carried it: /same, the /final it led to, and /down.
    EXPECT_EQ(RequestsWith("/final\n"), 1);
    EXPECT_EQ(RequestsWith("Cookie: sid=s3cr3t-value; theme=dark\n"), 3) << ReadFileBytes(mFolder.File(L"requests.log"));
    // The same host over plain http did not get it.
    std::vector<std::string> landing = mServer.HeaderBlocks("/landing");
    ASSERT_EQ(landing.size(), 1u);
    EXPECT_NE(landing[0].find("Host: localhost:"), std::string::npos);
    // The plain request reached localhost without the cookie.
    EXPECT_EQ(landing[0].find("Cookie:"), std::string::npos);
    EXPECT_TRUE(log.TraceHas(L"[WS] Web download cookie withheld from http://localhost:"));
    for (const std::wstring& line : log.Trace())
        EXPECT_EQ(line.find(L"s3cr3t"), std::wstring::npos) << line;
}

// The TLS library (secur32) is loaded by the first https connection, not
// when the transfer library is set up: plain http never loads it.
TEST_F(WebTlsServerTest, TheTlsLibraryIsLoadedByTheFirstHttpsTransfer) {
    if (::GetModuleHandleW(L"secur32.dll") != _null)
        GTEST_SKIP() << "an earlier test in this process loaded the TLS library";
    ByteBuffer buffer;
    WebTransfer plain;
    ASSERT_EQ(plain.ToBuffer(Url("/landing"), &buffer, AtOnce()), WebTransfer::_SUCCEEDED);
    EXPECT_EQ(Text(buffer), "landed");
    // A plain http transfer leaves secur32 unloaded.
    EXPECT_EQ(_null, ::GetModuleHandleW(L"secur32.dll"));

    TransferHandle handle = Web::NewTransferHandle(false);
    ASSERT_TRUE(Web::SetTrustedRoots(handle, mFolder.File(L"cert.pem")));
    LogCapture log;
    WebTransfer secure;
    EXPECT_EQ(secure.ToBuffer(Secure(L"localhost", L"/final"), &buffer, AtOnce(10000, handle)),
              WebTransfer::_SUCCEEDED)
        << Lines(log);
    EXPECT_EQ(Text(buffer), "secure");
    // The https transfer has loaded it.
    EXPECT_NE(_null, ::GetModuleHandleW(L"secur32.dll"));
    Web::FreeTransferHandle(handle);
}

// Roots given to a handle count on that handle only, and they do not lift
// the host name check.
TEST_F(WebTlsServerTest, OwnRootsAreTrustedOnTheirHandleForTheirHostOnly) {
    struct Case {
        const char* name;
        bool roots;
        const wchar_t* host;
        bool succeeds;
        // Part of this module's refusal line, when it is the one to refuse
        // (libcurl's own check under Schannel refuses a wrong name first).
        const wchar_t* reason;
    } cases[] = {
        {"own roots, named host", true, L"localhost", true, nullptr},
        {"own roots, other name", true, L"127.0.0.1", false, nullptr},
        {"system roots", false, L"localhost", false, L"(localhost, 800b0109)"},
    };
    // Each case gets a fresh handle, so roots set in one case cannot carry over into the next.
    for (const Case& c : cases) {
        TransferHandle handle = Web::NewTransferHandle(false);
        if (c.roots) {
            ASSERT_TRUE(Web::SetTrustedRoots(handle, mFolder.File(L"cert.pem"))) << c.name;
        }
        LogCapture log;
        ByteBuffer buffer;
        WebTransfer transfer;
        WebOptions options = AtOnce(10000, handle);
        options.mCookie = L"sid=1";
        EXPECT_EQ(transfer.ToBuffer(Secure(c.host, L"/final"), &buffer, options),
                  c.succeeds ? WebTransfer::_SUCCEEDED : WebTransfer::_FAILED)
            << c.name << "\n"
            << Lines(log);
        EXPECT_EQ(Text(buffer), c.succeeds ? "secure" : "") << c.name;
        // Only the system-roots case expects this module's own refusal line, with
        // CERT_E_UNTRUSTEDROOT.
        if (c.reason != nullptr) {
            bool refused = false;
            for (const std::wstring& line : log.Trace())
                if (line.find(L"[WS] Web download certificate refused : ") == 0 && line.find(c.reason) != std::wstring::npos)
                    refused = true;
            EXPECT_TRUE(refused) << c.name << " " << (log.Trace().empty() ? L"" : log.Trace().back());
        }
        Web::FreeTransferHandle(handle);
    }
    // Only the accepted transfer reached the server with its request.
    EXPECT_EQ(RequestsWith("/final\n"), 1);
}

TEST(WebTls, RootsFromAFileWithoutCertificatesAreRefused) {
    TempFolder folder;
    ASSERT_TRUE(WriteFileBytes(folder.File(L"empty.pem"), "no certificate here\n"));
    ASSERT_TRUE(WriteFileBytes(folder.File(L"broken.pem"),
                               "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"));
    TransferHandle handle = Web::NewTransferHandle(false);
    LogCapture log;
    // A file of plain text, a PEM block with an invalid body, and a missing file are each refused.
    for (const wchar_t* name : {L"empty.pem", L"broken.pem", L"missing.pem"})
        EXPECT_FALSE(Web::SetTrustedRoots(handle, folder.File(name))) << name;
    EXPECT_TRUE(log.TraceHas(L"[WS] Web download roots not read : "));
    Web::FreeTransferHandle(handle);
}

namespace {

// State shared with ReadThenClose: the pipe's read end, how many bytes to take, and what was read.
struct PipeReader {
    HANDLE mRead;
    size_t mLimit;
    std::string mGot;
};

// Takes what the transfer writes until the limit, then goes away, as a full
// disk or a lost share would: the writes after that fail.
DWORD WINAPI ReadThenClose(LPVOID parameter) {
    PipeReader* reader = (PipeReader*)parameter;
    char bytes[4096];
    DWORD got = 0;
    // Reads until at least the limit has arrived, then closes the read end so later writes into
    // the pipe fail.
    while (reader->mGot.size() < reader->mLimit && ::ReadFile(reader->mRead, bytes, sizeof(bytes), &got, nullptr) &&
           got != 0)
        reader->mGot.append(bytes, got);
    ::CloseHandle(reader->mRead);
    return 0;
}

} // namespace

// A file write that fails midway fails the attempt with a write error and a
// log line, and the file under the final name keeps its old bytes.
TEST_F(WebRequestTest, FileWriteFailingMidwayFailsTheTransfer) {
    std::string content = Content(600000, 9);
    mServer.Handle("/big", [&content](HttpExchange& ex) { ex.ServeContent(content); });
    TempFolder folder;
    String path = folder.File(L"kept.bin");
    ASSERT_TRUE(WriteFileBytes(path, "the good old file"));
    // Takes at least 100000 of the 600000 bytes before closing.
    PipeReader reader = {nullptr, 100000, std::string()};
    HANDLE write = nullptr;
    ASSERT_TRUE(::CreatePipe(&reader.mRead, &write, nullptr, 0));
    HANDLE thread = ::CreateThread(nullptr, 0, ReadThenClose, &reader, 0, nullptr);
    ASSERT_NE(thread, nullptr);

    LogCapture log;
    float progress = 0.0f;
    {
        // The request's file is the pipe standing in for "<path>.part".
        WebRequest request;
        request.mURL = Url("/big");
        // The pipe's write end is the file the transfer writes to; mPath names the final file,
        // which must keep its old bytes.
        request.mFile = write;
        request.mPath = path;
        request.mTimeout = 10000;
        request.mProgress = &progress;
        EXPECT_FALSE(Web::Perform(&request));
        // The server answered 200, so the failure comes from writing.
        EXPECT_EQ(request.mStatus, 200);
        EXPECT_EQ(request.mResult, 23); // CURLE_WRITE_ERROR
    }
    // The reader thread must end within 10 s.
    EXPECT_EQ(::WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    ::CloseHandle(thread);
    EXPECT_LT(progress, 1.0f);
    EXPECT_EQ(ReadFileBytes(path), "the good old file");
    EXPECT_TRUE(log.TraceHas(L"[WS] Web download can not write file : "));
    // It failed midway: part of the body had been written.
    EXPECT_GE(reader.mGot.size(), reader.mLimit);
    EXPECT_LT(reader.mGot.size(), content.size());
    // What was written matches the start of the content byte for byte.
    EXPECT_TRUE(reader.mGot == content.substr(0, reader.mGot.size()));
}

namespace {

struct RefusingSink {
    // Refuses the piece that would take it past this many bytes...
    size_t mLimit;
    // ...this many times, then takes everything.
    int mRefusals;
    std::string mGot;
    std::vector<size_t> mRefusedAt;
};

// Refuses a piece, by returning false, when it would end past mLimit and fewer than mRefusals
// refusals have been recorded. Each refusal records the offset the piece came at; accepted pieces
// are written at their offset.
bool SinkInto(const _byte* bytes, _dword count, _dword delivered, void* argument1, void*) {
    RefusingSink* sink = (RefusingSink*)argument1;
    if (delivered + count > sink->mLimit && (int)sink->mRefusedAt.size() < sink->mRefusals) {
        sink->mRefusedAt.push_back(delivered);
        return false;
    }
    if (sink->mGot.size() < delivered + count)
        sink->mGot.resize(delivered + count);
    sink->mGot.replace(delivered, count, (const char*)bytes, count);
    return true;
}

} // namespace

// A stream sink that refuses bytes fails the attempt; on a worker the next
// attempt resumes after the bytes it did take.
TEST_F(WebRequestTest, StreamSinkRefusingMidwayFailsTheAttempt) {
    std::string content = Content(500000, 13);
    // The first 100000 bytes come alone, so the sink has taken them when it refuses.
    mServer.Handle("/s", [&content](HttpExchange& ex) {
        // A request with a Range header is a resume and gets the ranged content at once.
        if (!ex.mRange.empty()) {
            ex.ServeContent(content);
            return;
        }
        ex.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n");
        ex.Send(content.substr(0, 100000));
        // The 300 ms pause separates the first 100000 bytes from the rest, so the refused piece
        // comes at an offset of at least 100000.
        ex.Wait(300);
        ex.Send(content.substr(100000));
    });
    struct Case {
        const char* name;
        Web::TransferMode mode;
        int refusals;
        WebTransfer::State state;
    } cases[] = {
        {"at once, refused", Web::_AT_ONCE, 1000, WebTransfer::_FAILED},
        {"worker, refused once", Web::_WORKER, 1, WebTransfer::_SUCCEEDED},
    };
    int requests = 0;
    for (const Case& c : cases) {
        // With a limit of 150000, the first piece ending past it is refused. 1000 refusals fail
        // every attempt, while 1 fails only the first.
        RefusingSink sink = {150000, c.refusals, std::string(), {}};
        LogCapture log;
        // The at-once mode never retries, so its one refusal fails it; on a worker the second
        // attempt resumes.
        WebOptions options = c.mode == Web::_AT_ONCE ? AtOnce() : OnWorker();
        WebTransfer transfer;
        WebTransfer::State state = transfer.ToStream(Url("/s"), SinkInto, &sink, nullptr, options);
        if (c.mode == Web::_WORKER)
            state = transfer.Wait(20000);
        EXPECT_EQ(state, c.state) << c.name;
        if (c.state == WebTransfer::_SUCCEEDED)
            EXPECT_EQ(transfer.Progress(), 1.0f) << c.name;
        else
            EXPECT_LT(transfer.Progress(), 1.0f) << c.name;
        ASSERT_EQ(sink.mRefusedAt.size(), 1u) << c.name;
        // The offset of the refused piece equals the bytes the sink had accepted.
        size_t taken = sink.mRefusedAt[0];
        EXPECT_GE(taken, 100000u) << c.name;
        EXPECT_LE(taken, sink.mLimit) << c.name;
        EXPECT_TRUE(log.TraceHas(L"[WS] Web download refused by its stream : ")) << c.name;
        std::vector<std::string> ranges = mServer.Ranges("/s");
        ASSERT_GT(ranges.size(), (size_t)requests) << c.name;
        EXPECT_EQ(ranges[requests], "") << c.name;
        if (c.state == WebTransfer::_SUCCEEDED) {
            EXPECT_TRUE(sink.mGot == content) << c.name;
            ASSERT_EQ(ranges.size(), (size_t)requests + 2) << c.name;
            // The worker's second request resumes exactly at that offset, for example
            // bytes=100000- if the refused piece began right after the first send.
            EXPECT_EQ(ranges[requests + 1], "bytes=" + std::to_string(taken) + "-") << c.name;
        } else {
            // At once, the sink holds exactly the bytes it accepted.
            EXPECT_EQ(sink.mGot.size(), taken) << c.name;
            EXPECT_TRUE(sink.mGot == content.substr(0, taken)) << c.name;
            EXPECT_EQ(ranges.size(), (size_t)requests + 1) << c.name;
        }
        // The server's range list spans both cases, so the next case's requests start after this
        // one's.
        requests = (int)ranges.size();
    }
}
