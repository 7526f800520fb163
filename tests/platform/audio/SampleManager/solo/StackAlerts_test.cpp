// "Cancel" on the alert of a slot without samples silences those alerts for the rest of the process; the stacks
// are built all the same.

#include "platform/common/ZVExceptions.h"
#include "tests/platform/audio/SampleManager/StackRig.h"

#include <gtest/gtest.h>

namespace {

using namespace StackTest;

TEST(StackAlerts, CancelStopsFurtherAlertsAndStacksAreStillBuilt)
{
    cStackAlerts alerts;
    alerts.fPresenter->answers = {QIM::iAlertPresenter::kAnswerCancel};
    const auto manager = managerWith({});
    const std::string text = "Layers\n1\t10\n\n\n\n --- Layer 1 ---\n0\t\t\t\t" + longName("XX") + ".wav\n1\t\t\t\t" +
                             longName("XX", "B") + ".wav\n";
    ASSERT_TRUE(stackAlertsEnabled());
    const auto first = scAEStack_createInstance("First", text, 1, 16.0f, 0, manager);
    const auto second = scAEStack_createInstance("Second", text, 1, 16.0f, 0, manager);
    EXPECT_EQ(alerts.fPresenter->messages, std::vector<std::string>{"Error in stack (no sample found) First"});
    EXPECT_FALSE(stackAlertsEnabled());
    EXPECT_EQ(asStack(first).GetLayer(0).GetAltCount(), 2);
    EXPECT_EQ(asStack(second).GetLayer(0).GetAltCount(), 2);
}

} // namespace
