// The container seen from the control's side: the test registers its own
// class object for the WebBrowser class id in this process, so CreateBrowser
// creates the fake below, which records every call the site makes and hands
// the test the site's interfaces to question.
#include "launcher/windows/BrowserSite.h"
#include "launcher/windows/ComScoped.h"
#include "tests/standin/ComStubs.h"
#include "tests/support/StandInBrowser.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <docobj.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// ---- the host windows -----------------------------------------------------------

struct SeenMessage {
    // The receiving window, so SeenBy can keep host and top-level messages apart.
    HWND mWindow;
    UINT mMessage;
    WPARAM mWParam;
    LPARAM mLParam;
    // Copied while the message is handled, so later checks do not depend on the sender's buffer.
    std::wstring mText; // for the messages that carry text
};

// Every user-range message any test host window received, in arrival order. Tests clear it before
// acting and filter it by window with SeenBy.
std::vector<SeenMessage> gSeen;

// The group the browser sends its script error and message commands in.
const GUID kDocHostCommandHandler = {0xf38bc242, 0xb950, 0x11d1, {0x89, 0x18, 0x00, 0xc0, 0x4f, 0xc2, 0xc8, 0x36}};

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Records messages from WM_USER to WM_USER+999, which covers every number the tests compare,
    // such as 1224 or 1283. Other messages get default handling.
    if (message >= WM_USER && message < WM_USER + 1000) {
        SeenMessage seen = {hwnd, message, wparam, lparam, L""};
        // Only these two messages carry text, passed as a wide-string pointer in wparam. A zero
        // wparam leaves the text empty.
        if ((message == _WM_PAGE_NAME || message == _WM_PAGE_CONSOLE) && wparam != 0)
            seen.mText = (const wchar_t*)wparam;
        gSeen.push_back(seen);
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// Registers the host class once per process for both fixtures and the standalone test. A failed
// registration is not checked here; it shows up later as a failed window creation.
const wchar_t* HostClass() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = ::GetModuleHandleW(_null);
        wc.lpszClassName = L"BrowserSiteTestHost";
        ::RegisterClassW(&wc);
        registered = true;
    }
    return L"BrowserSiteTestHost";
}

std::vector<SeenMessage> SeenBy(HWND window) {
    std::vector<SeenMessage> seen;
    for (const SeenMessage& m : gSeen)
        if (m.mWindow == window)
            seen.push_back(m);
    return seen;
}

// ---- the fake control -----------------------------------------------------------

struct FakeSettings {
    // Each flag makes one step of embedding fail: mFailCreate stops the factory, the next two make
    // SetClientSite or DoVerb return E_FAIL, and the last two hide interfaces from QueryInterface.
    bool mFailCreate = false;
    bool mFailSetClientSite = false;
    bool mFailDoVerb = false;
    bool mNoWebBrowser = false;
    bool mNoConnectionPoint = false;
};

// The fake WebBrowser control. All interfaces share one object and one reference count, and each
// overridden call appends a line to mCalls so tests can compare the exact sequence the site
// produced.
class FakeControl : public IOleObjectStub,
                    public IOleInPlaceObjectStub,
                    public IOleInPlaceActiveObjectStub,
                    public IWebBrowser2Stub,
                    public IConnectionPointContainerStub,
                    public IConnectionPointStub {
public:
    // The count starts at 1 for the creator; CreateInstance releases that reference after handing
    // the object out.
    explicit FakeControl(const FakeSettings& settings) : mReferences(1), mSettings(settings) {}
    virtual ~FakeControl() {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = _null;
        // IUnknown maps to the IOleObject pointer, so that pointer is the control's identity.
        if (iid == IID_IUnknown || iid == IID_IOleObject)
            *out = static_cast<IOleObject*>(this);
        else if (iid == IID_IOleInPlaceObject)
            *out = static_cast<IOleInPlaceObject*>(this);
        else if (iid == IID_IOleInPlaceActiveObject)
            *out = static_cast<IOleInPlaceActiveObject*>(this);
        else if ((iid == IID_IWebBrowser2 || iid == IID_IWebBrowserApp || iid == IID_IWebBrowser) &&
                 !mSettings.mNoWebBrowser)
            *out = static_cast<IWebBrowser2*>(this);
        else if (iid == IID_IConnectionPointContainer && !mSettings.mNoConnectionPoint)
            *out = static_cast<IConnectionPointContainer*>(this);
        if (*out == _null)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mReferences; }
    // Deletes the control at zero. A test that inspects the control after DestroyBrowser must
    // therefore hold its own ComPtr.
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --mReferences;
        if (left == 0)
            delete this;
        return left;
    }

    // IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
        Record(site != _null ? L"SetClientSite" : L"SetClientSite null");
        // Only attaching a site fails, so the detach with null during cleanup still succeeds and
        // clears mSite.
        if (mSettings.mFailSetClientSite && site != _null)
            return E_FAIL;
        // Keeps the site so tests can reach the site's interfaces through Site(); a null site
        // clears it.
        mSite.Share(site);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override {
        *site = mSite.Get();
        if (*site != _null)
            (*site)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR app, LPCOLESTR object) override {
        // Records the application name, plus " +" when an object name is also given. The creation
        // test expects none, so the site passes only the application name.
        Record(std::wstring(L"SetHostNames ") + (app != _null ? app : L"(null)") + (object != _null ? L" +" : L""));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close(DWORD save) override {
        Record(L"Close " + std::to_wstring(save));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG index, HWND parent,
        LPCRECT rect) override {
        // Records the verb, the index, whether the site passed is the one from SetClientSite, and
        // the rectangle. For the 320x240 host, creation gives "DoVerb -1 -1 site 0,0,320,240".
        Record(L"DoVerb " + std::to_wstring(verb) + L" " + std::to_wstring(index) + L" " +
               (site == mSite.Get() ? L"site" : L"other") + L" " + std::to_wstring(rect->left) + L"," +
               std::to_wstring(rect->top) + L"," + std::to_wstring(rect->right) + L"," + std::to_wstring(rect->bottom));
        // Remembered so GetWindow reports the window the control was shown in.
        mParent = parent;
        return mSettings.mFailDoVerb ? E_FAIL : S_OK;
    }

    // IOleWindow of the in-place interfaces
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        *window = mParent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT clip) override {
        // Records the position's right edge and the clip's bottom edge, enough to see both
        // rectangles arrive.
        Record(L"SetObjectRects " + std::to_wstring(position->right) + L" " + std::to_wstring(clip->bottom));
        return S_OK;
    }

    // IWebBrowser2
    HRESULT STDMETHODCALLTYPE put_Left(LONG value) override { return Recorded(L"put_Left", value); }
    HRESULT STDMETHODCALLTYPE put_Top(LONG value) override { return Recorded(L"put_Top", value); }
    HRESULT STDMETHODCALLTYPE put_Width(LONG value) override { return Recorded(L"put_Width", value); }
    HRESULT STDMETHODCALLTYPE put_Height(LONG value) override { return Recorded(L"put_Height", value); }
    // Reload must produce Refresh followed by Stop, so both are recorded.
    HRESULT STDMETHODCALLTYPE Refresh() override { return Recorded(L"Refresh"); }
    HRESULT STDMETHODCALLTYPE Stop() override { return Recorded(L"Stop"); }
    HRESULT STDMETHODCALLTYPE Navigate2(VARIANT* url, VARIANT* flags, VARIANT* target, VARIANT* postData,
        VARIANT* headers) override {
        // " +" marks any optional argument that is not VT_EMPTY. The tests expect none, so
        // Navigate passes only the URL.
        bool othersEmpty = flags->vt == VT_EMPTY && target->vt == VT_EMPTY && postData->vt == VT_EMPTY &&
                           headers->vt == VT_EMPTY;
        Record(std::wstring(L"Navigate2 ") + (url->vt == VT_BSTR ? url->bstrVal : L"(not a string)") +
               (othersEmpty ? L"" : L" +"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReadyState(READYSTATE* state) override {
        *state = mReadyState;
        return S_OK;
    }
    // Returns a new BSTR that the caller frees. Tests set mLocation to control what GetLocation
    // sees.
    HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* location) override {
        *location = ::SysAllocString(mLocation.c_str());
        return S_OK;
    }

    // IConnectionPointContainer and its one connection point
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        // Records whether the browser events interface was asked for, and hands out the control
        // itself as the connection point.
        Record(iid == DIID_DWebBrowserEvents2 ? L"FindConnectionPoint events" : L"FindConnectionPoint other");
        *point = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        Record(L"Advise");
        ComPtr<IDispatch> events;
        // The sink must answer for DIID_DWebBrowserEvents2. It is kept in mEvents so tests can
        // fire events straight at the site.
        if (FAILED(sink->QueryInterface(DIID_DWebBrowserEvents2, events.OutVoid())))
            return CONNECT_E_CANNOTCONNECT;
        mEvents = std::move(events);
        *cookie = 77;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        Record(L"Unadvise " + std::to_wstring(cookie));
        // Releases the sink, so after Unadvise the control holds no reference to the site's event
        // object.
        mEvents.Reset();
        return S_OK;
    }

    void Record(const std::wstring& call) { mCalls.push_back(call); }
    HRESULT Recorded(const wchar_t* call, LONG value) {
        Record(std::wstring(call) + L" " + std::to_wstring(value));
        return S_OK;
    }
    HRESULT Recorded(const wchar_t* call) {
        Record(call);
        return S_OK;
    }

    ULONG mReferences;
    FakeSettings mSettings;
    std::vector<std::wstring> mCalls;
    ComPtr<IOleClientSite> mSite;
    ComPtr<IDispatch> mEvents;
    HWND mParent = _null;
    // Starts as loading, so IsDocumentComplete reports false until a test raises it.
    READYSTATE mReadyState = READYSTATE_LOADING;
    std::wstring mLocation;
};

