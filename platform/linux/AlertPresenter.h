#pragma once
// Shows the modal two-button box behind QIM::alert. The desktop presenter runs a dialog in a child process;
// the application registers its own once its message thread exists (QIM::setAlertPresenter), and tests
// register fakes.

#include <memory>
#include <string>

namespace QIM {

class iAlertPresenter
{
public:
    enum eAnswer
    {
        kAnswerOk,
        kAnswerCancel,
        // No box could be shown (no display, no dialog program); the alert is skipped, not answered.
        kAnswerNotShown
    };

    virtual ~iAlertPresenter() = default;
    // Blocks until the box is answered.
    virtual eAnswer present(const std::string& title, const std::string& message) = 0;
};

std::shared_ptr<iAlertPresenter> createDesktopAlertPresenter();

} // namespace QIM
