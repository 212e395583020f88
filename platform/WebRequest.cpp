// libcurl brings in the socket headers, which must come before windows.h.
#include <curl/curl.h>

#include "platform/WebRequest.h"

#include "common/Log.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"
#include "platform/File.h"

#include <stdio.h>
#include <stdlib.h>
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
    WorkerThread* mWorker;
    CURLM* mGroup;
    WebRequest* mGroupRequest;
    // Roots that replace the system's for https on this handle, or null.
    HCERTSTORE mRoots;
};

// How an attempt's answer was judged, once its status and headers are known.
enum Answer {
    _UNJUDGED,
    // The resource's bytes: stored.
    _TAKEN,
    // An error or redirect page: not part of the resource, dropped.
    _SKIPPED,
    // Not the bytes that were asked for: the attempt is aborted.
    _REFUSED,
};

// SECURITY_FLAG_IGNORE_UNKNOWN_CA of wininet.h, which this module does not use otherwise.
const DWORD _IGNORE_UNKNOWN_CA = 0x00000100;

const _dword _MAX_BLOCK = 0x7FFFFFFF;
const _dword _MIN_BLOCK = 64 * 1024;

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
bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool HasFile(const WebRequest* request) { return request->mFile != INVALID_HANDLE_VALUE; }

String PartPath(StringPtr path) { return FormatString(L"%ls.part", path.Text()); }

_dword FileSize(HANDLE file) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size))
        return 0;
    return (_dword)size.QuadPart;
}

bool CutFile(HANDLE file, _dword size) {
    LARGE_INTEGER position;
    position.QuadPart = size;
    return ::SetFilePointerEx(file, position, _null, FILE_BEGIN) && ::SetEndOfFile(file);
}

// A buffer target is filled in a block of the request's own, which the
// target buffer takes over (without a copy) whenever an attempt ends.
void TakeBlockFromBuffer(WebRequest* request) {
    if (request->mBuffer == _null || request->mBlock != _null)
        return;
    request->mBlockSize = request->mBuffer->Size();
    request->mBlock = request->mBuffer->Detach();
    request->mBlockCapacity = request->mBlock != _null ? request->mBlockSize : 0;
}

void GiveBlockToBuffer(WebRequest* request) {
    if (request->mBuffer == _null)
        return;
    _byte* block = request->mBlock;
    _dword size = request->mBlockSize;
    request->mBlock = _null;
    request->mBlockSize = request->mBlockCapacity = 0;
    if (block == _null || size == 0) {
        free(block);
        request->mBuffer->Reset();
        return;
    }
    // Room reserved for an answer that ended early is given back.
    if (_byte* fitted = (_byte*)realloc(block, size))
        block = fitted;
    request->mBuffer->Reset();
    request->mBuffer->Adopt(block, size);
}

bool ReserveBlock(WebRequest* request, _qword size) {
    if (size <= request->mBlockCapacity)
        return true;
    if (size > _MAX_BLOCK)
        return false;
    _byte* block = (_byte*)realloc(request->mBlock, (size_t)size);
    if (block == _null)
        return false;
    request->mBlock = block;
    request->mBlockCapacity = (_dword)size;
    return true;
}

bool AppendToBlock(WebRequest* request, const char* bytes, _dword count) {
    _qword needed = (_qword)request->mBlockSize + count;
    if (needed > request->mBlockCapacity) {
        // Doubling keeps the number of moves small when no length was announced.
        _qword grown = (_qword)request->mBlockCapacity * 2;
        if (grown < _MIN_BLOCK)
            grown = _MIN_BLOCK;
        if (grown > _MAX_BLOCK)
            grown = _MAX_BLOCK;
        if (!ReserveBlock(request, grown > needed ? grown : needed) && !ReserveBlock(request, needed))
            return false;
    }
    memcpy(request->mBlock + request->mBlockSize, bytes, count);
    request->mBlockSize += count;
    return true;
}

// Forgets everything held, for an answer that starts the resource afresh.
void DropHeld(WebRequest* request) {
    if (HasFile(request))
        CutFile(request->mFile, 0);
    else if (request->mBlock != _null)
        request->mBlockSize = 0;
    else if (request->mBuffer != _null)
        request->mBuffer->Reset();
    request->mDelivered = 0;
    request->mPresent = 0;
}

_qword HeldBytes(const WebRequest* request) { return (_qword)request->mPresent + request->mAttemptBytes; }

// "bytes first-last/total" with total "*" when unknown (-1).
bool ParseContentRange(const char* text, _qword& first, _qword& last, _large& total) {
    if (_strnicmp(text, "bytes ", 6) != 0)
        return false;
    const char* cursor = text + 6;
    char* end = _null;
    while (*cursor == ' ')
        cursor++;
    if (*cursor < '0' || *cursor > '9')
        return false;
    first = _strtoui64(cursor, &end, 10);
    if (*end != '-' || end[1] < '0' || end[1] > '9')
        return false;
    last = _strtoui64(end + 1, &end, 10);
    if (*end != '/' || last < first)
        return false;
    cursor = end + 1;
    if (*cursor == '*' && cursor[1] == 0) {
        total = -1;
        return true;
    }
    if (*cursor < '0' || *cursor > '9')
        return false;
    total = (_large)_strtoui64(cursor, &end, 10);
    return *end == 0 && (_large)last < total;
}

