// The waveform records: a waveform read from the model for this paint (drawAudioWave) and one the window keeps
// by key (drawSavedAudioWave), both drawn by WaveformDrawing inside their box.

#include "dravel/DravelGUI/DrawSpecRecords.h"
#include "dravel/WaveformDrawing/DrawWaveform.h"
#include "dravel/WaveformDrawing/cWaveformData.h"

#include <memory>

namespace DrawSpec::Records {

namespace {

// The box of f[1 .. 4] widened to the left by extension columns and shrunk by margin at top and bottom.
WaveformDrawing::cDrawSpec boxSpec(sdBitmap& target, const float* f, int margin, int extension)
{
    WaveformDrawing::cDrawSpec spec;
    spec.fBitmap = &target;
    spec.fX = toInt(f[1]) - extension;
    spec.fY = toInt(f[2]) + margin;
    spec.fWidth = toInt(f[3]) + extension;
    spec.fHeight = toInt(f[4]) - 2 * margin;
    spec.fMargin = margin;
    spec.fSmooth = true;
    return spec;
}

} // namespace

void drawAudioWave(iDrawSpecResources& resources, sdBitmap& target, const float* f)
{
    Model::iStore* store = resources.store();
    const WaveformDrawing::eWaveformStyle style = WaveformDrawing::toWaveformStyle(toInt(f[9]));
    if (store == nullptr)
        return;
    const int margin = toInt(f[19]);
    const int extension = toInt(f[20]);
    cClipKeeper keeper(target);
    target.ClipRectUnion(sdRect{toInt(f[1]), toInt(f[2]), toInt(f[3]), toInt(f[4])});

    WaveformDrawing::cWaveformData::cDataSpec data;
    data.fCount = toInt(f[3]) + extension;
    data.fArrayIds[0] = toInt(f[7]);
    data.fArrayIds[1] = toInt(f[8]);
    data.fArrayIds[2] = toInt(f[13]);
    data.fGainId = toInt(f[14]);
    data.fPhaseId = toInt(f[15]);
    data.fUseDecibels = f[16] == 1.0f;
    data.fDecibelFloor = f[17];
    data.fCurve = f[18];
    data.fStyle = style;
    // The store outlives the paint; the data borrows it without owning it.
    const WaveformDrawing::cWaveformData wave(std::shared_ptr<Model::iStore>(std::shared_ptr<void>(), store), data);

    WaveformDrawing::cDrawSpec spec = boxSpec(target, f, margin, extension);
    spec.fTwoCurves = f[21] != 0.0f;
    spec.fColor = toColour(f[5]);
    spec.fColor2 = toColour(f[12]);
    spec.fAlpha = f[6];
    spec.fStyle = style;
    spec.fLineWidth = f[10];
    spec.fCount = toInt(f[11]);
    WaveformDrawing::drawWaveform(spec, wave);
}

void drawSavedAudioWave(iDrawSpecResources& resources, sdBitmap& target, const float* f)
{
    cClipKeeper keeper(target);
    target.ClipRectUnion(sdRect{toInt(f[1]), toInt(f[2]), toInt(f[3]), toInt(f[4])});
    resources.withSavedWaveformData(toInt(f[11]), [&](const WaveformDrawing::cWaveformData& saved) {
        WaveformDrawing::cDrawSpec spec = boxSpec(target, f, toInt(f[12]), toInt(f[13]));
        spec.fTwoCurves = f[14] != 0.0f;
        spec.fColor = toColour(f[5]);
        spec.fColor2 = toColour(f[6]);
        spec.fAlpha = f[7];
        spec.fStyle = WaveformDrawing::toWaveformStyle(toInt(f[8]));
        spec.fLineWidth = f[9];
        spec.fCount = toInt(f[10]);
        WaveformDrawing::drawWaveform(spec, saved);
    });
}

} // namespace DrawSpec::Records
