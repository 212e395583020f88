// The launcher's entry and its start-up, run and tear-down order.
#pragma once

#include "common/String.h"

#include <windows.h>

// The two switches of the per-user mc.cfg, found anywhere in its first line.
struct StartupConfig {
    bool mLog;           // "mclog"
    bool mNoAutoUpgrade; // "noautoupgrade"
};

// A missing or unreadable file gives neither switch.
StartupConfig ReadStartupConfig(StringPtr path);
// The first line of a text file in UTF-16 (with or without byte-order mark),
// UTF-8 with mark, or ANSI.
String ReadFirstLine(StringPtr path);
// <profile>\wexel
String LauncherDataFolder();

// Start-up up to the run loop (steps 1 to 15), for the executable at
// modulePath. False when it left early (abort, integrity check): frame
// window 0 and the script engine are gone again and there is nothing to
// tear down.
bool StartLauncher(HINSTANCE instance, const char* commandLine, StringPtr modulePath);
// Tear-down, in its fixed order.
void TearDownLauncher();
// The whole life of the launcher process; returns 0.
int LauncherMain(HINSTANCE instance, const char* commandLine);
