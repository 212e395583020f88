#include "tests/support/HttpServer.h"

#include "common/StringFormatter.h"
#include "platform/WebRequest.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

std::string Content(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (size_t i = 0; i < size; i++) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (char)(state >> 16);
    }
    return bytes;
}

std::string Text(const ByteBuffer& buffer) { return std::string((const char*)buffer.Data(), buffer.Size()); }

// Polls a progress float the way the launcher's idle callbacks do, and
// remembers whether it was ever seen between 0.9999 and 1.
struct ProgressWatch {
    float mValue = -1.0f;
    bool mAboveLimit = false;
    bool WaitForOne(DWORD milliseconds) {
        DWORD start = ::GetTickCount();
        for (;;) {
            float value = Web::LoadProgress(&mValue);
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

class WebRequestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mServer.Start()); }
    void TearDown() override { mServer.Stop(); }
    String Url(const std::string& path) { return String(mServer.WideUrl(path).c_str()); }
    HttpServer mServer;
};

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
    mServer.Handle("/missing", [](HttpExchange& ex) { ex.Respond(404, "<html>no such page</html>"); });
    ByteBuffer buffer;
    buffer.Set("old", 3);
    float progress = 0.5f;
    DWORD start = ::GetTickCount();
    WorkerThread* worker = Web::DownloadToBuffer(Url("/missing"), &buffer, 3000, 0, -1, nullptr, L"", &progress);
    EXPECT_EQ(worker, nullptr);
    EXPECT_LT(::GetTickCount() - start, 2000u);
    EXPECT_EQ(progress, 0.0f);
    // The error page is not the resource.
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(mServer.RequestCount("/missing"), 1);
}

TEST_F(WebRequestTest, TemporaryHandleWritesTheFinishLine) {
    mServer.Handle("/hello", [](HttpExchange& ex) { ex.Respond(200, "hello"); });
    LogCapture log;
    ByteBuffer buffer;
    float progress = 0;
    Web::DownloadToBuffer(Url("/hello"), &buffer, -1, 0, -1, nullptr, L"", &progress);
    EXPECT_EQ(Text(buffer), "hello");
    EXPECT_EQ(progress, 1.0f);
    std::wstring remote = L"<-> 127.0.0.1:" + std::to_wstring(mServer.Port()) + L" (200)";
    bool found = false;
    for (const std::wstring& line : log.Trace())
        if (line.find(L"[WS] Web download finish : 127.0.0.1:") == 0 && line.find(remote) != std::wstring::npos)
            found = true;
    EXPECT_TRUE(found);
}

TEST_F(WebRequestTest, StandardHeadersAddedHeadersAndCookieAreSent) {
    mServer.Handle("/h", [](HttpExchange& ex) { ex.Respond(200, "x"); });
    TransferHandle handle = Web::NewTransferHandle(false);
    ASSERT_NE(handle, nullptr);
    Web::AddHeader(handle, L"X-Client: mc");
    Web::AddHeader(handle, L"");
    ByteBuffer buffer;
    Web::DownloadToBuffer(Url("/h"), &buffer, 3000, 0, -1, handle, L"sid=42", nullptr);
    // A header added after the first transfer still goes out.
    Web::AddHeader(handle, L"X-Late: yes");
    Web::DownloadToBuffer(Url("/h"), &buffer, 3000, 0, -1, handle, L"", nullptr);
    Web::FreeTransferHandle(handle);
    std::vector<std::string> blocks = mServer.HeaderBlocks("/h");
    ASSERT_EQ(blocks.size(), 2u);
    for (const char* line : {"User-Agent: libcurl-agent/1.0\r\n", "Accept: */*\r\n", "Connection: Keep-Alive\r\n",
                             "X-Client: mc\r\n"}) {
        EXPECT_NE(blocks[0].find(line), std::string::npos) << line;
        EXPECT_NE(blocks[1].find(line), std::string::npos) << line;
    }
    EXPECT_NE(blocks[0].find("Cookie: sid=42\r\n"), std::string::npos);
    EXPECT_EQ(blocks[1].find("Cookie:"), std::string::npos);
    EXPECT_EQ(blocks[0].find("X-Late"), std::string::npos);
    EXPECT_NE(blocks[1].find("X-Late: yes\r\n"), std::string::npos);
}