// The class object the test registers for CLSID_WebBrowser; it remembers the
// last control it made.
class FakeFactory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
            return S_OK;
        }
        *out = _null;
        return E_NOINTERFACE;
    }
    // The factory is a fixture member, not heap-allocated, so its count is not tracked and Release
    // never deletes it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // With mFailCreate, no control is made and Control() stays null. Otherwise the new control is
    // queried for the requested interface and kept in mLast. The creator's reference is then
    // dropped: on success two references remain, the caller's and mLast's; on failure the control
    // is deleted.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** out) override {
        *out = _null;
        if (mSettings.mFailCreate)
            return E_OUTOFMEMORY;
        FakeControl* control = new FakeControl(mSettings);
        HRESULT result = control->QueryInterface(iid, out);
        if (SUCCEEDED(result))
            mLast.Share(control);
        control->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    // Copied into each new control, so changing it affects only controls created afterwards.
    FakeSettings mSettings;
    ComPtr<FakeControl> mLast;
};

// ---- fixture ------------------------------------------------------------------------

class BrowserSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // OLE is initialized before the factory is registered, because creating the browser goes
        // through COM.
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(_null)));
        gSeen.clear();
        // REGCLS_MULTIPLEUSE lets one registration serve every create in a test, including the
        // loop in the failure test.
        ASSERT_TRUE(SUCCEEDED(::CoRegisterClassObject(CLSID_WebBrowser, &mFactory, CLSCTX_INPROC_SERVER,
            REGCLS_MULTIPLEUSE, &mRegistration)));
        // A top-level window and a child host. The site sends external calls to the top window and
        // events to the host, so separate windows let tests tell them apart.
        mTop = ::CreateWindowExW(0, HostClass(), L"top", WS_OVERLAPPEDWINDOW, 0, 0, 500, 400, _null, _null,
            ::GetModuleHandleW(_null), _null);
        mHost = ::CreateWindowExW(0, HostClass(), L"", WS_CHILD | WS_VISIBLE, 10, 10, 320, 240, mTop, _null,
            ::GetModuleHandleW(_null), _null);
        ASSERT_TRUE(mHost != _null);
    }
    void TearDown() override {
        // Runs first, while the host window and the factory registration still exist. Tests that
        // already destroyed the site set mSite to null, which DestroyBrowser accepts.
        DestroyBrowser(mSite);
        // Drops the factory's reference so the control is released before OLE is uninitialized.
        mFactory.mLast.Reset();
        ::DestroyWindow(mTop);
        ::CoRevokeClassObject(mRegistration);
        ::OleUninitialize();
    }

    // Creates the site on the fake; the fake's client site is then the
    // site's identity.
    void Create() {
        mSite = CreateBrowser(mHost);
        ASSERT_TRUE(mSite != _null);
        ASSERT_TRUE(Control() != _null);
        // A control holding a site proves SetClientSite succeeded. Site() relies on that.
        ASSERT_TRUE(Control()->mSite);
    }
    // The last control the factory made, or null if none was created.
    FakeControl* Control() { return mFactory.mLast.Get(); }
    IOleClientSite* Site() { return Control()->mSite.Get(); }
    // Queries the site for one interface and fails the test if the site refuses it.
    template <typename T>
    ComPtr<T> Part(REFIID iid) {
        ComPtr<T> part;
        EXPECT_EQ(S_OK, Site()->QueryInterface(iid, part.OutVoid()));
        return part;
    }

    FakeFactory mFactory;
    DWORD mRegistration = 0;
    HWND mTop = _null;
    HWND mHost = _null;
    BrowserSite* mSite = _null;
};

// ---- creation and tear-down -------------------------------------------------------

TEST_F(BrowserSiteTest, CreationEmbedsTheControlInPlaceAndConnectsItsEvents) {
    Create();
    // Order of creation: attach the site, name the host, show in place over the host's client
    // area, size the control, then find the events connection point and advise.
    std::vector<std::wstring> expected = {
        L"SetClientSite",
        L"SetHostNames My Host Name",
        L"DoVerb -1 -1 site 0,0,320,240",
        L"put_Left 0",
        L"put_Top 0",
        L"put_Width 320",
        L"put_Height 240",
        L"FindConnectionPoint events",
        L"Advise",
    };
    EXPECT_EQ(expected, Control()->mCalls);
    // DoVerb received the host window as parent.
    EXPECT_EQ(mHost, Control()->mParent);
    EXPECT_TRUE(Control()->mEvents);
}

TEST_F(BrowserSiteTest, DestroyDetachesTheClientSiteBeforeClosing) {
    Create();
    ComPtr<FakeControl> control;
    // The test's own reference keeps the control alive after the site lets go, so its recorded
    // calls can still be read.
    control.Share(Control());
    control->mCalls.clear();
    DestroyBrowser(mSite);
    mSite = _null;
    // The connection point is looked up again to unadvise with cookie 77, and the site is detached
    // before Close. Close 1 is OLECLOSE_NOSAVE.
    std::vector<std::wstring> expected = {L"FindConnectionPoint events", L"Unadvise 77", L"SetClientSite null",
        L"Close 1"};
    EXPECT_EQ(expected, control->mCalls);
    EXPECT_FALSE(control->mSite);
    EXPECT_FALSE(control->mEvents);
    // Only the test's and the factory's references are left on the control.
    EXPECT_EQ(2u, control->mReferences);
    // A null site is accepted without effect.
    DestroyBrowser(_null);
}

