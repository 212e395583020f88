/*
 * Serves canned HTTP/1.1 answers to clients on the loopback interface. Start binds a free port and
 * runs an accept thread, and that thread gives each connection its own thread running Serve. Serve
 * splits each request head into an HttpExchange, records its Range and header block per path under
 * mLock, and calls the handler registered for that path outside the lock. Handlers answer through
 * the Send, Respond and ServeContent helpers. Stop sets the shared manual-reset stop event, ends
 * the accept thread, then shuts down and joins every connection.
 */
#include "tests/support/HttpServer.h"

#include <stdio.h>
#include <string.h>

namespace {

// Codes not listed still get a valid status line, with the generic text "Status".
std::string StatusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Only ASCII letters change; other bytes pass through as they are.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

// The search runs on a lowered copy, but the value is cut from the original headers, so its case
// is kept. Prefixing "\r\n" lets the first line match like the others. Example: in "Host:
// x\r\nRange: bytes=0-9\r\n" the key "\r\nrange:" is found at 9 in the prefixed copy, and 9 + 8 -
// 2 = 15 is just past "Range:" in the original.
std::string HeaderValue(const std::string& headers, const std::string& name) {
    std::string lower = Lower(headers);
    std::string key = "\r\n" + Lower(name) + ":";
    size_t at = ("\r\n" + lower).find(key);
    if (at == std::string::npos)
        return std::string();
    size_t start = at + key.size() - 2;
    size_t end = headers.find("\r\n", start);
    std::string value = headers.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only spaces after the colon are dropped; trailing ones stay.
    while (!value.empty() && value[0] == ' ')
        value.erase(0, 1);
    return value;
}

} // namespace

bool HttpExchange::Send(const std::string& bytes) { return Send(bytes.data(), bytes.size()); }

// Loops because send may take fewer bytes than asked. A zero or negative result ends the answer
// with false.
bool HttpExchange::Send(const char* bytes, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        // Wine's sockets move huge single sends slowly; moderate pieces keep
        // the server from being the bottleneck of a benchmark.
        size_t piece = size - sent < 262144 ? size - sent : 262144;
        int n = ::send(mSocket, bytes + sent, (int)piece, 0);
        if (n <= 0)
            return false;
        sent += (size_t)n;
    }
    return true;
}

bool HttpExchange::Respond(int status, const std::string& body, const std::string& extraHeaders) {
    return Respond(status, body.data(), body.size(), extraHeaders);
}

// Each line in extraHeaders must end with "\r\n", because only the blank line closing the head is
// added here. The length check ignores case, so a handler can announce a different length in order
// to cut a body.
bool HttpExchange::Respond(int status, const char* body, size_t size, const std::string& extraHeaders) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
    if (Lower(extraHeaders).find("content-length:") == std::string::npos)
        head += "Content-Length: " + std::to_string(size) + "\r\n";
    head += extraHeaders;
    head += "\r\n";
    return Send(head) && Send(body, size);
}

// Example with 10 bytes of content: "bytes=5-" gives n == 1, so last becomes 9 and the answer is
// 206 with "bytes 5-9/10" and 5 bytes. "bytes=12-" gives 416. When no number is parsed, the whole
// content is sent with 200.
bool HttpExchange::ServeContent(const std::string& content, bool honourRange) {
    unsigned long long first = 0, last = 0;
    if (honourRange && !mRange.empty()) {
        int n = sscanf(mRange.c_str(), "bytes=%llu-%llu", &first, &last);
        if (n >= 1) {
            if (n == 1 || last >= content.size())
                last = content.size() - 1;
            if (first >= content.size() || last < first)
                return Respond(416, std::string());
            std::string extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                std::to_string(content.size()) + "\r\n";
            // Sent from the content itself, as the whole is.
            return Respond(206, content.data() + first, (size_t)(last - first + 1), extra);
        }
    }
    return Respond(200, content);
}

// The event is manual-reset, so once Stop sets it, every waiting handler returns false at once. An
// ordinary timeout returns true.
bool HttpExchange::Wait(DWORD milliseconds) { return ::WaitForSingleObject(mStopEvent, milliseconds) == WAIT_TIMEOUT; }

HttpServer::HttpServer() : mListen(INVALID_SOCKET), mPort(0), mAcceptThread(nullptr), mStopEvent(nullptr) {
    ::InitializeCriticalSection(&mLock);
}

HttpServer::~HttpServer() {
    Stop();
    ::DeleteCriticalSection(&mLock);
}

// Port 0 lets the system choose the port, and getsockname reads the chosen one back into mPort.
// The result reports only whether the accept thread started.
bool HttpServer::Start() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    mListen = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (mListen == INVALID_SOCKET)
        return false;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof(address);
    if (::bind(mListen, (sockaddr*)&address, sizeof(address)) != 0 || ::listen(mListen, 16) != 0 ||
        ::getsockname(mListen, (sockaddr*)&address, &length) != 0) {
        ::closesocket(mListen);
        mListen = INVALID_SOCKET;
        return false;
    }
    mPort = ntohs(address.sin_port);
    mStopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    mAcceptThread = ::CreateThread(nullptr, 0, AcceptMain, this, 0, nullptr);
    return mAcceptThread != nullptr;
}

