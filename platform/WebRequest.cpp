// libcurl brings in the socket headers, which must come before windows.h.
#include <curl/curl.h>

#include "platform/WebRequest.h"

#include "common/Log.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"

#include <stdio.h>
#include <string.h>

#define SECURITY_WIN32
#include <security.h>
#include <wincrypt.h>
#include <schannel.h>

namespace {

struct RedirectEntry {
    String mURL;
    String mTargets[Web::_MAX_REDIRECTS];
    int mCount;
};

// Private data of every transfer handle of this module.
struct HandleRecord {
    Array<RedirectEntry*> mRedirects;
    curl_slist* mHeaders;
    bool mHeadersInstalled;
    WorkerThread* mWorker;
    CURLM* mGroup;
    WebRequest* mGroupRequest;
};

INIT_ONCE gCurlOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK InitCurl(PINIT_ONCE, PVOID, PVOID*) {
    return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
}

HandleRecord* RecordOf(TransferHandle handle) {
    char* record = _null;
    if (handle == _null || curl_easy_getinfo((CURL*)handle, CURLINFO_PRIVATE, &record) != CURLE_OK)
        return _null;
    return (HandleRecord*)record;
}

RedirectEntry* FindRedirect(HandleRecord* record, StringPtr url) {
    for (RedirectEntry* entry : record->mRedirects)
        if (entry->mURL == url)
            return entry;
    return _null;
}

// False when the URL already has all the targets it may have.
bool RecordRedirect(HandleRecord* record, StringPtr url, StringPtr target) {
    RedirectEntry* entry = FindRedirect(record, url);
    if (entry == _null) {
        entry = new RedirectEntry();
        entry->mURL = url;
        entry->mCount = 0;
        record->mRedirects.Append(entry);
    }
    if (entry->mCount >= Web::_MAX_REDIRECTS)
        return false;
    entry->mTargets[entry->mCount++] = target;
    return true;
}

bool IsHttpError(int status) { return status >= 400 && status <= 599; }
bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303; }

bool HasFile(const WebRequest* request) { return request->mFile != INVALID_HANDLE_VALUE; }

void FreePieces(WebRequest* request) {
    for (ByteBuffer* piece : request->mPieces)
        delete piece;
    request->mPieces.Clear();
}

_dword FileSize(HANDLE file) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size))
        return 0;
    return (_dword)size.QuadPart;
}

void CutFile(HANDLE file, _dword size) {
    LARGE_INTEGER position;
    position.QuadPart = size;
    ::SetFilePointerEx(file, position, _null, FILE_BEGIN);
    ::SetEndOfFile(file);
}

// Forgets everything held, for an answer that starts the resource afresh.
void DropHeld(WebRequest* request) {
    FreePieces(request);
    if (HasFile(request))
        CutFile(request->mFile, 0);
    else if (request->mBuffer != _null)
        request->mBuffer->Reset();
    request->mDelivered = 0;
    request->mPresent = 0;
}

size_t WriteFunction(char* bytes, size_t size, size_t count, void* data) {
    WebRequest* request = (WebRequest*)data;
    size_t total = size * count;
    long status = 0;
    curl_easy_getinfo((CURL*)request->mHandle, CURLINFO_RESPONSE_CODE, &status);
    // Error and redirect pages are not part of the resource; a retry resumes
    // after what is held, so they must not be held.
    if (IsHttpError((int)status) || IsRedirect((int)status))
        return total;
    // Asked to continue but given the whole resource again.
    if (request->mAttemptBytes == 0 && request->mResumed && status == 200 && request->mRangeStart == 0)
        DropHeld(request);
    request->mAttemptBytes += (_dword)total;

    if (HasFile(request)) {
        DWORD written = 0;
        // A short write ends the transfer with an error rather than leaving a hole.
        if (!::WriteFile(request->mFile, bytes, (DWORD)total, &written, _null) || written != total)
            return 0;
    } else if (request->mBuffer != _null) {
        ByteBuffer* piece = new ByteBuffer();
        if (!piece->Set(bytes, (_dword)total, true)) {
            delete piece;
            return 0;
        }
        request->mPieces.Append(piece);
    } else if (request->mStream != _null) {
        request->mStream((const _byte*)bytes, (_dword)total, request->mDelivered, request->mStreamArgument1,
                         request->mStreamArgument2);
        request->mDelivered += (_dword)total;
    }
    return total;
}