TEST_F(BrowserSiteTest, CreationFailuresGiveNoSiteAndCloseWhatWasMade) {
    struct Case {
        const char* what;
        FakeSettings settings;
        bool closed;
    } cases[] = {
        {"no instance", {true, false, false, false, false}, false},
        {"site refused", {false, true, false, false, false}, true},
        {"not shown", {false, false, true, false, false}, true},
        {"no IWebBrowser2", {false, false, false, true, false}, true},
    };
    // In each case CreateBrowser returns null and logs an error. If a control was made, it has
    // been closed and detached, and only mLast's reference keeps it alive.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mFactory.mSettings = c.settings;
        // Drops the previous case's control, so Control() refers only to what this case created.
        mFactory.mLast.Reset();
        LogCapture log;
        EXPECT_EQ(_null, CreateBrowser(mHost));
        EXPECT_FALSE(log.Errors().empty());
        if (c.closed) {
            ASSERT_TRUE(Control() != _null);
            EXPECT_EQ(L"Close 1", Control()->mCalls.back());
            EXPECT_FALSE(Control()->mSite);
            EXPECT_EQ(1u, Control()->mReferences); // the factory's own
        } else {
            EXPECT_EQ(_null, Control());
        }
    }
}

TEST_F(BrowserSiteTest, AControlWithoutEventsIsStillEmbedded) {
    // Without a connection point the control is still embedded: no sink is advised, and navigation
    // still works.
    mFactory.mSettings.mNoConnectionPoint = true;
    Create();
    EXPECT_FALSE(Control()->mEvents);
    EXPECT_EQ(0, Navigate(mSite, L"about:blank"));
}

TEST(BrowserSiteMissing, EveryOperationOnANullSiteIsHarmless) {
    // A page whose browser could not be created keeps a null site.
    Array<ElementPair> pairs;
    // Navigate returns -1 for a null site. The other calls return empty results or do nothing.
    EXPECT_EQ(-1, Navigate(_null, L"about:blank"));
    EXPECT_FALSE(IsDocumentComplete(_null));
    EXPECT_TRUE(GetLocation(_null).IsEmpty());
    EXPECT_FALSE(GetActiveObject(_null));
    SetSize(_null, 1, 1);
    Reload(_null);
    DisableOption(_null, L's');
    ReadElementPairs(_null, L"param", pairs);
    EXPECT_EQ(0u, pairs.Length());
}

// ---- the interface map ----------------------------------------------------------------

TEST_F(BrowserSiteTest, OneQueryInterfaceServesEveryPart) {
    Create();
    struct Case {
        const IID* iid;
        HRESULT result;
    } cases[] = {
        {&IID_IUnknown, S_OK},
        {&IID_IOleClientSite, S_OK},
        {&IID_IOleInPlaceSite, S_OK},
        {&IID_IDocHostUIHandler, S_OK},
        {&IID_IDispatch, S_OK},
        {&DIID_DWebBrowserEvents2, S_OK},
        {&IID_IOleCommandTarget, S_OK},
        {&IID_IOleInPlaceFrame, E_NOINTERFACE},
        {&IID_IOleContainer, E_NOINTERFACE},
        {&IID_IServiceProvider, E_NOINTERFACE},
    };
    // Only successful queries are pushed, so entries 0 to 6 match the first seven cases in order.
    std::vector<IUnknown*> parts;
    for (const Case& c : cases) {
        ComPtr<IUnknown> part;
        EXPECT_EQ(c.result, Site()->QueryInterface(*c.iid, part.OutVoid()));
        EXPECT_EQ(c.result == S_OK, (bool)part);
        if (!part)
            continue;
        // Every part leads back to the same identity.
        ComPtr<IUnknown> identity;
        // Each part's IUnknown is the site itself, as COM identity requires.
        EXPECT_EQ(S_OK, part->QueryInterface(IID_IUnknown, identity.OutVoid()));
        EXPECT_EQ((IUnknown*)Site(), identity.Get());
        parts.push_back(part.Get());
    }
    // Asking for IUnknown returns the client-site pointer.
    EXPECT_EQ((IUnknown*)Site(), parts[0]);
    EXPECT_EQ(parts[0], parts[1]);
    // The external object and the event sink are different dispatches.
    EXPECT_NE(parts[4], parts[5]);
}

// ---- container methods -------------------------------------------------------------------

TEST_F(BrowserSiteTest, ClientSiteAnswers) {
    Create();
    ComPtr<IOleContainer> container;
    EXPECT_EQ(E_NOTIMPL, Site()->SaveObject());
    ComPtr<IMoniker> moniker;
    EXPECT_EQ(E_NOTIMPL, Site()->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_OBJFULL, moniker.Out()));
    // There is no container, and the out pointer is left null.
    EXPECT_EQ(E_NOINTERFACE, Site()->GetContainer(container.Out()));
    EXPECT_FALSE(container);
    EXPECT_EQ(S_OK, Site()->ShowObject());
    EXPECT_EQ(E_NOTIMPL, Site()->OnShowWindow(TRUE));
    EXPECT_EQ(E_NOTIMPL, Site()->RequestNewObjectLayout());
}

TEST_F(BrowserSiteTest, InPlaceSiteAnswers) {
    Create();
    ComPtr<IOleInPlaceSite> site = Part<IOleInPlaceSite>(IID_IOleInPlaceSite);
    HWND window = _null;
    EXPECT_EQ(S_OK, site->GetWindow(&window));
    // The in-place site reports the host as its window.
    EXPECT_EQ(mHost, window);
    EXPECT_EQ(E_NOTIMPL, site->ContextSensitiveHelp(TRUE));
    EXPECT_EQ(S_OK, site->CanInPlaceActivate());
    EXPECT_EQ(S_OK, site->OnInPlaceActivate());
    EXPECT_EQ(S_OK, site->OnUIActivate());
    SIZE scroll = {1, 1};
    EXPECT_EQ(E_NOTIMPL, site->Scroll(scroll));
    EXPECT_EQ(S_OK, site->OnUIDeactivate(FALSE));
    EXPECT_EQ(S_OK, site->OnInPlaceDeactivate());
    EXPECT_EQ(E_NOTIMPL, site->DiscardUndoState());
    EXPECT_EQ(E_NOTIMPL, site->DeactivateAndUndo());

    RECT moved = {0, 0, 111, 222};
    Control()->mCalls.clear();
    // The new rectangle is forwarded to the control as both position and clip, so the call records
    // 111 from the right edge and 222 from the bottom.
    EXPECT_EQ(S_OK, site->OnPosRectChange(&moved));
    ASSERT_EQ(1u, Control()->mCalls.size());
    EXPECT_EQ(L"SetObjectRects 111 222", Control()->mCalls[0]);
}

TEST_F(BrowserSiteTest, WindowContextGivesTheFrameAndLeavesTheRectangles) {
    Create();
    ComPtr<IOleInPlaceSite> site = Part<IOleInPlaceSite>(IID_IOleInPlaceSite);
    ComPtr<IOleInPlaceFrame> frame;
    // A non-null dummy shows that the call clears it.
    IOleInPlaceUIWindow* document = (IOleInPlaceUIWindow*)1;
    // Preset rectangles. After the call they must be unchanged, showing the site does not fill
    // them.
    RECT position = {1, 2, 3, 4}, clip = {5, 6, 7, 8};
    OLEINPLACEFRAMEINFO info = {};
    info.cb = sizeof(info);
    info.fMDIApp = TRUE;
    info.cAccelEntries = 9;
    EXPECT_EQ(S_OK, site->GetWindowContext(frame.Out(), &document, &position, &clip, &info));
    ASSERT_TRUE(frame);
    EXPECT_EQ(_null, document);
    EXPECT_EQ(FALSE, info.fMDIApp);
    // The frame info is overwritten: not MDI, the host as frame window, and no accelerators.
    EXPECT_EQ(mHost, info.hwndFrame);
    EXPECT_EQ(_null, info.haccel);
    EXPECT_EQ(0u, info.cAccelEntries);
    EXPECT_EQ(3, position.right);
    EXPECT_EQ(8, clip.bottom);

    HWND window = _null;
    EXPECT_EQ(S_OK, frame->GetWindow(&window));
    EXPECT_EQ(mHost, window);
    ComPtr<IUnknown> other;
    // The frame object returns E_NOTIMPL from QueryInterface even for IUnknown, and leaves the out
    // pointer null.
    EXPECT_EQ(E_NOTIMPL, frame->QueryInterface(IID_IUnknown, other.OutVoid()));
    EXPECT_FALSE(other);
    RECT border = {};
    BORDERWIDTHS widths = {};
    MSG message = {};
    EXPECT_EQ(E_NOTIMPL, frame->ContextSensitiveHelp(TRUE));
    EXPECT_EQ(E_NOTIMPL, frame->GetBorder(&border));
    EXPECT_EQ(E_NOTIMPL, frame->RequestBorderSpace(&widths));
    EXPECT_EQ(E_NOTIMPL, frame->SetBorderSpace(&widths));
    EXPECT_EQ(S_OK, frame->SetActiveObject(_null, _null));
    EXPECT_EQ(E_NOTIMPL, frame->InsertMenus(_null, _null));
    EXPECT_EQ(S_OK, frame->SetMenu(_null, _null, _null));
    EXPECT_EQ(E_NOTIMPL, frame->RemoveMenus(_null));
    EXPECT_EQ(S_OK, frame->SetStatusText(L"status"));
    EXPECT_EQ(S_OK, frame->EnableModeless(TRUE));
    EXPECT_EQ(E_NOTIMPL, frame->TranslateAccelerator(&message, 0));
}

