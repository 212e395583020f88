// Loader hosting: the pieces as tables, then the whole road of a loader
// module (download, digest, trust, load, parameters, ticks, messages,
// revocation, unload) with the test program as the web server and a loader
// module built for the tests that writes down every call it receives.
// The sockets header must come before windows.h, which the launcher headers pull in.
#include <winsock2.h>

#include "common/Compression.h"
#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "launcher/LauncherCore.h"
#include "launcher/LauncherScript.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/LoaderHost.h"
#include "launcher/RunLoop.h"
#include "launcher/WexelLauncher.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "launcher/windows/WebWindow.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "script/IScriptManager.h"
#include "tests/support/HttpServer.h"
#include "tests/support/StandInBrowser.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps the low byte of each wide character, which is enough for the ASCII digests, URLs and paths
// passed to it here.
std::string Narrow(const std::wstring& wide) { return std::string(wide.begin(), wide.end()); }

// Joins with commas and no spaces, so an empty array gives "".
std::wstring Join(const Array<String>& items) {
    std::wstring out;
    for (const String& item : items) {
        if (!out.empty())
            out += L",";
        out += Wide(item);
    }
    return out;
}

Array<String> Strings(std::initializer_list<const wchar_t*> items) {
    Array<String> out;
    for (const wchar_t* item : items)
        out.Append(String(item));
    return out;
}

// The test loader builds lie beside the test executable as mctest_loader_<variant>.dll; the trust
// test expects the "missing" variant to be absent.
String ModulePath(const wchar_t* variant) {
    return FormatString(L"%ls\\mctest_loader_%ls.dll", Path::Folder(Folders::ExecutablePath()).Text(), variant);
}

// Digest of the bytes in memory, in the same LongText form that the launcher compares, narrowed
// for FormatString's %hs.
std::string DigestText(const std::string& bytes) {
    return Narrow(Wide(Digest::LongText(Digest::BlockFromScratch(bytes.data(), (_dword)bytes.size()))));
}

// The bytes packed as mctool pack packs them.
std::string Packed(const std::string& bytes, bool lzma) {
    // Compresses in place inside the same buffer; a failed compression marks the test failed but
    // still returns the buffer's bytes.
    ByteBuffer buffer;
    buffer.Set(bytes.data(), (_dword)bytes.size());
    EXPECT_TRUE(Compression::CompressBuffer(buffer, lzma));
    return std::string((const char*)buffer.Data(), buffer.Size());
}

// One revocation record.
std::string Record(const Digest128& digest, const std::wstring& message, bool withLength = true) {
    // Lays out one record little-endian: the four digest words (16 bytes), then, when withLength
    // is set, the message length in UTF-16 units as 4 bytes, then the message as UTF-16LE. L"x"
    // gives 16 + 4 + 2 = 22 bytes, and an empty message without a length is just the 16-byte
    // digest.
    std::string out;
    for (_dword word : {digest.w0, digest.w1, digest.w2, digest.w3})
        for (int i = 0; i < 4; i++)
            out += (char)((word >> (8 * i)) & 0xFF);
    if (withLength) {
        _dword n = (_dword)message.size();
        for (int i = 0; i < 4; i++)
            out += (char)((n >> (8 * i)) & 0xFF);
    }
    for (wchar_t c : message) {
        out += (char)(c & 0xFF);
        out += (char)((c >> 8) & 0xFF);
    }
    return out;
}

// Two fixed digests with no module behind them: A plays the loader being checked and B some other
// loader.
const Digest128 sDigestA = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
const Digest128 sDigestB = {0x55555555, 0x66666666, 0x77777777, 0x88888888};

// ---- pieces ------------------------------------------------------------------------------

TEST(LoaderPieces, HostIsTheFirstPartAfterTheScheme) {
    // The scheme (in any case) and a port are dropped, spaces and tabs around the host are
    // removed, a URL without a scheme starts with its host, and an empty URL gives an empty host.
    struct Case {
        const wchar_t* url;
        const wchar_t* host;
    } cases[] = {
        {L"http://cdn.example.com/game/loader.lod", L"cdn.example.com"},
        {L"http://cdn.example.com:8080/loader.lod", L"cdn.example.com"},
        {L"https:// files.example \t/x", L"files.example"},
        {L"cdn.example.com/x", L"cdn.example.com"},
        {L"http://httpserver.example/x", L"httpserver.example"}, // only the scheme is skipped
        {L"HTTPS://files.example/x", L"files.example"},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.host), Wide(LoaderUrlHost(c.url))) << Narrow(c.url);
}

TEST(LoaderPieces, DownloadAddressRotatesOverTheCdnAddresses) {
    Array<String> addresses = Strings({L"10.0.0.1", L"10.0.0.2", L""});
    // Index 0 is the source itself. Index i from 1 uses address i-1, which replaces the host both
    // in the authority and at the start of the path while the port stays. An empty address, or an
    // index past the list, keeps the source's host, and every URL gets the same pv query.
    const wchar_t* source = L"http://cdn.example.com:81/cdn.example.com/loader.lod";
    struct Case {
        int index;
        const wchar_t* url;
    } cases[] = {
        {0, L"http://cdn.example.com:81/cdn.example.com/loader.lod?pv=10004"},
        {1, L"http://10.0.0.1:81/10.0.0.1/loader.lod?pv=10004"},
        {2, L"http://10.0.0.2:81/10.0.0.2/loader.lod?pv=10004"},
        {3, L"http://cdn.example.com:81/cdn.example.com/loader.lod?pv=10004"}, // an empty address: own host
        {4, L"http://cdn.example.com:81/cdn.example.com/loader.lod?pv=10004"}, // out of range
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.url), Wide(LoaderDownloadUrl(source, addresses, c.index))) << c.index;
}

TEST(LoaderPieces, ParametersSplitAtTheFirstEqualsAndCdnipAddsAddresses) {
    // Clears whatever earlier tests left.
    UnloadLoader();
    // Values are split at their first "=", so "server=a=b" gives key server and value "a=b".
    AddLoaderParam(L"param1", L"cdnip= 10.0.0.1 |\t10.0.0.2");
    AddLoaderParam(L"param2", L"server=a=b");
    // A value without "=" keeps the parameter's name as its key.
    AddLoaderParam(L"param3", L"no equals here");
    AddLoaderParam(L"param4", L"cdnip=10.0.0.3");
    AddLoaderParam(L"cdnip", L"10.0.0.9"); // the name is the key only without "="
    LoaderView view = ViewLoader();
    // Every cdnip value, the one named cdnip included, is split at "|" and trimmed into
    // mCdnAddresses, while mParamValues keeps the raw value with its spaces.
    EXPECT_EQ(L"cdnip,server,param3,cdnip,cdnip", Join(view.mParamKeys));
    EXPECT_EQ(L" 10.0.0.1 |\t10.0.0.2,a=b,no equals here,10.0.0.3,10.0.0.9", Join(view.mParamValues));
    EXPECT_EQ(L"10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.9", Join(view.mCdnAddresses));
    // Unloading also empties the parameters and addresses.
    UnloadLoader();
    EXPECT_EQ(0u, ViewLoader().mParamKeys.Length());
    EXPECT_EQ(0u, ViewLoader().mCdnAddresses.Length());
}

TEST(LoaderPieces, FoaParamGetsThePluginVersion) {
    struct Case {
        const wchar_t* value;
        const wchar_t* expected;
    } cases[] = {
        {L"", L"pluginver|0x00010004"},
        {L"|", L"pluginver|0x00010004"},
        {L"a|b", L"a|b|pluginver|0x00010004"},
        {L"||a|b||", L"a|b|pluginver|0x00010004"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.expected), Wide(FoaParamValue(c.value))) << Narrow(c.value);
}

