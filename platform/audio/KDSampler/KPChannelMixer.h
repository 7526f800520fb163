#pragma once
// A slot's routing of sample channels (0 direct, 1..16 the chains' channels) to output channels, made from its
// "ChannelMixer" text: the text lists, for each of the slot's 17 channels in order, the sample channel that feeds
// it. The routing is built whole into a fresh record, so a text that fails leaves the one in use untouched.

#include <array>
#include <string_view>

namespace Block {

struct cKPChannelRouting
{
    static constexpr int kChannels = 17;
    static constexpr int kSources = 9;
    static constexpr int kCopies = kChannels + 1;

    // Which sample channel feeds slot channel i; -1 none.
    std::array<int, kChannels> fMapping{};
    // The output channel of each sample channel, -1 none; earlier outputs of a sample channel named several times
    // go to its copy list, which -1 ends.
    std::array<int, kChannels> fOutputs{};
    std::array<std::array<int, kCopies>, kChannels> fCopies{};
    // Per stereo source (0 direct, then the chains' pairs): whether any slot channel plays it.
    std::array<int, kSources> fSourceInUse{};
};

// Reads at most 255 characters, up to the first NUL. An empty text routes every sample channel to its own slot
// channel; otherwise blank-separated tokens read by their leading digits (none: 0), at most 17. Returns false, with
// routing unspecified, when an entry names a sample channel above 16. slotOutputs: each slot channel's configured
// output channel.
bool KPBuildChannelRouting(std::string_view text, const std::array<int, cKPChannelRouting::kChannels>& slotOutputs,
                           cKPChannelRouting& routing);

} // namespace Block