int ProgressFunction(void* data, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    WebRequest* request = (WebRequest*)data;
    if (total > 0 && request->mProgress != _null) {
        double fraction = (double)(request->mPresent + received) / (double)(total + request->mPresent);
        Web::StoreProgress(request->mProgress, fraction < 0.9999 ? (float)fraction : 0.9999f);
    }
    if (request->mWorker != _null && request->mWorker->StopRequested()) {
        Log::Trace(L"[WS] Web download aborted at thread 0x%p", (void*)(UINT_PTR)request->mWorker->ThreadId());
        return 1;
    }
    return 0;
}

// The server certificate of the connection a transfer is about to use must
// lead to a trusted root and name the host. Schannel on Windows already
// refuses anything else during the handshake; other Schannel implementations
// (Wine's) do not, so the check is made here once more, before the request
// (with its cookie) is sent, on new and reused connections alike.
// Names the certificate and the reason in refusal; "none" when no
// certificate could be read at all.
bool ServerCertificateIsTrusted(CURL* curl, const char* url, String& subject, DWORD& reason) {
    subject = L"none";
    reason = (DWORD)CERT_E_UNTRUSTEDROOT;
    curl_tlssessioninfo* session = _null;
    if (curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == _null ||
        session->backend != CURLSSLBACKEND_SCHANNEL || session->internals == _null)
        return false;
    PCCERT_CONTEXT certificate = _null;
    if (::QueryContextAttributesW((PCtxtHandle)session->internals, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK ||
        certificate == _null)
        return false;
    _char name[256];
    if (::CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, _null, name, MC_COUNTOF(name)) > 1)
        subject = name;

    String host;
    CURLU* parts = curl_url();
    char* hostText = _null;
    if (parts != _null && curl_url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_HOST, &hostText, 0) == CURLUE_OK) {
        host = Encoding::FromUtf8(hostText);
        host.TrimLeft(L'[').TrimRight(L']');
    }
    curl_free(hostText);
    curl_url_cleanup(parts);

    bool trusted = false;
    LPSTR serverAuth = (LPSTR)szOID_PKIX_KP_SERVER_AUTH;
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
    PCCERT_CHAIN_CONTEXT chain = _null;
    if (!host.IsEmpty() &&
        ::CertGetCertificateChain(_null, certificate, _null, certificate->hCertStore, &para, 0, _null, &chain)) {
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA server = {};
        server.cbSize = sizeof(server);
        server.dwAuthType = AUTHTYPE_SERVER;
        server.pwszServerName = (WCHAR*)host.Text();
        CERT_CHAIN_POLICY_PARA policy = {};
        policy.cbSize = sizeof(policy);
        policy.pvExtraPolicyPara = &server;
        CERT_CHAIN_POLICY_STATUS status = {};
        status.cbSize = sizeof(status);
        trusted = ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
                  status.dwError == 0;
        reason = status.dwError;
        ::CertFreeCertificateChain(chain);
    }
    ::CertFreeCertificateContext(certificate);
    return trusted;
}

int PrerequestFunction(void* data, char*, char*, int, int) {
    WebRequest* request = (WebRequest*)data;
    CURL* curl = (CURL*)request->mHandle;
    char* url = _null;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == _null)
        return CURL_PREREQFUNC_ABORT;
    if (_strnicmp(url, "https:", 6) != 0)
        return CURL_PREREQFUNC_OK;
    String subject;
    DWORD reason = 0;
    if (ServerCertificateIsTrusted(curl, url, subject, reason))
        return CURL_PREREQFUNC_OK;
    Log::Error(L"[WS] Web download certificate refused : %ls (%ls, %x)", Encoding::FromUtf8(url).Text(),
               subject.Text(), (unsigned)reason);
    return CURL_PREREQFUNC_ABORT;
}

