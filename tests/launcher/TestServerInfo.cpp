// The server information: server ids, the request address with its sign,
// the three answer forms, what a refused or broken answer leaves alone, and
// what an applied answer shows.
#include "tests/support/HttpServer.h" // winsock2.h before windows.h
#include "launcher/JsonReader.h"
#include "launcher/LauncherState.h"
#include "launcher/ServerInfo.h"
#include "launcher/Update.h"
#include "launcher/windows/FrameWindow.h"
#include "launcher/windows/MainWindow.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <string>
#include <vector>

namespace {

// ExtractServerId takes the value after the first key. If that key is missing or its value is
// empty, it falls back to the alternative key. The value stops at a character such as '-' (ab_9-c
// gives ab_9). The first of repeated keys wins. The key matches inside longer names (xserver_id),
// case-sensitively and literally, so '.' is no wildcard. An empty key finds nothing.
TEST(ServerId, TakesTheWordAfterTheFirstKeyThenTheSecondKey) {
    struct Case {
        const wchar_t* text;
        const wchar_t* key;
        const wchar_t* alt;
        const wchar_t* expected;
    } cases[] = {
        {L"http://g/play?server_id=12&x=1", L"server_id", L"sid", L"12"},
        {L"http://g/play?sid=7", L"server_id", L"sid", L"7"},
        {L"http://g/play?server_id=&sid=7", L"server_id", L"sid", L"7"}, // no word after the first key
        {L"http://g/play?server_id=ab_9-c", L"server_id", L"sid", L"ab_9"},
        {L"http://g/?server_id=1&server_id=2", L"server_id", L"sid", L"1"},
        {L"http://g/?xserver_id=5", L"server_id", L"sid", L"5"}, // no boundary before the key
        {L"http://g/?Server_id=5", L"server_id", L"", L""},      // case-sensitive
        {L"http://g/play", L"server_id", L"sid", L""},
        {L"", L"server_id", L"sid", L""},
        {L"http://g/?s.id=4", L"s.id", L"", L"4"}, // the key is taken literally
        {L"http://g/?sXid=4", L"s.id", L"", L""},
        {L"http://g/?a=5", L"", L"", L""}, // an empty key is never looked for
        {L"http://g/?a=5", L"server_id", L"", L""},
    };
    // Each failing case prints its text and key, so one table row can be found among many.
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.expected), Wide(ExtractServerId(c.text, c.key, c.alt)))
            << Wide(String(c.text)) << " " << Wide(String(c.key));
}

