#include "platform/Trust.h"

#include "common/StringFormatter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace {

// The build puts the sample program, its signed copy and the certificate
// next to the test program.
String BesideTests(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    *wcsrchr(path, L'\\') = 0;
    return FormatString(L"%ls\\%ls", path, name);
}

// Trusts the test certificate as a root of the current user while alive.
class TrustedCertificate {
public:
    TrustedCertificate() {
        std::string der = ReadFileBytes(BesideTests(L"signee-ca.der"));
        mStore = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (mStore != nullptr && !der.empty())
            ::CertAddEncodedCertificateToStore(mStore, X509_ASN_ENCODING, (const BYTE*)der.data(), (DWORD)der.size(),
                                               CERT_STORE_ADD_REPLACE_EXISTING, &mAdded);
    }
    ~TrustedCertificate() {
        if (mAdded != nullptr)
            ::CertDeleteCertificateFromStore(mAdded);
        if (mStore != nullptr)
            ::CertCloseStore(mStore, 0);
    }
    bool Added() const { return mAdded != nullptr; }

private:
    HCERTSTORE mStore = nullptr;
    PCCERT_CONTEXT mAdded = nullptr;
};

// Whether a chain for the certificate ends in a trusted root right now.
bool RootIsTrusted(const std::string& der) {
    PCCERT_CONTEXT certificate =
        ::CertCreateCertificateContext(X509_ASN_ENCODING, (const BYTE*)der.data(), (DWORD)der.size());
    if (certificate == nullptr)
        return false;
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool trusted = ::CertGetCertificateChain(nullptr, certificate, nullptr, nullptr, &para, 0, nullptr, &chain) &&
                   (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) == 0;
    if (chain != nullptr)
        ::CertFreeCertificateChain(chain);
    ::CertFreeCertificateContext(certificate);
    return trusted;
}

std::string ChangedCopy(const std::string& bytes) {
    std::string changed = bytes;
    // One byte of the code, well before the signature at the end.
    changed[changed.size() / 4] ^= 0x01;
    return changed;
}

} // namespace

TEST(Trust, UnsignedFileFailsAndHasNoSigner) {
    String path = BesideTests(L"mctest_signee.exe");
    ASSERT_NE(::GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    LogCapture log;
    EXPECT_EQ(Trust::CheckSignature(path), Trust::_UNSIGNED);
    EXPECT_FALSE(Trust::IsSigned(path));
    EXPECT_TRUE(Trust::SignerName(path).IsEmpty());
    bool found = false;
    for (const std::wstring& line : log.Trace())
        if (line.find(L"[WX] CryptQueryObject fail ") == 0 && line.size() > 27)
            found = true;
    EXPECT_TRUE(found);
    EXPECT_FALSE(Trust::IsSigned(BesideTests(L"no-such-file.exe")));
}

TEST(Trust, IntactSignatureOfAnUntrustedAuthorityFails) {
    String path = BesideTests(L"signee-signed.exe");
    ASSERT_NE(::GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    // The authority is in no root store of this prefix.
    ASSERT_FALSE(RootIsTrusted(ReadFileBytes(BesideTests(L"signee-ca.der"))));
    EXPECT_EQ(Trust::CheckSignature(path), Trust::_UNTRUSTED);
    EXPECT_FALSE(Trust::IsSigned(path));
    // The name is read whatever the trust.
    EXPECT_TRUE(Trust::SignerName(path) == L"Wexel Test Signer") << Wide(Trust::SignerName(path));
}

TEST(Trust, ChangingOneByteBreaksTheSignature) {
    TempFolder folder;
    std::string bytes = ReadFileBytes(BesideTests(L"signee-signed.exe"));
    ASSERT_GT(bytes.size(), 4096u);
    String copy = folder.File(L"copy.exe");
    String changed = folder.File(L"changed.exe");
    ASSERT_TRUE(WriteFileBytes(copy, bytes));
    ASSERT_TRUE(WriteFileBytes(changed, ChangedCopy(bytes)));
    EXPECT_NE(Trust::CheckSignature(copy), Trust::_BROKEN);
    EXPECT_EQ(Trust::CheckSignature(changed), Trust::_BROKEN);
    EXPECT_FALSE(Trust::IsSigned(changed));
    EXPECT_TRUE(Trust::SignerName(changed) == L"Wexel Test Signer");
}

TEST(Trust, TrustedAuthorityVerifiesUntilOneByteChanges) {
    std::string der = ReadFileBytes(BesideTests(L"signee-ca.der"));
    TrustedCertificate trusted;
    ASSERT_TRUE(trusted.Added());
    // Wine builds its root store from the host's certificate files and keeps
    // nothing added at run time; Windows takes the certificate.
    if (!RootIsTrusted(der))
        GTEST_SKIP() << "this system's root store does not accept a test authority";
    String path = BesideTests(L"signee-signed.exe");
    EXPECT_EQ(Trust::CheckSignature(path), Trust::_TRUSTED);
    EXPECT_TRUE(Trust::IsSigned(path));
    TempFolder folder;
    String changed = folder.File(L"changed.exe");
    ASSERT_TRUE(WriteFileBytes(changed, ChangedCopy(ReadFileBytes(path))));
    EXPECT_FALSE(Trust::IsSigned(changed));
}