// With no options disabled, the flags are only NO3DBORDER. The preset double-click value is
// replaced by the default.
TEST_F(BrowserSiteTest, HostInfoHidesScrollBarsOnlyWhenTheyAreOff) {
    Create();
    ComPtr<IDocHostUIHandler> ui = Part<IDocHostUIHandler>(IID_IDocHostUIHandler);
    DOCHOSTUIINFO info = {};
    info.dwDoubleClick = 77;
    EXPECT_EQ(S_OK, ui->GetHostInfo(&info));
    EXPECT_EQ(sizeof(DOCHOSTUIINFO), info.cbSize);
    EXPECT_EQ((DWORD)DOCHOSTUIFLAG_NO3DBORDER, info.dwFlags);
    EXPECT_EQ((DWORD)DOCHOSTUIDBLCLK_DEFAULT, info.dwDoubleClick);

    DisableOption(mSite, L'a'); // other options leave the flags alone
    DisableOption(mSite, L'x');
    DisableOption(mSite, L'S');
    EXPECT_EQ(S_OK, ui->GetHostInfo(&info));
    EXPECT_EQ((DWORD)DOCHOSTUIFLAG_NO3DBORDER, info.dwFlags);

    DisableOption(mSite, L's');
    EXPECT_EQ(S_OK, ui->GetHostInfo(&info));
    // Disabling 's' adds SCROLL_NO to the flags; each call rebuilds them from the options.
    EXPECT_EQ((DWORD)(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO), info.dwFlags);
}

TEST_F(BrowserSiteTest, ContextMenuIsTheDefaultOneUntilSwitchedOff) {
    Create();
    ComPtr<IDocHostUIHandler> ui = Part<IDocHostUIHandler>(IID_IDocHostUIHandler);
    POINT point = {5, 5};
    // S_FALSE lets the browser show its own menu. After 'c' is disabled, S_OK reports the menu as
    // handled, so none appears.
    EXPECT_EQ(S_FALSE, ui->ShowContextMenu(CONTEXT_MENU_DEFAULT, &point, _null, _null));
    DisableOption(mSite, L'c');
    EXPECT_EQ(S_OK, ui->ShowContextMenu(CONTEXT_MENU_DEFAULT, &point, _null, _null));
}

// Only WM_KEYDOWN with Backspace, Left or Right is claimed (S_OK). Every other key or message type
// is passed on with S_FALSE.
TEST_F(BrowserSiteTest, HostClaimsBackspaceAndTheArrowKeysOnly) {
    Create();
    ComPtr<IDocHostUIHandler> ui = Part<IDocHostUIHandler>(IID_IDocHostUIHandler);
    struct Case {
        UINT message;
        WPARAM key;
        HRESULT result;
    } cases[] = {
        {WM_KEYDOWN, VK_BACK, S_OK},
        {WM_KEYDOWN, VK_LEFT, S_OK},
        {WM_KEYDOWN, VK_RIGHT, S_OK},
        {WM_KEYDOWN, VK_TAB, S_FALSE},
        {WM_KEYDOWN, VK_DELETE, S_FALSE},
        {WM_KEYDOWN, VK_UP, S_FALSE},
        {WM_KEYUP, VK_BACK, S_FALSE},
        {WM_CHAR, VK_BACK, S_FALSE},
        {WM_SYSKEYDOWN, VK_LEFT, S_FALSE},
    };
    for (const Case& c : cases) {
        MSG message = {mHost, c.message, c.key, 0};
        EXPECT_EQ(c.result, ui->TranslateAccelerator(&message, _null, 0))
            << "message " << c.message << " key " << c.key;
    }
}

TEST_F(BrowserSiteTest, UiHandlerAnswers) {
    Create();
    ComPtr<IDocHostUIHandler> ui = Part<IDocHostUIHandler>(IID_IDocHostUIHandler);
    RECT border = {};
    EXPECT_EQ(S_OK, ui->ShowUI(DOCHOSTUITYPE_BROWSE, _null, _null, _null, _null));
    EXPECT_EQ(S_OK, ui->HideUI());
    EXPECT_EQ(S_OK, ui->UpdateUI());
    EXPECT_EQ(S_OK, ui->EnableModeless(TRUE));
    EXPECT_EQ(S_OK, ui->OnDocWindowActivate(TRUE));
    EXPECT_EQ(S_OK, ui->OnFrameWindowActivate(TRUE));
    EXPECT_EQ(S_OK, ui->ResizeBorder(&border, _null, TRUE));
    LPOLESTR key = (LPOLESTR)1;
    // No option key path is offered.
    EXPECT_EQ(S_FALSE, ui->GetOptionKeyPath(&key, 0));
    ComPtr<IDropTarget> drop;
    EXPECT_EQ(S_FALSE, ui->GetDropTarget(_null, drop.Out()));
    wchar_t url[] = L"http://a/";
    LPWSTR translated = (LPWSTR)1;
    // URLs are not translated, and the out pointer is cleared.
    EXPECT_EQ(S_FALSE, ui->TranslateUrl(0, url, &translated));
    EXPECT_EQ(_null, translated);
    IDataObject* filtered = (IDataObject*)1;
    EXPECT_EQ(S_FALSE, ui->FilterDataObject(_null, &filtered));
    EXPECT_EQ(_null, filtered);

    ComPtr<IDispatch> external, fromQuery;
    EXPECT_EQ(S_OK, ui->GetExternal(external.Out()));
    fromQuery = Part<IDispatch>(IID_IDispatch);
    // GetExternal hands out the same object a query for IDispatch returns.
    EXPECT_EQ(fromQuery.Get(), external.Get());
}

TEST_F(BrowserSiteTest, CommandTargetSilencesScriptErrorsAndMessagesWhenAsked) {
    Create();
    ComPtr<IOleCommandTarget> target = Part<IOleCommandTarget>(IID_IOleCommandTarget);
    const HRESULT kNotHandled = (HRESULT)0x80040104;
    OLECMD command = {OLECMDID_SHOWMESSAGE, 0};
    // No command is reported as supported.
    EXPECT_EQ(S_FALSE, target->QueryStatus(_null, 1, &command, _null));
    EXPECT_EQ(0u, command.cmdf);

    // Runs once with default options and once after disabling 'm'. Both the null group and the
    // document-host group are tried.
    for (bool messagesOff : {false, true}) {
        SCOPED_TRACE(messagesOff ? "messages off" : "messages on");
        if (messagesOff)
            DisableOption(mSite, L'm');
        for (const GUID* group : {(const GUID*)_null, &kDocHostCommandHandler}) {
            ScopedVariant out;
            // Script errors are handled whatever the options. When an out variant is given, it
            // receives VARIANT_TRUE; without one the call still succeeds.
            EXPECT_EQ(S_OK, target->Exec(group, OLECMDID_SHOWSCRIPTERROR, 0, _null, out.Ptr()));
            EXPECT_EQ(VT_BOOL, out.Value().vt);
            EXPECT_EQ(VARIANT_TRUE, out.Value().boolVal);
            EXPECT_EQ(S_OK, target->Exec(group, OLECMDID_SHOWSCRIPTERROR, 0, _null, _null));
            // SHOWMESSAGE is handled only after 'm' is disabled. Other commands, including unknown
            // ids, always return kNotHandled.
            EXPECT_EQ(messagesOff ? S_OK : kNotHandled, target->Exec(group, OLECMDID_SHOWMESSAGE, 0, _null, _null));
            EXPECT_EQ(kNotHandled, target->Exec(group, OLECMDID_PRINT, 0, _null, _null));
            EXPECT_EQ(kNotHandled, target->Exec(group, 42, 0, _null, _null));
        }
    }
}

