/*
 * Runs duringBox before the box is recorded or answered, so the hook sees only earlier titles and
 * can still queue this box's answer.
 */
#include "tests/support/ScriptedPresenter.h"

namespace DravelTest {

QIM::iAlertPresenter::eAnswer cScriptedPresenter::present(const std::string& title, const std::string& message)
{
    if (duringBox)
        duringBox();
    titles.push_back(title);
    messages.push_back(message);
    if (answers.empty())
        return answer;
    const eAnswer next = answers.front();
    answers.pop_front();
    return next;
}

} // namespace DravelTest
