/*
 * Tests the platform version switch, which selects the HTTP client by major version, and the
 * readable description of the running system. Overrides are scoped objects that nest, and each
 * one's end brings back the value before it.
 */
#include "native/PlatformVersion.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace {

using Velloran::PlatformVersion;

TEST(PlatformVersion, LinuxIsModernUnlessATestPretendsOtherwise) {
    EXPECT_TRUE(PlatformVersion::UsesHttpClient());
    {
        PlatformVersion::ScopedOverride older(6);
        EXPECT_EQ(PlatformVersion::MajorVersion(), 6);
        EXPECT_FALSE(PlatformVersion::UsesHttpClient());
        {
            PlatformVersion::ScopedOverride newer(10);
            EXPECT_TRUE(PlatformVersion::UsesHttpClient());
        }
        // The inner override restores the outer 6 and not the default.
        EXPECT_EQ(PlatformVersion::MajorVersion(), 6);
    }
    EXPECT_EQ(PlatformVersion::MajorVersion(), PlatformVersion::ModernMajorVersion);
}

TEST(PlatformVersion, DescriptionNamesKernelAndDistribution) {
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const std::string description = PlatformVersion::Description();
    const std::string prefix = std::string("Linux ") + names.release + " (";
    EXPECT_EQ(description.substr(0, prefix.size()), prefix);
    EXPECT_EQ(description.back(), ')');
    EXPECT_EQ(description.find('"'), std::string::npos);
    // An empty distribution name would give exactly prefix plus ")": for "Linux 6.1 (" that is 12
    // characters, so only 13 or more pass.
    EXPECT_GT(description.size(), prefix.size() + 1);
}

}  // namespace
