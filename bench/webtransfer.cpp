// Throughput of a worker-mode web transfer into a buffer and into a file,
// against plain libcurl fetching the same resource from the same loopback
// server in the same run.
//
// The reference is what a careful engineer would write with libcurl alone:
// the same receive buffer size as the engine, a target reserved from the
// announced Content-Length, one write per piece libcurl hands over, and a
// file flushed to the disk before it is closed, as the engine's is. Each side
// makes its own handle and connection per transfer, and each side's clock
// stops only when its bytes are in place: the reference after its handle and
// file are closed, the engine after the worker thread has ended (and the file
// was moved over its name). Both sides' bytes are compared with the resource
// after timing. Rounds alternate which side goes first; the median counts.
//
// Context lines, not goals: the engine at once on the calling thread and
// plain libcurl on a thread of its own (together they show what the
// worker's thread costs apart from the transfer), each round's own ratio,
// and the cost per transfer of small answers.
#include "bench/Median.h"
#include "tests/support/HttpServer.h"
// After the server, which brings in the sockets header before windows.h.
#include "bench/PlainCurl.h"

#include "common/Time.h"
#include "platform/WebRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <stdio.h>
#include <string>
#include <vector>

namespace {

// A large download of this launcher (an installer, a resource pack), big
// enough that a round is not decided by the scheduler of a busy machine.
const size_t kSize = 32u << 20;
const int kRounds = 9;
const size_t kSmallSize = 64u << 10;
const int kSmallBatch = 20;

struct ThreadedPlain {
    const std::string* mUrl;
    std::string* mBody;
};

DWORD WINAPI ThreadedPlainMain(LPVOID parameter) {
    ThreadedPlain* job = (ThreadedPlain*)parameter;
    PlainTransfer(*job->mUrl, nullptr, job->mBody);
    return 0;
}

// Plain libcurl on a thread of its own, made for the transfer and ended
// after it, as the worker is: what a thread costs on this system.
double PlainTransferOnThread(const std::string& url, std::string* body) {
    ThreadedPlain job = {&url, body};
    _qword start = Time::Counter();
    HANDLE thread = ::CreateThread(nullptr, 0, ThreadedPlainMain, &job, 0, nullptr);
    if (thread == nullptr)
        return 0;
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return Time::ElapsedMs(start, Time::Counter());
}

double EngineTransfer(const std::wstring& url, const wchar_t* path, std::string* body,
                      Web::TransferMode mode = Web::_WORKER) {
    ByteBuffer buffer;
    WebOptions options;
    options.mMode = mode;
    _qword start = Time::Counter();
    WebTransfer::State state;
    {
        WebTransfer transfer;
        if (path != nullptr)
            transfer.ToFile(url.c_str(), path, options);
        else
            transfer.ToBuffer(url.c_str(), &buffer, options);
        // Returns once the worker has ended, not merely when progress says 1.
        state = transfer.Wait(INFINITE);
    }
    double ms = Time::ElapsedMs(start, Time::Counter());
    if (state == WebTransfer::_SUCCEEDED && path == nullptr)
        body->assign((const char*)buffer.Data(), buffer.Size());
    return ms;
}

std::string ReadWhole(const wchar_t* path) {
    std::string bytes;
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    LARGE_INTEGER size;
    if (::GetFileSizeEx(file, &size)) {
        bytes.resize((size_t)size.QuadPart);
        DWORD got = 0;
        if (!bytes.empty() && (!::ReadFile(file, &bytes[0], (DWORD)bytes.size(), &got, nullptr) || got != bytes.size()))
            bytes.clear();
    }
    ::CloseHandle(file);
    return bytes;
}

} // namespace

