// Web pages: windows that host the browser control.
#pragma once

#include "common/String.h"

struct WebPage;

// The main page (id -1), or null.
WebPage* MainPage();
// Opens the main page in the main window and navigates it; null when pages
// cannot be made.
WebPage* OpenMainPage(StringPtr url);
void NavigateMainPage(StringPtr url);
void DestroyPage(WebPage* page);
void DestroyAllPages();
