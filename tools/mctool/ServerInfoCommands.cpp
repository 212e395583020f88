// mctool serverinfo: reads a server-information answer exactly as the
// launcher would, so that an operator can check it before publishing it.
#include "tools/mctool/Tool.h"
#include "common/StringFormatter.h"
#include "launcher/JsonReader.h"
#include "launcher/ServerInfo.h"

#include <stdio.h>

namespace {

// Ties an option word to the ServerInfoKeys field it sets, through a member pointer.
struct KeyOption {
    const _char* mName;
    String ServerInfoKeys::*mKey;
};

const KeyOption kKeyOptions[] = {
    {L"--sign", &ServerInfoKeys::mSignTemplate},
    {L"--id-key", &ServerInfoKeys::mIdKey},
    {L"--alt-id-key", &ServerInfoKeys::mAltIdKey},
    {L"--status-key", &ServerInfoKeys::mStatusKey},
    {L"--ok-value", &ServerInfoKeys::mOkValue},
    {L"--im-url-key", &ServerInfoKeys::mImUrlKey},
    {L"--im-flag-key", &ServerInfoKeys::mImFlagKey},
    {L"--user-name-key", &ServerInfoKeys::mUserNameKey},
    {L"--logout-key", &ServerInfoKeys::mLogoutKey},
    {L"--current-key", &ServerInfoKeys::mCurrentKey},
    {L"--server-name-key", &ServerInfoKeys::mServerNameKey},
    {L"--server-url-key", &ServerInfoKeys::mServerUrlKey},
};

// Prints through ToolFail but returns the usage code instead of the failure code.
int Usage(const _char* format, const _char* what) {
    ToolFail(format, what);
    return _TOOL_USAGE;
}

int RunServerInfo(int count, const _char* const* arguments) {
    ServerInfoKeys keys;
    String file, gameUrl, infoUrl;
    bool haveGameUrl = false, haveInfoUrl = false;
    for (int i = 0; i < count; i++) {
        StringPtr argument = arguments[i];
        // Any argument that does not start with "--" is the single answer file.
        if (!argument.StartsWith(L"--")) {
            if (!file.IsEmpty())
                return Usage(L"more than one FILE: %ls", argument);
            file = argument;
            continue;
        }
        // Every option takes the next argument as its value, and ++i below consumes it. When an
        // option is given twice, the last value wins.
        if (i + 1 >= count)
            return Usage(L"%ls needs a value", argument);
        StringPtr value = arguments[++i];
        if (argument.Equals(L"--game-url")) {
            gameUrl = value;
            haveGameUrl = true;
            continue;
        }
        if (argument.Equals(L"--info-url")) {
            infoUrl = value;
            haveInfoUrl = true;
            continue;
        }
        bool known = false;
        for (const KeyOption& option : kKeyOptions) {
            if (argument.Equals(option.mName)) {
                // Writes the value into whichever field of keys the matching table entry points
                // at.
                keys.*(option.mKey) = value;
                known = true;
                break;
            }
        }
        if (!known)
            return Usage(L"unknown option %ls", argument);
    }
    // main's bounds require at least three arguments, but only these checks make FILE and
    // --game-url mandatory.
    if (file.IsEmpty())
        return Usage(L"%ls", L"FILE is missing");
    if (!haveGameUrl)
        return Usage(L"%ls", L"--game-url is missing");

    ByteBuffer answer;
    if (!ToolReadFile(file, answer))
        return _TOOL_FAILED;
    // The variant is chosen from the keys as given, with unset options left at their
    // ServerInfoKeys defaults.
    ServerInfoVariant variant = ChooseServerInfoVariant(keys);
    ServerInfo info;
    bool ok = ParseServerInfo((const char*)answer.Data(), answer.Size(), keys, variant, gameUrl, info);
    JsonDocument whole;
    // Parsed a second time as a whole document, so an answer that is not JSON can be told apart
    // from one whose status does not match.
    bool parses = whole.Parse((const char*)answer.Data(), answer.Size());

    // The address is printed only when --info-url was given.
    if (haveInfoUrl)
        ToolPrint(L"address " +
                  FormServerInfoAddress(infoUrl, keys.mIdKey, keys.mAltIdKey, gameUrl, keys.mSignTemplate));
    // The fields are printed even when parsing failed, so the operator sees what was read before
    // the error.
    ToolPrint(L"status " + info.mStatus);
    ToolPrint(L"imFlag " + info.mImFlag);
    ToolPrint(L"imUrl " + info.mImUrl);
    ToolPrint(L"userName " + info.mUserName);
    ToolPrint(L"currentServer " + info.mCurrentServer);
    ToolPrint(L"logoutUrl " + info.mLogoutUrl);
    for (_dword i = 0; i < info.mServerNames.Length(); i++)
        ToolPrint(FormatString(L"server %ls\t%ls", info.mServerNames[i].Text(), info.mServerUrls[i].Text()));
    // A JSON failure is reported ahead of a status mismatch.
    if (!parses)
        return ToolFail(L"%ls is no JSON object", file.Text());
    if (!ok)
        return ToolFail(L"status \"%ls\" is not \"%ls\"", info.mStatus.Text(), keys.mOkValue.Text());
    return _TOOL_OK;
}

// main rejects fewer than 3 or more than 31 arguments before RunServerInfo runs.
const ToolCommand kServerInfoCommands[] = {
    {"serverinfo",
     "FILE --game-url URL [--info-url URL] [--sign TEMPLATE] [--id-key K] [--alt-id-key K] [--status-key K] "
     "[--ok-value V] [--im-url-key K] [--im-flag-key K] [--user-name-key K] [--logout-key K] [--current-key K] "
     "[--server-name-key K] [--server-url-key K]",
     3, 31, RunServerInfo},
};

} // namespace

MCTOOL_COMMANDS(kServerInfoCommands);
