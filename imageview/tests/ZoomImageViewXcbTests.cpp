// Wheel input through a real X server (Xvfb) and the xcb platform, where Qt turns Alt+wheel
// into a horizontal delta on its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace Velloran {
namespace {

TEST(ZoomImageViewXcb, WheelAndDragsOnARealServer) {
    for (const char* tool : {"/usr/bin/xvfb-run", "/usr/bin/xdotool"}) {
        if (!std::filesystem::exists(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    Testing::ProcessResult result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // -a picks a free display; a rare clash with a parallel server is retried once.
        result = Testing::RunProcess({"xvfb-run", "-a", "-s", "-screen 0 800x600x24 -nolisten tcp",
                                      VELLORAN_XCB_WHEEL_PROBE},
                                     {}, 40, {"QT_QPA_PLATFORM=xcb"});
        if (result.ExitCode == 0 && !result.Stdout.empty()) {
            break;
        }
    }
    ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
    // Plain notch: the next of the 13 levels (100 -> 150). Alt notch: native, +100 (-> 250);
    // had the delta stayed horizontal it would have scrolled and left the zoom at 150.
    // Left drag by (-30, -10) pans by (30, 10); right drag of 50 x 30 at zoom 250 selects
    // 20 x 12 image pixels.
    EXPECT_EQ(result.Stdout, "zoom=150 250 pan=30,10 selection=20,12\n") << result.Stderr;
}

}  // namespace
}  // namespace Velloran
