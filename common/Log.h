// Process-wide logging: a trace output and an error output, each a sink the
// program installs (normally a UTF-16LE file) or else the debugger output.
//
// Printing takes no lock and allocates nothing: the stamp, the message and the
// line break are separate writes, so concurrent lines may interleave.
#pragma once

#include "common/String.h"

#include <stdarg.h>

typedef void (*LogSink)(const _char* text, void* data, bool lineBreak);

class ByteBuffer;
class IResourceManager;
class IScriptManager;
class IResourceManifest;

// Reads a whole resource by name through the storage layer; set while a
// resource manager exists, for layers that cannot include it.
typedef bool (*ResourceReader)(StringPtr name, ByteBuffer& buffer);

// The engine's process-wide record: log sinks and singletons.
struct GlobalContext {
    _dword mSeed;
    LogSink mTraceSink;
    void* mTraceData;
    LogSink mErrorSink;
    void* mErrorData;
    // Singletons, set by their owners when created and cleared when destroyed.
    void* mMainWindow;
    IResourceManager* mResourceManager;
    IScriptManager* mScriptManager;
    IResourceManifest* mResourceManifest;
    ResourceReader mReadResource;
};

extern GlobalContext* gGlobal;

namespace Log {

const _dword _MESSAGE_UNITS = 8192;
const _dword _STAMP_UNITS = 1024;

// One line to the trace output.
void Trace(const _char* format, ...);
void TraceV(const _char* format, va_list arguments);
// One line to the error output only.
void PrintError(const _char* format, ...);
// An error line: to the trace output and, when it is a different sink, to the
// error output as well.
void Error(const _char* format, ...);

bool SinksAreSame();
// While disabled, nothing is printed (the storage layer mutes bulk parsing).
void SetEnabled(bool enabled);
bool IsEnabled();

// Creates <folder>\<base>-<suffix>-[Trace].log and -[Error].log (no "-" before
// an empty suffix) and installs the file sink for both outputs. An empty
// folder is the current one; an empty base is the executable's name.
void OpenFiles(StringPtr suffix, StringPtr folder, StringPtr baseName);
// The names OpenFiles uses.
String TraceFileName(StringPtr suffix, StringPtr folder, StringPtr baseName);
String ErrorFileName(StringPtr suffix, StringPtr folder, StringPtr baseName);

// The file sink: sink data is a file HANDLE.
void FileSink(const _char* text, void* data, bool lineBreak);

bool IsDebuggerAttached();

} // namespace Log
