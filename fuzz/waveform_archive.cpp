// Waveform archives as files and other processes' shared-memory blocks could hold them: loaded, and what loads
// drawn in every style. Boost's archive errors are fine; any allocation beyond the bytes or access outside a
// buffer is not.
//
// Input: the archive bytes.

#include "dravel/WaveformDrawing/DrawWaveform.h"
#include "dravel/WaveformDrawing/WaveformArchive.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WaveformDrawing::cWaveformData wave;
    try {
        wave = WaveformDrawing::loadWaveformArchive(data, size);
    } catch (const std::exception&) {
        return 0;
    }
    static sdBitmap target;
    if (target.GetWidth() == 0)
        target.Create(48, 48, 1);
    for (int style = 0; style <= 10; ++style) {
        WaveformDrawing::cDrawSpec spec;
        spec.fBitmap = &target;
        spec.fX = -4;
        spec.fY = 2;
        spec.fWidth = 56;
        spec.fHeight = 40;
        spec.fMargin = 2;
        spec.fSmooth = style % 2 == 1;
        spec.fTwoCurves = true;
        spec.fColor = 0x80C0FF;
        spec.fColor2 = 0xFF8040;
        spec.fAlpha = 0.8f;
        spec.fStyle = WaveformDrawing::eWaveformStyle(style);
        spec.fLineWidth = 1.5f;
        WaveformDrawing::drawWaveform(spec, wave);
    }
    return 0;
}
