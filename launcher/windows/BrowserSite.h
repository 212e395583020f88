// The container that embeds the Internet Explorer WebBrowser control in a
// page window: creates the control in place, answers the control's questions
// about its host, gives page scripts the small `window.external` object and
// turns the control's events into window messages for the host window.
//
// The site holds no page policy; the page window decides when a page is
// shown from the messages below.
#pragma once

#include "common/Array.h"
#include "common/String.h"
#include "launcher/windows/ComScoped.h"

#include <windows.h>
#include <oleidl.h>

class BrowserSite;

// Messages sent (SendMessage, no parameters) to the host window for the
// control's events, sub-frames included: WM_USER + the event's DISPID.
const UINT _WM_BEFORE_NAVIGATE = WM_USER + 250;        // 1274
const UINT _WM_NAVIGATE_COMPLETE = WM_USER + 252;      // 1276
const UINT _WM_DOCUMENT_COMPLETE = WM_USER + 259;      // 1283
const UINT _WM_NAVIGATE_ERROR = WM_USER + 271;         // 1295
const UINT _WM_BEFORE_SCRIPT_EXECUTE = WM_USER + 290;  // 1314

// Messages sent to the host window's top-level ancestor for the page's
// `window.external` calls: getNewMsg (0, 0), getGsName (text, 1) and
// consoleMsg (text, 0). The text is valid only during the call.
const UINT _WM_PAGE_NEW_MESSAGE = 1224;
const UINT _WM_PAGE_NAME = 1225;
const UINT _WM_PAGE_CONSOLE = 1226;

// A page's console text as it may go into a log line: control characters
// written as "\xNN" escapes (a page cannot start lines of its own or hide
// text) and at most _CONSOLE_LOG_UNITS characters of the text.
const _dword _CONSOLE_LOG_UNITS = 1023;
String ConsoleLogText(const _char* text);

// DISPIDs of the external object.
const DISPID _DISPID_GET_NEW_MSG = 8000;
const DISPID _DISPID_GET_GS_NAME = 8001;
const DISPID _DISPID_CONSOLE_MSG = 8002;
const DISPID _DISPID_ISMC = 8003;

// One name/value pair read from the document.
struct ElementPair {
    String mName;
    String mValue;
};

// Creates the control in place, filling hostWindow's client area, and
// connects its events; null when the control cannot be created or embedded
// (OLE must be initialised on this thread).
BrowserSite* CreateBrowser(HWND hostWindow);
// Detaches and closes the control and drops the site. No-op for null. No
// message reaches the host window afterwards.
void DestroyBrowser(BrowserSite* site);

// 0 when the navigation was started; -1 without a site or browser, -5 when
// the control has no IWebBrowser2, -6 when the address cannot be allocated.
int Navigate(BrowserSite* site, StringPtr url);
// The control's ready state is READYSTATE_COMPLETE.
bool IsDocumentComplete(BrowserSite* site);
// The current address, at most 1023 characters; empty when unavailable.
String GetLocation(BrowserSite* site);
void SetSize(BrowserSite* site, int width, int height);
// Refresh followed by Stop.
void Reload(BrowserSite* site);
// The control's in-place active object for keyboard routing, with a
// reference the caller releases; null when unavailable.
ComPtr<IOleInPlaceActiveObject> GetActiveObject(BrowserSite* site);

// Reads the "name" and "value" attributes of every tagName element of the
// document and of up to five frames per document (cross-site frames through
// their own browser), in document order, into pairs. The text they are
// gathered in holds at most _PAIR_TEXT_UNITS characters.
const _dword _PAIR_TEXT_UNITS = 8191;
void ReadElementPairs(BrowserSite* site, StringPtr tagName, Array<ElementPair>& pairs);

// Clears an option, all set at creation: 's' scroll bars, 'a' ActiveX
// controls, 'm' script message boxes, 'c' context menu. Other letters do
// nothing.
void DisableOption(BrowserSite* site, _char letter);
