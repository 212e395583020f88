// mctool brand run as the deployer runs it, against the built launcher: the
// branded copy starts and shows its new script, skin and icon, the input
// stays as it was, and bad input is refused without writing anything.
#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "platform/Resource.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/IconFixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Widens a build-time narrow path with %hs and then swaps each forward slash for a backslash in
// place, through the String's own buffer. The length does not change, so "C:/src/mc" becomes
// "C:\src\mc".
String WindowsPath(const char* path) {
    String text = FormatString(L"%hs", path);
    for (_dword i = 0; i < text.Length(); i++)
        if (text.Text()[i] == L'/')
            ((wchar_t*)text.Text())[i] = L'\\';
    return text;
}

// For example, the name L"skin\\brand_bg.png" gives <source
// dir>\tests\tools\brand\skin\brand_bg.png, where the launcher script and skin fixtures used by
// these tests live.
String SourceFile(const wchar_t* name) {
    return FormatString(L"%ls\\tests\\tools\\brand\\%ls", WindowsPath(MC_SOURCE_DIR).Text(), name);
}

// The arguments are taken by value, so putting the "brand" subcommand first leaves the caller's
// vector untouched.
ToolRun RunBrand(std::vector<std::wstring> arguments) {
    arguments.insert(arguments.begin(), L"brand");
    return RunMctool(arguments);
}

