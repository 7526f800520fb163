/*
 * Makes the supplier for a sample, choosing the format by file name alone. For a WAV file the
 * resource stream is wrapped in a byte reader, the WAV reader takes the header through it, and the
 * claimed size is checked before the frames are loaded. Stream and readers are locals that borrow
 * from one another, so they must be declared in this order.
 */
#include "platform/audio/SampleManager/LoadSample.h"

#include "platform/audio/SampleManager/cAEQVACSample.h"
#include "platform/audio/SampleManager/cAERawSample.h"
#include "platform/common/StringConversion.h"
#include "platform/common/ZVExceptions.h"

#include <algorithm>
#include <cwctype>
#include <memory>

void cInputStreamByteReader::read(int offset, int size, void* buffer)
{
    // Seeking each time makes a read independent of where the previous one stopped.
    fStream.Seek(offset);
    fStream.Read(size, static_cast<uint8_t*>(buffer));
}

namespace {

bool hasQvacExtension(const std::wstring& name)
{
    // Only the last dot counts: "kick.v2.QVAC" gives ".QVAC", which matches once lowercased.
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos)
        return false;
    std::wstring extension = name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); });
    return extension == L".qvac";
}

} // namespace

iAESampleDataSupplier* LoadSample(iAESampleManager* manager, const cAESampleSpec& spec)
{
    if (hasQvacExtension(spec.fFile.GetName()))
        return new cAEQVACSample(manager, spec);
    std::unique_ptr<iZVResourceInputStream> stream(spec.fFile.OpenFile());
    if (!stream)
        throw xZVException("Could not open file (" + spec.fName + ")");
    cInputStreamByteReader bytes(*stream);
    VemiAudioFiles::WAVReader reader(bytes);
    // The header is outside data: the vectors are sized from it, so it must not claim more than the stream holds.
    const int64_t bytesPerSample = std::max((reader.getBitResolution() + 7) / 8, 1);
    // Multiplied in 64 bits, as large header values would overflow an int. For example, 1000
    // stereo frames of 24 bits claim 1000 x 2 x 3 = 6000 bytes.
    const int64_t claimed =
        int64_t(std::max(reader.getFrameCount(), 0)) * std::max(reader.getChannelCount(), 0) * bytesPerSample;
    if (claimed > bytes.GetSize()) {
        // The stream's own error, as a read of the missing frames would give it.
        uint8_t byte = 0;
        stream->Seek(stream->GetSize());
        stream->Read(1, &byte);
        // Reached only if the read at the end did not throw, so an oversized claim never gets to
        // the loading below.
        throw xZVEOFException("End of file error (trying to read beyond end of file)");
    }
    return cAERawSample::LoadWithAudioReader(reader);
}