// FormServerInfoAddress replaces every {server_id} with the extracted id. When a sign template is
// set, the id gets one "S" in front, not two if the id already has it. {sign} becomes the MD5 of
// the template with the same prefixed id filled in. For example, key{server_id}secret with id 12
// hashes "keyS12secret". An address without placeholders is returned unchanged.
TEST(ServerInfoAddress, FillsTheServerIdAndTheSign) {
    struct Case {
        const wchar_t* info;
        const wchar_t* game;
        const wchar_t* sign;
        const wchar_t* expected;
    } cases[] = {
        // No placeholder (the default script): asked unchanged.
        {L"http://p/servers?t=123", L"http://g/?server_id=12", L"", L"http://p/servers?t=123"},
        {L"http://p/servers?t=123", L"http://g/?server_id=12", L"k{server_id}", L"http://p/servers?t=123"},
        {L"http://p/i?s={server_id}&s2={server_id}", L"http://g/?server_id=12", L"", L"http://p/i?s=12&s2=12"},
        {L"http://p/i?s={server_id}", L"http://g/?sid=33", L"", L"http://p/i?s=33"},
        {L"http://p/i?s={server_id}", L"http://g/", L"", L"http://p/i?s="},
        // Signed: "S" in front, once.
        {L"http://p/i?s={server_id}", L"http://g/?server_id=12", L"x", L"http://p/i?s=S12"},
        {L"http://p/i?s={server_id}", L"http://g/?server_id=S12", L"x", L"http://p/i?s=S12"},
        // md5("keyS12secret"), as md5sum writes it.
        {L"http://p/i?s={server_id}&sign={sign}", L"http://g/?server_id=12", L"key{server_id}secret",
         L"http://p/i?s=S12&sign=a73b0879a0c6af5a293e507907e00b00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.expected), Wide(FormServerInfoAddress(c.info, L"server_id", L"sid", c.game, c.sign)))
            << Wide(String(c.info)) << " " << Wide(String(c.game));
}

TEST(CookieHost, IsTheFirstPieceThatIsNoScheme) {
    struct Case {
        const wchar_t* url;
        const wchar_t* host;
    } cases[] = {
        {L"http://portal.example.com/a/b?t=1", L"portal.example.com"},
        {L" http://h:8080/x", L"h:8080"},
        {L"https://secure.example.com/", L"secure.example.com"},
        {L"portal/x", L"portal"},
        {L"http:// \t/ host2 /x", L"host2"},
        {L"http://", L""},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.host), Wide(CookieHostOf(c.url))) << Wide(String(c.url));
}

TEST(Cookies, AreReadFromTheBrowserAndLoggedByNameOnly) {
    // Cookies are put into the WinINet store, which GetCookies reads for the URL's host. The two
    // names give two pairs to find in the result.
    ASSERT_TRUE(::InternetSetCookieW(L"http://cookies.sinfo.test/", L"session", L"secret-value-1"));
    ASSERT_TRUE(::InternetSetCookieW(L"http://cookies.sinfo.test/", L"lang", L"zh"));
    LogCapture log;
    String cookies = GetCookies(L"http://cookies.sinfo.test/servers?t=1");
    EXPECT_NE(-1, cookies.Find(L"session=secret-value-1")) << Wide(cookies);
    EXPECT_NE(-1, cookies.Find(L"lang=zh")) << Wide(cookies);
    EXPECT_TRUE(log.TraceHas(L"[MC] Got cookie of http://cookies.sinfo.test/servers?t=1: "));
    EXPECT_TRUE(log.TraceHas(L"session"));
    // The cookie's value must appear on no trace line; only its name may be logged.
    for (const std::wstring& line : log.Trace())
        EXPECT_EQ(std::wstring::npos, line.find(L"secret-value-1")) << line;
    // A host with no stored cookies yields empty text.
    EXPECT_TRUE(GetCookies(L"http://nocookies.sinfo.test/").IsEmpty());
}

// ---- answers ------------------------------------------------------------------

const char kSigned[] =
    "{\"errno\":0,\"data\":{\"user_name\":\"\\u5f20\\u4e09\",\"current\":\"\",\"logout_url\":\"http:\\/\\/p\\/out\","
    "\"gsurl\":\"http:\\/\\/im\\/\"},\"list\":[{\"server_name\":\"\\u4e00\\u533a\",\"server_url\":"
    "\"http://g/play?server_id=1\"},{\"server_name\":\"S2\",\"server_url\":\"http://g/play?server_id=2\"}]}";

// Parsed pairs ParseServerInfo's result with the ServerInfo it wrote into.
struct Parsed {
    bool ok;
    ServerInfo info;
};

// info is taken by value, so a test can pass in earlier state and get the updated copy back while
// its own object stays as it was.
Parsed Parse(const std::string& text, const ServerInfoKeys& keys, ServerInfoVariant variant, const wchar_t* game,
             ServerInfo info = ServerInfo()) {
    Parsed parsed;
    parsed.ok = ParseServerInfo(text.data(), (_dword)text.size(), keys, variant, game, info);
    parsed.info = info;
    return parsed;
}

// Servers flattens the two parallel arrays into "name|url" strings by index, so whole lists
// compare in one assert.
std::vector<std::wstring> Servers(const ServerInfo& info) {
    std::vector<std::wstring> servers;
    for (_dword i = 0; i < info.mServerNames.Length(); i++)
        servers.push_back(Wide(info.mServerNames[i]) + L"|" + Wide(info.mServerUrls[i]));
    return servers;
}

// The variant is Unsigned with no sign template and Signed once one is set. Clearing the default
// user name key as well turns it into SignedImOnly.
TEST(ServerInfoAnswer, TheVariantFollowsTheSignAndTheUserKey) {
    ServerInfoKeys keys;
    EXPECT_EQ(ServerInfoVariant::Unsigned, ChooseServerInfoVariant(keys));
    keys.mSignTemplate = L"k";
    EXPECT_EQ(ServerInfoVariant::Signed, ChooseServerInfoVariant(keys));
    keys.mUserNameKey = String();
    EXPECT_EQ(ServerInfoVariant::SignedImOnly, ChooseServerInfoVariant(keys));
}

TEST(ServerInfoAnswer, SignedAnswerGivesUserListAndCurrentServerById) {
    ServerInfoKeys keys;
    Parsed p = Parse(kSigned, keys, ServerInfoVariant::Signed, L"http://other/?server_id=2&x");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(L"0", Wide(p.info.mStatus));
    EXPECT_EQ(L"1", Wide(p.info.mImFlag)); // no IM flag key: the flag is set
    EXPECT_EQ(L"http://im/", Wide(p.info.mImUrl));
    EXPECT_EQ(L"\x5f20\x4e09", Wide(p.info.mUserName));
    EXPECT_EQ(L"http://p/out", Wide(p.info.mLogoutUrl));
    EXPECT_EQ(L"S2", Wide(p.info.mCurrentServer));
    EXPECT_EQ((std::vector<std::wstring>{L"\x4e00\x533a|http://g/play?server_id=1", L"S2|http://g/play?server_id=2"}),
              Servers(p.info));
}

// With no id in the game URL or in any entry, every entry matches, and the last match, B, becomes
// the current server.
TEST(ServerInfoAnswer, WithoutIdsEveryServerMatchesAndTheLastIsCurrent) {
    const char text[] = "{\"errno\":\"0\",\"list\":[{\"server_name\":\"A\",\"server_url\":\"http://a/\"},"
                        "{\"server_name\":\"B\",\"server_url\":\"http://b/\"}]}";
    Parsed p = Parse(text, ServerInfoKeys(), ServerInfoVariant::Signed, L"http://game/");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(L"B", Wide(p.info.mCurrentServer));
    EXPECT_EQ(2u, p.info.mServerNames.Length());
}

// Game id 9 matches no entry, so the answer's own "current" name is kept and appended to the list
// with the game URL.
TEST(ServerInfoAnswer, AnUnlistedCurrentServerIsAddedWithTheGamePage) {
    const char text[] = "{\"errno\":0,\"current\":\"Old\",\"list\":[{\"server_name\":\"A\",\"server_url\":"
                        "\"http://g/?server_id=1\"}]}";
    Parsed p = Parse(text, ServerInfoKeys(), ServerInfoVariant::Signed, L"http://g/?server_id=9");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(L"Old", Wide(p.info.mCurrentServer));
    EXPECT_EQ((std::vector<std::wstring>{L"A|http://g/?server_id=1", L"Old|http://g/?server_id=9"}),
              Servers(p.info));
}

// The list is cut at the first ']' even inside a string. The second entry is therefore dropped
// half read and C never seen, and with id 3 unmatched the current server stays empty.
TEST(ServerInfoAnswer, ABracketInsideAStringEndsTheList) {
    const char text[] = "{\"errno\":0,\"list\":[{\"server_name\":\"B\",\"server_url\":\"http://g/?server_id=1\"},"
                        "{\"server_name\":\"A]B\",\"server_url\":\"http://g/?server_id=2\"},"
                        "{\"server_name\":\"C\",\"server_url\":\"http://g/?server_id=3\"}]}";
    Parsed p = Parse(text, ServerInfoKeys(), ServerInfoVariant::Signed, L"http://g/?server_id=3");
    ASSERT_TRUE(p.ok);
    // The list ends inside the second element's name: C is never seen.
    EXPECT_EQ((std::vector<std::wstring>{L"B|http://g/?server_id=1"}), Servers(p.info));
    EXPECT_EQ(L"", Wide(p.info.mCurrentServer));
}

// A 1100-character name makes only its own entry be skipped; the next entry is still read.
TEST(ServerInfoAnswer, AnElementLongerThanItsLimitIsSkipped) {
    std::string longName(1100, 'n');
    std::string text = "{\"errno\":0,\"list\":[{\"server_name\":\"" + longName +
                       "\",\"server_url\":\"http://g/1\"},{\"server_name\":\"S\",\"server_url\":\"http://g/2\"}]}";
    Parsed p = Parse(text, ServerInfoKeys(), ServerInfoVariant::Unsigned, L"http://g/2");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ((std::vector<std::wstring>{L"S|http://g/2"}), Servers(p.info));
}

// The unsigned form compares the whole game address with server_url. The same id on another host
// gives no current server, while the list is still read.
TEST(ServerInfoAnswer, UnsignedAnswersMatchWholeAddresses) {
    Parsed byId = Parse(kSigned, ServerInfoKeys(), ServerInfoVariant::Unsigned, L"http://other/?server_id=2");
    ASSERT_TRUE(byId.ok);
    EXPECT_EQ(L"", Wide(byId.info.mCurrentServer)); // same id, another address
    EXPECT_EQ(2u, byId.info.mServerNames.Length());
    Parsed exact = Parse(kSigned, ServerInfoKeys(), ServerInfoVariant::Unsigned, L"http://g/play?server_id=2");
    EXPECT_EQ(L"S2", Wide(exact.info.mCurrentServer));
}

// Once an IM flag key is set, the flag, user name and IM address are all read from the root
// object, and "data" is ignored.
TEST(ServerInfoAnswer, TheImFlagKeyReadsEverythingFromTheRoot) {
    const char text[] = "{\"errno\":0,\"vip\":\"0\",\"user_name\":\"root user\",\"gsurl\":\"http://im2/\","
                        "\"data\":{\"user_name\":\"data user\"}}";
    ServerInfoKeys keys;
    keys.mImFlagKey = L"vip";
    Parsed p = Parse(text, keys, ServerInfoVariant::Signed, L"http://g/");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(L"0", Wide(p.info.mImFlag));
    EXPECT_EQ(L"root user", Wide(p.info.mUserName));
    EXPECT_EQ(L"http://im2/", Wide(p.info.mImUrl));
}

// The IM-only form takes the IM address from the first nested object at the root, whatever its
// key. When that object is another one, nothing is read and no server list is built.
TEST(ServerInfoAnswer, TheImOnlyFormReadsTheFirstInnerObject) {
    ServerInfoKeys keys;
    keys.mUserNameKey = String();
    Parsed p = Parse("{\"errno\":0,\"data\":{\"gsurl\":\"http:\\/\\/im\\/?a=1\"}}", keys,
                     ServerInfoVariant::SignedImOnly, L"");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(L"http://im/?a=1", Wide(p.info.mImUrl));
    // Only the first inner object counts.
    Parsed other = Parse("{\"errno\":0,\"x\":{\"a\":1},\"data\":{\"gsurl\":\"http://im/\"}}", keys,
                         ServerInfoVariant::SignedImOnly, L"");
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(L"", Wide(other.info.mImUrl));
    EXPECT_EQ(0u, other.info.mServerNames.Length());
}

// A status other than the ok value returns false and records only the status text. The same
// ServerInfo is then passed into a good answer, which applies in full.
TEST(ServerInfoAnswer, ARefusedStatusChangesNothingAndALaterAnswerStillApplies) {
    std::string refused = kSigned;
    refused.replace(refused.find("\"errno\":0"), 9, "\"errno\":5");
    ServerInfo info;
    Parsed p = Parse(refused, ServerInfoKeys(), ServerInfoVariant::Signed, L"http://g/play?server_id=1", info);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(L"5", Wide(p.info.mStatus));
    EXPECT_TRUE(p.info.mUserName.IsEmpty());
    EXPECT_TRUE(p.info.mImUrl.IsEmpty());
    EXPECT_EQ(0u, p.info.mServerNames.Length());
    // The status is compared as text, case-sensitively.
    ServerInfoKeys okText;
    okText.mOkValue = L"ok";
    EXPECT_FALSE(Parse("{\"errno\":\"OK\"}", okText, ServerInfoVariant::Unsigned, L"").ok);
    EXPECT_TRUE(Parse("{\"errno\":\"ok\"}", okText, ServerInfoVariant::Unsigned, L"").ok);

    Parsed later = Parse(kSigned, ServerInfoKeys(), ServerInfoVariant::Signed, L"http://g/play?server_id=1", p.info);
    ASSERT_TRUE(later.ok);
    EXPECT_EQ(L"\x4e00\x533a", Wide(later.info.mCurrentServer));
    EXPECT_EQ(2u, later.info.mServerNames.Length());
}

// The second answer's list is ignored because one is already known. Its game id 2 is matched
// against the first list and moves the current server to S2.
TEST(ServerInfoAnswer, TheListIsLearntOnceAndLaterAnswersOnlyMoveTheCurrentServer) {
    ServerInfo info;
    Parsed first = Parse(kSigned, ServerInfoKeys(), ServerInfoVariant::Signed, L"http://g/play?server_id=1", info);
    ASSERT_TRUE(first.ok);
    const char other[] = "{\"errno\":0,\"list\":[{\"server_name\":\"New\",\"server_url\":\"http://n/?server_id=2\"}]}";
    Parsed second = Parse(other, ServerInfoKeys(), ServerInfoVariant::Signed, L"http://x/?server_id=2", first.info);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(Servers(first.info), Servers(second.info));
    EXPECT_EQ(L"S2", Wide(second.info.mCurrentServer));
}

// An empty text, HTML, an array root, an unterminated object and stray leading bytes each return
// false and leave the list and current server empty.
TEST(ServerInfoAnswer, TextThatIsNoJsonIsRefused) {
    const char* texts[] = {"", "<html>502 Bad Gateway</html>", "[{\"errno\":0}]", "{\"errno\":0", "\xff\xfe{"};
    for (const char* text : texts) {
        Parsed p = Parse(text, ServerInfoKeys(), ServerInfoVariant::Signed, L"http://g/");
        EXPECT_FALSE(p.ok) << text;
        EXPECT_EQ(0u, p.info.mServerNames.Length());
        EXPECT_TRUE(p.info.mCurrentServer.IsEmpty());
    }
}

// A small deterministic generator: the same mutations on every run.
struct Mutator {
    // mState is a 32-bit linear congruential state, so the same seed gives the same mutations.
    _dword mState;
    _dword Next() {
        mState = mState * 1664525u + 1013904223u;
        // The low bits of a power-of-two LCG repeat with short periods, so only the upper 24 bits
        // are returned.
        return mState >> 8;
    }
    // Below returns a value in [0, n). It returns 0 when n is 0 rather than dividing by zero.
    _dword Below(_dword n) { return n == 0 ? 0 : Next() % n; }

    std::string Mutate(std::string text) {
        static const char kSignificant[] = "{}[]\",:\\u0 \x01\xff";
        // Between 1 and 4 edits are applied to each copy of the answer.
        int steps = 1 + (int)Below(4);
        for (int s = 0; s < steps; s++) {
            // On empty text the position is 0, so the insert cases still work.
            size_t at = text.empty() ? 0 : Below((_dword)text.size());
            switch (Below(9)) {
            case 0: // flip a byte
                if (!text.empty())
                    text[at] = (char)(text[at] ^ (1 << Below(8)));
                break;
            case 1: // insert a character that means something to JSON
                text.insert(at, 1, kSignificant[Below(sizeof(kSignificant) - 1)]);
                break;
            case 2: // delete a run
                // std::string::erase clamps a count past the end, so a run near the end just
                // shortens the text.
                text.erase(at, Below(8) + 1);
                break;
            case 3: // cut the answer short
                text.resize(at);
                break;
            case 4: // repeat a slice
                // substr clamps its length too, so a slice near the end repeats fewer bytes.
                text.insert(at, text.substr(at, Below(40)));
                break;
            case 5: // deep nesting
                // One nesting insert in three adds 100000 brackets of one kind; the others add
                // fewer than 600.
                text.insert(at, std::string(Below(3) == 0 ? 100000 : Below(600), Below(2) ? '[' : '{'));
                break;
            case 6: // a huge string
                // The long strings are either 70000 characters or under 2000.
                text.insert(at, "\"" + std::string(Below(2) == 0 ? 70000 : Below(2000), 'x') + "\"");
                break;
            case 7: // an escape cut short
                text.insert(at, Below(2) ? "\\u12" : "\\");
                break;
            case 8: // a bracket inside a string
                text.insert(at, Below(2) ? "\"a]b\"" : "]");
                break;
            }
        }
        return text;
    }
};

TEST(ServerInfoAnswer, TenThousandMutatedAnswersNeverApplyAnythingTheyShouldNot) {
    const std::string base = kSigned;
    const wchar_t* game = L"http://g/play?server_id=2";
    ServerInfoKeys keys;
    // The seed is fixed, so every run mutates the same 10000 texts, and a failure can be
    // reproduced from the printed index i.
    Mutator mutator = {20261217u};
    int applied = 0, refused = 0;
    for (int i = 0; i < 10000; i++) {
        std::string text = mutator.Mutate(base);
        // The variant cycles through the enum's values 0, 1 and 2.
        ServerInfoVariant variant = (ServerInfoVariant)(i % 3);
        ServerInfoKeys used = keys;
        // The keys are made to match the variant the way ChooseServerInfoVariant pairs them.
        if (variant != ServerInfoVariant::Unsigned)
            used.mSignTemplate = L"k";
        if (variant == ServerInfoVariant::SignedImOnly)
            used.mUserNameKey = String();
        ServerInfo info;
        bool ok = ParseServerInfo(text.data(), (_dword)text.size(), used, variant, game, info);
        JsonDocument document;
        // A separate JsonDocument parse checks independently whether the mutated text is valid
        // JSON.
        bool parses = document.Parse(text.data(), (_dword)text.size());
        if (!parses) {
            // A broken text finds nothing, so its status is never the ok value.
            ASSERT_EQ(JsonDocument::_NO_NODE, document.Root()) << i;
            ASSERT_FALSE(ok) << i << ": " << text.substr(0, 200);
        }
        // The name and URL arrays stay the same length whatever the input.
        ASSERT_EQ(info.mServerNames.Length(), info.mServerUrls.Length()) << i;
        if (!ok) {
            refused++;
            // A refused answer must leave every field of the fresh ServerInfo empty.
            ASSERT_TRUE(info.mImFlag.IsEmpty() && info.mImUrl.IsEmpty() && info.mUserName.IsEmpty() &&
                        info.mCurrentServer.IsEmpty() && info.mLogoutUrl.IsEmpty() &&
                        info.mServerNames.Length() == 0)
                << i << ": " << text.substr(0, 200);
            continue;
        }
        applied++;
        // An applied answer always has the status "0", the ok value of the default keys.
        ASSERT_EQ(L"0", Wide(info.mStatus)) << i;
        for (_dword s = 0; s < info.mServerNames.Length(); s++) {
            ASSERT_FALSE(info.mServerNames[s].IsEmpty()) << i;
            ASSERT_FALSE(info.mServerUrls[s].IsEmpty()) << i;
        }
        // The IM-only form never builds a server list, even from a mutated text that still has
        // one.
        if (variant == ServerInfoVariant::SignedImOnly) {
            ASSERT_EQ(0u, info.mServerNames.Length()) << i;
        }
    }
    // Both outcomes were exercised.
    EXPECT_GT(applied, 100);
    // Both counts must pass 100, which shows the mutator neither breaks nor keeps nearly every
    // answer.
    EXPECT_GT(refused, 100);

    // After all that, a good answer still applies.
    ServerInfo info;
    ASSERT_TRUE(ParseServerInfo(base.data(), (_dword)base.size(), keys, ServerInfoVariant::Signed, game, info));
    EXPECT_EQ(L"S2", Wide(info.mCurrentServer));
}

// ---- applying ------------------------------------------------------------------

class ApplyServerInfoTest : public ::testing::Test {
protected:
    // Four right-group menu items start hidden. A server-change frame gets label 0 and combo box
    // 0, and the shared info and settings are reset so tests don't see each other's state.
    void SetUp() override {
        MainWindow& main = MainWindow::Instance();
        for (int id : {_CMD_IM, _CMD_SERVER_LABEL, _CMD_SERVER_LIST, _CMD_USER}) {
            MenuBarItem item;
            item.mId = id;
            item.mVisibleMask = _VISIBLE_NEVER;
            main.AddItem(_GROUP_RIGHT, item);
        }
        mFrame = FrameWindow::Create(_FRAME_SERVER_CHANGE, 1, 0, 0, 300, 200, L"servers");
        ASSERT_NE(nullptr, mFrame);
        mFrame->AddLabel(0, 0, 0, 100, 20, L"", L"", 0, 12, 0);
        ASSERT_NE(nullptr, mFrame->AddComboBox(0, 10, 30, 200, 200, L"", 0, 12, L""));
        ServerInfo::Shared().Clear();
        LauncherState::Instance().mInfoServer = InfoServerSettings();
        LauncherState::Instance().mMenuKeys = MenuKeys();
    }
    void TearDown() override {
        FrameWindow::Destroy(_FRAME_SERVER_CHANGE);
        MainWindow::Instance().mGroups[_GROUP_RIGHT].Clear();
        ServerInfo::Shared().Clear();
        LauncherState::Instance().mInfoServer = InfoServerSettings();
        LauncherState::Instance().mMenuKeys = MenuKeys();
    }

    // Item returns a pointer into the right menu group, or nullptr when no item has that id.
    const MenuBarItem* Item(int id) {
        for (const MenuBarItem& item : MainWindow::Instance().mGroups[_GROUP_RIGHT])
            if (item.mId == id)
                return &item;
        return nullptr;
    }

    // Texts are read into 256-character buffers. The selection is the combo's current index, or
    // CB_ERR when nothing is selected.
    std::vector<std::wstring> ComboEntries(int* selected) {
        HWND combo = mFrame->FindComboBox(0)->mHwnd;
        std::vector<std::wstring> entries;
        LRESULT n = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; i++) {
            wchar_t text[256] = {};
            ::SendMessageW(combo, CB_GETLBTEXT, (WPARAM)i, (LPARAM)text);
            entries.push_back(text);
        }
        *selected = (int)::SendMessageW(combo, CB_GETCURSEL, 0, 0);
        return entries;
    }

    // Label0 returns "(none)" when the frame has no label with id 0, which is distinct from an
    // empty label text.
    std::wstring Label0() {
        for (const FrameLabel& label : mFrame->mLabels)
            if (label.mId == 0)
                return Wide(label.mText);
        return L"(none)";
    }

    FrameWindow* mFrame = nullptr;
};

