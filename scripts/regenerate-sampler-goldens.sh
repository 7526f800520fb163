#!/bin/bash
# Rewrites the stored renders of the basic sampler block's scenes (tests/platform/audio/blocks/golden/) and of the
# drum sampler's patterns, pulled directly and rendered by the audio engine (tests/platform/audio/KDSampler/golden/),
# float32 WAV, from the current blocks, and draws their spectrograms with sox beside them for review (not stored).
# Run it only after checking that a changed render is the intended one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
cmake --build "$build" --target test_audio_blocks test_kdsampler -j "${DRAVEL_JOBS:-3}"
mkdir -p tests/platform/audio/blocks/golden
DRAVEL_WRITE_GOLDEN=1 "$build/tests/test_audio_blocks" --gtest_filter='BasicSamplerBlock.ScenesMatchTheirStoredRenders'
DRAVEL_WRITE_GOLDEN=1 "$build/tests/test_kdsampler" \
    --gtest_filter='KDSamplerKit.ASeededPatternRendersAsStoredAndEndsInSilence:KDSamplerKitInEngine.ASeededPatternRendersAsStoredAndEndsInSilence'
review=$(mktemp -d)
for wav in tests/platform/audio/blocks/golden/*.wav tests/platform/audio/KDSampler/golden/*.wav; do
    sox "$wav" -n spectrogram -o "$review/$(basename "$wav" .wav).png"
done
echo "spectrograms for review: $review"
git status --short tests/platform/audio/blocks/golden tests/platform/audio/KDSampler/golden
