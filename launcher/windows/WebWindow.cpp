#include "launcher/windows/WebWindow.h"

WebPage* MainPage() { return _null; }

WebPage* OpenMainPage(StringPtr url) { return _null; }

void NavigateMainPage(StringPtr url) {}

void DestroyPage(WebPage* page) {}

void DestroyAllPages() {}
