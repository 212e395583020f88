// The default skin built natively: frame window 0 with its buttons, the main
// window's title bar and menu bar, and dialogs 1 to 6, laid out exactly as
// the default script lays them out. Used while the process has no script
// engine, and by the screenshot test.
#pragma once

// Frame window 0's background, buttons and page area (the frame must exist).
bool ApplyDefaultFirstFrame();
// Title bar images, icon, colours and menu-bar items of the main window
// (before it is created).
void ApplyDefaultMainWindowSkin();
// Creates and fills one of the dialogs 1 to 6; false when it cannot be made.
bool CreateDefaultDialog(int index);
// Everything a start without a script shows: frame 0, the main window's
// skin and dialogs 1 to 5. The launch mode is the launcher's to choose. With deferRest only frame 0 is
// made now and the rest when the message loop first runs out of messages.
void ApplyDefaultSkin(bool deferRest = false);
// Makes what ApplyDefaultSkin deferred (nothing when it is done).
void FinishDefaultSkin();