// Whether a 206 answer carries exactly the bytes this attempt asked for: it
// starts at the asked byte and ends at the asked last byte, or earlier only
// because the resource itself ends there.
bool RangeMatches(WebRequest* request) {
    _qword first = 0, last = 0;
    _large total = -1;
    if (!ParseContentRange(request->mContentRange, first, last, total) || first != request->mAskedStart)
        return false;
    if (request->mRangeEnd != -1) {
        _qword askedLast = (_qword)request->mRangeEnd - 1;
        if (last != askedLast && !(last < askedLast && total != -1 && (_large)last + 1 == total))
            return false;
    } else if (total != -1 && (_large)last + 1 != total) {
        return false;
    }
    request->mExpected = (_large)(last - first + 1);
    return true;
}

void Judge(WebRequest* request) {
    long status = 0;
    curl_easy_getinfo((CURL*)request->mCurl, CURLINFO_RESPONSE_CODE, &status);
    Answer answer = _REFUSED;
    // Error and redirect pages are not part of the resource; a retry resumes
    // after what is held, so they must not be held.
    if (IsHttpError((int)status) || IsRedirect((int)status))
        answer = _SKIPPED;
    else if (!request->mAskedRange)
        answer = status == 200 ? _TAKEN : _REFUSED;
    else if (status == 206)
        answer = RangeMatches(request) ? _TAKEN : _REFUSED;
    else if (status == 200 && request->mRangeStart == 0) {
        // The whole resource from its first byte: it replaces what was held,
        // and nothing past the range end is taken.
        DropHeld(request);
        answer = _TAKEN;
    }
    request->mAnswer = answer;
    if (answer == _REFUSED) {
        Log::Error(L"[WS] Web download answer refused : %ls (%d, %ls)", request->mURL.Text(), (int)status,
                   request->mContentRange[0] != 0 ? Encoding::FromUtf8(request->mContentRange).Text() : L"no range");
        return;
    }
    if (answer != _TAKEN || request->mBuffer == _null)
        return;
    // The announced length is reserved at once, so the body is copied once.
    curl_off_t length = -1;
    curl_easy_getinfo((CURL*)request->mCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) {
        _qword wanted = (_qword)length;
        if (request->mRangeEnd != -1) {
            _qword room = (_qword)request->mRangeEnd - request->mRangeStart - HeldBytes(request);
            wanted = wanted < room ? wanted : room;
        }
        // A length that cannot be reserved is no error: the block grows as data comes.
        ReserveBlock(request, (_qword)request->mBlockSize + wanted);
    }
}

bool Store(WebRequest* request, const char* bytes, _dword count) {
    if (HasFile(request)) {
        DWORD written = 0;
        // A short write ends the transfer with an error rather than leaving a hole.
        if (::WriteFile(request->mFile, bytes, count, &written, _null) && written == count)
            return true;
        Log::Error(L"[WS] Web download can not write file : %ls (%d)", PartPath(request->mPath).Text(),
                   (int)::GetLastError());
        return false;
    }
    if (request->mBuffer != _null) {
        if (AppendToBlock(request, bytes, count))
            return true;
        Log::Error(L"[WS] Web download can not grow buffer : %ls (%u bytes)", request->mURL.Text(),
                   (unsigned)(request->mBlockSize + count));
        return false;
    }
    if (request->mSink != _null) {
        if (!request->mSink((const _byte*)bytes, count, request->mDelivered, request->mStreamArgument1,
                            request->mStreamArgument2)) {
            Log::Error(L"[WS] Web download refused by its stream : %ls (%u bytes delivered)", request->mURL.Text(),
                       (unsigned)request->mDelivered);
            return false;
        }
        request->mDelivered += count;
        return true;
    }
    if (request->mStream != _null) {
        request->mStream((const _byte*)bytes, count, request->mDelivered, request->mStreamArgument1,
                         request->mStreamArgument2);
        request->mDelivered += count;
    }
    return true;
}

size_t WriteFunction(char* bytes, size_t size, size_t count, void* data) {
    WebRequest* request = (WebRequest*)data;
    size_t total = size * count;
    if (request->mAnswer == _UNJUDGED)
        Judge(request);
    if (request->mAnswer == _SKIPPED)
        return total;
    if (request->mAnswer != _TAKEN)
        return 0;
    _qword take = total;
    if (request->mRangeEnd != -1) {
        _qword room = (_qword)request->mRangeEnd - request->mRangeStart - HeldBytes(request);
        if (take > room) {
            take = room;
            request->mReachedEnd = true;
        }
    }
    if (take != 0 && !Store(request, bytes, (_dword)take))
        return 0;
    request->mAttemptBytes += (_dword)take;
    // Ends a transfer that has delivered the whole range.
    return take == total ? total : 0;
}

