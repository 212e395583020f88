// mctool wod ...: create, list, add, extract, delete and verify hash
// archives (.wod files). Read-only commands open the file read-only, so
// listing or checking an archive never changes it.
#include "tools/mctool/Tool.h"
#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "launcher/PreloadPack.h"
#include "storage/DataStream.h"
#include "storage/HashArchive.h"

#include <stdlib.h>

// Records of a created archive when no count is given.
static const _dword _DEFAULT_RECORDS = 4096;

// Write mode also rejects an archive that opened but reports itself read-only, so callers that
// need writing never get one. On false a message is already printed.
static bool OpenArchive(HashArchive& archive, StringPtr path, bool writable) {
    // The archive logs why an open failed; say which file it was.
    if (archive.Open(path, writable, 0, 0) && (!writable || !archive.IsReadOnly()))
        return true;
    ToolFail(writable ? L"cannot open %ls for writing" : L"cannot open %ls", path.Text());
    return false;
}

static int RunCreate(int count, const _char* const* arguments) {
    _dword records = _DEFAULT_RECORDS;
    if (count > 1) {
        _char* end = _null;
        unsigned long value = wcstoul(arguments[1], &end, 10);
        // Rejects an empty number and any trailing characters, e.g. "12x".
        if (end == arguments[1] || *end != 0)
            return ToolFail(L"COUNT must be a number: %ls", arguments[1]);
        // Values above 32 bits are capped at 0xFFFFFFFF instead of wrapping in the cast.
        records = value > 0xFFFFFFFFul ? 0xFFFFFFFF : (_dword)value;
    }
    HashArchive archive(_null, L"");
    if (!archive.Create(arguments[0], records))
        return ToolFail(L"cannot create %ls", arguments[0]);
    // Prints the count from ClampItemCount, not the raw request, so the line shows the number the
    // format clamps it to.
    ToolPrint(FormatString(L"created %ls with %u records", arguments[0], HashArchiveFormat::ClampItemCount(records)));
    return _TOOL_OK;
}

// Handed to ListOne through Enumerate's first context pointer.
struct ListContext {
    HashArchive* mArchive;
    int mFailures;
};

// Always returns true so the enumeration goes on past a resource that cannot be queried; such a
// resource is counted in mFailures instead of printed.
static bool ListOne(StringPtr name, void* context1, void*) {
    ListContext* list = (ListContext*)context1;
    _dword size = 0;
    Digest128 digest = Digest::_ZERO;
    if (!list->mArchive->QueryResource(name, size, digest)) {
        list->mFailures++;
        return true;
    }
    // One line per resource: name, size in bytes and the digest as long text.
    ToolPrint(FormatString(L"%ls %u %ls", name.Text(), size, Digest::LongText(digest).Text()));
    return true;
}

static int RunList(int, const _char* const* arguments) {
    HashArchive archive(_null, L"");
    if (!OpenArchive(archive, arguments[0], false))
        return _TOOL_FAILED;
    ListContext list = {&archive, 0};
    archive.Enumerate(ListOne, &list, _null);
    // Listed lines are still printed; any failure turns the exit code into _TOOL_FAILED.
    return list.mFailures == 0 ? _TOOL_OK : ToolFail(L"%d resources could not be listed", list.mFailures);
}

static int RunAdd(int, const _char* const* arguments) {
    ByteBuffer input;
    // The input is read before the archive is opened for writing, so a missing input fails without
    // opening the archive.
    if (!ToolReadFile(arguments[2], input))
        return _TOOL_FAILED;
    HashArchive archive(_null, L"");
    if (!OpenArchive(archive, arguments[0], true))
        return _TOOL_FAILED;
    // The digest is computed over the input bytes and stored with the resource; the same digest is
    // printed.
    Digest128 digest = Digest::BlockFromScratch(input.Data(), input.Size());
    if (!archive.WriteResource(arguments[1], input.Data(), input.Size(), digest))
        return ToolFail(L"cannot write %ls into %ls", arguments[1], arguments[0]);
    ToolPrint(FormatString(L"added %ls %u %ls", arguments[1], input.Size(), Digest::LongText(digest).Text()));
    return _TOOL_OK;
}