TEST_F(ApplyServerInfoTest, ShowsUserServersAndTheCurrentOne) {
    struct Case {
        const wchar_t* current;
        int selected;
    } cases[] = {{L"B", 2}, {L"Z", 0}, {L"", 0}};
    for (const Case& c : cases) {
        ServerInfo info;
        info.mImFlag = L"0";
        info.mImUrl = L"http://im/";
        info.mUserName = L"player";
        info.mCurrentServer = c.current;
        // "B" twice: the last equal entry stays selected.
        for (const wchar_t* name : {L"A", L"B", L"B", L"D"}) {
            info.mServerNames.Append(String(name));
            info.mServerUrls.Append(String(L"http://g/") + name);
        }
        ApplyServerInfo(info);
        int selected = -2;
        EXPECT_EQ((std::vector<std::wstring>{L"A", L"B", L"B", L"D"}), ComboEntries(&selected));
        EXPECT_EQ(c.selected, selected) << Wide(String(c.current));
        EXPECT_EQ(std::wstring(c.current), Label0());
        EXPECT_EQ(L"player", Wide(Item(_CMD_USER)->mText));
        EXPECT_EQ(_VISIBLE_ALWAYS, Item(_CMD_USER)->mVisibleMask);
        EXPECT_EQ(_VISIBLE_ALWAYS, Item(_CMD_SERVER_LIST)->mVisibleMask);
        // The IM flag is not "1": the IM item stays as it was.
        EXPECT_EQ(_VISIBLE_NEVER, Item(_CMD_IM)->mVisibleMask);
        EXPECT_TRUE(Item(_CMD_IM)->mUrl.IsEmpty());
        // The server label shows a known current server; an unknown one
        // leaves it as it was.
        EXPECT_EQ(_VISIBLE_ALWAYS, Item(_CMD_SERVER_LABEL)->mVisibleMask);
        // The cases run in order, so for the empty name the server label still shows Z from the
        // case before it.
        EXPECT_EQ(c.current[0] != 0 ? std::wstring(c.current) : std::wstring(L"Z"),
                  Wide(Item(_CMD_SERVER_LABEL)->mText));
    }
}

