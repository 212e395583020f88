// mctool brand: gives a built launcher a deployer's own scripts, skin images
// and icon without a compiler, through the system's resource-update calls.
//
// Decisions a newcomer would get wrong:
// - Every input is read and checked before anything is written, and the
//   result is written to a temporary file beside OUT that replaces OUT only
//   once it has been read back; IN is never opened for writing, and OUT may
//   not name IN.
// - A resource exists once per language. Replacing one means writing the
//   language the launcher already has and deleting every other language of
//   that name, or FindResource would keep finding the old one.
// - Resource names are stored upper-case, as the resource compiler stores
//   them; the lookup upper-cases the name it searches for.
// - An icon is a group directory plus one RT_ICON per image. The old
//   group's images are deleted with it, so re-branding leaves no orphans.
// - Resource updates keep a code signature's bytes but not its validity: a
//   signed IN gives an OUT with the signature removed, to be signed again.
// - The resources are made the file's last section first (PeLayout): not
//   every resource writer can grow them in the middle of the image. And the
//   whole resource set (the input's, with the changes applied) is written
//   into an image emptied of resources: not every writer can delete one.
#include "tools/mctool/IconFile.h"
#include "tools/mctool/PeLayout.h"
#include "tools/mctool/Tool.h"
#include "common/StringFormatter.h"
#include "common/Win32Handle.h"
#include "platform/Resource.h"

#include <windows.h>

#include <string.h>

namespace {

// The launcher's window icon (LoadIcon(instance, 101) in the main window).
const _word _ICON_GROUP_ID = 101;
// A skin file name longer than this is not a plain file name.
const _dword _MAX_SKIN_NAME = 100;

struct BrandOptions {
    String mScript;
    String mConfig;
    String mSkin;
    String mIcon;
};

// One resource: of the input, or to write (data not empty) or to delete
// (data empty). Types and names are upper-case text, or empty text and an id.
struct ResourceUpdate {
    String mTypeText;
    _word mTypeId;
    String mName;
    _word mId;
    _word mLanguage;
    ByteBuffer mData;