size_t HeaderFunction(char* bytes, size_t size, size_t count, void* data) {
    WebRequest* request = (WebRequest*)data;
    size_t total = size * count;
    // Every answer (a redirect's too) starts with its status line.
    if (total >= 5 && memcmp(bytes, "HTTP/", 5) == 0) {
        request->mContentRange[0] = 0;
    } else if (total > 14 && _strnicmp(bytes, "content-range:", 14) == 0) {
        size_t from = 14, to = total;
        while (from < to && (bytes[from] == ' ' || bytes[from] == '\t'))
            from++;
        while (to > from && (bytes[to - 1] == '\r' || bytes[to - 1] == '\n' || bytes[to - 1] == ' '))
            to--;
        size_t length = to - from < sizeof(request->mContentRange) - 1 ? to - from : sizeof(request->mContentRange) - 1;
        memcpy(request->mContentRange, bytes + from, length);
        request->mContentRange[length] = 0;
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
// A handle with roots of its own trusts exactly those: the chain must end in
// one of them (the system's roots do not count), and the name and validity
// checks stay.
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

    HandleRecord* record = RecordOf(curl);
    HCERTSTORE roots = record != _null ? record->mRoots : _null;
    // The chain is built from what the server sent and, with roots of the
    // handle's own, from those too.
    HCERTSTORE extra = certificate->hCertStore;
    HCERTSTORE collection = _null;
    if (roots != _null) {
        collection = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, _null);
        if (collection != _null) {
            ::CertAddStoreToCollection(collection, certificate->hCertStore, 0, 0);
            ::CertAddStoreToCollection(collection, roots, 0, 0);
            extra = collection;
        }
    }

    bool trusted = false;
    LPSTR serverAuth = (LPSTR)szOID_PKIX_KP_SERVER_AUTH;
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
    PCCERT_CHAIN_CONTEXT chain = _null;
    if (!host.IsEmpty() &&
        ::CertGetCertificateChain(_null, certificate, _null, extra, &para, 0, _null, &chain)) {
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA server = {};
        server.cbSize = sizeof(server);
        server.dwAuthType = AUTHTYPE_SERVER;
        server.pwszServerName = (WCHAR*)host.Text();
        bool rootIsOurs = false;
        if (roots != _null && chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
            PCERT_SIMPLE_CHAIN simple = chain->rgpChain[0];
            PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
            PCCERT_CONTEXT found =
                ::CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, _null);
            rootIsOurs = found != _null;
            if (found != _null)
                ::CertFreeCertificateContext(found);
            // The system does not know the handle's roots; whether the chain
            // ends in one of them is decided here instead.
            if (rootIsOurs)
                server.fdwChecks = _IGNORE_UNKNOWN_CA;
        }
        CERT_CHAIN_POLICY_PARA policy = {};
        policy.cbSize = sizeof(policy);
        policy.pvExtraPolicyPara = &server;
        CERT_CHAIN_POLICY_STATUS status = {};
        status.cbSize = sizeof(status);
        trusted = ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
                  status.dwError == 0;
        reason = status.dwError;
        if (trusted && roots != _null && !rootIsOurs) {
            trusted = false;
            reason = (DWORD)CERT_E_UNTRUSTEDROOT;
        }
        ::CertFreeCertificateChain(chain);
    }
    if (collection != _null)
        ::CertCloseStore(collection, 0);
    ::CertFreeCertificateContext(certificate);
    return trusted;
}

