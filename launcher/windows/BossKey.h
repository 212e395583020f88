// The boss key: a global hot key on the main window that hides the launcher
// and its side windows at once and brings them back, with its 8-byte
// settings file "mcconfig.ini" in the current folder.
#pragma once

#include <windows.h>

// Reads "mcconfig.ini"; a missing or short file leaves the key disabled.
void LoadBossKey();
// Replaces "mcconfig.ini" with the current settings.
bool SaveBossKey();
// Unregisters hot key 0 and registers value (hot-key control form) again;
// false for value 0 or when the key is taken.
bool RegisterBossKey(HWND window, int value);
// Hides the main window and frames 1 to 6, or shows the main window again.
// Does nothing while frame window 0 is visible.
void BossToggle(bool withTray);
// The saving rule of the boss-key settings frame: reads its check box and
// hot-key box (by control id), refuses a key without modifier with the boss
// key prompt, else stores, registers, saves and hides the frame. True when
// the settings were taken.
bool SaveBossKeyFromFrame(int frameIndex, int controlId);