// Returns early when Start never made the thread, so the destructor may call it again. The stop
// event is set first so that stalled handlers leave Wait, and closing the listener makes accept
// fail so the accept thread ends. Joining that thread before taking the list means no connection
// can be added after the copy. Connection threads are joined outside mLock because Serve takes
// mLock for every request. Sockets are closed and records deleted only after their threads end.
void HttpServer::Stop() {
    if (mAcceptThread == nullptr)
        return;
    ::SetEvent(mStopEvent);
    ::closesocket(mListen);
    mListen = INVALID_SOCKET;
    ::WaitForSingleObject(mAcceptThread, INFINITE);
    ::CloseHandle(mAcceptThread);
    mAcceptThread = nullptr;
    ::EnterCriticalSection(&mLock);
    std::vector<Connection*> connections = mConnections;
    mConnections.clear();
    for (Connection* connection : connections)
        ::shutdown(connection->mSocket, SD_BOTH);
    ::LeaveCriticalSection(&mLock);
    for (Connection* connection : connections) {
        ::WaitForSingleObject(connection->mThread, INFINITE);
        ::CloseHandle(connection->mThread);
        ::closesocket(connection->mSocket);
        delete connection;
    }
    ::CloseHandle(mStopEvent);
    mStopEvent = nullptr;
    ::WSACleanup();
}

// A second call for the same path replaces the earlier handler.
void HttpServer::Handle(const std::string& path, HttpHandler handler) {
    ::EnterCriticalSection(&mLock);
    mHandlers[path] = handler;
    ::LeaveCriticalSection(&mLock);
}

std::string HttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

std::wstring HttpServer::WideUrl(const std::string& path) const {
    std::string url = Url(path);
    return std::wstring(url.begin(), url.end());
}

// Counts every request seen for the path, including those answered with 404. Looking up a path
// creates an empty entry for it.
int HttpServer::RequestCount(const std::string& path) {
    ::EnterCriticalSection(&mLock);
    int count = (int)mRanges[path].size();
    ::LeaveCriticalSection(&mLock);
    return count;
}

std::vector<std::string> HttpServer::Ranges(const std::string& path) {
    ::EnterCriticalSection(&mLock);
    std::vector<std::string> ranges = mRanges[path];
    ::LeaveCriticalSection(&mLock);
    return ranges;
}

std::vector<std::string> HttpServer::HeaderBlocks(const std::string& path) {
    ::EnterCriticalSection(&mLock);
    std::vector<std::string> blocks = mHeaderBlocks[path];
    ::LeaveCriticalSection(&mLock);
    return blocks;
}

// Returns when accept fails, which happens once Stop closes the listener.
DWORD WINAPI HttpServer::AcceptMain(LPVOID parameter) {
    HttpServer* server = (HttpServer*)parameter;
    for (;;) {
        SOCKET socket = ::accept(server->mListen, nullptr, nullptr);
        if (socket == INVALID_SOCKET)
            return 0;
        // As web servers do on kept-alive connections: an answer's last
        // segment must not wait for the peer's delayed acknowledgement of
        // the header sent before it (40 ms a request otherwise).
        BOOL noDelay = TRUE;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, (const char*)&noDelay, sizeof(noDelay));
        Connection* connection = new Connection{server, socket, nullptr};
        ::EnterCriticalSection(&server->mLock);
        // The thread handle is set and the record is listed under the same lock, so Stop never
        // copies a record whose thread is still null.
        connection->mThread = ::CreateThread(nullptr, 0, ConnectionMain, connection, 0, nullptr);
        server->mConnections.push_back(connection);
        ::LeaveCriticalSection(&server->mLock);
    }
}

// Only shuts the socket down. Closing it and deleting the record happen in Stop.
DWORD WINAPI HttpServer::ConnectionMain(LPVOID parameter) {
    Connection* connection = (Connection*)parameter;
    connection->mServer->Serve(connection->mSocket);
    ::shutdown(connection->mSocket, SD_BOTH);
    return 0;
}

// Reads until a blank line ends a head. Bytes past it stay in pending, so pipelined requests are
// served in order. Example: for "GET /a HTTP/1.1\r\nRange: bytes=0-\r\n\r\n", head keeps the last
// header's "\r\n", mPath is "/a" and mRange is "bytes=0-".
void HttpServer::Serve(SOCKET socket) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            int n = ::recv(socket, chunk, sizeof(chunk), 0);
            if (n <= 0)
                return;
            pending.append(chunk, (size_t)n);
        }
        // The path is matched exactly, query string included.
        std::string head = pending.substr(0, end + 2);
        pending.erase(0, end + 4);

        HttpExchange exchange;
        size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        exchange.mHeaders = head.substr(lineEnd + 2);
        size_t space1 = requestLine.find(' ');
        size_t space2 = requestLine.find(' ', space1 + 1);
        exchange.mMethod = requestLine.substr(0, space1);
        exchange.mPath = requestLine.substr(space1 + 1, space2 - space1 - 1);
        exchange.mRange = HeaderValue(exchange.mHeaders, "Range");
        exchange.mClose = false;
        exchange.mSocket = socket;
        exchange.mStopEvent = mStopEvent;

        HttpHandler handler;
        ::EnterCriticalSection(&mLock);
        // Read before the push, so the first request for a path has index 0.
        exchange.mIndex = (int)mRanges[exchange.mPath].size();
        mRanges[exchange.mPath].push_back(exchange.mRange);
        mHeaderBlocks[exchange.mPath].push_back(exchange.mHeaders);
        auto found = mHandlers.find(exchange.mPath);
        if (found != mHandlers.end())
            handler = found->second;
        ::LeaveCriticalSection(&mLock);

        // The handler was copied under the lock and runs outside it, so a stalling handler does
        // not block other connections.
        if (handler)
            handler(exchange);
        else
            exchange.Respond(404, "not here");
        if (exchange.mClose)
            return;
    }
}
