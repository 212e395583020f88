// The sockets header must come before windows.h, which the launcher headers pull in.
#include <winsock2.h>

#include "common/Compression.h"
#include "common/Digest.h"
#include "common/StringFormatter.h"
#include "launcher/LauncherCore.h"
#include "launcher/LauncherScript.h"
#include "launcher/LauncherSession.h"
#include "launcher/LauncherState.h"
#include "launcher/ProgramTrust.h"
#include "launcher/Update.h"
#include "launcher/windows/FrameWindow.h"
#include "platform/File.h"
#include "platform/Folder.h"
#include "platform/WebRequest.h"
#include "script/IScriptManager.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

namespace {

// Lists the names directly inside a folder, leaving out "." and "..". A folder that cannot be
// opened gives an empty list. Tests use the count to show that no temporary file was left behind.
std::vector<std::wstring> FolderEntries(const String& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(folder + L"\\*", &data);
    if (find != INVALID_HANDLE_VALUE) {
        do
            if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0)
                names.push_back(data.cFileName);
        while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    return names;
}

// A small program that exits at once: what hand-over tests may start. It is
// built beside this test program.
String HarmlessProgram() { return Path::Folder(Folders::ExecutablePath()) + L"\\mctest_signee.exe"; }

// Keeps only the low byte of each wide character. That is enough for the ASCII hex digests and
// paths these tests compare.
std::string Narrow(const String& text) {
    std::wstring wide = Wide(text);
    return std::string(wide.begin(), wide.end());
}

// Hex MD5 text of the given bytes, computed here so it can be compared with what the launcher gets
// from the server or from a file.
std::string Md5Of(const std::string& bytes) {
    return Narrow(Digest::LongText(Digest::BlockFromScratch(bytes.data(), (_dword)bytes.size())));
}

// Raises only the hex letters a to f and leaves digits and other characters alone; for example,
// "0a9f" becomes "0A9F".
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f')
            c = (char)(c - 'a' + 'A');
    return text;
}

// Runs in a fresh current folder; puts the launcher's records back after.
class UpdateTest : public ::testing::Test {
protected:
    // Saves the current folder, then switches to the temporary one. Relative names such as
    // "hall.exe" and "stalled.exe" then land in the temporary folder, and TearDown can switch
    // back.
    void SetUp() override {
        ::GetCurrentDirectoryW(MAX_PATH, mSavedFolder);
        ::SetCurrentDirectoryW(mFolder.Path());
        // Each test starts from the session's reset state, not from whatever exit state or mode an
        // earlier test left.
        LauncherSession::Instance().Reset();
    }
    // Stops both shared downloads first, then empties the update settings and names that tests set
    // on the shared LauncherState, resets the session and restores the saved folder. The next test
    // then sees none of these values.
    void TearDown() override {
        StopSharedDownload();
        HallDownload::Shared().Stop();
        LauncherState& state = LauncherState::Instance();
        state.mUpdate = UpdateSettings();
        state.mAppName = String();
        state.mFileName = String();
        LauncherSession::Instance().Reset();
        ::SetCurrentDirectoryW(mSavedFolder);
    }

    // Temporary folder that serves as the current folder for the whole test.
    TempFolder mFolder;
    // The current folder from before the test, restored in TearDown.
    wchar_t mSavedFolder[MAX_PATH];
};

} // namespace

// ---- pieces -----------------------------------------------------------------------------

