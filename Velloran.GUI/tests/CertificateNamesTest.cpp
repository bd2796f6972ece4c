// Naming certificates for the selection list, telling token keys from software keys, and
// what the details dialog shows.
#include <gtest/gtest.h>

#include <cert.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "Velloran.GUI/CertificateDetails.h"
#include "Velloran.GUI/CertificateNames.h"
#include "Velloran.GUI/Utilities.h"
#include "signing/Security/X509Certificate2.h"
#include "signing/Services/NssInitializer.h"
#include "signing/Services/UsbTokenService.h"
#include "signing/tests/fixtures/SigningFixture.h"

using Velloran::Gui::CertificateNames;
using Velloran::Gui::Utilities;
using Velloran::Sign::Security::X509Certificate2;

namespace {

// One subject attribute for MakeCertificate. JoinPrevious needs an entry before it, so it makes
// sense from the second attribute on.
struct Attribute {
    const char* Type;  // OpenSSL short name or dotted OID
    std::string Value;
    bool JoinPrevious = false;  // same RDN as the attribute before (multi-valued RDN)
};

// Starts NSS on the shared fixture's database. MakeCertificate calls this for each certificate,
// and the tests that open a token store call it themselves first, so Initialize has to accept
// repeated calls with the same database in one process.
void InitializeNss() {
    auto& fixture = Velloran::Sign::Testing::SigningFixture::Shared();
    Velloran::Sign::Services::NssInitializer::Initialize(fixture.NssDb());
}

// A self-signed certificate with exactly these subject attributes, in encoded order.
X509Certificate2 MakeCertificate(const std::vector<Attribute>& subject,
                                 const std::string& altNameEmail = {}) {
    // NSS must be running before CERT_GetDefaultCertDB is used below.
    InitializeNss();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    // The version field counts from zero: 2 means X.509 v3, the version that may carry the
    // extension added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4242);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600 * 24);
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const Attribute& a : subject) {
        // Position -1 appends, which keeps the encoded order equal to the vector's. Set 0 starts a
        // new RDN, while -1 puts the entry into the RDN of the one before: O, CN, then OU with
        // JoinPrevious gives two RDNs, O and CN+OU. The length -1 lets OpenSSL measure the C
        // string.
        EXPECT_EQ(
            X509_NAME_add_entry_by_txt(name, a.Type, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(a.Value.c_str()), -1,
                                       -1, a.JoinPrevious ? -1 : 0),
            1)
            << a.Type;
    }
    // Copies the subject as it stands now, so this must follow the loop or the issuer would lack
    // attributes.
    X509_set_issuer_name(cert.get(), name);
    if (!altNameEmail.empty()) {
        const std::string value = "email:" + altNameEmail;
        X509_EXTENSION* extension =
            X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, value.c_str());
        // The certificate gets its own copy of the extension, so this one is freed here.
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_set_pubkey(cert.get(), key.get());
    // Signing comes last because the signature covers the names, dates, extension and key set
    // above.
    X509_sign(cert.get(), key.get(), EVP_sha256());

    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, which is why it is released with
    // OPENSSL_free.
    const int length = i2d_X509(cert.get(), &der);
    SECItem item{siBuffer, der, static_cast<unsigned int>(length)};
    // PR_FALSE keeps the certificate out of the permanent database. PR_TRUE has NSS copy the DER,
    // so the buffer can be freed straight afterwards.
    CERTCertificate* nssCert =
        CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE);
    OPENSSL_free(der);
    EXPECT_NE(nssCert, nullptr);
    X509Certificate2 result(nssCert, nullptr, false);
    // Gives back the reference obtained from CERT_NewTempCertificate. The returned object is used
    // after this, so it has to hold a reference of its own.
    CERT_DestroyCertificate(nssCert);
    return result;
}

// A subject, an optional alternative-name e-mail and the name they must produce. An empty
// AltNameEmail adds no extension at all.
struct NameCase {
    const char* Name;
    std::vector<Attribute> Subject;
    std::string AltNameEmail;
    std::string Expected;
};

}  // namespace