    const _char* Type() const { return mTypeText.IsEmpty() ? MAKEINTRESOURCEW(mTypeId) : mTypeText.Text(); }
    bool SameAs(const ResourceUpdate& other) const {
        return mTypeText.Equals(other.mTypeText, true) && mTypeId == other.mTypeId &&
               mName.Equals(other.mName, true) && mId == other.mId && mLanguage == other.mLanguage;
    }
};

ResourceUpdate MakeUpdate(const _char* type, StringPtr name, _word id, _word language, const ByteBuffer& data) {
    ResourceUpdate update;
    update.mTypeId = IS_INTRESOURCE(type) ? (_word)(UINT_PTR)type : 0;
    if (!IS_INTRESOURCE(type))
        update.mTypeText = type;
    update.mName = name;
    update.mId = id;
    update.mLanguage = language;
    update.mData = data;
    return update;
}

class LoadedImage {
public:
    explicit LoadedImage(StringPtr path)
        : mModule(::LoadLibraryExW(path, _null, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~LoadedImage() {
        if (mModule != _null)
            ::FreeLibrary(mModule);
    }
    LoadedImage(const LoadedImage&) = delete;
    LoadedImage& operator=(const LoadedImage&) = delete;
    HMODULE Module() const { return mModule; }

private:
    HMODULE mModule;
};

// Removes the file when it goes out of scope, unless it was kept.
class TemporaryFile {
public:
    ~TemporaryFile() {
        if (!mPath.IsEmpty())
            ::DeleteFileW(mPath);
    }
    bool Create(StringPtr folder) {
        _char path[MAX_PATH];
        if (::GetTempFileNameW(folder, L"mcb", 0, path) == 0)
            return false;
        mPath = path;
        return true;
    }
    const String& Path() const { return mPath; }
    void Keep() { mPath = L""; }

private:
    String mPath;
};

const _char* ResourceName(const ResourceUpdate& update) {
    return update.mName.IsEmpty() ? MAKEINTRESOURCEW(update.mId) : update.mName.Text();
}

String FullPath(StringPtr path) {
    _char buffer[MAX_PATH * 2];
    DWORD length = ::GetFullPathNameW(path, MAX_PATH * 2, buffer, _null);
    if (length == 0 || length >= MAX_PATH * 2)
        return String(path);
    return String(buffer);
}

String FolderOf(const String& fullPath) {
    int slash = fullPath.FindLast(L'\\');
    int other = fullPath.FindLast(L'/');
    if (other > slash)
        slash = other;
    return slash < 0 ? String(L".") : fullPath.SubString(0, slash + 1);
}

String UpperCase(StringPtr text) {
    String upper(text);
    _char* chars = (_char*)upper.Text();
    for (_dword i = 0; i < upper.Length(); i++)
        if (chars[i] >= L'a' && chars[i] <= L'z')
            chars[i] = (_char)(chars[i] - L'a' + L'A');
    return upper;
}

bool SameFile(StringPtr a, StringPtr b) {
    if (FullPath(a).Equals(FullPath(b), true))
        return true;
    Win32Handle first(::CreateFileW(a, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, _null, OPEN_EXISTING,
                                    0, _null));
    Win32Handle second(::CreateFileW(b, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, _null,
                                     OPEN_EXISTING, 0, _null));
    BY_HANDLE_FILE_INFORMATION x, y;
    if (!first.IsValid() || !second.IsValid() || !::GetFileInformationByHandle(first, &x) ||
        !::GetFileInformationByHandle(second, &y))
        return false;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// Letters, digits, '_', '-' and '.', beginning with a letter, digit or '_'
// and not ending with '.': nothing a resource name or a path could read as
// more than one file's name.
bool IsPlainFileName(StringPtr name) {
    _dword length = name.Length();
    if (length == 0 || length > _MAX_SKIN_NAME || name.Text()[0] == L'.' || name.Text()[0] == L'-' ||
        name.Text()[length - 1] == L'.')
        return false;
    for (_dword i = 0; i < length; i++) {
        _char c = name.Text()[i];
        bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
                  c == L'-' || c == L'.';
        if (!ok)
            return false;
    }
    return true;
}

// The formats the skin loader (GDI+) reads.
bool IsSkinImage(const ByteBuffer& data) {
    const _byte* p = data.Data();
    _dword n = data.Size();
    static const _byte png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 8 && memcmp(p, png, 8) == 0)
        return true;
    if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF)
        return true;
    if (n >= 6 && (memcmp(p, "GIF87a", 6) == 0 || memcmp(p, "GIF89a", 6) == 0))
        return true;
    return n >= 14 && p[0] == 'B' && p[1] == 'M';
}

struct LanguageList {
    Array<_word> mLanguages;
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR data) {
    ((LanguageList*)data)->mLanguages.Append(language);
    return TRUE;
}

Array<_word> LanguagesOf(HMODULE module, const _char* type, const _char* name) {
    LanguageList list;
    if (::FindResourceW(module, name, type) != _null)
        ::EnumResourceLanguagesW(module, type, name, CollectLanguage, (LONG_PTR)&list);
    return list.mLanguages;
}

BOOL CALLBACK CollectIconId(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR data) {
    if (IS_INTRESOURCE(name))
        ((Array<_word>*)data)->Append((_word)(UINT_PTR)name);
    return TRUE;
}

bool ResourceBytes(HMODULE module, const _char* type, const _char* name, _word language, const void*& bytes,
                   _dword& size) {
    HRSRC found = ::FindResourceExW(module, type, name, language);
    size = found != _null ? ::SizeofResource(module, found) : 0;
    HGLOBAL loaded = size != 0 ? ::LoadResource(module, found) : _null;
    bytes = loaded != _null ? ::LockResource(loaded) : _null;
    return bytes != _null;
}

// Writes the resource in the language the launcher uses for it and deletes
// its other languages.
void PlanReplace(HMODULE module, const _char* type, StringPtr name, _word id, _word language, const ByteBuffer& data,
                 Array<ResourceUpdate>& plan) {
    String upper = name.IsEmpty() ? String() : UpperCase(name);
    const _char* key = upper.IsEmpty() ? MAKEINTRESOURCEW(id) : upper.Text();
    Array<_word> existing = LanguagesOf(module, type, key);
    if (existing.Length() > 0)
        language = existing[0];
    for (_word other : existing) {
        if (other == language)
            continue;
        plan.Append(MakeUpdate(type, upper, id, other, ByteBuffer()));
    }
    plan.Append(MakeUpdate(type, upper, id, language, data));
}

bool ReadInputFile(StringPtr path, StringPtr what, ByteBuffer& data) {
    DWORD attributes = ::GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ToolFail(L"the %ls %ls does not exist or is not a file", what.Text(), path.Text());
        return false;
    }
    if (!ToolReadFile(path, data))
        return false;
    if (data.IsEmpty()) {
        ToolFail(L"the %ls %ls is empty", what.Text(), path.Text());
        return false;
    }
    return true;
}

struct SkinFile {
    String mName;
    ByteBuffer mData;
};

bool ReadSkinFolder(StringPtr folder, Array<SkinFile>& files) {
    DWORD attributes = ::GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ToolFail(L"the skin folder %ls does not exist or is not a folder", folder.Text());
        return false;
    }
    String pattern = FormatString(L"%ls\\*", folder.Text());
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        ToolFail(L"cannot list the skin folder %ls (error %lu)", folder.Text(), ::GetLastError());
        return false;
    }
    bool ok = true;
    do {
        StringPtr name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ToolFail(L"the skin folder holds a folder \"%ls\": only image files belong there", name.Text());
            ok = false;
        } else if (!IsPlainFileName(name)) {
            ToolFail(L"the skin file name \"%ls\" is not a plain file name (letters, digits, '_', '-' and '.')",
                     name.Text());
            ok = false;
        } else if (name.Equals(L"launcher.lua", true) || name.Equals(L"config.lua", true)) {
            ToolFail(L"the skin folder holds \"%ls\": scripts are given with --script and --config", name.Text());
            ok = false;
        }
        if (!ok)
            break;
        for (const SkinFile& earlier : files) {
            if (earlier.mName.Equals(name, true)) {
                ToolFail(L"the skin folder holds both \"%ls\" and \"%ls\", which name one resource",
                         earlier.mName.Text(), name.Text());
                ok = false;
            }
        }
        SkinFile file;
        file.mName = name;
        String path = FormatString(L"%ls\\%ls", folder.Text(), name.Text());
        ok = ok && ReadInputFile(path, L"skin image", file.mData);
        if (ok && !IsSkinImage(file.mData)) {
            ToolFail(L"the skin file %ls is not a PNG, BMP, JPEG or GIF image", path.Text());
            ok = false;
        }
        if (ok)
            files.Append(file);
    } while (ok && ::FindNextFileW(search, &found));
    ::FindClose(search);
    if (ok && files.Length() == 0) {
        ToolFail(L"the skin folder %ls holds no images", folder.Text());
        ok = false;
    }
    return ok;
}

