#pragma once
// The creation arguments of the driven effect blocks: comma-separated key, value fields read left to right.
// The text comes from scripts, so every value is brought into its range here and the blocks can size memory
// and drive keys from it without further checks. Numbers are read without the C locale.

#include <cstdint>
#include <string>
#include <vector>

namespace Block {

struct cKeyValueArguments
{
    static constexpr int32_t kMaxChannels = 256;
    static constexpr int32_t kMaxWindowSize = 16384;
    // Each history element is a model value.
    static constexpr int32_t kMaxHistorySize = 16384;
    // Keeps 80001 + 1000 x priority (plus the manager's serials) far inside int32_t.
    static constexpr int32_t kMaxDriverPriority = 1000;
    // A recorder's buffer is allocated from this: at most 10 minutes.
    static constexpr int32_t kMaxBufferMs = 600000;

    // "ch": 1 .. kMaxChannels.
    int32_t fChannels = 2;
    // "ch","in": the count follows "NumInChannels" at every prepare; fChannels holds the count until then.
    bool fChannelsFromInput = false;
    // "wsize": 0 (peak rings off) .. the cap the caller gives (kMaxWindowSize unless it says otherwise).
    int32_t fWindowSize = 0;
    // Set when "wsize" was read above that cap and clamped to it, so that the block can say so.
    bool fWindowSizeClamped = false;
    // "size": 0 (no audio-viz history) .. kMaxHistorySize elements.
    int32_t fHistorySize = 0;
    // "type": 0 (no material) .. kMaxChannels materials; the block passes its own default.
    int32_t fType = 1;
    // "driverprio": 0 .. kMaxDriverPriority.
    int32_t fDriverPriority = 0;
    // "GlobalPlayState": a model value name, kept as written; empty: the block's own default.
    std::string fGlobalPlayState;
    // "msBufferLength": 1 .. kMaxBufferMs, traced when a value is held to that range.
    int32_t fBufferMs = 15000;
    // "msGateOffSilence": 0 .. INT32_MAX.
    int32_t fGateOffSilenceMs = 50;

    // Set in the defaults by the recorder-and-playback block: its "size" is the ring length in milliseconds, read
    // as a float into fSizeMs (0 .. kMaxBufferMs, traced when held there; not a number: 0), not fHistorySize.
    bool fSizeInMs = false;
    float fSizeMs = 0.0f;
    // "delay": milliseconds, any int32.
    int32_t fDelayMs = 0;
    // "enablewaveexport": a non-zero integer.
    bool fWaveExport = false;
    // "audiovizconf" / "audiomarkerconf" P, W: P history points (0 .. kMaxHistorySize) over W milliseconds
    // (0 .. INT32_MAX), in the order given.
    struct cVizConf
    {
        int32_t fPoints = 0;
        int32_t fMs = 0;
        bool fMarker = false;
    };
    std::vector<cVizConf> fVizConfs;
};

// Reads text (NUL-terminated; null reads as empty) over the defaults. Unknown fields are skipped one at a time; a
// known key in the last field ends the scan. A value is read like atoi (leading blanks and sign, digits up to the
// first other character) and saturated into its key's range; a value without digits leaves the key's default. A key
// with two values ("audiovizconf", "audiomarkerconf") needs both, or ends the scan. maxWindowSize is the block's own
// cap of "wsize" (a block whose rings and histories take more points than the effect blocks' passes its own).
cKeyValueArguments parseKeyValueArguments(const char* text, const cKeyValueArguments& defaults = {},
                                          int32_t maxWindowSize = cKeyValueArguments::kMaxWindowSize);

} // namespace Block