TEST(LoaderPieces, RevocationRecordsAreReadWhileSixteenBytesRemain) {
    // huge is a bare digest-B record, a length of 0x80000001 units and two bytes of text;
    // 0x80000001 × 2 is 0x100000002, which is 2 in 32 bits.
    std::string huge = Record(sDigestB, L"", false);
    for (_dword n : {0x80000001u})
        for (int i = 0; i < 4; i++)
            huge += (char)((n >> (8 * i)) & 0xFF);
    huge += "ab"; // 2 bytes: a wrapped 32-bit byte count would take them as the message
    struct Case {
        const char* name;
        std::string list;
        bool found;
        const wchar_t* message;
    } cases[] = {
        {"empty", "", false, L""},
        {"other digest", Record(sDigestB, L"x"), false, L""},
        {"length 0", Record(sDigestA, L""), true, L""},
        {"with message", Record(sDigestA, L"revoked: update"), true, L"revoked: update"},
        {"second record", Record(sDigestB, L"no") + Record(sDigestA, L"yes"), true, L"yes"},
        {"digest only", Record(sDigestA, L"", false), true, L""},
        {"length cut", Record(sDigestA, L"", false) + std::string("\x03\x00", 2), true, L""},
        {"message cut", Record(sDigestA, L"abc").substr(0, 16 + 4 + 3), true, L""},
        {"15 bytes", Record(sDigestA, L"").substr(0, 15), false, L""},
        {"cut before ours", Record(sDigestB, L"abcdef").substr(0, 16 + 4 + 2) + Record(sDigestA, L""), false, L""},
        {"huge length", huge, false, L""},
        {"huge length, ours", Record(sDigestA, L"", false) + huge.substr(16), true, L""},
    };
    // The cases show that records are read while at least 16 bytes remain, and that a match on our
    // digest counts even when its length or message is cut short, with an empty message. In "cut
    // before ours", B declares 6 units (12 bytes) but only 2 follow, so its message takes 10 bytes
    // of our record and leaves 10, under 16.
    for (const Case& c : cases) {
        // Starts as "unchanged", so a found record with no message shows that the message is set
        // to empty.
        String message(L"unchanged");
        bool found = FindRevokedLoader(c.list.data(), (_dword)c.list.size(), sDigestA, message);
        EXPECT_EQ(c.found, found) << c.name;
        if (c.found) {
            EXPECT_EQ(std::wstring(c.message), Wide(message)) << c.name;
        }
    }
}

TEST(LoaderPieces, ModuleVariableNamesTheHandleInLowerCaseHex) {
    // The handle is written in lower-case hex without leading zeros, and 0 as "0".
    EXPECT_EQ(L"[WexelLoader-10000000]", Wide(LoaderModuleVariable(0x10000000)));
    EXPECT_EQ(L"[WexelLoader-7ffabc0000]", Wide(LoaderModuleVariable((size_t)0x7FFABC0000ull)));
    EXPECT_EQ(L"[WexelLoader-0]", Wide(LoaderModuleVariable(0)));
}

// Free MiB per drive root for the data-folder choice.
_qword sFreeC = 0, sFreeF = 0, sFreeG = 0;
// Reports the faked free space for drive C in either case and for F and G in upper case; any other
// root gets 0 MiB.
_qword FakeFree(StringPtr root) {
    switch (root.Text()[0]) {
    case L'c':
    case L'C':
        return sFreeC;
    case L'F':
        return sFreeF;
    case L'G':
        return sFreeG;
    }
    return 0;
}

TEST(LoaderPieces, DataFolderFollowsInstallInfThenFreeSpace) {
    TempFolder profile;
    TempFolder named;
    String base = profile.Path() + L"\\wexel\\Game";
    struct Case {
        const char* name;
        _qword c, f, g;
        bool marker;
        String expected;
    } cases[] = {
        {"c has room", 1000, 5000, 5000, false, base},
        {"first drive after c with room", 900, 899, 5000, false, String(L"G:\\wexel\\Game")},
        {"no drive has room", 10, 10, 10, false, base},
        {"install.inf wins", 10, 10, 10, true, named.Path()},
    };
    for (const Case& c : cases) {
        sFreeC = c.c;
        sFreeF = c.f;
        sFreeG = c.g;
        // Removed every round, so only the marker case begins with one; the choice of the previous
        // round would otherwise decide the next.
        Files::Delete(base + L"\\install.inf");
        if (c.marker) {
            Folders::CreatePath(base);
            // The marker holds the folder path as raw UTF-16, with no terminator.
            ASSERT_TRUE(Files::SaveBytes(base + L"\\install.inf", named.Path().Text(),
                                         named.Path().Length() * (_dword)sizeof(_char)));
        }
        String chosen = ChooseDataFolder(profile.Path(), L"Game", 900, FakeFree);
        EXPECT_EQ(Wide(c.expected), Wide(chosen)) << c.name;
        // The choice is remembered in install.inf (as UTF-16 text).
        std::string marker = ReadFileBytes(base + L"\\install.inf");
        // The chosen path is read back from install.inf, with the byte count halved into UTF-16
        // units.
        EXPECT_EQ(Wide(chosen), std::wstring((const wchar_t*)marker.data(), marker.size() / 2)) << c.name;
    }
}

TEST(LoaderPieces, TrustNeedsAnAcceptedDigestForAnUnsignedModule) {
    String module = ModulePath(L"full");
    std::string digest = Narrow(Wide(Digest::LongText(Digest::OfFile(module))));
    std::string upper = digest;
    for (char& ch : upper)
        ch = (char)toupper(ch);
    LoaderTrustSettings settings;
    settings.mSupportContact = L"help@test";
    // The listed signer alone does not vouch for the module, so the check fails and the error
    // names the support contact.
    settings.mSigners.Append(String(L"Wexel Example Studio"));
    String error;
    EXPECT_FALSE(IsLoaderTrusted(module, settings, error));
    EXPECT_EQ(L"Invalid loader, contact help@test", Wide(error));
    // The accepted digest is given in upper case and still matches, so the comparison ignores
    // case.
    settings.mDigests.Append(String(std::wstring(upper.begin(), upper.end()).c_str()));
    error = String();
    EXPECT_TRUE(IsLoaderTrusted(module, settings, error));
    EXPECT_TRUE(error.IsEmpty());
    // A digest of other bytes does not vouch for these.
    LoaderTrustSettings other;
    // A well-formed digest of other bytes is refused, and a missing file is refused even with
    // settings that trust the real module.
    other.mDigests.Append(String(L"0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(IsLoaderTrusted(module, other, error));
    EXPECT_FALSE(IsLoaderTrusted(ModulePath(L"missing"), settings, error));
}

// ---- the loader's road, against a test server -------------------------------------------------

LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Swallows messages from WM_USER up to just below the registered range at 0xC000, except 1086,
    // and passes everything else to DefWindowProc.
    if (message >= WM_USER && message < 0xC000 && message != 1086)
        return 0;
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

class LoaderHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::GetCurrentDirectoryW(MAX_PATH, mSaved);
        ::SetCurrentDirectoryW(mFolder.Path());
        // The log variable hands calls.txt to the test loader module, whose recorded calls Calls()
        // reads back.
        mLog = mFolder.File(L"calls.txt");
        ::SetEnvironmentVariableW(L"MC_TEST_LOADER_LOG", mLog);
        ::SetEnvironmentVariableW(L"[MICRO-CLIENT]", _null);
        // Unloads first so no loader state from an earlier test is left.
        UnloadLoader();
        ASSERT_TRUE(mServer.Start());
        // The full module's bytes are what the server serves and what every written loader file is
        // compared with.
        mModuleBytes = ReadFileBytes(ModulePath(L"full"));
        ASSERT_FALSE(mModuleBytes.empty());
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = PlainProc;
        wc.hInstance = ::GetModuleHandleW(_null);
        wc.lpszClassName = L"LoaderHostTestWindow";
        ::RegisterClassExW(&wc);
        // A plain visible window stands in for the host window the loader is given; it gets focus,
        // as the tests do again before ticking.
        mWindow = ::CreateWindowExW(0, L"LoaderHostTestWindow", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 320,
                                    240, _null, _null, wc.hInstance, _null);
        ASSERT_TRUE(mWindow != _null);
        ::SetFocus(mWindow);
    }
    void TearDown() override {
        // Unloads before the window goes and before scripting stops, the reverse of the setup
        // order; the log variable is then cleared so later loads outside this fixture get no log
        // path.
        UnloadLoader();
        ::DestroyWindow(mWindow);
        StopScripting();
        mServer.Stop();
        ::SetEnvironmentVariableW(L"MC_TEST_LOADER_LOG", _null);
        ::SetCurrentDirectoryW(mSaved);
    }
    void Accept(const std::string& digest, const std::string& revocationUrl = std::string()) {
        ASSERT_TRUE(StartScripting());
        // Sets the config table that the trust and revocation checks read: one accepted signer,
        // the one accepted digest, the support contact that error texts name, and the revocation
        // URL, which is empty when none is given.
        gGlobal->mScriptManager->RunText(
            FormatString(L"config = { acceptedSigners = { 'Wexel Example Studio' }, acceptedLoaderDigests = { '%hs' }, "
                         L"supportContact = 'support@test', loaderRevocationUrl = '%hs' }",
                         digest.c_str(), revocationUrl.c_str()),
            L"=test", 0);
    }
    std::string ModuleDigest() { return DigestText(mModuleBytes); }
    String DigestW() { return FormatString(L"%hs", ModuleDigest().c_str()); }
    std::string Calls() { return ReadFileBytes(mLog); }
    // Requires the newline after the text, so a recorded line must end where the searched text
    // ends.
    bool Called(const std::string& line) { return Calls().find(line + "\n") != std::string::npos; }
    // Polls the download as the idle handler does, until it is ready.
    bool WaitReady(DWORD ms = 10000) {
        // Returns false if the poll does not report ready within ms.
        return PumpMessagesUntil([] { return PollLoaderDownload(); }, ms);
    }
    // A source with the local: prefix points at a file on disk, so these tests need no server.
    String LocalSource(const String& path) { return String(L"local:\\\\") + path; }
    String CopyModule(const wchar_t* variant) {
        // The copy lets a test load, digest and free the module without holding the built file.
        String copy = mFolder.File((std::wstring(L"copy_") + variant + L".dll").c_str());
        EXPECT_TRUE(Files::Copy(ModulePath(variant), copy));
        return copy;
    }

    TempFolder mFolder;
    _char mSaved[MAX_PATH];
    String mLog;
    HttpServer mServer;
    std::string mModuleBytes;
    HWND mWindow = _null;
};

