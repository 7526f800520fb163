#pragma once
// The bottom of every Quib stream chain: reads a shared read-only file. It keeps no position in itself; each thread
// has its own position per stream (keyed by the stream's instance id), so many threads read one file without locks.
// The file is not owned: the caller keeps it alive longer than the stream.

#include "dravel/resources/quib/iQuibInputStream.h"

#include <atomic>

#include <boost/filesystem/path.hpp>

namespace QIM {
class cSharedReadOnlyFile;
}

class cQuibFileInputStream : public iQuibInputStream
{
public:
    cQuibFileInputStream(const boost::filesystem::path& path, QIM::cSharedReadOnlyFile& file);
    ~cQuibFileInputStream() override;

    int64_t GetSize() override { return fSize; }
    int64_t GetPosition() override;
    std::string GetPhysicalFile() override { return fPath; }
    int64_t GetAbsolutePosition() override { return GetPosition(); }
    void Seek(int64_t position) override;
    void Read(int64_t count, uint8_t* destination) override;
    void ReadRandom(int64_t position, int64_t count, uint8_t* destination) override;

    int64_t instanceId() const { return fInstanceId; }

    // Ids are drawn from here and never reused, so a stale per-thread entry of a destroyed stream is never read.
    static std::atomic<int64_t> sInstanceId;

private:
    const std::string fPath;
    QIM::cSharedReadOnlyFile& fFile;
    const int64_t fSize;
    const int64_t fInstanceId;
};