bool ParseOptions(int count, const _char* const* arguments, BrandOptions& options) {
    for (int i = 2; i < count; i += 2) {
        StringPtr option = arguments[i];
        String* value = option == L"--script"   ? &options.mScript
                        : option == L"--config" ? &options.mConfig
                        : option == L"--skin"   ? &options.mSkin
                        : option == L"--icon"   ? &options.mIcon
                                                : _null;
        if (value == _null) {
            ToolFail(L"unknown option %ls (--script, --config, --skin or --icon)", option.Text());
            return false;
        }
        if (i + 1 >= count || StringPtr(arguments[i + 1]).IsEmpty()) {
            ToolFail(L"%ls wants a file or folder after it", option.Text());
            return false;
        }
        if (!value->IsEmpty()) {
            ToolFail(L"%ls is given twice", option.Text());
            return false;
        }
        *value = arguments[i + 1];
    }
    if (options.mScript.IsEmpty() && options.mConfig.IsEmpty() && options.mSkin.IsEmpty() &&
        options.mIcon.IsEmpty()) {
        ToolFail(L"nothing to brand: give --script, --config, --skin or --icon");
        return false;
    }
    return true;
}

// The icon's plan: the new group replaces group 101 in every language it
// has, the old group's images go, and the new images take the lowest ids
// no other group uses.
bool PlanIcon(HMODULE module, const Array<IconImage>& images, _word language, Array<ResourceUpdate>& plan) {
    const _char* groupKey = MAKEINTRESOURCEW(_ICON_GROUP_ID);
    Array<_word> groupLanguages = LanguagesOf(module, RT_GROUP_ICON, groupKey);
    Array<_word> oldIds;
    for (_word groupLanguage : groupLanguages) {
        const void* bytes = _null;
        _dword size = 0;
        Array<_word> ids;
        if (ResourceBytes(module, RT_GROUP_ICON, groupKey, groupLanguage, bytes, size) &&
            IconFile::GroupIds(bytes, size, ids))
            for (_word id : ids)
                if (oldIds.Find(id) < 0)
                    oldIds.Append(id);
    }
    Array<_word> inUse;
    ::EnumResourceNamesW(module, RT_ICON, CollectIconId, (LONG_PTR)&inUse);
    Array<_word> newIds;
    for (_word id = 1; newIds.Length() < images.Length(); id++) {
        if (inUse.Find(id) < 0 || oldIds.Find(id) >= 0)
            newIds.Append(id);
    }
    for (_word id : oldIds) {
        if (newIds.Find(id) >= 0)
            continue;
        for (_word iconLanguage : LanguagesOf(module, RT_ICON, MAKEINTRESOURCEW(id))) {
            plan.Append(MakeUpdate(RT_ICON, L"", id, iconLanguage, ByteBuffer()));
        }
    }
    if (groupLanguages.Length() > 0)
        language = groupLanguages[0];
    for (_dword i = 0; i < images.Length(); i++) {
        ByteBuffer data;
        if (!data.Set(images[i].mData, images[i].mSize))
            return false;
        PlanReplace(module, RT_ICON, L"", newIds[i], language, data, plan);
    }
    ByteBuffer group;
    if (!IconFile::BuildGroup(images, newIds, group))
        return false;
    PlanReplace(module, RT_GROUP_ICON, L"", _ICON_GROUP_ID, language, group, plan);
    return true;
}