TEST_F(LoaderHostTest, DownloadCheckLoadSetupTickForwardAndUnload) {
    // Runs the whole road once with a zlib-packed module and once with an lzma-packed one.
    for (bool lzma : {false, true}) {
        SCOPED_TRACE(lzma ? "lzma" : "zlib");
        // No call log and no cached loader file, so the second round downloads and loads again.
        Files::Delete(mLog);
        Files::Delete(mFolder.File(L"wexel3d.lod"));
        std::string packed = Packed(mModuleBytes, lzma);
        mServer.Handle("/game/loader.lod?pv=10004", [packed](HttpExchange& e) { e.ServeContent(packed); });
        Accept(ModuleDigest());
        // The URL is padded with tabs, which must be trimmed for the request to match the
        // handler's path.
        SetLoaderSource(String(L"\t") + mServer.WideUrl("/game/loader.lod").c_str() + L"\t", DigestW());
        PrepareLoader(L"", 900, true);
        // param3 has an empty key; the expected calls show that it and everything after it, param4
        // included, never reach setup. The foaparam value has its empty pieces dropped and the
        // pluginver pair appended.
        AddLoaderParam(L"param1", L"foaparam=|ab|cd|");
        AddLoaderParam(L"param2", L"mode=fast");
        AddLoaderParam(L"param3", L"=stops here");
        AddLoaderParam(L"param4", L"never=passed");
        EXPECT_EQ(Wide(mFolder.Path()) + L"\\wexel3d.lod", Wide(ViewLoader().mFile));

        EXPECT_FALSE(InitLoader(mWindow)) << "nothing cached: the download starts";
        ASSERT_TRUE(WaitReady());
        EXPECT_EQ(1.0f, ViewLoader().mProgress);
        // Written unpacked to the loader file.
        EXPECT_EQ(mModuleBytes, ReadFileBytes(ViewLoader().mFile));
        std::vector<std::string> headers = mServer.HeaderBlocks("/game/loader.lod?pv=10004");
        ASSERT_FALSE(headers.empty());
        // The Host header carries the host alone, without the server's port.
        EXPECT_NE(std::string::npos, headers[0].find("Host: 127.0.0.1\r\n")) << headers[0];
        EXPECT_EQ("", Calls()) << "downloaded, not yet loaded";

        // Loading calls attach, then create, then setup once for each passed parameter in the
        // order added.
        ASSERT_TRUE(StartLoaderModule());
        LoaderView view = ViewLoader();
        EXPECT_TRUE(view.mModuleLoaded);
        EXPECT_EQ("attach\ncreate 1 || 1\nsetup foaparam=ab|cd|pluginver|0x00010004\nsetup mode=fast\n", Calls());
        // The variable of this module names the loader file while it is in use.
        HMODULE module = ::GetModuleHandleW(view.mFile);
        ASSERT_TRUE(module != _null);
        String variable = LoaderModuleVariable((size_t)module);
        _char value[MAX_PATH] = {};
        ::GetEnvironmentVariableW(variable, value, MAX_PATH);
        EXPECT_EQ(Wide(view.mFile), std::wstring(value));

        EXPECT_EQ(0, ForwardToLoader(WM_KEYDOWN, 'A', 0)) << "nothing is forwarded before the first frame";
        ::SetFocus(mWindow);
        // After two ticks the loader is rendering. A forwarded key gets the module's answer 7 and
        // is recorded as "message 256 65", WM_KEYDOWN being 0x100 = 256 and 'A' being 65.
        TickLoader();
        TickLoader();
        EXPECT_TRUE(ViewLoader().mRendering);
        EXPECT_TRUE(Called("update"));
        EXPECT_TRUE(Called("render"));
        EXPECT_EQ(7, ForwardToLoader(WM_KEYDOWN, 'A', 0));
        EXPECT_TRUE(Called("message 256 65"));

        // Unloading calls delete and then detach right after the last message, removes the
        // variable and empties the source.
        UnloadLoader();
        std::string calls = Calls();
        EXPECT_NE(std::string::npos, calls.find("message 256 65\ndelete 1\ndetach\n")) << calls;
        EXPECT_EQ(0u, ::GetEnvironmentVariableW(variable, value, MAX_PATH)) << "emptied at unload";
        EXPECT_FALSE(ViewLoader().mModuleLoaded);
        EXPECT_TRUE(ViewLoader().mSource.IsEmpty());
        // Stopped each round so the next Accept starts a fresh manager.
        StopScripting();
    }
}

TEST_F(LoaderHostTest, ACachedLoaderWithTheExpectedDigestIsNotDownloaded) {
    // A packed copy in place (as setLoader leaves one) is expanded and reused.
    ASSERT_TRUE(WriteFileBytes(mFolder.File(L"wexel3d.lod"), Packed(mModuleBytes, true)));
    // The expected digest matches the cached bytes once they are unpacked, so InitLoader is ready
    // at once, the file is rewritten unpacked, and the server gets no request.
    SetLoaderSource(mServer.WideUrl("/loader.lod").c_str(), DigestW());
    PrepareLoader(L"", 900, true);
    EXPECT_TRUE(InitLoader(mWindow));
    EXPECT_EQ(mModuleBytes, ReadFileBytes(mFolder.File(L"wexel3d.lod")));
    EXPECT_EQ(0, mServer.RequestCount("/loader.lod?pv=10004"));
    EXPECT_FALSE(PollLoaderDownload()) << "no transfer";
}

