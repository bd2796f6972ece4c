#include <gtest/gtest.h>

#include "signing/Services/NssInitializer.h"
#include "signing/Services/UsbTokenService.h"
#include "tests/support/TestSupport.h"

using namespace Velloran::Sign;

// NSS opens one database per process; this executable's is empty.
TEST(EmptyStoreTest, EmptyDatabaseGivesAnEmptyList) {
    Velloran::Testing::TempDir dir("emptydb");
    auto result = Velloran::Testing::RunProcess(
        {"certutil", "-N", "-d", "sql:" + dir.Path().string(), "--empty-password"});
    ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
    Services::UsbTokenService store("sql:" + dir.Path().string());
    EXPECT_TRUE(store.GetAvailableCertificates().empty());
    EXPECT_FALSE(store.GetCertificateByThumbprint("0000000000000000000000000000000000000000"));
}

TEST(EmptyStoreTest, MissingDefaultDatabaseIsAnEmptyStore) {
    // The hermetic HOME has no ~/.pki/nssdb: a user who never ran a browser.
    if (!Velloran::Sign::Services::NssInitializer::IsInitialized()) {
        Services::UsbTokenService store;
        EXPECT_TRUE(store.GetAvailableCertificates().empty());
    }
}
