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
        std::string der = ReadFileBytes(BesideTests(L"signee-cert.der"));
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

} // namespace

TEST(Trust, UnsignedFileFailsAndHasNoSigner) {
    String path = BesideTests(L"mctest_signee.exe");
    ASSERT_NE(::GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    LogCapture log;
    EXPECT_FALSE(Trust::IsSigned(path));
    EXPECT_TRUE(Trust::SignerName(path).IsEmpty());
    EXPECT_TRUE(log.TraceHas(L"[WX] CryptQueryObject fail ")) << (log.Trace().empty() ? L"" : log.Trace().back());
    // A missing file is no better.
    EXPECT_FALSE(Trust::IsSigned(BesideTests(L"no-such-file.exe")));
}

TEST(Trust, SignerNameIsReadWithoutTrustingIt) {
    String path = BesideTests(L"signee-signed.exe");
    ASSERT_NE(::GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(Trust::SignerName(path) == L"Wexel Test Signer") << Wide(Trust::SignerName(path));
    // Signed by a certificate nobody trusts.
    EXPECT_FALSE(Trust::IsSigned(path));
}

TEST(Trust, TrustedSignatureVerifiesUntilOneByteChanges) {
    TrustedCertificate trusted;
    ASSERT_TRUE(trusted.Added());
    String path = BesideTests(L"signee-signed.exe");
    EXPECT_TRUE(Trust::IsSigned(path));

    TempFolder folder;
    std::string bytes = ReadFileBytes(path);
    ASSERT_GT(bytes.size(), 4096u);
    String copy = folder.File(L"copy.exe");
    ASSERT_TRUE(WriteFileBytes(copy, bytes));
    EXPECT_TRUE(Trust::IsSigned(copy));
    // One byte of the code, well before the signature at the end.
    bytes[bytes.size() / 4] ^= 0x01;
    String changed = folder.File(L"changed.exe");
    ASSERT_TRUE(WriteFileBytes(changed, bytes));
    EXPECT_FALSE(Trust::IsSigned(changed));
    EXPECT_TRUE(Trust::SignerName(changed) == L"Wexel Test Signer");
}
