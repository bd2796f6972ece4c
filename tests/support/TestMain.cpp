/*
 * Runs the tests with the registered environment applied first and the private directories set up
 * before any test starts.
 */
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace Velloran::Testing {
void ApplyTestEnvFile();
}

int main(int argc, char** argv) {
    Velloran::Testing::ApplyTestEnvFile();
    testing::InitGoogleTest(&argc, argv);
    Velloran::Testing::InitHermeticEnvironment();
    int rc = RUN_ALL_TESTS();
    Velloran::Testing::CleanupHermeticEnvironment();
    return rc;
}