// Steps that set up one attempt on the handle; false when the request cannot
// be made at all.
bool Prepare(WebRequest* request, CURL* curl, HandleRecord* record) {
    String url = request->mURL;
    if (RedirectEntry* entry = FindRedirect(record, request->mURL))
        url = entry->mTargets[entry->mCount - 1];
    if (request->mWorker == _null)
        request->mWorker = record->mWorker;

    char url8[Web::_MAX_URL_BYTES + 1];
    bool cut = false;
    Encoding::Utf16ToUtf8(url8, sizeof(url8), url, -1, _null, &cut);
    // A cut address names another resource.
    if (cut) {
        Log::Error(L"[WS] Web download address too long : %ls", url.Text());
        return false;
    }
    if (!record->mHeadersInstalled) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, record->mHeaders);
        record->mHeadersInstalled = true;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url8);
    if (!request->mCookie.IsEmpty()) {
        char* cookie = Encoding::Utf16ToUtf8(_null, 0, request->mCookie);
        curl_easy_setopt(curl, CURLOPT_COOKIE, cookie);
        free(cookie);
    } else {
        curl_easy_setopt(curl, CURLOPT_COOKIE, (char*)_null);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteFunction);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, request);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, request);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (request->mProgress != _null || request->mWorker != _null) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressFunction);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    } else {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    }

    // A handle serves many requests: every per-request option is set anew.
    curl_easy_setopt(curl, CURLOPT_RANGE, (char*)_null);
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, (curl_off_t)0);
    request->mResumed = false;
    _dword start = request->mRangeStart + request->mPresent;
    if (start != 0 || request->mRangeEnd != -1) {
        if (request->mRangeEnd == -1) {
            curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, (curl_off_t)start);
            request->mResumed = true;
        } else if ((_large)request->mRangeEnd > (_large)start) {
            char range[64];
            snprintf(range, sizeof(range), "%d-%d", (int)start, request->mRangeEnd - 1);
            curl_easy_setopt(curl, CURLOPT_RANGE, range);
            request->mResumed = true;
        }
    }
    long seconds = 0;
    if (request->mTimeout != 0 && request->mTimeout != -1)
        seconds = request->mTimeout / 1000 > 1 ? request->mTimeout / 1000 : 1;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, seconds);

    request->mAttemptBytes = 0;
    request->mStatus = 0;
    return true;
}

enum Outcome { _AGAIN, _SUCCEEDED, _FAILED };

// What follows a finished transfer: a redirect to follow, or the commit.
Outcome Finish(WebRequest* request, CURL* curl, HandleRecord* record, CURLcode result) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    request->mStatus = (int)status;
    request->mResult = (int)result;

    bool unfollowed = false;
    if (IsRedirect((int)status)) {
        char* location = _null;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (location != _null && location[0] != 0 &&
            RecordRedirect(record, request->mURL, Encoding::FromUtf8(location))) {
            // The redirect page itself never reached the target; what earlier
            // attempts received stays, since the resume point counts it.
            FreePieces(request);
            if (HasFile(request))
                CutFile(request->mFile, request->mPresent);
            return _AGAIN;
        }
        // A redirect that is not followed did not deliver the resource.
        unfollowed = true;
    }

    if (HasFile(request)) {
        request->mPresent = FileSize(request->mFile);
    } else if (request->mBuffer != _null) {
        ByteBuffer* buffer = request->mBuffer;
        _dword held = buffer->Size();
        _dword added = 0;
        for (ByteBuffer* piece : request->mPieces)
            added += piece->Size();
        if (added != 0 && buffer->Resize(held + added)) {
            _byte* cursor = buffer->Data() + held;
            for (ByteBuffer* piece : request->mPieces) {
                memcpy(cursor, piece->Data(), piece->Size());
                cursor += piece->Size();
            }
        }
        FreePieces(request);
        request->mPresent = buffer->Size();
    } else {
        request->mPresent = request->mDelivered;
    }

    // libcurl refuses an answer that ignores the resume point; the next
    // attempt starts over instead of asking for the same refusal forever.
    if (result == CURLE_RANGE_ERROR && request->mRangeStart == 0)
        DropHeld(request);

    bool succeeded = result == CURLE_OK && !IsHttpError((int)status) && !unfollowed;
    if (request->mProgress != _null) {
        if (succeeded)
            Web::StoreProgress(request->mProgress, 1.0f);
        else if (result == CURLE_OK)
            Web::StoreProgress(request->mProgress, 0.0f);
    }
    return succeeded ? _SUCCEEDED : _FAILED;
}

