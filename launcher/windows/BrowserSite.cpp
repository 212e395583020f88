// Design note. One BrowserSite object owns one small class per interface the
// control asks its container for; each part forwards QueryInterface, AddRef
// and Release to the site, and the site's QueryInterface is the only map of
// interface ids. The site is reference counted: the page window holds one
// reference and the control holds its own, so a control that calls back
// after DestroyBrowser finds a live, detached site (no host window) instead
// of freed memory. DestroyBrowser detaches the client site before Close so
// the control stops talking to a page that is going away.
#include "launcher/windows/BrowserSite.h"

#include "common/Log.h"
#include "common/StringFormatter.h"
#include "launcher/windows/ComScoped.h"

#include <docobj.h>
#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>
#include <mshtml.h>
#include <ocidl.h>
#include <servprov.h>

#include <new>

namespace {

// Download control given to the control as an ambient property.
const LONG _DLCONTROL_ACTIVEX = DLCTL_DLIMAGES | DLCTL_VIDEOS | DLCTL_NO_DLACTIVEXCTLS;
// Both values stop ActiveX controls from being downloaded; this one also stops installed controls
// from running. External::Invoke picks between them from mAllowActiveX when the control asks for
// its download-control ambient property.
const LONG _DLCONTROL_NO_ACTIVEX = _DLCONTROL_ACTIVEX | DLCTL_NO_RUNACTIVEXCTLS;

// What Exec answers for a command the host leaves to the browser. The value
// pages have always met is 0x80040104 (numerically OLECMDERR_E_UNKNOWNGROUP);
// the browser falls back to its own behaviour on any failure.
const HRESULT _EXEC_NOT_HANDLED = (HRESULT)0x80040104;

// GetLocation returns at most this many units of the address, so a 1500-unit URL comes back as its
// first 1023 units.
const _dword _LOCATION_UNITS = 1023;
// Documents read by one ReadElementPairs call: frames nest, and a page whose
// frames hold the page itself would otherwise be read without end.
const _dword _MAX_PAIR_DOCUMENTS = 64;
// Together with the 64-document cap, this bounds how many frames one read visits.
const LONG _MAX_FRAMES_PER_DOCUMENT = 5;

} // namespace

// Declared ahead because SitePart forwards to it before its definition.
class BrowserSite;

// The common base of the interface parts: everything IUnknown goes to the
// site.
template <typename I>
class SitePart : public I {
public:
    // Every part forwards here, so a pointer to any part can reach every other interface the site
    // offers, and all references count on the one site.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // Set by the BrowserSite constructor. Parts are members of the site, so they live exactly as
    // long as it does.
    BrowserSite* mSite;
};

// Offers no container and no moniker; ShowObject simply succeeds.
class ClientSite : public SitePart<IOleClientSite> {
public:
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
        if (container != _null)
            *container = _null;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
};

// Accepts every activation request and reports the host window as the place to draw.
class InPlaceSite : public SitePart<IOleInPlaceSite> {
public:
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
        LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT rect) override;
};

// Its AddRef and Release still go to the site, so the reference given out by GetWindowContext
// keeps the site alive.
class InPlaceFrame : public SitePart<IOleInPlaceFrame> {
public:
    // The frame is handed out only through GetWindowContext and answers no
    // questions about other interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        if (out != _null)
            *out = _null;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return E_NOTIMPL; }
};

// Returning S_FALSE with a null out-value from the option, drop-target, URL and data-object hooks
// tells the control to use its own defaults.
class UiHandler : public SitePart<IDocHostUIHandler> {
public:
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override;
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override;
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
        IOleInPlaceUIWindow*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, const GUID*, DWORD) override;
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
        if (key != _null)
            *key = _null;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** target) override {
        if (target != _null)
            *target = _null;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override;
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* translated) override {
        if (translated != _null)
            *translated = _null;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** filtered) override {
        if (filtered != _null)
            *filtered = _null;
        return S_FALSE;
    }
};

// The page's `window.external`, which also answers the control's ambient
// property questions.
class External : public SitePart<IDispatch> {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == _null)
            return E_INVALIDARG;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info != _null)
            *info = _null;
        return E_NOTIMPL;
    }
    // Only the first name is matched; ids for any named arguments stay DISPID_UNKNOWN.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
        EXCEPINFO*, UINT*) override;
};

