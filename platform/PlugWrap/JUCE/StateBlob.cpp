/*
 * Writes a string map as a flat run of NUL-ended strings behind a magic, and reads it back. The
 * position alone tells a key from a value, so keys and values must not contain a NUL themselves:
 * it would shift every string after it into the wrong role.
 */
#include "platform/PlugWrap/JUCE/StateBlob.h"

#include "platform/common/LogUtils.h"

#include <cstring>
#include <string_view>

namespace PlugWrap {

namespace {
constexpr std::string_view kMagic{"DRAV", 4};

void traceFailure(const char* text)
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "%s", text);
}
} // namespace

void appendStateBlob(const tStateMap& state, std::string& out)
{
    size_t size = kMagic.size();
    // The 2 counts both NULs: key "a" with value "12" takes 5 bytes, 9 with the magic.
    for (const auto& [key, value] : state)
        size += key.size() + value.size() + 2;
    out.reserve(out.size() + size);
    out.append(kMagic);
    for (const auto& [key, value] : state) {
        out.append(key);
        out.push_back('\0');
        out.append(value);
        out.push_back('\0');
    }
}

std::optional<tStateMap> parseStateBlob(const void* data, size_t size)
{
    // The magic and the two NULs of an empty pair make 6 bytes, the smallest blob with an entry;
    // the magic alone is refused too.
    if (size <= 5) {
        traceFailure("setStateInformation Failed, to small");
        return std::nullopt;
    }
    const char* bytes = static_cast<const char*>(data);
    if (std::string_view(bytes, kMagic.size()) != kMagic) {
        traceFailure("setStateInformation Failed, not magic DRAV");
        return std::nullopt;
    }
    tStateMap state;
    const char* pos = bytes + kMagic.size();
    const char* const end = bytes + size;
    int count = 0;
    // Views the caller's bytes, so a key is copied only once its value has been found.
    std::string_view key;
    // After the last NUL nothing or an unfinished string is left, memchr finds no NUL and the loop
    // ends.
    while (const void* nul = std::memchr(pos, '\0', static_cast<size_t>(end - pos))) {
        const std::string_view text(pos, static_cast<const char*>(nul) - pos);
        if (count % 2 == 0)
            key = text;
        else
            // Blobs come in key order: the end is the right place, a repeated key is still found.
            state.insert_or_assign(state.end(), std::string(key), std::string(text));
        ++count;
        pos = static_cast<const char*>(nul) + 1;
    }
    // An odd count means that key still holds the last string read, which the trace names.
    if (count % 2 != 0) {
        if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
            QIM::trace(QIM::INFO, "setStateInformation Failed, odd ending, count = %d, missing value: %.*s", count,
                       static_cast<int>(key.size()), key.data());
        return std::nullopt;
    }
    return state;
}

} // namespace PlugWrap
