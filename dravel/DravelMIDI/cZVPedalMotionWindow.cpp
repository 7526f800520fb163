#include "dravel/DravelMIDI/cZVPedalMotionWindow.h"

#include <algorithm>

cZVPedalMotionWindow::cZVPedalMotionWindow() : fRing(new cChange[kMaxChanges]()) {}

void cZVPedalMotionWindow::setSampleRate(int32_t rate)
{
    // In integers: the frame counts of the common rates (5733 at 44100) must not depend on float rounding.
    const int64_t frames = static_cast<int64_t>(rate) * 130 / 1000;
    fWindowLength = static_cast<int32_t>(std::min<int64_t>(frames, kMaxChanges));
    fGap = fWindowLength;
    if (fCount > 0)
        flush();
}

void cZVPedalMotionWindow::flush()
{
    if (fCount > 0)
        fBaseValue = change(fCount - 1).fValue;
    fHead = 0;
    fCount = 0;
    fUpSum = 0;
    fDownSum = 0;
    fGap = fWindowLength;
}
