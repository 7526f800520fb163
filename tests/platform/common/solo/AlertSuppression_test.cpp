// "Cancel" silences every later alert of the run.
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TraceCapture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(AlertSuppression, NotShownKeepsAlertsCancelSilencesThem)
{
    auto presenter = std::make_shared<DravelTest::cScriptedPresenter>();
    // Each alert takes the next answer. Not shown and Cancel both make alert() return false, but
    // just Cancel ends the presenting: after the first false the second alert still gets its box.
    presenter->answers = {QIM::iAlertPresenter::kAnswerNotShown, QIM::iAlertPresenter::kAnswerOk,
                          QIM::iAlertPresenter::kAnswerCancel};
    QIM::setAlertPresenter(presenter);

    EXPECT_FALSE(QIM::alert("no display"));
    EXPECT_TRUE(QIM::alert("shown"));
    QIM::setTitle("Tandrel");
    EXPECT_FALSE(QIM::alert("cancelled"));
    EXPECT_EQ(presenter->titles, (std::vector<std::string>{"Dravel", "Dravel", "Tandrel"}));

    // The capture starts after the cancelled alert, so an empty list shows that a silenced alert
    // is not even traced.
    DravelTest::cTraceCapture capture;
    EXPECT_FALSE(QIM::alert("silenced"));
    EXPECT_FALSE(QIM::alertIsActive());
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(presenter->titles.size(), 3u);
}

} // namespace
