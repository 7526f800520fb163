#pragma once
// A smooth running position in bars (of four quarter notes) that follows the host transport: between host
// position updates it advances by the tempo, and it jumps to the host's position only when the host position
// changed and the two disagree noticeably. Effects that sync a modulation to the bar call Update once per batch on
// the rendering thread; the transport values are read from the store without locks.

#include "platform/common/model/ModelStore.h"

#include <cstdint>

namespace Block {

class cBarSync
{
public:
    // Looks the ids of "HostTempo", "HostPositionBeat" and "HostPositionFrac" up once; it does not create them
    // (a value the store does not have reads as 0).
    explicit cBarSync(Model::pStore store);

    // Returns the position at the start of the batch, then advances it by numFrames at the host tempo; the
    // position is not wrapped (callers take its fractional part).
    double Update(int numFrames);

    Model::pStore fStore;
    int32_t fHostTempoId = -1;
    int32_t fHostPositionBeatId = -1;
    int32_t fHostPositionFracId = -1;
    // The owner sets 1 / sample rate in its prepare.
    double fSecondsPerSample = 1.0 / 44100.0;
    double fLastHostPosition = -1.0;
    double fBarPosition = 0.0;
    // The speed of the last Update, for owners that need it.
    double fBarsPerSecond = 2.0;

private:
    double read(int32_t id) const;
};

} // namespace Block
