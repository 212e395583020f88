// The benchmarks' reference download: plain libcurl with the engine's
// receive buffer, into a string reserved from the announced Content-Length
// or into a file flushed to the disk before it is closed, as the engine's
// is. The clock stops once the handle (and file) are closed.
#pragma once

#include "common/Time.h"
#include "platform/WebRequest.h"

#include <curl/curl.h>
#include <windows.h>

#include <string>

struct PlainTarget {
    std::string mBody;
    HANDLE mFile;
    CURL* mCurl;
    bool mReserved;
};

inline size_t PlainWrite(char* bytes, size_t size, size_t count, void* data) {
    PlainTarget* target = (PlainTarget*)data;
    size_t total = size * count;
    if (target->mFile != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        if (!::WriteFile(target->mFile, bytes, (DWORD)total, &written, nullptr) || written != total)
            return 0;
        return total;
    }
    if (!target->mReserved) {
        curl_off_t length = -1;
        curl_easy_getinfo(target->mCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0)
            target->mBody.reserve((size_t)length);
        target->mReserved = true;
    }
    target->mBody.append(bytes, total);
    return total;
}

// One plain GET on the handle: the receive buffer the launcher's own
// transfers use, each piece handed to write(data). Every plain side of a
// benchmark goes through here, so none of them reads differently.
inline CURLcode PlainPerform(CURL* curl, const std::string& url, curl_write_callback write, void* data) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, (long)Web::_RECEIVE_BUFFER);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, data);
    return curl_easy_perform(curl);
}

inline double PlainTransfer(const std::string& url, const wchar_t* path, std::string* body) {
    PlainTarget target;
    target.mFile = INVALID_HANDLE_VALUE;
    target.mReserved = false;
    _qword start = Time::Counter();
    target.mCurl = curl_easy_init();
    if (path != nullptr)
        target.mFile = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    CURLcode result = PlainPerform(target.mCurl, url, PlainWrite, &target);
    curl_easy_cleanup(target.mCurl);
    if (target.mFile != INVALID_HANDLE_VALUE) {
        // The engine puts the data on the disk before the file takes its
        // name; a download that replaces a file safely does the same.
        if (!::FlushFileBuffers(target.mFile))
            result = CURLE_WRITE_ERROR;
        ::CloseHandle(target.mFile);
    }
    double ms = Time::ElapsedMs(start, Time::Counter());
    if (result != CURLE_OK)
        target.mBody.clear();
    body->swap(target.mBody);
    return ms;
}