TEST_F(WebRequestTest, RangeAsksForTheBytesBeforeTheEnd) {
    std::string content = Content(1000, 1);
    mServer.Handle("/range", [content](HttpExchange& ex) { ex.ServeContent(content); });
    ByteBuffer buffer;
    float progress = 0;
    Web::DownloadToBuffer(Url("/range"), &buffer, 3000, 100, 200, nullptr, L"", &progress);
    ASSERT_EQ(mServer.Ranges("/range").size(), 1u);
    EXPECT_EQ(mServer.Ranges("/range")[0], "bytes=100-199");
    EXPECT_EQ(Text(buffer), content.substr(100, 100));
    EXPECT_EQ(progress, 1.0f);
    // A start alone resumes from it.
    Web::DownloadToBuffer(Url("/range"), &buffer, 3000, 900, -1, nullptr, L"", &progress);
    EXPECT_EQ(mServer.Ranges("/range")[1], "bytes=900-");
    EXPECT_EQ(Text(buffer), content.substr(900));
}

TEST_F(WebRequestTest, RedirectIsFollowedAndRememberedOnTheHandle) {
    mServer.Handle("/old", [this](HttpExchange& ex) {
        ex.Respond(302, "moved page body", "Location: " + mServer.Url("/new") + "\r\n");
    });
    mServer.Handle("/new", [](HttpExchange& ex) { ex.Respond(200, "fresh"); });
    TransferHandle handle = Web::NewTransferHandle(false);
    ByteBuffer buffer;
    float progress = 0;
    Web::DownloadToBuffer(Url("/old"), &buffer, 3000, 0, -1, handle, L"", &progress);
    EXPECT_EQ(Text(buffer), "fresh");
    EXPECT_EQ(progress, 1.0f);
    EXPECT_EQ(mServer.RequestCount("/old"), 1);
    EXPECT_EQ(mServer.RequestCount("/new"), 1);
    EXPECT_TRUE(Web::ResolvedURL(handle, Url("/old")) == Url("/new"));

    Web::DownloadToBuffer(Url("/old"), &buffer, 3000, 0, -1, handle, L"", &progress);
    EXPECT_EQ(Text(buffer), "fresh");
    EXPECT_EQ(mServer.RequestCount("/old"), 1);
    EXPECT_EQ(mServer.RequestCount("/new"), 2);
    Web::FreeTransferHandle(handle);

    // Without a handle nothing is remembered between downloads.
    Web::DownloadToBuffer(Url("/old"), &buffer, 3000, 0, -1, nullptr, L"", &progress);
    EXPECT_EQ(Text(buffer), "fresh");
    EXPECT_EQ(mServer.RequestCount("/old"), 2);
}

TEST_F(WebRequestTest, RedirectLoopEndsAfterEightTargets) {
    mServer.Handle("/a", [this](HttpExchange& ex) { ex.Respond(302, "", "Location: " + mServer.Url("/b") + "\r\n"); });
    mServer.Handle("/b", [this](HttpExchange& ex) { ex.Respond(302, "", "Location: " + mServer.Url("/a") + "\r\n"); });
    TransferHandle handle = Web::NewTransferHandle(false);
    ByteBuffer buffer;
    float progress = 0.5f;
    Web::DownloadToBuffer(Url("/a"), &buffer, 3000, 0, -1, handle, L"", &progress);
    // The first request and one for each of the 8 recorded targets.
    EXPECT_EQ(mServer.RequestCount("/a") + mServer.RequestCount("/b"), 9);
    EXPECT_EQ(progress, 0.0f);
    EXPECT_EQ(buffer.Size(), 0u);
    Web::FreeTransferHandle(handle);
}

