#include "platform/linux/AlertPresenter.h"

namespace QIM {

std::shared_ptr<iAlertPresenter> createDesktopAlertPresenter()
{
    return nullptr;
}

} // namespace QIM