// Reads the written file back: every written resource has its new bytes,
// every deleted one is gone.
bool VerifyWritten(StringPtr path, const Array<ResourceUpdate>& plan) {
    LoadedImage image(path);
    if (image.Module() == _null)
        return ToolFail(L"the branded file cannot be read back as an executable"), false;
    for (const ResourceUpdate& update : plan) {
        const void* bytes = _null;
        _dword size = 0;
        bool present = ResourceBytes(image.Module(), update.Type(), ResourceName(update), update.mLanguage, bytes, size);
        bool right = update.mData.IsEmpty()
                         ? !present
                         : present && size == update.mData.Size() && memcmp(bytes, update.mData.Data(), size) == 0;
        if (!right) {
            ToolFail(L"the branded file does not read back resource %ls as written",
                     update.mName.IsEmpty() ? FormatString(L"#%u", update.mId).Text() : update.mName.Text());
            return false;
        }
    }
    return true;
}

// Every resource of the image, read whole.
struct ResourceWalk {
    HMODULE mModule;
    Array<ResourceUpdate>* mAll;
    const _char* mType;
    const _char* mName;
};

BOOL CALLBACK CollectEntry(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR data) {
    ResourceWalk* walk = (ResourceWalk*)data;
    const void* bytes = _null;
    _dword size = 0;
    // An empty resource is as good as none (the launcher treats it so).
    if (!ResourceBytes(walk->mModule, walk->mType, walk->mName, language, bytes, size))
        return TRUE;
    ByteBuffer copy;
    copy.Set(bytes, size);
    _word id = IS_INTRESOURCE(walk->mName) ? (_word)(UINT_PTR)walk->mName : 0;
    walk->mAll->Append(MakeUpdate(walk->mType, IS_INTRESOURCE(walk->mName) ? L"" : walk->mName, id, language, copy));
    return TRUE;
}

