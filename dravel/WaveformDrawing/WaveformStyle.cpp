/*
 * Turns plain numbers into styles and styles into message text, with a range check before the cast
 * or the table lookup.
 */
#include "dravel/WaveformDrawing/WaveformStyle.h"

#include "platform/common/LogUtils.h"

namespace WaveformDrawing {

eWaveformStyle toWaveformStyle(int value)
{
    if (value < eWaveformStyle_mix || value > eWaveformStyle_overview)
        QIM_THROW(std::runtime_error("eWaveformStyle: No such style value!"));
    return eWaveformStyle(value);
}

const char* waveformStyleToString(eWaveformStyle style)
{
    static const char* const kNames[] = {"mix",       "left",     "right",         "separate", "transient",
                                         "gaincurve", "halfwave", "markselection", "twolfos",  "twogaincurves"};
    // The table holds 0 .. 9, so the overview style, 10, gets the fallback text.
    const int value = style;
    return value >= 0 && value < 10 ? kNames[value] : "unkown eWaveformStyle";
}

} // namespace WaveformDrawing
