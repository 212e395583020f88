// A stand-in for the WebBrowser control, for tests on machines whose Wine has
// no HTML engine. It is never shipped nor registered by the product: a test
// process loads it and registers its class object for CLSID_WebBrowser in
// that process only (tests/support/StandInBrowser.h).
//
// What it serves is what the launcher's container uses: in-place activation
// through the client site, the IWebBrowser2 members the host calls, the
// DWebBrowserEvents2 connection point, and a document of the elements (tag
// and attributes) of a local HTML file, frames included. Navigation runs in
// posted steps like a real browser's: BeforeNavigate2, NavigateComplete2,
// BeforeScriptExecute, then DocumentComplete of the frames and of the page;
// a missing file gives BeforeNavigate2 and NavigateError only.
//
// Pages come from local files, or over HTTP from the loopback host only
// (127.0.0.1, localhost): the stand-in never reaches another machine, so a
// test that names any other host still sees NavigateError at once.
//
// So that a person can see and drive a flow on a machine without an HTML
// engine, the browser's window paints a plain rendering of its page: the
// title, headings and text, links, and buttons (<button data-href="...">,
// or an onclick that assigns location); clicking a link or a button
// navigates like a real browser would, through BeforeNavigate2. A
// <meta http-equiv="refresh" content="3; url=next.html"> navigates once the
// page has been shown that long, which lets a script walk a flow unattended.
//
// Page conventions (elements the reader understands beyond plain ones):
//   <mc-external call="getGsName" arg="Hero">  calls window.external.getGsName("Hero")
//   <mc-external call="ismc">                  reads window.external.ismc
//   <mc-alert>, <mc-script-error>              raise a message box / script error
//   <mc-delay ms="300">                        holds DocumentComplete back after the
//                                              scripts started, so a test can look
//                                              at the page in between
//   <iframe src="frame.html" crosssite>        a frame from another site
// Everything the stand-in does is written to a log the tests read back.
#include "tests/standin/ComStubs.h"

#include <docobj.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>
#include <servprov.h>
#include <wininet.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Command group passed to the host's IOleCommandTarget::Exec by RaiseCommand.
const GUID kDocHostCommandHandler = {0xf38bc242, 0xb950, 0x11d1, {0x89, 0x18, 0x00, 0xc0, 0x4f, 0xc2, 0xc8, 0x36}};
// Command group passed to the host's IDocHostUIHandler::TranslateAccelerator.
const GUID kMshtmlGroup = {0xde4ba900, 0x59ca, 0x11cf, {0x95, 0x92, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Append-only record of what the browser does, one line per entry. StandInLogText reads it and
// StandInLogClear empties it.
std::wstring gLog;

void Log(const std::wstring& line) {
    gLog += line;
    gLog += L'\n';
}

// Formats an HRESULT as 0x followed by eight hex digits; E_FAIL gives "0x80004005".
std::wstring Hex(HRESULT value) {
    wchar_t buffer[16];
    swprintf(buffer, 16, L"0x%08x", (unsigned)value);
    return buffer;
}

// Only ASCII A to Z are lowered; every other character, accented letters included, passes through
// unchanged.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = (wchar_t)(c - L'A' + L'a');
    return text;
}

// Reference counting shared by the stand-in's objects.
template <typename Base>
class Counted : public Base {
public:
    // Each object starts with one reference, owned by whoever created it, and the Release that
    // brings the count to zero deletes it. Counts use plain increments.
    virtual ~Counted() {}
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mReferences; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --mReferences;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Starting at 1 lets item, tags, get_all and get_frames hand a new object out through an
    // out-parameter with no extra AddRef.
    ULONG mReferences = 1;
};

// Owning pointer for COM interfaces. The raw-pointer constructor adopts an existing reference
// without AddRef; copying adds a reference and destruction releases one.
template <typename T>
class Ref {
public:
    Ref() : mPtr(nullptr) {}
    explicit Ref(T* adopted) : mPtr(adopted) {}
    Ref(const Ref& other) : mPtr(other.mPtr) {
        if (mPtr)
            mPtr->AddRef();
    }
    ~Ref() {
        if (mPtr)
            mPtr->Release();
    }
    // AddRef comes before Release so that assigning a Ref to itself cannot drop its last
    // reference.
    Ref& operator=(const Ref& other) {
        if (other.mPtr)
            other.mPtr->AddRef();
        if (mPtr)
            mPtr->Release();
        mPtr = other.mPtr;
        return *this;
    }
    T* operator->() const { return mPtr; }
    T* Get() const { return mPtr; }
    // Releases whatever is held, then gives the raw slot to a QueryInterface-style call, whose
    // returned pointer already carries the reference this Ref will own.
    T** Out() {
        *this = Ref();
        return &mPtr;
    }
    explicit operator bool() const { return mPtr != nullptr; }

private:
    T* mPtr;
};

// ---- the HTML reader ---------------------------------------------------------

struct Element {
    std::wstring mTag;
    std::vector<std::pair<std::wstring, std::wstring>> mAttributes; // names in lower case

    // With exactCase the name must equal the stored one, and stored names are lower case, so a
    // mixed-case name never matches that way. Otherwise the name is lowered first. The result
    // points into mAttributes and stays valid while the element lives; it is null when nothing
    // matches.
    const std::wstring* Attribute(const std::wstring& name, bool exactCase) const {
        for (const auto& a : mAttributes)
            if (exactCase ? a.first == name : a.first == Lower(name))
                return &a.second;
        return nullptr;
    }
};

// Replaces the five named entities and numeric ones, decimal &#65; or hex &#x41;, with one
// character; "a&amp;b" becomes "a&b". An & with no ; within ten characters, an unknown name, or a
// number decoding to 0 is copied as a literal &. Scanning then resumes on the next character as
// plain text.
std::wstring DecodeEntities(const std::wstring& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != L'&') {
            out += text[i];
            continue;
        }
        size_t end = text.find(L';', i);
        if (end == std::wstring::npos || end - i > 10) {
            out += text[i];
            continue;
        }
        std::wstring name = text.substr(i + 1, end - i - 1);
        wchar_t c = 0;
        if (name == L"amp")
            c = L'&';
        else if (name == L"lt")
            c = L'<';
        else if (name == L"gt")
            c = L'>';
        else if (name == L"quot")
            c = L'"';
        else if (name == L"apos")
            c = L'\'';
        else if (name.size() > 1 && name[0] == L'#')
            c = (wchar_t)(name[1] == L'x' || name[1] == L'X' ? wcstoul(name.c_str() + 2, nullptr, 16)
                                                               : wcstoul(name.c_str() + 1, nullptr, 10));
        if (c == 0) {
            out += text[i];
            continue;
        }
        out += c;
        // Jumps to the ';', and the loop's i++ then moves past it.
        i = end;
    }
    return out;
}

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f'; }

// Reads the tag that starts at html[i] ('<' followed by a letter) into
// element; the index after its '>'.
size_t ReadTag(const std::wstring& html, size_t i, Element& element) {
    size_t n = html.size();
    size_t p = i + 1;
    // Tag names take letters, digits, '-' and ':', so custom tags such as mc-external and mc-delay
    // are read whole.
    while (p < n && (iswalnum(html[p]) || html[p] == L'-' || html[p] == L':'))
        element.mTag += html[p++];
    element.mTag = Lower(element.mTag);
    while (p < n) {
        // Slashes are skipped like spaces, so self-closing forms like "<br/>" and "<x a=1 />" end
        // cleanly at the '>'.
        while (p < n && (IsSpace(html[p]) || html[p] == L'/'))
            p++;
        if (p >= n || html[p] == L'>')
            break;
        std::wstring name;
        while (p < n && !IsSpace(html[p]) && html[p] != L'=' && html[p] != L'>' && html[p] != L'/')
            name += html[p++];
        while (p < n && IsSpace(html[p]))
            p++;
        std::wstring value;
        if (p < n && html[p] == L'=') {
            p++;
            while (p < n && IsSpace(html[p]))
                p++;
            // A quoted value runs to the matching quote. An unclosed quote takes the rest of the
            // text, and the tag ends there.
            if (p < n && (html[p] == L'"' || html[p] == L'\'')) {
                wchar_t quote = html[p++];
                size_t end = html.find(quote, p);
                if (end == std::wstring::npos)
                    end = n;
                value = html.substr(p, end - p);
                p = end + 1;
            } else {
                while (p < n && !IsSpace(html[p]) && html[p] != L'>')
                    value += html[p++];
            }
        }
        // An attribute written without '=' is kept with an empty value, which is how flags like
        // crosssite are found. Names are lowered and values entity-decoded.
        if (!name.empty())
            element.mAttributes.push_back({Lower(name), DecodeEntities(value)});
    }
    // The index just past the '>', or the end of the text when the tag never closes.
    return p < n ? p + 1 : n;
}

