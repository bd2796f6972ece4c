/*
 * Pins the version texts and the number derived from them: 1.0.1 gives 1 * 1000, as major 1 counts
 * as zero.
 */
#include <gtest/gtest.h>

#include <regex>

#include "common/Utils.h"

using namespace Velloran;

TEST(ReleaseStamp, CarriesReleaseVersionAndCommit) {
    EXPECT_EQ(Utils::GetAppVersion(), "v1.0.1");
    EXPECT_TRUE(std::regex_match(Utils::GetCommitHash(), std::regex("[0-9a-f]{40}")))
        << Utils::GetCommitHash();
    EXPECT_EQ(Utils::GetAppVersionFull(), "v1.0.1+" + Utils::GetCommitHash());
    EXPECT_EQ(Utils::GetVersionCode(), 1000);
}
