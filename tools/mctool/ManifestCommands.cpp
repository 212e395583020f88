// mctool manifest ...: publishing resources for streaming. `build` packs
// every file under a folder back to back into one remote pack and writes
// the resource manifest that locates them; `show` prints a manifest.
//
// Both outputs are written to temporary files beside their targets and moved
// over them only when complete, so a failed build leaves the previous pack
// and manifest as they were (a pack and a manifest of different builds
// would send every client wrong bytes).
#include "tools/mctool/Tool.h"
#include "common/Compression.h"
#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "storage/DataArchive.h"
#include "storage/ManifestTable.h"

#include <algorithm>
#include <vector>

namespace {

void CollectFile(StringPtr path, void* argument, void*) { ((std::vector<String>*)argument)->push_back(path); }

// Files in the order of their published (canonical) names, so the pack's
// layout does not depend on the case of names on disk.
bool Before(const String& a, const String& b) {
    return ResourceName::Canonical(StringPtr(), a).Compare(ResourceName::Canonical(StringPtr(), b)) < 0;
}

// Whether path lies at or under folder; both absolute and lower case.
bool IsUnder(const String& path, const String& folder) {
    return path.StartsWith(folder) && (path.Length() == folder.Length() || path.Text()[folder.Length()] == L'\\');
}

// A temporary file beside target that is moved over it on Commit and
// removed otherwise.
class PendingFile {
public:
    explicit PendingFile(StringPtr target) : mTarget(target) {
        String folder = Path::Folder(target);
        mPath = Files::TemporaryName(folder.IsEmpty() ? String(L".") : folder, L"mct");
    }
    ~PendingFile() {
        if (!mPath.IsEmpty()) {
            mFile.Close();
            Files::Delete(mPath);
        }
    }
    bool Open() { return !mPath.IsEmpty() && mFile.Create(mPath); }
    bool Write(const void* bytes, _dword count) { return count == 0 || mFile.Write(bytes, count); }
    bool Commit() {
        mFile.Close();
        if (!Files::Move(mPath, mTarget))
            return false;
        mPath = String();
        return true;
    }
    const String& Path() const { return mPath; }

private:
    String mTarget;
    String mPath;
    File mFile;
};

int RunBuild(int count, const _char* const* arguments) {
    StringPtr folder = arguments[0], pack = arguments[1], manifestPath = arguments[2];
    bool binary = false, compress = false;
    for (int i = 3; i < count; i++) {
        StringPtr option = arguments[i];
        if (option == L"--binary")
            binary = true;
        else if (option == L"--compress")
            compress = true;
        else
            return ToolFail(L"unknown option %ls (use --binary and --compress)", option.Text());
    }
    if (!Folders::Exists(folder))
        return ToolFail(L"%ls is not a folder", folder.Text());
    String root = Folders::Absolute(folder);
    String packPath = Path::CanonicalName(Folders::Absolute(Path::Folder(pack)) + L"\\" + Path::FileName(pack));
    String listPath =
        Path::CanonicalName(Folders::Absolute(Path::Folder(manifestPath)) + L"\\" + Path::FileName(manifestPath));
    // The outputs would otherwise be packed into themselves on the next build.
    if (root.IsEmpty() || IsUnder(packPath, root) || IsUnder(listPath, root))
        return ToolFail(L"PACK and MANIFEST must lie outside %ls", folder.Text());

    std::vector<String> files;
    Folders::WalkFiles(root, CollectFile, &files, _null, true);
    std::sort(files.begin(), files.end(), Before);

    ManifestTable manifest;
    PendingFile packFile(pack);
    if (!packFile.Open())
        return ToolFail(L"cannot create a temporary file beside %ls", pack.Text());
    _qword offset = 0;
    for (const String& file : files) {
        String name = ResourceName::Canonical(StringPtr(), file);
        ByteBuffer data;
        if (!ToolReadFile(root + L"\\" + file, data))
            return _TOOL_FAILED;
        if (compress && !Compression::CompressBuffer(data, false))
            return ToolFail(L"cannot compress %ls", file.Text());
        if (offset + data.Size() > 0xFFFFFFFFull)
            return ToolFail(L"the pack would pass 4 GiB at %ls", file.Text());
        Digest128 digest = Digest::BlockFromScratch(data.Data(), data.Size());
        if (!manifest.Set(name, data.Size(), (_dword)offset, digest, StringPtr()))
            return ToolFail(L"%ls cannot be published under its name", file.Text());
        if (!packFile.Write(data.Data(), data.Size()))
            return ToolFail(L"cannot write %ls", packFile.Path().Text());
        offset += data.Size();
    }

    ByteBuffer image;
    bool formed = binary ? manifest.WriteBinary(image) : manifest.WriteText(image);
    PendingFile listFile(manifestPath);
    if (!formed || !listFile.Open() || !listFile.Write(image.Data(), image.Size()))
        return ToolFail(L"cannot write the manifest %ls", manifestPath.Text());
    if (!packFile.Commit())
        return ToolFail(L"cannot replace %ls", pack.Text());
    if (!listFile.Commit())
        return ToolFail(L"cannot replace %ls", manifestPath.Text());
    ToolPrint(FormatString(L"built %ls: %u resources, %u bytes; manifest %ls (%ls%ls)", pack.Text(),
                           (_dword)files.size(), (_dword)offset, manifestPath.Text(), binary ? L"binary" : L"text",
                           compress ? L", compressed" : L""));
    return _TOOL_OK;
}

String NumberOrDash(_dword value) {
    return value == ManifestTable::_UNKNOWN ? String(L"-") : FormatString(L"%u", value);
}

void ShowEntry(StringPtr name, _dword length, _dword offset, const Digest128& digest, StringPtr tags, void*, void*) {
    String line = FormatString(L"%ls %ls %ls ", name.Text(), NumberOrDash(offset).Text(), NumberOrDash(length).Text());
    line += Digest::LongText(digest);
    if (!tags.IsEmpty()) {
        line += L" ";
        line += tags;
    }
    ToolPrint(line);
}

int RunShow(int, const _char* const* arguments) {
    ByteBuffer data;
    if (!ToolReadFile(arguments[0], data))
        return _TOOL_FAILED;
    if (!Compression::ExpandBuffer(data))
        return ToolFail(L"cannot expand %ls", arguments[0]);
    ManifestTable manifest;
    manifest.LoadText(data);
    ToolPrint(FormatString(L"version %u", manifest.Version()));
    ToolPrint(FormatString(L"base %ls", manifest.Base().Text()));
    ToolPrint(FormatString(L"pack size %u", manifest.PackSize()));
    manifest.Enumerate(ShowEntry, _null, _null);
    if (manifest.Truncated())
        return ToolFail(L"%ls is cut short: %u entries shown", arguments[0], manifest.Count());
    if (manifest.Refused() != 0)
        return ToolFail(L"%ls: %u entries refused", arguments[0], manifest.Refused());
    return _TOOL_OK;
}

} // namespace

static const ToolCommand sManifestCommands[] = {
    {"manifest build", "FOLDER PACK MANIFEST [--binary] [--compress]", 3, 5, RunBuild},
    {"manifest show", "MANIFEST", 1, 1, RunShow},
};
MCTOOL_COMMANDS(sManifestCommands);
