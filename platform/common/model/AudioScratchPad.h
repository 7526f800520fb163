#pragma once
// Recorded audio as the window's procedures read it: a recorder block registers its pad in the store's pointer
// registry under its block name, and a procedure asks it for a peak list or for a WAV image in memory, which it
// hands back when it has written it out. A null registry entry means no recording (the block is gone).

#include <vector>

namespace Model {

class iAudioScratchPad
{
public:
    virtual bool haveRecording() const = 0;
    // The WAV image of the span, or null with size 0; the image stays the pad's and goes back with freeWaveFile.
    virtual unsigned char* createWaveFile(unsigned& size, float fadeSeconds, float gain, unsigned start, unsigned end,
                                          bool absolute, bool trimSilence) = 0;
    virtual void freeWaveFile(unsigned char* image) = 0;
    // The frame count that positions refer to.
    virtual int getRecordingLength() = 0;
    // Appends the peaks of the span to points.
    virtual void getWavePoints(int start, int end, bool absolute, int count, std::vector<float>& points) = 0;

protected:
    // A pad is part of its block and never deleted through this interface.
    ~iAudioScratchPad() = default;
};

} // namespace Model