// ---- window.external ---------------------------------------------------------------------

TEST_F(BrowserSiteTest, ExternalNamesAreCaseSensitive) {
    Create();
    ComPtr<IDispatch> external = Part<IDispatch>(IID_IDispatch);
    struct Case {
        const wchar_t* name;
        HRESULT result;
        DISPID id;
    } cases[] = {
        {L"ismc", S_OK, 8003},
        {L"getNewMsg", S_OK, 8000},
        {L"getGsName", S_OK, 8001},
        {L"consoleMsg", S_OK, 8002},
        {L"ISMC", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {L"getnewmsg", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {L"GetGsName", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {L"consolemsg", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {L"ismc2", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
        {L"", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
    };
    // Names must match exactly; case differences, extra characters and the empty name are unknown.
    // Ids run from 8000 to 8003.
    for (const Case& c : cases) {
        LPOLESTR names[1] = {(LPOLESTR)c.name};
        // Preset so the check sees that an unknown name overwrites it with DISPID_UNKNOWN.
        DISPID id = 12345;
        EXPECT_EQ(c.result, external->GetIDsOfNames(IID_NULL, names, 1, 0, &id)) << c.name;
        EXPECT_EQ(c.id, id) << c.name;
    }
    UINT count = 7;
    // The external object offers no type information.
    EXPECT_EQ(S_OK, external->GetTypeInfoCount(&count));
    EXPECT_EQ(0u, count);
}

HRESULT InvokeWith(IDispatch* dispatch, DISPID id, std::vector<VARIANT> arguments, VARIANT* result) {
    // The page's first argument is stored last.
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    // rgvarg is null when there are no arguments, and there are never named arguments.
    DISPPARAMS params = {reversed.empty() ? _null : reversed.data(), _null, (UINT)reversed.size(), 0};
    return dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, result, _null, _null);
}

// Wraps the BSTR without copying it; the caller, for example a ScopedBstr, keeps ownership.
VARIANT Text(BSTR text) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

TEST_F(BrowserSiteTest, IsmcAndTheDownloadControlAreReadOnlyWithAResult) {
    Create();
    ComPtr<IDispatch> external = Part<IDispatch>(IID_IDispatch);
    ScopedVariant result;
    // Member 8003 answers VARIANT_TRUE, but only when a result variant is supplied; otherwise it
    // returns E_UNEXPECTED.
    EXPECT_EQ(S_OK, InvokeWith(external.Get(), 8003, {}, result.Ptr()));
    EXPECT_EQ(VT_BOOL, result.Value().vt);
    EXPECT_EQ(VARIANT_TRUE, result.Value().boolVal);
    EXPECT_EQ(E_UNEXPECTED, InvokeWith(external.Get(), 8003, {}, _null));

    ScopedVariant download;
    // The download-control ambient is read through the same object: 0x430 by default, 0x630 once
    // 'a' is disabled.
    EXPECT_EQ(S_OK, InvokeWith(external.Get(), DISPID_AMBIENT_DLCONTROL, {}, download.Ptr()));
    EXPECT_EQ(VT_I4, download.Value().vt);
    EXPECT_EQ(0x430, download.Value().lVal);
    EXPECT_EQ(E_UNEXPECTED, InvokeWith(external.Get(), DISPID_AMBIENT_DLCONTROL, {}, _null));
    DisableOption(mSite, L'a');
    EXPECT_EQ(S_OK, InvokeWith(external.Get(), DISPID_AMBIENT_DLCONTROL, {}, download.Ptr()));
    EXPECT_EQ(0x630, download.Value().lVal);

    // Ids just outside 8000 to 8003, another ambient id and DISPID_UNKNOWN all return 0x8002000F.
    for (DISPID other : {(DISPID)0, (DISPID)7999, (DISPID)8004, (DISPID)DISPID_AMBIENT_USERMODE, (DISPID)DISPID_UNKNOWN}) {
        ScopedVariant nothing;
        EXPECT_EQ((HRESULT)0x8002000F, InvokeWith(external.Get(), other, {}, nothing.Ptr())) << other;
    }
    // Read-only members send nothing to any window.
    EXPECT_TRUE(gSeen.empty());
}

TEST_F(BrowserSiteTest, ExternalCallsReachTheTopLevelWindow) {
    Create();
    ComPtr<IDispatch> external = Part<IDispatch>(IID_IDispatch);
    ScopedBstr hero(L"Hero"), line(L"console line");

    // Member 8000 sends 1224 with zero parameters, 8001 sends 1225 with the text and lParam 1, and
    // 8002 sends 1226 with the text and lParam 0. All go to the top-level window.
    EXPECT_EQ(S_OK, InvokeWith(external.Get(), 8000, {}, _null));
    EXPECT_EQ(S_OK, InvokeWith(external.Get(), 8001, {Text(hero.Get())}, _null));
    EXPECT_EQ(S_OK, InvokeWith(external.Get(), 8002, {Text(line.Get())}, _null));
    // Extra arguments are ignored; the first one counts.
    EXPECT_EQ(S_OK, InvokeWith(external.Get(), 8001, {Text(line.Get()), Text(hero.Get())}, _null));

    // The host never sees these calls; only the top-level window does.
    EXPECT_TRUE(SeenBy(mHost).empty());
    std::vector<SeenMessage> seen = SeenBy(mTop);
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ(1224u, seen[0].mMessage);
    EXPECT_EQ(0u, seen[0].mWParam);
    EXPECT_EQ(0, seen[0].mLParam);
    EXPECT_EQ(1225u, seen[1].mMessage);
    EXPECT_EQ(L"Hero", seen[1].mText);
    EXPECT_EQ(1, seen[1].mLParam);
    EXPECT_EQ(1226u, seen[2].mMessage);
    EXPECT_EQ(L"console line", seen[2].mText);
    EXPECT_EQ(0, seen[2].mLParam);
    // The first argument of the extra-argument call, "console line", is the one sent.
    EXPECT_EQ(L"console line", seen[3].mText);
}

TEST_F(BrowserSiteTest, TextMembersWithoutAnArgumentFailAndSendNothing) {
    Create();
    ComPtr<IDispatch> external = Part<IDispatch>(IID_IDispatch);
    // The text members return E_UNEXPECTED when there is no argument, including when DISPPARAMS
    // itself is null.
    EXPECT_EQ(E_UNEXPECTED, InvokeWith(external.Get(), 8001, {}, _null));
    EXPECT_EQ(E_UNEXPECTED, InvokeWith(external.Get(), 8002, {}, _null));
    EXPECT_EQ(E_UNEXPECTED, external->Invoke(8001, IID_NULL, 0, DISPATCH_METHOD, _null, _null, _null, _null));
    EXPECT_TRUE(gSeen.empty());
}

TEST_F(BrowserSiteTest, NonTextArgumentsAreSentAsTheirText) {
    Create();
    ComPtr<IDispatch> external = Part<IDispatch>(IID_IDispatch);
    VARIANT number;
    number.vt = VT_I4;
    number.lVal = 42;
    VARIANT null;
    null.vt = VT_NULL;
    VARIANT emptyText = Text(_null);
    // A number is sent as its text, 42 as "42". A null BSTR is sent as empty text. VT_NULL cannot
    // become text, so it gives DISP_E_TYPEMISMATCH and sends nothing.
    EXPECT_EQ(S_OK, InvokeWith(external.Get(), 8001, {number}, _null));
    EXPECT_EQ(S_OK, InvokeWith(external.Get(), 8002, {emptyText}, _null));
    EXPECT_EQ(DISP_E_TYPEMISMATCH, InvokeWith(external.Get(), 8002, {null}, _null));
    std::vector<SeenMessage> seen = SeenBy(mTop);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(L"42", seen[0].mText);
    EXPECT_EQ(1226u, seen[1].mMessage);
    EXPECT_EQ(L"", seen[1].mText);
}

// ---- events -------------------------------------------------------------------------------

TEST_F(BrowserSiteTest, EachEventReachesTheHostWindowAsItsMessage) {
    Create();
    // The sink the site advised during creation; invoking it directly plays the browser.
    IDispatch* sink = Control()->mEvents.Get();
    ASSERT_TRUE(sink != _null);
    struct Case {
        DISPID id;
        UINT message; // 0: ignored
    } cases[] = {
        {DISPID_BEFORENAVIGATE2, 1274},
        {DISPID_NAVIGATECOMPLETE2, 1276},
        {DISPID_DOCUMENTCOMPLETE, 1283},
        {DISPID_NAVIGATEERROR, 1295},
        {DISPID_BEFORESCRIPTEXECUTE, 1314},
        {DISPID_DOWNLOADCOMPLETE, 0},
        {DISPID_DOWNLOADBEGIN, 0},
        {DISPID_NEWWINDOW2, 0},
        {DISPID_TITLECHANGE, 0},
        {DISPID_PROGRESSCHANGE, 0},
    };
    // Each handled event sends one message with zero parameters, to the host only. All other
    // events return S_OK and send nothing.
    for (const Case& c : cases) {
        gSeen.clear();
        DISPPARAMS none = {_null, _null, 0, 0};
        EXPECT_EQ(S_OK, sink->Invoke(c.id, IID_NULL, 0, DISPATCH_METHOD, &none, _null, _null, _null));
        std::vector<SeenMessage> seen = SeenBy(mHost);
        if (c.message == 0) {
            // Checks all windows, not just the host, so an ignored event that reached any window
            // fails the test.
            EXPECT_TRUE(gSeen.empty()) << c.id;
            continue;
        }
        ASSERT_EQ(1u, seen.size()) << c.id;
        EXPECT_EQ(1u, gSeen.size()) << c.id;
        EXPECT_EQ(c.message, seen[0].mMessage);
        EXPECT_EQ(0u, seen[0].mWParam);
        EXPECT_EQ(0, seen[0].mLParam);
    }
    UINT count = 0;
    // The sink offers no type information or names, and answers S_FALSE.
    EXPECT_EQ(S_FALSE, sink->GetTypeInfoCount(&count));
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(S_FALSE, sink->GetTypeInfo(0, 0, info.Out()));
    LPOLESTR names[1] = {(LPOLESTR)L"DocumentComplete"};
    DISPID id = 0;
    EXPECT_EQ(S_FALSE, sink->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
}

TEST_F(BrowserSiteTest, AfterDestroyALateEventReachesNobody) {
    Create();
    ComPtr<IDispatch> sink;
    // The test keeps its own references to the sink and the external object, so both outlive
    // DestroyBrowser.
    sink.Share(Control()->mEvents.Get());
    ComPtr<IDispatch> external = Part<IDispatch>(IID_IDispatch);
    DestroyBrowser(mSite);
    mSite = _null;
    DISPPARAMS none = {_null, _null, 0, 0};
    // Calls that arrive after destruction still succeed, but no window receives a message.
    EXPECT_EQ(S_OK, sink->Invoke(DISPID_DOCUMENTCOMPLETE, IID_NULL, 0, DISPATCH_METHOD, &none, _null, _null, _null));
    EXPECT_EQ(S_OK, InvokeWith(external.Get(), 8000, {}, _null));
    EXPECT_TRUE(gSeen.empty());
}

// ---- operations ----------------------------------------------------------------------------

TEST_F(BrowserSiteTest, OperationsDriveTheControl) {
    Create();
    Control()->mCalls.clear();
    // Navigate returns 0 on success. SetSize sets only width and height. Reload sends Refresh and
    // then Stop.
    EXPECT_EQ(0, Navigate(mSite, L"http://portal.example/start?x=1"));
    SetSize(mSite, 640, 480);
    Reload(mSite);
    std::vector<std::wstring> expected = {L"Navigate2 http://portal.example/start?x=1", L"put_Width 640",
        L"put_Height 480", L"Refresh", L"Stop"};
    EXPECT_EQ(expected, Control()->mCalls);

    // Only READYSTATE_COMPLETE counts as complete; loading and interactive do not.
    EXPECT_FALSE(IsDocumentComplete(mSite));
    Control()->mReadyState = READYSTATE_INTERACTIVE;
    EXPECT_FALSE(IsDocumentComplete(mSite));
    Control()->mReadyState = READYSTATE_COMPLETE;
    EXPECT_TRUE(IsDocumentComplete(mSite));

    Control()->mLocation = L"http://portal.example/";
    EXPECT_EQ(L"http://portal.example/", Wide(GetLocation(mSite)));
    // The location is capped, so 1500 characters come back as the first 1023.
    Control()->mLocation = std::wstring(1500, L'u');
    EXPECT_EQ(std::wstring(1023, L'u'), Wide(GetLocation(mSite)));

    ComPtr<IOleInPlaceActiveObject> active = GetActiveObject(mSite);
    ASSERT_TRUE(active);
    // The active object is the control's own in-place active object.
    EXPECT_EQ(static_cast<IOleInPlaceActiveObject*>(Control()), active.Get());
}

TEST_F(BrowserSiteTest, NavigateWithoutIWebBrowser2Fails) {
    Create();
    // Hiding IWebBrowser2 after creation makes each later query for it fail.
    Control()->mSettings.mNoWebBrowser = true;
    // Navigate returns -5 when the control has no IWebBrowser2. The read operations return empty
    // results.
    EXPECT_EQ(-5, Navigate(mSite, L"about:blank"));
    EXPECT_FALSE(IsDocumentComplete(mSite));
    EXPECT_TRUE(GetLocation(mSite).IsEmpty());
    Array<ElementPair> pairs;
    ReadElementPairs(mSite, L"param", pairs);
    EXPECT_EQ(0u, pairs.Length());
}


// ---- against the stand-in browser ----------------------------------------------------

// The host's messages in the order they came, as text ("1274 1276 ...").
std::wstring MessageTrail(HWND window) {
    std::wstring trail;
    for (const SeenMessage& m : SeenBy(window)) {
        if (!trail.empty())
            trail += L' ';
        trail += std::to_wstring(m.mMessage);
    }
    return trail;
}

bool WriteText(const String& path, const std::string& text) {
    return WriteFileBytes(path, text);
}

class StandInSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(_null)));
        gSeen.clear();
        mStandIn.reset(new StandInBrowser());
        ASSERT_TRUE(mStandIn->Installed());
        mTop = ::CreateWindowExW(0, HostClass(), L"top", WS_OVERLAPPEDWINDOW, 0, 0, 500, 400, _null, _null,
            ::GetModuleHandleW(_null), _null);
        // A 300x200 host at the origin; the size test checks the control fills it.
        mHost = ::CreateWindowExW(0, HostClass(), L"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, mTop, _null,
            ::GetModuleHandleW(_null), _null);
        mSite = CreateBrowser(mHost);
        ASSERT_TRUE(mSite != _null);
    }
    void TearDown() override {
        DestroyBrowser(mSite);
        ::DestroyWindow(mTop);
        mStandIn.reset();
        ::OleUninitialize();
    }

    String Page(const wchar_t* name, const std::string& html) {
        // Each page is written into the test's temporary folder; the path is returned for FileUrl.
        String path = mFolder.File(name);
        EXPECT_TRUE(WriteText(path, html));
        return path;
    }
    // Navigates and waits for the page's own DocumentComplete (or an error).
    void Load(const String& path) {
        gSeen.clear();
        ASSERT_EQ(0, Navigate(mSite, FileUrl(Wide(path)).c_str()));
        ASSERT_TRUE(PumpMessagesUntil([&] { return IsDocumentComplete(mSite); }));
        // A short extra pump lets messages posted after completion arrive before the trail is
        // checked.
        PumpMessagesFor(20);
    }
    std::vector<std::pair<std::wstring, std::wstring>> Pairs(const wchar_t* tag = L"param") {
        Array<ElementPair> pairs;
        ReadElementPairs(mSite, tag, pairs);
        std::vector<std::pair<std::wstring, std::wstring>> out;
        for (const ElementPair& p : pairs)
            out.push_back({Wide(p.mName), Wide(p.mValue)});
        return out;
    }

    typedef std::vector<std::pair<std::wstring, std::wstring>> PairList;

    std::unique_ptr<StandInBrowser> mStandIn;
    TempFolder mFolder;
    HWND mTop = _null;
    HWND mHost = _null;
    BrowserSite* mSite = _null;
};

TEST_F(StandInSiteTest, NavigationEventsReachTheHostInTheBrowsersOrder) {
    Page(L"frame.html", "<p>frame</p>");
    String page = Page(L"page.html", "<html><iframe src=\"frame.html\"></iframe></html>");
    Load(page);
    // Before navigate, navigate complete, scripts start, the frame's document
    // complete, the page's document complete.
    EXPECT_EQ(L"1274 1276 1314 1283 1283", MessageTrail(mHost));
    // Navigation events go to the host, never to the top-level window.
    EXPECT_TRUE(SeenBy(mTop).empty());
    EXPECT_TRUE(IsDocumentComplete(mSite));
    EXPECT_EQ(FileUrl(Wide(page)), Wide(GetLocation(mSite)));
}

TEST_F(StandInSiteTest, AMissingPageGivesANavigationErrorAndNoDocument) {
    gSeen.clear();
    ASSERT_EQ(0, Navigate(mSite, FileUrl(Wide(mFolder.File(L"missing.html"))).c_str()));
    // The error message arrives without DocumentComplete, so the wait is for 1295 itself. The
    // extra pump then shows nothing follows it.
    ASSERT_TRUE(PumpMessagesUntil([&] { return MessageTrail(mHost).find(L"1295") != std::wstring::npos; }));
    PumpMessagesFor(50);
    EXPECT_EQ(L"1274 1295", MessageTrail(mHost));
    EXPECT_TRUE(Pairs().empty());
}

TEST_F(StandInSiteTest, PairsComeInDocumentOrder) {
    Load(Page(L"page.html",
        "<html><body>\n"
        "<object><param name=\"first\" value=\"1\"></object>\n"
        "<div><PARAM NAME=\"second\" VALUE=\"  two\t\"></div>\n"
        "<param value=\"no name, skipped\">\n"
        "<param name=\"novalue\">\n"
        "<input name=\"other\" value=\"not a param\">\n"
        "<param name='last' value='a &amp; b'>\n"
        "</body></html>\n"));
    // Tags match regardless of case. A param without a name is skipped, a missing value gives "",
    // whitespace around a value is trimmed, entities are decoded, and only the requested tag is
    // read.
    PairList expected = {{L"first", L"1"}, {L"second", L"two"}, {L"novalue", L""}, {L"last", L"a & b"}};
    EXPECT_EQ(expected, Pairs());
    PairList inputs = {{L"other", L"not a param"}};
    EXPECT_EQ(inputs, Pairs(L"input"));
}

TEST_F(StandInSiteTest, AValueHoldingANewlineShiftsThePairing) {
    Load(Page(L"page.html",
        "<param name=\"a\" value=\"one&#10;two\">"
        "<param name=\"b\" value=\"3\">"
        "<param name=\"c\" value=\"4\">"));
    // The pairs come from one newline-separated text alternating names and values. "one\ntwo"
    // therefore splits, "two" becomes a name, and every later piece shifts by one, leaving "4"
    // with an empty value.
    PairList expected = {{L"a", L"one"}, {L"two", L"b"}, {L"3", L"c"}, {L"4", L""}};
    EXPECT_EQ(expected, Pairs());
}

TEST_F(StandInSiteTest, FramesAreReadAfterTheirDocumentFirstFiveOnly) {
    Page(L"inner.html", "<param name=\"inner\" value=\"i\">");
    Page(L"f0.html", "<param name=\"f0\" value=\"0\"><frame src=\"inner.html\">");
    Page(L"other.html", "<param name=\"cross\" value=\"x\">");
    for (int i = 2; i <= 5; i++)
        Page((L"f" + std::to_wstring(i) + L".html").c_str(),
            "<param name=\"f" + std::to_string(i) + "\" value=\"" + std::to_string(i) + "\">");
    Load(Page(L"page.html",
        "<param name=\"top\" value=\"t\">"
        "<iframe src=\"f0.html\"></iframe>"
        "<iframe src=\"other.html\" crosssite></iframe>"
        "<iframe src=\"f2.html\"></iframe>"
        "<iframe src=\"missing.html\"></iframe>"
        "<iframe src=\"f4.html\"></iframe>"
        "<iframe src=\"f5.html\"></iframe>"
        "<param name=\"end\" value=\"e\">"));
    // The top page's own params come first, then the frames in order, each followed by its nested
    // frames (f0 then inner). The cross-site frame is read and the missing frame gives nothing.
    // Only the first five frames are read, so f5 is left out.
    PairList expected = {{L"top", L"t"}, {L"end", L"e"}, {L"f0", L"0"}, {L"inner", L"i"}, {L"cross", L"x"},
        {L"f2", L"2"}, {L"f4", L"4"}};
    EXPECT_EQ(expected, Pairs());
}

TEST_F(StandInSiteTest, TheTextCapDropsWhatNoLongerFitsAndTheOddPiece) {
    // "a\n" + 8185 + "\n" leaves room for three characters of the next name:
    // that piece has no value and is dropped, and nothing after it is read.
    std::string big(8185, 'v');
    Load(Page(L"page.html", "<param name=\"a\" value=\"" + big + "\"><param name=\"bbbbbb\" value=\"2\">"
        "<param name=\"c\" value=\"3\">"));
    PairList pairs = Pairs();
    // 2 + 8185 + 1 = 8188 of 8191 characters are used. "bbbbbb" gets only three characters and no
    // value, so that piece is dropped, and c is never read.
    ASSERT_EQ(1u, pairs.size());
    EXPECT_EQ(L"a", pairs[0].first);
    EXPECT_EQ(std::wstring(8185, L'v'), pairs[0].second);

    // A value longer than the whole text is cut to what fits after its name.
    Load(Page(L"long.html", "<param name=\"n\" value=\"" + std::string(9000, 'w') + "\"><param name=\"m\" value=\"1\">"));
    pairs = Pairs();
    ASSERT_EQ(1u, pairs.size());
    EXPECT_EQ(L"n", pairs[0].first);
    // "n" and its newline take two characters, leaving 8191 - 2 = 8189 for the value; m is not
    // read.
    EXPECT_EQ(std::wstring(8191 - 2, L'w'), pairs[0].second);
}

TEST_F(StandInSiteTest, APageFramingItselfIsReadAFiniteNumberOfTimes) {
    Load(Page(L"page.html", "<param name=\"a\" value=\"1\"><iframe src=\"page.html\"></iframe>"));
    PairList pairs = Pairs();
    // Reading stops after 64 pairs, all of them the page's single param.
    EXPECT_EQ(64u, pairs.size());
    EXPECT_EQ(L"a", pairs.back().first);
}

TEST_F(StandInSiteTest, ScriptsStartBeforeTheDocumentCompletes) {
    gSeen.clear();
    // The delay holds the document back for 300 ms, long enough to see the script-start message
    // 1314 arrive before completion.
    String page = Page(L"page.html", "<mc-delay ms=\"300\"><param name=\"a\" value=\"1\">");
    ASSERT_EQ(0, Navigate(mSite, FileUrl(Wide(page)).c_str()));
    ASSERT_TRUE(PumpMessagesUntil([&] { return MessageTrail(mHost) == L"1274 1276 1314"; }));
    PumpMessagesFor(100);
    EXPECT_EQ(L"1274 1276 1314", MessageTrail(mHost));
    EXPECT_FALSE(IsDocumentComplete(mSite));
    ASSERT_TRUE(PumpMessagesUntil([&] { return IsDocumentComplete(mSite); }));
    EXPECT_EQ(L"1274 1276 1314 1283", MessageTrail(mHost));
}

TEST_F(StandInSiteTest, PageScriptsReachTheExternalObject) {
    Load(Page(L"page.html",
        "<mc-external call=\"ismc\">"
        "<mc-external call=\"getGsName\" arg=\"Hero\">"
        "<mc-external call=\"getGsName\">"
        "<mc-external call=\"consoleMsg\" arg=\"hello\">"
        "<mc-external call=\"IsMc\">"
        "<mc-external call=\"getNewMsg\">"));
    std::wstring log = StandInBrowser::Log();
    // ismc succeeds with true. getGsName succeeds with an argument and returns E_UNEXPECTED
    // (0x8000ffff) without one. "IsMc" is an unknown name, reported as DISP_E_UNKNOWNNAME
    // (0x80020006).
    EXPECT_NE(std::wstring::npos, log.find(L"external ismc 0x00000000 true")) << log;
    EXPECT_NE(std::wstring::npos, log.find(L"external getGsName 0x00000000\n")) << log;
    EXPECT_NE(std::wstring::npos, log.find(L"external getGsName 0x8000ffff\n")) << log;
    EXPECT_NE(std::wstring::npos, log.find(L"external consoleMsg 0x00000000")) << log;
    EXPECT_NE(std::wstring::npos, log.find(L"external IsMc unknown 0x80020006")) << log;
    std::vector<SeenMessage> seen = SeenBy(mTop);
    // Only the three successful text or notify calls reach the top window, in the page's order.
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(1225u, seen[0].mMessage);
    EXPECT_EQ(L"Hero", seen[0].mText);
    EXPECT_EQ(1226u, seen[1].mMessage);
    EXPECT_EQ(L"hello", seen[1].mText);
    EXPECT_EQ(1224u, seen[2].mMessage);
}

TEST_F(StandInSiteTest, MessageBoxesFollowTheOptionScriptErrorsNeverShow) {
    String page = Page(L"page.html", "<mc-alert><mc-script-error>");
    Load(page);
    std::wstring log = StandInBrowser::Log();
    // By default the browser shows the alert itself, the host takes the script error, and the
    // download control reads 0x430.
    EXPECT_NE(std::wstring::npos, log.find(L"alert shown by the browser")) << log;
    EXPECT_NE(std::wstring::npos, log.find(L"script error handled by the host")) << log;
    EXPECT_NE(std::wstring::npos, log.find(L"download control 0x00000000 0x430")) << log;

    DisableOption(mSite, L'm');
    DisableOption(mSite, L'a');
    StandInBrowser::ClearLog();
    Load(page);
    log = StandInBrowser::Log();
    // After 'm' and 'a' are disabled, the host takes the alert, script errors are still handled by
    // the host, and the download control reads 0x630.
    EXPECT_NE(std::wstring::npos, log.find(L"alert handled by the host")) << log;
    EXPECT_NE(std::wstring::npos, log.find(L"script error handled by the host")) << log;
    EXPECT_NE(std::wstring::npos, log.find(L"download control 0x00000000 0x630")) << log;
}

TEST_F(StandInSiteTest, BackspaceReachesTheHostBeforeTheBrowser) {
    Load(Page(L"page.html", "<p>text</p>"));
    ComPtr<IOleInPlaceActiveObject> active = GetActiveObject(mSite);
    ASSERT_TRUE(active);
    StandInBrowser::ClearLog();
    MSG back = {mHost, WM_KEYDOWN, VK_BACK, 0};
    MSG tab = {mHost, WM_KEYDOWN, VK_TAB, 0};
    // Backspace is claimed by the host, so the browser never navigates back. Tab is passed on with
    // S_FALSE.
    EXPECT_EQ(S_OK, active->TranslateAccelerator(&back));
    EXPECT_EQ(S_FALSE, active->TranslateAccelerator(&tab));
    active.Reset();
    std::wstring log = StandInBrowser::Log();
    EXPECT_NE(std::wstring::npos, log.find(L"key 8 taken by the host")) << log;
    EXPECT_EQ(std::wstring::npos, log.find(L"navigates back")) << log;
}

TEST_F(StandInSiteTest, TheControlFillsTheHostAndFollowsSetSize) {
    // The control's window is the host's first child and starts sized to the host's 300x200 client
    // area.
    HWND view = ::GetWindow(mHost, GW_CHILD);
    ASSERT_TRUE(view != _null);
    RECT rect;
    ::GetClientRect(view, &rect);
    EXPECT_EQ(300, rect.right);
    EXPECT_EQ(200, rect.bottom);
    SetSize(mSite, 250, 120);
    ::GetClientRect(view, &rect);
    EXPECT_EQ(250, rect.right);
    EXPECT_EQ(120, rect.bottom);

    Load(Page(L"page.html", "<param name=\"a\" value=\"1\">"));
    StandInBrowser::ClearLog();
    Reload(mSite);
    EXPECT_EQ(L"Refresh\nStop\n", StandInBrowser::Log());
}

TEST_F(StandInSiteTest, DestroyClosesTheControlAndItsWindow) {
    HWND view = ::GetWindow(mHost, GW_CHILD);
    ASSERT_TRUE(view != _null);
    StandInBrowser::ClearLog();
    DestroyBrowser(mSite);
    mSite = _null;
    EXPECT_FALSE(::IsWindow(view));
    // Destruction unadvises, detaches the site and closes the control, in that order, and the
    // control's window is gone afterwards.
    EXPECT_EQ(L"Unadvise\nSetClientSite null\nClose\n", StandInBrowser::Log());
}

// ---- Wine's own control ---------------------------------------------------------------

TEST(BrowserSiteWine, TheRealControlIsCreatedAndNavigates) {
    ASSERT_TRUE(SUCCEEDED(::OleInitialize(_null)));
    HWND host = ::CreateWindowExW(0, HostClass(), L"host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, _null, _null,
        ::GetModuleHandleW(_null), _null);
    ASSERT_TRUE(host != _null);
    // Earlier tests of this process may have loaded the stand-in; it must not
    // be what serves this control.
    bool standInLoaded = ::GetModuleHandleW(L"mcstandin.dll") != _null;
    if (standInLoaded)
        StandInBrowser::ClearLog();
    BrowserSite* site = CreateBrowser(host);
    ASSERT_TRUE(site != _null);
    EXPECT_TRUE(standInLoaded ? StandInBrowser::Log().empty() : ::GetModuleHandleW(L"mcstandin.dll") == _null)
        << "the prefix serves the stand-in; run tests/standin/register off";
    EXPECT_EQ(0, Navigate(site, L"about:blank"));
    PumpMessagesFor(100);
    SetSize(site, 320, 200);
    // The active object is released at once so no reference outlives DestroyBrowser.
    GetActiveObject(site).Reset();
    DestroyBrowser(site);
    ::DestroyWindow(host);
    ::OleUninitialize();
}

} // namespace