// Lists every entry of the folder, and the tests expect "." and ".." among them. The names are
// sorted, so comparisons do not depend on the order the file system returns. A folder that cannot
// be opened gives an empty list.
std::vector<std::wstring> FolderNames(const String& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(folder + L"\\*", &data);
    if (find != INVALID_HANDLE_VALUE) {
        do
            names.push_back(data.cFileName);
        while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Loads an executable with LOAD_LIBRARY_AS_DATAFILE, so its resources can be read without running
// any of its code. It frees the module on destruction. Module() is null when loading failed, and
// every test asserts on that before reading.
class DataImage {
public:
    explicit DataImage(const String& path) : mModule(::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~DataImage() {
        if (mModule != nullptr)
            ::FreeLibrary(mModule);
    }
    HMODULE Module() const { return mModule; }

    // The resource's bytes ("" when missing); a language of 0xFFFF means
    // whatever FindResource picks, as the launcher looks it up.
    std::string Bytes(const wchar_t* type, const wchar_t* name, WORD language = 0xFFFF) const {
        // FindResourceW takes name before type while FindResourceExW takes type before name, so
        // the two calls list the same arguments in different orders.
        HRSRC found = language == 0xFFFF ? ::FindResourceW(mModule, name, type)
                                         : ::FindResourceExW(mModule, type, name, language);
        if (found == nullptr)
            return std::string();
        // The returned string holds exactly SizeofResource bytes. A resource that cannot be locked
        // reads as empty, just like a missing one.
        DWORD size = ::SizeofResource(mModule, found);
        const void* bytes = ::LockResource(::LoadResource(mModule, found));
        return bytes != nullptr ? std::string((const char*)bytes, size) : std::string();
    }
    // Reads a resource of the launcher's own resource type by file name. The tests ask for the
    // same resource as "launcher.lua" here and as "LAUNCHER.LUA" in Languages.
    std::string Skin(const wchar_t* name) const { return Bytes(Resource::_RESOURCE_TYPE, name); }

    // Collects the numeric ids of all RT_ICON images in the module and sorts them. The tests
    // compare the count against the group's entries, so an image left over from an earlier brand
    // shows up as an extra id.
    std::vector<WORD> IconIds() const {
        std::vector<WORD> ids;
        ::EnumResourceNamesW(mModule, RT_ICON, CollectId, (LONG_PTR)&ids);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Every language the named resource exists in, in the order the enumeration reports them. The
    // list is empty when the resource is missing.
    std::vector<WORD> Languages(const wchar_t* type, const wchar_t* name) const {
        std::vector<WORD> languages;
        ::EnumResourceLanguagesW(mModule, type, name, CollectLanguage, (LONG_PTR)&languages);
        return languages;
    }

    // The icon images group 101 names, in its order.
    std::vector<std::string> GroupImages() const {
        std::vector<std::string> images;
        std::string group = Bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(101));
        // A missing group reads as "", so it also lands here and yields no images.
        if (group.size() < 6)
            return images;
        int count = (unsigned char)group[4] | ((unsigned char)group[5] << 8);
        // Entry i is read only if it fits whole: 6 + (i + 1) * 14 must not pass the end. A count
        // larger than the data therefore yields fewer images rather than reading past the buffer.
        for (int i = 0; i < count && 6 + (i + 1) * 14 <= (int)group.size(); i++) {
            const unsigned char* entry = (const unsigned char*)group.data() + 6 + i * 14;
            images.push_back(Bytes(RT_ICON, MAKEINTRESOURCEW(entry[12] | (entry[13] << 8))));
        }
        return images;
    }

private:
    // Images named by strings are skipped, and only integer ids are kept. Returning TRUE keeps the
    // enumeration going to the last image.
    static BOOL CALLBACK CollectId(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR data) {
        if (IS_INTRESOURCE(name))
            ((std::vector<WORD>*)data)->push_back((WORD)(UINT_PTR)name);
        return TRUE;
    }
    static BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR data) {
        ((std::vector<WORD>*)data)->push_back(language);
        return TRUE;
    }
    HMODULE mModule;
};

// mShown stays false when the process could not start or no window appeared in time. mPixel stays
// CLR_INVALID until the screen has been sampled.
struct ShownWindow {
    bool mShown = false;
    std::wstring mTitle;
    RECT mRect = {};
    COLORREF mPixel = CLR_INVALID;
};

// Starts the launcher, waits for its first visible window and reads that
// window's title and the screen pixel in its middle; then ends it.
ShownWindow StartAndLook(const String& exe, const String& workFolder) {
    ShownWindow shown;
    // The path is quoted so that spaces survive. CreateProcessW may write to the command-line
    // buffer, so it is given the string's own storage rather than a literal.
    std::wstring commandLine = L"\"" + Wide(exe) + L"\"";
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    // The work folder becomes the launcher's current directory. A failed start returns a
    // ShownWindow with mShown false.
    if (!::CreateProcessW(exe, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, workFolder, &si, &pi))
        return shown;
    HWND found = nullptr;
    // Polls up to 400 times, each time waiting 50 ms on the process handle, so for about 20 s in
    // all. It gives up at once if the launcher exits first.
    for (int i = 0; i < 400 && found == nullptr; i++) {
        if (::WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0)
            break;
        found = FindShownLauncherWindow(pi.dwProcessId);
    }
    if (found != nullptr) {
        shown.mShown = true;
        // The layered frame is composed before it is shown; give the display
        // a moment to receive it, then bring it to the top to read it.
        for (int i = 0; i < 40; i++) {
            ::Sleep(100);
            ::SetWindowPos(found, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            ::GetWindowRect(found, &shown.mRect);
            HDC screen = ::GetDC(nullptr);
            shown.mPixel = ::GetPixel(screen, (shown.mRect.left + shown.mRect.right) / 2,
                                      (shown.mRect.top + shown.mRect.bottom) / 2);
            ::ReleaseDC(nullptr, screen);
            // At least six samples (about 600 ms) are taken before a reading is accepted.
            // CLR_INVALID and black (0) both count as not yet drawn. After 40 tries the last
            // reading is kept whatever it is.
            if (i >= 5 && shown.mPixel != CLR_INVALID && shown.mPixel != 0)
                break;
        }
        // A title longer than 255 characters is cut to fit the buffer.
        wchar_t title[256] = L"";
        ::GetWindowTextW(found, title, 256);
        shown.mTitle = title;
    }
    ::TerminateProcess(pi.hProcess, 0);
    ::WaitForSingleObject(pi.hProcess, 10000);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    // The launcher is terminated and its handles closed on every path that started it, whether or
    // not a window was found.
    return shown;
}

// Passing FALSE lets the copy overwrite an existing target.
bool CopyTo(const String& from, const String& to) { return ::CopyFileW(from, to, FALSE) != 0; }

// Narrows each wide character of the digest text to a char, which keeps the text as it is for the
// characters below 256. The before and after digests can then be compared and printed as
// std::string.
std::string Hex(const Digest128& digest) {
    String text = Digest::LongText(digest);
    std::string ascii;
    for (_dword i = 0; i < text.Length(); i++)
        ascii += (char)text.Text()[i];
    return ascii;
}

} // namespace

TEST(Brand, BrandedLauncherShowsItsScriptSkinAndIconAndTheInputStaysAsItWas) {
    TempFolder work;
    String in = BuiltFile(L"mc.exe");
    String out = work.File(L"branded.exe");
    String icon = work.File(L"brand.ico");
    // The expected pixel below is written RGB(0xC8, 0x1E, 0x5A), so this value is read as red C8,
    // green 1E, blue 5A.
    const uint32_t iconColour = 0xC81E5A;
    // The icon has two images, 32 and then 16 pixels, and the group in the output must list them
    // in that same order.
    std::string iconBytes = MakeIcon({{32, iconColour}, {16, iconColour}});
    ASSERT_TRUE(WriteFileBytes(icon, iconBytes));
    std::string original = ReadFileBytes(in);
    ASSERT_FALSE(original.empty());
    // The digest, the full bytes and the last-write time are each recorded, so the input can be
    // shown unchanged in three independent ways.
    std::string digestBefore = Hex(Digest::OfFile(in));
    FILETIME writtenBefore = {}, writtenAfter = {};
    {
        WIN32_FILE_ATTRIBUTE_DATA attributes;
        ASSERT_TRUE(::GetFileAttributesExW(in, GetFileExInfoStandard, &attributes));
        writtenBefore = attributes.ftLastWriteTime;
    }

    ToolRun run = RunBrand({Wide(in), Wide(out), L"--script", Wide(SourceFile(L"launcher.lua")), L"--skin",
                           Wide(SourceFile(L"skin")), L"--icon", Wide(icon)});
    // On failure, the tool's stderr is printed with the exit code.
    ASSERT_EQ(0u, run.mExitCode) << run.mErr;
    EXPECT_NE(std::string::npos, run.mOut.find("branded ")) << run.mOut;

    // The input: same digest, same bytes, not even written to.
    EXPECT_EQ(digestBefore, Hex(Digest::OfFile(in)));
    EXPECT_TRUE(original == ReadFileBytes(in));
    {
        WIN32_FILE_ATTRIBUTE_DATA attributes;
        ASSERT_TRUE(::GetFileAttributesExW(in, GetFileExInfoStandard, &attributes));
        writtenAfter = attributes.ftLastWriteTime;
    }
    EXPECT_EQ(0, ::CompareFileTime(&writtenBefore, &writtenAfter));
    // Nothing but the result is left beside it.
    EXPECT_EQ((std::vector<std::wstring>{L".", L"..", L"brand.ico", L"branded.exe"}), FolderNames(work.Path()));

    {
        DataImage branded(out), source(in);
        ASSERT_NE(nullptr, branded.Module());
        ASSERT_NE(nullptr, source.Module());
        EXPECT_EQ(ReadFileBytes(SourceFile(L"launcher.lua")), branded.Skin(L"launcher.lua"));
        EXPECT_EQ(ReadFileBytes(SourceFile(L"skin\\brand_bg.png")), branded.Skin(L"brand_bg.png"));
        // What was not given stays as built.
        EXPECT_FALSE(source.Skin(L"config.lua").empty());
        EXPECT_EQ(source.Skin(L"config.lua"), branded.Skin(L"config.lua"));
        EXPECT_EQ(source.Skin(L"logo.png"), branded.Skin(L"logo.png"));
        // The icon group names exactly the new images, and no old image is left.
        std::vector<std::string> images = branded.GroupImages();
        // The branded group must hold exactly the two new images, byte for byte, in file order.
        ASSERT_EQ(2u, images.size());
        EXPECT_TRUE(images[0] == IconImageBytes(32, iconColour));
        EXPECT_TRUE(images[1] == IconImageBytes(16, iconColour));
        // Two RT_ICON ids in total means the built launcher's own icon images were removed, not
        // merely left unreferenced.
        EXPECT_EQ(2u, branded.IconIds().size());
        // One language per replaced resource, the launcher's own.
        EXPECT_EQ(1u, branded.Languages(Resource::_RESOURCE_TYPE, L"LAUNCHER.LUA").size());
        EXPECT_EQ(source.Languages(Resource::_RESOURCE_TYPE, L"LAUNCHER.LUA"),
                  branded.Languages(Resource::_RESOURCE_TYPE, L"LAUNCHER.LUA"));
        EXPECT_EQ(1u, branded.Languages(RT_GROUP_ICON, MAKEINTRESOURCEW(101)).size());
        // The window icon the launcher loads is the new one: its colour.
        HICON loaded = (HICON)::LoadImageW(branded.Module(), MAKEINTRESOURCEW(101), IMAGE_ICON, 32, 32, 0);
        // Asking for 32 x 32 loads the 32-pixel image. Pixel (10, 10) lies inside it, and the
        // colour must be the one the icon was made with.
        ASSERT_NE(nullptr, loaded);
        ICONINFO info = {};
        ASSERT_TRUE(::GetIconInfo(loaded, &info));
        HDC dc = ::CreateCompatibleDC(nullptr);
        HGDIOBJ old = ::SelectObject(dc, info.hbmColor);
        COLORREF colour = ::GetPixel(dc, 10, 10);
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
        ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
        ::DestroyIcon(loaded);
        // GetIconInfo hands back two bitmaps that the caller owns, which is why both are deleted
        // before the icon is destroyed.
        EXPECT_EQ(RGB(0xC8, 0x1E, 0x5A), colour);
    }

    // The branded launcher runs its new script: the title it sets, and its
    // window shows the new skin image (0x2A7F3C, 400 x 300) in its middle
    // while the page loads (it never does here: Wine has no HTML engine).
    ShownWindow shown = StartAndLook(out, work.Path());
    ASSERT_TRUE(shown.mShown) << "the branded launcher showed no window";
    EXPECT_EQ(L"Branded Launcher 7", shown.mTitle);
    EXPECT_EQ(RGB(0x2A, 0x7F, 0x3C), shown.mPixel);
}

TEST(Brand, RebrandingReplacesOnlyWhatIsGivenAndLeavesNoOrphanIcons) {
    TempFolder work;
    String in = BuiltFile(L"mc.exe");
    String first = work.File(L"first.exe"), second = work.File(L"second.exe");
    String bigIcon = work.File(L"big.ico"), smallIcon = work.File(L"small.ico");
    String config = work.File(L"config.lua"), skin = work.File(L"skin");
    // The first brand adds three images and the second adds one. After rebranding exactly one
    // RT_ICON may remain, so the first brand's three images must be removed, not just dropped from
    // the group.
    ASSERT_TRUE(WriteFileBytes(bigIcon, MakeIcon({{48, 0x111111}, {32, 0x222222}, {16, 0x333333}})));
    ASSERT_TRUE(WriteFileBytes(smallIcon, MakeIcon({{24, 0x444444}})));
    ASSERT_TRUE(WriteFileBytes(config, "config = { title = \"Rebranded\" }\n"));
    ASSERT_TRUE(::CreateDirectoryW(skin, nullptr));
    // Another case than the built name: still the same resource.
    std::string logo = ReadFileBytes(SourceFile(L"skin\\brand_bg.png"));
    // The file is named LOGO.png while the built resource is logo.png, and it must replace that
    // resource rather than add a second one beside it.
    ASSERT_TRUE(WriteFileBytes(skin + L"\\LOGO.png", logo));

    // The first run brands the built launcher with an icon and a config. The second run brands
    // that output with a skin and another icon, so the config from the first run must survive the
    // second run.
    ToolRun run = RunBrand({Wide(in), Wide(first), L"--icon", Wide(bigIcon), L"--config", Wide(config)});
    ASSERT_EQ(0u, run.mExitCode) << run.mErr;
    run = RunBrand({Wide(first), Wide(second), L"--skin", Wide(skin), L"--icon", Wide(smallIcon)});
    ASSERT_EQ(0u, run.mExitCode) << run.mErr;

    DataImage source(in), branded(second);
    ASSERT_NE(nullptr, branded.Module());
    EXPECT_EQ("config = { title = \"Rebranded\" }\n", branded.Skin(L"config.lua"));
    // No run gave a script, so the built launcher.lua must be carried through both brands
    // unchanged.
    EXPECT_EQ(source.Skin(L"launcher.lua"), branded.Skin(L"launcher.lua"));
    EXPECT_TRUE(logo == branded.Skin(L"logo.png"));
    // One language for LOGO.PNG shows that the replacement did not leave an old copy of the logo
    // in another language.
    EXPECT_EQ(1u, branded.Languages(Resource::_RESOURCE_TYPE, L"LOGO.PNG").size());
    std::vector<std::string> images = branded.GroupImages();
    ASSERT_EQ(1u, images.size());
    EXPECT_TRUE(images[0] == IconImageBytes(24, 0x444444));
    EXPECT_EQ(1u, branded.IconIds().size()) << "the first brand's icon images are left behind";
}

#ifdef MC_SHIPPED_EXE
// The deployer brands the shipped 32-bit launcher (stripped, with its debug
// link), not the test build.
TEST(Brand, ShippedLauncherIsBrandedAsWell) {
    TempFolder work;
    String in = WindowsPath(MC_SHIPPED_EXE);
    String out = work.File(L"shipped-branded.exe"), icon = work.File(L"brand.ico");
    ASSERT_TRUE(WriteFileBytes(icon, MakeIcon({{32, 0x0A0B0C}})));
    std::string digestBefore = Hex(Digest::OfFile(in));
    ToolRun run = RunBrand({Wide(in), Wide(out), L"--script", Wide(SourceFile(L"launcher.lua")), L"--icon", Wide(icon)});
    ASSERT_EQ(0u, run.mExitCode) << run.mErr;
    EXPECT_EQ(digestBefore, Hex(Digest::OfFile(in)));
    std::string bytes = ReadFileBytes(out);
    // Requiring more than 0x200 bytes keeps the read of the PE header offset at 0x3C inside the
    // file.
    ASSERT_GT(bytes.size(), 0x200u);
    // Still a PE32 image for Intel 80386.
    uint32_t pe = *(const uint32_t*)(bytes.data() + 0x3C);
    // The PE header offset is read from 0x3C. The "PE\0\0" signature and the 2-byte machine field
    // at +4 must both lie in the file, and 0x14C is the i386 machine value.
    ASSERT_LT(pe + 6, bytes.size());
    EXPECT_EQ(0, memcmp(bytes.data() + pe, "PE\0\0", 4));
    EXPECT_EQ(0x14C, *(const uint16_t*)(bytes.data() + pe + 4));
    DataImage branded(out);
    ASSERT_NE(nullptr, branded.Module());
    EXPECT_EQ(ReadFileBytes(SourceFile(L"launcher.lua")), branded.Skin(L"launcher.lua"));
    std::vector<std::string> images = branded.GroupImages();
    ASSERT_EQ(1u, images.size());
    EXPECT_TRUE(images[0] == IconImageBytes(32, 0x0A0B0C));
}
#endif

TEST(Brand, BadInputIsRefusedWithAReasonAndNothingIsWritten) {
    TempFolder work;
    String in = BuiltFile(L"mc.exe");
    String out = work.File(L"out.exe");
    String script = SourceFile(L"launcher.lua");
    String goodIcon = work.File(L"good.ico");
    ASSERT_TRUE(WriteFileBytes(goodIcon, MakeIcon({{16, 0x123456}})));
    std::string png = ReadFileBytes(SourceFile(L"skin\\brand_bg.png"));
    ASSERT_TRUE(WriteFileBytes(work.File(L"notes.txt"), "not a launcher\n"));
    ASSERT_TRUE(WriteFileBytes(work.File(L"empty.lua"), ""));
    // An icon-directory header with type 2, which marks a cursor, and a count of 1, followed by 40
    // zero bytes.
    ASSERT_TRUE(WriteFileBytes(work.File(L"cursor.ico"), std::string("\0\0\2\0\1\0", 6) + std::string(40, '\0')));
    // Only the first 100 bytes of a valid one-image icon, so the directory names image data that
    // runs past the end of the file.
    ASSERT_TRUE(WriteFileBytes(work.File(L"short.ico"), MakeIcon({{16, 1}}).substr(0, 100)));
    // Copying the input as own.exe lets one case name the same file as both input and output
    // without risking the built launcher.
    ASSERT_TRUE(CopyTo(in, work.File(L"own.exe")));
    // Bytes after the last section (an overlay, symbols) would be lost.
    ASSERT_TRUE(WriteFileBytes(work.File(L"overlay.exe"), ReadFileBytes(in) + std::string(100, 'o')));
    // Skin folders, each wrong in one way.
    struct SkinFolder {
        const wchar_t* mName;
        std::vector<std::pair<std::wstring, std::string>> mFiles;
    };
    // Each folder is named for its one fault: a space in a name, a leading dot, a non-image file,
    // a script among the skin files, an empty image, no files at all, and a subfolder.
    std::vector<SkinFolder> folders = {
        {L"skin-space", {{L"ok.png", png}, {L"bad name.png", png}}},
        {L"skin-dot", {{L".hidden.png", png}}},
        {L"skin-text", {{L"readme.txt", "words"}}},
        {L"skin-script", {{L"launcher.lua", png}}},
        {L"skin-empty-file", {{L"empty.png", ""}}},
        {L"skin-none", {}},
        {L"skin-nested", {{L"sub", ""}}},
    };
    for (const SkinFolder& folder : folders) {
        String path = work.File(folder.mName);
        ASSERT_TRUE(::CreateDirectoryW(path, nullptr));
        for (const auto& file : folder.mFiles) {
            String name = FormatString(L"%ls\\%ls", path.Text(), file.first.c_str());
            // The entry named "sub" becomes a folder; every other entry becomes a file with the
            // given bytes.
            if (file.first == L"sub")
                ASSERT_TRUE(::CreateDirectoryW(name, nullptr));
            else
                ASSERT_TRUE(WriteFileBytes(name, file.second));
        }
    }
    // Wide full path of a file in the work folder, to keep the case table short.
    auto w = [&](const wchar_t* name) { return Wide(work.File(name)); };
    struct Case {
        std::vector<std::wstring> mArguments;
        DWORD mExitCode;
        const char* mReason;
    };
    std::wstring I = Wide(in), O = Wide(out), S = Wide(script);
    // Exit code 2 marks a refused command line and exit code 1 a refused file. mReason only has to
    // appear somewhere in stderr.
    std::vector<Case> cases = {
        {{I, O}, 2, "nothing to brand"},
        {{I, O, L"--logo", S}, 2, "unknown option --logo"},
        {{I, O, L"--script"}, 2, "--script wants a file"},
        {{I, O, L"--script", S, L"--script", S}, 2, "--script is given twice"},
        {{w(L"missing.exe"), O, L"--script", S}, 1, "does not exist"},
        {{w(L"notes.txt"), O, L"--script", S}, 1, "is not a Windows executable"},
        {{BuiltFile(L"mctool.exe").Text(), O, L"--script", S}, 1, "is not a launcher"},
        {{w(L"own.exe"), w(L"own.exe"), L"--script", S}, 1, "the input is never changed"},
        {{w(L"overlay.exe"), O, L"--script", S}, 1, "100 bytes after its last section"},
        {{I, O, L"--script", w(L"missing.lua")}, 1, "launcher script"},
        {{I, O, L"--config", w(L"empty.lua")}, 1, "is empty"},
        {{I, O, L"--icon", w(L"notes.txt")}, 1, "is not an icon file"},
        {{I, O, L"--icon", w(L"cursor.ico")}, 1, "cursor"},
        {{I, O, L"--icon", w(L"short.ico")}, 1, "lies outside"},
        {{I, O, L"--icon", w(L"missing.ico")}, 1, "the icon"},
        {{I, O, L"--skin", w(L"no-such-skin")}, 1, "not a folder"},
        {{I, O, L"--skin", w(L"notes.txt")}, 1, "not a folder"},
        {{I, O, L"--skin", w(L"skin-space"), L"--icon", Wide(goodIcon)}, 1, "\"bad name.png\" is not a plain file name"},
        {{I, O, L"--skin", w(L"skin-dot")}, 1, "\".hidden.png\" is not a plain file name"},
        {{I, O, L"--skin", w(L"skin-text")}, 1, "is not a PNG, BMP, JPEG or GIF image"},
        {{I, O, L"--skin", w(L"skin-script")}, 1, "scripts are given with --script"},
        {{I, O, L"--skin", w(L"skin-empty-file")}, 1, "is empty"},
        {{I, O, L"--skin", w(L"skin-none")}, 1, "holds no images"},
        {{I, O, L"--skin", w(L"skin-nested")}, 1, "holds a folder \"sub\""},
    };
    // An OUT that exists already must survive a refused run whole.
    const std::string sentinel = "an older branded launcher";
    // out.exe already holds the sentinel text, and every refused run must leave it byte for byte
    // as it was.
    ASSERT_TRUE(WriteFileBytes(out, sentinel));
    std::string ownBytes = ReadFileBytes(work.File(L"own.exe"));
    // Snapshot of the folder with every fixture and out.exe in it. Each refused run must leave
    // exactly this listing behind, so a refused run may leave behind no file, even a temporary
    // one.
    std::vector<std::wstring> before = FolderNames(work.Path());
    for (const Case& c : cases) {
        // The arguments are joined only for the failure message, narrowing each character on the
        // way.
        std::string shown;
        for (const std::wstring& argument : c.mArguments)
            shown += " " + std::string(argument.begin(), argument.end());
        ToolRun run = RunBrand(c.mArguments);
        EXPECT_EQ(c.mExitCode, run.mExitCode) << shown << "\n" << run.mErr;
        EXPECT_NE(std::string::npos, run.mErr.find(c.mReason)) << shown << "\nstderr: " << run.mErr;
        // A refusal writes its reason to stderr and nothing to stdout.
        EXPECT_TRUE(run.mOut.empty()) << shown << "\nstdout: " << run.mOut;
        EXPECT_EQ(sentinel, ReadFileBytes(out)) << shown;
        EXPECT_EQ(before, FolderNames(work.Path())) << shown;
    }
    // The case that named own.exe as both input and output must have left it unchanged.
    EXPECT_TRUE(ownBytes == ReadFileBytes(work.File(L"own.exe")));
}
