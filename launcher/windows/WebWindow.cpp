/*
 * Web pages are windows of one registered class, each carrying a WebPage record in its user data
 * and a browser control made inside it on demand. CreatePage makes the record and window;
 * PageWindowProc turns the browser's navigation messages into the page's ready and done states and
 * decides when a hidden page appears, and standalone and docked pages also draw their own skinned
 * frame. A list keyed by id holds the main page (id -1) and the content pages, shown one at a
 * time, while the IM and video windows live in two statics. OLE is started by the first CreatePage
 * and closed by ClosePageApartment.
 */
#include "launcher/windows/WebWindow.h"
#include "common/Log.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/LauncherServices.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/WindowSettings.h"

#include <gdiplus.h>

// PageOfWindow and RouteKeyDown recognise page windows by this class name before trusting their
// user data.
const _char* const _WEB_WINDOW_CLASS = L"Wexel Web Window";

static const COLORREF _NO_COLOUR = 0xFFFFFFFF;

// OLE is started by the first page and closed at tear-down.
static bool sOleStarted = false;

// The IM and video windows: stand-alone pages outside the page list.
static WebPage* sImPage = _null;
// A non-null record whose mHwnd is null is one whose window was destroyed elsewhere: WM_NCDESTROY
// clears mHwnd but leaves the record to be freed here.
static WebPage* sVideoPage = _null;

WebPage* ImPage() { return sImPage; }
WebPage* VideoPage() { return sVideoPage; }

// Log values: addresses are shown by their low 32 bits, as the logs always
// showed them.
static unsigned Low32(const void* pointer) { return (unsigned)(UINT_PTR)pointer; }

// force is only logged, 1 from ForceShowPage and 0 otherwise; page is dereferenced, so callers
// check it for null first.
static void LogPage(const _char* verb, WebPage* page, int force) {
    Log::Trace(L"[MC] %ls page 0x%x in window 0x%x, pagedone %d, ready %d, force %d", verb, Low32(page->mSite),
               Low32(page->mHwnd), page->mPageDone ? 1 : 0, page->mReady ? 1 : 0, force);
}

static bool IsVisibleWindow(HWND hwnd) { return hwnd != _null && ::IsWindowVisible(hwnd); }

// Focuses the deepest window of the first-child chain rather than the page window itself.
static void FocusInnermostChild(HWND hwnd) {
    if (hwnd == _null)
        return;
    // Each step asks for the first child of the window reached so far; siblings are never visited.
    for (HWND child = ::GetWindow(hwnd, GW_CHILD); child != _null; child = ::GetWindow(hwnd, GW_CHILD))
        hwnd = child;
    ::SetFocus(hwnd);
}

// The browser of a page is dropped together with its window, whoever
// destroys it (also a parent taking its children along).
static void ReleaseBrowser(WebPage* page) {
    // The active object is let go before the site it came from is destroyed, and mSite is cleared
    // before DestroyBrowser, so a message handled while it runs finds no site.
    page->mActiveObject.Reset();
    BrowserSite* site = page->mSite;
    page->mSite = _null;
    DestroyBrowser(site);
}

WebPage* PageOfWindow(HWND hwnd) {
    if (hwnd == _null)
        return _null;
    _char name[64];
    // The class is checked first because windows of other classes may keep something else in their
    // user data; a detached page window (user data 0) gives null.
    if (::GetClassNameW(hwnd, name, 64) == 0 || !StringPtr(name).Equals(_WEB_WINDOW_CLASS))
        return _null;
    return (WebPage*)::GetWindowLongPtrW(hwnd, GWLP_USERDATA);
}

// ---- showing and hiding -----------------------------------------------------

void ShowPage(WebPage* page) {
    if (page == _null)
        return;
    LogPage(L"Show", page, 0);
    // mShow records the wish even without a window; the window itself appears only once the page
    // is done or ready, otherwise the document-complete or before-script message calls ShowPage
    // again later.
    page->mShow = true;
    if (page->mHwnd != _null)
        ::ShowWindow(page->mHwnd, page->mPageDone || page->mReady ? SW_SHOW : SW_HIDE);
}

// Made on the first navigation (or when the page is shown whatever its
// state): a page waits hidden until its document is complete, so making the
// control when the page is made would only cost start-up time.
static BrowserSite* PageBrowser(WebPage* page) {
    // mBrowserTried makes this a single attempt: when CreateBrowser fails, mSite stays null and
    // later calls return null without retrying.
    if (page->mSite == _null && !page->mBrowserTried && page->mHwnd != _null) {
        page->mBrowserTried = true;
        page->mSite = CreateBrowser(page->mHwnd);
        page->mActiveObject = GetActiveObject(page->mSite);
        // Options switched off before the browser existed are replayed from mOptionsOff.
        for (_dword i = 0; i < page->mOptionsOff.Length(); i++)
            DisableOption(page->mSite, page->mOptionsOff[i]);
    }
    return page->mSite;
}

// Unlike ShowPage, it makes the browser if needed and shows the window whatever the page's state.
void ForceShowPage(WebPage* page) {
    if (page == _null)
        return;
    PageBrowser(page);
    LogPage(L"Show", page, 1);
    page->mShow = true;
    if (page->mHwnd != _null)
        ::ShowWindow(page->mHwnd, SW_SHOW);
}

void HidePage(WebPage* page) {
    if (page == _null)
        return;
    LogPage(L"Hide", page, 0);
    page->mShow = false;
    if (page->mHwnd != _null)
        ::ShowWindow(page->mHwnd, SW_HIDE);
}

void ShowPageWhenComplete(WebPage* page) {
    if (page == _null)
        return;
    LogPage(L"Show", page, 0);
    page->mShow = true;
    // Asks the browser whether its document is complete instead of relying on mPageDone, which
    // only pages with mEarlyShow ever set.
    if (page->mHwnd != _null)
        ::ShowWindow(page->mHwnd, IsDocumentComplete(page->mSite) || page->mReady ? SW_SHOW : SW_HIDE);
}