int PrerequestFunction(void* data, char*, char*, int, int) {
    WebRequest* request = (WebRequest*)data;
    CURL* curl = (CURL*)request->mCurl;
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

// Scheme and host of an address, as libcurl reads it; false when it reads none.
bool SchemeAndHost(const char* url, String& scheme, String& host) {
    CURLU* parts = curl_url();
    char* schemeText = _null;
    char* hostText = _null;
    bool read = parts != _null && curl_url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK &&
                curl_url_get(parts, CURLUPART_SCHEME, &schemeText, 0) == CURLUE_OK &&
                curl_url_get(parts, CURLUPART_HOST, &hostText, 0) == CURLUE_OK;
    if (read) {
        scheme = Encoding::FromUtf8(schemeText);
        host = Encoding::FromUtf8(hostText);
    }
    curl_free(schemeText);
    curl_free(hostText);
    curl_url_cleanup(parts);
    return read;
}

// The first place of the text in [from, to), or null.
const char* FindText(const char* from, const char* to, const char* text) {
    size_t length = strlen(text);
    for (const char* at = from; at != _null && (size_t)(to - at) >= length; at++)
        if (memcmp(at, text, length) == 0)
            return at;
    return _null;
}

bool SameAscii(StringPtr a, StringPtr b) { return ::lstrcmpiW(a, b) == 0 && a.Length() == b.Length(); }

char* ToUtf8(StringPtr text) { return Encoding::Utf16ToUtf8(_null, 0, text); }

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
    curl_easy_setopt(curl, CURLOPT_URL, url8);
    // The cookie was given for the requested address; a redirect elsewhere
    // (another host, or down to plain http) must not carry the login along.
    bool cookie = !request->mCookie.IsEmpty();
    if (cookie && !(url == request->mURL) && !Web::CookieMayGo(request->mURL, url)) {
        Log::Trace(L"[WS] Web download cookie withheld from %ls", url.Text());
        cookie = false;
    }
    if (cookie) {
        char* text = ToUtf8(request->mCookie);
        curl_easy_setopt(curl, CURLOPT_COOKIE, text);
        free(text);
    } else {
        curl_easy_setopt(curl, CURLOPT_COOKIE, (char*)_null);
    }

    // The handle's headers, followed by the request's own.
    curl_slist* headers = record->mHeaders;
    curl_slist_free_all((curl_slist*)request->mHeaderList);
    request->mHeaderList = _null;
    if (request->mHeaders != _null) {
        curl_slist* joined = _null;
        for (curl_slist* item = record->mHeaders; item != _null; item = item->next)
            joined = curl_slist_append(joined, item->data);
        for (curl_slist* item = (curl_slist*)request->mHeaders; item != _null; item = item->next)
            joined = curl_slist_append(joined, item->data);
        request->mHeaderList = joined;
        headers = joined;
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteFunction);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, request);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderFunction);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, request);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, request);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, (long)request->mLowSpeedLimit);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (long)request->mLowSpeedTime);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (request->mProgress != _null || request->mWorker != _null) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressFunction);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    } else {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    }
    if (request->mConnectTimeout > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)request->mConnectTimeout);
    else
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, (long)Web::_CONNECT_TIMEOUT);

    // A handle serves many requests: every per-request option is set anew.
    curl_easy_setopt(curl, CURLOPT_RANGE, (char*)_null);
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, (curl_off_t)0);
    _qword start = (_qword)request->mRangeStart + request->mPresent;
    request->mAskedStart = (_dword)start;
    request->mAskedRange = false;
    if (start != 0 || request->mRangeEnd != -1) {
        if (request->mRangeEnd == -1) {
            curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, (curl_off_t)start);
        } else if ((_large)request->mRangeEnd > (_large)start) {
            char range[64];
            snprintf(range, sizeof(range), "%llu-%d", (unsigned long long)start, request->mRangeEnd - 1);
            curl_easy_setopt(curl, CURLOPT_RANGE, range);
        } else {
            Log::Error(L"[WS] Web download range is empty : %ls (%u-%d)", request->mURL.Text(),
                       (unsigned)request->mRangeStart, request->mRangeEnd);
            return false;
        }
        request->mAskedRange = true;
    }
    long seconds = 0;
    if (request->mTimeout > 0)
        seconds = request->mTimeout / 1000 > 1 ? request->mTimeout / 1000 : 1;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, seconds);

    TakeBlockFromBuffer(request);
    request->mAttemptBytes = 0;
    request->mStatus = 0;
    request->mAnswer = _UNJUDGED;
    request->mExpected = -1;
    request->mReachedEnd = false;
    request->mContentRange[0] = 0;
    return true;
}

// What the attempt holds becomes the resume point.
void Commit(WebRequest* request) {
    if (HasFile(request)) {
        request->mPresent = FileSize(request->mFile);
    } else if (request->mBuffer != _null) {
        GiveBlockToBuffer(request);
        request->mPresent = request->mBuffer->Size();
    } else {
        request->mPresent = request->mDelivered;
    }
}

