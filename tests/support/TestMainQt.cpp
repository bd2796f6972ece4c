/*
 * Does the same as the plain main for tests that need a QApplication, by default without a
 * display.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "tests/support/TestSupport.h"

namespace Velloran::Testing {
void ApplyTestEnvFile();
}

int main(int argc, char** argv) {
    Velloran::Testing::ApplyTestEnvFile();
    testing::InitGoogleTest(&argc, argv);
    Velloran::Testing::InitHermeticEnvironment();
    // Must come before QApplication, which picks its platform when constructed; a value already
    // set wins.
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Declared outside the block, which destroys the application before its directories are
    // deleted.
    int rc;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    Velloran::Testing::CleanupHermeticEnvironment();
    return rc;
}