// With no list known, a refused answer leaves the user and server-list items hidden. Once the
// shared list holds an entry, the same refused answer shows them, but no user name is taken from
// it.
TEST_F(ApplyServerInfoTest, ARefusedAnswerOnlyShowsTheItemsOfAKnownList) {
    LauncherState& state = LauncherState::Instance();
    state.mInfoServer.mArgs[0] = L"server_id";
    state.mInfoServer.mArgs[2] = L"errno";
    // errno and 0 match the status key and ok value used in the answers of this test.
    state.mInfoServer.mArgs[3] = L"0";
    state.mMenuKeys.mUserName = L"user_name";
    state.mMenuKeys.mServerName = L"server_name";
    state.mMenuKeys.mServerUrl = L"server_url";
    const std::string refused = "{\"errno\":1,\"user_name\":\"x\"}";
    LogCapture log;
    HandleServerInfoAnswer(refused.data(), (_dword)refused.size());
    EXPECT_TRUE(log.TraceHas(L"[MC] Server data done"));
    EXPECT_TRUE(log.TraceHas(L"[MC] Server data: {\"errno\":1"));
    EXPECT_EQ(_VISIBLE_NEVER, Item(_CMD_USER)->mVisibleMask);
    EXPECT_EQ(_VISIBLE_NEVER, Item(_CMD_SERVER_LIST)->mVisibleMask);

    ServerInfo::Shared().mServerNames.Append(String(L"A"));
    ServerInfo::Shared().mServerUrls.Append(String(L"http://a/"));
    HandleServerInfoAnswer(refused.data(), (_dword)refused.size());
    EXPECT_EQ(_VISIBLE_ALWAYS, Item(_CMD_USER)->mVisibleMask);
    EXPECT_EQ(_VISIBLE_ALWAYS, Item(_CMD_SERVER_LIST)->mVisibleMask);
    EXPECT_TRUE(Item(_CMD_USER)->mText.IsEmpty());
    EXPECT_TRUE(ServerInfo::Shared().mUserName.IsEmpty());
}

