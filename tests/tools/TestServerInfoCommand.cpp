// mctool serverinfo run as an operator runs it: the lines it prints for the
// three answer forms, and its exit codes for good, refused, broken answers
// and usage errors.
#include "common/StringFormatter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// mctool serverinfo with the arguments; its output without carriage returns.
ToolRun RunServerInfo(std::vector<std::wstring> arguments) {
    // The command word goes first, so each test passes only the arguments that serverinfo itself
    // takes.
    arguments.insert(arguments.begin(), L"serverinfo");
    ToolRun run = RunMctool(arguments);
    // Carriage returns are dropped so the expected strings can end their lines with a bare '\n',
    // whatever line ending the tool writes.
    std::string out;
    for (char c : run.mOut)
        if (c != '\r')
            out += c;
    run.mOut = out;
    return run;
}

const char kAnswer[] =
    "{\"errno\":0,\"data\":{\"user_name\":\"\\u5f20\\u4e09\",\"logout_url\":\"http:\\/\\/p\\/out\",\"gsurl\":"
    "\"http://im/\"},\"list\":[{\"server_name\":\"One\",\"server_url\":\"http://g/?server_id=1\"},"
    "{\"server_name\":\"Two\",\"server_url\":\"http://g/?server_id=2\"}]}";

// Each test gets its own temporary folder, which holds the answer files that the tool reads.
class ServerInfoCommandTest : public ::testing::Test {
protected:
    // Every call writes to the same answer.json, so a run has to read the file before the next
    // call overwrites it.
    std::wstring Answer(const std::string& text) {
        String path = mFolder.File(L"answer.json");
        EXPECT_TRUE(WriteFileBytes(path, text));
        return Wide(path);
    }
    TempFolder mFolder;
};

TEST_F(ServerInfoCommandTest, PrintsTheSignedAnswerAsTheLauncherReadsIt) {
    // The game address carries server_id=2, and the output shows {server_id} filled as S2 in both
    // the sign template and the info address. {sign} in the info address becomes the digest of the
    // filled template.
    ToolRun run = RunServerInfo({Answer(kAnswer), L"--game-url", L"http://g/?server_id=2", L"--sign",
                                 L"key{server_id}secret", L"--info-url", L"http://p/i?s={server_id}&sign={sign}"});
    // On failure, the tool's stderr is printed next to the exit code.
    EXPECT_EQ(0u, run.mExitCode) << run.mErr;
    // The sign is md5("keyS2secret") as md5sum writes it.
    const std::string expected = "address http://p/i?s=S2&sign=6d1d57ec0df3da15fe06cd0d5742ba99\n"
                                 "status 0\n"
                                 "imFlag 1\n"
                                 "imUrl http://im/\n"
                                 "userName \xe5\xbc\xa0\xe4\xb8\x89\n"
                                 "currentServer Two\n"
                                 "logoutUrl http://p/out\n"
                                 "server One\thttp://g/?server_id=1\n"
                                 "server Two\thttp://g/?server_id=2\n";
    // This is an exact comparison, so the order of the lines matters. currentServer is Two because
    // the game address equals Two's server_url, and the server lines follow the order of the list.
    EXPECT_EQ(expected, run.mOut);
}