TEST_F(LoaderHostTest, ALoaderFileInUseIsReplacedByACopyDeletedAtUnload) {
    String busy = mFolder.File(L"wexel3d.lod");
    ASSERT_TRUE(WriteFileBytes(busy, "held by another program"));
    // Another program holds the file and lets nobody delete it.
    HANDLE held = ::CreateFileW(busy, GENERIC_READ, FILE_SHARE_READ, _null, OPEN_EXISTING, 0, _null);
    ASSERT_TRUE(held != INVALID_HANDLE_VALUE);
    std::string packed = Packed(mModuleBytes, false);
    mServer.Handle("/busy.lod?pv=10004", [packed](HttpExchange& e) { e.ServeContent(packed); });
    SetLoaderSource(mServer.WideUrl("/busy.lod").c_str(), DigestW());
    PrepareLoader(L"", 900, true);
    EXPECT_FALSE(InitLoader(mWindow));
    ASSERT_TRUE(WaitReady());
    // When the loader file cannot be replaced, the download goes to wexel3d-<thread id as 8 hex
    // digits>.lod instead, so thread 0x1a2b would give wexel3d-00001a2b.lod; that copy is marked
    // for deletion at unload.
    String copy = FormatString(L"%ls\\wexel3d-%.8x.lod", mFolder.Path().Text(), (_dword)::GetCurrentThreadId());
    EXPECT_EQ(Wide(copy), Wide(ViewLoader().mFile));
    EXPECT_TRUE(ViewLoader().mDeleteOnUnload);
    EXPECT_EQ(mModuleBytes, ReadFileBytes(copy));
    ::CloseHandle(held);
    // Once the handle is closed, the held file still has its own bytes: the launcher never wrote
    // to it.
    EXPECT_EQ("held by another program", ReadFileBytes(busy)) << "the other program's file is left alone";
    UnloadLoader();
    EXPECT_FALSE(Files::Exists(copy));
    EXPECT_TRUE(Files::Exists(busy));
}

// The origin host (port 80 of another loopback address) never answers with
// the loader; the two alternative addresses reach this server with its
// port and name themselves in the path.
class RotationTest : public LoaderHostTest {
protected:
    void SetUp() override {
        LoaderHostTest::SetUp();
        // Both alternatives reach this same server, once by address and once by name, with the
        // port inside the address string.
        mFirst = FormatString(L"127.0.0.1:%d", mServer.Port());
        mSecond = FormatString(L"localhost:%d", mServer.Port());
        mFirstPath = Narrow(FormatString(L"/%ls/loader.lod?pv=10004", mFirst.Text()).Text());
        mSecondPath = Narrow(FormatString(L"/%ls/loader.lod?pv=10004", mSecond.Text()).Text());
        // The origin's host also appears in the path, because rotation rewrites both places.
        SetLoaderSource(L"http://127.0.0.2/127.0.0.2/loader.lod", DigestW());
        PrepareLoader(L"", 900, true);
        // The cdnip parameter supplies the alternatives in order, so index 1 is mFirst and index 2
        // is mSecond.
        AddLoaderParam(L"param1", FormatString(L"cdnip=%ls|%ls", mFirst.Text(), mSecond.Text()));
    }
    void Stall(const std::string& path) {
        // Sends headers that promise 100000 bytes and then nothing for up to 60 s, so the download
        // neither finishes nor fails and only the launcher's timeout can move it on.
        mServer.Handle(path, [](HttpExchange& e) {
            e.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            e.Wait(60000);
        });
    }
    String Expected(const String& host) {
        // The rotated URL for a host: the host in both the authority and the path, plus the query.
        return FormatString(L"http://%ls/%ls/loader.lod?pv=10004", host.Text(), host.Text());
    }

    String mFirst, mSecond;
    std::string mFirstPath, mSecondPath;
};

TEST_F(RotationTest, AStalledServerMovesToTheNextAddressInOrder) {
    Stall(mFirstPath);
    Stall(mSecondPath);
    EXPECT_FALSE(InitLoader(mWindow));
    EXPECT_EQ(L"http://127.0.0.2/127.0.0.2/loader.lod?pv=10004", Wide(ViewLoader().mDownloadUrl));
    // PollLoaderDownloadAt takes the clock as an argument, so the test controls time: the poll at
    // 1000 starts the wait, and 6000 is exactly 5000 ms later.
    _dword now = 1000;
    EXPECT_FALSE(PollLoaderDownloadAt(now)); // the wait starts
    EXPECT_FALSE(PollLoaderDownloadAt(now + 5000));
    EXPECT_EQ(0, ViewLoader().mCdnIndex) << "5000 ms are not yet too long";
    std::vector<String> seen;
    for (int step = 0; step < 3; step++) {
        // Each step adds more than 5000 ms, so every poll switches address: index 1, then 2, then
        // back to the origin.
        now += 5001;
        EXPECT_FALSE(PollLoaderDownloadAt(now));
        seen.push_back(ViewLoader().mDownloadUrl);
        if (step == 0) {
            // Waiting for the request to arrive shows the switch really started a transfer to that
            // address.
            EXPECT_TRUE(PumpMessagesUntil([&] { return mServer.RequestCount(mFirstPath) == 1; }, 10000));
        }
        if (step == 1) {
            EXPECT_TRUE(PumpMessagesUntil([&] { return mServer.RequestCount(mSecondPath) == 1; }, 10000));
        }
    }
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(Wide(Expected(mFirst)), Wide(seen[0]));
    EXPECT_EQ(Wide(Expected(mSecond)), Wide(seen[1]));
    EXPECT_EQ(L"http://127.0.0.2/127.0.0.2/loader.lod?pv=10004", Wide(seen[2])) << "and round again";
    // The origin's name goes with every request.
    std::vector<std::string> headers = mServer.HeaderBlocks(mSecondPath);
    // Exactly one request reached the second address, and its Host header names the origin instead
    // of localhost and the port.
    ASSERT_EQ(1u, headers.size());
    EXPECT_NE(std::string::npos, headers[0].find("Host: 127.0.0.2\r\n")) << headers[0];
}

TEST_F(RotationTest, ADigestMismatchMovesOnAndTheRightBytesAreKept) {
    // The first address serves the module with extra bytes, whose digest differs; the second
    // serves the right module.
    std::string wrong = Packed(mModuleBytes + "tail", false);
    std::string right = Packed(mModuleBytes, false);
    mServer.Handle(mFirstPath, [wrong](HttpExchange& e) { e.ServeContent(wrong); });
    mServer.Handle(mSecondPath, [right](HttpExchange& e) { e.ServeContent(right); });
    LogCapture log;
    EXPECT_FALSE(InitLoader(mWindow));
    _dword now = 1000;
    EXPECT_FALSE(PollLoaderDownloadAt(now));
    EXPECT_FALSE(PollLoaderDownloadAt(now + 5001)); // the origin stalls: first address
    EXPECT_EQ(1, ViewLoader().mCdnIndex);
    // The first address answers with other bytes: the second is asked at once.
    EXPECT_TRUE(PumpMessagesUntil([&] { return PollLoaderDownloadAt(now + 5002); }, 15000));
    // Index 2 after one request to each address: a digest mismatch switches at once without
    // waiting for the timeout.
    EXPECT_EQ(2, ViewLoader().mCdnIndex);
    EXPECT_EQ(1, mServer.RequestCount(mFirstPath));
    EXPECT_EQ(1, mServer.RequestCount(mSecondPath));
    EXPECT_TRUE(log.ErrorsHave(L"its digest"));
    // The file holds the right bytes only; the rejected download left nothing in it.
    EXPECT_EQ(mModuleBytes, ReadFileBytes(ViewLoader().mFile));
}

