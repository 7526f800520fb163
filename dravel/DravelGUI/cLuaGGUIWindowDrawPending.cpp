// Stands in for the draw pass until it is built.

#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/common/LogUtils.h"

#include <stdexcept>

void cLuaGGUIWindow::draw(int, int, int, int, std::vector<PlugWrap::cPixelDataRect>&, float, bool&)
{
    QIM_THROW(std::runtime_error("draw is not built yet"));
}