TEST_F(ServerInfoCommandTest, TheFormsAndExitCodes) {
    // Replacing the nine characters of "errno":0 gives a well-formed answer with a non-zero
    // status.
    std::string refused = kAnswer;
    refused.replace(refused.find("\"errno\":0"), 9, "\"errno\":3");
    // Here the errno member is renamed, so the status can only be found through --status-key and
    // compared with --ok-value.
    std::string customOk = kAnswer;
    customOk.replace(customOk.find("\"errno\":0"), 9, "\"state\":\"ok\"");
    // Each case writes its answer, runs the command with the options, checks the exit code, and
    // checks that each expected line appears and each absent string does not. The first case has
    // no --sign and no address line, and its currentServer stays empty because the game address
    // differs from Two's server_url even though server_id=2 matches.
    struct Case {
        const char* name;
        std::string answer;
        std::vector<std::wstring> options;
        DWORD exitCode;
        std::vector<std::string> lines; // expected somewhere in the output
        std::vector<std::string> absent;
    } cases[] = {
        {"unsigned matches whole addresses", kAnswer, {L"--game-url", L"http://other/?server_id=2"}, 0,
         {"currentServer \n", "server Two\thttp://g/?server_id=2\n"}, {"address "}},
        {"im only", kAnswer, {L"--game-url", L"http://g/", L"--sign", L"k", L"--user-name-key", L""}, 0,
         {"imUrl http://im/\n", "userName \n"}, {"server "}},
        {"refused status", refused, {L"--game-url", L"http://g/?server_id=2"}, 1, {"status 3\n", "userName \n"},
         {"server "}},
        {"other status key and ok value", customOk,
         {L"--game-url", L"http://g/?server_id=1", L"--status-key", L"state", L"--ok-value", L"ok", L"--sign", L"x"},
         0, {"status ok\n", "currentServer One\n"}, {}},
        {"renamed members", "{\"errno\":0,\"who\":\"me\",\"list\":[{\"n\":\"N1\",\"u\":\"http://u/\"}]}",
         {L"--game-url", L"http://u/", L"--user-name-key", L"who", L"--server-name-key", L"n", L"--server-url-key",
          L"u"},
         0, {"userName me\n", "currentServer N1\n", "server N1\thttp://u/\n"}, {}},
        {"not json", "<html>bad gateway</html>", {L"--game-url", L"http://g/"}, 1, {"status \n"}, {"server "}},
        {"cut short", std::string(kAnswer, 60), {L"--game-url", L"http://g/"}, 1, {}, {"server "}},
    };
    // Each pass rewrites answer.json before it runs, so a case never reads the answer of the case
    // before it.
    for (const Case& c : cases) {
        // The case name is attached to any failure inside this pass.
        SCOPED_TRACE(c.name);
        // The file comes first and the case's options follow it.
        std::vector<std::wstring> arguments = {Answer(c.answer)};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ToolRun run = RunServerInfo(arguments);
        EXPECT_EQ(c.exitCode, run.mExitCode) << run.mErr;
        for (const std::string& line : c.lines)
            EXPECT_NE(std::string::npos, run.mOut.find(line)) << line << "\n" << run.mOut;
        for (const std::string& text : c.absent)
            EXPECT_EQ(std::string::npos, run.mOut.find(text)) << text << "\n" << run.mOut;
    }
}

// Errors in how the tool is called exit with 2, and a file that cannot be read exits with 1. In
// every case nothing is written to stdout and something is written to stderr.
TEST_F(ServerInfoCommandTest, UsageErrorsExitWithTwo) {
    // One answer file is shared by all cases, because none of them rewrites it.
    std::wstring file = Answer(kAnswer);
    struct Case {
        std::vector<std::wstring> arguments;
        DWORD exitCode;
    } cases[] = {
        {{file}, 2},                                              // no --game-url
        {{L"--game-url", L"http://g/"}, 2},                       // no FILE
        {{file, L"--game-url"}, 2},                               // option without its value
        {{file, L"--game-url", L"http://g/", L"--colour", L"x"}, 2}, // unknown option
        {{file, file, L"--game-url", L"http://g/"}, 2},           // two files
        {{file + L".missing", L"--game-url", L"http://g/"}, 1},   // a file that cannot be read
    };
    for (const Case& c : cases) {
        ToolRun run = RunServerInfo(c.arguments);
        EXPECT_EQ(c.exitCode, run.mExitCode) << run.mErr;
        // Output is checked empty, so a failing run must not print a partial answer.
        EXPECT_TRUE(run.mOut.empty()) << run.mOut;
        EXPECT_FALSE(run.mErr.empty());
    }
}

} // namespace