TEST_F(WebRequestTest, LowSpeedLimitCutsAStalledServer) {
    mServer.Handle("/stall", [](HttpExchange& ex) {
        ex.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
        ex.Wait(60000);
        ex.mClose = true;
    });
    ByteBuffer buffer;
    float progress = 0;
    DWORD start = ::GetTickCount();
    Web::DownloadToBuffer(Url("/stall"), &buffer, -1, 0, -1, nullptr, L"", &progress);
    DWORD elapsed = ::GetTickCount() - start;
    EXPECT_GE(elapsed, 9000u);
    EXPECT_LT(elapsed, 30000u);
    EXPECT_LT(progress, 1.0f);
    // What arrived is kept as the resume point.
    EXPECT_EQ(Text(buffer), "0123456789");
}

TEST_F(WebRequestTest, StoppingTheWorkerAbortsTheTransferAndEndsTheThread) {
    mServer.Handle("/slow", [](HttpExchange& ex) {
        ex.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
        while (ex.Wait(50) && ex.Send(std::string(100, 'z'))) {
        }
        ex.mClose = true;
    });
    LogCapture log;
    ByteBuffer buffer;
    float progress = 0;
    WorkerThread* worker = Web::DownloadToBuffer(Url("/slow"), &buffer, 0, 0, -1, nullptr, L"", &progress);
    ASSERT_NE(worker, nullptr);
    DWORD start = ::GetTickCount();
    while (Web::LoadProgress(&progress) == 0.0f && ::GetTickCount() - start < 10000)
        ::Sleep(10);
    float seen = Web::LoadProgress(&progress);
    EXPECT_GT(seen, 0.0f);
    EXPECT_LT(seen, 0.5f);
    HANDLE thread = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), worker->Thread(), ::GetCurrentProcess(), &thread, SYNCHRONIZE,
                                  FALSE, 0));
    _dword id = worker->ThreadId();
    start = ::GetTickCount();
    worker->Stop();
    EXPECT_LT(::GetTickCount() - start, 5000u);
    EXPECT_EQ(::WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    ::CloseHandle(thread);
    delete worker;
    std::wstring line = FormatString(L"[WS] Web download aborted at thread 0x%p", (void*)(UINT_PTR)id).Text();
    EXPECT_TRUE(log.TraceHas(line.c_str())) << line;
    EXPECT_LT(Web::LoadProgress(&progress), 1.0f);
}

// The server first refuses, then cuts the body short at 120000 bytes, then
// answers the resume request; the last answer may ignore the range.
struct FlakyCase {
    const char* name;
    int target; // 0 buffer, 1 file, 2 stream
    bool honourResume;
    int rangeEnd;
    // Range headers the server must see, in order.
    std::vector<std::string> ranges;
};

// CTest names the cases after this.
void PrintTo(const FlakyCase& c, std::ostream* out) { *out << c.name; }

class WebRetryTest : public WebRequestTest, public ::testing::WithParamInterface<FlakyCase> {};

TEST_P(WebRetryTest, WorkerRetriesUntilItSucceedsAndResumes) {
    const FlakyCase& c = GetParam();
    std::string content = Content(300000, 7);
    const size_t cut = 120000;
    mServer.Handle("/flaky", [&](HttpExchange& ex) {
        if (ex.mIndex == 0) {
            ex.Respond(503, "busy, come back later");
        } else if (ex.mIndex == 1) {
            ex.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n");
            ex.Send(content.substr(0, cut));
            ex.mClose = true;
        } else {
            ex.ServeContent(content, c.honourResume);
        }
    });
    TempFolder folder;
    String path = folder.File(L"flaky.bin");
    ByteBuffer buffer;
    std::string streamed;
    LONG pieces = 0;
    ProgressWatch watch;
    WorkerThread* worker = nullptr;
    if (c.target == 0)
        worker = Web::DownloadToBuffer(Url("/flaky"), &buffer, 0, 0, c.rangeEnd, nullptr, L"", &watch.mValue);
    else if (c.target == 1)
        worker = Web::DownloadToFile(Url("/flaky"), path, 0, 0, c.rangeEnd, nullptr, L"", &watch.mValue);
    else
        worker = Web::DownloadToStream(Url("/flaky"), StreamInto, &streamed, &pieces, 0, 0, c.rangeEnd, nullptr, L"",
                                       &watch.mValue);
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(watch.WaitForOne(20000));
    EXPECT_FALSE(watch.mAboveLimit);
    worker->Stop();
    delete worker;

    EXPECT_EQ(mServer.Ranges("/flaky"), c.ranges);
    std::string got = c.target == 0 ? Text(buffer) : c.target == 1 ? ReadFileBytes(path) : streamed;
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content);
}

