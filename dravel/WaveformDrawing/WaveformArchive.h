#pragma once
// The waveform archive: one cWaveformData in a Boost binary archive (Boost's header, then the element count 3 of
// the curves, each curve's count and floats, the position, the phase). Archives come from files and from a
// shared-memory block other processes write: loading checks every count against the bytes left before it
// allocates, and fills a fresh object that the caller puts in place only on success.

#include "dravel/WaveformDrawing/cWaveformData.h"

#include <cstddef>
#include <cstdint>

namespace WaveformDrawing {

// The archive buffer of a waveform file and the part of the shared-memory block used.
inline constexpr size_t kWaveformFileBuffer = 2000;
inline constexpr size_t kWaveformSharedBytes = 20000;

// Writes the archive into buffer[0 .. capacity) and returns its length; an archive that does not fit throws the
// stream's std::ios_base::failure "write area exhausted" with the buffer partly written.
size_t saveWaveformArchive(const cWaveformData& data, char* buffer, size_t capacity);

// Reads an archive from bytes[0 .. size); Boost's archive errors (invalid signature, input stream error ...)
// for anything else.
cWaveformData loadWaveformArchive(const uint8_t* bytes, size_t size);

} // namespace WaveformDrawing
