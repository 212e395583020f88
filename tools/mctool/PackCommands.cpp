// mctool pack and unpack: compressed containers.
#include "tools/mctool/Tool.h"
#include "common/Compression.h"
#include "common/StringFormatter.h"

// Only called with exactly three arguments, which the table's bounds guarantee.
static int RunPack(int, const _char* const* arguments) {
    StringPtr mode = arguments[0];
    bool lzma = mode == L"--lzma";
    if (!lzma && mode != L"--zlib")
        return ToolFail(L"pack wants --lzma or --zlib, not %ls", mode.Text());
    ByteBuffer data;
    if (!ToolReadFile(arguments[1], data))
        return _TOOL_FAILED;
    // Recorded before compressing, because CompressBuffer replaces the buffer's contents.
    _dword plain = data.Size();
    // Input that is already a container is copied as it is rather than compressed a second time.
    if (Compression::IsContainer(data.Data(), data.Size())) {
        if (!ToolWriteFile(arguments[2], data.Data(), data.Size()))
            return _TOOL_FAILED;
        ToolPrint(FormatString(L"%ls is already a container: copied unchanged (%u bytes)", arguments[1], plain));
        return _TOOL_OK;
    }
    if (!Compression::CompressBuffer(data, lzma))
        return ToolFail(L"cannot compress %ls", arguments[1]);
    if (!ToolWriteFile(arguments[2], data.Data(), data.Size()))
        return _TOOL_FAILED;
    ToolPrint(FormatString(L"packed %u bytes into %u bytes (%ls)", plain, data.Size(), lzma ? L"lzma" : L"zlib"));
    return _TOOL_OK;
}

static int RunUnpack(int, const _char* const* arguments) {
    ByteBuffer data;
    if (!ToolReadFile(arguments[0], data))
        return _TOOL_FAILED;
    _dword packed = data.Size();
    // Input that is not a container is refused before ExpandBuffer is tried.
    if (!Compression::IsContainer(data.Data(), data.Size()))
        return ToolFail(L"%ls is not a compressed container", arguments[0]);
    if (!Compression::ExpandBuffer(data))
        return ToolFail(L"cannot expand %ls: the stream is corrupt or does not match its header", arguments[0]);
    if (!ToolWriteFile(arguments[1], data.Data(), data.Size()))
        return _TOOL_FAILED;
    ToolPrint(FormatString(L"unpacked %u bytes into %u bytes", packed, data.Size()));
    return _TOOL_OK;
}

// The minimum and maximum counts let main reject wrong argument counts, so the commands can index
// their arguments directly.
static const ToolCommand sPackCommands[] = {
    {"pack", "--lzma|--zlib IN OUT", 3, 3, RunPack},
    {"unpack", "IN OUT", 2, 2, RunUnpack},
};
MCTOOL_COMMANDS(sPackCommands);
