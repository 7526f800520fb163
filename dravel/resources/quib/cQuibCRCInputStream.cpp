/*
 * Serves the parent's bytes except the last four, which hold the checksum, and adds bytes to a
 * running CRC as reads pass the mark. Read splits a request there: the part below the mark is
 * passed through, the part above extends the CRC and moves the mark. Once the mark stands at the
 * end of the payload, the stored checksum is read and compared.
 */
#include "dravel/resources/quib/cQuibCRCInputStream.h"

#include "dravel/resources/quib/QuibErrors.h"
#include "dravel/resources/quib/ZipCRC32.h"
#include "platform/common/LogUtils.h"
#include "platform/common/ZVExceptions.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int64_t kCheckPiece = 65536;

// Runs before the base class is built, so a parent too short for a checksum fails first.
int64_t payloadLength(iQuibInputStream& parent)
{
    const int64_t size = parent.GetSize();
    if (size < 4)
        QuibErrors::seekUnreachable();
    return size - 4;
}

} // namespace

cQuibCRCInputStream::cQuibCRCInputStream(iQuibInputStream& parent, bool checkAtOpen)
    : cQuibPartialInputStream(&parent, 0, payloadLength(parent))
{
    fParent->Seek(0);
    if (checkAtOpen) {
        Seek(0);
        std::vector<uint8_t> piece(kCheckPiece);
        // The read that reaches the end compares, so a mismatch fails the construction.
        for (int64_t left = fLength; left > 0;) {
            // A payload of 100000 bytes is read as 65536 and then 34464.
            const int64_t n = std::min(left, kCheckPiece);
            Read(n, piece.data());
            left -= n;
        }
    }
    // Only the position goes back; mark and CRC stay, so bytes checked at opening are not added a
    // second time.
    Seek(0);
}

void cQuibCRCInputStream::Read(int64_t count, uint8_t* destination)
{
    if (count < 0)
        QuibErrors::beyondEndOfData();
    int64_t position = GetPosition();
    if (position < fMark) {
        // Bytes below the mark are already in the running CRC.
        const int64_t k = std::min(fMark - position, count);
        if (!QuibRange::within(position, k, fLength))
            QuibErrors::beyondEndOfData();
        fParent->Read(k, destination);
        destination += k;
        count -= k;
        position += k;
        if (position < fMark)
            return;
    }
    // With the mark at 100, a read of 50 bytes at 80 has passed 20 through above; the remaining 30
    // extend the CRC here and move the mark to 130.
    if (!QuibRange::within(position, count, fLength))
        QuibErrors::beyondEndOfData();
    fParent->Read(count, destination);
    fMark = position + count;
    fRunningCRC = ZipCRC32(destination, destination + count, static_cast<int>(fRunningCRC));
    if (fMark == fLength) {
        uint8_t stored[4];
        fParent->Read(4, stored);
        const uint32_t expected =
            uint32_t(stored[0]) | uint32_t(stored[1]) << 8 | uint32_t(stored[2]) << 16 | uint32_t(stored[3]) << 24;
        if (expected != fRunningCRC)
            QIM_THROW(xZVFormatException("CRC error (data is corrupt)"));
        // Reading the checksum moved the parent four bytes past the payload; this puts it back at
        // the payload's end.
        fParent->Seek(fMark);
    }
}

// Refused, because bytes fetched in arbitrary order can't be added to a CRC that runs from the
// start.
void cQuibCRCInputStream::ReadRandom(int64_t, int64_t, uint8_t*)
{
    QIM_THROW(xZVException("Random access not support by stream"));
}