TEST_F(ApplyServerInfoTest, ARefusedImOnlyAnswerLeavesTheImItemAlone) {
    LauncherState& state = LauncherState::Instance();
    state.mInfoServer.mArgs[2] = L"errno";
    state.mInfoServer.mArgs[3] = L"0";
    state.mInfoServer.mArgs[4] = L"sign{server_id}";
    state.mMenuKeys.mImUrl = L"gsurl";
    // An IM address learnt earlier must not come back with a refused answer.
    ServerInfo::Shared().mImUrl = L"http://im/old";
    const std::string refused = "{\"errno\":2,\"data\":{\"gsurl\":\"http://im/new\"}}";
    HandleServerInfoAnswer(refused.data(), (_dword)refused.size());
    EXPECT_EQ(_VISIBLE_NEVER, Item(_CMD_IM)->mVisibleMask);
    EXPECT_TRUE(Item(_CMD_IM)->mUrl.IsEmpty());
    EXPECT_EQ(L"http://im/old", Wide(ServerInfo::Shared().mImUrl));
}

TEST_F(ApplyServerInfoTest, AnAnswerFetchedWithTheBrowsersCookiesIsApplied) {
    HttpServer server;
    ASSERT_TRUE(server.Start());
    const std::string answer = "{\"errno\":0,\"user_name\":\"web player\",\"list\":[{\"server_name\":\"One\","
                               "\"server_url\":\"http://g/?server_id=1\"},{\"server_name\":\"Two\",\"server_url\":"
                               "\"http://g/?server_id=2\"}]}";
    // The server answers only the path that StartServerInfo forms from the template with game id
    // 2, so any other address fails the test.
    server.Handle("/servers?s=2", [&](HttpExchange& exchange) { exchange.Respond(200, answer); });
    std::wstring base = server.WideUrl("/");
    // The login cookie is stored for the server's base URL so the request can carry it.
    ASSERT_TRUE(::InternetSetCookieW(base.c_str(), L"login", L"token-123"));

    LauncherState& state = LauncherState::Instance();
    state.mInfoServer.mUrl = String(server.WideUrl("/servers?s={server_id}").c_str());
    state.mInfoServer.mArgs[0] = L"server_id";
    state.mInfoServer.mArgs[1] = L"sid";
    state.mInfoServer.mArgs[2] = L"errno";
    state.mInfoServer.mArgs[3] = L"0";
    state.mMenuKeys.mUserName = L"user_name";
    state.mMenuKeys.mServerName = L"server_name";
    state.mMenuKeys.mServerUrl = L"server_url";
    String pluginUrl = state.mUpdate.mPluginUrl;
    // The plugin URL is emptied for the download and restored right after polling, before the
    // first assert, so a failure cannot leave it changed.
    state.mUpdate.mPluginUrl = String();

    LogCapture log;
    StartServerInfo(state.mInfoServer.mUrl, L"server_id", L"sid", L"http://g/?server_id=2", L"");
    EXPECT_TRUE(log.TraceHas((L"[MC] Start download server info from " + server.WideUrl("/servers?s=2")).c_str()));
    bool handled = false;
    // PollServerInfo is tried up to 500 times with 20 ms sleeps, about 10 s, until it reports the
    // answer handled.
    for (int i = 0; i < 500 && !handled; i++) {
        handled = PollServerInfo();
        if (!handled)
            ::Sleep(20);
    }
    state.mUpdate.mPluginUrl = pluginUrl;
    ASSERT_TRUE(handled);
    EXPECT_EQ(L"Two", Wide(ServerInfo::Shared().mCurrentServer));
    EXPECT_EQ(L"web player", Wide(Item(_CMD_USER)->mText));
    int selected = -1;
    EXPECT_EQ((std::vector<std::wstring>{L"One", L"Two"}), ComboEntries(&selected));
    // Two is index 1 in the combo and is selected because game id 2 matched it.
    EXPECT_EQ(1, selected);
    std::vector<std::string> headers = server.HeaderBlocks("/servers?s=2");
    ASSERT_FALSE(headers.empty());
    // The cookie must reach the server in the request headers, and its value must appear in no
    // trace line.
    EXPECT_NE(std::string::npos, headers[0].find("login=token-123")) << headers[0];
    for (const std::wstring& line : log.Trace())
        EXPECT_EQ(std::wstring::npos, line.find(L"token-123")) << line;
    server.Stop();
}

} // namespace
