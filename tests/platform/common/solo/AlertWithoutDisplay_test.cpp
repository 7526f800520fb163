// Without a display the default presenter shows nothing: alerts answer false at once and suppress nothing, and
// no modifier key is down.
#include "platform/common/Alert.h"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

TEST(AlertWithoutDisplay, AlertsAreFalseAndSuppressNothing)
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(QIM::alert("nobody sees this"));
    EXPECT_FALSE(QIM::alert("nor this"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (QIM::eKey key : {QIM::kKeyShift, QIM::kKeyControl, QIM::kKeyOption, QIM::kKeyCommand})
        EXPECT_FALSE(QIM::keyIsDown(key));
}

} // namespace
