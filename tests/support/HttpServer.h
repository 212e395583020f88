// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: the program
// is itself the peer. Handlers are chosen by path and write the raw answer,
// so a handler can also misbehave (cut a body, stall, send slowly).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct HttpExchange {
    std::string mMethod;
    std::string mPath;
    // Raw header block of the request (lines after the request line).
    std::string mHeaders;
    // Value of the Range header, or empty.
    std::string mRange;
    // How many requests for this path came before this one.
    int mIndex;
    // Set by a handler to close the connection after its answer.
    bool mClose;

    SOCKET mSocket;
    HANDLE mStopEvent;

    bool Send(const std::string& bytes);
    bool Send(const char* bytes, size_t size);
    // Status line, Content-Length (unless given in extra) and extra header lines.
    bool Respond(int status, const std::string& body, const std::string& extraHeaders = std::string());
    bool Respond(int status, const char* body, size_t size, const std::string& extraHeaders = std::string());
    // Serves the content, honouring a "bytes=a-b" or "bytes=a-" range with 206.
    bool ServeContent(const std::string& content, bool honourRange = true);
    // Waits; false when the server is being stopped.
    bool Wait(DWORD milliseconds);
};

typedef std::function<void(HttpExchange&)> HttpHandler;

class HttpServer {
public:
    HttpServer();
    ~HttpServer();

    // Listens on 127.0.0.1 at a free port.
    bool Start();
    // Ends every connection and waits for their threads.
    void Stop();

    void Handle(const std::string& path, HttpHandler handler);
    int Port() const { return mPort; }
    std::string Url(const std::string& path) const;
    std::wstring WideUrl(const std::string& path) const;

    int RequestCount(const std::string& path);
    std::vector<std::string> Ranges(const std::string& path);
    std::vector<std::string> HeaderBlocks(const std::string& path);

private:
    struct Connection {
        HttpServer* mServer;
        SOCKET mSocket;
        HANDLE mThread;
    };

    static DWORD WINAPI AcceptMain(LPVOID parameter);
    static DWORD WINAPI ConnectionMain(LPVOID parameter);
    void Serve(SOCKET socket);

    SOCKET mListen;
    int mPort;
    HANDLE mAcceptThread;
    HANDLE mStopEvent;
    CRITICAL_SECTION mLock;
    std::map<std::string, HttpHandler> mHandlers;
    std::vector<Connection*> mConnections;
    std::map<std::string, std::vector<std::string>> mRanges;
    std::map<std::string, std::vector<std::string>> mHeaderBlocks;
};
