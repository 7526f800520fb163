#pragma once
// What the sample scan found for one sample, and the making of its supplier: a qvac file becomes a streaming
// supplier that reads nothing yet, anything else is read as a WAV file completely into memory.

#include "dravel/globals/api/iAESampleManager.h"
#include "dravel/resources/catalog/iZVResourceCatalog.h"
#include "platform/audio/KDShared/WAVReader.h"

#include <cstdint>
#include <string>

struct cAESampleSpec
{
    // The file name without extension.
    std::string fName;
    cZVResourceFileSpec fFile;
    // Undefined when the sample has no ".pre" companion.
    cZVResourceFileSpec fPreloadFile;
    // Position keys: the loader serves jobs in key order, so reads from one archive run forward.
    int64_t fFileKey = 0;
    int64_t fPreloadKey = 0;
};

// A new supplier owned by the caller. Throws xZVException "Could not open file (<name>)" when the file gives no
// stream, the stream's end-of-file error when the WAV header claims more frames than the stream holds, and the WAV
// reader's and the stream's errors.
iAESampleDataSupplier* LoadSample(iAESampleManager* manager, const cAESampleSpec& spec);

// The WAV reader's byte source over a resource stream, which it borrows.
class cInputStreamByteReader : public VemiAudioFiles::ByteReader
{
public:
    explicit cInputStreamByteReader(iZVResourceInputStream& stream) : fStream(stream) {}
    void read(int offset, int size, void* buffer) override;
    int64_t GetSize() { return fStream.GetSize(); }

private:
    iZVResourceInputStream& fStream;
};
