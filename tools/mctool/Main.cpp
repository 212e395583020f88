/*
 * Dispatches the mctool command line to one of the commands registered by the other files and
 * reports results on standard output and failures on standard error. Each command table is wrapped
 * in a ToolCommandGroup, and each group links itself into a global list when constructed. main
 * reads the wide command line and sends the engine's trace and error lines to standard error. It
 * then picks the registered command whose space-separated name matches the most leading arguments,
 * checks the remaining argument count against that command's bounds, and runs it.
 */
#include "tools/mctool/Tool.h"
#include "common/Log.h"
#include "common/StringEncoding.h"
#include "common/StringFormatter.h"

#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Head of the command registry; each group pushes itself in front, so the list runs in reverse
// order of construction.
ToolCommandGroup* ToolCommandGroup::sFirst = _null;

ToolCommandGroup::ToolCommandGroup(const ToolCommand* commands, size_t count)
    : mCommands(commands), mCount(count), mNext(sFirst) {
    sFirst = this;
}

static void PrintUtf8(FILE* stream, StringPtr text) {
    // The UTF-8 copy is released with free after printing; a failed conversion prints nothing.
    char* utf8 = Encoding::Utf16ToUtf8(_null, 0, text.Text());
    if (utf8 != _null) {
        fputs(utf8, stream);
        free(utf8);
    }
}

void ToolPrint(StringPtr line) {
    PrintUtf8(stdout, line);
    fputs("\n", stdout);
    // Flushed at once so standard output and standard error lines keep their order when both go to
    // one console or log.
    fflush(stdout);
}

int ToolFail(const _char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    String message = FormatStringV(format, arguments);
    va_end(arguments);
    fputs("mctool: ", stderr);
    PrintUtf8(stderr, message);
    fputs("\n", stderr);
    fflush(stderr);
    // Returns the failure code so a command can end with return ToolFail(...).
    return _TOOL_FAILED;
}

// The engine's log lines (decoder errors and the like) go to standard error.
static void StderrSink(const _char* text, void*, bool lineBreak) {
    PrintUtf8(stderr, text);
    if (lineBreak)
        fputs("\n", stderr);
}

// How many leading arguments the command's words match; 0 for none.
static int MatchWords(const char* name, int count, _char** arguments) {
    // For the name "manifest build" and arguments "manifest build x", this returns 2; for
    // "manifest" alone it returns 0, because the arguments run out before the second word.
    int matched = 0;
    const char* word = name;
    while (*word != 0) {
        const char* end = strchr(word, ' ');
        size_t length = end != _null ? (size_t)(end - word) : strlen(word);
        if (matched >= count)
            return 0;
        const _char* argument = arguments[matched];
        size_t i = 0;
        for (; i < length; i++)
            if (argument[i] != (_char)(unsigned char)word[i])
                return 0;
        // The argument must end where the word ends, so "pack" does not match "packer".
        if (argument[i] != 0)
            return 0;
        matched++;
        word += length;
        while (*word == ' ')
            word++;
    }
    return matched;
}

static void PrintUsage() {
    fputs("usage: mctool COMMAND ARGUMENTS\n", stderr);
    for (const ToolCommandGroup* group = ToolCommandGroup::First(); group != _null; group = group->Next())
        for (size_t i = 0; i < group->Count(); i++)
            fprintf(stderr, "  mctool %s %s\n", group->Commands()[i].mName, group->Commands()[i].mArguments);
}

int main() {
    int count = 0;
    // The arguments come from the UTF-16 command line, so they are wide strings; the array is
    // released with LocalFree before returning.
    _char** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == _null)
        return ToolFail(L"cannot read the command line");

    // Set before any command runs, so engine messages raised inside a command reach standard
    // error.
    gGlobal->mTraceSink = StderrSink;
    gGlobal->mTraceData = _null;
    gGlobal->mErrorSink = StderrSink;
    gGlobal->mErrorData = _null;

    const ToolCommand* best = _null;
    int bestWords = 0;
    for (const ToolCommandGroup* group = ToolCommandGroup::First(); group != _null; group = group->Next()) {
        for (size_t i = 0; i < group->Count(); i++) {
            int words = MatchWords(group->Commands()[i].mName, count - 1, arguments + 1);
            // Only a strictly longer match replaces the best one, so among equal matches the first
            // one found in the list wins.
            if (words > bestWords) {
                best = &group->Commands()[i];
                bestWords = words;
            }
        }
    }
    int result = _TOOL_USAGE;
    if (best == _null) {
        if (count > 1)
            PrintUtf8(stderr, FormatString(L"mctool: unknown command \"%ls\"\n", arguments[1]));
        PrintUsage();
    } else {
        // The count includes the program name; "mctool pack --lzma a b" gives count 5 and
        // bestWords 1, so 3 arguments are given.
        int given = count - 1 - bestWords;
        if (given < best->mMinArguments || given > best->mMaxArguments) {
            fprintf(stderr, "usage: mctool %s %s\n", best->mName, best->mArguments);
        } else {
            // The command sees only the arguments after its own name words.
            result = best->mRun(given, arguments + 1 + bestWords);
        }
    }
    ::LocalFree(arguments);
    return result;
}
