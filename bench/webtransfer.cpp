// Throughput of a worker-mode web transfer into a buffer and into a file,
// against a plain libcurl easy transfer of the same file from the same
// loopback server in the same run. Best of several rounds each.
#include "tests/support/HttpServer.h"

#include "common/Time.h"
#include "platform/WebRequest.h"

#include <curl/curl.h>

#include <stdio.h>
#include <string>

namespace {

const size_t kSize = 64u << 20;
const int kRounds = 2;

size_t AppendToString(char* bytes, size_t size, size_t count, void* data) {
    ((std::string*)data)->append(bytes, size * count);
    return size * count;
}

size_t WriteToFile(char* bytes, size_t size, size_t count, void* data) {
    DWORD written = 0;
    ::WriteFile((HANDLE)data, bytes, (DWORD)(size * count), &written, nullptr);
    return written;
}

double PlainTransfer(const std::string& url, const wchar_t* path, size_t* received) {
    CURL* curl = curl_easy_init();
    std::string body;
    HANDLE file = INVALID_HANDLE_VALUE;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (path != nullptr) {
        file = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, (void*)file);
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    }
    _qword start = Time::Counter();
    curl_easy_perform(curl);
    double ms = Time::ElapsedMs(start, Time::Counter());
    curl_off_t got = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &got);
    *received = (size_t)got;
    curl_easy_cleanup(curl);
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    return ms;
}

double WorkerTransfer(const std::wstring& url, const wchar_t* path, size_t* received) {
    ByteBuffer buffer;
    float progress = 0;
    _qword start = Time::Counter();
    WorkerThread* worker = path != nullptr
                               ? Web::DownloadToFile(url.c_str(), path, 0, 0, -1, nullptr, L"", &progress)
                               : Web::DownloadToBuffer(url.c_str(), &buffer, 0, 0, -1, nullptr, L"", &progress);
    // The caller's view: the data is there once the progress says 1.
    while (worker != nullptr && Web::LoadProgress(&progress) != 1.0f)
        ::Sleep(1);
    double ms = Time::ElapsedMs(start, Time::Counter());
    delete worker;
    if (path != nullptr) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        ::GetFileAttributesExW(path, GetFileExInfoStandard, &data);
        *received = data.nFileSizeLow;
    } else {
        *received = buffer.Size();
    }
    return ms;
}

} // namespace

int main() {
    std::string content(kSize, '\0');
    for (size_t i = 0; i < kSize; i++)
        content[i] = (char)(i * 131 + (i >> 12));
    HttpServer server;
    server.Handle("/big", [&content](HttpExchange& ex) { ex.ServeContent(content); });
    if (!server.Start()) {
        printf("server did not start\n");
        return 1;
    }
    // The engine's first handle initialises libcurl for both sides.
    Web::FreeTransferHandle(Web::NewTransferHandle(false));

    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    std::wstring filePath = std::wstring(temp) + L"mcbench-webtransfer.bin";
    std::string url = server.Url("/big");
    std::wstring wideUrl = server.WideUrl("/big");

    double plainBuffer = 1e30, plainFile = 1e30, ourBuffer = 1e30, ourFile = 1e30;
    bool complete = true;
    // Odd rounds run the engine first, so neither side always gets the warm start.
    for (int round = 0; round < kRounds * 2; round++) {
        bool engineFirst = (round & 1) != 0;
        for (int step = 0; step < 4; step++) {
            bool engine = (step & 1) == (engineFirst ? 0 : 1);
            const wchar_t* path = step < 2 ? nullptr : filePath.c_str();
            size_t got = 0;
            double ms = engine ? WorkerTransfer(wideUrl, path, &got) : PlainTransfer(url, path, &got);
            complete &= got == kSize;
            double& best = path == nullptr ? (engine ? ourBuffer : plainBuffer) : (engine ? ourFile : plainFile);
            best = ms < best ? ms : best;
        }
    }
    ::DeleteFileW(filePath.c_str());
    server.Stop();
    if (!complete) {
        printf("a transfer came back incomplete\n");
        return 1;
    }
    double mb = (double)kSize / (1 << 20);
    printf("plain easy -> buffer  %8.1f ms  %8.1f MB/s\n", plainBuffer, mb * 1000 / plainBuffer);
    printf("worker     -> buffer  %8.1f ms  %8.1f MB/s\n", ourBuffer, mb * 1000 / ourBuffer);
    printf("plain easy -> file    %8.1f ms  %8.1f MB/s\n", plainFile, mb * 1000 / plainFile);
    printf("worker     -> file    %8.1f ms  %8.1f MB/s\n", ourFile, mb * 1000 / ourFile);
    printf("RATIO webtransfer-buffer %.2f >=0.9\n", plainBuffer / ourBuffer);
    printf("RATIO webtransfer-file %.2f >=0.9\n", plainFile / ourFile);
    return 0;
}