// The complete ".part" file replaces the target file.
bool CompleteFile(WebRequest* request) {
    request->mComplete = true;
    if (HasFile(request)) {
        // The data reaches the disk before the name does, so that after a
        // crash "<path>" holds the old file or the whole new one, never a
        // name over blocks that were not yet written.
        if (!::FlushFileBuffers(request->mFile)) {
            Log::Error(L"[WS] Web download can not flush file : %ls (%d)", PartPath(request->mPath).Text(),
                       (int)::GetLastError());
            return false;
        }
        ::CloseHandle(request->mFile);
        request->mFile = INVALID_HANDLE_VALUE;
    }
    String part = PartPath(request->mPath);
    if (!::MoveFileExW(part, request->mPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Log::Error(L"[WS] Web download can not replace file : %ls (%d)", request->mPath.Text(),
                   (int)::GetLastError());
        return false;
    }
    return true;
}

enum Outcome { _AGAIN, _SUCCEEDED, _FAILED };

// What follows a finished transfer: a redirect to follow, or the commit.
Outcome Finish(WebRequest* request, CURL* curl, HandleRecord* record, CURLcode result) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    request->mStatus = (int)status;
    request->mResult = (int)result;
    // An answer without a body never reached the write function.
    if (request->mAnswer == _UNJUDGED && result == CURLE_OK)
        Judge(request);

    bool unfollowed = false;
    if (IsRedirect((int)status) && result == CURLE_OK) {
        char* location = _null;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (location != _null && location[0] != 0 &&
            RecordRedirect(record, request->mURL, Encoding::FromUtf8(location))) {
            // The redirect page itself never reached the target; what earlier
            // attempts received stays, since the resume point counts it.
            return _AGAIN;
        }
        // A redirect that is not followed did not deliver the resource.
        unfollowed = true;
    }

    Commit(request);

    // libcurl refuses an answer that ignores the resume point; the next
    // attempt starts over instead of asking for the same refusal forever.
    if (result == CURLE_RANGE_ERROR && request->mRangeStart == 0)
        DropHeld(request);

    // Stopping at the range end is how a whole-resource answer is cut.
    bool delivered = result == CURLE_OK || (result == CURLE_WRITE_ERROR && request->mReachedEnd);
    bool succeeded = delivered && request->mAnswer == _TAKEN && !unfollowed;
    if (succeeded && request->mExpected >= 0 && (_large)request->mAttemptBytes != request->mExpected) {
        Log::Error(L"[WS] Web download answer cut short : %ls (%u of %lld)", request->mURL.Text(),
                   (unsigned)request->mAttemptBytes, (long long)request->mExpected);
        succeeded = false;
    }
    if (request->mProgress != _null) {
        if (succeeded)
            Web::StoreProgress(request->mProgress, HasFile(request) ? 0.9999f : 1.0f);
        else if (delivered || request->mAnswer == _REFUSED)
            Web::StoreProgress(request->mProgress, 0.0f);
    }
    if (succeeded && HasFile(request)) {
        succeeded = CompleteFile(request);
        if (request->mProgress != _null)
            Web::StoreProgress(request->mProgress, succeeded ? 1.0f : 0.0f);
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

void LeaveGroup(WebRequest* request) {
    HandleRecord* record = RecordOf(request->mHandle);
    if (record == _null || record->mGroup == _null || record->mGroupRequest != request)
        return;
    curl_multi_remove_handle(record->mGroup, (CURL*)request->mHandle);
    record->mGroupRequest = _null;
}

WebRequest* NewRequest(StringPtr url, const WebOptions& options, float* progress) {
    WebRequest* request = new WebRequest();
    request->mURL = url;
    request->mTimeout = options.mTimeout;
    request->mConnectTimeout = options.mConnectTimeout;
    request->mLowSpeedLimit = options.mLowSpeedLimit;
    request->mLowSpeedTime = options.mLowSpeedTime;
    request->mRangeStart = options.mRangeStart;
    request->mRangeEnd = options.mRangeEnd;
    request->mHandle = options.mHandle;
    request->mCookie = options.mCookie;
    request->mProgress = progress;
    curl_slist* headers = _null;
    for (_dword i = 0; i < options.mHeaders.Length(); i++) {
        if (options.mHeaders[i].IsEmpty())
            continue;
        char* text = ToUtf8(options.mHeaders[i]);
        if (text == _null)
            continue;
        if (curl_slist* appended = curl_slist_append(headers, text))
            headers = appended;
        free(text);
    }
    request->mHeaders = headers;
    return request;
}

} // namespace

WebOptions::WebOptions()
    : mMode(Web::_AT_ONCE), mTimeout(0), mConnectTimeout(0), mRangeStart(0), mRangeEnd(-1), mLowSpeedLimit(1),
      mLowSpeedTime(10), mHandle(_null) {}

WebRequest::WebRequest()
    : mFile(INVALID_HANDLE_VALUE), mBuffer(_null), mStream(_null), mSink(_null), mStreamArgument1(_null),
      mStreamArgument2(_null), mWorker(_null), mTimeout(0), mConnectTimeout(0), mLowSpeedLimit(1),
      mLowSpeedTime(10), mProgress(_null), mPresent(0), mRangeStart(0), mRangeEnd(-1), mHandle(_null),
      mHeaders(_null), mHeaderList(_null), mStatus(0), mResult(-1), mCurl(_null), mBlock(_null), mBlockSize(0),
      mBlockCapacity(0), mDelivered(0), mAttemptBytes(0), mAskedStart(0), mAskedRange(false), mAnswer(_UNJUDGED),
      mExpected(-1), mReachedEnd(false), mComplete(false) {
    mContentRange[0] = 0;
}

WebRequest::~WebRequest() {
    free(mBlock);
    curl_slist_free_all((curl_slist*)mHeaders);
    curl_slist_free_all((curl_slist*)mHeaderList);
    if (mFile != INVALID_HANDLE_VALUE)
        ::CloseHandle(mFile);
    // A ".part" file that was not moved into place is an unfinished download.
    if (!mPath.IsEmpty())
        ::DeleteFileW(PartPath(mPath));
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

bool CookieMayGo(StringPtr origin, StringPtr target) {
    char* origin8 = ToUtf8(origin);
    char* target8 = ToUtf8(target);
    String originScheme, originHost, targetScheme, targetHost;
    bool read = origin8 != _null && target8 != _null && SchemeAndHost(origin8, originScheme, originHost) &&
                SchemeAndHost(target8, targetScheme, targetHost);
    free(origin8);
    free(target8);
    if (!read || !SameAscii(originHost, targetHost))
        return false;
    return !(SameAscii(originScheme, L"https") && !SameAscii(targetScheme, L"https"));
}

String CookieNames(StringPtr cookie) {
    String names;
    const _char* cursor = cookie.Text();
    while (*cursor != 0) {
        while (*cursor == L' ' || *cursor == L'\t' || *cursor == L';')
            cursor++;
        const _char* start = cursor;
        while (*cursor != 0 && *cursor != L'=' && *cursor != L';')
            cursor++;
        const _char* end = cursor;
        while (end > start && (end[-1] == L' ' || end[-1] == L'\t'))
            end--;
        if (end > start) {
            if (!names.IsEmpty())
                names.Append(L", ");
            names.Append(String(start, (int)(end - start)));
        }
        while (*cursor != 0 && *cursor != L';')
            cursor++;
    }
    return names;
}

TransferHandle NewTransferHandle(bool group) {
    if (!::InitOnceExecuteOnce(&gCurlOnce, InitCurl, _null, _null))
        return _null;
    CURL* curl = curl_easy_init();
    if (curl == _null)
        return _null;
    HandleRecord* record = new HandleRecord();
    record->mHeaders = _null;
    record->mWorker = _null;
    record->mGroup = _null;
    record->mGroupRequest = _null;
    record->mRoots = _null;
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
        // A request still in the group stays with its owner.
        curl_multi_remove_handle(record->mGroup, curl);
        curl_multi_cleanup(record->mGroup);
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(record->mHeaders);
    if (record->mRoots != _null)
        ::CertCloseStore(record->mRoots, 0);
    for (RedirectEntry* entry : record->mRedirects)
        delete entry;
    delete record;
}

void AddHeader(TransferHandle handle, StringPtr header) {
    HandleRecord* record = RecordOf(handle);
    if (record == _null || header.IsEmpty())
        return;
    char* text = ToUtf8(header);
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

bool SetTrustedRoots(TransferHandle handle, StringPtr pemPath) {
    HandleRecord* record = RecordOf(handle);
    if (record == _null)
        return false;
    ByteBuffer file;
    // A certificate file is small; anything bigger is not one.
    if (!Files::Load(pemPath, file) || file.Size() > 1024 * 1024)
        file.Reset();
    const char* pem = (const char*)file.Data();
    _dword pemSize = file.Size();
    HCERTSTORE roots = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, _null);
    if (roots == _null)
        return false;
    int count = 0;
    const char* begin = "-----BEGIN CERTIFICATE-----";
    const char* end = "-----END CERTIFICATE-----";
    const char* cursor = pem;
    const char* stop = pem + pemSize;
    for (;;) {
        const char* from = FindText(cursor, stop, begin);
        const char* to = from != _null ? FindText(from, stop, end) : _null;
        if (to == _null)
            break;
        to += strlen(end);
        cursor = to;
        DWORD size = 0;
        if (!::CryptStringToBinaryA(from, (DWORD)(to - from), CRYPT_STRING_BASE64HEADER, _null, &size, _null, _null))
            continue;
        ByteBuffer der;
        if (der.Resize(size) &&
            ::CryptStringToBinaryA(from, (DWORD)(to - from), CRYPT_STRING_BASE64HEADER, der.Data(), &size, _null,
                                   _null) &&
            ::CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, der.Data(), size, CERT_STORE_ADD_ALWAYS,
                                               _null))
            count++;
    }
    if (count == 0) {
        Log::Error(L"[WS] Web download roots not read : %ls", pemPath.Text());
        ::CertCloseStore(roots, 0);
        return false;
    }
    // libcurl's own check (Schannel's, on Windows) must know them as well,
    // or the handshake fails before the check of this module runs.
    curl_blob blob;
    blob.data = (void*)pem;
    blob.len = pemSize;
    blob.flags = CURL_BLOB_COPY;
    if (curl_easy_setopt((CURL*)handle, CURLOPT_CAINFO_BLOB, &blob) != CURLE_OK) {
        Log::Error(L"[WS] Web download roots not taken : %ls", pemPath.Text());
        ::CertCloseStore(roots, 0);
        return false;
    }
    if (record->mRoots != _null)
        ::CertCloseStore(record->mRoots, 0);
    record->mRoots = roots;
    Log::Trace(L"[WS] Web download roots of handle 0x%p : %ls (%d)", handle, pemPath.Text(), count);
    return true;
}

String ResolvedURL(TransferHandle handle, StringPtr url) {
    HandleRecord* record = RecordOf(handle);
    RedirectEntry* entry = record != _null ? FindRedirect(record, url) : _null;
    return entry != _null ? entry->mTargets[entry->mCount - 1] : String(url);
}

bool Perform(WebRequest* request) {
    // Everything arrived before; only the move into place failed.
    if (request->mComplete)
        return CompleteFile(request);

    CURL* curl = (CURL*)request->mHandle;
    bool temporary = curl == _null;
    if (temporary) {
        curl = (CURL*)NewTransferHandle(false);
        if (curl == _null)
            return false;
    }
    HandleRecord* record = RecordOf(curl);
    request->mCurl = curl;

    // A request that already holds everything it asked for is complete.
    if (request->mPresent != 0 && request->mRangeEnd != -1 &&
        (_large)request->mRangeStart + request->mPresent >= (_large)request->mRangeEnd) {
        bool done = !HasFile(request) || CompleteFile(request);
        if (request->mProgress != _null)
            StoreProgress(request->mProgress, done ? 1.0f : 0.0f);
        request->mCurl = _null;
        if (temporary)
            FreeTransferHandle(curl);
        return done;
    }

    Outcome outcome = _FAILED;
    for (;;) {
        if (!Prepare(request, curl, record))
            break;
        if (record->mGroup != _null) {
            if (record->mGroupRequest != _null && record->mGroupRequest != request) {
                Log::Error(L"[WS] Web download group is busy : %ls", request->mURL.Text());
                break;
            }
            if (record->mGroupRequest == _null && curl_multi_add_handle(record->mGroup, curl) != CURLM_OK)
                break;
            record->mGroupRequest = request;
            return true;
        }
        CURLcode result = curl_easy_perform(curl);
        outcome = Finish(request, curl, record, result);
        if (outcome != _AGAIN)
            break;
    }
    // Whatever a failed preparation left taken from the buffer goes back.
    if (request->mBlock != _null)
        Commit(request);

    if (temporary) {
        String local = AddressText(curl, CURLINFO_LOCAL_IP, CURLINFO_LOCAL_PORT);
        String remote = AddressText(curl, CURLINFO_PRIMARY_IP, CURLINFO_PRIMARY_PORT);
        Log::Trace(L"[WS] Web download finish : %ls <-> %ls (%d)", local.Text(), remote.Text(), request->mStatus);
        FreeTransferHandle(curl);
    }
    request->mCurl = _null;
    return outcome == _SUCCEEDED;
}

GroupState DriveGroup(TransferHandle handle, int waitMs) {
    HandleRecord* record = RecordOf(handle);
    if (record == _null || record->mGroup == _null || record->mGroupRequest == _null)
        return _GROUP_IDLE;
    CURLM* group = record->mGroup;
    int running = 0;
    curl_multi_perform(group, &running);
    if (running != 0 && waitMs > 0) {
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
        request->mCurl = _null;
        return outcome == _SUCCEEDED ? _GROUP_SUCCEEDED : _GROUP_FAILED;
    }
    return _GROUP_RUNNING;
}

} // namespace Web