static int RunExtract(int, const _char* const* arguments) {
    HashArchive archive(_null, L"");
    if (!OpenArchive(archive, arguments[0], false))
        return _TOOL_FAILED;
    IDataStream* stream = archive.LoadResource(arguments[1]);
    if (stream == _null)
        return ToolFail(L"%ls is not in %ls", arguments[1], arguments[0]);
    ByteBuffer data;
    // The stream is released before the result is checked so it is freed on both paths.
    bool read = stream->ReadBuffer(data, false);
    DataStream::Release(stream);
    if (!read)
        return ToolFail(L"cannot read %ls from %ls", arguments[1], arguments[0]);
    // ToolWriteFile prints its own message and removes a partly written output.
    if (!ToolWriteFile(arguments[2], data.Data(), data.Size()))
        return _TOOL_FAILED;
    ToolPrint(FormatString(L"extracted %ls %u", arguments[1], data.Size()));
    return _TOOL_OK;
}

static int RunDelete(int, const _char* const* arguments) {
    HashArchive archive(_null, L"");
    if (!OpenArchive(archive, arguments[0], true))
        return _TOOL_FAILED;
    if (!archive.DeleteResource(arguments[1]))
        return ToolFail(L"cannot delete %ls from %ls", arguments[1], arguments[0]);
    ToolPrint(FormatString(L"deleted %ls", arguments[1]));
    return _TOOL_OK;
}

// Called by Check for each problem; context is the archive path String from RunVerify, used as the
// message prefix.
static void ReportProblem(StringPtr problem, void* context) {
    ToolFail(L"%ls: %ls", ((String*)context)->Text(), problem.Text());
}

static int RunVerify(int, const _char* const* arguments) {
    HashArchive archive(_null, L"");
    if (!OpenArchive(archive, arguments[0], false))
        return _TOOL_FAILED;
    String path = arguments[0];
    // Check returns the number of problems, having reported each through ReportProblem on standard
    // error.
    _dword problems = archive.Check(ReportProblem, &path);
    // A null callback uses Enumerate only for its return value, the resource count.
    int resources = archive.Enumerate(_null, _null, _null);
    if (problems != 0)
        return ToolFail(L"%ls is damaged: %u problems", arguments[0], problems);
    ToolPrint(FormatString(L"ok %ls: %d resources", arguments[0], resources));
    return _TOOL_OK;
}

// The preload-pack merge of the launcher, for operators: every resource of
// SOURCE is added to DEST or replaces the version there.
static int RunMerge(int, const _char* const* arguments) {
    // Zeroed so the printed counts are defined even if the merge stops early.
    PreloadMergeCounts counts = {};
    bool ok = MergePreloadArchive(arguments[0], arguments[1], L"", &counts);
    // The counts line is printed even when the merge fails, before the error on standard error.
    ToolPrint(FormatString(L"merged %ls into %ls: %u added, %u replaced", arguments[0], arguments[1], counts.mAdded,
                           counts.mReplaced));
    if (!ok)
        return ToolFail(L"merge of %ls into %ls failed (%u resources not written)", arguments[0], arguments[1],
                        counts.mFailed);
    return _TOOL_OK;
}

// Each run function indexes arguments up to mMinArguments without checking the count, so these
// ranges must match the words in mArguments; create alone takes an optional second argument.
static const ToolCommand sWodCommands[] = {
    {"wod create", "FILE [COUNT]", 1, 2, RunCreate},
    {"wod list", "FILE", 1, 1, RunList},
    {"wod add", "FILE NAME INPUT", 3, 3, RunAdd},
    {"wod extract", "FILE NAME OUTPUT", 3, 3, RunExtract},
    {"wod delete", "FILE NAME", 2, 2, RunDelete},
    {"wod verify", "FILE", 1, 1, RunVerify},
    {"wod merge", "SOURCE DEST", 2, 2, RunMerge},
};
// Links the table into the dispatcher's list when the program starts.
MCTOOL_COMMANDS(sWodCommands);