String AddressText(CURL* curl, CURLINFO ipInfo, CURLINFO portInfo) {
    char* ip = _null;
    long port = 0;
    if (curl_easy_getinfo(curl, ipInfo, &ip) != CURLE_OK || ip == _null || ip[0] == 0)
        return String(L"NA");
    curl_easy_getinfo(curl, portInfo, &port);
    return FormatString(L"%ls:%d", Encoding::FromUtf8(ip).Text(), (int)port);
}

bool DownloadTask(WorkerThread* worker, void* data, int) {
    WebRequest* request = (WebRequest*)data;
    request->mWorker = worker;
    while (!worker->StopRequested()) {
        if (Web::Perform(request))
            break;
        ::SleepEx(Web::_RETRY_PAUSE, TRUE);
    }
    Web::FreeRequest(request);
    return false;
}

WorkerThread* Download(WebRequest* request) {
    if (request->mProgress != _null)
        Web::StoreProgress(request->mProgress, 0.0f);
    if (request->mTimeout != 0) {
        Web::Perform(request);
        Web::FreeRequest(request);
        return _null;
    }
    HandleRecord* record = RecordOf(request->mHandle);
    if (record != _null && record->mGroup != _null) {
        // The group's owner frees the request once it has run.
        if (!Web::Perform(request))
            Web::FreeRequest(request);
        return _null;
    }
    WorkerThread* worker = WorkerThread::Create(DownloadTask, request);
    if (worker == _null)
        Web::FreeRequest(request);
    return worker;
}

WebRequest* NewRequest(StringPtr url, int timeout, _dword rangeStart, int rangeEnd, TransferHandle handle,
                       StringPtr cookie, float* progress) {
    WebRequest* request = new WebRequest();
    request->mURL = url;
    request->mTimeout = timeout;
    request->mRangeStart = rangeStart;
    request->mRangeEnd = rangeEnd;
    request->mHandle = handle;
    request->mCookie = cookie;
    request->mProgress = progress;
    return request;
}

} // namespace

WebRequest::WebRequest()
    : mFile(INVALID_HANDLE_VALUE), mBuffer(_null), mStream(_null), mStreamArgument1(_null),
      mStreamArgument2(_null), mWorker(_null), mTimeout(0), mProgress(_null), mPresent(0), mRangeStart(0),
      mRangeEnd(-1), mHandle(_null), mDelivered(0), mAttemptBytes(0), mResumed(false), mStatus(0), mResult(-1) {}

WebRequest::~WebRequest() {
    FreePieces(this);
    if (mFile != INVALID_HANDLE_VALUE)
        ::CloseHandle(mFile);
}