WebTransfer::WebTransfer()
    : mRequest(_null), mWorker(_null), mDone(_null), mMode(Web::_AT_ONCE), mProgress(0.0f), mState(_IDLE),
      mStatus(0) {}

WebTransfer::~WebTransfer() {
    Cancel();
    if (mDone != _null)
        ::CloseHandle(mDone);
}

float WebTransfer::Progress() const { return Web::LoadProgress(&mProgress); }

int WebTransfer::Status() const { return GetState() == _RUNNING ? 0 : mStatus; }

void WebTransfer::Finish(State state) {
    if (mRequest != _null)
        mStatus = mRequest->mStatus;
    ::InterlockedExchange(&mState, state);
}

WebTransfer::State WebTransfer::ToBuffer(StringPtr url, ByteBuffer* buffer, const WebOptions& options) {
    Cancel();
    if (!MC_ASSERT(buffer != _null))
        return _FAILED;
    buffer->Reset();
    WebRequest* request = NewRequest(url, options, &mProgress);
    request->mBuffer = buffer;
    return Start(request, options);
}

WebTransfer::State WebTransfer::ToStream(StringPtr url, WebStreamCallback callback, void* argument1,
                                         void* argument2, const WebOptions& options) {
    Cancel();
    if (!MC_ASSERT(callback != _null))
        return _FAILED;
    WebRequest* request = NewRequest(url, options, &mProgress);
    request->mStream = callback;
    request->mStreamArgument1 = argument1;
    request->mStreamArgument2 = argument2;
    return Start(request, options);
}

