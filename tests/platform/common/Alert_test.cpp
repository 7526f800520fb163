/*
 * Tests the alert path through a fake presenter that records what it is asked to show. The
 * presenter tests install a shared cFakePresenter, call QIM::alert and read the recorded messages
 * back; the fake can also hold an alert open or raise another from inside it. The remaining tests
 * cover the texts built for caught exceptions and the registry of assert and alert functions.
 */
#include "platform/common/Alert.h"

#include "platform/common/LogUtils.h"
#include "platform/linux/AlertPresenter.h"
#include "tests/support/TraceCapture.h"

#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tTexts = std::vector<std::string>;

// Answers OK; blocks in the box until released when asked to.
class cFakePresenter : public QIM::iAlertPresenter
{
public:
    explicit cFakePresenter(bool block = false) : fBlock(block) {}
    eAnswer present(const std::string& title, const std::string& message) override
    {
        titles.push_back(title);
        messages.push_back(message);
        // The promises work once: a second present() on a blocking fake would throw
        // std::future_error from set_value, so such a fake serves a single alert.
        if (fBlock) {
            entered.set_value();
            release.get_future().wait();
        }
        if (onPresent)
            onPresent();
        return kAnswerOk;
    }
    std::vector<std::string> titles;
    std::vector<std::string> messages;
    std::promise<void> entered;
    std::promise<void> release;
    std::function<void()> onPresent;

private:
    bool fBlock;
};

class AlertTest : public ::testing::Test
{
protected:
    void SetUp() override { QIM::trace(QIM::ERROR, "%s", "test start"); }
    // Uninstalls the fake, whose onPresent may refer to a local of the finished test.
    void TearDown() override { QIM::setAlertPresenter(nullptr); }
};

TEST_F(AlertTest, SecondAlertWhileOneIsShownIsSkipped)
{
    auto presenter = std::make_shared<cFakePresenter>(true);
    QIM::setAlertPresenter(presenter);
    // Created after SetUp has traced, so the expected texts start with the first alert.
    DravelTest::cTraceCapture capture;

    auto first = std::async(std::launch::async, [] { return QIM::alert("first"); });
    // Waits until the first alert is inside present(), so the second surely overlaps it. The
    // checks before the release must not leave the test early: the destructor of the async future
    // would then wait for a thread that nothing releases.
    presenter->entered.get_future().wait();
    EXPECT_TRUE(QIM::alertIsActive());
    EXPECT_FALSE(QIM::alert("second"));
    presenter->release.set_value();
    EXPECT_TRUE(first.get());
    EXPECT_FALSE(QIM::alertIsActive());

    EXPECT_EQ(presenter->messages, (tTexts{"first"}));
    EXPECT_EQ(capture.texts(), (tTexts{" first", " MORE THAN ONE ALERT!!!  skipped: second"}));
}

TEST_F(AlertTest, ReentrantAlertIsSkipped)
{
    auto presenter = std::make_shared<cFakePresenter>();
    // Starts true, so false proves both that the callback ran and that the inner alert was
    // refused.
    bool inner = true;
    presenter->onPresent = [&inner] { inner = QIM::alert("inner"); };
    QIM::setAlertPresenter(presenter);
    EXPECT_TRUE(QIM::alert("outer"));
    EXPECT_FALSE(inner);
    EXPECT_EQ(presenter->messages, (tTexts{"outer"}));
}

TEST_F(AlertTest, BrokenUtf8IsShownPercentEscaped)
{
    auto presenter = std::make_shared<cFakePresenter>();
    QIM::setAlertPresenter(presenter);
    EXPECT_TRUE(QIM::alert("\xff"));
    EXPECT_TRUE(QIM::alert("caf\xc3\xa9 \xf0\x9f\x98\x80"));
    // 0xe9 opens a three-byte UTF-8 sequence but a space follows, so this one byte becomes %e9 and
    // the rest stays.
    EXPECT_TRUE(QIM::alert("bad \xe9 byte"));
    EXPECT_EQ(presenter->messages, (tTexts{"%ff", "caf\xc3\xa9 \xf0\x9f\x98\x80", "bad %e9 byte"}));
}

TEST_F(AlertTest, CaughtExceptionMessageForms)
{
    const std::string serious = QIM::getGeneralErrorMessage(false);
    const std::string memory = QIM::getGeneralErrorMessage(true);
    struct cCase
    {
        std::function<void()> raise;
        bool withSubject;
        std::string expected;
    };
    const cCase cases[] = {
        {[] { throw std::runtime_error("bad"); }, false, serious + "Thing init exception: bad"},
        {[] { throw 7; }, false, serious + "Thing initunknown exception"},
        {[] { throw std::bad_alloc(); }, false, memory + "Thing init exception: std::bad_alloc"},
        {[] { throw std::runtime_error("bad"); }, true, serious + "Thing init exception: Block  bad"},
        {[] { throw 7; }, true, serious + "Thing initunknown exception: Block"},
        {[] { throw std::bad_alloc(); }, true, memory + "Thing init exception: Block  std::bad_alloc"},
    };
    for (const cCase& c : cases) {
        std::string text;
        try {
            c.raise();
        } catch (...) {
            // No exception is passed in, so the call has to happen inside the handler, while the
            // exception is still current.
            text = c.withSubject ? QIM::caughtExceptionMessage("Thing init", "Block")
                                 : QIM::caughtExceptionMessage("Thing init");
        }
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(AlertTest, AssertFunctionRegistry)
{
    // Removing on a thread that never set one is harmless; set and replace are plain registry writes.
    std::thread([] { QIM::setAssertFunction(nullptr); }).join();
    QIM::setAssertFunction([](const char*, const char*, int, const char*) {});
    QIM::setAssertFunction(nullptr);
    QIM::setAlertFunction(QIM::alert);
    EXPECT_EQ(QIM::getAlertFunction(), &QIM::alert);
    QIM::setAlertFunction(nullptr);
}

} // namespace