int main() {
    std::string content(kSize, '\0');
    for (size_t i = 0; i < kSize; i++)
        content[i] = (char)(i * 131 + (i >> 12));
    HttpServer server;
    server.Handle("/big", [&content](HttpExchange& ex) { ex.ServeContent(content); });
    // A small answer (an MD5 text, server information) shows each side's cost
    // per transfer: handle, connection, and for the worker its thread.
    std::string small = content.substr(0, kSmallSize);
    server.Handle("/small", [&small](HttpExchange& ex) { ex.ServeContent(small); });
    if (!server.Start()) {
        printf("server did not start\n");
        return 1;
    }
    // The engine's first handle initialises libcurl for both sides.
    Web::FreeTransferHandle(Web::NewTransferHandle(false));

    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    std::wstring plainPath = std::wstring(temp) + L"mcbench-webtransfer-plain.bin";
    std::wstring enginePath = std::wstring(temp) + L"mcbench-webtransfer-engine.bin";
    std::string url = server.Url("/big");
    std::wstring wideUrl = server.WideUrl("/big");

    // Kinds of transfer timed in each round; the engine on the calling
    // thread is context only (it shows what the worker's thread costs).
    enum Kind { _PLAIN_BUFFER, _WORKER_BUFFER, _AT_ONCE_BUFFER, _THREAD_BUFFER, _PLAIN_FILE, _WORKER_FILE, _KINDS };
    const char* names[_KINDS] = {"plain libcurl -> buffer", "worker        -> buffer", "at once       -> buffer",
                                 "plain, thread -> buffer", "plain libcurl -> file  ", "worker        -> file  "};
    std::vector<double> samples[_KINDS];
    std::vector<double> bufferRatios, fileRatios;
    bool correct = true;
    // A warm-up pair, not counted: first connections and first touches of memory.
    {
        std::string body;
        PlainTransfer(url, nullptr, &body);
        EngineTransfer(wideUrl, nullptr, &body);
    }
    for (int round = 0; round < kRounds; round++) {
        // Odd rounds run the engine first, so neither side always follows the other.
        static const Kind evenOrder[_KINDS] = {_PLAIN_BUFFER,  _WORKER_BUFFER, _AT_ONCE_BUFFER,
                                               _THREAD_BUFFER, _PLAIN_FILE,    _WORKER_FILE};
        static const Kind oddOrder[_KINDS] = {_THREAD_BUFFER, _AT_ONCE_BUFFER, _WORKER_BUFFER,
                                              _PLAIN_BUFFER,  _WORKER_FILE,    _PLAIN_FILE};
        const Kind* order = (round & 1) != 0 ? oddOrder : evenOrder;
        for (int step = 0; step < _KINDS; step++) {
            Kind kind = order[step];
            bool toFile = kind == _PLAIN_FILE || kind == _WORKER_FILE;
            bool plain = kind == _PLAIN_BUFFER || kind == _PLAIN_FILE;
            const wchar_t* path = toFile ? (plain ? plainPath.c_str() : enginePath.c_str()) : nullptr;
            std::string body;
            double ms = kind == _THREAD_BUFFER ? PlainTransferOnThread(url, &body)
                        : plain            ? PlainTransfer(url, path, &body)
                                           : EngineTransfer(wideUrl, path, &body,
                                                            kind == _AT_ONCE_BUFFER ? Web::_AT_ONCE : Web::_WORKER);
            // Checked after the clock stopped.
            if (toFile)
                body = ReadWhole(path);
            if (body.size() != content.size() || body != content) {
                printf("round %d: %s came back wrong (%zu bytes)\n", round, names[kind], body.size());
                correct = false;
            }
            samples[kind].push_back(ms);
        }
        bufferRatios.push_back(samples[_PLAIN_BUFFER].back() / samples[_WORKER_BUFFER].back());
        fileRatios.push_back(samples[_PLAIN_FILE].back() / samples[_WORKER_FILE].back());
        printf("round %d: buffer plain %.1f / worker %.1f / at once %.1f / plain on a thread %.1f ms, "
               "file plain %.1f / worker %.1f ms\n",
               round, samples[_PLAIN_BUFFER].back(), samples[_WORKER_BUFFER].back(), samples[_AT_ONCE_BUFFER].back(),
               samples[_THREAD_BUFFER].back(), samples[_PLAIN_FILE].back(), samples[_WORKER_FILE].back());
        fflush(stdout);
    }
    // Per-transfer costs: batches of small transfers, the sides alternating.
    std::string smallUrl = server.Url("/small");
    std::wstring smallWideUrl = server.WideUrl("/small");
    std::vector<double> smallSamples[3];
    const char* smallNames[3] = {"plain libcurl", "worker", "at once"};
    for (int round = 0; round < kRounds; round++) {
        for (int step = 0; step < 3; step++) {
            int side = (round & 1) != 0 ? 2 - step : step;
            double total = 0;
            for (int i = 0; i < kSmallBatch; i++) {
                std::string body;
                total += side == 0 ? PlainTransfer(smallUrl, nullptr, &body)
                                   : EngineTransfer(smallWideUrl, nullptr, &body,
                                                    side == 1 ? Web::_WORKER : Web::_AT_ONCE);
                if (body != small) {
                    printf("small round %d: %s came back wrong (%zu bytes)\n", round, smallNames[side], body.size());
                    correct = false;
                }
            }
            smallSamples[side].push_back(total / kSmallBatch);
        }
    }
    ::DeleteFileW(plainPath.c_str());
    ::DeleteFileW(enginePath.c_str());
    server.Stop();
    if (!correct)
        return 1;

    double mb = (double)kSize / (1 << 20);
    printf("%d MiB over loopback, %d rounds, medians; receive buffer %d KiB on both sides\n", (int)mb, kRounds,
           Web::_RECEIVE_BUFFER / 1024);
    for (int kind = 0; kind < _KINDS; kind++) {
        double ms = Median(samples[kind]);
        printf("%s  %8.1f ms  %8.1f MB/s\n", names[kind], ms, mb * 1000 / ms);
    }
    printf("median of the rounds' own ratios: buffer %.2f, file %.2f\n", Median(bufferRatios), Median(fileRatios));
    printf("%d KiB into a buffer, per transfer (medians of %d rounds of %d): plain libcurl %.2f ms, worker %.2f ms, "
           "at once %.2f ms\n",
           (int)(kSmallSize >> 10), kRounds, kSmallBatch, Median(smallSamples[0]), Median(smallSamples[1]),
           Median(smallSamples[2]));
    printf("RATIO webtransfer-buffer %.2f >=0.9\n", Median(samples[_PLAIN_BUFFER]) / Median(samples[_WORKER_BUFFER]));
    printf("RATIO webtransfer-file %.2f >=0.9\n", Median(samples[_PLAIN_FILE]) / Median(samples[_WORKER_FILE]));
    return 0;
}