namespace Web {

void StoreProgress(float* progress, float value) {
    LONG bits;
    memcpy(&bits, &value, sizeof(bits));
    ::InterlockedExchange((volatile LONG*)progress, bits);
}

float LoadProgress(const float* progress) {
    LONG bits = ::InterlockedCompareExchange((volatile LONG*)progress, 0, 0);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

TransferHandle NewTransferHandle(bool group) {
    if (!::InitOnceExecuteOnce(&gCurlOnce, InitCurl, _null, _null))
        return _null;
    CURL* curl = curl_easy_init();
    if (curl == _null)
        return _null;
    HandleRecord* record = new HandleRecord();
    record->mHeaders = _null;
    record->mHeadersInstalled = false;
    record->mWorker = _null;
    record->mGroup = _null;
    record->mGroupRequest = _null;
    record->mHeaders = curl_slist_append(record->mHeaders, "Accept: */*");
    record->mHeaders = curl_slist_append(record->mHeaders, "Connection: Keep-Alive");
    if (group)
        record->mGroup = curl_multi_init();

    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, (long)_CONNECT_TIMEOUT);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    curl_easy_setopt(curl, CURLOPT_PRIVATE, record);
    // Fewer, larger reads: each one is a system call (and under Wine a round
    // trip to its server), which is what bounds loopback and LAN speed.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, (long)_RECEIVE_BUFFER);
    // Redirects are followed here, one recorded target at a time; a server must
    // not be able to send us to a local file or another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, PrerequestFunction);
    // Verification stays on (libcurl's default) and is checked again above.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    return curl;
}

void FreeTransferHandle(TransferHandle handle) {
    HandleRecord* record = RecordOf(handle);
    if (record == _null)
        return;
    CURL* curl = (CURL*)handle;
    if (record->mGroup != _null) {
        curl_multi_remove_handle(record->mGroup, curl);
        curl_multi_cleanup(record->mGroup);
    }
    if (record->mGroupRequest != _null)
        FreeRequest(record->mGroupRequest);
    curl_easy_cleanup(curl);
    curl_slist_free_all(record->mHeaders);
    for (RedirectEntry* entry : record->mRedirects)
        delete entry;
    delete record;
}

void AddHeader(TransferHandle handle, StringPtr header) {
    HandleRecord* record = RecordOf(handle);
    if (record == _null || header.IsEmpty())
        return;
    char* text = Encoding::Utf16ToUtf8(_null, 0, header);
    if (text == _null)
        return;
    // Appending keeps the head, so an installed list sees the new header too.
    curl_slist* headers = curl_slist_append(record->mHeaders, text);
    if (headers != _null)
        record->mHeaders = headers;
    free(text);
}

void SetWatchedWorker(TransferHandle handle, WorkerThread* worker) {
    if (HandleRecord* record = RecordOf(handle))
        record->mWorker = worker;
}

String ResolvedURL(TransferHandle handle, StringPtr url) {
    HandleRecord* record = RecordOf(handle);
    RedirectEntry* entry = record != _null ? FindRedirect(record, url) : _null;
    return entry != _null ? entry->mTargets[entry->mCount - 1] : String(url);
}

bool Perform(WebRequest* request) {
    CURL* curl = (CURL*)request->mHandle;
    bool temporary = curl == _null;
    if (temporary) {
        curl = (CURL*)NewTransferHandle(false);
        if (curl == _null)
            return false;
    }
    HandleRecord* record = RecordOf(curl);
    // The write function reads the status through the request's handle.
    TransferHandle given = request->mHandle;
    request->mHandle = curl;

    // A request that already holds everything it asked for is complete.
    if (request->mPresent != 0 && request->mRangeEnd != -1 &&
        (_large)request->mRangeStart + request->mPresent >= (_large)request->mRangeEnd) {
        if (request->mProgress != _null)
            StoreProgress(request->mProgress, 1.0f);
        request->mHandle = given;
        if (temporary)
            FreeTransferHandle(curl);
        return true;
    }

    Outcome outcome = _FAILED;
    for (;;) {
        if (!Prepare(request, curl, record))
            break;
        if (record->mGroup != _null) {
            if (record->mGroupRequest != _null && record->mGroupRequest != request) {
                MC_ASSERT(record->mGroupRequest == _null);
                break;
            }
            curl_multi_add_handle(record->mGroup, curl);
            record->mGroupRequest = request;
            return true;
        }
        CURLcode result = curl_easy_perform(curl);
        outcome = Finish(request, curl, record, result);
        if (outcome != _AGAIN)
            break;
    }

    if (temporary) {
        String local = AddressText(curl, CURLINFO_LOCAL_IP, CURLINFO_LOCAL_PORT);
        String remote = AddressText(curl, CURLINFO_PRIMARY_IP, CURLINFO_PRIMARY_PORT);
        Log::Trace(L"[WS] Web download finish : %ls <-> %ls (%d)", local.Text(), remote.Text(), request->mStatus);
        FreeTransferHandle(curl);
    }
    request->mHandle = given;
    return outcome == _SUCCEEDED;
}

GroupState DriveGroup(TransferHandle handle, int waitMs) {
    HandleRecord* record = RecordOf(handle);
    if (record == _null || record->mGroup == _null || record->mGroupRequest == _null)
        return _GROUP_IDLE;
    CURLM* group = record->mGroup;
    int running = 0;
    curl_multi_perform(group, &running);
    if (running != 0) {
        curl_multi_poll(group, _null, 0, waitMs, _null);
        curl_multi_perform(group, &running);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(group, &left)) {
        if (message->msg != CURLMSG_DONE || message->easy_handle != (CURL*)handle)
            continue;
        CURLcode result = message->data.result;
        WebRequest* request = record->mGroupRequest;
        curl_multi_remove_handle(group, (CURL*)handle);
        record->mGroupRequest = _null;
        Outcome outcome = Finish(request, (CURL*)handle, record, result);
        if (outcome == _AGAIN) {
            // Joins the group again for the recorded target.
            if (Perform(request))
                return _GROUP_RUNNING;
            outcome = _FAILED;
        }
        FreeRequest(request);
        return outcome == _SUCCEEDED ? _GROUP_SUCCEEDED : _GROUP_FAILED;
    }
    return _GROUP_RUNNING;
}

void FreeRequest(WebRequest* request) { delete request; }

WorkerThread* DownloadToBuffer(StringPtr url, ByteBuffer* buffer, int timeout, _dword rangeStart, int rangeEnd,
                               TransferHandle handle, StringPtr cookie, float* progress) {
    if (!MC_ASSERT(buffer != _null))
        return _null;
    WebRequest* request = NewRequest(url, timeout, rangeStart, rangeEnd, handle, cookie, progress);
    buffer->Reset();
    request->mBuffer = buffer;
    return Download(request);
}

WorkerThread* DownloadToStream(StringPtr url, WebStreamCallback callback, void* argument1, void* argument2,
                               int timeout, _dword rangeStart, int rangeEnd, TransferHandle handle, StringPtr cookie,
                               float* progress) {
    if (!MC_ASSERT(callback != _null))
        return _null;
    WebRequest* request = NewRequest(url, timeout, rangeStart, rangeEnd, handle, cookie, progress);
    request->mStream = callback;
    request->mStreamArgument1 = argument1;
    request->mStreamArgument2 = argument2;
    return Download(request);
}

WorkerThread* DownloadToFile(StringPtr url, StringPtr path, int timeout, _dword rangeStart, int rangeEnd,
                             TransferHandle handle, StringPtr cookie, float* progress) {
    HANDLE file = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, _null, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                _null);
    if (file == INVALID_HANDLE_VALUE) {
        Log::Error(L"[WS] Web download can not create file : %ls (%d)", path.Text(), (int)::GetLastError());
        if (progress != _null)
            StoreProgress(progress, 0.0f);
        return _null;
    }
    WebRequest* request = NewRequest(url, timeout, rangeStart, rangeEnd, handle, cookie, progress);
    request->mFile = file;
    return Download(request);
}

} // namespace Web
