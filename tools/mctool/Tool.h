// mctool: the command-line tool of the people who deploy the launcher.
//
// Commands live in groups, one file per group; each file declares a table of
// ToolCommand and registers it with MCTOOL_COMMANDS(table). A command's name
// may have several words ("wod list"): the dispatcher picks the command whose
// words match the most leading arguments. Every command prints its result on
// one line on success, or a message on standard error and returns non-zero.
#pragma once

#include "common/ByteBuffer.h"
#include "common/String.h"

struct ToolCommand {
    const char* mName;
    // Arguments after the name, for the usage text.
    const char* mArguments;
    int mMinArguments;
    int mMaxArguments;
    // Gets the arguments after the name; returns the exit code.
    int (*mRun)(int count, const _char* const* arguments);
};

// Links a table into the dispatcher's list when the program starts.
class ToolCommandGroup {
public:
    ToolCommandGroup(const ToolCommand* commands, size_t count);

    static const ToolCommandGroup* First() { return sFirst; }
    const ToolCommandGroup* Next() const { return mNext; }
    const ToolCommand* Commands() const { return mCommands; }
    size_t Count() const { return mCount; }

private:
    static ToolCommandGroup* sFirst;
    const ToolCommand* mCommands;
    size_t mCount;
    ToolCommandGroup* mNext;
};

#define MCTOOL_COMMANDS(table) static ToolCommandGroup sToolGroup_##table(table, sizeof(table) / sizeof((table)[0]))

// Exit codes.
const int _TOOL_OK = 0;
const int _TOOL_FAILED = 1;
const int _TOOL_USAGE = 2;

// One line of UTF-8 on standard output.
void ToolPrint(StringPtr line);
// One line on standard error; returns _TOOL_FAILED.
int ToolFail(const _char* format, ...);

// Whole files (below 2 GiB); on failure a message is already printed.
bool ToolReadFile(StringPtr path, ByteBuffer& buffer);
// Writes the file anew; a partly written file is removed again.
bool ToolWriteFile(StringPtr path, const void* bytes, _dword count);
