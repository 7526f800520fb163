#pragma once
// A window [offset, offset + length) of a parent stream, which it does not own. Its position is the parent's
// position minus the offset.

#include "dravel/resources/quib/iQuibInputStream.h"

#include <memory>

class cQuibPartialInputStream : public iQuibInputStream
{
public:
    cQuibPartialInputStream(iQuibInputStream* parent, int64_t offset, int64_t length);

    int64_t GetSize() override { return fLength; }
    int64_t GetPosition() override { return fParent->GetPosition() - fOffset; }
    std::string GetPhysicalFile() override { return fParent->GetPhysicalFile(); }
    int64_t GetAbsolutePosition() override { return fParent->GetAbsolutePosition(); }
    void Seek(int64_t position) override;
    void Read(int64_t count, uint8_t* destination) override;
    void ReadRandom(int64_t position, int64_t count, uint8_t* destination) override;

    iQuibInputStream* parent() const { return fParent; }
    int64_t offset() const { return fOffset; }

protected:
    // Where position p of the window lies in the parent; fails when that cannot be represented.
    int64_t inParent(int64_t position) const;

    iQuibInputStream* const fParent;
    const int64_t fOffset;
    const int64_t fLength;
};

namespace QuibDetail {
// Held as the first base of a class that owns the window it reads through, so that the window is made before the
// class's main base refers to it and released after that base.
struct cRawWindowHolder
{
    std::shared_ptr<cQuibPartialInputStream> fRaw;
};
} // namespace QuibDetail
