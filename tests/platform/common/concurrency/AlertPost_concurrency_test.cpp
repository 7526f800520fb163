// Posted alerts: the poster never waits for the box, the alert thread shows the texts in order, a full queue and a
// source with a text still pending drop the new text with an ERROR line.

#include "platform/common/Alert.h"
#include "platform/linux/AlertPresenter.h"
#include "tests/support/TraceCapture.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tPostTexts = std::vector<std::string>;

// Records each box and, while closed, holds the box up until open() is called.
class cPostGatePresenter : public QIM::iAlertPresenter
{
public:
    eAnswer present(const std::string&, const std::string& message) override
    {
        std::unique_lock<std::mutex> lock(fLock);
        fMessages.push_back(message);
        fChanged.notify_all();
        // The wait releases fLock, so messages() and waitForBoxes() work while the box is up. The
        // predicate also lets a box through that arrives after open().
        fChanged.wait(lock, [this] { return fOpen; });
        return kAnswerOk;
    }
    void waitForBoxes(size_t count)
    {
        std::unique_lock<std::mutex> lock(fLock);
        fChanged.wait(lock, [&] { return fMessages.size() >= count; });
    }
    void open()
    {
        const std::lock_guard<std::mutex> lock(fLock);
        // The gate stays open for good, so later boxes return at once. A test that needs another
        // held box has to install a new presenter.
        fOpen = true;
        fChanged.notify_all();
    }
    tPostTexts messages()
    {
        const std::lock_guard<std::mutex> lock(fLock);
        return fMessages;
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    tPostTexts fMessages;
    bool fOpen = false;
};

class AlertPost : public ::testing::Test
{
protected:
    AlertPost() { QIM::setAlertPresenter(fPresenter); }
    ~AlertPost() override
    {
        // The order matters: a box still held by the gate would keep waitForPostedAlerts() from
        // returning, for instance after a failed ASSERT. The presenter is taken away only once no
        // posted alert can use it.
        fPresenter->open();
        QIM::waitForPostedAlerts();
        QIM::setAlertPresenter(nullptr);
    }

    std::shared_ptr<cPostGatePresenter> fPresenter = std::make_shared<cPostGatePresenter>();
    DravelTest::cTraceCapture fCapture;
};

TEST_F(AlertPost, PostReturnsWhileTheBoxIsUpAndTheTextsFollowInOrder)
{
    int done = 0;
    EXPECT_TRUE(QIM::postAlert("first", [&done] { ++done; }));
    // Once the first box is known to be up, the next two posts are certain to meet a busy alert
    // thread.
    fPresenter->waitForBoxes(1);
    EXPECT_TRUE(QIM::alertIsActive());
    EXPECT_TRUE(QIM::postAlert("second", [&done] { ++done; }));
    EXPECT_TRUE(QIM::postAlert("third"));
    fPresenter->open();
    QIM::waitForPostedAlerts();
    EXPECT_EQ(fPresenter->messages(), (tPostTexts{"first", "second", "third"}));
    // Only "first" and "second" carry a callback. The plain int can be read here because
    // waitForPostedAlerts() has returned.
    EXPECT_EQ(done, 2);
}

TEST_F(AlertPost, AFullQueueDropsTheTextWithAnErrorLine)
{
    ASSERT_TRUE(QIM::postAlert("shown"));
    // "shown" has to leave the queue first, or it would take one of the 8 places counted below.
    fPresenter->waitForBoxes(1);
    int queued = 0;
    bool called = false;
    // The loop ends at the first refusal, and that text is dropped too. The next post therefore
    // uses its own wording, so that exactly one captured line matches it.
    while (QIM::postAlert("queued " + std::to_string(queued)))
        ++queued;
    EXPECT_EQ(queued, 8);
    EXPECT_FALSE(QIM::postAlert("dropped", [&called] { called = true; }));
    EXPECT_EQ(fCapture.linesContaining("ALERT QUEUE FULL!!!  skipped: dropped").size(), 1u);
    fPresenter->open();
    QIM::waitForPostedAlerts();
    // The box that was up plus the 8 queued texts make 9.
    EXPECT_EQ(fPresenter->messages().size(), 9u);
    EXPECT_FALSE(called);
}

TEST_F(AlertPost, APosterKeepsOneTextPendingAndMayGoWhileItShows)
{
    QIM::cAlertPoster poster;
    EXPECT_TRUE(poster.post("one"));
    fPresenter->waitForBoxes(1);
    EXPECT_TRUE(poster.isPending());
    EXPECT_FALSE(poster.post("two"));
    const auto dropped = fCapture.linesContaining("ALERT STILL PENDING!!!  skipped: two");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_NE(dropped[0].find("[ERROR]"), std::string::npos);
    // Another source is not held back by this one.
    QIM::cAlertPoster other;
    EXPECT_TRUE(other.post("other"));
    fPresenter->open();
    QIM::waitForPostedAlerts();
    EXPECT_FALSE(poster.isPending());
    EXPECT_TRUE(poster.post("three"));
    QIM::waitForPostedAlerts();
    EXPECT_EQ(fPresenter->messages(), (tPostTexts{"one", "other", "three"}));

    // The optional allows the poster to be destroyed in mid-test, while its box is still up.
    std::optional<QIM::cAlertPoster> leaving(std::in_place);
    // fPresenter is already open and would not hold a box, so a fresh closed gate is needed.
    auto gate = std::make_shared<cPostGatePresenter>();
    QIM::setAlertPresenter(gate);
    EXPECT_TRUE(leaving->post("the source goes"));
    gate->waitForBoxes(1);
    // The gate opens only after this line, so a poster that waited here for its box would hang the
    // test.
    leaving.reset();
    gate->open();
    QIM::waitForPostedAlerts();
    QIM::setAlertPresenter(fPresenter);
}

} // namespace
