// mctool digest, md5, namekey and canon.
#include "tools/mctool/Tool.h"
#include "common/Digest.h"
#include "common/StringFormatter.h"

#include <windows.h>

// The text a launcher's self-update fetches must be exactly the 32 digits:
// written without a line end, through a temporary file so that a published
// text is never seen half written.
static int WriteDigestText(StringPtr path, const String& text) {
    char digits[Digest::_LONG_TEXT_UNITS];
    for (_dword i = 0; i < Digest::_LONG_TEXT_UNITS; i++)
        digits[i] = (char)text.Text()[i];
    String temporary = FormatString(L"%ls.%lu.tmp", path.Text(), ::GetCurrentProcessId());
    if (!ToolWriteFile(temporary, digits, Digest::_LONG_TEXT_UNITS))
        return _TOOL_FAILED;
    if (!::MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = ::GetLastError();
        ::DeleteFileW(temporary);
        return ToolFail(L"cannot write %ls (error %lu)", path.Text(), error);
    }
    return _TOOL_OK;
}

static int RunDigest(int count, const _char* const* arguments) {
    // A zero digest means "unreadable"; tell that apart from a real result.
    DWORD attributes = ::GetFileAttributesW(arguments[0]);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return ToolFail(L"cannot read %ls", arguments[0]);
    Digest128 digest = Digest::OfFile(arguments[0]);
    if (digest.IsZero())
        return ToolFail(L"cannot read %ls", arguments[0]);
    String text = Digest::LongText(digest);
    if (count > 1 && WriteDigestText(arguments[1], text) != _TOOL_OK)
        return _TOOL_FAILED;
    ToolPrint(text);
    return _TOOL_OK;
}

static int RunMd5(int, const _char* const* arguments) {
    ByteBuffer file;
    if (!ToolReadFile(arguments[0], file))
        return _TOOL_FAILED;
    ToolPrint(Digest::MD5Text(Digest::MD5(file.Data(), file.Size())));
    return _TOOL_OK;
}

static int RunNameKey(int count, const _char* const* arguments) {
    String scratch;
    Digest128 key = Digest::NameKey(arguments[0], count > 1 ? arguments[1] : L"", scratch);
    ToolPrint(Digest::LongText(key));
    return _TOOL_OK;
}

static int RunCanon(int count, const _char* const* arguments) {
    ToolPrint(Path::JoinCanonical(count > 1 ? arguments[1] : L"", arguments[0]));
    return _TOOL_OK;
}

static const ToolCommand sDigestCommands[] = {
    {"digest", "FILE [MD5FILE]", 1, 2, RunDigest},
    {"md5", "FILE", 1, 1, RunMd5},
    {"namekey", "NAME [BASE]", 1, 2, RunNameKey},
    {"canon", "NAME [BASE]", 1, 2, RunCanon},
};
MCTOOL_COMMANDS(sDigestCommands);