// Where the body of a script or style element that ends at i ends.
size_t SkipRawText(const std::wstring& html, size_t i, const std::wstring& tag) {
    // Lowers the whole text so "</SCRIPT" is found as well. The result is the position of that
    // '<', which the caller's next scan then skips as a closing tag. A body with no end runs to
    // the end of the text.
    size_t end = Lower(html).find(L"</" + tag, i);
    return end == std::wstring::npos ? html.size() : end;
}

// Elements with their attributes, in document order; text is skipped.
std::vector<Element> ReadElements(const std::wstring& html) {
    std::vector<Element> elements;
    size_t i = 0, n = html.size();
    // A comment is skipped whole. A '<' not followed by a letter, such as a closing tag, a doctype
    // or a stray '<', is skipped up to the next '>'. No nesting is kept: elements are listed flat.
    while ((i = html.find(L'<', i)) != std::wstring::npos) {
        if (html.compare(i, 4, L"<!--") == 0) {
            size_t end = html.find(L"-->", i + 4);
            i = end == std::wstring::npos ? n : end + 3;
            continue;
        }
        if (i + 1 >= n || !iswalpha(html[i + 1])) {
            size_t end = html.find(L'>', i + 1);
            i = end == std::wstring::npos ? n : end + 1;
            continue;
        }
        Element element;
        i = ReadTag(html, i, element);
        elements.push_back(element);
        // Script and style bodies are text, not markup.
        if (element.mTag == L"script" || element.mTag == L"style")
            i = SkipRawText(html, i, element.mTag);
    }
    return elements;
}

// ---- the plain rendering -----------------------------------------------------

// One line of the rendering, top to bottom.
struct Block {
    // _HEADING is used for h1 to h4. _LINK and _BUTTON carry a target that Paint turns into a
    // clickable area.
    enum Kind { _HEADING, _TEXT, _LINK, _BUTTON };
    Kind mKind;
    std::wstring mText;
    std::wstring mTarget; // links and buttons: the address as written
};

// What ReadPageView extracts from a page for Paint and for the meta refresh.
struct PageView {
    std::wstring mTitle;
    std::vector<Block> mBlocks;
    int mRefreshSeconds = -1; // -1: no refresh
    std::wstring mRefreshTarget;
};

// Decodes entities, then turns each run of whitespace and no-break spaces into a single space,
// dropping leading and trailing runs. "  a&#160;\n b " gives "a b": the leading spaces see an
// empty output, and the trailing space is never followed by a character.
std::wstring Collapse(const std::wstring& text) {
    std::wstring out;
    bool space = false;
    for (wchar_t c : DecodeEntities(text)) {
        if (IsSpace(c) || c == 0xA0) {
            space = !out.empty();
            continue;
        }
        if (space)
            out += L' ';
        out += c;
        space = false;
    }
    return out;
}

// The address a button's onclick assigns to location ("location.href='x'",
// "window.location = \"x\""); empty when it does none.
std::wstring OnClickTarget(const std::wstring& script) {
    // Takes the first quoted string after the first '=' that follows the first "location". An
    // unquoted assignment therefore gives empty.
    size_t at = script.find(L"location");
    if (at == std::wstring::npos)
        return std::wstring();
    size_t equals = script.find(L'=', at);
    if (equals == std::wstring::npos)
        return std::wstring();
    size_t open = script.find_first_of(L"'\"", equals);
    if (open == std::wstring::npos)
        return std::wstring();
    size_t close = script.find(script[open], open + 1);
    if (close == std::wstring::npos)
        return std::wstring();
    return script.substr(open + 1, close - open - 1);
}

std::wstring ButtonTarget(const Element& element) {
    // data-href wins over onclick. With neither, the target is empty, so the button is drawn but
    // Click ignores it.
    const std::wstring* href = element.Attribute(L"data-href", true);
    if (href != nullptr)
        return *href;
    const std::wstring* onclick = element.Attribute(L"onclick", true);
    return onclick != nullptr ? OnClickTarget(*onclick) : std::wstring();
}

PageView ReadPageView(const std::wstring& html) {
    // Walks the HTML once, gathering characters into run and cutting them into blocks at element
    // boundaries. The open textual element (title, a, button, h1 to h4) decides what kind of block
    // its text becomes. Text outside those becomes _TEXT blocks. Nesting is not tracked: any
    // block-level start tag ends whatever is open.
    PageView view;
    std::wstring run;
    // The element whose text is being collected: title, heading, link, button
    // or none (plain text).
    std::wstring open;
    std::wstring target;
    // Empty text makes no block, except for a button, which keeps an empty label so that a button
    // with no text still gets a face.
    auto flush = [&](Block::Kind kind) {
        std::wstring text = Collapse(run);
        run.clear();
        if (!text.empty() || kind == Block::_BUTTON)
            view.mBlocks.push_back({kind, text, target});
    };
    // Title text goes to mTitle rather than to a block. Any other open element that is not a or
    // button can only be h1 to h4 and becomes a heading. target is cleared so it cannot leak into
    // the next block.
    auto close = [&]() {
        if (open == L"title")
            view.mTitle = Collapse(run), run.clear();
        else if (open == L"a")
            flush(Block::_LINK);
        else if (open == L"button")
            flush(Block::_BUTTON);
        else if (!open.empty())
            flush(Block::_HEADING);
        else
            flush(Block::_TEXT);
        open.clear();
        target.clear();
    };
    size_t i = 0, n = html.size();
    while (i < n) {
        if (html[i] != L'<') {
            run += html[i++];
            continue;
        }
        if (html.compare(i, 4, L"<!--") == 0) {
            size_t end = html.find(L"-->", i + 4);
            i = end == std::wstring::npos ? n : end + 3;
            continue;
        }
        bool closing = i + 1 < n && html[i + 1] == L'/';
        if (closing || i + 1 >= n || !iswalpha(html[i + 1])) {
            size_t end = html.find(L'>', i + 1);
            std::wstring tag = closing ? Lower(html.substr(i + 2, (end == std::wstring::npos ? n : end) - i - 2)) : L"";
            i = end == std::wstring::npos ? n : end + 1;
            if (closing && !open.empty() && tag.compare(0, open.size(), open) == 0)
                close();
            else if (closing && open.empty() && (tag == L"p" || tag == L"div" || tag == L"li" || tag == L"tr"))
                flush(Block::_TEXT);
            continue;
        }
        Element element;
        i = ReadTag(html, i, element);
        const std::wstring& tag = element.mTag;
        if (tag == L"script" || tag == L"style") {
            i = SkipRawText(html, i, tag);
            continue;
        }
        // Seconds are the leading number of content, and the target is the text after "url=",
        // found case-insensitively. "3; url=next.html" gives 3 and "next.html". Content without
        // "url=" gives an empty target, which FollowRefresh takes as the current location. Content
        // without a leading number gives 0.
        if (tag == L"meta") {
            const std::wstring* equiv = element.Attribute(L"http-equiv", true);
            const std::wstring* content = element.Attribute(L"content", true);
            if (equiv != nullptr && content != nullptr && Lower(*equiv) == L"refresh") {
                view.mRefreshSeconds = (int)wcstoul(content->c_str(), nullptr, 10);
                size_t url = Lower(*content).find(L"url=");
                view.mRefreshTarget = url != std::wstring::npos ? Collapse(content->substr(url + 4)) : L"";
            }
            continue;
        }
        bool textual = tag == L"title" || tag == L"a" || tag == L"button" || tag == L"h1" || tag == L"h2" ||
                       tag == L"h3" || tag == L"h4";
        if (textual || tag == L"p" || tag == L"div" || tag == L"br" || tag == L"li" || tag == L"tr" ||
            tag == L"hr" || tag == L"input" || tag == L"body") {
            // A new block ends the one before it (links and buttons inside a
            // heading end it too, which a plain rendering can live with).
            if (!open.empty())
                close();
            else if (tag == L"body")
                run.clear(); // text of the head is not shown
            else
                flush(Block::_TEXT);
        }
        if (textual) {
            open = tag;
            if (tag == L"a") {
                const std::wstring* href = element.Attribute(L"href", true);
                target = href != nullptr ? *href : L"";
            } else if (tag == L"button") {
                target = ButtonTarget(element);
            }
        } else if (tag == L"input") {
            const std::wstring* type = element.Attribute(L"type", true);
            const std::wstring* value = element.Attribute(L"value", true);
            if (type != nullptr && (Lower(*type) == L"button" || Lower(*type) == L"submit"))
                view.mBlocks.push_back({Block::_BUTTON, value != nullptr ? Collapse(*value) : L"", ButtonTarget(element)});
        }
    }
    // Whatever is left when the text ends becomes the last block.
    if (!open.empty())
        close();
    else
        flush(Block::_TEXT);
    return view;
}

