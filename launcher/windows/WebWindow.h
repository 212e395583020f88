// Web pages: windows of class "Wexel Web Window", each hosting one browser
// control, that decide when the browser may be seen. A page asked to be shown
// becomes visible only once its document has completed or, for pages opened
// with early showing, once its scripts start: the player never sees a
// half-loaded page.
//
// The pages are listed by id (-1 is the main page); the IM window and the
// video window are stand-alone pages with a skinned frame outside the list.
// What a page's navigation means is the launcher's: the main page reports
// its browser events to the launcher services.
#pragma once

#include "common/Array.h"
#include "common/String.h"
#include "launcher/windows/BrowserSite.h"
#include "launcher/windows/ComScoped.h"
#include "launcher/windows/SkinImage.h"

#include <windows.h>

struct WebPage;

// Called by a page's window procedure with the page; must not destroy it.
typedef void (*PageCallback)(WebPage* page);

struct PageEntry {
    int mId; // -1: the main page
    WebPage* mPage;
};

enum PageKind {
    _PAGE_CHILD = 0,      // child of its owner: the main page, pages by id
    _PAGE_TOOL = 1,       // captioned tool window
    _PAGE_POPUP = 2,      // floating popup over a frame window
    _PAGE_STANDALONE = 3, // the IM window
    _PAGE_DOCKED = 4,     // the video window, docked to the main window
};

// Messages a page exchanges with its owner.
const UINT _WM_PAGE_HIDDEN = 1227; // the IM page was closed (hidden) or restored

struct WebPage {
    HWND mHwnd; // null after destruction
    // The browser, made and embedded on the page's first navigation (or when
    // it is shown whatever its state): until then (and when it cannot be
    // made) null, which every browser operation takes as a page without a
    // document.
    BrowserSite* mSite;
    bool mBrowserTried; // it was asked for
    String mOptionsOff; // DisablePageOption letters, for a browser made later
    ComPtr<IOleInPlaceActiveObject> mActiveObject; // for keys the page translates
    int mKind;
    HWND mOwner; // receives forwarded messages even when it is not the Win32 parent
    bool mHideOnClose;
    bool mWasVisible;
    bool mTopmost;
    int mOffsetX; // kind 4: position relative to the owner's window rectangle
    int mOffsetY;
    int mWidth;
    int mHeight;
    bool mReady;    // first DocumentComplete seen since the last navigation started
    bool mPageDone; // scripts started on a page with early showing
    bool mShow;     // the page is wanted on screen
    bool mEarlyShow;
    PageCallback mOnBeforeNavigate;
    PageCallback mOnNavigateComplete;
    PageCallback mOnFirstComplete;
    // The skinned frame of kinds 3 and 4.
    int mBorderWidth;
    _dword mBorderColour;
    _dword mTitleColour;
    String mTitleFont;
    String mTitleSuffix;
    SkinImage* mTitleImage;
    int mCloseTop;
    int mCloseRight;
    SkinImage* mCloseImage[2]; // normal, hover
    RECT mCloseRect;           // window coordinates, where the button was last drawn
};

extern const _char* const _WEB_WINDOW_CLASS;

// Creates a page (hidden except for kind 3); its browser is made on its first
// navigation. Kinds 2 and 4 are placed relative to the owner's window
// rectangle, kind 0 in the owner's client area. The page always comes back;
// without a window it has a null hwnd and no site, and every operation on it
// does nothing visible.
WebPage* CreatePage(int kind, HWND owner, int x, int y, int width, int height);
// Wants the page on screen: visible at once when its scripts started (early
// showing) or its document completed, else as soon as that happens.
void ShowPage(WebPage* page);
// Shows the page whatever its state (its browser made now when it was not
// yet).
void ForceShowPage(WebPage* page);
void HidePage(WebPage* page);
// Shows the page when its document is complete or it is ready (the run loop
// and the navigate-complete callback).
void ShowPageWhenComplete(WebPage* page);
// Releases the browser, destroys the window and frees the record. Null is
// ignored.
void DestroyPage(WebPage* page);
// Navigates the page's browser, made and embedded now on the first call; the
// result of Navigate.
int NavigatePage(WebPage* page, StringPtr url);
// Clears a browser option of the page (see DisableOption), also for a
// browser made later.
void DisablePageOption(WebPage* page, _char letter);

// The page list.
Array<PageEntry>& PageList();
void AddMainPage(WebPage* page);
WebPage* FindMainPage();
WebPage* ShowPageById(HWND owner, int id, StringPtr url, PageCallback onFirstComplete, bool create);
void ResizePages(int width, int height);
void ReloadVisiblePage();
void DestroyPageByWindow(HWND hwnd);
void DestroyAllPages();
// Takes the page out of the list without destroying it.
void RemovePage(WebPage* page);
// The main page reports its browser events to the launcher services and
// gets none of the browser options (scroll bars, ActiveX, message boxes,
// context menu).
void SetupMainPage(WebPage* page);

// Points the main page at url; with restart the main page is replaced by a
// fresh one first. The main page afterwards (null without one).
WebPage* NavigateMainPage(StringPtr url, bool restart = false);

// For WM_KEYDOWN: hands the message to the browser of the page that holds
// the message's window; true when there is such a page.
bool RouteKeyDown(const MSG& message);

// The IM window: shown, hidden or created (with recreate, made anew).
void ToggleImWindow(StringPtr url, StringPtr title, bool recreate);
// Hides the IM window when it is shown (the main window minimises).
void HideImWindow();
// The video window: brought to front, or created at (x, y) relative to the
// main window. False for an empty url.
bool OpenVideoWindow(int x, int y, int width, int height, StringPtr title, StringPtr url);
void SetVideoTopmost(bool on);
// Moves the docked video window back to its place beside the main window.
void FollowOwner();
// Destroys the IM and the video window.
void DestroyImAndVideo();
WebPage* ImPage();
WebPage* VideoPage();

// The page a page window belongs to, or null.
WebPage* PageOfWindow(HWND hwnd);

// The boss toggle's part for the IM and video windows (hide, or show again).
void BossTogglePages(bool hide);
// Closes OLE when the pages started it (tear-down).
void ClosePageApartment();
