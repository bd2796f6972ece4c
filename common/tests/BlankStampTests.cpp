/*
 * Expects empty version and commit texts together with version code 0, not an error.
 */
#include <gtest/gtest.h>

#include "common/Utils.h"

using namespace Velloran;

TEST(BlankStamp, GivesEmptyTextsAndCodeZero) {
    EXPECT_EQ(Utils::GetAppVersionFull(), "");
    EXPECT_EQ(Utils::GetAppVersion(), "");
    EXPECT_EQ(Utils::GetCommitHash(), "");
    EXPECT_EQ(Utils::GetVersionCode(), 0);
}
