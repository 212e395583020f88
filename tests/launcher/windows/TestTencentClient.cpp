/*
 * Tests the bridge to the client library in two ways. BuildMessage is checked directly against a
 * caller's buffer for its byte layout and its text cutting. CreateTencentClient and
 * SendToTencentClient are checked against a substitute library that is loaded from the folder
 * given to SetLibraryFolder. Substitute looks up that same module by name and calls its exports to
 * read what the bridge did and to steer how the library answers. The bridge keeps its loaded
 * library and client between tests, so the send-before-create test relies on running before any
 * test that creates a client, and each test that sets a folder resets it to empty at its end.
 */
#include "launcher/windows/TencentClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Signatures of the substitute's exports as Substitute calls them; they must match the library's
// exports, since GetProcAddress gives no type check.
typedef const char* (*RecordFunction)();
typedef const unsigned char* (*LastMessageFunction)(int*);
typedef void (*BehaveFunction)(int, int, unsigned);

// Takes the directory of the running executable by cutting its path at the last slash or
// backslash; the library folders used below sit beside it.
std::wstring TestFolder() {
    wchar_t path[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring file(path, length);
    return file.substr(0, file.find_last_of(L"\\/"));
}

std::wstring SubstituteFolder() {
    return TestFolder() + L"\\qqhelper";
}

// The substitute library as this process has it loaded.
struct Substitute {
    // Prefers the module already in the process, so Record and LastMessage read the copy the
    // bridge drove; it loads the library only when nothing has loaded it yet, and the bridge then
    // finds that same module.
    Substitute() {
        HMODULE module = ::GetModuleHandleW(L"QQGameProcMsgHelper.dll");
        if (module == nullptr)
            module = ::LoadLibraryW((SubstituteFolder() + L"\\QQGameProcMsgHelper.dll").c_str());
        mRecord = (RecordFunction)(void*)::GetProcAddress(module, "SubstituteRecord");
        mLastMessage = (LastMessageFunction)(void*)::GetProcAddress(module, "SubstituteLastMessage");
        mBehave = (BehaveFunction)(void*)::GetProcAddress(module, "SubstituteBehave");
    }
    // If the module could not be found or loaded, each GetProcAddress returns null and this is
    // false, so the tests stop before calling through a null pointer.
    bool Loaded() const { return mRecord != nullptr && mLastMessage != nullptr && mBehave != nullptr; }
    std::string Record() const { return mRecord(); }
    std::vector<unsigned char> LastMessage(int& size) const {
        const unsigned char* bytes = mLastMessage(&size);
        // Copies a fixed 65540 bytes, the whole buffer the send test compares against one built
        // with _BUFFER_BYTES, whatever size the library reports; size is returned separately.
        return bytes == nullptr ? std::vector<unsigned char>() : std::vector<unsigned char>(bytes, bytes + 65540);
    }
    // As the tests use it: a nonzero createFails makes creation fail, a ready of 0 makes a send
    // stop before sending, and sendResult is the code a send returns.
    void Behave(int createFails, int ready, unsigned sendResult) const { mBehave(createFails, ready, sendResult); }

    RecordFunction mRecord;
    LastMessageFunction mLastMessage;
    BehaveFunction mBehave;
};

// UTF-8 of text in the basic plane, written out here independently of the
// engine's codec.
std::string Utf8(const std::wstring& text) {
    // One, two or three bytes per code unit. For example, U+4E2D gives 0xE4, then 0x80|0x38 =
    // 0xB8, then 0x80|0x2D = 0xAD, which are the bytes the layout test expects.
    std::string out;
    for (wchar_t c : text) {
        unsigned u = (unsigned)c;
        if (u < 0x80) {
            out += (char)u;
        } else if (u < 0x800) {
            out += (char)(0xC0 | (u >> 6));
            out += (char)(0x80 | (u & 0x3F));
        } else {
            out += (char)(0xE0 | (u >> 12));
            out += (char)(0x80 | ((u >> 6) & 0x3F));
            out += (char)(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::wstring Repeat(const wchar_t* piece, int count) {
    std::wstring out;
    for (int k = 0; k < count; k++)
        out += piece;
    return out;
}

// Records the first nonzero index at or after from, so a failure shows where stray bytes begin.
// The buffers start filled with 0xCC, so passing also shows that BuildMessage clears the rest of
// the buffer.
void ExpectAllZeroFrom(const unsigned char* buffer, size_t from, size_t size) {
    size_t nonZero = size;
    for (size_t k = from; k < size; k++)
        if (buffer[k] != 0) {
            nonZero = k;
            break;
        }
    EXPECT_EQ(nonZero, size) << "a byte beyond the message is not zero";
}

} // namespace

// The arguments (5, 9) show the order in the message: 9 is stored at offset 8 and 5 at offset 12.
// The returned payload is 12 plus both text lengths, here 12 + 2 + 3 = 17.
TEST(TencentClient, MessageBytesFollowTheLayout) {
    std::vector<unsigned char> buffer(TencentClient::_BUFFER_BYTES, 0xCC);
    _dword payload = TencentClient::BuildMessage(5, 9, L"ab", L"\u4e2d", buffer.data());
    const unsigned char expected[] = {
        0x03, 0x00, 0x00, 0x00, // type
        0x11, 0x00, 0x00, 0x00, // L = 12 + 2 + 3
        0x09, 0x00, 0x00, 0x00, // b
        0x05, 0x00, 0x00, 0x00, // a
        0x02, 0x00, 'a', 'b',   // lenA, s1
        0x03, 0x00, 0xE4, 0xB8, 0xAD, // lenB, s2
    };
    EXPECT_EQ(payload, 17u);
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + sizeof(expected)),
              std::vector<unsigned char>(expected, expected + sizeof(expected)));
    ExpectAllZeroFrom(buffer.data(), sizeof(expected), buffer.size());

    // Negative numbers and empty texts.
    payload = TencentClient::BuildMessage(-1, -2, L"", L"", buffer.data());
    // -2 and -1 appear as little-endian two's complement, FE FF FF FF and FF FF FF FF. With both
    // lengths zero, L and the payload are 12.
    const unsigned char empty[] = {3, 0, 0, 0, 12, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(payload, 12u);
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + sizeof(empty)),
              std::vector<unsigned char>(empty, empty + sizeof(empty)));
    ExpectAllZeroFrom(buffer.data(), sizeof(empty), buffer.size());
}

// For the case with a two-byte character first, é (2 bytes) plus 21 three-byte characters is 65
// bytes; cutting to 63 leaves é, 20 whole characters and one byte. In the same case, "b" plus 1100
// é is 2201 bytes, and cutting to 2047 gives exactly 1023 é. The comparison uses substr, so the
// cut is checked byte by byte.
TEST(TencentClient, TextsAreCutAt63And2047Bytes) {
    struct CutCase {
        std::wstring mS1;
        std::wstring mS2;
        size_t mLengthA;
        size_t mLengthB;
    };
    const CutCase cases[] = {
        {Repeat(L"x", 63), Repeat(L"y", 2047), 63, 2047},
        {Repeat(L"x", 64), Repeat(L"y", 2048), 63, 2047},
        {Repeat(L"x", 200), Repeat(L"y", 5000), 63, 2047},
        // 21 three-byte characters are exactly 63 bytes; one more is cut away.
        {Repeat(L"\u4e2d", 22), L"", 63, 0},
        // Cut inside a character: "a" and 20 characters leave two bytes of the 21st.
        {L"a" + Repeat(L"\u4e2d", 21), L"ab" + Repeat(L"\u6587", 700), 63, 2047},
        {L"\u00e9" + Repeat(L"\u4e2d", 21), L"b" + Repeat(L"\u00e9", 1100), 63, 2047},
        {L"short", L"text", 5, 4},
    };
    std::vector<unsigned char> buffer(TencentClient::_BUFFER_BYTES);
    for (const CutCase& c : cases) {
        _dword payload = TencentClient::BuildMessage(1, 2, c.mS1.c_str(), c.mS2.c_str(), buffer.data());
        EXPECT_EQ(payload, 12 + c.mLengthA + c.mLengthB);
        // Lengths are two little-endian bytes. Text A starts at 18, and B's length follows A's
        // text at once, so every later offset shifts by lengthA.
        size_t lengthA = buffer[16] | (buffer[17] << 8);
        ASSERT_EQ(lengthA, c.mLengthA);
        std::string a((const char*)buffer.data() + 18, lengthA);
        EXPECT_EQ(a, Utf8(c.mS1).substr(0, c.mLengthA));
        size_t lengthB = buffer[18 + lengthA] | (buffer[19 + lengthA] << 8);
        ASSERT_EQ(lengthB, c.mLengthB);
        std::string b((const char*)buffer.data() + 20 + lengthA, lengthB);
        EXPECT_EQ(b, Utf8(c.mS2).substr(0, c.mLengthB));
        ExpectAllZeroFrom(buffer.data(), 20 + lengthA + lengthB, buffer.size());
    }
}

// The module check confirms that a send without a prior create does not load the library as a side
// effect.
TEST(TencentClient, SendBeforeCreateSendsNothingAndLogsNothing) {
    LogCapture log;
    EXPECT_FALSE(SendToTencentClient(1, 2, L"title", L"body"));
    EXPECT_TRUE(log.Trace().empty());
    EXPECT_TRUE(log.Errors().empty());
    EXPECT_EQ(::GetModuleHandleW(L"QQGameProcMsgHelper.dll"), nullptr);
}

TEST(TencentClient, MissingLibraryOrEntryIsLogged) {
    TempFolder empty;
    struct Missing {
        std::wstring mFolder;
        const wchar_t* mMessage;
    };
    // The empty folder has no library at all, while qqhelper-noentry holds one that lacks the
    // expected export; the two faults are logged with different messages.
    const Missing cases[] = {
        {Wide(empty.Path()), L"[MC] Load QQGameProcMsgHelper library failed!"},
        {TestFolder() + L"\\qqhelper-noentry", L"[MC] Load QQGameProcMsgHelper function failed!"},
    };
    for (const Missing& c : cases) {
        LogCapture log;
        TencentClient::SetLibraryFolder(c.mFolder.c_str());
        EXPECT_FALSE(CreateTencentClient(L"connect"));
        EXPECT_TRUE(log.ErrorsHave(c.mMessage)) << c.mMessage;
        EXPECT_FALSE(log.TraceHas(L"Success"));
        EXPECT_FALSE(SendToTencentClient(1, 2, L"a", L"b"));
    }
    TencentClient::SetLibraryFolder(L"");
}

// "qq" plus U+4E2D is 5 bytes, and 3000 more bring it to 3005; it is cut to 2047, and that count
// appears in the recorded connect line.
TEST(TencentClient, CreateInitialisesSetsTheHandlerAndConnects) {
    TencentClient::SetLibraryFolder(SubstituteFolder().c_str());
    LogCapture log;
    std::wstring text = L"qq\u4e2d" + Repeat(L"z", 3000);
    ASSERT_TRUE(CreateTencentClient(text.c_str()));
    EXPECT_TRUE(log.TraceHas(L"[MC] Create tencent client object Success!"));
    EXPECT_TRUE(log.Errors().empty());
    Substitute substitute;
    ASSERT_TRUE(substitute.Loaded());
    // Slot 0, slot 5 with a handler, slot 1 with the text cut to 2047 bytes.
    std::string connect = Utf8(text).substr(0, 2047);
    EXPECT_EQ(substitute.Record(),
              "create #1\n#1 initialize\n#1 handler set\n#1 connect 2047 " + connect + "\n");
    TencentClient::SetLibraryFolder(L"");
}

TEST(TencentClient, SendHandsTheBufferAndSizeToTheClient) {
    TencentClient::SetLibraryFolder(SubstituteFolder().c_str());
    ASSERT_TRUE(CreateTencentClient(L"c"));
    Substitute substitute;
    ASSERT_TRUE(substitute.Loaded());
    LogCapture log;
    ASSERT_TRUE(SendToTencentClient(5, 9, L"ab", L"\u4e2d"));
    EXPECT_TRUE(log.TraceHas(L"[MC] Send msg to tencent client success!"));
    EXPECT_TRUE(log.Errors().empty());
    int size = 0;
    std::vector<unsigned char> sent = substitute.LastMessage(size);
    // The library sees twice the payload plus 8: 2 * 17 + 8 = 42, which matches "send 42" in the
    // record.
    EXPECT_EQ(size, 2 * 17 + 8);
    std::vector<unsigned char> built(TencentClient::_BUFFER_BYTES);
    TencentClient::BuildMessage(5, 9, L"ab", L"\u4e2d", built.data());
    EXPECT_EQ(sent, built);
    ASSERT_EQ(sent.size(), 65540u);
    EXPECT_EQ(sent[0], 3);
    EXPECT_EQ(sent[12], 5);
    EXPECT_EQ(sent[8], 9);
    EXPECT_NE(substitute.Record().find("#1 ready\n#1 send 42\n"), std::string::npos);
    TencentClient::SetLibraryFolder(L"");
}

TEST(TencentClient, NotReadyIsFalseWithoutLogAndRefusalIsLoggedWithItsCode) {
    TencentClient::SetLibraryFolder(SubstituteFolder().c_str());
    ASSERT_TRUE(CreateTencentClient(L"c"));
    Substitute substitute;
    ASSERT_TRUE(substitute.Loaded());
    {
        substitute.Behave(0, 0, 0);
        LogCapture log;
        EXPECT_FALSE(SendToTencentClient(1, 2, L"a", L"b"));
        EXPECT_TRUE(log.Trace().empty());
        EXPECT_TRUE(log.Errors().empty());
        EXPECT_EQ(substitute.Record().find("send"), std::string::npos);
    }
    {
        // A refusal code is logged as an unsigned decimal: 0x80004005 is 2147500037.
        substitute.Behave(0, 1, 0x80004005u);
        LogCapture log;
        EXPECT_FALSE(SendToTencentClient(1, 2, L"a", L"b"));
        EXPECT_TRUE(log.ErrorsHave(L"[MC] Send msg to tencent client failed! Error Code:2147500037"));
        EXPECT_FALSE(log.TraceHas(L"success"));
    }
    TencentClient::SetLibraryFolder(L"");
}

// Creating again after success reuses the loaded library even when the folder now holds none, but
// it makes a new client object (#2, connect "third" of 5 bytes). The send then reports 2 * (12 + 1
// + 1) + 8 = 36.
TEST(TencentClient, FailedCreateIsLoggedAndASecondCreateDoesNotLoadAgain) {
    TencentClient::SetLibraryFolder(SubstituteFolder().c_str());
    Substitute substitute; // loads the same library the bridge will use
    ASSERT_TRUE(substitute.Loaded());
    substitute.Behave(1, 1, 0);
    {
        LogCapture log;
        EXPECT_FALSE(CreateTencentClient(L"first"));
        EXPECT_TRUE(log.ErrorsHave(L"[MC] Create tencent client object failed!"));
        EXPECT_FALSE(SendToTencentClient(1, 2, L"a", L"b"));
    }
    substitute.Behave(0, 1, 0);
    ASSERT_TRUE(CreateTencentClient(L"second"));
    // From now on no library could be loaded: the bridge keeps the one it has.
    TempFolder empty;
    TencentClient::SetLibraryFolder(empty.Path());
    LogCapture log;
    ASSERT_TRUE(CreateTencentClient(L"third"));
    EXPECT_FALSE(log.ErrorsHave(L"failed"));
    EXPECT_TRUE(SendToTencentClient(1, 2, L"a", L"b"));
    EXPECT_EQ(substitute.Record(),
              "create failed\n"
              "create #1\n#1 initialize\n#1 handler set\n#1 connect 6 second\n"
              "create #2\n#2 initialize\n#2 handler set\n#2 connect 5 third\n"
              "#2 ready\n#2 send 36\n");
    TencentClient::SetLibraryFolder(L"");
}