TEST_F(LoaderHostTest, DamagedOrUnpackedDownloads) {
    std::string corrupt = Packed(mModuleBytes, false);
    // Flips bits in every seventh byte from byte 40 on, damaging the body while the first 40 bytes
    // stay as packed.
    for (size_t i = 40; i < corrupt.size(); i += 7)
        corrupt[i] = (char)(corrupt[i] ^ 0x5A);
    struct Case {
        const char* name;
        std::string body;
        bool ready;
    } cases[] = {
        {"not a container: taken as unpacked", mModuleBytes, true},
        {"corrupt container", corrupt, false},
        {"cut container", Packed(mModuleBytes, true).substr(0, 500), false},
    };
    // Gives every case its own path (/l1, /l2, /l3), so the request counts do not mix.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/l" + std::to_string(++round);
        std::string body = c.body;
        mServer.Handle(path + "?pv=10004", [body](HttpExchange& e) { e.ServeContent(body); });
        // Unloading and deleting the cached file make every case start from nothing.
        UnloadLoader();
        Files::Delete(mFolder.File(L"wexel3d.lod"));
        SetLoaderSource(mServer.WideUrl(path).c_str(), DigestW());
        PrepareLoader(L"", 900, true);
        LogCapture log;
        EXPECT_FALSE(InitLoader(mWindow));
        // Failing cases wait only 1500 ms, within which the test expects at least two requests.
        bool ready = WaitReady(c.ready ? 10000 : 1500);
        EXPECT_EQ(c.ready, ready);
        if (!c.ready) {
            EXPECT_TRUE(log.ErrorsHave(L"is damaged or its digest"));
            EXPECT_FALSE(Files::Exists(mFolder.File(L"wexel3d.lod"))) << "nothing written";
            EXPECT_GE(mServer.RequestCount(path + "?pv=10004"), 2) << "tried again";
        }
    }
}

TEST_F(LoaderHostTest, AModuleFailingTheTrustCheckIsNeverMapped) {
    // The accepted digest belongs to other bytes, so the copy fails the trust check even though
    // InitLoader succeeds with a local source.
    Accept("0123456789abcdef0123456789abcdef");
    SetLoaderSource(LocalSource(CopyModule(L"full")), L"");
    PrepareLoader(L"", 900, true);
    ASSERT_TRUE(InitLoader(mWindow));
    LogCapture log;
    // StartLoaderModule refuses before loading; the error text names the contact set by Accept.
    EXPECT_FALSE(StartLoaderModule());
    EXPECT_EQ(L"Invalid loader, contact support@test", Wide(ViewLoader().mErrorText));
    EXPECT_TRUE(log.ErrorsHave(L"[MC] Refused loader"));
    // Not even its attach routine ran.
    EXPECT_FALSE(Files::Exists(mLog));
    EXPECT_FALSE(ViewLoader().mModuleLoaded);
    // Idle passes of the game window do not load the refused module later either.
    for (int i = 0; i < 3; i++)
        GameWindowIdle(10);
    EXPECT_FALSE(Files::Exists(mLog));
}

TEST_F(LoaderHostTest, AModuleWithoutAnEntryPointIsFreedUncalled) {
    String copy = CopyModule(L"norender");
    // Trusted by its own digest, norender is loaded (attach), found lacking the entry point and
    // freed again (detach), with no create call.
    Accept(Narrow(Wide(Digest::LongText(Digest::OfFile(copy)))));
    SetLoaderSource(LocalSource(copy), L"");
    PrepareLoader(L"", 900, true);
    ASSERT_TRUE(InitLoader(mWindow));
    EXPECT_FALSE(StartLoaderModule());
    EXPECT_EQ("attach\ndetach\n", Calls());
    EXPECT_FALSE(ViewLoader().mModuleLoaded);
    EXPECT_EQ(L"Invalid loader, contact support@test", Wide(ViewLoader().mErrorText));
}

TEST_F(LoaderHostTest, AModuleWhoseCreateFailsStaysLoadedAndTicked) {
    String copy = CopyModule(L"nocreate");
    Accept(Narrow(Wide(Digest::LongText(Digest::OfFile(copy)))));
    SetLoaderSource(LocalSource(copy), L"");
    PrepareLoader(L"", 900, true);
    AddLoaderParam(L"param1", L"k=v");
    ASSERT_TRUE(InitLoader(mWindow));
    // In nocreate the create call fails, so StartLoaderModule returns false and no setup is sent
    // for k=v, yet the module stays loaded, is still ticked and gets delete at unload.
    EXPECT_FALSE(StartLoaderModule());
    EXPECT_TRUE(ViewLoader().mModuleLoaded);
    EXPECT_EQ("attach\ncreate 1 || 1\n", Calls()) << "no parameters after a refused create";
    TickLoader();
    EXPECT_TRUE(Called("update"));
    UnloadLoader();
    EXPECT_TRUE(Called("delete 1"));
}

TEST_F(LoaderHostTest, AModuleInUseByAnotherPartOfTheProcessIsNotCalled) {
    String copy = CopyModule(L"full");
    Accept(Narrow(Wide(Digest::LongText(Digest::OfFile(copy)))));
    // The test loads the copy itself and puts another value in the module's variable, as another
    // user of the same module would.
    HMODULE other = ::LoadLibraryW(copy);
    ASSERT_TRUE(other != _null);
    String variable = LoaderModuleVariable((size_t)other);
    ::SetEnvironmentVariableW(variable, L"somebody else");
    SetLoaderSource(LocalSource(copy), L"");
    PrepareLoader(L"", 900, true);
    ASSERT_TRUE(InitLoader(mWindow));
    // Seeing a foreign value, StartLoaderModule calls nothing in the module, so the only attach is
    // from the test's own LoadLibrary.
    EXPECT_FALSE(StartLoaderModule());
    EXPECT_EQ("attach\n", Calls()) << "only the test's own load";
    _char value[64] = {};
    ::GetEnvironmentVariableW(variable, value, 64);
    EXPECT_EQ(std::wstring(L"somebody else"), value) << "the other user's variable stays";
    ::SetEnvironmentVariableW(variable, _null);
    ::FreeLibrary(other);
}

TEST_F(LoaderHostTest, TheRevocationListBlocksAStartedLoader) {
    String copy = CopyModule(L"full");
    // The copy's real digest, used to build records that match it.
    Digest128 digest = Digest::OfFile(copy);
    std::string text = Narrow(Wide(Digest::LongText(digest)));
    struct Case {
        const char* name;
        std::string list;
        bool blocked;
        const wchar_t* text;
    } cases[] = {
        {"length 0", Record(sDigestB, L"other") + Record(digest, L""), true, L"Illegle loader, contact support@test"},
        {"with message", Record(digest, L"This loader is withdrawn"), true, L"This loader is withdrawn"},
        {"cut after the digest", Record(digest, L"", false), true, L"Illegle loader, contact support@test"},
        {"not listed", Record(sDigestA, L"x") + Record(sDigestB, L""), false, L""},
        {"under 16 bytes", Record(digest, L"").substr(0, 15), false, L""},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files::Delete(mLog);
        // A new path for each case, so RequestCount(path) == 1 means this case's list was fetched.
        std::string path = "/revoked" + std::to_string(++round) + ".bin";
        std::string list = c.list;
        mServer.Handle(path, [list](HttpExchange& e) { e.ServeContent(list); });
        // The revocation URL comes in through Accept, which starts scripting; each round stops it
        // again at its end.
        Accept(text, mServer.Url(path));
        SetLoaderSource(LocalSource(copy), L"");
        PrepareLoader(L"", 900, true);
        ASSERT_TRUE(InitLoader(mWindow));
        ASSERT_TRUE(StartLoaderModule());
        ::SetFocus(mWindow);
        // Ticks until the list has been fetched and the loader is either blocked or has rendered.
        PumpMessagesUntil([&] {
            TickLoader();
            return mServer.RequestCount(path) == 1 && (ViewLoader().mBlocked || Called("render"));
        });
        // A few more ticks let the finished list be read.
        for (int i = 0; i < 50 && !ViewLoader().mBlocked; i++) {
            PumpMessagesFor(10);
            TickLoader();
        }
        EXPECT_EQ(c.blocked, ViewLoader().mBlocked);
        EXPECT_EQ(std::wstring(c.text), Wide(ViewLoader().mErrorText));
        // A blocked loader is deleted and unloaded; later ticks add no calls, and forwarding
        // returns 0.
        if (c.blocked) {
            EXPECT_TRUE(Called("delete 1"));
            EXPECT_FALSE(ViewLoader().mModuleLoaded);
            // A blocked loader gets nothing more.
            std::string before = Calls();
            TickLoader();
            EXPECT_EQ(0, ForwardToLoader(WM_KEYDOWN, 'B', 0));
            EXPECT_EQ(before, Calls());
        }
        UnloadLoader();
        StopScripting();
    }
}