std::wstring DecodeText(const std::string& bytes) {
    std::wstring text;
    // A UTF-16LE byte order mark means the bytes are used directly as wchar_t; an odd trailing
    // byte is dropped. Anything else is taken as UTF-8, with an optional UTF-8 byte order mark
    // skipped.
    if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE) {
        text.assign((const wchar_t*)(bytes.data() + 2), (bytes.size() - 2) / 2);
        return text;
    }
    size_t start = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // The first call only measures. A result of 0, for empty or unconvertible input, leaves the
    // text empty.
    int units = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, (int)(bytes.size() - start), nullptr, 0);
    text.assign((size_t)units, L'\0');
    if (units > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, (int)(bytes.size() - start), &text[0], units);
    return text;
}

bool ReadFileText(const std::wstring& path, std::wstring& text) {
    // Reads the whole file in 4 KB chunks. It returns false only when the file cannot be opened; a
    // read that fails midway keeps what was read so far.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    ::CloseHandle(file);
    text = DecodeText(bytes);
    return true;
}

// "http://127.0.0.1:8080/x" -> "http://127.0.0.1:8080"; empty for an
// address that is not http(s).
std::wstring OriginOf(const std::wstring& url) {
    std::wstring lower = Lower(url);
    // The scheme is matched case-insensitively, but the returned origin keeps the URL's own case.
    size_t scheme = lower.compare(0, 7, L"http://") == 0 ? 7 : (lower.compare(0, 8, L"https://") == 0 ? 8 : 0);
    if (scheme == 0)
        return std::wstring();
    size_t end = url.find_first_of(L"/?#", scheme);
    return url.substr(0, end == std::wstring::npos ? url.size() : end);
}

// Only the loopback host is fetched: the stand-in is for this machine.
bool IsLoopbackHttp(const std::wstring& url) {
    std::wstring origin = Lower(OriginOf(url));
    if (origin.empty())
        return false;
    std::wstring host = origin.substr(origin.find(L"//") + 2);
    size_t colon = host.find(L':');
    if (colon != std::wstring::npos)
        host = host.substr(0, colon);
    return host == L"127.0.0.1" || host == L"localhost";
}