const std::vector<std::string> kResumed = {"", "", "bytes=120000-"};
// libcurl refuses the whole body as an answer to a resume; the next attempt starts over.
const std::vector<std::string> kStartedOver = {"", "", "bytes=120000-", ""};
const std::vector<std::string> kBounded = {"bytes=0-299999", "bytes=0-299999", "bytes=120000-299999"};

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
    std::string content = Content(50000, 3);
    mServer.Handle("/g", [content](HttpExchange& ex) { ex.ServeContent(content); });
    mServer.Handle("/gold", [this](HttpExchange& ex) { ex.Respond(301, "", "Location: " + mServer.Url("/g") + "\r\n"); });
    TransferHandle handle = Web::NewTransferHandle(true);
    ASSERT_NE(handle, nullptr);
    ByteBuffer buffer;
    float progress = 0;
    EXPECT_EQ(Web::DownloadToBuffer(Url("/gold"), &buffer, 0, 0, -1, handle, L"", &progress), nullptr);
    Web::GroupState state = Web::_GROUP_RUNNING;
    DWORD start = ::GetTickCount();
    while (state == Web::_GROUP_RUNNING && ::GetTickCount() - start < 10000)
        state = Web::DriveGroup(handle, 50);
    EXPECT_EQ(state, Web::_GROUP_SUCCEEDED);
    EXPECT_TRUE(Text(buffer) == content);
    EXPECT_EQ(progress, 1.0f);
    EXPECT_EQ(Web::DriveGroup(handle, 0), Web::_GROUP_IDLE);
    Web::FreeTransferHandle(handle);
}

TEST_F(WebRequestTest, OnlyWebAddressesAreFetched) {
    TempFolder folder;
    String secret = folder.File(L"secret.txt");
    ASSERT_TRUE(WriteFileBytes(secret, "secret"));
    // A server must not be able to send the transfer to a local file.
    mServer.Handle("/tofile", [](HttpExchange& ex) { ex.Respond(302, "", "Location: file:///c:/windows/win.ini\r\n"); });
    ByteBuffer buffer;
    float progress = 0.5f;
    Web::DownloadToBuffer(FormatString(L"file:///%ls", secret.Text()), &buffer, 3000, 0, -1, nullptr, L"", &progress);
    EXPECT_EQ(buffer.Size(), 0u);
    Web::DownloadToBuffer(Url("/tofile"), &buffer, 3000, 0, -1, nullptr, L"", &progress);
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_LT(progress, 1.0f);
}

TEST_F(WebRequestTest, TooLongAddressIsRefusedNotCut) {
    mServer.Handle("/x", [](HttpExchange& ex) { ex.Respond(200, "x"); });
    std::wstring url = mServer.WideUrl("/x?") + std::wstring(1100, L'a');
    ByteBuffer buffer;
    float progress = 0.5f;
    LogCapture log;
    Web::DownloadToBuffer(url.c_str(), &buffer, 3000, 0, -1, nullptr, L"", &progress);
    EXPECT_EQ(mServer.RequestCount("/x"), 0);
    EXPECT_EQ(progress, 0.0f);
    EXPECT_TRUE(log.TraceHas(L"[WS] Web download address too long"));
}

namespace {

// Runs a shell command of the host system: Wine starts Unix programs given
// by a Z: path, but hands back no process handle for them, so the command
// itself sends its output nowhere and limits its own lifetime.
bool StartHostCommand(const std::string& command, const std::string& log = "/dev/null") {
    std::string text = "Z:\\bin\\sh -c \"exec " + command + " >" + log + " 2>&1 </dev/null\"";
    std::wstring line(text.begin(), text.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION information = {};
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &information))
        return false;
    if (information.hThread != nullptr)
        ::CloseHandle(information.hThread);
    if (information.hProcess != nullptr)
        ::CloseHandle(information.hProcess);
    return true;
}

