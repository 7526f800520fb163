#pragma once
// The plug-in state as one byte blob, for host projects and the standalone settings file: "DRAV", then every
// entry of the state map as key, NUL, value, NUL in the map's key order. No lengths and no checksum.

#include "platform/PlugWrap/PlugWrapTypes.h"

#include <cstddef>
#include <optional>
#include <string>

namespace PlugWrap {

// Appends the blob of state to out.
void appendStateBlob(const tStateMap& state, std::string& out);

// The map of a blob, or none (traced when info or verbose tracing is on) when it is too small, lacks the magic
// or ends with a key without value. A key met twice keeps its later value; bytes after the last NUL are ignored.
std::optional<tStateMap> parseStateBlob(const void* data, size_t size);

} // namespace PlugWrap