// ---- setLoader and startLoader ------------------------------------------------------------------

class ExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::GetCurrentDirectoryW(MAX_PATH, mSaved);
        ::SetCurrentDirectoryW(mFolder.Path());
        LauncherState& state = LauncherState::Instance();
        // The old flag is saved for TearDown; with the flag on, the loader is written under the
        // current, temporary folder.
        mSavedUseCurrent = state.mInstall.mUseCurrentPath;
        state.mInstall.mUseCurrentPath = true;
        state.mGame.mLoaderPath = String();
        state.mGame.mLoaderParams.Clear();
        // SetLoader's target, in the data subfolder of the current folder.
        mTarget = mFolder.File(L"data\\testloader.lod");
    }
    void TearDown() override {
        LauncherState& state = LauncherState::Instance();
        // The flag, the loader path, the parameters and the session are process-wide, so all are
        // reset for the next test.
        state.mInstall.mUseCurrentPath = mSavedUseCurrent;
        state.mGame.mLoaderPath = String();
        state.mGame.mLoaderParams.Clear();
        LauncherSession::Instance().Reset();
        ::SetCurrentDirectoryW(mSaved);
    }
    TempFolder mFolder;
    _char mSaved[MAX_PATH];
    bool mSavedUseCurrent = false;
    String mTarget;
};

TEST_F(ExtractTest, SetLoaderWritesOnlyAMissingFileUnlessUseLocal) {
    LauncherState& state = LauncherState::Instance();
    const std::string embedded = "embedded loader bytes\n";
    struct Case {
        const char* name;
        const char* before; // null: no file
        bool useLocal;
        std::string after;
        bool pathSet;
    } cases[] = {
        {"missing, cache only", nullptr, false, embedded, false},
        {"existing, cache only: nothing written", "old bytes", false, "old bytes", false},
        {"existing, use local: replaced", "old bytes", true, embedded, true},
        {"missing, use local", nullptr, true, embedded, true},
    };
    // Without useLocal, SetLoader writes the embedded resource only when the file is missing and
    // leaves mLoaderPath empty; with useLocal it overwrites the file and sets mLoaderPath to it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files::Delete(mTarget);
        state.mGame.mLoaderPath = String();
        if (c.before != nullptr) {
            Folders::CreatePath(mFolder.File(L"data"));
            ASSERT_TRUE(WriteFileBytes(mTarget, c.before));
        }
        // A fresh launcher object for each case; what it writes lands in the shared LauncherState,
        // which was reset above.
        WexelLauncher launcher;
        launcher.SetLoader(L"testloader.lod", c.useLocal);
        EXPECT_EQ(c.after, ReadFileBytes(mTarget));
        EXPECT_EQ(c.pathSet ? Wide(mTarget) : std::wstring(), Wide(state.mGame.mLoaderPath));
    }
}

TEST_F(ExtractTest, MissingResourcesAndNamesWithoutAFileNameWriteNothing) {
    LogCapture log;
    // No embedded resource has this name, so a failure is logged, nothing is written and the
    // loader path stays empty.
    ExtractLoader(L"missing.lod", true);
    EXPECT_TRUE(log.ErrorsHave(L"[MC] Failed to create loader file"));
    EXPECT_FALSE(Files::Exists(mFolder.File(L"data\\missing.lod")));
    EXPECT_TRUE(LauncherState::Instance().mGame.mLoaderPath.IsEmpty());
    // Only the file-name part counts; a name that has none is refused.
    ExtractLoader(L"..\\..", true);
    EXPECT_TRUE(log.ErrorsHave(L"[MC] Refused loader name"));
}

TEST_F(ExtractTest, StartLoaderWritesTheResourceUnchangedAndCollectsParameters) {
    LauncherState& state = LauncherState::Instance();
    state.mInstall.mUseCurrentPath = true;
    WexelLauncher launcher;
    // StartLoader switches the session to loader mode, writes the resource into the current folder
    // itself rather than its data subfolder, and keeps, in order, only the non-empty parameters of
    // its nine slots: "a=1" and "b=2".
    launcher.StartLoader(L"testloader.lod", L"a=1", L"", L"b=2", L"", L"", L"", L"", L"", L"");
    EXPECT_EQ(LaunchMode::Loader, LauncherSession::Instance().Mode());
    String target = mFolder.File(L"testloader.lod");
    EXPECT_EQ(Wide(target), Wide(state.mGame.mLoaderPath));
    EXPECT_EQ("embedded loader bytes\n", ReadFileBytes(target));
    EXPECT_EQ(L"a=1,b=2", Join(state.mGame.mLoaderParams));
}

// ---- the game page ------------------------------------------------------------------------------

class GameParamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::OleInitialize(_null)));
        mStandIn.reset(new StandInBrowser());
        ASSERT_TRUE(mStandIn->Installed());
        ::GetCurrentDirectoryW(MAX_PATH, mSaved);
        ::SetCurrentDirectoryW(mFolder.Path());
        LauncherSession::Instance().Reset();
        LauncherState& state = LauncherState::Instance();
        state.mAppName = String();
        state.mGame.mLoaderPath = String();
        mSavedTimeout = state.mGame.mAppTimeout;
        // The app timeout is shortened to 300 ms so the timeout tests end quickly; the saved value
        // goes back in TearDown.
        state.mGame.mAppTimeout = 300;
        UnloadLoader();
        ASSERT_TRUE(MainWindow::Instance().Create());
        // A child page under the main window, registered as the main page.
        mPage = CreatePage(_PAGE_CHILD, MainWindow::Instance().Handle(), 0, 0, 400, 300);
        AddMainPage(mPage);
    }
    void TearDown() override {
        // Pages go before the main window, and OLE is released last, the reverse of setup.
        DestroyAllPages();
        LauncherSession::Instance().Reset();
        MainWindow::Instance().Destroy();
        mStandIn.reset();
        ::OleUninitialize();
        LauncherState::Instance().mGame.mAppTimeout = mSavedTimeout;
        UnloadLoader();
        ::SetCurrentDirectoryW(mSaved);
    }
    void Open(const std::string& params) {
        String path = mFolder.File(L"game.html");
        // Puts the parameters inside an object element, navigates there and waits until the
        // document is complete; GameUrlSeen then puts the session in the stage the parameter poll
        // starts from.
        ASSERT_TRUE(WriteFileBytes(path, "<html><object>" + params + "</object></html>"));
        NavigatePage(mPage, FileUrl(Wide(path)).c_str());
        ASSERT_TRUE(PumpMessagesUntil([&] { return IsDocumentComplete(mPage->mSite); }));
        LauncherSession::Instance().GameUrlSeen();
    }
    // Polls as the main window's idle callback does for that long; true
    // when the poll posted its quit message.
    bool PollFor(DWORD ms) {
        bool quit = false;
        DWORD start = ::GetTickCount();
        // Each pass polls with 10, then drains the queue; WM_QUIT is noted and still dispatched.
        while (::GetTickCount() - start < ms && !quit) {
            PollGameParams(10);
            MSG msg;
            while (::PeekMessageW(&msg, _null, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT)
                    quit = true;
                ::DispatchMessageW(&msg);
            }
            ::Sleep(10);
        }
        return quit;
    }

    std::unique_ptr<StandInBrowser> mStandIn;
    TempFolder mFolder;
    _char mSaved[MAX_PATH];
    int mSavedTimeout = 3000;
    WebPage* mPage = _null;
};

