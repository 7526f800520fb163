#!/bin/bash
# Rewrites the stored pictures of the drawing tests (tests/dravel/DravelGUI/golden/: one per drawing opcode and the
# scripted frame of the draw pass; tests/dravel/WaveformDrawing/golden/: one per waveform style and the zoomable
# waveform's; tests/dravel/DravelGUIUtils/golden/: the delay-reverb graphs) from the current interpreter, draw pass,
# waveform drawing, graph and raster layer; tests/dravel/DravelSoundAnalysis/golden/: the sample map's point grid.
# Run it only after checking that a changed picture is the intended one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
cmake --build "$build" --target test_gui test_render test_gui_utils test_sound_analysis -j "${DRAVEL_JOBS:-3}"
mkdir -p tests/dravel/DravelGUI/golden tests/dravel/WaveformDrawing/golden tests/dravel/DravelGUIUtils/golden \
    tests/dravel/DravelSoundAnalysis/golden
DRAVEL_WRITE_GOLDEN=1 "$build/tests/test_gui" --gtest_filter='EveryDrawnOpcode/*:cWindowDraw.AScriptedFrameMatchesItsPicture'
DRAVEL_WRITE_GOLDEN=1 "$build/tests/test_render" --gtest_filter='EveryStyle/*:ZoomableWaveformGolden.*'
DRAVEL_WRITE_GOLDEN=1 "$build/tests/test_gui_utils" --gtest_filter='DurvexGraphGolden.*'
DRAVEL_WRITE_GOLDEN=1 "$build/tests/test_sound_analysis" --gtest_filter='PointGrid.PaintMatchesItsPicture'
git status --short tests/dravel/DravelGUI/golden tests/dravel/WaveformDrawing/golden tests/dravel/DravelGUIUtils/golden \
    tests/dravel/DravelSoundAnalysis/golden
