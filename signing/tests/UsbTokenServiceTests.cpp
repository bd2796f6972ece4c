/*
 * Tests the certificate store against a real NSS database holding software keys and a token. They
 * cover which certificates are listed, how lookup by thumbprint differs from listing, how the end
 * of validity is compared, and how long certificate handles live. NSS is initialised once per
 * process, so the tests all use the same fixture database, and a store built later joins the one
 * already open. The initialiser's own rules are tested here for the same reason.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "signing/Services/NssInitializer.h"
#include "signing/Services/PinPromptSession.h"
#include "signing/Services/UsbTokenService.h"
#include "signing/tests/fixtures/SigningFixture.h"
#include "tests/support/TestSupport.h"

using namespace Velloran::Sign;
using Velloran::Sign::Testing::SigningFixture;

namespace {

class UsbTokenServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Fixture = &SigningFixture::Shared(); }

    // A set makes the comparison independent of listing order, but it also hides duplicates, so
    // callers that care check the list's size as well.
    static std::set<std::string> Thumbprints(const std::vector<Security::X509Certificate2>& certs) {
        std::set<std::string> result;
        for (const auto& cert : certs) {
            result.insert(cert.Thumbprint());
        }
        return result;
    }
    // Turns fixture names into thumbprints; a failed comparison therefore prints thumbprints, not
    // names.
    std::set<std::string> Expected(std::initializer_list<const char*> names) {
        std::set<std::string> result;
        for (const char* name : names) {
            result.insert(Fixture->Thumbprint(name));
        }
        return result;
    }

    static inline SigningFixture* Fixture = nullptr;
};

TEST_F(UsbTokenServiceTest, ListsCertificatesWithKeysWhoseValidityHasNotEnded) {
    Services::UsbTokenService store(Fixture->NssDb());
    auto certs = store.GetAvailableCertificates();
    // Not the CAs (no key) and not EXPIRED; NOTYET counts, only the end of validity matters.
    EXPECT_EQ(Thumbprints(certs),
              Expected({"TOKENUSER", "SOFTUSER", "NOTYET", "ORPHAN", "TWINA", "TWINB", "BIGUSER"}));
    // The sets above would be equal even if one certificate came back twice, for instance through
    // two slots.
    EXPECT_EQ(certs.size(), 7u) << "each certificate once";
    for (const auto& cert : certs) {
        EXPECT_TRUE(cert.HasPrivateKey());
    }
}

// The count belongs to the process, not to this store, so 0 also requires that no earlier test in
// this executable caused a PIN request.
TEST_F(UsbTokenServiceTest, ListingNeverAsksForAPin) {
    Services::UsbTokenService store(Fixture->NssDb());
    store.GetAvailableCertificates();
    store.GetCertificateByThumbprint(Fixture->Thumbprint("TOKENUSER"));
    // A lookup that finds nothing has to search everywhere, the token included, and still must not
    // ask.
    store.GetCertificateByThumbprint("00");
    EXPECT_EQ(Services::PinPromptSession::CallbackCount(), 0);
}

TEST_F(UsbTokenServiceTest, TellsTokenKeysFromSoftwareKeys) {
    Services::UsbTokenService store(Fixture->NssDb());
    auto token = store.GetCertificateByThumbprint(Fixture->Thumbprint("TOKENUSER"));
    ASSERT_TRUE(token);
    EXPECT_TRUE(token->IsHardware());
    EXPECT_EQ(token->TokenName(), Fixture->TokenLabel());
    // The friendly name is plain ASCII and differs from the subject's common name, so mixing up
    // the two would show.
    EXPECT_EQ(token->FriendlyName(), "Nguyen Van A");
    EXPECT_EQ(token->Subject(), "CN=Nguyễn Văn A,OU=Phong Ke Toan,O=Cong Ty X,C=VN");
    EXPECT_EQ(token->SimpleName(), "Nguyễn Văn A");
    EXPECT_EQ(token->Issuer(), Fixture->Subject("INTER"));
    EXPECT_FALSE(token->Der().empty());

    auto soft = store.GetCertificateByThumbprint(Fixture->Thumbprint("SOFTUSER"));
    ASSERT_TRUE(soft);
    EXPECT_FALSE(soft->IsHardware());
    // A software key's certificate also reports a token name, so only IsHardware tells the two
    // kinds apart.
    EXPECT_FALSE(soft->TokenName().empty());
}

// Lookup is wider than listing: ROOT and INTER have no key and EXPIRED has ended, yet all are
// found. Either case of the input works, and the result reports upper case.
TEST_F(UsbTokenServiceTest, ThumbprintLookupIgnoresKeyAndValidityAndCase) {
    Services::UsbTokenService store(Fixture->NssDb());
    for (const char* name : {"ROOT", "INTER", "EXPIRED", "NOTYET", "TOKENUSER"}) {
        SCOPED_TRACE(name);
        std::string upper = Fixture->Thumbprint(name);
        std::string lower = upper;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        auto a = store.GetCertificateByThumbprint(upper);
        auto b = store.GetCertificateByThumbprint(lower);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->Thumbprint(), upper);
        EXPECT_EQ(b->Thumbprint(), upper);
    }
    EXPECT_FALSE(store.GetCertificateByThumbprint(Fixture->Thumbprint("ROOT"))->HasPrivateKey());
    EXPECT_FALSE(store.GetCertificateByThumbprint(""));
    EXPECT_FALSE(store.GetCertificateByThumbprint("0000000000000000000000000000000000000000"));
    EXPECT_FALSE(store.GetCertificateByThumbprint(Fixture->Thumbprint("ORPHANROOT")))
        << "in no database";
}

TEST_F(UsbTokenServiceTest, ValidityEndIsComparedAsAnAbsoluteInstant) {
    // This zone is seven hours ahead of UTC. Mistaking local time for UTC would move the end by
    // seven hours, enough to break either the check at the end or the one an hour later.
    Velloran::Testing::ScopedEnv tz("TZ", "Asia/Ho_Chi_Minh");
    tzset();
    Services::UsbTokenService probe(Fixture->NssDb());
    auto soft = probe.GetCertificateByThumbprint(Fixture->Thumbprint("SOFTUSER"));
    ASSERT_TRUE(soft);
    const auto end = soft->NotAfter();
    using namespace std::chrono;

    // The second argument replaces the clock. The bound is inclusive: a certificate is dropped
    // only once now is past NotAfter.
    Services::UsbTokenService atEnd(Fixture->NssDb(), [end] { return end; });
    EXPECT_TRUE(Thumbprints(atEnd.GetAvailableCertificates()).count(soft->Thumbprint()))
        << "ending exactly now is kept";

    Services::UsbTokenService hourLater(Fixture->NssDb(), [end] { return end + hours(1); });
    EXPECT_FALSE(Thumbprints(hourLater.GetAvailableCertificates()).count(soft->Thumbprint()))
        << "ended an hour ago is dropped";

    auto expired = probe.GetCertificateByThumbprint(Fixture->Thumbprint("EXPIRED"));
    ASSERT_TRUE(expired);
    // One second before its end EXPIRED is listed again, so the filter follows the given clock and
    // not the system's. The lambda refers to the local optional, which must outlive this store.
    Services::UsbTokenService before(Fixture->NssDb(),
                                     [&] { return expired->NotAfter() - seconds(1); });
    EXPECT_TRUE(Thumbprints(before.GetAvailableCertificates()).count(expired->Thumbprint()));
}

// Takes away the owners one by one, first the store and then the vector, and the copy must still
// be readable.
TEST_F(UsbTokenServiceTest, CertificateHandlesOutliveTheirLookupAndCopy) {
    std::vector<Security::X509Certificate2> kept;
    {
        Services::UsbTokenService store(Fixture->NssDb());
        kept = store.GetAvailableCertificates();
    }
    ASSERT_FALSE(kept.empty());
    Security::X509Certificate2 copy = kept.front();
    kept.clear();
    // A SHA-1 thumbprint is 20 bytes, written as 40 hex digits.
    EXPECT_EQ(copy.Thumbprint().size(), 40u);
    Security::X509Certificate2 moved = std::move(copy);
    // Moving empties the source, and IsValid may still be called on it to find that out.
    EXPECT_FALSE(copy.IsValid());
    EXPECT_TRUE(moved.IsValid());
}

TEST(NssInitializerTest, RefusesASecondDatabase) {
    auto& fixture = SigningFixture::Shared();
    // Makes the test independent of order: it opens the database if no earlier test did, and
    // otherwise repeats the same path, which is allowed.
    Services::NssInitializer::Initialize(fixture.NssDb());
    EXPECT_NO_THROW(Services::NssInitializer::Initialize(fixture.NssDb()));
    EXPECT_NO_THROW(Services::UsbTokenService()) << "empty: the database in use";
    EXPECT_THROW(Services::NssInitializer::Initialize("sql:/elsewhere"), std::logic_error);
    // The refused call must leave the recorded path as it was.
    EXPECT_EQ(Services::NssInitializer::DatabasePath(), fixture.NssDb());
}

// Only builds the path from HOME at the time of the call and opens nothing, so it works while
// another database is in use.
TEST(NssInitializerTest, DefaultIsTheUsersChromiumDatabase) {
    Velloran::Testing::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(Services::NssInitializer::DefaultDatabasePath(), "sql:/home/someone/.pki/nssdb");
}

}  // namespace

namespace {
// Certificates a walk released are freed, and the next token's certificates may be given the
// same addresses; a lookup repeated in a long-running process must still find every one.
TEST_F(UsbTokenServiceTest, RepeatedLookupsFindEveryCertificate) {
    Services::UsbTokenService store(Fixture->NssDb());
    const std::vector<const char*> names = {"ROOT",   "INTER", "SOFTUSER", "EXPIRED",  "NOTYET",
                                            "ORPHAN", "TWINA", "TWINB",    "TOKENUSER"};
    // Twenty rounds of nine lookups, with a full listing after each round, give released addresses
    // many chances to be reused.
    for (int round = 0; round < 20; ++round) {
        for (const char* name : names) {
            EXPECT_TRUE(store.GetCertificateByThumbprint(Fixture->Thumbprint(name)))
                << name << " in round " << round;
        }
        // Of the nine names, ROOT, INTER and EXPIRED are not listed, which leaves six; BIGUSER,
        // not looked up here, makes seven.
        EXPECT_EQ(store.GetAvailableCertificates().size(), 7u) << "round " << round;
    }
}
}  // namespace
