// The key/value creation arguments (the driven effect blocks', the audio recorders') come from scripts: any text
// must leave every key at its default or inside its range (a block's own "wsize" cap too), so no block is ever made
// with fewer than one channel, an unbounded ring or a recording buffer beyond ten minutes.

#include "platform/audio/blocks/KeyValueArguments.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Block::cKeyValueArguments defaults;
    defaults.fType = 7;
    using tArgs = Block::cKeyValueArguments;
    const tArgs got = Block::parseKeyValueArguments(text.c_str(), defaults);
    if (got.fChannels < 1 || got.fChannels > tArgs::kMaxChannels)
        std::abort();
    if (got.fWindowSize < 0 || got.fWindowSize > tArgs::kMaxWindowSize)
        std::abort();
    if (got.fType < 0 || got.fType > tArgs::kMaxChannels)
        std::abort();
    if (got.fDriverPriority < 0 || got.fDriverPriority > tArgs::kMaxDriverPriority)
        std::abort();
    // A block's own cap of "wsize" (the transient trigger's): the same reading, the window within that cap, and a
    // clamp said only when the text asked for more.
    const int32_t cap = 65536;
    const tArgs capped = Block::parseKeyValueArguments(text.c_str(), defaults, cap);
    if (capped.fWindowSize < 0 || capped.fWindowSize > cap)
        std::abort();
    if (capped.fChannels != got.fChannels || capped.fChannelsFromInput != got.fChannelsFromInput)
        std::abort();
    if (capped.fWindowSizeClamped && (capped.fWindowSize != cap || !got.fWindowSizeClamped))
        std::abort();
    if (capped.fWindowSize < tArgs::kMaxWindowSize && capped.fWindowSize != got.fWindowSize)
        std::abort();
    if (got.fBufferMs < 1 || got.fBufferMs > tArgs::kMaxBufferMs || got.fGateOffSilenceMs < 0)
        std::abort();
    if (text.find("msBufferLength") == std::string::npos && got.fBufferMs != 15000)
        std::abort();
    if (text.find("GlobalPlayState") == std::string::npos && !got.fGlobalPlayState.empty())
        std::abort();
    // The recorder-and-playback block's reading of the same text.
    tArgs playbackDefaults;
    playbackDefaults.fSizeInMs = true;
    const tArgs playback = Block::parseKeyValueArguments(text.c_str(), playbackDefaults);
    if (!(playback.fSizeMs >= 0.0f && playback.fSizeMs <= float(tArgs::kMaxBufferMs)) || playback.fHistorySize != 0)
        std::abort();
    for (const tArgs::cVizConf& conf : playback.fVizConfs)
        if (conf.fPoints < 0 || conf.fPoints > tArgs::kMaxHistorySize || conf.fMs < 0)
            std::abort();
    // Other callers keep "size" as their history size.
    if (got.fSizeMs != 0.0f)
        std::abort();
    // Without any known key the defaults stand.
    if (text.find("ch") == std::string::npos && (got.fChannels != 2 || got.fChannelsFromInput))
        std::abort();
    return 0;
}