WebTransfer::State WebTransfer::ToStream(StringPtr url, WebStreamSink sink, void* argument1, void* argument2,
                                         const WebOptions& options) {
    Cancel();
    if (!MC_ASSERT(sink != _null))
        return _FAILED;
    WebRequest* request = NewRequest(url, options, &mProgress);
    request->mSink = sink;
    request->mStreamArgument1 = argument1;
    request->mStreamArgument2 = argument2;
    return Start(request, options);
}

WebTransfer::State WebTransfer::ToFile(StringPtr url, StringPtr path, const WebOptions& options) {
    Cancel();
    String part = PartPath(path);
    HANDLE file = ::CreateFileW(part, GENERIC_WRITE, FILE_SHARE_READ, _null, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                _null);
    if (file == INVALID_HANDLE_VALUE) {
        Log::Error(L"[WS] Web download can not create file : %ls (%d)", part.Text(), (int)::GetLastError());
        Web::StoreProgress(&mProgress, 0.0f);
        mStatus = 0;
        ::InterlockedExchange(&mState, _FAILED);
        return _FAILED;
    }
    WebRequest* request = NewRequest(url, options, &mProgress);
    request->mFile = file;
    request->mPath = path;
    return Start(request, options);
}

WebTransfer::State WebTransfer::Start(WebRequest* request, const WebOptions& options) {
    mRequest = request;
    mMode = options.mMode;
    mStatus = 0;
    Web::StoreProgress(&mProgress, 0.0f);
    ::InterlockedExchange(&mState, _RUNNING);

    if (request->mRangeEnd != -1 && (_large)request->mRangeEnd <= (_large)request->mRangeStart) {
        Log::Error(L"[WS] Web download range is empty : %ls (%u-%d)", request->mURL.Text(),
                   (unsigned)request->mRangeStart, request->mRangeEnd);
        Finish(_FAILED);
        return _FAILED;
    }
    switch (mMode) {
    case Web::_AT_ONCE:
        Finish(Web::Perform(request) ? _SUCCEEDED : _FAILED);
        // Removes the ".part" file of a failed download at once.
        delete mRequest;
        mRequest = _null;
        return GetState();
    case Web::_GROUP: {
        HandleRecord* record = RecordOf(request->mHandle);
        if (record == _null || record->mGroup == _null) {
            Log::Error(L"[WS] Web download needs a group handle : %ls", request->mURL.Text());
            Finish(_FAILED);
            return _FAILED;
        }
        if (!Web::Perform(request))
            Finish(_FAILED);
        return GetState();
    }
    case Web::_WORKER:
        if (mDone == _null)
            mDone = ::CreateEventW(_null, TRUE, FALSE, _null);
        else
            ::ResetEvent(mDone);
        if (mDone != _null)
            mWorker = WorkerThread::Create(WorkerTask, this);
        if (mWorker == _null) {
            Log::Error(L"[WS] Web download can not start a worker : %ls", request->mURL.Text());
            Finish(_FAILED);
        }
        return GetState();
    }
    Finish(_FAILED);
    return _FAILED;
}