TEST(CertificateNamesTest, MeaningfulNameJoinsCommonNameUnitAndOrganization) {
    // Unit and organization together give "CN - OU (O)", the organization alone "CN - O". Without
    // a CN the base falls back to the OU, which is still appended as the unit, hence "Dept - Dept
    // (Org)". Subjects are listed in encoded order, so "First Unit" is the OU that counts.
    const std::vector<NameCase> cases = {
        {"CN, OU, O",
         {{"C", "VN"}, {"O", "Cong Ty X"}, {"OU", "Phong Ke Toan"}, {"CN", "Nguyen Van A"}},
         "",
         "Nguyen Van A - Phong Ke Toan (Cong Ty X)"},
        {"CN and O",
         {{"C", "VN"}, {"O", "Cong Ty X"}, {"CN", "Nguyen Van A"}},
         "",
         "Nguyen Van A - Cong Ty X"},
        {"CN alone", {{"CN", "Nguyễn Văn A"}}, "", "Nguyễn Văn A"},
        {"the OU nearest the start wins",
         {{"OU", "First Unit"}, {"OU", "Second Unit"}, {"CN", "A"}},
         "",
         "A - First Unit"},
        {"no CN: the simple display name (OU) is the base",
         {{"O", "Org"}, {"OU", "Dept"}},
         "",
         "Dept - Dept (Org)"},
        {"e-mail in the subject", {{"emailAddress", "a@example.vn"}}, "", "a@example.vn"},
        {"e-mail in the alternative name only", {{"C", "VN"}}, "x@example.vn", "x@example.vn"},
        {"nothing to name it by", {{"C", "VN"}}, "", ""},
        {"unnamed attribute types do not count",
         {{"0.9.2342.19200300.100.1.1", "MST:0101234567"}, {"CN", "B"}},
         "",
         "B"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const X509Certificate2 cert = MakeCertificate(c.Subject, c.AltNameEmail);
        ASSERT_TRUE(cert);
        EXPECT_EQ(Utilities::GetMeaningfulName(cert), c.Expected);
    }
}

TEST(CertificateNamesTest, SignatureTextAndListUseTheSameSimpleName) {
    // The name drawn in the signature box is the one the selection window shows.
    const std::vector<NameCase> cases = {
        {"first CN", {{"CN", "First"}, {"CN", "Second"}}, "", "First"},
        {"OU before O", {{"O", "Org"}, {"OU", "Dept"}}, "", "Dept"},
        {"e-mail in the alternative name only", {{"C", "VN"}}, "x@example.vn", "x@example.vn"},
        {"nothing to name it by", {{"C", "VN"}}, "", ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const X509Certificate2 cert = MakeCertificate(c.Subject, c.AltNameEmail);
        ASSERT_TRUE(cert);
        // The certificate class and the selection list's helper are held to the same literal, so a
        // change to just one of them fails here.
        EXPECT_EQ(cert.SimpleName(), c.Expected);
        EXPECT_EQ(CertificateNames::SimpleDisplayName(cert.Handle()), c.Expected);
    }
}

TEST(CertificateNamesTest, FriendlyNameIsShownAloneEvenWhenOnlyWhiteSpace) {
    const X509Certificate2 cert = MakeCertificate({{"CN", "A"}, {"O", "Org"}});
    // A non-empty friendly name replaces the subject name entirely. Two spaces are not trimmed, so
    // they count as a name; the empty string falls back to the subject.
    EXPECT_EQ(CertificateNames::MeaningfulName(cert.Handle(), "My signing key"), "My signing key");
    EXPECT_EQ(CertificateNames::MeaningfulName(cert.Handle(), "  "), "  ");
    EXPECT_EQ(CertificateNames::MeaningfulName(cert.Handle(), ""), "A - Org");
}

// A relative name with several attributes is read attribute by attribute, as if each
// stood alone in its place; the one nearest the start still wins.
TEST(CertificateNamesTest, MultiValuedRdnIsNamedFromItsAttributes) {
    struct Case {
        std::vector<Attribute> Subject;
        const char* Name;
    };
    const Case cases[] = {
        {{{"O", "Org"}, {"CN", "A"}, {"OU", "Unit", /*JoinPrevious=*/true}}, "A - Unit (Org)"},
        {{{"O", "Cong Ty Z"}, {"CN", "Pham Van D"}, {"UID", "pvd", true}},
         "Pham Van D - Cong Ty Z"},
        {{{"CN", "First"}, {"CN", "Second", true}, {"C", "VN"}}, "First"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Utilities::GetMeaningfulName(MakeCertificate(c.Subject)), c.Name);
    }
}

TEST(CertificateNamesTest, AttributeTypesGetTheirWindowsNames) {
    // These differ from OpenSSL's short names in places: S instead of ST, G instead of GN, E
    // instead of emailAddress. The last two rows have no short name and must come back as the
    // dotted OID.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2.5.4.3", "CN"},
        {"2.5.4.11", "OU"},
        {"2.5.4.10", "O"},
        {"2.5.4.6", "C"},
        {"2.5.4.7", "L"},
        {"2.5.4.8", "S"},
        {"2.5.4.9", "STREET"},
        {"1.2.840.113549.1.9.1", "E"},
        {"0.9.2342.19200300.100.1.25", "DC"},
        {"2.5.4.5", "SERIALNUMBER"},
        {"2.5.4.12", "T"},
        {"2.5.4.42", "G"},
        {"2.5.4.4", "SN"},
        {"2.5.4.97", "2.5.4.97"},
        {"0.9.2342.19200300.100.1.1", "0.9.2342.19200300.100.1.1"},
    };
    for (const auto& [oid, name] : cases) {
        EXPECT_EQ(CertificateNames::AttributeName(oid), name) << oid;
    }
}

TEST(CertificateNamesTest, DottedOidDecodesMultiByteArcs) {
    // 1.2.840.113549.1.9.1 and 2.999.3
    unsigned char email[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
    // Each arc is base 128 with the high bit set on all but its last byte. 0x88 0x37 is 8 * 128 +
    // 55 = 1079, and the first value packs two arcs as 40 * first + second, so 1079 - 80 gives
    // 2.999.
    unsigned char big[] = {0x88, 0x37, 0x03};
    SECItem emailItem{siBuffer, email, sizeof email};
    SECItem bigItem{siBuffer, big, sizeof big};
    // Here 0x2A is 42, thus 1.2, and 0x86 0x48 is 6 * 128 + 72 = 840. The three bytes 0x86 0xF7
    // 0x0D give 113549.
    EXPECT_EQ(CertificateNames::DottedOid(emailItem), "1.2.840.113549.1.9.1");
    EXPECT_EQ(CertificateNames::DottedOid(bigItem), "2.999.3");
}

TEST(CertificateNamesTest, TokenKeysAreHardwareSoftwareKeysAreNot) {
    auto& fixture = Velloran::Sign::Testing::SigningFixture::Shared();
    InitializeNss();
    Velloran::Sign::Services::UsbTokenService store(fixture.NssDb());
    const auto onToken = store.GetCertificateByThumbprint(fixture.Thumbprint("TOKENUSER"));
    const auto inSoftware = store.GetCertificateByThumbprint(fixture.Thumbprint("SOFTUSER"));
    // Both results are dereferenced below, so a failed lookup has to end the test here.
    ASSERT_TRUE(onToken && inSoftware);

    EXPECT_TRUE(Utilities::IsHardware(*onToken));
    EXPECT_EQ(Utilities::GetKeyProviderName(*onToken), fixture.TokenLabel());
    EXPECT_FALSE(Utilities::IsHardware(*inSoftware));
    // A certificate made in memory has no private key in NSS, so it must count as software and
    // have an empty provider name.
    EXPECT_FALSE(Utilities::IsHardware(MakeCertificate({{"CN", "No key anywhere"}})));
    EXPECT_EQ(Utilities::GetKeyProviderName(MakeCertificate({{"CN", "No key"}})), "");

    // Named by its subject, not by its label on the token or its NSS nickname.
    ASSERT_FALSE(onToken->FriendlyName().empty()) << "the fixture's token labels it";
    EXPECT_EQ(Utilities::GetMeaningfulName(*onToken), "Nguyễn Văn A - Phong Ke Toan (Cong Ty X)");
    ASSERT_FALSE(inSoftware->Nickname().empty());
    EXPECT_EQ(Utilities::GetMeaningfulName(*inSoftware), "Tran Thi B - Cong Ty Y")
        << "not its nickname " << inSoftware->Nickname();
}

TEST(CertificateNamesTest, DetailsShowWhatIdentifiesTheCertificate) {
    auto& fixture = Velloran::Sign::Testing::SigningFixture::Shared();
    InitializeNss();
    Velloran::Sign::Services::UsbTokenService store(fixture.NssDb());
    const auto cert = store.GetCertificateByThumbprint(fixture.Thumbprint("TOKENUSER"));
    ASSERT_TRUE(cert);

    const auto details = Velloran::Gui::CertificateDetails::From(*cert);
    // The fingerprint is shown with colons while the fixture's thumbprint has none, so they are
    // removed before comparing.
    EXPECT_EQ(QString(details.Sha1Fingerprint).remove(':').toStdString(),
              fixture.Thumbprint("TOKENUSER"));
    // SHA-256 has 32 bytes: two hex digits each plus 31 colons between them is 95 characters.
    EXPECT_EQ(details.Sha256Fingerprint.size(), 32 * 3 - 1);
    EXPECT_TRUE(details.Subject.contains(QStringLiteral("Nguyễn Văn A")))
        << details.Subject.toStdString();
    EXPECT_TRUE(details.Issuer.contains(QStringLiteral("Velloran Test Issuing CA")));
    EXPECT_EQ(details.TokenName.toStdString(), fixture.TokenLabel());
    EXPECT_FALSE(details.SerialNumber.isEmpty());
    EXPECT_FALSE(details.ValidFrom.isEmpty());
}
