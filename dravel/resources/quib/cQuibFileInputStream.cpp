#include "dravel/resources/quib/cQuibFileInputStream.h"

#include "platform/common/FileSystemUtils.h"
#include "platform/common/LogUtils.h"
#include "platform/common/ZVExceptions.h"

#include <limits>
#include <unordered_map>

std::atomic<int64_t> cQuibFileInputStream::sInstanceId{0};

namespace {

// One table per thread for all file streams; released with the thread. A stream removes only the destroying
// thread's entry; those of other threads stay until their thread ends, harmless since ids are never reused.
std::unordered_map<int64_t, int64_t>& positions()
{
    thread_local std::unordered_map<int64_t, int64_t> table;
    return table;
}

int64_t& positionOf(int64_t instanceId)
{
    return positions()[instanceId];
}

int64_t sizeOf(const QIM::cSharedReadOnlyFile& file)
{
    // A file larger than any signed offset cannot be addressed by the archive's int64 fields anyway.
    return file.fSize > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                   : static_cast<int64_t>(file.fSize);
}

} // namespace

cQuibFileInputStream::cQuibFileInputStream(const boost::filesystem::path& path, QIM::cSharedReadOnlyFile& file)
    : fPath(path.string()), fFile(file), fSize(sizeOf(file)), fInstanceId(sInstanceId.fetch_add(1) + 1)
{}

cQuibFileInputStream::~cQuibFileInputStream()
{
    positions().erase(fInstanceId);
}

int64_t cQuibFileInputStream::GetPosition()
{
    return positionOf(fInstanceId);
}

void cQuibFileInputStream::Seek(int64_t position)
{
    if (position < 0 || position > fSize)
        QIM_THROW(xZVEOFException("Seek error (file position unreachable)"));
    positionOf(fInstanceId) = position;
}

void cQuibFileInputStream::ReadRandom(int64_t position, int64_t count, uint8_t* destination)
{
    if (!QuibRange::within(position, count, fSize))
        QIM_THROW(xZVEOFException("End of file error (trying to read beyond end of file)"));
    if (count > 0)
        fFile.read(static_cast<uint64_t>(position), destination, static_cast<uint64_t>(count));
}

void cQuibFileInputStream::Read(int64_t count, uint8_t* destination)
{
    int64_t& position = positionOf(fInstanceId);
    ReadRandom(position, count, destination);
    position += count;
}