bool WebTransfer::WorkerTask(WorkerThread* worker, void* data, int) {
    WebTransfer* transfer = (WebTransfer*)data;
    WebRequest* request = transfer->mRequest;
    request->mWorker = worker;
    bool succeeded = false;
    while (!worker->StopRequested()) {
        if (Web::Perform(request)) {
            succeeded = true;
            break;
        }
        ::SleepEx(Web::_RETRY_PAUSE, TRUE);
    }
    transfer->Finish(succeeded ? _SUCCEEDED : _FAILED);
    ::SetEvent(transfer->mDone);
    return false;
}

void WebTransfer::EndWorker() {
    if (mWorker == _null)
        return;
    mWorker->Stop();
    delete mWorker;
    mWorker = _null;
}

WebTransfer::State WebTransfer::Poll() { return Wait(0); }

WebTransfer::State WebTransfer::Wait(DWORD milliseconds) {
    if (GetState() != _RUNNING && mWorker == _null)
        return GetState();
    if (mMode == Web::_WORKER) {
        if (mWorker != _null && ::WaitForSingleObject(mDone, milliseconds) == WAIT_OBJECT_0) {
            EndWorker();
            delete mRequest;
            mRequest = _null;
        }
    } else if (mMode == Web::_GROUP && mRequest != _null) {
        DWORD start = ::GetTickCount();
        for (;;) {
            DWORD spent = ::GetTickCount() - start;
            int wait = spent < milliseconds ? (int)(milliseconds - spent) : 0;
            Web::GroupState state = Web::DriveGroup(mRequest->mHandle, wait);
            if (state != Web::_GROUP_RUNNING) {
                Finish(state == Web::_GROUP_SUCCEEDED ? _SUCCEEDED : _FAILED);
                delete mRequest;
                mRequest = _null;
                break;
            }
            if (wait == 0)
                break;
        }
    }
    return GetState();
}

void WebTransfer::Cancel() {
    EndWorker();
    if (mRequest == _null)
        return;
    if (mMode == Web::_GROUP)
        LeaveGroup(mRequest);
    if (GetState() == _RUNNING)
        Finish(_FAILED);
    delete mRequest;
    mRequest = _null;
}
