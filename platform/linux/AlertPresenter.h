#pragma once
// Shows the modal two-button box behind QIM::alert. The default presenter runs a desktop dialog in a child
// process; the application registers its own once its message thread exists, and tests register fakes.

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

// Null restores the default presenter.
void setAlertPresenter(std::shared_ptr<iAlertPresenter> presenter);
std::shared_ptr<iAlertPresenter> createDesktopAlertPresenter();

} // namespace QIM