std::string UnixPath(const String& path) {
    typedef char*(CDECL * UnixName)(const wchar_t*);
    UnixName unixName = (UnixName)(void*)::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (unixName == nullptr)
        return std::string();
    char* name = unixName(path);
    std::string text = name != nullptr ? name : "";
    ::HeapFree(::GetProcessHeap(), 0, name);
    return text;
}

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

} // namespace

// A TLS server whose certificate nobody trusts: the transfer must fail on
// the certificate, never fall back to an unchecked connection.
TEST(WebTls, UntrustedCertificateFailsTheTransfer) {
    if (::GetFileAttributesW(L"Z:\\usr\\bin\\openssl") == INVALID_FILE_ATTRIBUTES ||
        ::GetFileAttributesW(L"Z:\\bin\\sh") == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "needs the host's openssl under Wine";
    TempFolder folder;
    std::string unixFolder = UnixPath(folder.Path());
    ASSERT_FALSE(unixFolder.empty());
    std::string key = unixFolder + "/key.pem";
    std::string cert = unixFolder + "/cert.pem";
    // The certificate file is written last; "ready" only after both exist.
    ASSERT_TRUE(StartHostCommand("/bin/sh -c '/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " +
                                 key + " -out " + cert + ".tmp -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 && mv " +
                                 cert + ".tmp " + cert + "'"));
    DWORD start = ::GetTickCount();
    while (::GetFileAttributesW(folder.File(L"cert.pem")) == INVALID_FILE_ATTRIBUTES && ::GetTickCount() - start < 30000)
        ::Sleep(50);
    ASSERT_NE(::GetFileAttributesW(folder.File(L"cert.pem")), INVALID_FILE_ATTRIBUTES);

    int port = FreeLoopbackPort();
    // The server ends itself after a while whatever happens to this test.
    ASSERT_TRUE(StartHostCommand("/usr/bin/timeout 20 /usr/bin/openssl s_server -quiet -www -accept 127.0.0.1:" +
                                 std::to_string(port) + " -cert " + cert + " -key " + key,
                                 unixFolder + "/server.log"));
    ASSERT_TRUE(WaitForListener(port, 15000)) << ReadFileBytes(folder.File(L"server.log"));

    std::wstring url = L"https://127.0.0.1:" + std::to_wstring(port) + L"/";
    LogCapture log;
    ByteBuffer buffer;
    WebRequest request;
    request.mURL = url.c_str();
    request.mBuffer = &buffer;
    request.mTimeout = 10000;
    request.mCookie = L"session=secret";
    float progress = 0.5f;
    request.mProgress = &progress;
    DWORD begin = ::GetTickCount();
    EXPECT_FALSE(Web::Perform(&request));
    // Refused before the request (and its cookie) went out, not after a wait.
    EXPECT_EQ(request.mResult, 42);
    EXPECT_EQ(request.mStatus, 0);
    EXPECT_LT(::GetTickCount() - begin, 8000u);
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(progress, 0.5f);
    // The server's own certificate was read and found untrusted (CERT_E_UNTRUSTEDROOT).
    std::wstring refused = L"[WS] Web download certificate refused : " + url + L" (127.0.0.1, 800b0109)";
    EXPECT_TRUE(log.TraceHas(refused.c_str())) << (log.Trace().empty() ? L"" : log.Trace().back());

    // The same through the download operation, on a handle that keeps its connection.
    TransferHandle handle = Web::NewTransferHandle(false);
    for (int i = 0; i < 2; i++) {
        Web::DownloadToBuffer(url.c_str(), &buffer, 10000, 0, -1, handle, L"", &progress);
        EXPECT_EQ(progress, 0.0f);
        EXPECT_EQ(buffer.Size(), 0u);
    }
    Web::FreeTransferHandle(handle);
}
