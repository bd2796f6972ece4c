/*
 * Expects the full text v0.0.0-dev, but no short version or commit, and code -1.
 */
#include <gtest/gtest.h>

#include "common/Utils.h"

using namespace Velloran;

TEST(DevStamp, HasNoCommitAndCodeMinusOne) {
    EXPECT_EQ(Utils::GetAppVersionFull(), "v0.0.0-dev");
    EXPECT_EQ(Utils::GetAppVersion(), "");
    EXPECT_EQ(Utils::GetCommitHash(), "");
    EXPECT_EQ(Utils::GetVersionCode(), -1);
}
