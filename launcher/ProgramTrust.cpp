/*
 * Decides whether a fetched program may start by checking its file against the accepted signers
 * and digests in the script's global config table. Lists and single strings are read by running a
 * short Lua chunk through the script manager, so filtering and joining happen in Lua. The joined
 * list text is then split on new lines. The digest check comes first and needs no signature;
 * otherwise the signature must verify and its signer must match an accepted name.
 */
#include "launcher/ProgramTrust.h"
#include "common/Digest.h"
#include "common/Log.h"
#include "common/StringFormatter.h"
#include "common/Variable.h"
#include "platform/File.h"
#include "platform/Trust.h"
#include "script/LuaScriptManager.h"

namespace {

// The list joined with new lines by the script itself: the values never
// pass through a native table walk, and a missing or odd `config` gives "".
String RunConfigQuery(const char* key, bool list) {
    // Without a manager or a Lua state there is no config to read, so every list comes out empty.
    IScriptManager* manager = gGlobal->mScriptManager;
    if (manager == _null || manager->GetState() == _null)
        return String();
    String code;
    if (list)
        code = FormatString(L"local c = rawget(_G, 'config') local v = type(c) == 'table' and rawget(c, '%hs') "
                            L"local out = {} if type(v) == 'table' then for _, s in ipairs(v) do "
                            L"if type(s) == 'string' then out[#out + 1] = s end end end "
                            L"return table.concat(out, '\\n')",
                            key);
    else
        code = FormatString(L"local c = rawget(_G, 'config') local v = type(c) == 'table' and rawget(c, '%hs') "
                            L"return type(v) == 'string' and v or ''",
                            key);
    // The single result is either the joined text or the string value; a script error counts as no
    // value.
    const Variable& result = manager->RunText(code, L"=config", 1);
    if (result.IsError())
        return String();
    return String(result.AsString());
}

} // namespace

void ReadConfigList(const char* key, Array<String>& values) {
    String joined = RunConfigQuery(key, true);
    if (joined.IsEmpty())
        return;
    Array<String> fields;
    // Empty fields are dropped, so text like "a\n\nb" gives two entries.
    SplitText(joined, fields, L"\n", L" \t\r");
    for (const String& field : fields)
        if (!field.IsEmpty())
            values.Append(field);
}

String ReadConfigText(const char* key) { return RunConfigQuery(key, false); }

TrustSettings ReadTrustSettings() {
    TrustSettings settings;
    ReadConfigList("acceptedSigners", settings.mSigners);
    ReadConfigList("acceptedProgramDigests", settings.mDigests);
    return settings;
}

bool IsProgramTrusted(StringPtr path, const TrustSettings& settings, String& reason) {
    if (!Files::Exists(path)) {
        reason = L"no such file";
        return false;
    }
    // An accepted digest names these exact bytes; it needs no signature.
    Digest128 digest = Digest::OfFile(path);
    String text = Digest::LongText(digest);
    // A digest equal to Digest::_ZERO is never compared with the list, so such a file can only
    // pass through the signature checks.
    if (digest != Digest::_ZERO)
        for (const String& accepted : settings.mDigests)
            if (text.Equals(accepted, true))
                return true;
    Trust::SignatureState state = Trust::CheckSignature(path);
    switch (state) {
    case Trust::_UNSIGNED:
        reason = FormatString(L"not signed and digest %ls not accepted", text.Text());
        return false;
    case Trust::_BROKEN:
        reason = L"its signature does not match the file";
        return false;
    case Trust::_UNTRUSTED:
        reason = L"its signature chain is not trusted";
        return false;
    case Trust::_TRUSTED:
        break;
    }
    String signer = Trust::SignerName(path);
    // An empty signer name never matches, whatever the list holds.
    for (const String& accepted : settings.mSigners)
        if (!signer.IsEmpty() && signer.Equals(accepted))
            return true;
    reason = FormatString(L"signer \"%ls\" is not accepted", signer.Text());
    return false;
}

// The settings are read afresh on each call, so a change to config applies to the next check.
bool MayStartProgram(StringPtr path) {
    String reason;
    if (IsProgramTrusted(path, ReadTrustSettings(), reason))
        return true;
    Log::Error(L"[MC] Refused to start %ls: %ls", path.Text(), reason.Text());
    return false;
}
