#include "platform/audio/EffectUnits/UnitConventions.h"

#include "platform/common/model/CLocaleNumbers.h"

namespace EffectUnits {

std::string formatParamValue(const char* format, double value)
{
    // Wide enough for "%.2f" of the largest float (39 digits before the point).
    char text[64];
    Model::CLocale::format(text, sizeof text, format, value);
    return text;
}

} // namespace EffectUnits