// Connected to the control's DWebBrowserEvents2.
class EventSink : public SitePart<IDispatch> {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
        UINT*) override;
};

// Decides whether the control shows script errors and message boxes itself.
class CommandTarget : public SitePart<IOleCommandTarget> {
public:
    HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Exec(const GUID*, DWORD command, DWORD, VARIANT*, VARIANT* out) override;
};

// The reference count starts at 1, which belongs to whoever called CreateBrowser. The four mAllow
// flags start true; DisableOption only ever clears them.
class BrowserSite {
public:
    explicit BrowserSite(HWND hostWindow)
        : mReferences(1), mEventCookie(0), mEventsConnected(false), mHostWindow(hostWindow), mAllowScrollbars(true),
          mAllowActiveX(true), mAllowMessages(true), mAllowContextMenu(true) {
        mClientSite.mSite = this;
        mInPlaceSite.mSite = this;
        mInPlaceFrame.mSite = this;
        mUiHandler.mSite = this;
        mExternal.mSite = this;
        mEventSink.mSite = this;
        mCommandTarget.mSite = this;
    }

    // IID_IUnknown maps to the client site, which makes that part the object's identity.
    // IID_IDispatch maps to External, not to the event sink, which is why External also answers
    // the ambient-property queries.
    HRESULT QueryInterface(REFIID iid, void** out) {
        if (out == _null)
            return E_POINTER;
        IUnknown* part = _null;
        if (iid == IID_IUnknown || iid == IID_IOleClientSite)
            part = &mClientSite;
        else if (iid == IID_IOleInPlaceSite)
            part = &mInPlaceSite;
        else if (iid == IID_IDocHostUIHandler)
            part = &mUiHandler;
        else if (iid == IID_IDispatch)
            part = &mExternal;
        else if (iid == DIID_DWebBrowserEvents2)
            part = &mEventSink;
        else if (iid == IID_IOleCommandTarget)
            part = &mCommandTarget;
        *out = part;
        if (part == _null)
            return E_NOINTERFACE;
        // The caller receives a counted reference and must Release it.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() { return (ULONG)::InterlockedIncrement(&mReferences); }
    ULONG Release() {
        LONG left = ::InterlockedDecrement(&mReferences);
        // Deleting the site also frees every part, because the parts are members of it.
        if (left == 0)
            delete this;
        return (ULONG)left;
    }

    // Steps of creation after the control exists; false when the control
    // cannot be embedded.
    bool Embed();
    // Disconnects, detaches and closes the control; the host window hears
    // nothing more.
    void Detach();
    // The top-level window the page's external calls go to.
    HWND TopWindow() const {
        // Walks parents up to the outermost window. A page window inside a frame inside the main
        // window yields the main window; a detached site (null host) yields null.
        HWND top = mHostWindow;
        for (HWND parent = top != _null ? ::GetParent(top) : _null; parent != _null; parent = ::GetParent(parent))
            top = parent;
        return top;
    }

    LONG mReferences;
    // Null after Detach or a failed creation; every operation checks it before use.
    ComPtr<IOleObject> mBrowser;
    // Valid only while mEventsConnected is true; Detach uses it to Unadvise.
    DWORD mEventCookie;
    bool mEventsConnected;
    ClientSite mClientSite;
    InPlaceSite mInPlaceSite;
    InPlaceFrame mInPlaceFrame;
    // Detach clears this to null; callbacks that reach a detached site check for null and send
    // nothing.
    HWND mHostWindow;
    UiHandler mUiHandler;
    External mExternal;
    EventSink mEventSink;
    CommandTarget mCommandTarget;
    // Read each time the control asks, so DisableOption affects only later queries.
    bool mAllowScrollbars;
    bool mAllowActiveX;
    bool mAllowMessages;
    bool mAllowContextMenu;
};

template <typename I>
HRESULT STDMETHODCALLTYPE SitePart<I>::QueryInterface(REFIID iid, void** out) {
    return mSite->QueryInterface(iid, out);
}
template <typename I>
ULONG STDMETHODCALLTYPE SitePart<I>::AddRef() {
    return mSite->AddRef();
}
template <typename I>
ULONG STDMETHODCALLTYPE SitePart<I>::Release() {
    return mSite->Release();
}

// ---- in-place site and frame -------------------------------------------------

HRESULT STDMETHODCALLTYPE InPlaceSite::GetWindow(HWND* window) {
    // A null out-pointer is refused; otherwise the current host window is reported, which is null
    // once detached.
    if (window == _null)
        return E_POINTER;
    *window = mSite->mHostWindow;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE InPlaceSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
    LPRECT, LPRECT, LPOLEINPLACEFRAMEINFO info) {
    // The frame is handed out with a reference on the site, which the control releases. There is
    // no separate document window and no accelerator table.
    if (frame != _null) {
        *frame = &mSite->mInPlaceFrame;
        mSite->AddRef();
    }
    if (document != _null)
        *document = _null;
    if (info != _null) {
        info->fMDIApp = FALSE;
        info->hwndFrame = mSite->mHostWindow;
        info->haccel = _null;
        info->cAccelEntries = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE InPlaceSite::OnPosRectChange(LPCRECT rect) {
    ComPtr<IOleInPlaceObject> object;
    // The new rectangle is applied as both the position and the clip.
    if (rect != _null && object.QueryFrom(mSite->mBrowser.Get(), IID_IOleInPlaceObject))
        object->SetObjectRects(rect, rect);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE InPlaceFrame::GetWindow(HWND* window) {
    if (window == _null)
        return E_POINTER;
    *window = mSite->mHostWindow;
    return S_OK;
}

// ---- document host UI -----------------------------------------------------

HRESULT STDMETHODCALLTYPE UiHandler::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) {
    // S_OK tells the control the host handled the menu, so none appears; S_FALSE lets the control
    // show its own.
    return mSite->mAllowContextMenu ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE UiHandler::GetHostInfo(DOCHOSTUIINFO* info) {
    if (info == _null)
        return E_POINTER;
    // The structure's own size: 20 bytes on the 32-bit product.
    info->cbSize = sizeof(DOCHOSTUIINFO);
    // Always borderless; scroll bars are removed only after DisableOption with 's'.
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER;
    if (!mSite->mAllowScrollbars)
        info->dwFlags |= DOCHOSTUIFLAG_SCROLL_NO;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE UiHandler::TranslateAccelerator(LPMSG message, const GUID*, DWORD) {
    // Claiming these keys keeps the control from acting on them itself, most
    // of all from navigating back on Backspace outside a text field.
    if (message != _null && message->message == WM_KEYDOWN &&
        (message->wParam == VK_BACK || message->wParam == VK_LEFT || message->wParam == VK_RIGHT))
        return S_OK;
    return S_FALSE;
}

// The caller gets a counted reference on the site through External.
HRESULT STDMETHODCALLTYPE UiHandler::GetExternal(IDispatch** external) {
    if (external == _null)
        return E_POINTER;
    *external = &mSite->mExternal;
    mSite->AddRef();
    return S_OK;
}

// ---- window.external ------------------------------------------------------

String ConsoleLogText(const _char* text) {
    String out;
    if (text == _null)
        return out;
    // Reads at most _CONSOLE_LOG_UNITS units and stops at the first NUL. Control characters and
    // 0x7F are written as \xHH, so a tab becomes \x09 and 0x7F becomes \x7f.
    for (_dword i = 0; i < _CONSOLE_LOG_UNITS && text[i] != 0; i++) {
        _char c = text[i];
        if (c < 0x20 || c == 0x7F) {
            static const _char kHex[] = L"0123456789abcdef";
            out += L'\\';
            out += L'x';
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// One script-visible name on window.external and the DISPID that Invoke switches on.
struct ExternalName {
    const _char* mName;
    DISPID mId;
};

const ExternalName kExternalNames[] = {
    {L"ismc", _DISPID_ISMC},
    {L"getNewMsg", _DISPID_GET_NEW_MSG},
    {L"getGsName", _DISPID_GET_GS_NAME},
    {L"consoleMsg", _DISPID_CONSOLE_MSG},
};

// The text of the page's first argument. A string is passed as it is; any
// other value is converted, since the receiver reads the pointer as text.
// False when there is no argument or it has no text form.
bool FirstArgumentText(DISPPARAMS* params, ScopedVariant& converted, const _char*& text) {
    // Without arguments, or without an argument array, there is no text to give.
    if (params == _null || params->cArgs == 0 || params->rgvarg == _null)
        return false;
    // Arguments are stored last first.
    VARIANT* argument = &params->rgvarg[params->cArgs - 1];
    if (argument->vt == VT_BSTR) {
        text = argument->bstrVal != _null ? argument->bstrVal : L"";
        return true;
    }
    // The converted BSTR is owned by converted, so text stays valid only while the caller keeps
    // converted alive.
    if (FAILED(::VariantChangeType(converted.Ptr(), argument, 0, VT_BSTR)) || converted.Value().vt != VT_BSTR)
        return false;
    text = converted.Value().bstrVal != _null ? converted.Value().bstrVal : L"";
    return true;
}

} // namespace

HRESULT STDMETHODCALLTYPE External::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (names == _null || ids == _null || count == 0)
        return E_INVALIDARG;
    // Every id is set to unknown first, so the slots for named arguments are answered even when
    // the first name matches.
    for (UINT i = 0; i < count; i++)
        ids[i] = DISPID_UNKNOWN;
    // A null first name is reported as unknown rather than as a bad argument.
    if (names[0] == _null)
        return DISP_E_UNKNOWNNAME;
    for (const ExternalName& entry : kExternalNames) {
        if (StringPtr(names[0]).Equals(entry.mName)) {
            ids[0] = entry.mId;
            return S_OK;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT STDMETHODCALLTYPE External::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
    EXCEPINFO*, UINT*) {
    // Methods not listed below fail with the error in the default branch.
    switch (id) {
    // ismc always answers true; pages can call it to detect this host.
    case _DISPID_ISMC:
        if (result == _null)
            return E_UNEXPECTED;
        ::VariantInit(result);
        result->vt = VT_BOOL;
        result->boolVal = VARIANT_TRUE;
        return S_OK;
    // Reached when the control asks its ambient properties through IDispatch, which QueryInterface
    // maps to this part.
    case DISPID_AMBIENT_DLCONTROL:
        if (result == _null)
            return E_UNEXPECTED;
        ::VariantInit(result);
        result->vt = VT_I4;
        result->lVal = mSite->mAllowActiveX ? _DLCONTROL_ACTIVEX : _DLCONTROL_NO_ACTIVEX;
        return S_OK;
    // Only notifies the top window; the page receives no value back. Succeeds even when there is
    // no window to tell.
    case _DISPID_GET_NEW_MSG: {
        HWND top = mSite->TopWindow();
        if (top != _null)
            ::SendMessageW(top, _WM_PAGE_NEW_MESSAGE, 0, 0);
        return S_OK;
    }
    case _DISPID_GET_GS_NAME:
    // SendMessageW is synchronous, so the text pointer passed in wParam is valid for as long as
    // the receiver handles the message. getGsName passes lParam 1 and consoleMsg passes 0.
    case _DISPID_CONSOLE_MSG: {
        ScopedVariant converted;
        const _char* text = _null;
        // A missing argument and an argument with no text form are reported with different errors.
        if (params == _null || params->cArgs == 0)
            return E_UNEXPECTED;
        if (!FirstArgumentText(params, converted, text))
            return DISP_E_TYPEMISMATCH;
        HWND top = mSite->TopWindow();
        if (top != _null) {
            if (id == _DISPID_GET_GS_NAME)
                ::SendMessageW(top, _WM_PAGE_NAME, (WPARAM)text, 1);
            else
                ::SendMessageW(top, _WM_PAGE_CONSOLE, (WPARAM)text, 0);
        }
        return S_OK;
    }
    default:
        return DISP_E_PARAMNOTOPTIONAL; // 0x8002000F
    }
}

// ---- events -----------------------------------------------------------------

HRESULT STDMETHODCALLTYPE EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
    UINT*) {
    // Only these five events are forwarded, as WM_USER plus the event's DISPID with both
    // parameters 0. The host window must query the control itself for details such as the URL.
    switch (id) {
    case DISPID_BEFORENAVIGATE2:
    case DISPID_NAVIGATECOMPLETE2:
    case DISPID_DOCUMENTCOMPLETE:
    case DISPID_NAVIGATEERROR:
    case DISPID_BEFORESCRIPTEXECUTE:
        break;
    default:
        return S_OK;
    }
    // The handler may run a whole navigation of other pages; keep the site
    // alive until it returns.
    mSite->AddRef();
    // The host window is read after the AddRef; once Detach has cleared it, the event is dropped.
    HWND host = mSite->mHostWindow;
    if (host != _null)
        ::SendMessageW(host, WM_USER + (UINT)id, 0, 0);
    mSite->Release();
    return S_OK;
}

// ---- command target -----------------------------------------------------------

HRESULT STDMETHODCALLTYPE CommandTarget::Exec(const GUID*, DWORD command, DWORD, VARIANT*, VARIANT* out) {
    // Answering true with S_OK suppresses the script-error dialog.
    if (command == OLECMDID_SHOWSCRIPTERROR) {
        // Keep running the page's scripts, without the error dialog.
        if (out != _null) {
            ::VariantClear(out);
            out->vt = VT_BOOL;
            out->boolVal = VARIANT_TRUE;
        }
        return S_OK;
    }
    // S_OK claims the message as shown, so no message box appears; the not-handled value lets the
    // browser show it.
    if (command == OLECMDID_SHOWMESSAGE)
        return mSite->mAllowMessages ? _EXEC_NOT_HANDLED : S_OK;
    return _EXEC_NOT_HANDLED;
}

// ---- creation and tear-down -----------------------------------------------------

bool BrowserSite::Embed() {
    // The order matters: the client site is set first, then the object is shown in place in the
    // host's client area, then sized, and finally events are connected.
    HRESULT result = mBrowser->SetClientSite(&mClientSite);
    if (FAILED(result)) {
        Log::Error(L"[MC] Browser refused its client site: 0x%.8x", (unsigned)result);
        return false;
    }
    mBrowser->SetHostNames(L"My Host Name", _null);
    ::OleSetContainedObject(mBrowser.Get(), TRUE);

    // If GetClientRect fails, the rectangle stays empty and the control starts at zero size.
    RECT client = {0, 0, 0, 0};
    ::GetClientRect(mHostWindow, &client);
    result = mBrowser->DoVerb(OLEIVERB_SHOW, _null, &mClientSite, -1, mHostWindow, &client);
    if (FAILED(result)) {
        Log::Error(L"[MC] Browser cannot be shown in place: 0x%.8x", (unsigned)result);
        return false;
    }

    ComPtr<IWebBrowser2> web;
    if (!web.QueryFrom(mBrowser.Get(), IID_IWebBrowser2)) {
        Log::Error(L"[MC] Browser control has no IWebBrowser2");
        return false;
    }
    web->put_Left(0);
    web->put_Top(0);
    web->put_Width(client.right - client.left);
    web->put_Height(client.bottom - client.top);

    // Without events the page never shows, but the browser still works for
    // whoever navigates and polls it; a failure here is not fatal.
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (container.QueryFrom(mBrowser.Get(), IID_IConnectionPointContainer) &&
        SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, point.Out())) && point) {
        DWORD cookie = 0;
        // Advise makes the control hold a reference to the site through mEventSink until Unadvise.
        if (SUCCEEDED(point->Advise(&mEventSink, &cookie))) {
            mEventCookie = cookie;
            mEventsConnected = true;
        }
    }
    return true;
}

void BrowserSite::Detach() {
    // The host window is cleared first, so any callback during tear-down sends nothing.
    mHostWindow = _null;
    if (!mBrowser)
        return;
    // Events are disconnected only if Embed connected them, using the cookie it saved.
    if (mEventsConnected) {
        ComPtr<IConnectionPointContainer> container;
        ComPtr<IConnectionPoint> point;
        if (container.QueryFrom(mBrowser.Get(), IID_IConnectionPointContainer) &&
            SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, point.Out())) && point)
            point->Unadvise(mEventCookie);
        mEventsConnected = false;
    }
    // Hold the site: the control may drop its last other reference to it here.
    AddRef();
    mBrowser->SetClientSite(_null);
    mBrowser->Close(OLECLOSE_NOSAVE);
    // This drops the site's own reference to the control, leaving mBrowser null for the operations
    // that check it.
    mBrowser.Reset();
    // This Release balances the AddRef above and may free the site if the control held the last
    // other reference.
    Release();
}

// On success, the returned site carries the creator's one reference, which DestroyBrowser gives
// up. On any failure, everything is released and null is returned.
BrowserSite* CreateBrowser(HWND hostWindow) {
    BrowserSite* site = new (std::nothrow) BrowserSite(hostWindow);
    if (site == _null)
        return _null;

    ComPtr<IClassFactory> factory;
    // COM must already be initialized on the calling thread.
    HRESULT result = ::CoGetClassObject(CLSID_WebBrowser, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, _null,
        IID_IClassFactory, factory.OutVoid());
    if (SUCCEEDED(result) && factory)
        result = factory->CreateInstance(_null, IID_IOleObject, site->mBrowser.OutVoid());
    factory.Reset();
    // A factory that cannot be obtained or that fails leaves result failed; both cases end here
    // with the site's only reference released.
    if (FAILED(result) || !site->mBrowser) {
        Log::Error(L"[MC] Browser control cannot be created: 0x%.8x", (unsigned)result);
        site->mBrowser.Reset();
        site->Release();
        return _null;
    }
    // A failed Embed may already have given the control a client site, so Detach runs before the
    // creator's reference is dropped.
    if (!site->Embed()) {
        site->Detach();
        site->Release();
        return _null;
    }
    return site;
}

// After this call the caller's pointer must not be used again; the site may live on only while the
// control still holds references.
void DestroyBrowser(BrowserSite* site) {
    if (site == _null)
        return;
    site->Detach();
    site->Release();
}

// ---- operations -------------------------------------------------------------------

namespace {

// False without a site, a control, or an IWebBrowser2 on it; on success web holds the interface.
bool WebBrowserOf(BrowserSite* site, ComPtr<IWebBrowser2>& web) {
    return site != _null && site->mBrowser && web.QueryFrom(site->mBrowser.Get(), IID_IWebBrowser2);
}

} // namespace

// Returns -1 when there is no site or control, -5 without IWebBrowser2, and -6 when the address
// cannot be made into a variant. Otherwise it returns 0, and a refused navigation is only logged.
int Navigate(BrowserSite* site, StringPtr url) {
    if (site == _null || !site->mBrowser)
        return -1;
    ComPtr<IWebBrowser2> web;
    if (!web.QueryFrom(site->mBrowser.Get(), IID_IWebBrowser2))
        return -5;
    ScopedVariant address;
    if (!address.SetString(url))
        return -6;
    // The optional flags, target, post data and headers are passed as empty variants.
    ScopedVariant flags, target, postData, headers;
    HRESULT result = web->Navigate2(address.Ptr(), flags.Ptr(), target.Ptr(), postData.Ptr(), headers.Ptr());
    if (FAILED(result))
        Log::Error(L"[MC] Browser refused to navigate to %ls: 0x%.8x", url.Text(), (unsigned)result);
    return 0;
}

// Answers false when the control is missing or the state cannot be read, so callers polling it
// simply keep waiting.
bool IsDocumentComplete(BrowserSite* site) {
    ComPtr<IWebBrowser2> web;
    READYSTATE state = READYSTATE_UNINITIALIZED;
    return WebBrowserOf(site, web) && SUCCEEDED(web->get_ReadyState(&state)) && state == READYSTATE_COMPLETE;
}

// An empty String means there is no control, the call failed, or no address is available.
String GetLocation(BrowserSite* site) {
    ComPtr<IWebBrowser2> web;
    ScopedBstr location;
    if (!WebBrowserOf(site, web) || FAILED(web->get_LocationURL(location.Out())) || location.Get() == _null)
        return String();
    UINT length = location.Length();
    return String(location.Get(), (int)(length < _LOCATION_UNITS ? length : _LOCATION_UNITS));
}

void SetSize(BrowserSite* site, int width, int height) {
    ComPtr<IWebBrowser2> web;
    if (!WebBrowserOf(site, web))
        return;
    web->put_Width(width);
    web->put_Height(height);
}

void Reload(BrowserSite* site) {
    ComPtr<IWebBrowser2> web;
    if (!WebBrowserOf(site, web))
        return;
    web->Refresh();
    web->Stop();
}

ComPtr<IOleInPlaceActiveObject> GetActiveObject(BrowserSite* site) {
    ComPtr<IOleInPlaceActiveObject> active;
    if (site != _null)
        active.QueryFrom(site->mBrowser.Get(), IID_IOleInPlaceActiveObject);
    return active;
}

// Accepts 's' (scroll bars), 'a' (ActiveX), 'm' (message boxes) and 'c' (context menu); any other
// letter is ignored. No call turns an option back on.
void DisableOption(BrowserSite* site, _char letter) {
    if (site == _null)
        return;
    switch (letter) {
    case L's':
        site->mAllowScrollbars = false;
        break;
    case L'a':
        site->mAllowActiveX = false;
        break;
    case L'm':
        site->mAllowMessages = false;
        break;
    case L'c':
        site->mAllowContextMenu = false;
        break;
    default:
        break;
    }
}

// ---- name/value pairs -------------------------------------------------------------

namespace {

// The text pairs are gathered in: whatever no longer fits is dropped.
class PairText {
public:
    // mText never grows past _PAIR_TEXT_UNITS, because Append is its only writer, so room below
    // never underflows.
    PairText() : mDocuments(0) {}

    bool IsFull() const { return mText.Length() >= _PAIR_TEXT_UNITS; }
    void Append(const _char* text, _dword length) {
        // With 3 units of room, a 5-unit text adds only its first 3 units.
        _dword room = _PAIR_TEXT_UNITS - mText.Length();
        if (length > room)
            length = room;
        if (length > 0)
            mText.Append(text, (int)length);
    }
    void AppendBstr(BSTR text) {
        // A BSTR may hold a NUL; the text ends there.
        _dword length = 0;
        // The length is the BSTR's own length, cut at an embedded NUL; a null BSTR adds nothing.
        if (text != _null) {
            _dword limit = ::SysStringLen(text);
            while (length < limit && text[length] != 0)
                length++;
        }
        Append(text != _null ? text : L"", length);
    }

    String mText;
    // Counts the documents visited, checked against _MAX_PAIR_DOCUMENTS.
    _dword mDocuments;
};

// Declared ahead because CollectFrames and CollectDocument call each other.
void CollectDocument(IHTMLDocument2* document, StringPtr tagName, PairText& text);

// Reads every element with the given tag. Each element whose name attribute is a string adds a
// name line and a value line, and the value line is empty when there is no string value.
void CollectElements(IHTMLDocument2* document, StringPtr tagName, PairText& text) {
    ComPtr<IHTMLElementCollection> all;
    if (FAILED(document->get_all(all.Out())) || !all)
        return;
    ScopedVariant tag;
    if (!tag.SetString(tagName))
        return;
    ComPtr<IDispatch> tagged;
    ComPtr<IHTMLElementCollection> elements;
    if (FAILED(all->tags(tag.Value(), tagged.Out())) || !elements.QueryFrom(tagged.Get(), IID_IHTMLElementCollection))
        return;
    LONG count = 0;
    if (FAILED(elements->get_length(&count)))
        return;
    ScopedBstr nameAttribute(L"name"), valueAttribute(L"value");
    // Stops once the text is full; elements that fail to load or lack a string name are skipped.
    for (LONG i = 0; i < count && !text.IsFull(); i++) {
        ScopedVariant index, subIndex;
        index.SetInt(i);
        subIndex.SetInt(0);
        ComPtr<IDispatch> item;
        ComPtr<IHTMLElement> element;
        if (FAILED(elements->item(index.Value(), subIndex.Value(), item.Out())) ||
            !element.QueryFrom(item.Get(), IID_IHTMLElement))
            continue;
        ScopedVariant name, value;
        if (FAILED(element->getAttribute(nameAttribute.Get(), 1, name.Ptr())) || name.Value().vt != VT_BSTR)
            continue;
        bool hasValue = SUCCEEDED(element->getAttribute(valueAttribute.Get(), 1, value.Ptr())) &&
                        value.Value().vt == VT_BSTR;
        text.AppendBstr(name.Value().bstrVal);
        text.Append(L"\n", 1);
        if (hasValue)
            text.AppendBstr(value.Value().bstrVal);
        // The value line is written even when empty, so each element adds exactly one name line
        // and one value line.
        text.Append(L"\n", 1);
    }
}

// The document of a frame window; a frame from another site refuses its
// document and is read through its own browser instead.
bool FrameDocument(IHTMLWindow2* window, ComPtr<IHTMLDocument2>& document) {
    HRESULT result = window->get_document(document.Out());
    if (SUCCEEDED(result) && document)
        return true;
    // Only a refusal for access falls back to the frame's own browser; any other failure gives up
    // on the frame.
    if (result != E_ACCESSDENIED)
        return false;
    ComPtr<IServiceProvider> provider;
    ComPtr<IWebBrowser2> web;
    ComPtr<IDispatch> dispatch;
    // Reaches the frame's own browser through its service provider and reads the document from it.
    return provider.QueryFrom(window, IID_IServiceProvider) &&
           SUCCEEDED(provider->QueryService(IID_IWebBrowserApp, IID_IWebBrowser2, web.OutVoid())) && web &&
           SUCCEEDED(web->get_Document(dispatch.Out())) && document.QueryFrom(dispatch.Get(), IID_IHTMLDocument2);
}

void CollectFrames(IHTMLDocument2* document, StringPtr tagName, PairText& text) {
    ComPtr<IHTMLFramesCollection2> frames;
    LONG count = 0;
    if (FAILED(document->get_frames(frames.Out())) || !frames || FAILED(frames->get_length(&count)))
        return;
    // Only the first five frames of each document are read.
    if (count > _MAX_FRAMES_PER_DOCUMENT)
        count = _MAX_FRAMES_PER_DOCUMENT;
    for (LONG i = 0; i < count && !text.IsFull(); i++) {
        ScopedVariant index, frame;
        index.SetInt(i);
        ComPtr<IHTMLWindow2> window;
        ComPtr<IHTMLDocument2> frameDocument;
        // A frame that does not come back as a window with a readable document is skipped.
        if (FAILED(frames->item(index.Ptr(), frame.Ptr())) || frame.Value().vt != VT_DISPATCH ||
            !window.QueryFrom(frame.Value().pdispVal, IID_IHTMLWindow2) || !FrameDocument(window.Get(), frameDocument))
            continue;
        CollectDocument(frameDocument.Get(), tagName, text);
    }
}

void CollectDocument(IHTMLDocument2* document, StringPtr tagName, PairText& text) {
    // The document cap ends recursion for a page that frames itself: after 64 documents, no more
    // are read.
    if (text.IsFull() || text.mDocuments >= _MAX_PAIR_DOCUMENTS)
        return;
    text.mDocuments++;
    CollectElements(document, tagName, text);
    CollectFrames(document, tagName, text);
}

} // namespace

// The output array is cleared first, so any failure leaves it empty.
void ReadElementPairs(BrowserSite* site, StringPtr tagName, Array<ElementPair>& pairs) {
    pairs.Clear();
    ComPtr<IWebBrowser2> web;
    ComPtr<IDispatch> dispatch;
    ComPtr<IHTMLDocument2> document;
    if (!WebBrowserOf(site, web) || FAILED(web->get_Document(dispatch.Out())) ||
        !document.QueryFrom(dispatch.Get(), IID_IHTMLDocument2))
        return;
    PairText text;
    CollectDocument(document.Get(), tagName, text);

    Array<String> pieces;
    SplitText(text.mText, pieces, L"\n", L" \t");
    // Pieces are paired in order: name, value. A trailing odd piece, such as a name cut off by the
    // cap, is dropped, so pieces ["user", "ann", "id"] give one pair.
    for (_dword i = 0; i + 1 < pieces.Length(); i += 2) {
        ElementPair pair;
        pair.mName = pieces[i];
        pair.mValue = pieces[i + 1];
        pairs.Append(pair);
    }
}