// Navigating is what first makes the browser, through PageBrowser; -1 for no page.
int NavigatePage(WebPage* page, StringPtr url) { return page != _null ? Navigate(PageBrowser(page), url) : -1; }

void DisablePageOption(WebPage* page, _char letter) {
    if (page == _null)
        return;
    // Remembered in mOptionsOff so a browser made later gets it too, and applied to the current
    // site, which may still be null.
    page->mOptionsOff += letter;
    DisableOption(page->mSite, letter);
}

// ---- the skinned frame of kinds 3 and 4 -----------------------------------

static int CaptionHeight(HWND hwnd) {
    TITLEBARINFO info = {};
    info.cbSize = sizeof(info);
    if (!::GetTitleBarInfo(hwnd, &info))
        return 0;
    // The system title bar's height; 0 when GetTitleBarInfo fails, which CalcFrame takes as no
    // title band to adjust.
    return info.rcTitleBar.bottom - info.rcTitleBar.top;
}

static void CalcFrame(WebPage* page, NCCALCSIZE_PARAMS* params) {
    RECT& r = params->rgrc[0];
    // Runs before DefWindowProc removes its own frame. With a 30-pixel title picture, mBorderWidth
    // 1, a dialog frame of 3 and a 23-pixel caption, the top moves down 30 + 1 - 3 - 23 = 5 and
    // the other sides move out 3 - 1 = 2.
    int caption = CaptionHeight(page->mHwnd);
    if (caption > 0)
        r.top += SkinImageHeight(page->mTitleImage) + page->mBorderWidth - ::GetSystemMetrics(SM_CYDLGFRAME) - caption;
    // With mBorderWidth equal to the dialog frame, as CreatePage sets it, d is 0 and the sides
    // keep the system's width.
    int d = ::GetSystemMetrics(SM_CXDLGFRAME) - page->mBorderWidth;
    r.left -= d;
    r.right += d;
    r.bottom += d;
}

static void FillRectColour(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
    RECT r = {left, top, right, bottom};
    // One brush per call, deleted at once, so no GDI object outlives the fill.
    HBRUSH brush = ::CreateSolidBrush(colour);
    ::FillRect(dc, &r, brush);
    ::DeleteObject(brush);
}

static void DrawImage(HDC dc, SkinImage* image, int x, int y, int width, int height) {
    if (image == _null || width <= 0 || height <= 0)
        return;
    // The frame is painted straight on the window DC, with no SkinSurface, so GDI+ draws the
    // picture here; SkinImagePixels decodes it on first use.
    Gdiplus::Graphics canvas(dc);
    canvas.DrawImage(SkinImagePixels(image), x, y, width, height);
}

