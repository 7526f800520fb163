#pragma once
// A stream over a layered region: at most 16 layer letters, one NUL byte, then the payload as the layers transformed
// it. The letters are read and the layers stacked on first use (lazyOpen), so making one reads nothing. 'C' is a CRC-32
// layer checked at open, 'c' one checked when the last byte is read, 'x' the scrambled layer; the last letter lies
// directly on the payload and the first is the one read. The parent is not owned. lazyOpen takes no lock: one thread
// uses the stream first.

#include "dravel/resources/quib/cQuibPartialInputStream.h"

#include <memory>
#include <vector>

class cQuibCompositeInputStream : public iQuibInputStream
{
public:
    explicit cQuibCompositeInputStream(iQuibInputStream& parent);

    // A failed open leaves the stream unopened, so the next use tries again and fails the same way.
    void lazyOpen();

    int64_t GetSize() override;
    int64_t GetPosition() override;
    std::string GetPhysicalFile() override;
    int64_t GetAbsolutePosition() override;
    void Seek(int64_t position) override;
    void Read(int64_t count, uint8_t* destination) override;
    void ReadRandom(int64_t position, int64_t count, uint8_t* destination) override;

private:
    iQuibInputStream& fParent;
    std::unique_ptr<cQuibPartialInputStream> fPayload;
    std::vector<std::shared_ptr<iQuibInputStream>> fLayers; // in the order made: innermost first
    iQuibInputStream* fTop = nullptr;
};

// The stream of one file entry of an archive: owns the entry's raw window, which is its parent.
class cQuibInternalFileInputStream : private QuibDetail::cRawWindowHolder, public cQuibCompositeInputStream
{
public:
    explicit cQuibInternalFileInputStream(std::shared_ptr<cQuibPartialInputStream> raw);
};