// Closes its handle on scope exit, so every early return in FetchText releases what was opened.
// Declared later, the request closes before the session.
struct InternetHandle {
    explicit InternetHandle(HINTERNET handle) : mHandle(handle) {}
    ~InternetHandle() {
        if (mHandle != nullptr)
            ::InternetCloseHandle(mHandle);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET mHandle;
};

// The body of a 200 answer, synchronously: pages come from a server on this
// machine, so the wait is short.
bool FetchText(const std::wstring& url, std::wstring& text) {
    InternetHandle session(::InternetOpenW(L"StandInBrowser", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    if (session.mHandle == nullptr)
        return false;
    // Always fetched from the server, not written to the cache, with no UI, and with redirects not
    // followed. A 3xx answer therefore fails the status check below.
    InternetHandle request(::InternetOpenUrlW(session.mHandle, url.c_str(), nullptr, 0,
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTO_REDIRECT, 0));
    if (request.mHandle == nullptr)
        return false;
    DWORD status = 0, size = sizeof(status);
    if (!::HttpQueryInfoW(request.mHandle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
        status != 200)
        return false;
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::InternetReadFile(request.mHandle, buffer, sizeof(buffer), &got) && got > 0)
        bytes.append(buffer, got);
    text = DecodeText(bytes);
    return true;
}

// A local path for a "file:" address or a plain path; empty for anything
// else (the stand-in has no network).
std::wstring PathOf(const std::wstring& url) {
    std::wstring path = url;
    if (Lower(path.substr(0, 8)) == L"file:///")
        path = path.substr(8);
    else if (Lower(path.substr(0, 7)) == L"file://")
        path = path.substr(7);
    else if (!(path.size() > 2 && path[1] == L':') && path.compare(0, 2, L"\\\\") != 0)
        return std::wstring();
    std::wstring decoded;
    for (size_t i = 0; i < path.size(); i++) {
        // Only a '%' followed by two hex digits is decoded. Any other '%' is kept as it stands.
        if (path[i] == L'%' && i + 2 < path.size() && iswxdigit(path[i + 1]) && iswxdigit(path[i + 2])) {
            decoded += (wchar_t)wcstoul(path.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else {
            decoded += path[i] == L'/' ? L'\\' : path[i];
        }
    }
    return decoded;
}

std::wstring FolderOf(const std::wstring& path) {
    // The folder keeps its trailing separator. A path with no separator gives empty, so relative
    // sources are then used unchanged.
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring Join(const std::wstring& folder, const std::wstring& src) {
    // For a web folder, an absolute http(s) src is used as given, "/x" is put on the folder's
    // origin, and anything else is appended. For a local folder, an http src is kept, a drive path
    // or file: address goes through PathOf, and anything else is appended with '/' turned into
    // '\'. Folder "C:\p\" with "f/a.html" gives "C:\p\f\a.html".
    if (!OriginOf(folder).empty()) {
        if (!OriginOf(src).empty())
            return src;
        if (!src.empty() && src[0] == L'/')
            return OriginOf(folder) + src;
        return folder + src;
    }
    if (!OriginOf(src).empty())
        return src;
    if (src.size() > 2 && (src[1] == L':' || Lower(src.substr(0, 5)) == L"file:"))
        return PathOf(src);
    std::wstring relative = src;
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    return folder + relative;
}

// What a document is read from: the address itself for the loopback web
// server, the local path of anything else (empty when there is none).
std::wstring SourceOf(const std::wstring& url) {
    return IsLoopbackHttp(url) ? url : PathOf(url);
}

// The address a click on a link or button of a page at base goes to.
std::wstring ResolveTarget(const std::wstring& base, const std::wstring& target) {
    std::wstring lower = Lower(target);
    if (!OriginOf(target).empty() || lower.compare(0, 5, L"file:") == 0 || lower.compare(0, 6, L"about:") == 0)
        return target;
    std::wstring origin = OriginOf(base);
    if (!origin.empty()) {
        if (!target.empty() && target[0] == L'/')
            return origin + target;
        std::wstring folder = base.substr(0, base.find_first_of(L"?#"));
        return folder.substr(0, folder.find_last_of(L'/') + 1) + target;
    }
    std::wstring path = Join(FolderOf(PathOf(base)), target);
    // Join only yields empty here when the target itself is empty.
    if (path.empty())
        return target;
    // Written the way a browser writes a file address: forward slashes.
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return L"file:///" + path;
}

// ---- the document ---------------------------------------------------------------

class Document;
class FrameWindow;
// Declared ahead because FrameWindow loads frame documents before LoadDocument is defined.
Ref<Document> LoadDocument(const std::wstring& path, int depth);

class Document;

// Serves getAttribute and get_tagName from its own copy of one Element, so it stays valid after
// the document that produced it is released.
class ElementObject : public Counted<IHTMLElementStub> {
public:
    explicit ElementObject(const Element& element) : mElement(element) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IHTMLElement)
            *out = static_cast<IHTMLElement*>(this);
        if (*out == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // Bit 1 of flags asks for a case-sensitive match. A missing attribute answers VT_NULL with
    // S_OK. A found value is a newly allocated BSTR that the caller must free.
    HRESULT STDMETHODCALLTYPE getAttribute(BSTR name, LONG flags, VARIANT* value) override {
        ::VariantInit(value);
        const std::wstring* found = mElement.Attribute(name != nullptr ? name : L"", (flags & 1) != 0);
        if (found == nullptr) {
            value->vt = VT_NULL;
            return S_OK;
        }
        value->vt = VT_BSTR;
        value->bstrVal = ::SysAllocStringLen(found->data(), (UINT)found->size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_tagName(BSTR* tag) override {
        *tag = ::SysAllocString(mElement.mTag.c_str());
        return S_OK;
    }

private:
    Element mElement;
};

// A copy of elements in document order. item looks one up by integer index, and tags filters by
// lowered tag name into a new Collection.
class Collection : public Counted<IHTMLElementCollectionStub> {
public:
    explicit Collection(const std::vector<Element>& elements) : mElements(elements) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IHTMLElementCollection)
            *out = static_cast<IHTMLElementCollection*>(this);
        if (*out == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_length(LONG* length) override {
        *length = (LONG)mElements.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE item(VARIANT name, VARIANT, IDispatch** out) override {
        *out = nullptr;
        // Only integer indexes are served; a name or string index gets null as well.
        if (name.vt != VT_I4 || name.lVal < 0 || (size_t)name.lVal >= mElements.size())
            return S_OK; // a real collection answers null for an index out of range
        *out = new ElementObject(mElements[(size_t)name.lVal]);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE tags(VARIANT tag, IDispatch** out) override {
        *out = nullptr;
        // The tag must be a BSTR; a null BSTR filters for the empty tag name and gives an empty
        // collection.
        if (tag.vt != VT_BSTR)
            return E_INVALIDARG;
        std::wstring wanted = Lower(tag.bstrVal != nullptr ? tag.bstrVal : L"");
        std::vector<Element> tagged;
        for (const Element& e : mElements)
            if (e.mTag == wanted)
                tagged.push_back(e);
        *out = new Collection(tagged);
        return S_OK;
    }

private:
    std::vector<Element> mElements;
};

// What QueryService hands out for a frame: an IWebBrowser2 holding one reference to the frame's
// document and returning it from get_Document.
class FrameBrowser : public Counted<IWebBrowser2Stub> {
public:
    explicit FrameBrowser(IDispatch* document) : mDocument(document) { mDocument->AddRef(); }
    ~FrameBrowser() override { mDocument->Release(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IWebBrowser2 || iid == IID_IWebBrowserApp ||
            iid == IID_IWebBrowser)
            *out = static_cast<IWebBrowser2*>(this);
        if (*out == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Document(IDispatch** document) override {
        *document = mDocument;
        mDocument->AddRef();
        return S_OK;
    }

private:
    IDispatch* mDocument;
};

class Frames;

// A loaded page. It holds its path or address (returned as URL), the flat element list, its frame
// depth, and the plain rendering, which LoadDocument fills in after construction.
class Document : public Counted<IHTMLDocument2Stub> {
public:
    Document(const std::wstring& path, const std::vector<Element>& elements, int depth)
        : mPath(path), mElements(elements), mDepth(depth) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IHTMLDocument || iid == IID_IHTMLDocument2)
            *out = static_cast<IHTMLDocument2*>(this);
        if (*out == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_all(IHTMLElementCollection** all) override {
        *all = new Collection(mElements);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_frames(IHTMLFramesCollection2** frames) override;
    HRESULT STDMETHODCALLTYPE get_URL(BSTR* url) override {
        *url = ::SysAllocString(mPath.c_str());
        return S_OK;
    }

    // Frame sources and whether each is from another site.
    std::vector<std::pair<std::wstring, bool>> FrameSources() const {
        // Each iframe or frame that has a src, resolved by Join against the folder of mPath. The
        // bool is true when a crosssite attribute is present.
        std::vector<std::pair<std::wstring, bool>> sources;
        for (const Element& e : mElements) {
            const std::wstring* src = e.Attribute(L"src", true);
            if ((e.mTag == L"iframe" || e.mTag == L"frame") && src != nullptr)
                sources.push_back({Join(FolderOf(mPath), *src), e.Attribute(L"crosssite", true) != nullptr});
        }
        return sources;
    }

    std::wstring mPath;
    std::vector<Element> mElements;
    // 0 for the page a navigation loads; a frame's document is one deeper than the page that holds
    // it.
    int mDepth;
    PageView mView;
};

// One frame of a page, as IHTMLWindow2 and IServiceProvider. Every get_document or QueryService
// call loads the frame's document afresh from mPath. A crosssite frame refuses get_document with
// E_ACCESSDENIED but still serves its browser through QueryService.
class FrameWindow : public Counted<IHTMLWindow2Stub>, public IServiceProvider {
public:
    FrameWindow(const std::wstring& path, bool crossSite, int depth)
        : mPath(path), mCrossSite(crossSite), mDepth(depth) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IHTMLWindow2 ||
            iid == IID_IHTMLFramesCollection2)
            *out = static_cast<IHTMLWindow2*>(this);
        else if (iid == IID_IServiceProvider)
            *out = static_cast<IServiceProvider*>(this);
        if (*out == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // Both bases declare AddRef and Release; these route the IServiceProvider side to the single
    // counter in Counted.
    ULONG STDMETHODCALLTYPE AddRef() override { return Counted<IHTMLWindow2Stub>::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Counted<IHTMLWindow2Stub>::Release(); }

    HRESULT STDMETHODCALLTYPE get_document(IHTMLDocument2** document) override {
        *document = nullptr;
        if (mCrossSite)
            return E_ACCESSDENIED;
        return Load(document);
    }
    HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** out) override {
        *out = nullptr;
        // Only the IWebBrowserApp service, asked for as IWebBrowser2, is served.
        if (service != IID_IWebBrowserApp || iid != IID_IWebBrowser2)
            return E_NOINTERFACE;
        IHTMLDocument2* document = nullptr;
        HRESULT result = Load(&document);
        if (FAILED(result))
            return result;
        *out = static_cast<IWebBrowser2*>(new FrameBrowser(document));
        // FrameBrowser took its own reference, so the one Load returned is given back.
        document->Release();
        return S_OK;
    }

private:
    // Frames load when first asked for, as deep as the page nests them.
    HRESULT Load(IHTMLDocument2** document) {
        // A missing or unreadable source gives E_FAIL. When loaded goes out of scope it drops its
        // reference, so the AddRef below is the one the caller owns.
        Ref<Document> loaded = LoadDocument(mPath, mDepth);
        if (!loaded)
            return E_FAIL;
        *document = loaded.Get();
        (*document)->AddRef();
        return S_OK;
    }

    std::wstring mPath;
    bool mCrossSite;
    int mDepth;
};

// A page's frames by index. Each item is a new FrameWindow one level deeper than the page, created
// on every call.
class Frames : public Counted<IHTMLFramesCollection2Stub> {
public:
    Frames(const std::vector<std::pair<std::wstring, bool>>& sources, int depth) : mSources(sources), mDepth(depth) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IHTMLFramesCollection2)
            *out = static_cast<IHTMLFramesCollection2*>(this);
        if (*out == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_length(LONG* length) override {
        *length = (LONG)mSources.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE item(VARIANT* index, VARIANT* result) override {
        ::VariantInit(result);
        // Unlike Collection::item, an index out of range or of another type fails with
        // E_INVALIDARG.
        if (index->vt != VT_I4 || index->lVal < 0 || (size_t)index->lVal >= mSources.size())
            return E_INVALIDARG;
        const auto& source = mSources[(size_t)index->lVal];
        result->vt = VT_DISPATCH;
        result->pdispVal = static_cast<IHTMLWindow2*>(new FrameWindow(source.first, source.second, mDepth + 1));
        return S_OK;
    }

private:
    std::vector<std::pair<std::wstring, bool>> mSources;
    int mDepth;
};

HRESULT STDMETHODCALLTYPE Document::get_frames(IHTMLFramesCollection2** frames) {
    *frames = new Frames(FrameSources(), mDepth);
    return S_OK;
}

Ref<Document> LoadDocument(const std::wstring& path, int depth) {
    // Loopback http addresses are fetched over WinINet; anything else is read as a local path. An
    // empty path or a failure gives an empty Ref, which Step turns into NavigateError. The text is
    // parsed twice, once into the flat elements and once into the rendering.
    std::wstring text;
    if (path.empty() || !(IsLoopbackHttp(path) ? FetchText(path, text) : ReadFileText(path, text)))
        return Ref<Document>();
    Ref<Document> document(new Document(path, ReadElements(text), depth));
    document->mView = ReadPageView(text);
    return document;
}

// ---- the browser ----------------------------------------------------------------

const UINT _WM_STEP = WM_APP + 1;
// Timer id of the meta refresh on mWindow. The mc-delay timer uses id 1, and WindowProc tells the
// two apart by this id.
const UINT_PTR _REFRESH_TIMER = 2;
// Registered by Factory::CreateInstance before the first Browser exists, and used both for the
// message-only window and for the visible view.
const wchar_t* const _WINDOW_CLASS = L"StandInBrowserWindow";

// The control itself. A message-only window, mWindow, carries posted navigation steps and timers.
// A child of the host, mView, is made by DoVerb and shows the rendering. mNavigation numbers
// navigations: Start, Stop and Close each increment it, and every posted step or timer is checked
// against it so that stale ones do nothing.
class Browser : public IOleObjectStub,
                public IOleInPlaceObjectStub,
                public IOleInPlaceActiveObjectStub,
                public IWebBrowser2Stub,
                public IConnectionPointContainerStub,
                public IConnectionPointStub {
public:
    // The window receives this pointer through lpCreateParams, and WindowProc stores it at
    // WM_NCCREATE.
    Browser() : mReferences(1) {
        mWindow = ::CreateWindowExW(0, _WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr),
            this);
    }
    virtual ~Browser() {
        if (mWindow != nullptr)
            ::DestroyWindow(mWindow);
        if (mView != nullptr)
            ::DestroyWindow(mView);
    }

    // IUnknown answers as IOleObject and IDispatch as the IWebBrowser2 side, which events pass as
    // their first argument. IConnectionPoint is not answered here; FindConnectionPoint hands it
    // out directly.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IOleObject)
            *out = static_cast<IOleObject*>(this);
        else if (iid == IID_IOleInPlaceObject || iid == IID_IOleWindow)
            *out = static_cast<IOleInPlaceObject*>(this);
        else if (iid == IID_IOleInPlaceActiveObject)
            *out = static_cast<IOleInPlaceActiveObject*>(this);
        else if (iid == IID_IDispatch || iid == IID_IWebBrowser2 || iid == IID_IWebBrowserApp || iid == IID_IWebBrowser)
            *out = static_cast<IWebBrowser2*>(this);
        else if (iid == IID_IConnectionPointContainer)
            *out = static_cast<IConnectionPointContainer*>(this);
        if (*out == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // One counter serves all six bases, starting at 1 for the creator.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mReferences; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --mReferences;
        if (left == 0)
            delete this;
        return left;
    }

    // ---- IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
        // A null site deactivates first, while the old site is still held, so that Deactivate can
        // still call OnUIDeactivate and OnInPlaceDeactivate on it. Ref adopts without AddRef,
        // hence the explicit AddRef below.
        Log(site != nullptr ? L"SetClientSite" : L"SetClientSite null");
        if (site == nullptr)
            Deactivate();
        mSite = Ref<IOleClientSite>(site);
        if (site != nullptr)
            site->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override {
        *site = mSite.Get();
        if (*site != nullptr)
            (*site)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    // Dropping the sinks and bumping mNavigation makes any posted step or pending timer of a
    // running navigation do nothing.
    HRESULT STDMETHODCALLTYPE Close(DWORD) override {
        Log(L"Close");
        Deactivate();
        mSinks.clear();
        mNavigation++;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT rect) override {
        // Show, in-place activation and UI activation all take the same path. It asks the site for
        // IOleInPlaceSite, checks that activation is allowed, gets the host window and position,
        // creates the view once as a child of that window, UI-activates, and registers with the
        // frame as the active object. Other verbs answer E_NOTIMPL.
        if (verb != OLEIVERB_SHOW && verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_UIACTIVATE)
            return E_NOTIMPL;
        if (site != nullptr && site != mSite.Get()) {
            site->AddRef();
            mSite = Ref<IOleClientSite>(site);
        }
        Ref<IOleInPlaceSite> inPlace;
        // Without a site, or with one lacking IOleInPlaceSite, activation fails with E_UNEXPECTED.
        if (!mSite || FAILED(mSite->QueryInterface(IID_IOleInPlaceSite, (void**)inPlace.Out())))
            return E_UNEXPECTED;
        if (inPlace->CanInPlaceActivate() != S_OK)
            return E_FAIL;
        inPlace->OnInPlaceActivate();
        HWND host = nullptr;
        inPlace->GetWindow(&host);
        Ref<IOleInPlaceFrame> frame;
        Ref<IOleInPlaceUIWindow> document;
        RECT position = rect != nullptr ? *rect : RECT{0, 0, 0, 0}, clip = position;
        // cb has to be filled in before GetWindowContext; the frame information is not used
        // further.
        OLEINPLACEFRAMEINFO info = {sizeof(info)};
        inPlace->GetWindowContext(frame.Out(), document.Out(), &position, &clip, &info);
        // The site's own window wins; parent is used only when the site gives none.
        if (host == nullptr)
            host = parent;
        // A later DoVerb reuses the existing view at its old place; SetObjectRects and the put_
        // properties move it.
        if (mView == nullptr)
            mView = ::CreateWindowExW(0, _WINDOW_CLASS, L"stand-in", WS_CHILD | WS_VISIBLE, position.left, position.top,
                position.right - position.left, position.bottom - position.top, host, nullptr, ::GetModuleHandleW(nullptr),
                this);
        inPlace->OnUIActivate();
        if (frame)
            frame->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), L"stand-in");
        Log(L"DoVerb active");
        // The activation is logged either way; it fails only when the view window could not be
        // created.
        return mView != nullptr ? S_OK : E_FAIL;
    }

    // ---- IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        *window = mView;
        return mView != nullptr ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override {
        Deactivate();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UIDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT) override {
        if (mView != nullptr && position != nullptr)
            ::MoveWindow(mView, position->left, position->top, position->right - position->left,
                position->bottom - position->top, TRUE);
        return S_OK;
    }
    // The host's IDocHostUIHandler gets the key first, and S_OK from it means taken. Otherwise a
    // Backspace key-down is taken and logged, and no navigation is started here. Everything else
    // answers S_FALSE so the host goes on processing it.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message) override {
        Ref<IDocHostUIHandler> ui;
        if (mSite && SUCCEEDED(mSite->QueryInterface(IID_IDocHostUIHandler, (void**)ui.Out())) &&
            ui->TranslateAccelerator(message, &kMshtmlGroup, 0) == S_OK) {
            Log(L"key " + std::to_wstring(message->wParam) + L" taken by the host");
            return S_OK;
        }
        if (message->message == WM_KEYDOWN && message->wParam == VK_BACK) {
            Log(L"key 8 navigates back");
            return S_OK;
        }
        return S_FALSE;
    }

    // ---- IWebBrowser2
    HRESULT STDMETHODCALLTYPE Navigate2(VARIANT* url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
        // Only string URLs are accepted. Flags, target frame, post data and headers are ignored.
        if (url == nullptr || url->vt != VT_BSTR)
            return E_INVALIDARG;
        return Start(url->bstrVal != nullptr ? url->bstrVal : L"");
    }
    HRESULT STDMETHODCALLTYPE Navigate(BSTR url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
        return Start(url != nullptr ? url : L"");
    }
    // Reloads at once without firing events or changing the ready state, keeping the old document
    // if the reload fails.
    HRESULT STDMETHODCALLTYPE Refresh() override {
        Log(L"Refresh");
        if (!mLocation.empty()) {
            Ref<Document> reloaded = LoadDocument(SourceOf(mLocation), 0);
            if (reloaded)
                mDocument = reloaded;
            if (mView != nullptr)
                ::InvalidateRect(mView, nullptr, FALSE);
        }
        return S_OK;
    }
    // Bumping mNavigation drops the posted steps. The state becomes complete only when some
    // document exists; before the first load it stays as it was, and get_Busy keeps answering
    // true.
    HRESULT STDMETHODCALLTYPE Stop() override {
        Log(L"Stop");
        mNavigation++;
        if (mDocument)
            mReadyState = READYSTATE_COMPLETE;
        return S_OK;
    }
    // Null with S_OK until the first document has loaded.
    HRESULT STDMETHODCALLTYPE get_Document(IDispatch** document) override {
        *document = mDocument ? static_cast<IHTMLDocument2*>(mDocument.Get()) : nullptr;
        if (*document != nullptr)
            (*document)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReadyState(READYSTATE* state) override {
        *state = mReadyState;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* url) override {
        *url = ::SysAllocString(mLocation.c_str());
        return S_OK;
    }
    // Busy in every state but complete, uninitialized included.
    HRESULT STDMETHODCALLTYPE get_Busy(VARIANT_BOOL* busy) override {
        *busy = mReadyState != READYSTATE_COMPLETE ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // Null until DoVerb has made the view.
    HRESULT STDMETHODCALLTYPE get_HWND(SHANDLE_PTR* window) override {
        *window = (SHANDLE_PTR)mView;
        return S_OK;
    }
    // Each setter stores its value, then moves the view using all four stored values. Setting Left
    // alone therefore also applies the last Width and Height, which are 0 until set.
    HRESULT STDMETHODCALLTYPE put_Left(LONG value) override { return Place(&mLeft, value); }
    HRESULT STDMETHODCALLTYPE put_Top(LONG value) override { return Place(&mTop, value); }
    HRESULT STDMETHODCALLTYPE put_Width(LONG value) override { return Place(&mWidth, value); }
    HRESULT STDMETHODCALLTYPE put_Height(LONG value) override { return Place(&mHeight, value); }
    HRESULT STDMETHODCALLTYPE get_Left(LONG* value) override { return Get(mLeft, value); }
    HRESULT STDMETHODCALLTYPE get_Top(LONG* value) override { return Get(mTop, value); }
    HRESULT STDMETHODCALLTYPE get_Width(LONG* value) override { return Get(mWidth, value); }
    HRESULT STDMETHODCALLTYPE get_Height(LONG* value) override { return Get(mHeight, value); }

    // ---- connection points
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        *point = nullptr;
        // Only DWebBrowserEvents2 is offered, and the browser itself is its connection point.
        if (iid != DIID_DWebBrowserEvents2)
            return CONNECT_E_NOCONNECTION;
        *point = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        *iid = DIID_DWebBrowserEvents2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        // A sink is accepted if it answers DIID_DWebBrowserEvents2 or plain IDispatch. Cookies
        // count up from 1.
        Ref<IDispatch> events;
        if (sink == nullptr || (FAILED(sink->QueryInterface(DIID_DWebBrowserEvents2, (void**)events.Out())) &&
                                   FAILED(sink->QueryInterface(IID_IDispatch, (void**)events.Out()))))
            return CONNECT_E_CANNOTCONNECT;
        mSinks.push_back({++mLastCookie, events});
        *cookie = mLastCookie;
        Log(L"Advise");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        // An unknown cookie answers CONNECT_E_NOCONNECTION and leaves the list unchanged.
        for (size_t i = 0; i < mSinks.size(); i++) {
            if (mSinks[i].first == cookie) {
                mSinks.erase(mSinks.begin() + (long)i);
                Log(L"Unadvise");
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }

    void Step(WPARAM navigation, LPARAM step);

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        // Both windows share this procedure and are told apart by comparing hwnd with mWindow and
        // mView. Around calls that can fire events or navigate, it holds a reference, so that a
        // sink releasing the last one cannot delete the browser mid-call.
        if (message == WM_NCCREATE)
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, (LONG_PTR)((CREATESTRUCTW*)lparam)->lpCreateParams);
        Browser* browser = (Browser*)::GetWindowLongPtrW(hwnd, GWLP_USERDATA);
        if (message == WM_TIMER && browser != nullptr && hwnd == browser->mWindow) {
            ::KillTimer(hwnd, wparam);
            browser->AddRef();
            if (wparam == _REFRESH_TIMER)
                browser->FollowRefresh();
            else
                browser->Step(browser->mDelayedNavigation, 4);
            browser->Release();
            return 0;
        }
        if (browser != nullptr && hwnd == browser->mView) {
            if (message == WM_PAINT) {
                PAINTSTRUCT paint;
                HDC dc = ::BeginPaint(hwnd, &paint);
                RECT client;
                ::GetClientRect(hwnd, &client);
                browser->Paint(dc, client);
                ::EndPaint(hwnd, &paint);
                return 0;
            }
            if (message == WM_LBUTTONUP) {
                browser->AddRef();
                browser->Click({(short)LOWORD(lparam), (short)HIWORD(lparam)});
                browser->Release();
                return 0;
            }
            // The hand cursor shows only over a link or button as last painted; otherwise the
            // class's arrow applies.
            if (message == WM_SETCURSOR && LOWORD(lparam) == HTCLIENT) {
                POINT at;
                ::GetCursorPos(&at);
                ::ScreenToClient(hwnd, &at);
                if (!browser->TargetAt(at).empty()) {
                    ::SetCursor(::LoadCursorW(nullptr, (LPCWSTR)IDC_HAND));
                    return TRUE;
                }
            }
        }
        if (message == _WM_STEP && browser != nullptr && hwnd == browser->mWindow) {
            browser->AddRef();
            browser->Step(wparam, lparam);
            browser->Release();
            return 0;
        }
        // Any other window of the class, or a view whose browser is not yet known, paints plain
        // white.
        if (message == WM_PAINT) {
            PAINTSTRUCT paint;
            HDC dc = ::BeginPaint(hwnd, &paint);
            ::FillRect(dc, &paint.rcPaint, (HBRUSH)::GetStockObject(WHITE_BRUSH));
            ::EndPaint(hwnd, &paint);
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }

    // ---- the plain rendering
    void Paint(HDC dc, const RECT& client) {
        // Lays out top to bottom from x 16 and y 12, with 16 px on each side and a width never
        // below 40. mHits is rebuilt on every paint, so a click hits what was last drawn. Blocks
        // stop being drawn once y passes the bottom of the client area.
        FillSolid(dc, client, RGB(255, 255, 255));
        mHits.clear();
        if (!mDocument)
            return;
        const PageView& view = mDocument->mView;
        ::SetBkMode(dc, TRANSPARENT);
        HGDIOBJ oldFont = ::SelectObject(dc, mFonts.mText);
        int x = 16, y = 12, width = client.right - client.left - 32;
        if (width < 40)
            width = 40;
        // Measures first with DT_CALCRECT to get the wrapped height, then draws in a box of the
        // full width. y moves to the bottom of the box plus after.
        auto text = [&](HFONT font, COLORREF colour, const std::wstring& line, int after) {
            ::SelectObject(dc, font);
            ::SetTextColor(dc, colour);
            RECT box = {x, y, x + width, y};
            ::DrawTextW(dc, line.c_str(), (int)line.size(), &box, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
            // DT_CALCRECT can narrow the box to its widest line, so the right edge is restored to
            // keep drawing wrapped at the same width.
            box.right = x + width;
            ::DrawTextW(dc, line.c_str(), (int)line.size(), &box, DT_WORDBREAK | DT_NOPREFIX);
            y = box.bottom + after;
        };
        if (!view.mTitle.empty()) {
            text(mFonts.mTitle, RGB(20, 30, 60), view.mTitle, 6);
            RECT rule = {x, y, x + width, y + 1};
            FillSolid(dc, rule, RGB(180, 190, 210));
            y += 10;
        }
        for (const Block& block : view.mBlocks) {
            if (y > client.bottom)
                break;
            switch (block.mKind) {
            case Block::_HEADING: text(mFonts.mHeading, RGB(20, 30, 60), block.mText, 6); break;
            case Block::_TEXT: text(mFonts.mText, RGB(40, 40, 40), block.mText, 6); break;
            case Block::_LINK: {
                ::SelectObject(dc, mFonts.mLink);
                SIZE size = {};
                ::GetTextExtentPoint32W(dc, block.mText.c_str(), (int)block.mText.size(), &size);
                ::SetTextColor(dc, RGB(20, 80, 200));
                ::TextOutW(dc, x, y, block.mText.c_str(), (int)block.mText.size());
                // A link's clickable area is exactly its text extent, and link text is drawn on
                // one line without wrapping.
                mHits.push_back({{x, y, x + size.cx, y + size.cy}, block.mTarget});
                y += size.cy + 6;
                break;
            }
            case Block::_BUTTON: {
                ::SelectObject(dc, mFonts.mText);
                SIZE size = {};
                ::GetTextExtentPoint32W(dc, block.mText.c_str(), (int)block.mText.size(), &size);
                // The face adds 14 px of padding on each side horizontally and 6 px vertically:
                // size.cx + 28 and size.cy + 12.
                RECT face = {x, y, x + size.cx + 28, y + size.cy + 12};
                HBRUSH brush = ::CreateSolidBrush(RGB(225, 230, 240));
                HPEN pen = ::CreatePen(PS_SOLID, 1, RGB(110, 120, 150));
                HGDIOBJ oldBrush = ::SelectObject(dc, brush), oldPen = ::SelectObject(dc, pen);
                ::RoundRect(dc, face.left, face.top, face.right, face.bottom, 6, 6);
                ::SelectObject(dc, oldBrush);
                ::SelectObject(dc, oldPen);
                ::DeleteObject(brush);
                ::DeleteObject(pen);
                ::SetTextColor(dc, RGB(20, 30, 60));
                ::DrawTextW(dc, block.mText.c_str(), (int)block.mText.size(), &face,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
                mHits.push_back({face, block.mTarget});
                y = face.bottom + 8;
                break;
            }
            }
        }
        ::SelectObject(dc, oldFont);
    }

    // The target under a point of the rendering; empty for none.
    std::wstring TargetAt(POINT at) const {
        // The first painted area containing the point wins. An empty target reads the same as no
        // target.
        for (const auto& hit : mHits)
            if (::PtInRect(&hit.first, at))
                return hit.second;
        return std::wstring();
    }

    void Click(POINT at) {
        std::wstring target = TargetAt(at);
        if (target.empty())
            return;
        // Resolved against the current location so relative addresses work for both file and
        // loopback pages. Start then sends it through the full event sequence, BeforeNavigate2
        // first.
        std::wstring url = ResolveTarget(mLocation, target);
        Log(L"click " + url);
        Start(url);
    }

    void FollowRefresh() {
        // mRefreshNavigation is recorded when the timer starts, so any navigation, Stop or Close
        // since then makes the numbers differ.
        if (mRefreshNavigation != mNavigation || !mDocument)
            return; // the page it belonged to is gone
        std::wstring target = mDocument->mView.mRefreshTarget;
        // An empty refresh target reloads the current location through a full navigation.
        std::wstring url = target.empty() ? mLocation : ResolveTarget(mLocation, target);
        Log(L"refresh " + url);
        Start(url);
    }

private:
    // ExtTextOut with ETO_OPAQUE and no text fills the rectangle in the background colour without
    // a brush; that colour stays selected in the DC afterwards.
    static void FillSolid(HDC dc, const RECT& rect, COLORREF colour) {
        ::SetBkColor(dc, colour);
        ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
    }

    // Four Arial fonts made once per browser and deleted with it. A negative height asks for that
    // character height in logical units.
    struct Fonts {
        Fonts() {
            mTitle = Make(24, FW_BOLD, FALSE);
            mHeading = Make(19, FW_BOLD, FALSE);
            mText = Make(16, FW_NORMAL, FALSE);
            mLink = Make(16, FW_NORMAL, TRUE);
        }
        ~Fonts() {
            for (HFONT font : {mTitle, mHeading, mText, mLink})
                if (font != nullptr)
                    ::DeleteObject(font);
        }
        Fonts(const Fonts&) = delete;
        Fonts& operator=(const Fonts&) = delete;
        static HFONT Make(int height, int weight, BOOL underline) {
            return ::CreateFontW(-height, 0, 0, 0, weight, FALSE, underline, FALSE, DEFAULT_CHARSET, 0, 0,
                ANTIALIASED_QUALITY, 0, L"Arial");
        }
        HFONT mTitle, mHeading, mText, mLink;
    };

    HRESULT Place(LONG* field, LONG value) {
        *field = value;
        if (mView != nullptr)
            ::MoveWindow(mView, mLeft, mTop, mWidth, mHeight, TRUE);
        return S_OK;
    }
    HRESULT Get(LONG field, LONG* value) {
        *value = field;
        return S_OK;
    }

    HRESULT Start(const std::wstring& url) {
        // Host navigations, clicks and meta refreshes all begin here. Step 1 is posted, never run
        // inline, so the caller returns before any event fires, and events arrive only while the
        // thread pumps messages. mLocation and mDocument keep the old page until step 1 loads the
        // new one.
        Log(L"Navigate " + url);
        mNavigation++;
        mPending = url;
        mReadyState = READYSTATE_LOADING;
        ::PostMessageW(mWindow, _WM_STEP, mNavigation, 1);
        return S_OK;
    }

    void Deactivate() {
        // Does nothing without a view. The window is destroyed before the site hears of the
        // deactivation.
        if (mView == nullptr)
            return;
        ::DestroyWindow(mView);
        mView = nullptr;
        Ref<IOleInPlaceSite> inPlace;
        if (mSite && SUCCEEDED(mSite->QueryInterface(IID_IOleInPlaceSite, (void**)inPlace.Out()))) {
            inPlace->OnUIDeactivate(FALSE);
            inPlace->OnInPlaceDeactivate();
        }
    }

    // Sends one event to every connected sink; arguments are given first to
    // last, as the event declares them.
    void Fire(DISPID id, const wchar_t* name, std::vector<VARIANT> arguments) {
        // DISPPARAMS takes arguments last to first, hence the reversal. Sinks are copied first, so
        // a handler that calls Unadvise or Close during Invoke cannot disturb the loop, and the
        // copied Refs keep each sink alive meanwhile. The VARIANTs are shallow copies: what they
        // point at stays owned by Step.
        Log(std::wstring(name) + L" " + mPending);
        std::reverse(arguments.begin(), arguments.end());
        DISPPARAMS params = {arguments.empty() ? nullptr : arguments.data(), nullptr, (UINT)arguments.size(), 0};
        std::vector<std::pair<DWORD, Ref<IDispatch>>> sinks = mSinks;
        for (auto& sink : sinks)
            sink.second->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    }

    // Reads the ambient DISPID_AMBIENT_DLCONTROL from the site's IDispatch and logs the HRESULT
    // and the value, or 0 when it is not VT_I4. A site without IDispatch logs nothing. mSite must
    // be set, which Step checks.
    void ReadDownloadControl() {
        Ref<IDispatch> ambient;
        VARIANT value;
        ::VariantInit(&value);
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        if (FAILED(mSite->QueryInterface(IID_IDispatch, (void**)ambient.Out())))
            return;
        HRESULT result = ambient->Invoke(DISPID_AMBIENT_DLCONTROL, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value,
            nullptr, nullptr);
        wchar_t text[64];
        swprintf(text, 64, L"download control %ls 0x%x", Hex(result).c_str(), value.vt == VT_I4 ? (unsigned)value.lVal : 0u);
        Log(text);
        ::VariantClear(&value);
    }

    // Uses the first mc-delay that has an ms attribute. ms="0" or an unreadable number gives 0,
    // meaning no delay. mDocument must be loaded.
    UINT DelayMs() const {
        for (const Element& element : mDocument->mElements) {
            const std::wstring* ms = element.Attribute(L"ms", true);
            if (element.mTag == L"mc-delay" && ms != nullptr)
                return (UINT)wcstoul(ms->c_str(), nullptr, 10);
        }
        return 0;
    }

    void RunPageCalls();
    void CallExternal(const Element& element);
    void RaiseCommand(DWORD command, const wchar_t* what);

    ULONG mReferences;
    HWND mWindow = nullptr;
    HWND mView = nullptr;
    Ref<IOleClientSite> mSite;
    std::vector<std::pair<DWORD, Ref<IDispatch>>> mSinks;
    DWORD mLastCookie = 0;
    // Number of the current navigation. Posted steps carry it in wParam, and a mismatch marks them
    // stale.
    WPARAM mNavigation = 0;
    // The navigation that the pending mc-delay timer belongs to.
    WPARAM mDelayedNavigation = 0;
    // The address of the navigation in progress, named in every logged event. mLocation changes
    // only once a document has loaded.
    std::wstring mPending;
    std::wstring mLocation;
    Ref<Document> mDocument;
    READYSTATE mReadyState = READYSTATE_UNINITIALIZED;
    LONG mLeft = 0, mTop = 0, mWidth = 0, mHeight = 0;
    Fonts mFonts;
    std::vector<std::pair<RECT, std::wstring>> mHits; // links and buttons as last painted
    // The navigation whose page started the refresh timer.
    WPARAM mRefreshNavigation = 0;
};

// Borrows the pointer without AddRef; the caller keeps the object alive while the VARIANT is in
// use.
VARIANT Dispatch(IDispatch* value) {
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = value;
    return v;
}

// A by-reference VARIANT pointing at the caller's one, as the event signatures declare their
// in/out arguments.
VARIANT ByRef(VARIANT* value) {
    VARIANT v;
    v.vt = VT_VARIANT | VT_BYREF;
    v.pvarVal = value;
    return v;
}

void Browser::Step(WPARAM navigation, LPARAM step) {
    // One stage of a navigation, run from a posted message or a timer. Stage 1 fires
    // BeforeNavigate2 and loads, or fires NavigateError; 2 fires NavigateComplete2; 3 fires
    // BeforeScriptExecute and runs the page calls; 4 fires DocumentComplete for frames and page.
    // Each stage posts the next. The number is checked again after every event, because a sink may
    // have navigated, stopped or closed from inside it.
    if (navigation != mNavigation)
        return; // a later navigation or Stop replaced this one
    IDispatch* self = static_cast<IWebBrowser2*>(this);
    VARIANT url;
    url.vt = VT_BSTR;
    // Freed at the end by VariantClear. The by-reference arguments point at this VARIANT, so it
    // must outlive every Fire in the stage.
    url.bstrVal = ::SysAllocString(mPending.c_str());
    VARIANT empty;
    ::VariantInit(&empty);
    switch (step) {
    case 1: {
        VARIANT flags = empty, target = empty, postData = empty, headers = empty;
        VARIANT_BOOL cancel = VARIANT_FALSE;
        VARIANT cancelArgument;
        cancelArgument.vt = VT_BOOL | VT_BYREF;
        cancelArgument.pboolVal = &cancel;
        Fire(DISPID_BEFORENAVIGATE2, L"BeforeNavigate2", {Dispatch(self), ByRef(&url), ByRef(&flags), ByRef(&target),
            ByRef(&postData), ByRef(&headers), cancelArgument});
        // A sink that sets cancel ends the navigation there, with no error event and the ready
        // state left at loading.
        if (navigation != mNavigation || cancel == VARIANT_TRUE)
            break;
        // Like a real browser, ask the host what a new document may download.
        if (mSite)
            ReadDownloadControl();
        Ref<Document> document;
        // about:blank always yields an empty document with no path and touches no file.
        if (Lower(mPending) == L"about:blank")
            document = Ref<Document>(new Document(L"", {}, 0));
        else
            document = LoadDocument(SourceOf(mPending), 0);
        // A failed load reports INET_E_RESOURCE_NOT_FOUND and keeps the previous document and
        // location. The state becomes complete only if nothing replaced this navigation during the
        // event.
        if (!document) {
            VARIANT status;
            status.vt = VT_I4;
            status.lVal = INET_E_RESOURCE_NOT_FOUND;
            VARIANT_BOOL cancelError = VARIANT_FALSE;
            VARIANT cancelErrorArgument;
            cancelErrorArgument.vt = VT_BOOL | VT_BYREF;
            cancelErrorArgument.pboolVal = &cancelError;
            Fire(DISPID_NAVIGATEERROR, L"NavigateError", {Dispatch(self), ByRef(&url), ByRef(&target), ByRef(&status),
                cancelErrorArgument});
            if (navigation == mNavigation)
                mReadyState = READYSTATE_COMPLETE;
            break;
        }
        // The new document and location are in place before NavigateComplete2, so a sink calling
        // get_Document or get_LocationURL then already sees the new page.
        mDocument = document;
        mLocation = mPending;
        if (mView != nullptr)
            ::InvalidateRect(mView, nullptr, FALSE);
        ::PostMessageW(mWindow, _WM_STEP, navigation, 2);
        break;
    }
    case 2:
        mReadyState = READYSTATE_INTERACTIVE;
        Fire(DISPID_NAVIGATECOMPLETE2, L"NavigateComplete2", {Dispatch(self), ByRef(&url)});
        if (navigation == mNavigation)
            ::PostMessageW(mWindow, _WM_STEP, navigation, 3);
        break;
    case 3:
        Fire(DISPID_BEFORESCRIPTEXECUTE, L"BeforeScriptExecute", {Dispatch(self)});
        if (navigation != mNavigation)
            break;
        RunPageCalls();
        if (navigation != mNavigation)
            break;
        // The delay timer uses id 1 on mWindow, and its WM_TIMER resumes step 4 with
        // mDelayedNavigation. Without a delay, step 4 is simply posted.
        if (DelayMs() > 0) {
            mDelayedNavigation = navigation;
            ::SetTimer(mWindow, 1, DelayMs(), nullptr);
        } else {
            ::PostMessageW(mWindow, _WM_STEP, navigation, 4);
        }
        break;
    case 4: {
        // Frames complete before the page that holds them.
        for (const auto& frame : mDocument->FrameSources()) {
            VARIANT frameUrl;
            frameUrl.vt = VT_BSTR;
            frameUrl.bstrVal = ::SysAllocString(frame.first.c_str());
            Fire(DISPID_DOCUMENTCOMPLETE, L"DocumentComplete frame", {Dispatch(self), ByRef(&frameUrl)});
            ::VariantClear(&frameUrl);
            if (navigation != mNavigation)
                break;
        }
        if (navigation != mNavigation)
            break;
        // Complete is set before the page's DocumentComplete fires, so a sink reading ReadyState
        // inside it sees complete.
        mReadyState = READYSTATE_COMPLETE;
        Fire(DISPID_DOCUMENTCOMPLETE, L"DocumentComplete", {Dispatch(self), ByRef(&url)});
        // A refresh of 3 seconds gives 3001 ms, and a content of 0 still gives a 1 ms timer.
        // Starting the timer again under the same id replaces a pending one.
        if (navigation == mNavigation && mDocument->mView.mRefreshSeconds >= 0) {
            mRefreshNavigation = navigation;
            ::SetTimer(mWindow, _REFRESH_TIMER, (UINT)mDocument->mView.mRefreshSeconds * 1000 + 1, nullptr);
        }
        break;
    }
    }
    ::VariantClear(&url);
}

void Browser::RunPageCalls() {
    // The local Ref keeps the document and its element list alive even if a host callback replaces
    // mDocument; Refresh does so at once. Calls run in document order.
    Ref<Document> document = mDocument;
    for (const Element& element : document->mElements) {
        if (element.mTag == L"mc-external")
            CallExternal(element);
        else if (element.mTag == L"mc-alert")
            RaiseCommand(OLECMDID_SHOWMESSAGE, L"alert");
        else if (element.mTag == L"mc-script-error")
            RaiseCommand(OLECMDID_SHOWSCRIPTERROR, L"script error");
    }
}

void Browser::CallExternal(const Element& element) {
    // Gets window.external from the host's IDocHostUIHandler::GetExternal and resolves the name
    // with GetIDsOfNames. It invokes as method or property-get, with arg as one BSTR when present
    // and no arguments otherwise, so <mc-external call="ismc"> reads a property. The log line
    // gives the HRESULT and, for booleans only, the value.
    const std::wstring* call = element.Attribute(L"call", true);
    const std::wstring* argument = element.Attribute(L"arg", true);
    std::wstring name = call != nullptr ? *call : L"";
    Ref<IDocHostUIHandler> ui;
    Ref<IDispatch> external;
    if (!mSite || FAILED(mSite->QueryInterface(IID_IDocHostUIHandler, (void**)ui.Out())) ||
        FAILED(ui->GetExternal(external.Out())) || !external) {
        Log(L"external " + name + L" unavailable");
        return;
    }
    LPOLESTR names[1] = {(LPOLESTR)name.c_str()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT result = external->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (FAILED(result)) {
        Log(L"external " + name + L" unknown " + Hex(result));
        return;
    }
    VARIANT arg;
    arg.vt = VT_BSTR;
    arg.bstrVal = ::SysAllocString(argument != nullptr ? argument->c_str() : L"");
    // Without arg the count is 0, so Invoke sees no arguments even though the array points at arg.
    // arg is cleared either way.
    DISPPARAMS params = {&arg, nullptr, argument != nullptr ? 1u : 0u, 0};
    VARIANT value;
    ::VariantInit(&value);
    result = external->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &value, nullptr,
        nullptr);
    std::wstring shown;
    if (value.vt == VT_BOOL)
        shown = value.boolVal == VARIANT_TRUE ? L" true" : L" false";
    Log(L"external " + name + L" " + Hex(result) + shown);
    ::VariantClear(&value);
    ::VariantClear(&arg);
}

void Browser::RaiseCommand(DWORD command, const wchar_t* what) {
    // Sends the command in the doc-host group to the host's IOleCommandTarget. Only S_OK counts as
    // handled, and any other result, a missing interface included, is logged as shown by the
    // browser.
    Ref<IOleCommandTarget> target;
    HRESULT result = E_NOINTERFACE;
    VARIANT out;
    ::VariantInit(&out);
    if (mSite && SUCCEEDED(mSite->QueryInterface(IID_IOleCommandTarget, (void**)target.Out())))
        result = target->Exec(&kDocHostCommandHandler, command, 0, nullptr, &out);
    // A host that does not handle the command leaves it to the browser,
    // which shows its own box.
    Log(std::wstring(what) + (result == S_OK ? L" handled by the host" : L" shown by the browser"));
    ::VariantClear(&out);
}

// A single static instance. AddRef and Release return constants and never delete it.
class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // The window class must exist before a Browser is constructed, because the constructor
        // creates its message window from it. A failed registration leaves the flag false and is
        // tried again next time.
        static bool registered = false;
        if (!registered) {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = Browser::WindowProc;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.lpszClassName = _WINDOW_CLASS;
            wc.hCursor = ::LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
            registered = ::RegisterClassW(&wc) != 0;
        }
        // The new Browser starts with one reference. QueryInterface adds the caller's, and Release
        // drops the creator's, so a failed QueryInterface destroys the object.
        Browser* browser = new Browser();
        HRESULT result = browser->QueryInterface(iid, out);
        browser->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory gFactory;

} // namespace

extern "C" {

// Only CLSID_WebBrowser is served, always by the one static factory.
HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    *out = nullptr;
    if (clsid != CLSID_WebBrowser)
        return CLASS_E_CLASSNOTAVAILABLE;
    return gFactory.QueryInterface(iid, out);
}

// Always S_FALSE, so COM never unloads the module and the log and factory last as long as the
// process.
HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

// Everything the stand-in did since the last clear, one line each.
const wchar_t* StandInLogText() { return gLog.c_str(); }
// A pointer returned earlier by StandInLogText is invalid after this or after any later log line,
// since both modify gLog.
void StandInLogClear() { gLog.clear(); }

} // extern "C"