BOOL CALLBACK CollectName(HMODULE module, LPCWSTR, LPWSTR name, LONG_PTR data) {
    ResourceWalk* walk = (ResourceWalk*)data;
    walk->mName = name;
    ::EnumResourceLanguagesW(module, walk->mType, name, CollectEntry, data);
    return TRUE;
}

BOOL CALLBACK CollectType(HMODULE module, LPWSTR type, LONG_PTR data) {
    ResourceWalk* walk = (ResourceWalk*)data;
    walk->mType = type;
    ::EnumResourceNamesW(module, type, CollectName, data);
    return TRUE;
}

// The input's resources with the plan applied: writes replace or add,
// deletions remove.
Array<ResourceUpdate> ApplyPlan(HMODULE module, const Array<ResourceUpdate>& plan) {
    Array<ResourceUpdate> all;
    ResourceWalk walk = {module, &all, _null, _null};
    ::EnumResourceTypesW(module, CollectType, (LONG_PTR)&walk);
    for (const ResourceUpdate& update : plan) {
        int found = -1;
        for (_dword i = 0; i < all.Length() && found < 0; i++)
            if (all[i].SameAs(update))
                found = (int)i;
        if (update.mData.IsEmpty()) {
            if (found >= 0)
                all.RemoveAt((_dword)found);
        } else if (found >= 0) {
            all[(_dword)found].mData = update.mData;
        } else {
            all.Append(update);
        }
    }
    return all;
}

// The resource set is written whole into an image emptied of resources:
// not every implementation of UpdateResource can delete one.
bool WriteResources(StringPtr path, const Array<ResourceUpdate>& all) {
    HANDLE update = ::BeginUpdateResourceW(path, TRUE);
    if (update == _null)
        return ToolFail(L"cannot update the resources of %ls (error %lu)", path.Text(), ::GetLastError()), false;
    for (const ResourceUpdate& item : all) {
        if (!::UpdateResourceW(update, item.Type(), ResourceName(item), item.mLanguage, item.mData.Data(),
                               item.mData.Size())) {
            DWORD error = ::GetLastError();
            ::EndUpdateResourceW(update, TRUE);
            return ToolFail(L"cannot write resource %ls (error %lu)",
                            item.mName.IsEmpty() ? FormatString(L"#%u", item.mId).Text() : item.mName.Text(), error),
                   false;
        }
    }
    if (!::EndUpdateResourceW(update, FALSE))
        return ToolFail(L"cannot write the resources into %ls (error %lu)", path.Text(), ::GetLastError()), false;
    return true;
}

