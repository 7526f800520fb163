// "Cancel" silences every later alert of the run.
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/linux/AlertPresenter.h"

#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

class cScriptedPresenter : public QIM::iAlertPresenter
{
public:
    eAnswer present(const std::string& title, const std::string& message) override
    {
        titles.push_back(title);
        eAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<eAnswer> answers;
    std::vector<std::string> titles;
};

TEST(AlertSuppression, NotShownKeepsAlertsCancelSilencesThem)
{
    auto presenter = std::make_shared<cScriptedPresenter>();
    presenter->answers = {QIM::iAlertPresenter::kAnswerNotShown, QIM::iAlertPresenter::kAnswerOk,
                          QIM::iAlertPresenter::kAnswerCancel};
    QIM::setAlertPresenter(presenter);

    EXPECT_FALSE(QIM::alert("no display"));
    EXPECT_TRUE(QIM::alert("shown"));
    QIM::setTitle("Tandrel");
    EXPECT_FALSE(QIM::alert("cancelled"));
    EXPECT_EQ(presenter->titles, (std::vector<std::string>{"Dravel", "Dravel", "Tandrel"}));

    DravelTest::cTraceCapture capture;
    EXPECT_FALSE(QIM::alert("silenced"));
    EXPECT_FALSE(QIM::alertIsActive());
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(presenter->titles.size(), 3u);
}

} // namespace
