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

// The whole life of the launcher process; returns 0.
int LauncherMain(HINSTANCE instance, const char* commandLine);