TEST_F(GameParamsTest, ParametersStartTheGameWithTheirNamesAsKeys) {
    // Only parameters named paramN become loader parameters, so "other" is left out, and size is
    // not one either; param1 splits at "=" into the key cdnip, while param2 has no "=" and keeps
    // its name as key.
    Open("<param name=\"libmd5\" value=\"0123456789ABCDEF0123456789ABCDEF\">"
         "<param name=\"liburl\" value=\"http://cdn.example/cdn.example/l.lod\">"
         "<param name=\"size\" value=\"12\">"
         "<param name=\"param1\" value=\"cdnip=10.0.0.1|10.0.0.2\">"
         "<param name=\"param2\" value=\"plain\">"
         "<param name=\"other\" value=\"x=y\">");
    LogCapture log;
    // Starting the game posts the quit message within 2000 ms and moves the session to Running
    // with this page as its game page.
    EXPECT_TRUE(PollFor(2000));
    EXPECT_EQ(GameStage::Running, LauncherSession::Instance().Stage());
    EXPECT_EQ(mPage, LauncherSession::Instance().GamePage());
    EXPECT_TRUE(log.TraceHas(
        L"[MC] Use remote loader: http://cdn.example/cdn.example/l.lod, 0123456789ABCDEF0123456789ABCDEF"));
    LoaderView view = ViewLoader();
    EXPECT_EQ(L"http://cdn.example/cdn.example/l.lod", Wide(view.mSource));
    EXPECT_EQ(L"cdnip,param2", Join(view.mParamKeys));
    EXPECT_EQ(L"10.0.0.1|10.0.0.2,plain", Join(view.mParamValues));
    EXPECT_EQ(L"10.0.0.1,10.0.0.2", Join(view.mCdnAddresses));
    EXPECT_EQ(Wide(mFolder.Path()) + L"\\wexel3d.lod", Wide(view.mFile)) << "no application name: current folder";
}

TEST_F(GameParamsTest, OneParameterTimesOutAfterTheAppTimeout) {
    // A digest alone is one of the two needed parameters. With the timeout at 300 ms nothing
    // happens within the first 150 ms, and the timeout is logged within the next 600.
    Open("<param name=\"libmd5\" value=\"0123\">");
    LogCapture log;
    EXPECT_FALSE(PollFor(150));
    EXPECT_FALSE(log.TraceHas(L"[MC] Timeout of getting game param"));
    EXPECT_FALSE(PollFor(600));
    EXPECT_TRUE(log.TraceHas(L"[MC] Timeout of getting game param, refresh file:///"));
    // A page that is not a portal is refreshed and goes back to UrlSeen.
    EXPECT_EQ(GameStage::UrlSeen, LauncherSession::Instance().Stage()) << "not a portal page: reloaded";
    EXPECT_NE(std::wstring::npos, StandInBrowser::Log().find(L"Refresh")) << StandInBrowser::Log();
    // A portal page instead starts over.
    LauncherState::Instance().mGame.mFrameUrls.Append(String(L"file:///"));
    EXPECT_FALSE(PollFor(800));
    EXPECT_EQ(GameStage::None, LauncherSession::Instance().Stage());
    LauncherState::Instance().mGame.mFrameUrls.Clear();
}

TEST_F(GameParamsTest, AnAddressWithoutDigestStartsNothingAndNeverTimesOut) {
    Open("<param name=\"liburl\" value=\"http://cdn.example/l.lod\"><param name=\"param1\" value=\"a=b\">");
    LogCapture log;
    // A source without a digest starts nothing: after 800 ms, well over the 300 ms timeout, the
    // stage is still UrlSeen and no source is set.
    EXPECT_FALSE(PollFor(800));
    EXPECT_EQ(GameStage::UrlSeen, LauncherSession::Instance().Stage());
    EXPECT_FALSE(log.TraceHas(L"[MC] Timeout of getting game param"));
    EXPECT_TRUE(ViewLoader().mSource.IsEmpty());
}

TEST_F(GameParamsTest, APageNeverNamesALocalFileAsTheLoader) {
    Open("<param name=\"libmd5\" value=\"0123\"><param name=\"liburl\" value=\"file:///c:/windows/evil.dll\">");
    LogCapture log;
    EXPECT_FALSE(PollFor(500));
    // A file: address in liburl is refused and logged even though a digest is given, and no source
    // is set.
    EXPECT_TRUE(log.ErrorsHave(L"[MC] Refused loader address file:///c:/windows/evil.dll"));
    EXPECT_EQ(GameStage::UrlSeen, LauncherSession::Instance().Stage());
    EXPECT_TRUE(ViewLoader().mSource.IsEmpty());
}

// ---- the game window phase in launch mode 2 ----------------------------------------------------

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    // Each search restarts one character past the previous match, so overlapping occurrences are
    // counted too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// The step PhaseTimer runs every 15 ms while RunLoop or RunPass owns the message loop; tests set
// it before the loop and clear it after.
std::function<void()> gPhaseWatch;
// A timer without a window; it does nothing while no watch is set.
void CALLBACK PhaseTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (gPhaseWatch)
        gPhaseWatch();
}