TEST(UpdatePieces, Md5TextIsExactly32HexDigitsOfEitherCase) {
    // IsMd5Text accepts exactly 32 hex digits in either case. It refuses lengths 31 and 33, a
    // letter past f, a backslash, a trailing space, a relative path and empty text.
    struct Case {
        const wchar_t* text;
        bool md5;
    } cases[] = {
        {L"0123456789abcdef0123456789abcdef", true},
        {L"0123456789ABCDEF0123456789ABCDEF", true},
        {L"0123456789abcdef0123456789abcde", false},   // 31
        {L"0123456789abcdef0123456789abcdef0", false}, // 33
        {L"0123456789abcdef0123456789abcdeg", false},
        {L"..\\..\\..\\windows\\system32\\x.dll", false},
        {L"0123456789abcdef\\123456789abcdef", false},
        {L"0123456789abcdef0123456789abcde ", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsMd5Text(c.text), c.md5) << c.text;
}

TEST(UpdatePieces, DownloadNameTakesOnlyPlainNamesAndMd5Texts) {
    const wchar_t* md5 = L"0123456789abcdef0123456789abcdef";
    struct Case {
        const wchar_t* app;
        const wchar_t* file;
        const wchar_t* md5;
        const wchar_t* expected; // "" = refused
    } cases[] = {
        {L"Demo", L"mc", md5, L"C:\\users\\p\\wexel\\Demo\\mc[0123456789abcdef0123456789abcdef].exe"},
        {L"Demo", L"", md5, L"C:\\users\\p\\wexel\\Demo\\[0123456789abcdef0123456789abcdef].exe"},
        {L"Demo", L"mc", L"0123456789ABCDEF0123456789ABCDEF",
         L"C:\\users\\p\\wexel\\Demo\\mc[0123456789ABCDEF0123456789ABCDEF].exe"},
        {L"Demo", L"mc", L"0123456789abcdef0123456789abcde", L""},
        {L"Demo", L"mc", L"..\\..\\..\\..\\..\\..\\..\\..\\x", L""},
        {L"..", L"mc", md5, L""},
        {L"", L"mc", md5, L""},
        {L"a\\b", L"mc", md5, L""},
        {L"Demo", L"..\\..\\evil", md5, L""},
        {L"Demo", L"c:x", md5, L""},
        {L"Demo", L"a/b", md5, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Wide(LauncherDownloadName(L"C:\\users\\p", c.app, c.file, c.md5)), std::wstring(c.expected))
            << c.app << " " << c.file << " " << c.md5;
}

// The program path is quoted because it may hold spaces. The pass-through arguments follow only
// when not empty, then the option, then the target path, which stays unquoted even with a space in
// it.
TEST(UpdatePieces, HandOverCommandQuotesTheProgramAndSkipsEmptyArguments) {
    struct Case {
        const wchar_t* passArgs;
        const wchar_t* option;
        const wchar_t* expected;
    } cases[] = {
        // Exactly one space before the switch without arguments.
        {L"", L"/copy", L"\"C:\\a b\\new[x].exe\" /copy C:\\game dir\\mc.exe"},
        {L"/noshortcut", L"/copy", L"\"C:\\a b\\new[x].exe\" /noshortcut /copy C:\\game dir\\mc.exe"},
        {L"", L"/delete", L"\"C:\\a b\\new[x].exe\" /delete C:\\game dir\\mc.exe"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Wide(HandOverCommand(L"C:\\a b\\new[x].exe", c.passArgs, c.option, L"C:\\game dir\\mc.exe")),
                  std::wstring(c.expected));
}

// Only the braced 8-4-4-4-12 hex form passes. Missing braces, a trailing path, a non-hex digit or
// a short last group all fail.
TEST(UpdatePieces, GuidTextHasTheRegistryShapeOnly) {
    struct Case {
        const wchar_t* text;
        bool guid;
    } cases[] = {
        {L"{01234567-89ab-cdef-0123-456789ABCDEF}", true},
        {L"01234567-89ab-cdef-0123-456789ABCDEF", false},
        {L"{01234567-89ab-cdef-0123-456789ABCDEF}\\..\\x", false},
        {L"{01234567-89ab-cdef-0123-456789ABCDEG}", false},
        {L"{01234567-89ab-cdef-0123-456789ABCDE}", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsGuidText(c.text), c.guid) << c.text;
}

// The first replace succeeds and leaves a single entry in the folder, so no temporary file is left
// over from writing the new bytes.
TEST(UpdatePieces, ReplaceFileBytesLeavesTheOldFileWholeWhenTheMoveFails) {
    TempFolder folder;
    String target = folder.File(L"mc.exe");
    ASSERT_TRUE(WriteFileBytes(target, "old launcher"));
    ASSERT_TRUE(ReplaceFileBytes(target, "new launcher!", 13));
    EXPECT_EQ(ReadFileBytes(target), "new launcher!");
    EXPECT_EQ(FolderEntries(folder.Path()).size(), 1u);

    // A running launcher holds its file: nothing may be cut or left behind.
    HANDLE held = ::CreateFileW(target, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The handle shares only reading, so while it is open nothing else can write to the file,
    // rename it or delete it.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The replace must fail while the file is held. The unchanged bytes and the single entry
    // afterwards show that nothing was cut or left behind.
    EXPECT_FALSE(ReplaceFileBytes(target, "third", 5));
    ::CloseHandle(held);
    EXPECT_EQ(ReadFileBytes(target), "new launcher!");
    EXPECT_EQ(FolderEntries(folder.Path()).size(), 1u);
}

// Each row sets one combination of evidence. With no reference copy and no installer, the plug-in
// counts as present. With an installer waiting, the installed file must be non-empty and
// registered. With a reference copy, the installed file must match it in both size and bytes.
TEST(UpdatePieces, PluginPresenceFollowsReferenceInstalledFileAndRegistry) {
    TempFolder folder;
    String installed = folder.File(L"wexelgame.ocx");
    String empty = folder.File(L"empty.ocx");
    ASSERT_TRUE(WriteFileBytes(installed, "plugin bytes"));
    ASSERT_TRUE(WriteFileBytes(empty, ""));
    struct Case {
        bool hasReference;
        const char* reference;
        bool setupExists;
        const String* path;
        bool registered;
        bool present;
    } cases[] = {
        {false, "", false, &installed, false, true},           // nothing to install
        {false, "", true, &installed, true, true},              // installer there, plug-in registered
        {false, "", true, &installed, false, false},            // installer there, no registry evidence
        {false, "", true, &empty, true, false},                 // empty installed file
        {true, "plugin bytes", false, &installed, true, true},  // same as the reference
        {true, "plugin bytez", false, &installed, true, false}, // other bytes
        {true, "plugin", false, &installed, true, false},       // other size
        {true, "plugin bytes", false, &empty, true, false},
    };
    // A path that is never written, used for the last check.
    String missing = folder.File(L"missing.ocx");
    for (const Case& c : cases) {
        PluginEvidence evidence;
        evidence.mHasReference = c.hasReference;
        evidence.mReference.Set(c.reference, (_dword)strlen(c.reference));
        evidence.mSetupExists = c.setupExists;
        evidence.mInstalledPath = *c.path;
        evidence.mRegistered = c.registered;
        EXPECT_EQ(PluginPresent(evidence), c.present) << c.reference << " " << Wide(*c.path) << c.registered;
    }
    // An installer waits and the registry says registered, but the installed file does not exist,
    // so the plug-in counts as absent.
    PluginEvidence gone;
    gone.mHasReference = false;
    gone.mSetupExists = true;
    gone.mInstalledPath = missing;
    gone.mRegistered = true;
    EXPECT_FALSE(PluginPresent(gone));
}

// ---- trust -------------------------------------------------------------------------------

TEST(ProgramTrust, AcceptedDigestOrAcceptedSignerOnly) {
    TempFolder folder;
    String program = folder.File(L"hall.exe");
    ASSERT_TRUE(WriteFileBytes(program, "MZ not signed at all"));
    // Digest of the unsigned file's current bytes, used to accept it by digest.
    String digest = FileMd5Text(program);
    // Upper-case copy of the digest, made by editing the String's characters in place, to show
    // that digest matching ignores case.
    String upper = digest;
    for (_dword i = 0; i < upper.Length(); i++)
        if (upper.Text()[i] >= L'a' && upper.Text()[i] <= L'f')
            ((wchar_t*)upper.Text())[i] -= 32;

    // none lists neither digests nor signers. byDigest lists a non-matching digest first, so the
    // match must be found further down the list.
    TrustSettings none;
    TrustSettings byDigest;
    byDigest.mDigests.Append(L"00000000000000000000000000000000");
    byDigest.mDigests.Append(digest);
    TrustSettings byUpperDigest;
    byUpperDigest.mDigests.Append(upper);
    // Names a signer, but the file carries no signature to check that name against.
    TrustSettings bySigner;
    bySigner.mSigners.Append(L"Wexel Test Signer");
    String reason;
    EXPECT_FALSE(IsProgramTrusted(program, none, reason));
    // The refusal reason says that the file is not signed.
    EXPECT_NE(Wide(reason).find(L"not signed"), std::wstring::npos) << Wide(reason);
    EXPECT_TRUE(IsProgramTrusted(program, byDigest, reason));
    EXPECT_TRUE(IsProgramTrusted(program, byUpperDigest, reason));
    // A signer name is no substitute for a signature.
    EXPECT_FALSE(IsProgramTrusted(program, bySigner, reason));
    // One changed byte and the digest no longer names the file.
    ASSERT_TRUE(WriteFileBytes(program, "MZ not signed at alL"));
    // One byte changed, so the digest taken earlier no longer names the file.
    EXPECT_FALSE(IsProgramTrusted(program, byDigest, reason));
    // A missing file fails, with "no such file" as the reason.
    EXPECT_FALSE(IsProgramTrusted(folder.File(L"missing.exe"), byDigest, reason));
    EXPECT_EQ(Wide(reason), L"no such file");

    // MayStartProgram takes no settings here; it refuses this unsigned file and logs an error that
    // starts with the refusal text and the program path.
    LogCapture log;
    EXPECT_FALSE(MayStartProgram(program));
    EXPECT_TRUE(log.ErrorsHave((L"[MC] Refused to start " + Wide(program)).c_str()));
}

// ReadTrustSettings keeps only the string entries of config.acceptedSigners and
// config.acceptedProgramDigests, so 5 and {} are dropped and two signers remain in their order.
// ReadConfigText returns empty text for a config value that is not a string.
TEST(ProgramTrust, SettingsComeFromTheConfigTableStringsOnly) {
    // The config table lives in the script engine, so the engine must run before the config text
    // can be read.
    ASSERT_TRUE(StartScripting());
    gGlobal->mScriptManager->RunText(
        L"config = { acceptedSigners = { 'Wexel Example Studio', 5, {}, 'Other' },"
        L" acceptedProgramDigests = { '0123456789abcdef0123456789abcdef' }, pluginDomain = 'wexel.example' }",
        L"=test", 0);
    TrustSettings settings = ReadTrustSettings();
    ASSERT_EQ(settings.mSigners.Length(), 2u);
    EXPECT_EQ(Wide(settings.mSigners[0]), L"Wexel Example Studio");
    EXPECT_EQ(Wide(settings.mSigners[1]), L"Other");
    ASSERT_EQ(settings.mDigests.Length(), 1u);
    EXPECT_EQ(Wide(ReadConfigText("pluginDomain")), L"wexel.example");
    EXPECT_EQ(Wide(ReadConfigText("acceptedSigners")), L"");

    // A config that is not a table gives empty lists for both signers and digests.
    gGlobal->mScriptManager->RunText(L"config = 'not a table'", L"=test", 0);
    settings = ReadTrustSettings();
    EXPECT_EQ(settings.mSigners.Length(), 0u);
    EXPECT_EQ(settings.mDigests.Length(), 0u);
    StopScripting();
    // Without a script engine: nothing is accepted.
    EXPECT_EQ(ReadTrustSettings().mSigners.Length(), 0u);
}

// ---- the shared download ------------------------------------------------------------------

TEST_F(UpdateTest, CompletedDownloadsAreSavedExpandedAndAnsweredByKind) {
    // Launcher and plug-in downloads are saved to their target name in the current folder. Packed
    // content is expanded and plain content is written as it came.
    HttpServer server;
    ASSERT_TRUE(server.Start());
    // 100,000 repeated bytes, so the container served for /packed differs clearly from the text it
    // must expand to.
    const std::string plain(100000, 'x');
    ByteBuffer packed;
    packed.Set(plain.data(), (_dword)plain.size());
    // Packs the text in place; the buffer then holds the container that the server hands out
    // unchanged.
    ASSERT_TRUE(Compression::CompressBuffer(packed, false));
    std::string container((const char*)packed.Data(), packed.Size());
    server.Handle("/packed", [&](HttpExchange& e) { e.ServeContent(container); });
    server.Handle("/plain", [&](HttpExchange& e) { e.ServeContent("plain body"); });

    // Only the launcher and server-information kinds make PollLauncherDownloadAt answer true.
    // Server information has no target and stays in the record's buffer instead of being written.
    struct Case {
        int kind;
        const char* path;
        const wchar_t* target;
        bool answer;
        std::string saved; // "" = no file written
    } cases[] = {
        {_DOWNLOAD_LAUNCHER, "/packed", L"launcher.exe", true, plain},
        {_DOWNLOAD_PLUGIN, "/packed", L"wexelsetup.exe", false, plain},
        {_DOWNLOAD_PLUGIN, "/plain", L"setup2.exe", false, "plain body"},
        {_DOWNLOAD_SERVER_INFO, "/plain", L"", true, ""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        LauncherDownload record;
        String url(server.WideUrl(c.path).c_str());
        // Plug-in downloads start through StartPluginDownload. The other kinds build the record by
        // hand, with a worker-mode transfer into the record's buffer.
        if (c.kind == _DOWNLOAD_PLUGIN) {
            StartPluginDownload(record, url, c.target);
        } else {
            record.mTarget = c.target;
            record.mKind = c.kind;
            WebTransfer* transfer = new WebTransfer();
            WebOptions options;
            options.mMode = Web::_WORKER;
            transfer->ToBuffer(url, &record.mBuffer, options);
            record.mTransfer = transfer;
        }
        ASSERT_NE(record.mTransfer, nullptr);
        bool answer = false;
        // The clock passed in grows by 1 ms per call, far below the five-second stall limit. There
        // are at most 400 rounds of 10 ms, about four seconds, and the loop ends once the record
        // has dropped its transfer.
        for (int i = 0; i < 400 && record.mTransfer != nullptr; i++) {
            answer = PollLauncherDownloadAt(record, 1000 + i);
            ::Sleep(10);
        }
        // A finished record keeps no transfer, no target and no progress.
        EXPECT_EQ(record.mTransfer, nullptr) << c.path;
        EXPECT_EQ(answer, c.answer) << c.kind;
        EXPECT_TRUE(record.mTarget.IsEmpty());
        EXPECT_EQ(record.Progress(), 0.0f);
        if (c.saved.empty()) {
            // The server information stays in the buffer for its reader.
            EXPECT_EQ(std::string((const char*)record.mBuffer.Data(), record.mBuffer.Size()), "plain body");
        } else {
            EXPECT_EQ(ReadFileBytes(mFolder.File(c.target)), c.saved) << c.path;
            // The trace names the saved target, which shows that the save went through the
            // launcher's logging path.
            EXPECT_TRUE(log.TraceHas((L"[MC] Save file to " + std::wstring(c.target) + L", 1").c_str()));
        }
    }
}

// The handler sends nothing and holds the connection until release is set or the exchange's wait
// fails. The transfer therefore never makes progress, and only the poll clock decides when a stall
// is seen.
TEST_F(UpdateTest, AStalledDownloadEndsOnlyTheUpdateWaitAfterFiveSeconds) {
    HttpServer server;
    ASSERT_TRUE(server.Start());
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    server.Handle("/stall", [&](HttpExchange& e) {
        while (::WaitForSingleObject(release, 0) == WAIT_TIMEOUT && e.Wait(20)) {
        }
        e.mClose = true;
    });
    // Both kinds stall the same way; the only difference expected is the poll answer at the limit.
    for (int kind : {_DOWNLOAD_LAUNCHER, _DOWNLOAD_PLUGIN}) {
        LauncherDownload record;
        String url(server.WideUrl("/stall").c_str());
        if (kind == _DOWNLOAD_PLUGIN) {
            StartPluginDownload(record, url, L"stalled.exe");
        } else {
            // The launcher kind starts through the shared record. Its transfer, kind and target
            // move into the local record, and the shared pointer is cleared so that TearDown's
            // StopSharedDownload does not reach a transfer this record stops itself.
            StartLauncherDownload(url, L"stalled.exe");
            // The shared record is the update's; move its transfer here.
            record.mTransfer = LauncherDownload::Shared().mTransfer;
            record.mKind = LauncherDownload::Shared().mKind;
            record.mTarget = LauncherDownload::Shared().mTarget;
            LauncherDownload::Shared().mTransfer = nullptr;
        }
        ASSERT_NE(record.mTransfer, nullptr);
        // The first poll without progress records 10000 as the start of the stall.
        EXPECT_FALSE(PollLauncherDownloadAt(record, 10000));
        EXPECT_EQ(record.mStallStart, 10000u);
        // At 15000, exactly 5000 ms have passed, which is not yet a stall. At 15001 it is, and
        // only the launcher kind answers true to end the update's wait.
        EXPECT_FALSE(PollLauncherDownloadAt(record, 15000));
        EXPECT_EQ(PollLauncherDownloadAt(record, 15001), kind == _DOWNLOAD_LAUNCHER) << kind;
        // The transfer itself keeps running; nothing was written.
        EXPECT_NE(record.mTransfer, nullptr);
        // Relative to the temporary current folder: no partial file was written.
        EXPECT_FALSE(Files::Exists(L"stalled.exe"));
        // Stop is what releases the transfer, not the stall.
        record.Stop();
        EXPECT_EQ(record.mTransfer, nullptr);
    }
    ::SetEvent(release);
    server.Stop();
    ::CloseHandle(release);
}

// An installer already on disk is reused. No transfer starts, the server gets no request, and the
// trace says that the file exists.
TEST_F(UpdateTest, AnExistingInstallerIsReusedWithoutDownload) {
    HttpServer server;
    ASSERT_TRUE(server.Start());
    server.Handle("/setup", [](HttpExchange& e) { e.ServeContent("setup"); });
    ASSERT_TRUE(WriteFileBytes(mFolder.File(L"wexelsetup.exe"), "already here"));
    LogCapture log;
    LauncherDownload record;
    StartPluginDownload(record, server.WideUrl("/setup").c_str(), L"wexelsetup.exe");
    EXPECT_EQ(record.mTransfer, nullptr);
    EXPECT_TRUE(log.TraceHas(L"[MC] Plugin file exists wexelsetup.exe"));
    EXPECT_EQ(server.RequestCount("/setup"), 0);
    // An empty URL starts nothing either.
    StartPluginDownload(record, L"", L"other.exe");
    // An empty URL leaves the record without a transfer even though other.exe does not exist.
    EXPECT_EQ(record.mTransfer, nullptr);
}

// The hall program is served as raw bytes and must be saved byte for byte, then refused at start
// because no settings accept it.
TEST_F(UpdateTest, HallProgramIsSavedUnchangedAndStartsOnlyWhenTrusted) {
    HttpServer server;
    ASSERT_TRUE(server.Start());
    std::string hall = ReadFileBytes(HarmlessProgram());
    ASSERT_FALSE(hall.empty());
    server.Handle("/hall.exe", [&](HttpExchange& e) { e.ServeContent(hall); });
    // A stale file written first, so its removal when the download starts can be seen.
    ASSERT_TRUE(WriteFileBytes(mFolder.File(L"hall.exe"), "stale"));

    LauncherState& state = LauncherState::Instance();
    // Setting the hall address is what StartHallDownload acts on; the download clears it again
    // when done.
    state.mUpdate.mHallUrl = String(server.WideUrl("/hall.exe").c_str());
    state.mUpdate.mHallArgs = L"-x";
    LogCapture log;
    StartHallDownload();
    // The stale file goes at once.
    EXPECT_FALSE(Files::Exists(L"hall.exe"));
    // Polls until the file appears, for at most about four seconds.
    for (int i = 0; i < 400 && !Files::Exists(L"hall.exe"); i++) {
        PollHallDownload();
        ::Sleep(10);
    }
    EXPECT_EQ(ReadFileBytes(mFolder.File(L"hall.exe")), hall);
    // The hall address is emptied once the download has been saved.
    EXPECT_TRUE(state.mUpdate.mHallUrl.IsEmpty());
    EXPECT_TRUE(log.TraceHas(L"[MC] Save file to hall.exe, 1"));
    // No deployment settings accept it: it does not start.
    EXPECT_TRUE(log.ErrorsHave(L"[MC] Refused to start "));
    // FinishHallDownload reports false because the saved program was refused.
    EXPECT_FALSE(FinishHallDownload());
}

// ---- the hand-over halves ----------------------------------------------------------------------

TEST_F(UpdateTest, CopyHalfReplacesTheOldLauncherAndRestartsIt) {
    // The source name holds a space, so the copy must work with such paths.
    String source = mFolder.File(L"new copy.exe");
    ASSERT_TRUE(Files::Copy(HarmlessProgram(), source));
    String target = mFolder.File(L"mc.exe");
    ASSERT_TRUE(WriteFileBytes(target, "old launcher bytes"));
    LogCapture log;
    // The copy half replaces the target with the source's bytes and returns true.
    EXPECT_TRUE(CopyHandOverFrom(source, target));
    EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(source));
    EXPECT_TRUE(log.TraceHas((L"[MC] Copied to " + Wide(target)).c_str()));
    // Nothing but the two launchers in the folder: no temporary file left.
    EXPECT_EQ(FolderEntries(mFolder.Path()).size(), 2u);

    // The same bytes again: nothing to do, this process goes on.
    EXPECT_FALSE(CopyHandOverFrom(source, target));
}

// A text file, a missing .exe and an empty path are all refused with an error. The text file keeps
// its content, and no missing.exe is created.
TEST_F(UpdateTest, CopyHalfRefusesTargetsThatAreNoLauncher) {
    String source = mFolder.File(L"new.exe");
    ASSERT_TRUE(Files::Copy(HarmlessProgram(), source));
    String notes = mFolder.File(L"notes.txt");
    ASSERT_TRUE(WriteFileBytes(notes, "keep me"));
    for (const String& target : {notes, mFolder.File(L"missing.exe"), String()}) {
        LogCapture log;
        EXPECT_FALSE(CopyHandOverFrom(source, target)) << Wide(target);
        EXPECT_TRUE(log.ErrorsHave(L"[MC] Copy refused")) << Wide(target);
    }
    EXPECT_EQ(ReadFileBytes(notes), "keep me");
    EXPECT_FALSE(Files::Exists(mFolder.File(L"missing.exe")));
}

// The target is the harmless program itself, so it can still run at the end of the test.
TEST_F(UpdateTest, CopyHalfCutShortLeavesTheOldLauncherWhole) {
    String source = mFolder.File(L"new.exe");
    ASSERT_TRUE(Files::Copy(HarmlessProgram(), source));
    String target = mFolder.File(L"mc.exe");
    ASSERT_TRUE(Files::Copy(HarmlessProgram(), target));
    // Differs only at the end, so a partial write would show.
    ASSERT_TRUE(WriteFileBytes(target, ReadFileBytes(target) + "old"));
    // Exact old bytes, to compare after the failed copy.
    std::string old = ReadFileBytes(target);
    // The old launcher never lets go of its file.
    HANDLE held = ::CreateFileW(target, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The handle shares only reading, so the copy half cannot replace or remove the target while
    // it is open.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    LogCapture log;
    // The copy half keeps retrying while the target is held. The elapsed time must reach
    // _HANDOVER_RETRY_TIME less 100 ms of slack.
    DWORD start = ::GetTickCount();
    EXPECT_FALSE(CopyHandOverFrom(source, target));
    EXPECT_GE(::GetTickCount() - start, _HANDOVER_RETRY_TIME - 100);
    ::CloseHandle(held);
    // On giving up, it logs that this process goes on as the launcher.
    EXPECT_TRUE(log.ErrorsHave(L"going on as the launcher"));
    // Every old byte survives, and the folder still holds just the two programs.
    EXPECT_EQ(ReadFileBytes(target), old);
    EXPECT_EQ(FolderEntries(mFolder.Path()).size(), 2u);
    // The old launcher still starts.
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    // The path is quoted because the temporary folder may contain spaces.
    std::wstring command = L"\"" + Wide(target) + L"\"";
    ASSERT_TRUE(::CreateProcessW(target, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // Waits up to 30 seconds; the old launcher must start and exit with code 0.
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
}

TEST_F(UpdateTest, DeleteHalfRemovesOnlyADownloadedLauncher) {
    LauncherState& state = LauncherState::Instance();
    // The app name carries the process id, so each test process works in its own profile folder.
    state.mAppName = FormatString(L"UpdateTest%lu", ::GetCurrentProcessId());
    state.mFileName = L"mc";
    String folder = FormatString(L"%ls\\wexel\\%ls", Folders::UserProfile().Text(), state.mAppName.Text());
    ASSERT_TRUE(Folders::CreatePath(folder));
    // A mixed-case digest, to show that case does not block deletion.
    String copy = folder + L"\\mc[0123456789ABCDEF0123456789abcdef].exe";
    ASSERT_TRUE(WriteFileBytes(copy, "new launcher"));
    ::SetFileAttributesW(copy, FILE_ATTRIBUTE_READONLY);
    String data = folder + L"\\save.dat";
    ASSERT_TRUE(WriteFileBytes(data, "player data"));
    String elsewhere = mFolder.File(L"mc[0123456789abcdef0123456789abcdef].exe");
    ASSERT_TRUE(WriteFileBytes(elsewhere, "not ours"));

    for (const String& refused : {data, elsewhere, String(folder + L"\\mc[0123].exe"),
                                  String(folder + L"\\other[0123456789abcdef0123456789abcdef].exe")}) {
        // Writes each refused file, so that the two made-up names also exist before DeleteStep is
        // tried on them.
        WriteFileBytes(refused, "keep");
        LogCapture log;
        DeleteStep(refused);
        EXPECT_TRUE(Files::Exists(refused)) << Wide(refused);
        EXPECT_TRUE(log.ErrorsHave(L"[MC] Delete refused")) << Wide(refused);
    }
    LogCapture log;
    DeleteStep(copy);
    EXPECT_TRUE(log.TraceHas((L"[MC] Deleting file: " + Wide(copy)).c_str()));
    // The copy was read-only, yet it is gone, while the save data beside it stays.
    EXPECT_FALSE(Files::Exists(copy));
    EXPECT_TRUE(Files::Exists(data));
    DeleteStep(L""); // nothing for an empty path
    // Removes the per-process profile folder and what was kept in it.
    Folders::DeleteTree(folder);
}

// ---- the self-update check in this process ----------------------------------------------------

namespace {

// Adds a local server that answers /mc.md5 with mRemoteMd5 and /mc.exe with a harmless program. It
// points the update settings at that server, installs the launcher core and creates the copying
// window with one progress bar for CheckSelfUpdate to move.
class SelfUpdateTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        ASSERT_TRUE(mServer.Start());
        // The handlers read members when a request arrives, so each test can set mRemoteMd5 or
        // mStallDownload after SetUp.
        mServer.Handle("/mc.md5", [this](HttpExchange& e) { e.ServeContent(mRemoteMd5); });
        mServer.Handle("/mc.exe", [this](HttpExchange& e) {
            // A stalled answer sends nothing and holds the connection until the exchange's wait
            // fails.
            if (mStallDownload) {
                while (e.Wait(20)) {
                }
                e.mClose = true;
                return;
            }
            e.ServeContent(mNewLauncher);
        });
        LauncherState& state = LauncherState::Instance();
        state.mAppName = FormatString(L"SelfUpdateTest%lu", ::GetCurrentProcessId());
        state.mFileName = L"mc";
        state.mUpdate.mMcUrl = String(mServer.WideUrl("/mc.exe").c_str());
        state.mUpdate.mMcMd5Url = String(mServer.WideUrl("/mc.md5").c_str());
        mNewLauncher = ReadFileBytes(HarmlessProgram());
        // The same folder shape as LauncherDownloadName uses, removed in TearDown.
        mDownloads = FormatString(L"%ls\\wexel\\%ls", Folders::UserProfile().Text(), state.mAppName.Text());
        InstallLauncherCore();
        FrameWindow* frame = FrameWindow::Create(_FRAME_PROGRESS, 2, 0, 0, 420, 180, L"copying");
        ASSERT_NE(frame, nullptr);
        // The single bar that Bar reads.
        frame->AddProgressBar(0, 30, 100, 360, 20, L"", 0xFFFFFF, 13, 1, L"", L"");
        ASSERT_EQ(frame->mProgressBars.Length(), 1u);
    }
    // Takes down the window, the core and scripting before stopping the server and deleting the
    // downloads, then runs the base TearDown last.
    void TearDown() override {
        FrameWindow::Destroy(_FRAME_PROGRESS);
        UninstallLauncherCore();
        StopScripting();
        mServer.Stop();
        Folders::DeleteTree(mDownloads);
        UpdateTest::TearDown();
    }
    // Current value of the copying window's only progress bar; every check here ends with it at
    // 0.9.
    float Bar() { return FrameWindow::At(_FRAME_PROGRESS)->mProgressBars[0].mValue; }
    // The path a download with this digest would get, keeping the digest's case.
    String DownloadName(const std::string& md5) {
        return FormatString(L"%ls\\mc[%hs].exe", mDownloads.Text(), md5.c_str());
    }
    // Starts the script engine and makes the given digest the only accepted one, so the trust
    // check accepts a program with those bytes.
    void AcceptDigest(const std::string& md5) {
        ASSERT_TRUE(StartScripting());
        gGlobal->mScriptManager->RunText(
            FormatString(L"config = { acceptedProgramDigests = { '%hs' } }", md5.c_str()), L"=test", 0);
    }

    HttpServer mServer;
    std::string mRemoteMd5;
    std::string mNewLauncher;
    bool mStallDownload = false;
    String mDownloads;
};

} // namespace

// Passing false logs that upgrades are disabled and still leaves the bar at 0.9. With the copying
// window gone, passing true asks the server nothing.
TEST_F(SelfUpdateTest, NothingIsFetchedWithoutTheCopyingWindowOrWithUpgradesOff) {
    LogCapture log;
    CheckSelfUpdate(false);
    EXPECT_TRUE(log.TraceHas(L"[MC] Upgrade disabled by local config"));
    EXPECT_FLOAT_EQ(Bar(), 0.9f);
    FrameWindow::Destroy(_FRAME_PROGRESS);
    CheckSelfUpdate(true);
    EXPECT_EQ(mServer.RequestCount("/mc.md5"), 0);
}

// Without an md5 address, the failure trace ends with empty text after "fail ". Lines are compared
// whole, because TraceHas would also match a longer line.
TEST_F(SelfUpdateTest, WithoutCheckMcTheMd5TextIsEmpty) {
    LauncherState::Instance().mUpdate.mMcMd5Url = String();
    LogCapture log;
    CheckSelfUpdate(true);
    bool exact = false;
    for (const std::wstring& line : log.Trace())
        exact = exact || line == L"[MC] Get mc md5 fail ";
    EXPECT_TRUE(exact);
    EXPECT_FLOAT_EQ(Bar(), 0.9f);
}

// Every text fails before any download. The first is 33 characters with its newline, "short" is
// too short, and the path and the 32 z's have the right length but are not hex.
TEST_F(SelfUpdateTest, RemoteTextsThatAreNoMd5SkipTheUpdate) {
    // The last two are 32 characters long, but no hex digits.
    for (std::string text : {std::string("0123456789abcdef0123456789abcdef\n"), std::string("short"),
                             std::string("..\\..\\..\\..\\..\\..\\x\\evil.exe ..."), std::string(32, 'z')}) {
        mRemoteMd5 = text;
        LogCapture log;
        CheckSelfUpdate(true);
        EXPECT_TRUE(log.TraceHas(L"[MC] Get mc md5 fail") || log.ErrorsHave(L"[MC] Get mc md5 fail")) << text;
        // Only texts of exactly 32 characters reach the hex check that logs "not an MD5 text".
        EXPECT_EQ(text.size() == 32, log.ErrorsHave(L"not an MD5 text")) << text;
        EXPECT_FLOAT_EQ(Bar(), 0.9f);
    }
    EXPECT_EQ(mServer.RequestCount("/mc.exe"), 0);
    // No download folder is created when nothing is fetched.
    EXPECT_FALSE(Folders::Exists(mDownloads));
}

// The remote digest equals this test program's own file, so nothing is downloaded and the session
// keeps running.
TEST_F(SelfUpdateTest, ACurrentLauncherDownloadsNothing) {
    mRemoteMd5 = Narrow(FileMd5Text(Folders::ExecutablePath()));
    LogCapture log;
    CheckSelfUpdate(true);
    EXPECT_TRUE(log.TraceHas(L"[MC] Local mc md5 "));
    EXPECT_EQ(mServer.RequestCount("/mc.exe"), 0);
    EXPECT_TRUE(LauncherSession::Instance().IsRunning());
}

// The prefetch makes the only md5 request, and the check that follows uses its answer instead of
// asking again.
TEST_F(SelfUpdateTest, APrefetchedAnswerIsTakenByTheCheckWithoutAskingAgain) {
    mRemoteMd5 = Narrow(FileMd5Text(Folders::ExecutablePath()));
    LogCapture log;
    PrefetchSelfUpdateMd5(false);
    CheckSelfUpdate(true);
    EXPECT_EQ(mServer.RequestCount("/mc.md5"), 1);
    // The trace shows the local digest, which equals the remote text here.
    EXPECT_TRUE(log.TraceHas((L"[MC] Local mc md5 " + Wide(String(FormatString(L"%hs", mRemoteMd5.c_str()))) +
                              L", remote mc md5 ").c_str()));
    EXPECT_EQ(mServer.RequestCount("/mc.exe"), 0);
    EXPECT_FLOAT_EQ(Bar(), 0.9f);
    // Taken once: the next check asks the server itself.
    CheckSelfUpdate(true);
    EXPECT_EQ(mServer.RequestCount("/mc.md5"), 2);
}

// A prefetch starts only when upgrades are on, no copy or delete file operation is pending, an md5
// address is set and the copying window exists; each row breaks one of these.
TEST_F(SelfUpdateTest, APrefetchStartsOnlyWhenTheCheckWillFetch) {
    struct Case {
        const char* what;
        bool noAutoUpgrade;
        FileOpKind operation;
        bool url;
        bool copyingWindow;
        bool prefetched;
    } cases[] = {
        {"all set", false, FileOpKind::None, true, true, true},
        {"upgrades off", true, FileOpKind::None, true, true, false},
        {"copy hand-over", false, FileOpKind::CopySelf, true, true, false},
        {"delete step", false, FileOpKind::Delete, true, true, false},
        {"no md5 address", false, FileOpKind::None, false, true, false},
        {"no copying window", false, FileOpKind::None, true, false, false},
    };
    LauncherState& state = LauncherState::Instance();
    String url = state.mUpdate.mMcMd5Url;
    for (const Case& c : cases) {
        // Only the last row removes the window, so the rows before it still have it.
        if (!c.copyingWindow)
            FrameWindow::Destroy(_FRAME_PROGRESS);
        state.mFileOp.mOperation = c.operation;
        state.mUpdate.mMcMd5Url = c.url ? url : String();
        LogCapture log;
        PrefetchSelfUpdateMd5(c.noAutoUpgrade);
        EXPECT_EQ(c.prefetched, log.TraceHas(L"[MC] Start download mc md5 from ")) << c.what;
        // Ends any prefetch, so the next row starts without one.
        StopMd5Prefetch();
    }
    // Puts the pending file operation back, so later tests see none.
    state.mFileOp.mOperation = FileOpKind::None;
}

// The remote text is the upper-case digest of the served bytes, and the mismatch trace logs the
// download's digest in lower case. The download is fetched once, not kept, and the session goes
// on.
TEST_F(SelfUpdateTest, AnUpperCaseRemoteTextNeverMatchesAndLeavesNothing) {
    mRemoteMd5 = Upper(Md5Of(mNewLauncher));
    AcceptDigest(Md5Of(mNewLauncher));
    LogCapture log;
    CheckSelfUpdate(true);
    EXPECT_EQ(mServer.RequestCount("/mc.exe"), 1);
    std::wstring mismatch = L"[MC] MC download fail, md5 " + Wide(String(FormatString(L"%hs", Md5Of(mNewLauncher).c_str())));
    EXPECT_TRUE(log.TraceHas(mismatch.c_str()));
    EXPECT_FALSE(Files::Exists(DownloadName(mRemoteMd5)));
    EXPECT_TRUE(LauncherSession::Instance().IsRunning());
    EXPECT_FLOAT_EQ(Bar(), 0.9f);
}

// The digest matches, but no digest is accepted, so the trust check refuses to start the download.
// No hand-over is logged, and no file remains under the download name.
TEST_F(SelfUpdateTest, AMatchingButUnacceptedDownloadDoesNotStart) {
    mRemoteMd5 = Md5Of(mNewLauncher);
    LogCapture log;
    CheckSelfUpdate(true);
    EXPECT_TRUE(log.TraceHas(L"[MC] Start download mc from "));
    EXPECT_TRUE(log.ErrorsHave(L"[MC] Refused to start "));
    EXPECT_FALSE(log.TraceHas(L"[MC] Hand over to "));
    EXPECT_FALSE(Files::Exists(DownloadName(mRemoteMd5)));
    EXPECT_TRUE(LauncherSession::Instance().IsRunning());
}

// With the digest accepted and no pass-through arguments, the download is kept under its name and
// run with /copy and this program's path. The session's exit becomes HandOver.
TEST_F(SelfUpdateTest, AnAcceptedDownloadHandsOverWithCopy) {
    mRemoteMd5 = Md5Of(mNewLauncher);
    AcceptDigest(mRemoteMd5);
    // Empty pass-through arguments, so exactly one space comes before /copy in the logged command.
    LauncherState::Instance().mUpdate.mPassArgs = String();
    LogCapture log;
    CheckSelfUpdate(true);
    String name = DownloadName(mRemoteMd5);
    EXPECT_EQ(ReadFileBytes(name), mNewLauncher);
    std::wstring command =
        L"[MC] Hand over to \"" + Wide(name) + L"\" /copy " + Wide(Folders::ExecutablePath());
    EXPECT_TRUE(log.TraceHas(command.c_str())) << command;
    EXPECT_EQ(LauncherSession::Instance().Exit(), ExitState::HandOver);
    EXPECT_FLOAT_EQ(Bar(), 0.9f);
}

// Closing the copying window while the download stalls cuts it off. No hand-over command is
// logged, nothing stays on disk and the shared transfer is gone, yet the exit state is still
// HandOver.
TEST_F(SelfUpdateTest, ClosingTheCopyingWindowDuringTheDownloadEndsWithoutRestart) {
    mRemoteMd5 = Md5Of(mNewLauncher);
    AcceptDigest(mRemoteMd5);
    mStallDownload = true;
    // Waits in the queue until the update's message loop runs.
    ::PostMessageW(FrameWindow::At(_FRAME_PROGRESS)->Handle(), WM_CLOSE, 0, 0);
    LogCapture log;
    CheckSelfUpdate(true);
    EXPECT_EQ(LauncherSession::Instance().Exit(), ExitState::HandOver);
    EXPECT_FALSE(log.TraceHas(L"[MC] Hand over to "));
    EXPECT_FALSE(Files::Exists(DownloadName(mRemoteMd5)));
    EXPECT_EQ(LauncherDownload::Shared().mTransfer, nullptr);
    EXPECT_FLOAT_EQ(Bar(), 0.9f);
}
// The handler blocks on the answer event. SendStartupReport returning while that event is still
// unset shows that start-up does not wait for the server.
TEST(StartupReport, FetchesTheReportUrlOnceAndOnlyWhenSetWithoutWaitingForTheAnswer) {
    HttpServer server;
    ASSERT_TRUE(server.Start());
    // The server answers only when the test lets it.
    HANDLE answer = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    server.Handle("/report", [answer](HttpExchange& exchange) {
        ::WaitForSingleObject(answer, 10000);
        exchange.Respond(200, "ok");
    });
    LauncherState& state = LauncherState::Instance();

    LogCapture log;
    // With no report address, nothing is sent or logged.
    state.mUpdate.mReportUrl = String();
    SendStartupReport();
    StopReport();
    EXPECT_EQ(server.RequestCount("/report"), 0);
    EXPECT_FALSE(log.TraceHas(L"[MC] Report to url"));

    String url(server.WideUrl("/report").c_str());
    state.mUpdate.mReportUrl = url;
    SendStartupReport();
    // Back before the server answered: start-up does not wait for it.
    EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(answer, 0));
    EXPECT_TRUE(log.TraceHas((L"[MC] Report to url " + Wide(url)).c_str()));
    // Waits up to about five seconds for the request to arrive, then lets the server answer before
    // StopReport.
    for (int i = 0; i < 500 && server.RequestCount("/report") == 0; i++)
        ::Sleep(10);
    ::SetEvent(answer);
    StopReport();
    // One call sends exactly one request.
    EXPECT_EQ(server.RequestCount("/report"), 1);
    state.mUpdate.mReportUrl = String();
    server.Stop();
    ::CloseHandle(answer);
}

// ---- the plug-in -------------------------------------------------------------------------------

TEST_F(UpdateTest, BrowserPluginCheckReadsInstalledFileAndItsRegistryKey) {
    // The plug-in domain is read from the script config, so the engine must run first.
    ASSERT_TRUE(StartScripting());
    std::wstring domain = L"update-test-" + std::to_wstring(::GetCurrentProcessId()) + L".example";
    gGlobal->mScriptManager->RunText(
        FormatString(L"config = { pluginDomain = '%ls' }", domain.c_str()), L"=test", 0);
    _char appData[MAX_PATH];
    ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)));
    // Where the check looks for the installed plug-in file.
    String installed = FormatString(L"%ls\\Wexel\\npwexelgame.dll", appData);
    // Registry key under HKEY_CURRENT_USER built from the per-process domain, so no real entry is
    // touched.
    String key = FormatString(L"SOFTWARE\\MozillaPlugins\\@%ls/WexelGame,version=1.0.0.1", domain.c_str());
    // Whether the file was already there. If so, the check that needs it absent is skipped and the
    // file is not deleted at the end.
    bool hadInstalled = Files::Exists(installed);

    // No reference copy and no installer: nothing to install.
    EXPECT_TRUE(IsBrowserPluginRegistered());
    // An installer waits in the install folder: now the plug-in must be there.
    ASSERT_TRUE(WriteFileBytes(mFolder.File(L"wexelsetup.exe"), "installer"));
    if (!hadInstalled) {
        EXPECT_FALSE(IsBrowserPluginRegistered());
    }
    // A non-empty installed file without its registry key still counts as missing.
    ASSERT_TRUE(Files::SaveBytes(installed, "plugin", 6));
    EXPECT_FALSE(IsBrowserPluginRegistered()); // no registry evidence yet
    HKEY created = nullptr;
    // Creating the key is the registry evidence that turns the answer to true.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &created, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(created);
    EXPECT_TRUE(IsBrowserPluginRegistered());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, key);
    // Deleting the key turns the answer back to false.
    EXPECT_FALSE(IsBrowserPluginRegistered());
    // A domain that would climb out of the key is never looked up.
    gGlobal->mScriptManager->RunText(L"config = { pluginDomain = 'x\\\\..\\\\..' }", L"=test", 0);
    // After both escapes the domain reads x\..\.., which is refused without a registry lookup.
    EXPECT_FALSE(IsBrowserPluginRegistered());
    if (!hadInstalled)
        Files::Delete(installed);
    StopScripting();
}

// The prompt and follow-up windows show which way RunPluginSetup went. The installer is the
// harmless program, already in the install folder.
TEST_F(UpdateTest, PluginSetupRunsOnlyATrustedInstaller) {
    InstallLauncherCore();
    FrameWindow* prompt = FrameWindow::Create(_FRAME_PLUGIN_SETUP, 2, 0, 0, 300, 200, L"prompt");
    FrameWindow* followUp = FrameWindow::Create(_FRAME_PLUGIN_FOLLOWUP, 2, 0, 0, 300, 200, L"follow-up");
    ASSERT_NE(prompt, nullptr);
    ASSERT_NE(followUp, nullptr);
    LauncherState::Instance().mUpdate.mPluginUrl = L"http://127.0.0.1:1/setup.exe";
    ASSERT_TRUE(Files::Copy(HarmlessProgram(), mFolder.File(L"wexelsetup.exe")));

    // Not accepted: nothing starts, the prompt goes and the loop is told to end.
    prompt->Show();
    LogCapture log;
    RunPluginSetup();
    EXPECT_FALSE(prompt->IsVisible());
    EXPECT_FALSE(followUp->IsVisible());
    EXPECT_TRUE(log.ErrorsHave(L"[MC] Refused to start "));
    MSG msg;
    // The refusal leaves WM_QUIT in this thread's queue; PeekMessage finds and removes it.
    EXPECT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));

    // Accepted by digest: the installer runs and the follow-up shows.
    ASSERT_TRUE(StartScripting());
    // Accepts the installer by the digest of its exact bytes.
    gGlobal->mScriptManager->RunText(
        FormatString(L"config = { acceptedProgramDigests = { '%ls' } }",
                     FileMd5Text(mFolder.File(L"wexelsetup.exe")).Text()),
        L"=test", 0);
    prompt->Show();
    RunPluginSetup();
    EXPECT_FALSE(prompt->IsVisible());
    EXPECT_TRUE(followUp->IsVisible());
    // No quit this time, so the message loop would go on.
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));

    StopScripting();
    // Destroys both windows and uninstalls the core so later tests start without them.
    FrameWindow::Destroy(_FRAME_PLUGIN_SETUP);
    FrameWindow::Destroy(_FRAME_PLUGIN_FOLLOWUP);
    UninstallLauncherCore();
}