int RunBrand(int count, const _char* const* arguments) {
    StringPtr in = arguments[0], out = arguments[1];
    BrandOptions options;
    if (!ParseOptions(count, arguments, options))
        return _TOOL_USAGE;
    if (SameFile(in, out))
        return ToolFail(L"OUT names the input launcher %ls: the input is never changed, write a new file", in.Text());

    // Everything is read and checked before anything is written.
    ByteBuffer launcher;
    if (!ReadInputFile(in, L"launcher", launcher))
        return _TOOL_FAILED;
    if (!PeLayout::IsExecutable(launcher))
        return ToolFail(L"%ls is not a Windows executable", in.Text());
    ByteBuffer script, config, icon;
    Array<SkinFile> skin;
    Array<IconImage> iconImages;
    if (!options.mScript.IsEmpty() && !ReadInputFile(options.mScript, L"launcher script", script))
        return _TOOL_FAILED;
    if (!options.mConfig.IsEmpty() && !ReadInputFile(options.mConfig, L"deployment settings", config))
        return _TOOL_FAILED;
    if (!options.mSkin.IsEmpty() && !ReadSkinFolder(options.mSkin, skin))
        return _TOOL_FAILED;
    if (!options.mIcon.IsEmpty()) {
        String reason;
        if (!ReadInputFile(options.mIcon, L"icon", icon))
            return _TOOL_FAILED;
        if (!IconFile::Parse(icon, iconImages, reason))
            return ToolFail(L"%ls is not an icon file: %ls", options.mIcon.Text(), reason.Text());
    }

    Array<ResourceUpdate> plan, resources;
    {
        LoadedImage image(in);
        if (image.Module() == _null)
            return ToolFail(L"%ls is not a Windows executable (error %lu)", in.Text(), ::GetLastError());
        Array<_word> scriptLanguages = LanguagesOf(image.Module(), Resource::_RESOURCE_TYPE, L"LAUNCHER.LUA");
        if (scriptLanguages.Length() == 0)
            return ToolFail(L"%ls is not a launcher: it embeds no launcher.lua", in.Text());
        _word language = scriptLanguages[0];
        if (!script.IsEmpty())
            PlanReplace(image.Module(), Resource::_RESOURCE_TYPE, L"launcher.lua", 0, language, script, plan);
        if (!config.IsEmpty())
            PlanReplace(image.Module(), Resource::_RESOURCE_TYPE, L"config.lua", 0, language, config, plan);
        for (const SkinFile& file : skin)
            PlanReplace(image.Module(), Resource::_RESOURCE_TYPE, file.mName, 0, language, file.mData, plan);
        if (iconImages.Length() > 0 && !PlanIcon(image.Module(), iconImages, language, plan))
            return ToolFail(L"out of memory");
        resources = ApplyPlan(image.Module(), plan);
    }

    bool wasSigned = PeLayout::RemoveSignature(launcher);
    bool moved = false;
    String reason;
    if (!PeLayout::MoveResourcesLast(launcher, moved, reason))
        return ToolFail(L"cannot brand %ls: %ls", in.Text(), reason.Text());
    String outPath = FullPath(out);
    TemporaryFile temporary;
    if (!temporary.Create(FolderOf(outPath)))
        return ToolFail(L"cannot create a temporary file beside %ls (error %lu)", outPath.Text(), ::GetLastError());
    if (!ToolWriteFile(temporary.Path(), launcher.Data(), launcher.Size()))
        return _TOOL_FAILED;
    if (!WriteResources(temporary.Path(), resources) || !VerifyWritten(temporary.Path(), plan))
        return _TOOL_FAILED;
    if (!::MoveFileExW(temporary.Path(), outPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return ToolFail(L"cannot move the branded launcher to %ls (error %lu)", outPath.Text(), ::GetLastError());
    temporary.Keep();

    _dword written = 0, removed = 0;
    for (const ResourceUpdate& update : plan)
        (update.mData.IsEmpty() ? removed : written)++;
    ToolPrint(FormatString(L"branded %ls: %u resources written, %u removed%ls", outPath.Text(), written, removed,
                           wasSigned ? L"; the input's signature was removed, sign the result again" : L""));
    return _TOOL_OK;
}

const ToolCommand sBrandCommands[] = {
    {"brand", "IN.exe OUT.exe [--script launcher.lua] [--config config.lua] [--skin FOLDER] [--icon FILE.ico]", 2,
     10, RunBrand},
};

} // namespace

MCTOOL_COMMANDS(sBrandCommands);