TEST(GameWindowPhase, ModeTwoRunsTheLocalLoaderWithoutAnyPage) {
    TempFolder folder;
    _char saved[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, saved);
    ::SetCurrentDirectoryW(folder.Path());
    String log = folder.File(L"calls.txt");
    ::SetEnvironmentVariableW(L"MC_TEST_LOADER_LOG", log);
    String copy = folder.File(L"game.dll");
    ASSERT_TRUE(Files::Copy(ModulePath(L"full"), copy));
    ASSERT_TRUE(StartScripting());
    // Only the copy's digest is accepted, and no signer is listed.
    gGlobal->mScriptManager->RunText(
        FormatString(L"config = { acceptedLoaderDigests = { '%ls' } }", Digest::LongText(Digest::OfFile(copy)).Text()),
        L"=test", 0);

    LauncherSession& session = LauncherSession::Instance();
    LauncherState& state = LauncherState::Instance();
    session.Reset();
    InstallLauncherCore();
    // Launch mode 2 with a local loader path: the loop shows a game window and starts the module
    // with no page at all.
    session.SelectMode(LaunchMode::Loader);
    state.mAppName = String();
    state.mInstall.mUseCurrentPath = true;
    state.mGame.mLoaderPath = copy;
    state.mGame.mLoaderParams.Clear();
    state.mGame.mLoaderParams.Append(String(L"server=7"));
    // Margins of 5, 6, 7 and 8 are checked after the resize: the game window's width is the client
    // width minus 5 and 7, its height the client height minus 6 and 8.
    state.mGame.mMargins = {5, 6, 7, 8};
    state.mWindows.mMain.mWidth = 640;
    state.mWindows.mMain.mHeight = 480;

    RECT before = {}, after = {};
    int stage = 0;
    int ticks = 0;
    // Stage 0 waits for the first render, then sends 'Q' and resizes the main window to 500 by
    // 400. Stage 1 asks for a refresh, and stage 2 waits for the second render and ends the loop.
    // After 600 ticks, about 9 s at 15 ms, the loop ends anyway.
    gPhaseWatch = [&] {
        ticks++;
        std::string calls = ReadFileBytes(log);
        HWND game = session.GameWindow();
        if (stage == 0 && game != _null && calls.find("render\n") != std::string::npos) {
            stage = 1;
            ::SendMessageW(game, WM_KEYDOWN, 'Q', 0);
            ::GetWindowRect(game, &before);
            HWND main = MainWindow::Instance().Handle();
            ::SetWindowPos(main, _null, 0, 0, 500, 400, SWP_NOZORDER | SWP_NOMOVE);
            // Called directly so the game window is laid out again before after is read.
            OnMainWindowResized(main);
            ::GetWindowRect(game, &after);
        } else if (stage == 1) {
            // The refresh of mode 2 starts the module anew in the same window.
            stage = 2;
            LauncherCore::Instance().Refresh();
        } else if ((stage == 2 && Count(calls, "render\n") == 2) || ticks > 600) {
            // Stage 3 marks the normal end; on a timeout the stage reached is kept, and the check
            // below reports it.
            stage = stage == 2 ? 3 : stage;
            session.ConfirmExit();
            ::PostQuitMessage(0);
        }
    };
    UINT_PTR timer = ::SetTimer(_null, 0, 15, PhaseTimer);
    LogCapture capture;
    RunLoop();
    ::KillTimer(_null, timer);
    gPhaseWatch = nullptr;

    std::string calls = ReadFileBytes(log);
    EXPECT_EQ(3, stage) << calls;
    // The first load starts the log. The refresh shows up as delete and detach followed at once by
    // a fresh attach, create and setup, and 81 is 'Q' in the key message.
    EXPECT_EQ(0u, calls.find("attach\ncreate 1 || 1\nsetup server=7\n")) << calls;
    EXPECT_NE(std::string::npos, calls.find("delete 1\ndetach\nattach\ncreate 1 || 1\nsetup server=7\n")) << calls;
    EXPECT_EQ(2, Count(calls, "create 1 || 1\n")) << calls;
    EXPECT_NE(std::string::npos, calls.find("message 256 81\n")) << "keys reach the module: " << calls;
    EXPECT_NE(std::string::npos, calls.find("delete 1\n")) << "unloaded at the end of the pass: " << calls;
    EXPECT_TRUE(capture.TraceHas(L"[MC] Show game window, game stage 0, mc type 2"));
    EXPECT_FALSE(capture.ErrorsHave(L"Nothing to show"));
    EXPECT_TRUE(session.GameWindow() == _null) << "destroyed by the pass reset";
    // The game window keeps the margins inside the resized client area.
    RECT client;
    ::GetClientRect(MainWindow::Instance().Handle(), &client);
    EXPECT_EQ(client.right - 5 - 7, after.right - after.left);
    EXPECT_EQ(client.bottom - 6 - 8, after.bottom - after.top);

    MainWindow::Instance().Destroy();
    UninstallLauncherCore();
    StopScripting();
    state.mInstall.mUseCurrentPath = false;
    state.mGame.mLoaderPath = String();
    state.mGame.mLoaderParams.Clear();
    state.mGame.mMargins = {0, 0, 0, 0};
    session.Reset();
    ::SetEnvironmentVariableW(L"MC_TEST_LOADER_LOG", _null);
    ::SetCurrentDirectoryW(saved);
}


// Launch mode 0: the game page's parameters name the loader on this server;
// the module is downloaded, checked, started over the page and unloaded at
// the end of the pass.
TEST(GameWindowPhase, TheGamePageStartsTheDownloadedLoaderOverThePage) {
    ASSERT_TRUE(SUCCEEDED(::OleInitialize(_null)));
    {
        StandInBrowser standIn;
        ASSERT_TRUE(standIn.Installed());
        TempFolder folder;
        _char saved[MAX_PATH];
        ::GetCurrentDirectoryW(MAX_PATH, saved);
        ::SetCurrentDirectoryW(folder.Path());
        String log = folder.File(L"calls.txt");
        ::SetEnvironmentVariableW(L"MC_TEST_LOADER_LOG", log);
        std::string module = ReadFileBytes(ModulePath(L"full"));
        std::string digest = DigestText(module);
        std::string packed = Packed(module, true);
        HttpServer server;
        ASSERT_TRUE(server.Start());
        // Only the path with the pv query is served, the form in which the launcher asks.
        server.Handle("/cdn/loader.lod?pv=10004", [packed](HttpExchange& e) { e.ServeContent(packed); });
        ASSERT_TRUE(StartScripting());
        gGlobal->mScriptManager->RunText(
            FormatString(L"config = { acceptedLoaderDigests = { '%hs' } }", digest.c_str()), L"=test", 0);
        String page = folder.File(L"game.html");
        // The page names the server's loader URL, the digest of the unpacked module, and one
        // parameter, zone=3.
        ASSERT_TRUE(WriteFileBytes(page, "<html><object><param name=\"libmd5\" value=\"" + digest +
                                             "\"><param name=\"liburl\" value=\"" + server.Url("/cdn/loader.lod") +
                                             "\"><param name=\"param1\" value=\"zone=3\"></object></html>"));

        LauncherSession& session = LauncherSession::Instance();
        LauncherState& state = LauncherState::Instance();
        session.Reset();
        InstallLauncherCore();
        state.mAppName = String();
        state.mGame.mLoaderPath = String();
        state.mGame.mQuietUrls.Clear();
        state.mGame.mQuietUrls.Append(String(L"game.html"));
        state.mGame.mGameUrl = FileUrl(Wide(page)).c_str();
        // WebGame is launch mode 0, matching "mc type 0" in the trace line checked later.
        session.SelectMode(LaunchMode::WebGame);

        bool overThePage = false, pageKept = false;
        int ticks = 0;
        // Ends the pass at the first render, noting whether the game window is a child of the main
        // page and whether the session kept that page as its game page; after 900 ticks it ends
        // anyway.
        gPhaseWatch = [&] {
            ticks++;
            HWND game = session.GameWindow();
            WebPage* main = FindMainPage();
            if (game != _null && main != _null && ReadFileBytes(log).find("render\n") != std::string::npos) {
                overThePage = ::IsChild(main->mHwnd, game) != FALSE;
                pageKept = session.GamePage() == main;
                session.ConfirmExit();
                ::PostQuitMessage(0);
            } else if (ticks > 900) {
                session.ConfirmExit();
                ::PostQuitMessage(0);
            }
        };
        UINT_PTR timer = ::SetTimer(_null, 0, 15, PhaseTimer);
        LogCapture capture;
        RunPass();
        ::KillTimer(_null, timer);
        gPhaseWatch = nullptr;

        std::string calls = ReadFileBytes(log);
        // The log must begin with the first load and its first frame, and end with "delete
        // 1\ndetach\n", the last 9 + 7 = 16 bytes.
        EXPECT_EQ(0u, calls.find("attach\ncreate 1 || 1\nsetup zone=3\nupdate\nrender\n")) << calls;
        EXPECT_EQ(calls.size() - 16, calls.rfind("delete 1\ndetach\n")) << calls;
        EXPECT_TRUE(overThePage) << "the game window lies inside the page";
        EXPECT_TRUE(pageKept);
        EXPECT_TRUE(capture.TraceHas((L"[MC] Use remote loader: " + server.WideUrl("/cdn/loader.lod")).c_str()));
        EXPECT_TRUE(capture.TraceHas(L"[MC] Show game window, game stage 2, mc type 0"));
        // A single request: the module was downloaded once and written unpacked as wexel3d.lod in
        // the current folder.
        EXPECT_EQ(1, server.RequestCount("/cdn/loader.lod?pv=10004"));
        EXPECT_EQ(module, ReadFileBytes(folder.File(L"wexel3d.lod")));

        DestroyAllPages();
        session.TakeGamePage();
        MainWindow::Instance().Destroy();
        UninstallLauncherCore();
        StopScripting();
        server.Stop();
        state.mGame.mQuietUrls.Clear();
        session.Reset();
        ::SetEnvironmentVariableW(L"MC_TEST_LOADER_LOG", _null);
        ::SetCurrentDirectoryW(saved);
    }
    ::OleUninitialize();
}

} // namespace
