#pragma once
// Test double of the alert box: runs duringBox (when set) while the box is up, records each box and answers it with
// the next queued answer, or with answer once the queue is empty. Register it with QIM::setAlertPresenter; boxes
// come one at a time, so it takes no lock.

#include "platform/common/Alert.h"
#include "platform/linux/AlertPresenter.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace DravelTest {

class cScriptedPresenter : public QIM::iAlertPresenter
{
public:
    eAnswer present(const std::string& title, const std::string& message) override;

    std::deque<eAnswer> answers;
    eAnswer answer = kAnswerOk;
    std::function<void()> duringBox;
    std::vector<std::string> titles;
    std::vector<std::string> messages;
};

} // namespace DravelTest
