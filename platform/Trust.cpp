/*
 * Classifies an executable's Authenticode signature with WinVerifyTrust and, when that succeeds,
 * also requires the signer's chain to end in a trusted root; it also reads the signing
 * certificate's display name. CheckSignature opens a verification state, maps the result codes
 * onto SignatureState and closes the state on every path. ChainIsTrusted reads the signer's chain
 * from that state while it is still open, so it must run before the close. SignerName reads only
 * the embedded PKCS #7 message and verifies nothing.
 */
#include "platform/Trust.h"

#include "common/Log.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <stdlib.h>

namespace Trust {

namespace {

// The signer's chain must end in a trusted root. Windows' Authenticode policy
// already demands it; some implementations of it (Wine's) do not, and a
// self-signed signer must not pass there either. Expiry is left to the
// Authenticode policy, which accepts time-stamped signatures.
bool ChainIsTrusted(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(state);
    // Signer index 0 is the primary signer; without it or its chain context there is nothing to
    // check, so the answer is false.
    CRYPT_PROVIDER_SGNR* signer = provider != _null ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : _null;
    if (signer == _null || signer->pChainContext == _null)
        return false;
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof(policy);
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof(status);
    return ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, signer->pChainContext, &policy, &status) &&
           status.dwError == 0;
}

} // namespace

SignatureState CheckSignature(StringPtr path) {
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    // Revocation checks are off and URLs come only from the cache, so verification does not go to
    // the network.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
    // INVALID_HANDLE_VALUE as the window means no interactive user, so no dialog can appear.
    LONG status = ::WinVerifyTrust((HWND)INVALID_HANDLE_VALUE, &action, &data);
    // Any status not listed below, such as a digest that does not match the file, stays _BROKEN.
    SignatureState state = _BROKEN;
    if (status == ERROR_SUCCESS)
        state = ChainIsTrusted(data.hWVTStateData) ? _TRUSTED : _UNTRUSTED;
    else if (status == TRUST_E_NOSIGNATURE || status == TRUST_E_SUBJECT_FORM_UNKNOWN ||
             status == TRUST_E_PROVIDER_UNKNOWN)
        state = _UNSIGNED;
    else if (status == CERT_E_UNTRUSTEDROOT || status == CERT_E_CHAINING || status == CERT_E_UNTRUSTEDTESTROOT)
        state = _UNTRUSTED;
    // The close frees the state data that the verify call allocated, whatever the outcome was.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust((HWND)INVALID_HANDLE_VALUE, &action, &data);
    return state;
}

bool IsSigned(StringPtr path) { return CheckSignature(path) == _TRUSTED; }

String SignerName(StringPtr path) {
    DWORD encoding = 0, content = 0, format = 0;
    HCERTSTORE store = _null;
    HCRYPTMSG message = _null;
    if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.Text(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                            CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store, &message,
                            _null)) {
        Log::Trace(L"[WX] CryptQueryObject fail %x", (unsigned)::GetLastError());
        return String();
    }
    String name;
    DWORD size = 0;
    CMSG_SIGNER_INFO* signer = _null;
    // The first call asks only for the size of the signer information; the second fills a block of
    // that size.
    if (!::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, _null, &size) || size == 0) {
        Log::Trace(L"[WX] CryptMsgGetParam size fail %x", (unsigned)::GetLastError());
    } else if ((signer = (CMSG_SIGNER_INFO*)malloc(size)) == _null ||
               !::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, signer, &size)) {
        Log::Trace(L"[WX] CryptMsgGetParam fail %x", (unsigned)::GetLastError());
    } else {
        CERT_INFO wanted = {};
        // The signer's certificate is looked up in the message's own store by issuer and serial
        // number.
        wanted.Issuer = signer->Issuer;
        wanted.SerialNumber = signer->SerialNumber;
        PCCERT_CONTEXT certificate = ::CertFindCertificateInStore(
            store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &wanted, _null);
        if (certificate == _null) {
            Log::Trace(L"[WX] CertFindCertificateInStore fail %x", (unsigned)::GetLastError());
        } else {
            _char buffer[1024];
            DWORD length = ::CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, _null, buffer,
                                                MC_COUNTOF(buffer));
            // A return of 1 is the terminator alone, meaning no name, so only longer results are
            // kept.
            if (length > 1)
                name = buffer;
            ::CertFreeCertificateContext(certificate);
        }
    }
    // free accepts null, so this single cleanup also serves the branches that failed before the
    // allocation.
    free(signer);
    ::CertCloseStore(store, 0);
    ::CryptMsgClose(message);
    return name;
}

} // namespace Trust