// Paints the whole non-client area on the window DC, whose origin is the window's top-left corner:
// border strips, title band, window text and the close button in its normal or hover look.
// Everything is redrawn on each call, from NC paint, activation, mouse moves and title changes.
static void PaintFrame(WebPage* page, bool hover) {
    HWND hwnd = page->mHwnd;
    RECT window;
    if (!::GetWindowRect(hwnd, &window))
        return;
    HDC dc = ::GetWindowDC(hwnd);
    if (dc == _null)
        return;
    // GDI+ must be running before DrawImage makes its Graphics.
    StartGdiplus();
    int width = window.right - window.left, height = window.bottom - window.top;
    int border = page->mBorderWidth;
    COLORREF borderColour = SkinColour(page->mBorderColour);
    // Top, bottom, left and right strips, each mBorderWidth wide; the corners are filled twice.
    FillRectColour(dc, 0, 0, width, border, borderColour);
    FillRectColour(dc, 0, height - border, width, height, borderColour);
    FillRectColour(dc, 0, 0, border, height, borderColour);
    FillRectColour(dc, width - border, 0, width, height, borderColour);

    int titleHeight;
    if (page->mTitleImage != _null) {
        titleHeight = SkinImageHeight(page->mTitleImage);
        // The title picture keeps its own height and is stretched across the width inside the
        // border.
        DrawImage(dc, page->mTitleImage, border, border, width - 2 * border, titleHeight);
    } else {
        titleHeight = CaptionHeight(hwnd);
        if (titleHeight <= 0)
            titleHeight = 27;
        // Without a picture the band carries the border colour, so the
        // title stays readable over whatever the system left there.
        FillRectColour(dc, border, border, width - border, border + titleHeight, borderColour);
    }

    _char text[1025];
    int length = ::GetWindowTextW(hwnd, text, 1025);
    if (length > 0) {
        HFONT font = _null;
        // An empty face keeps the DC's current font; a height of 0 asks GDI for the default size.
        if (!page->mTitleFont.IsEmpty())
            font = ::CreateFontW(0, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, page->mTitleFont.Text());
        HGDIOBJ old = font != _null ? ::SelectObject(dc, font) : _null;
        ::SetTextColor(dc, SkinColour(page->mTitleColour));
        ::SetBkMode(dc, TRANSPARENT);
        // Text starts 8 pixels right and 4 pixels down from the band's corner; DT_NOPREFIX keeps
        // an & in the title from turning into an underline.
        RECT band = {border + 8, border + 4, width - 2 * border, border + titleHeight};
        ::DrawTextW(dc, text, length, &band, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
        // The old font goes back into the DC before the new one is deleted, since a font still
        // selected must not be deleted.
        if (font != _null) {
            ::SelectObject(dc, old);
            ::DeleteObject(font);
        }
    }

    // Index 1 is the hover look. Example: window width 400, border 1, mCloseRight 5, a 20x20
    // picture and mCloseTop 4 give right 394, so the button spans x 374 to 394 and y 5 to 25.
    SkinImage* close = page->mCloseImage[hover ? 1 : 0];
    if (close != _null) {
        int w = SkinImageWidth(close), h = SkinImageHeight(close);
        int right = width - page->mCloseRight - border;
        int top = page->mCloseTop + border;
        DrawImage(dc, close, right - w, top, w, h);
        // Stored in window coordinates for OverClose; with no picture mCloseRect keeps its last
        // value, and the zero rectangle CreatePage sets never passes OverClose's strict test.
        page->mCloseRect = {right - w, top, right, top + h};
    }
    ::ReleaseDC(hwnd, dc);
}

// A screen point strictly inside the close button.
static bool OverClose(WebPage* page, POINT screen) {
    RECT window;
    if (!::GetWindowRect(page->mHwnd, &window))
        return false;
    // The screen point becomes window coordinates, the ones PaintFrame stored the rectangle in.
    int x = screen.x - window.left, y = screen.y - window.top;
    const RECT& r = page->mCloseRect;
    return x > r.left && x < r.right && y > r.top && y < r.bottom;
}

static LRESULT CloseHidden(WebPage* page, WPARAM wparam, LPARAM lparam) {
    // Hides rather than destroys, then tells the owner through _WM_PAGE_HIDDEN, passing the
    // original wParam and lParam on.
    HidePage(page);
    if (page->mOwner != _null)
        ::SendMessageW(page->mOwner, _WM_PAGE_HIDDEN, wparam, lparam);
    return 0;
}

// The docked video window stays inside the owner's window rectangle, below
// the owner's title band.
static void KeepInsideOwner(WebPage* page, WINDOWPOS* pos) {
    // Nothing is clamped while the owner is minimised or when the move carries SWP_NOMOVE, since
    // the position is then not changing.
    if (page->mOwner == _null || (pos->flags & SWP_NOMOVE) != 0 || ::IsIconic(page->mOwner))
        return;
    RECT owner;
    if (!::GetWindowRect(page->mOwner, &owner))
        return;
    int width = pos->cx, height = pos->cy;
    // With SWP_NOSIZE, cx and cy carry no size, so the current one is read.
    if ((pos->flags & SWP_NOSIZE) != 0) {
        RECT self;
        ::GetWindowRect(page->mHwnd, &self);
        width = self.right - self.left;
        height = self.bottom - self.top;
    }
    // A maximised owner adds a 10-pixel margin. Example: owner (0,0)-(1000,700) maximised, page
    // 300x200 moved to (900,20): x becomes 1000 - 10 - 300 = 690, and y, above 0 + 10 + 50 = 60,
    // becomes 60.
    int g = ::IsZoomed(page->mOwner) ? 10 : 0;
    // Right and bottom first: when the window is larger than the owner, its
    // title band stays reachable.
    if (pos->x + width > owner.right - g)
        pos->x = owner.right - g - width;
    if (pos->y + height + g > owner.bottom)
        pos->y = owner.bottom - g - height;
    if (pos->x < owner.left + g)
        pos->x = owner.left + g;
    if (pos->y < owner.top + g + 50)
        pos->y = owner.top + g + 50;
}

// Frame behaviour of standalone and docked pages: true with result set when the message is fully
// handled, false to let it reach DefWindowProc, even after acting on it, as for mouse moves and
// position changes.
static bool HandleFramedMessage(WebPage* page, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    HWND hwnd = page->mHwnd;
    switch (message) {
    case WM_CLOSE:
        // Without mHideOnClose the close goes on to DefWindowProc, which destroys the window.
        if (!page->mHideOnClose)
            return false;
        result = CloseHidden(page, wparam, lparam);
        return true;
    case WM_CONTEXTMENU:
    case WM_NCRBUTTONDOWN:
        ::SendMessageW(hwnd, WM_CANCELMODE, 0, 0);
        result = 0;
        return true;
    case WM_NCHITTEST:
        result = ::DefWindowProcW(hwnd, message, wparam, lparam);
        // The system's minimise, maximise and close buttons answer as caption, so clicking them
        // acts on the title bar; the skin's close button is found by OverClose instead.
        if (result == HTMINBUTTON || result == HTMAXBUTTON || result == HTCLOSE)
            result = HTCAPTION;
        return true;
    case WM_NCCALCSIZE:
        // lParam points to NCCALCSIZE_PARAMS only when wParam is TRUE; otherwise it is a plain
        // RECT left to DefWindowProc.
        if (wparam == TRUE)
            CalcFrame(page, (NCCALCSIZE_PARAMS*)lparam);
        result = ::DefWindowProcW(hwnd, message, wparam, lparam);
        return true;
    case WM_NCPAINT:
        PaintFrame(page, false);
        result = 0;
        return true;
    case WM_NCACTIVATE:
        PaintFrame(page, false);
        // Returning 1 without DefWindowProc lets activation go ahead while keeping the system's
        // caption from being painted over the skin.
        result = 1;
        return true;
    case WM_NCMOUSEMOVE:
    case WM_NCMOUSELEAVE: {
        POINT point;
        // WM_NCMOUSEMOVE carries screen coordinates, sign-extended by the short casts for monitors
        // left of or above the primary one; WM_NCMOUSELEAVE carries none, so the cursor is read.
        if (message == WM_NCMOUSEMOVE) {
            point.x = (short)LOWORD(lparam);
            point.y = (short)HIWORD(lparam);
        } else {
            ::GetCursorPos(&point);
        }
        PaintFrame(page, OverClose(page, point));
        return false;
    }
    case WM_NCLBUTTONDOWN: {
        POINT point = {(short)LOWORD(lparam), (short)HIWORD(lparam)};
        // Clicks outside the close button go on to DefWindowProc, so dragging by the title still
        // works.
        if (!OverClose(page, point))
            return false;
        if (page->mHideOnClose)
            result = CloseHidden(page, wparam, lparam);
        else
            result = ::DefWindowProcW(hwnd, WM_CLOSE, 0, 0);
        return true;
    }
    case WM_WINDOWPOSCHANGING:
        if (page->mKind == _PAGE_DOCKED)
            KeepInsideOwner(page, (WINDOWPOS*)lparam);
        return false;
    case WM_WINDOWPOSCHANGED:
        // The offset from the owner is remembered after every move, so FollowOwner can carry the
        // page along with the owner.
        if (page->mKind == _PAGE_DOCKED && page->mOwner != _null && !::IsIconic(page->mOwner)) {
            RECT owner, self;
            if (::GetWindowRect(page->mOwner, &owner) && ::GetWindowRect(hwnd, &self)) {
                page->mOffsetX = self.left - owner.left;
                page->mOffsetY = self.top - owner.top;
            }
        }
        return false;
    case WM_SYSCOMMAND:
        // The low four bits of the command are masked off before comparing; the restore is
        // reported to the owner as _WM_PAGE_HIDDEN with SC_RESTORE in wParam and still goes on to
        // DefWindowProc.
        if ((wparam & 0xFFF0) == SC_RESTORE) {
            Log::Trace(L"webpage restored, clear blur");
            if (page->mOwner != _null)
                ::SendMessageW(page->mOwner, _WM_PAGE_HIDDEN, SC_RESTORE, lparam);
        }
        return false;
    case _WM_PAGE_NEW_MESSAGE:
        // The owner hears of the message only when the page is not the visible foreground window;
        // either way a hidden page is shown minimised and flashed.
        if (::GetForegroundWindow() == hwnd && ::IsWindowVisible(hwnd)) {
            Log::Trace(L"webpage got new msg, but window foreground");
        } else {
            Log::Trace(L"webpage got new msg");
            if (page->mOwner != _null)
                ::SendMessageW(page->mOwner, _WM_PAGE_NEW_MESSAGE, wparam, lparam);
        }
        if (!::IsWindowVisible(hwnd))
            ::ShowWindow(hwnd, SW_SHOWMINIMIZED);
        ::FlashWindow(hwnd, TRUE);
        result = 0;
        return true;
    case _WM_PAGE_NAME: {
        // wParam is the title text or 0; the suffix is added, the owner gets the original wParam,
        // and the frame is repainted because it draws the title itself.
        String title = wparam != 0 ? String((const _char*)wparam) : String();
        title += page->mTitleSuffix;
        ::SetWindowTextW(hwnd, title.Text());
        if (page->mOwner != _null)
            ::SendMessageW(page->mOwner, _WM_PAGE_NAME, wparam, lparam);
        PaintFrame(page, false);
        result = 0;
        return true;
    }
    case _WM_PAGE_CONSOLE:
        // wParam is the console text; the message still goes on to DefWindowProc afterwards.
        Log::Trace(L"[MC] WEB 0x%x LOG: %ls", Low32(page->mSite), ConsoleLogText((const _char*)wparam).Text());
        return false;
    }
    return false;
}

static void FocusAfterShow(WebPage* page) {
    // A popup hands focus back to its visible owner, so showing a floating page does not take the
    // keyboard from it.
    if (page->mKind == _PAGE_POPUP && IsVisibleWindow(page->mOwner))
        ::SetFocus(page->mOwner);
}

static LRESULT CALLBACK PageWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // CreatePage stores the record right after CreateWindowExW, so messages sent during creation
    // find no page and go straight to DefWindowProc.
    WebPage* page = (WebPage*)::GetWindowLongPtrW(hwnd, GWLP_USERDATA);
    // WM_NCDESTROY is the last message: the record is detached and its browser released, but the
    // record survives for its holder to free with DestroyPage, seeing mHwnd null. page stays set
    // for the rest of this call.
    if (message == WM_NCDESTROY && page != _null) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        ReleaseBrowser(page);
        page->mHwnd = _null;
    }
    // A page without its browser yet (or one that could not be made) still
    // answers as a page: only the browser's own events need it.
    if (page == _null)
        return ::DefWindowProcW(hwnd, message, wparam, lparam);

    switch (message) {
    case WM_SIZE:
        // The browser follows the window's client size, taken from the low and high words of
        // lParam.
        SetSize(page->mSite, LOWORD(lparam), HIWORD(lparam));
        break;
    // Painting is left to the browser; the update region is only validated so WM_PAINT stops
    // coming.
    case WM_PAINT: {
        PAINTSTRUCT paint;
        ::BeginPaint(hwnd, &paint);
        ::EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_MOUSEACTIVATE:
        // A click on a popup focuses its visible owner instead; other pages take focus themselves.
        // DefWindowProc still decides the activation.
        if (page->mKind == _PAGE_POPUP && IsVisibleWindow(page->mOwner))
            ::SetFocus(page->mOwner);
        else
            ::SetFocus(hwnd);
        break;
    case _WM_BEFORE_NAVIGATE:
        // Only a page that was ready resets its states and calls its hook; a navigation before the
        // first completion changes nothing.
        if (page->mReady) {
            page->mReady = false;
            page->mPageDone = false;
            if (page->mOnBeforeNavigate != _null)
                page->mOnBeforeNavigate(page);
        }
        return 0;
    case _WM_NAVIGATE_COMPLETE:
        if (page->mOnNavigateComplete != _null)
            page->mOnNavigateComplete(page);
        return 0;
    case _WM_DOCUMENT_COMPLETE:
        // Pages with a first-complete hook are marked ready here, once; the hook itself runs only
        // if the browser reports its document complete at that moment.
        if (!page->mReady && page->mOnFirstComplete != _null) {
            if (IsDocumentComplete(page->mSite))
                page->mOnFirstComplete(page);
            page->mReady = true;
        }
        // A page asked to show but still hidden goes through ShowPage, which shows it only if it
        // is ready or done by now.
        if (page->mShow && !::IsWindowVisible(hwnd)) {
            Log::Trace(L"[MC] Page 0x%x ready in window 0x%x, doc ready %d", Low32(page->mSite), Low32(hwnd),
                       IsDocumentComplete(page->mSite) ? 1 : 0);
            ShowPage(page);
            FocusAfterShow(page);
        }
        return 0;
    case _WM_NAVIGATE_ERROR:
        Log::Trace(L"[MC] Page 0x%x visit error, pagedone %d, ready %d", Low32(page->mSite), page->mPageDone ? 1 : 0,
                   page->mReady ? 1 : 0);
        return 0;
    case _WM_BEFORE_SCRIPT_EXECUTE:
        // The before-script point lets a page appear before its document completes, but only pages
        // with mEarlyShow, which CreatePage leaves false, use it.
        if (!page->mEarlyShow) {
            Log::Trace(L"[MC] Start to load page, but not shown");
            return 0;
        }
        page->mPageDone = true;
        if (page->mShow && !::IsWindowVisible(hwnd)) {
            Log::Trace(L"[MC] Page 0x%x done in window 0x%x, show is %d", Low32(page->mSite), Low32(hwnd),
                       page->mShow ? 1 : 0);
            ShowPage(page);
            FocusAfterShow(page);
        }
        return 0;
    case WM_ERASEBKGND:
    // Swallowing the wheel keeps DefWindowProc from passing it on to the parent window.
    case WM_MOUSEWHEEL:
        return 0;
    case WM_CLOSE:
        // Kinds numbered up to _PAGE_POPUP send the close to their owner instead of closing
        // themselves; without an owner they close normally.
        if (page->mKind <= _PAGE_POPUP && page->mOwner != _null) {
            ::SendMessageW(page->mOwner, WM_CLOSE, wparam, lparam);
            return 0;
        }
        break;
    }

    // Messages the switch above breaks out of, such as size, mouse activation and close, also
    // reach the frame handling.
    if (page->mKind == _PAGE_STANDALONE || page->mKind == _PAGE_DOCKED) {
        LRESULT result = 0;
        if (HandleFramedMessage(page, message, wparam, lparam, result))
            return result;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---- creation and destruction -------------------------------------------------

static bool OfferKeyToPage(MSG& message) {
    // Installed as gKeyDownFilter by CreatePage; what RouteKeyDown returns is ignored.
    RouteKeyDown(message);
    // The key goes on to TranslateMessage and its window in any case.
    return false;
}

static bool RegisterPageClass() {
    static bool registered = false;
    if (registered)
        return true;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = PageWindowProc;
    wc.hInstance = ::GetModuleHandleW(_null);
    wc.hCursor = ::LoadCursorW(_null, (LPCWSTR)IDC_ARROW);
    wc.lpszClassName = _WEB_WINDOW_CLASS;
    // An existing class counts as registered; a real failure leaves the flag false, so the next
    // call tries again.
    registered = ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return registered;
}

// Returns a new record even when the window cannot be made (mHwnd null, error logged), so the
// caller owns it either way and frees it with DestroyPage. For popup and docked pages x and y are
// offsets from the owner's window rectangle, kept in mOffsetX and mOffsetY.
WebPage* CreatePage(int kind, HWND owner, int x, int y, int width, int height) {
    if (!sOleStarted) {
        // Only a successful OleInitialize sets the flag, so a failure is tried again by the next
        // page and ClosePageApartment undoes only what succeeded.
        sOleStarted = SUCCEEDED(::OleInitialize(_null));
        gKeyDownFilter = OfferKeyToPage;
    }
    RegisterPageClass();

    WebPage* page = new WebPage();
    page->mHwnd = _null;
    page->mSite = _null;
    page->mBrowserTried = false;
    page->mKind = kind;
    page->mOwner = owner;
    page->mHideOnClose = false;
    page->mWasVisible = false;
    page->mTopmost = false;
    page->mOffsetX = x;
    page->mOffsetY = y;
    page->mWidth = width;
    page->mHeight = height;
    page->mReady = false;
    page->mPageDone = false;
    // A page starts meant to appear once it is ready, unless hidden explicitly.
    page->mShow = true;
    page->mEarlyShow = false;
    page->mOnBeforeNavigate = _null;
    page->mOnNavigateComplete = _null;
    page->mOnFirstComplete = _null;
    // Until ApplySkin, the border matches the system dialog frame, so CalcFrame leaves the sides
    // alone.
    page->mBorderWidth = ::GetSystemMetrics(SM_CXDLGFRAME);
    page->mBorderColour = 0xA9D6DB;
    page->mTitleColour = 0xFFFFFF;
    page->mTitleFont = L"幼圆";
    page->mTitleImage = _null;
    page->mCloseTop = 0;
    page->mCloseRight = 0;
    page->mCloseImage[0] = page->mCloseImage[1] = _null;
    page->mCloseRect = {0, 0, 0, 0};

    DWORD style = 0, exStyle = 0;
    HWND parent = _null;
    switch (kind) {
    case _PAGE_CHILD:
        style = WS_CHILD | WS_VISIBLE;
        parent = owner;
        break;
    case _PAGE_TOOL:
        // A parent without WS_CHILD makes the owner window the tool page's owner, not its parent.
        style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
        exStyle = WS_EX_TOOLWINDOW;
        parent = owner;
        break;
    case _PAGE_POPUP:
        // Made hidden: ShowPage below decides when it appears. A floating
        // window made visible and hidden again at once would flash.
        style = WS_POPUP;
        exStyle = WS_EX_TOOLWINDOW;
        break;
    case _PAGE_DOCKED:
        // Made with no parent or owner window; mOwner is only used by this file's own code.
        exStyle = WS_EX_TOOLWINDOW;
        break;
    // Standalone pages get style 0, an overlapped top-level window, made hidden.
    default:
        break;
    }
    if ((kind == _PAGE_POPUP || kind == _PAGE_DOCKED) && owner != _null) {
        RECT r;
        // Offsets become screen coordinates; if the owner's rectangle cannot be read, they are
        // taken as screen coordinates unchanged.
        if (::GetWindowRect(owner, &r)) {
            x += r.left;
            y += r.top;
        }
    }

    page->mHwnd = ::CreateWindowExW(exStyle, _WEB_WINDOW_CLASS, L"", style, x, y, width, height, parent, _null,
                                    ::GetModuleHandleW(_null), _null);
    if (page->mHwnd == _null) {
        Log::Error(L"[MC] Cannot create a web window, kind %d, error %d", kind, (int)::GetLastError());
        // The windowless page is returned anyway; the show, hide and browser functions here check
        // mHwnd.
        return page;
    }
    ::SetWindowLongPtrW(page->mHwnd, GWLP_USERDATA, (LONG_PTR)page);
    // Standalone pages stay hidden until a caller shows them; a child page, made with WS_VISIBLE,
    // is hidden again by ShowPage until it is ready or done.
    if (kind != _PAGE_STANDALONE)
        ShowPage(page);
    return page;
}

void DestroyPage(WebPage* page) {
    if (page == _null)
        return;
    // The browser goes before the window, and the record is detached first, so the WM_NCDESTROY
    // that DestroyWindow sends finds no page and releases nothing twice.
    ReleaseBrowser(page);
    HWND hwnd = page->mHwnd;
    if (hwnd != _null) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        page->mHwnd = _null;
        // The handle may be stale when the window was destroyed elsewhere.
        if (::IsWindow(hwnd))
            ::DestroyWindow(hwnd);
    }
    FreeSkinImage(page->mTitleImage);
    FreeSkinImage(page->mCloseImage[0]);
    FreeSkinImage(page->mCloseImage[1]);
    delete page;
}

// ---- the page list ------------------------------------------------------------

Array<PageEntry>& PageList() {
    // Made on first use; DestroyPage never touches it, so entries must be removed before their
    // pages are destroyed.
    static Array<PageEntry> sPages;
    return sPages;
}

static Array<PageEntry>& Pages() { return PageList(); }

void AddMainPage(WebPage* page) {
    if (page == _null)
        return;
    for (PageEntry& entry : Pages())
        if (entry.mPage == page) {
            entry.mId = -1;
            return;
        }
    PageEntry entry = {-1, page};
    Pages().Append(entry);
}

WebPage* FindMainPage() {
    // The first entry with id -1 wins.
    for (const PageEntry& entry : Pages())
        if (entry.mId == -1)
            return entry.mPage;
    return _null;
}

// Shows every entry with this id and hides all others, the main page included. Without a match and
// with create, a child page filling the owner's client area is made, navigated, shown and listed;
// without create, null is returned with every page hidden.
WebPage* ShowPageById(HWND owner, int id, StringPtr url, PageCallback onFirstComplete, bool create) {
    WebPage* found = _null;
    for (const PageEntry& entry : Pages()) {
        if (entry.mId == id) {
            Log::Trace(L"[MC] Show web page id %d", id);
            ShowPage(entry.mPage);
            FocusInnermostChild(entry.mPage != _null ? entry.mPage->mHwnd : _null);
            found = entry.mPage;
        } else {
            Log::Trace(L"[MC] Hide web page id %d", entry.mId);
            HidePage(entry.mPage);
        }
    }
    if (found != _null || !create)
        return found;

    RECT client = {0, 0, 0, 0};
    if (owner != _null)
        ::GetClientRect(owner, &client);
    WebPage* page = CreatePage(_PAGE_CHILD, owner, 0, 0, client.right, client.bottom);
    if (!url.IsEmpty()) {
        Log::Trace(L"[MC] Show web page at: %ls", url.Text());
        NavigatePage(page, url);
    }
    MainWindow::Instance().mShowLogo = true;
    ShowPage(page);
    page->mOnFirstComplete = onFirstComplete;
    FocusInnermostChild(page->mHwnd);
    PageEntry entry = {id, page};
    Pages().Append(entry);
    return page;
}

void ResizePages(int width, int height) {
    // Every listed page, the main one too, is placed at the owner's origin at this size.
    for (const PageEntry& entry : Pages())
        if (entry.mPage != _null && entry.mPage->mHwnd != _null)
            ::MoveWindow(entry.mPage->mHwnd, 0, 0, width, height, TRUE);
}

void ReloadVisiblePage() {
    for (const PageEntry& entry : Pages())
        if (entry.mPage != _null && IsVisibleWindow(entry.mPage->mHwnd)) {
            Reload(entry.mPage->mSite);
            return;
        }
}

void DestroyPageByWindow(HWND hwnd) {
    Array<PageEntry>& pages = Pages();
    // Walks backwards so RemoveAt never shifts an entry not yet visited, and removes each entry
    // before destroying its page, also when a window is listed more than once.
    for (_dword i = pages.Length(); i > 0; i--) {
        WebPage* page = pages[i - 1].mPage;
        if (page != _null && page->mHwnd == hwnd) {
            pages.RemoveAt(i - 1);
            DestroyPage(page);
        }
    }
}

void DestroyAllPages() {
    // Taken out first: destroying a page must not find it listed.
    Array<PageEntry> pages = Pages();
    Pages().Clear();
    // DestroyPage does not touch the list, so this copy is the only holder left.
    for (const PageEntry& entry : pages)
        DestroyPage(entry.mPage);
}

void RemovePage(WebPage* page) {
    Array<PageEntry>& pages = Pages();
    // Drops every entry of the page without destroying it; the caller keeps ownership.
    for (_dword i = pages.Length(); i > 0; i--)
        if (pages[i - 1].mPage == page)
            pages.RemoveAt(i - 1);
}

// The main page's hooks, each handing the page to the launcher services.
static void MainPageBeforeNavigate(WebPage* page) { LauncherServices().PageBeforeNavigate(page); }
static void MainPageNavigateComplete(WebPage* page) { LauncherServices().PageNavigateComplete(page); }
static void MainPageFirstComplete(WebPage* page) { LauncherServices().PageFirstComplete(page); }

void SetupMainPage(WebPage* page) {
    if (page == _null)
        return;
    // Hooks and options live in the record, so each recreated main page needs them set again.
    page->mOnBeforeNavigate = MainPageBeforeNavigate;
    page->mOnNavigateComplete = MainPageNavigateComplete;
    page->mOnFirstComplete = MainPageFirstComplete;
    DisablePageOption(page, L's');
    DisablePageOption(page, L'a');
    DisablePageOption(page, L'm');
    DisablePageOption(page, L'c');
}

// With restart the main page is destroyed and made anew at the same place and size before
// navigating; without it, the existing page navigates. Null when no main page is listed.
WebPage* NavigateMainPage(StringPtr url, bool restart) {
    WebPage* page = FindMainPage();
    if (page == _null)
        return _null;
    if (restart) {
        HWND parent = page->mHwnd != _null ? ::GetParent(page->mHwnd) : _null;
        RECT r = {0, 0, 0, 0};
        if (page->mHwnd != _null) {
            ::GetWindowRect(page->mHwnd, &r);
            if (parent != _null)
                ::MapWindowPoints(_null, parent, (POINT*)&r, 2);
        }
        int kind = page->mKind;
        HWND owner = page->mOwner;
        HWND old = page->mHwnd;
        if (old != _null) {
            // Destroying by window also drops every list entry of that window.
            DestroyPageByWindow(old);
        } else {
            RemovePage(page);
            DestroyPage(page);
        }
        // A child page is made again in its parent; a page without one
        // (which only a frame window's popup is) keeps its owner and kind.
        if (parent != _null)
            page = CreatePage(_PAGE_CHILD, parent, r.left, r.top, r.right - r.left, r.bottom - r.top);
        else
            page = CreatePage(kind == _PAGE_CHILD ? _PAGE_POPUP : kind, owner, 0, 0, r.right - r.left,
                              r.bottom - r.top);
        SetupMainPage(page);
        AddMainPage(page);
        // A top-level page is made at 0,0 and moved afterwards, because r is already in screen
        // coordinates and CreatePage would add the owner's position for popup and docked kinds.
        if (parent == _null && page->mHwnd != _null)
            ::SetWindowPos(page->mHwnd, _null, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // A frame that carried the old page carries the new one.
        for (int i = 0; i < _FRAME_COUNT; i++) {
            FrameWindow* frame = FrameWindow::At(i);
            // Frames hold the window handle, not the record; a new page without a window leaves
            // them holding null.
            if (frame != _null && old != _null && frame->mEmbeddedPage == old)
                frame->mEmbeddedPage = page->mHwnd;
        }
    }
    NavigatePage(page, url);
    return page;
}

// ---- keyboard -----------------------------------------------------------------

bool RouteKeyDown(const MSG& message) {
    if (message.message != WM_KEYDOWN)
        return false;
    for (HWND hwnd = message.hwnd; hwnd != _null; hwnd = ::GetParent(hwnd)) {
        _char name[64];
        if (::GetClassNameW(hwnd, name, 64) == 0 || !StringPtr(name).Equals(_WEB_WINDOW_CLASS))
            continue;
        WebPage* page = (WebPage*)::GetWindowLongPtrW(hwnd, GWLP_USERDATA);
        if (page != _null && page->mActiveObject) {
            MSG copy = message;
            page->mActiveObject->TranslateAccelerator(&copy);
        }
        return true;
    }
    return false;
}

// ---- the IM and video windows -----------------------------------------------

static void ApplySkin(WebPage* page, _dword borderColour, _dword titleColour, StringPtr font, StringPtr suffix,
                      StringPtr titleBackground, const PopupCloseButton& close) {
    page->mBorderColour = borderColour;
    page->mTitleColour = titleColour;
    page->mTitleFont = font;
    page->mTitleSuffix = suffix;
    FreeSkinImage(page->mTitleImage);
    if (!titleBackground.IsEmpty())
        page->mTitleImage = LoadSkinImage(titleBackground);
    const String* images[2] = {&close.mImage, &close.mHoverImage};
    for (int i = 0; i < 2; i++) {
        FreeSkinImage(page->mCloseImage[i]);
        if (!images[i]->IsEmpty())
            page->mCloseImage[i] = LoadSkinImage(*images[i]);
    }
    page->mCloseTop = close.mTop;
    page->mCloseRight = close.mRight;
    // SWP_FRAMECHANGED sends WM_NCCALCSIZE, so CalcFrame runs again with the new title height.
    if (page->mHwnd != _null)
        // The frame's size depends on the title picture.
        ::SetWindowPos(page->mHwnd, _null, 0, 0, 0, 0,
                       SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The first call with a URL makes the IM page, hidden; later calls toggle it: visible and not
// minimised becomes hidden, otherwise it is moved, shown, restored and brought forward. recreate
// destroys the old page first.
void ToggleImWindow(StringPtr url, StringPtr title, bool recreate) {
    MainWindow& main = MainWindow::Instance();
    if (recreate && sImPage != _null) {
        DestroyPage(sImPage);
        sImPage = _null;
    }
    const ImWindowSettings& im = WindowSettings::Instance().mIm;
    int x = im.mX, y = im.mY, width = im.mWidth, height = im.mHeight;
    // A saved (0,0) means no position: the window goes under the main window's IM item, pulled
    // left to stay 6 pixels inside the main window's right edge. Example: item left 700, width
    // 300, main right 900: 1000 > 894, so x = 594.
    if (x == 0 && y == 0) {
        RECT item, window = {0, 0, 0, 0};
        if (main.Handle() != _null)
            ::GetWindowRect(main.Handle(), &window);
        if (main.GetItemScreenRect(_CMD_IM, item) && item.left >= 0 && item.bottom > 0) {
            x = item.left + width > window.right - 6 ? window.right - width - 6 : item.left;
            y = item.bottom;
        } else {
            x = ::GetSystemMetrics(SM_CXSCREEN) - width - 30;
            y = 60;
        }
    }

    if (sImPage != _null && sImPage->mHwnd != _null) {
        HWND hwnd = sImPage->mHwnd;
        if (::IsWindowVisible(hwnd) && !::IsIconic(hwnd)) {
            HidePage(sImPage);
        } else {
            main.StopBlink();
            ::MoveWindow(hwnd, x, y, width, height, TRUE);
            ShowPage(sImPage);
            ::ShowWindow(hwnd, SW_RESTORE);
            ::SetForegroundWindow(hwnd);
        }
        return;
    }
    // Without a URL nothing is made; an existing record reaches here only when its window is gone.
    if (url.IsEmpty())
        return;
    // A record whose window was lost is replaced.
    DestroyPage(sImPage);
    sImPage = _null;
    Log::Trace(L"[MC] Open IM window: %ls, %ls, xy(%d, %d), wh(%d, %d)", url.Text(), title.Text(), x, y, width,
               height);
    // Standalone, so x and y are screen coordinates.
    WebPage* page = CreatePage(_PAGE_STANDALONE, main.Handle(), x, y, width, height);
    sImPage = page;
    ApplySkin(page, im.mBorderColour, im.mTitleColour, im.mTitleFont, im.mTitleSuffix, im.mTitleBackground, im.mClose);
    DisablePageOption(page, L'm');
    DisablePageOption(page, L's');
    DisablePageOption(page, L'c');
    // Closing hides the page and keeps it loaded for the next toggle.
    page->mHideOnClose = true;
    if (page->mHwnd != _null)
        ::SetWindowTextW(page->mHwnd, title.Text());
    NavigatePage(page, url);
    // With mShow false, the document completing will not show it; the next toggle does.
    HidePage(page);
    if (main.Handle() != _null)
        ::SetFocus(main.Handle());
}

void HideImWindow() {
    if (sImPage != _null && IsVisibleWindow(sImPage->mHwnd))
        HidePage(sImPage);
}

bool OpenVideoWindow(int x, int y, int width, int height, StringPtr title, StringPtr url) {
    if (url.IsEmpty())
        return false;
    // The handle may be stale, so a live window is checked before it is reused.
    if (sVideoPage != _null && sVideoPage->mHwnd != _null && ::IsWindow(sVideoPage->mHwnd)) {
        ForceShowPage(sVideoPage);
        ::ShowWindow(sVideoPage->mHwnd, SW_RESTORE);
        ::SetForegroundWindow(sVideoPage->mHwnd);
        return true;
    }
    // A video window closed by the player left its record behind.
    DestroyPage(sVideoPage);
    sVideoPage = _null;
    MainWindow& main = MainWindow::Instance();
    const VideoWindowSettings& video = WindowSettings::Instance().mVideo;
    // Docked, so x and y are offsets from the main window's rectangle.
    WebPage* page = CreatePage(_PAGE_DOCKED, main.Handle(), x, y, width, height);
    sVideoPage = page;
    ApplySkin(page, video.mBorderColour, video.mTitleColour, video.mTitleFont, L"", video.mTitleBackground,
              video.mClose);
    DisablePageOption(page, L'm');
    DisablePageOption(page, L's');
    DisablePageOption(page, L'c');
    if (page->mHwnd != _null)
        ::SetWindowTextW(page->mHwnd, title.Text());
    NavigatePage(page, url);
    SetVideoTopmost(true);
    // Shown at once, without waiting for the document.
    ForceShowPage(page);
    if (main.Handle() != _null)
        ::SetFocus(main.Handle());
    return true;
}

void SetVideoTopmost(bool on) {
    WebPage* page = sVideoPage;
    // mTopmost remembers the last state, so repeated calls skip SetWindowPos.
    if (page == _null || page->mHwnd == _null || page->mTopmost == on)
        return;
    ::SetWindowPos(page->mHwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    page->mTopmost = on;
}

// Puts the docked video window back at its remembered offset from the owner, keeping its size.
void FollowOwner() {
    WebPage* page = sVideoPage;
    if (page == _null || page->mHwnd == _null || page->mKind != _PAGE_DOCKED || page->mOwner == _null)
        return;
    RECT owner, self;
    if (!::GetWindowRect(page->mOwner, &owner) || !::GetWindowRect(page->mHwnd, &self))
        return;
    ::MoveWindow(page->mHwnd, owner.left + page->mOffsetX, owner.top + page->mOffsetY, self.right - self.left,
                 self.bottom - self.top, TRUE);
}

void DestroyImAndVideo() {
    // DestroyPage accepts null, so either window may be missing.
    DestroyPage(sImPage);
    sImPage = _null;
    DestroyPage(sVideoPage);
    sVideoPage = _null;
}

// ---- the boss key ----------------------------------------------------------

// The boss toggle: the IM window remembers whether it was up and comes back
// so; the video window is closed (its media would keep playing).
void BossTogglePages(bool hide) {
    WebPage* im = sImPage;
    if (hide) {
        if (im != _null) {
            // Visibility is read before hiding, so a second hide in a row records false.
            im->mWasVisible = IsVisibleWindow(im->mHwnd);
            HidePage(im);
        }
        DestroyPage(sVideoPage);
        sVideoPage = _null;
        return;
    }
    if (im != _null && im->mWasVisible)
        ForceShowPage(im);
    if (sVideoPage != _null && sVideoPage->mWasVisible)
        ForceShowPage(sVideoPage);
}

// Undoes CreatePage's start only if OleInitialize succeeded, clearing the key filter too; the next
// CreatePage starts OLE again.
void ClosePageApartment() {
    if (!sOleStarted)
        return;
    sOleStarted = false;
    gKeyDownFilter = _null;
    ::OleUninitialize();
}
