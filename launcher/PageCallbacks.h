// The page callbacks that notice when a web page shows the game. They are
// installed on every main page the launcher opens; the page windows call
// them from their browser's events.
#pragma once

struct WebPage;

// A navigation starts on a ready page: every page but the game page is
// hidden until its next document is complete.
void OnBeforeNavigate(WebPage* page);
// A navigation completed: records game addresses and, in the portal mode,
// hands a game page over by ending the portal loop.
void OnNavigateComplete(WebPage* page);
// The first document completed: the main window stops showing its logo.
void OnFirstComplete(WebPage* page);
