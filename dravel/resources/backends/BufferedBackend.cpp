/*
 * Puts a write buffer in front of another back end: small appends collect in memory per path and
 * reach the wrapped back end in larger pieces. Whole writes, removals and moves go through at
 * once. A path's content is its stored bytes followed by its pending ones, so reads, sizes and
 * streams join the two in that order. The pending entries and the index from file name to path
 * share one mutex, which readers take shared and changes take exclusively. Bytes still pending are
 * written by a flush, by an append that reaches the limit, or at destruction.
 */
#include "dravel/resources/backends/BufferedBackend.h"

#include "dravel/resources/backends/BackendTrace.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include <boost/format.hpp>

namespace {

using tShared = std::shared_lock<boost::shared_mutex>;
using tExclusive = std::unique_lock<boost::shared_mutex>;

} // namespace

// The wrapped back end is dereferenced at once, so it must not be null. Both capabilities are
// required because buffering writes through it and also reads content, sizes and times back from
// it.
cBufferedBackend::cBufferedBackend(std::shared_ptr<iIOBackend> wrapped, size_t limit)
    : fWrapped(std::move(wrapped)), fLimit(limit)
{
    if (!(fWrapped->getCapabilities() & kCanRead))
        QIM_THROW(xIOBackendError("Provided backend needs to have read capabilities"));
    if (!(fWrapped->getCapabilities() & kCanWrite))
        QIM_THROW(xIOBackendError("Provided backend needs to have write capabilities"));
}

cBufferedBackend::~cBufferedBackend()
{
    tExclusive lock(fMutex);
    // Each entry has its own try block, so one failing path does not keep the others from being
    // written, and no exception leaves the destructor.
    for (auto& [path, entry] : fPending) {
        try {
            flushEntry(path, entry);
        } catch (const std::exception& failure) {
            // Nobody is left to tell; the log is the only record of the loss.
            QIM::trace(QIM::ERROR, "cBufferedBackend: lost %zu pending bytes of %s: %s", entry.fBytes.size(),
                       path.c_str(), failure.what());
        }
    }
}

std::unique_ptr<iIOBackend> createBufferedBackend(std::shared_ptr<iIOBackend> wrapped, size_t limit)
{
    return std::make_unique<cBufferedBackend>(std::move(wrapped), limit);
}

// Starts a path with an empty buffer, or resets the one it has: bytes still pending for it are
// dropped. The file name then stands for this path, even if it stood for another before. The
// caller holds the exclusive lock.
cBufferedBackend::cPending& cBufferedBackend::registerPath(const std::string& path)
{
    fIndex[backendPathFileName(path)] = path;
    const tTimePoint now = std::chrono::system_clock::now();
    cPending& entry = fPending[path];
    entry.fBytes = std::vector<uint8_t>();
    // Pending bytes stay below fLimit and clear() keeps the capacity, so later appends to this
    // entry need no reallocation.
    entry.fBytes.reserve(fLimit);
    entry.fCreated = now;
    entry.fModified = now;
    return entry;
}

// Takes no lock of its own: callers such as appendPath already hold the mutex, some of them
// exclusively.
bool cBufferedBackend::pathPresent(const std::string& path)
{
    return fPending.count(path) || fWrapped->pathExists(path.c_str());
}

bool cBufferedBackend::namePresent(const std::string& file)
{
    return fIndex.count(file) || fWrapped->fileExists(file.c_str());
}

// The pointer leads into fIndex, so it is valid only while the caller holds the lock. A path found
// here also has an entry in fPending, since both are set and erased together; readFile and
// getFileSize rely on that when they call at().
const std::string* cBufferedBackend::indexedPath(const std::string& file) const
{
    const auto found = fIndex.find(file);
    return found == fIndex.end() ? nullptr : &found->second;
}

// The bytes are cleared only after the append has returned: if it throws, they stay pending and a
// later flush can try again.
void cBufferedBackend::flushEntry(const std::string& path, cPending& entry)
{
    if (entry.fBytes.empty())
        return;
    fWrapped->appendPath(path.c_str(), entry.fBytes.data(), entry.fBytes.size());
    entry.fBytes.clear();
    entry.fModified = fWrapped->getModifiedTime(path.c_str());
}

bool cBufferedBackend::fileExists(const char* file)
{
    QIM_BACKEND_TRACE("virtual bool cBufferedBackend::fileExists(const char *)");
    tShared lock(fMutex);
    return namePresent(file);
}

bool cBufferedBackend::pathExists(const char* path)
{
    QIM_BACKEND_TRACE("virtual bool cBufferedBackend::pathExists(const char *)");
    tShared lock(fMutex);
    return pathPresent(path);
}

void cBufferedBackend::readFile(const char* file, std::vector<uint8_t>& out)
{
    QIM_BACKEND_TRACE("virtual void cBufferedBackend::readFile(const char *, std::vector<uint8_t> &)");
    tShared lock(fMutex);
    if (!namePresent(file))
        QIM_THROW(xFileNotFound(file));
    // A name stands for one path: the pending bytes of the indexed path belong behind that path's stored content
    // only, never behind another same-named file the wrapped back end might pick.
    if (const std::string* path = indexedPath(file)) {
        if (fWrapped->pathExists(path->c_str()))
            fWrapped->readPath(path->c_str(), out);
        const cPending& entry = fPending.at(*path);
        out.insert(out.end(), entry.fBytes.begin(), entry.fBytes.end());
        return;
    }
    fWrapped->readFile(file, out);
}

void cBufferedBackend::readPath(const char* path, std::vector<uint8_t>& out)
{
    QIM_BACKEND_TRACE("virtual void cBufferedBackend::readPath(const char *, std::vector<uint8_t> &)");
    tShared lock(fMutex);
    const auto entry = fPending.find(path);
    const bool stored = fWrapped->pathExists(path);
    if (!stored && entry == fPending.end())
        QIM_THROW(xFileNotFound(path));
    if (stored)
        fWrapped->readPath(path, out);
    if (entry != fPending.end())
        out.insert(out.end(), entry->second.fBytes.begin(), entry->second.fBytes.end());
}

// Replaces the whole content. The wrapped write comes first, so a failure leaves the pending bytes
// as they were; after it, registerPath empties the buffer, or old pending bytes would end up
// behind the new content.
void cBufferedBackend::writePath(const char* path, const uint8_t* data, size_t size)
{
    QIM_BACKEND_TRACE("virtual void cBufferedBackend::writePath(const char *, const uint8_t *, size_t)");
    tExclusive lock(fMutex);
    fWrapped->writePath(path, data, size);
    registerPath(path);
}

void cBufferedBackend::removePath(const char* path)
{
    QIM_BACKEND_TRACE("virtual void cBufferedBackend::removePath(const char *)");
    tExclusive lock(fMutex);
    // If the wrapped removal throws, the entry and its pending bytes are kept.
    fWrapped->removePath(path);
    fPending.erase(path);
    fIndex.erase(backendPathFileName(path));
}

void cBufferedBackend::appendPath(const char* path, const uint8_t* data, size_t size)
{
    QIM_BACKEND_TRACE("virtual void cBufferedBackend::appendPath(const char *, const uint8_t *, size_t)");
    tExclusive lock(fMutex);
    // A new path is written through at once, even with few bytes, so that it exists in the wrapped
    // back end before anything is buffered for it.
    if (!pathPresent(path)) {
        fWrapped->writePath(path, data, size);
        registerPath(path);
        return;
    }
    auto found = fPending.find(path);
    cPending& entry = found != fPending.end() ? found->second : registerPath(path);
    // The comparison is strict, so a buffer never fills up to the limit. With a limit of 8 and 5
    // bytes pending, 2 more are buffered (7), but 3 more would make 8: the 5 are written out, then
    // the 3 directly, and nothing stays pending.
    if (entry.fBytes.size() + size < fLimit) {
        entry.fBytes.insert(entry.fBytes.end(), data, data + size);
        entry.fModified = std::chrono::system_clock::now();
        return;
    }
    // The older pending bytes must go first, or the stored content would be out of order.
    if (!entry.fBytes.empty())
        fWrapped->appendPath(path, entry.fBytes.data(), entry.fBytes.size());
    fWrapped->appendPath(path, data, size);
    entry.fModified = fWrapped->getModifiedTime(path);
    entry.fBytes.clear();
}

void cBufferedBackend::movePath(const char* oldPath, const char* newPath)
{
    QIM_BACKEND_TRACE("virtual void cBufferedBackend::movePath(const char *, const char *)");
    if (std::strcmp(oldPath, newPath) == 0)
        return;
    tExclusive lock(fMutex);
    const bool stored = fWrapped->pathExists(oldPath);
    if (stored)
        fWrapped->movePath(oldPath, newPath);
    const auto from = fPending.find(oldPath);
    // Without an entry there is nothing more to carry over: the wrapped back end has already moved
    // the stored file, if there was one.
    if (from == fPending.end())
        return;
    // Erase before insert: a move between folders can keep the file name, and the other order
    // would then delete the new index entry.
    fIndex.erase(backendPathFileName(oldPath));
    fIndex[backendPathFileName(newPath)] = newPath;
    // The entry is taken out before the erase, which invalidates the iterator. Its bytes stay
    // pending and are later appended under the new path.
    cPending moved = std::move(from->second);
    fPending.erase(from);
    if (stored) {
        moved.fCreated = fWrapped->getCreatedTime(newPath);
        moved.fModified = fWrapped->getModifiedTime(newPath);
    }
    fPending[newPath] = std::move(moved);
}

void cBufferedBackend::scan(const std::function<void(const char*)>& callback)
{
    // The held paths are copied so that the lock is free while the callback runs; a callback may
    // therefore call methods of this back end that lock. Each held path is skipped in the wrapped
    // scan and reported once afterwards: with a held and a, b stored, the callback gets b, then a.
    std::unordered_set<std::string> held;
    {
        tShared lock(fMutex);
        for (const auto& [path, entry] : fPending)
            held.insert(path);
    }
    fWrapped->scan([&](const char* path) {
        if (!held.count(path))
            callback(path);
    });
    for (const std::string& path : held)
        callback(path.c_str());
}

// Asking the wrapped back end is enough, because a path gets a buffer only after it was written
// there or found there.
void cBufferedBackend::listFiles(std::vector<std::string>& out, const char* extension)
{
    QIM_BACKEND_TRACE("virtual void cBufferedBackend::listFiles(std::vector<std::string> &, const char *)");
    fWrapped->listFiles(out, extension);
}

void cBufferedBackend::listPaths(std::vector<std::string>& out, const char* extension)
{
    QIM_BACKEND_TRACE("virtual void cBufferedBackend::listPaths(std::vector<std::string> &, const char *)");
    fWrapped->listPaths(out, extension);
}

size_t cBufferedBackend::getPathSize(const char* path)
{
    QIM_BACKEND_TRACE("virtual size_t cBufferedBackend::getPathSize(const char *)");
    tShared lock(fMutex);
    const auto entry = fPending.find(path);
    const bool stored = fWrapped->pathExists(path);
    if (!stored && entry == fPending.end())
        QIM_THROW(xFileNotFound(path));
    return (stored ? fWrapped->getPathSize(path) : 0) + (entry != fPending.end() ? entry->second.fBytes.size() : 0);
}

size_t cBufferedBackend::getFileSize(const char* file)
{
    QIM_BACKEND_TRACE("virtual size_t cBufferedBackend::getFileSize(const char *)");
    tShared lock(fMutex);
    if (!namePresent(file))
        QIM_THROW(xFileNotFound(file));
    // As readFile: the size of the one path the name stands for.
    if (const std::string* path = indexedPath(file)) {
        const size_t stored = fWrapped->pathExists(path->c_str()) ? fWrapped->getPathSize(path->c_str()) : 0;
        return stored + fPending.at(*path).fBytes.size();
    }
    return fWrapped->getFileSize(file);
}

std::unique_ptr<iIOStream> cBufferedBackend::streamFromPath(const char* path)
{
    QIM_BACKEND_TRACE("virtual std::unique_ptr<iIOStream> cBufferedBackend::streamFromPath(const char *)");
    return std::make_unique<cBufferedStream>(*this, fWrapped->streamFromPath(path), path);
}

iIOBackend::tTimePoint cBufferedBackend::getCreatedTime(const char* path)
{
    QIM_BACKEND_TRACE("virtual std::chrono::time_point<std::chrono::system_clock> "
                      "cBufferedBackend::getCreatedTime(const char *)");
    tShared lock(fMutex);
    // The stored time wins; the entry's own time serves only while the wrapped back end does not
    // have the path.
    if (fWrapped->pathExists(path))
        return fWrapped->getCreatedTime(path);
    const auto entry = fPending.find(path);
    if (entry == fPending.end())
        QIM_THROW(xFileNotFound(path));
    return entry->second.fCreated;
}

iIOBackend::tTimePoint cBufferedBackend::getModifiedTime(const char* path)
{
    QIM_BACKEND_TRACE("virtual std::chrono::time_point<std::chrono::system_clock> "
                      "cBufferedBackend::getModifiedTime(const char *)");
    tShared lock(fMutex);
    const auto entry = fPending.find(path);
    // Pending bytes are newer than the stored file, so the time of the last buffered append
    // counts. With an empty buffer the stored time is the right one.
    if (entry != fPending.end() && !entry->second.fBytes.empty())
        return entry->second.fModified;
    if (!fWrapped->pathExists(path) && entry == fPending.end())
        QIM_THROW(xFileNotFound(path));
    return fWrapped->getModifiedTime(path);
}

void cBufferedBackend::flush()
{
    QIM_BACKEND_TRACE("virtual void cBufferedBackend::flush()");
    tExclusive lock(fMutex);
    // An exception ends the loop; the entries not reached keep their bytes pending.
    for (auto& [path, entry] : fPending)
        flushEntry(path, entry);
}

size_t cBufferedBackend::getFlushedPathSize(const std::string& path) const
{
    QIM_BACKEND_TRACE("size_t cBufferedBackend::getFlushedPathSize(const std::string &) const");
    return fWrapped->getPathSize(path.c_str());
}

// The offset counts from the first pending byte, not from the start of the file. The caller holds
// the lock. A result of 0 means the end of the content and stops the stream's read loop.
size_t cBufferedBackend::readBufferedDataAt(const std::string& path, size_t count, size_t offset,
                                            std::vector<uint8_t>& out)
{
    QIM_BACKEND_TRACE("size_t cBufferedBackend::readBufferedDataAt(const std::string &, size_t, size_t, "
                      "std::vector<uint8_t> &)");
    const auto entry = fPending.find(path);
    if (entry == fPending.end() || offset >= entry->second.fBytes.size())
        return 0;
    const std::vector<uint8_t>& bytes = entry->second.fBytes;
    const size_t piece = std::min(count, bytes.size() - offset);
    out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(offset),
               bytes.begin() + static_cast<ptrdiff_t>(offset + piece));
    return piece;
}

size_t cBufferedBackend::readAt(const std::string& path, iIOStream& inner, size_t position, size_t count,
                                std::vector<uint8_t>& out)
{
    // One lock over the flushed size and the read: a flush between the two would move the pending bytes behind
    // the size just taken, and the read would miss them or take later bytes for them.
    tShared lock(fMutex);
    const bool stored = fWrapped->pathExists(path.c_str());
    if (!stored && fPending.find(path) == fPending.end())
        QIM_THROW(xFileNotFound(path.c_str()));
    const size_t flushed = stored ? getFlushedPathSize(path) : 0;
    // One call serves either stored or pending bytes, never both. With 100 stored, 20 pending,
    // position 90 and count 25, the first call gives 10 from the inner stream; the next, at
    // position 100, gives 15 from pending offset 0.
    if (position < flushed) {
        // The inner stream stands still while pending bytes are read, so after a flush it can be
        // behind the position wanted.
        if (inner.getPosition() != position)
            inner.seek(position);
        return inner.read(std::min(count, flushed - position), out);
    }
    return readBufferedDataAt(path, count, position - flushed, out);
}

// Keeps a plain pointer to the back end, so the stream must not outlive it.
cBufferedBackend::cBufferedStream::cBufferedStream(cBufferedBackend& owner, std::unique_ptr<iIOStream> inner,
                                                   const char* path)
    : fOwner(&owner), fInner(std::move(inner)), fPath(path)
{}

void cBufferedBackend::cBufferedStream::seek(size_t position)
{
    QIM_BACKEND_TRACE("virtual void cBufferedBackend::cBufferedStream::seek(size_t)");
    // A position beyond the stored bytes lies in the pending part, which the inner stream does not
    // know; then only fPosition records it.
    if (fOwner->getFlushedPathSize(fPath) >= position)
        fInner->seek(position);
    fPosition = position;
}

size_t cBufferedBackend::cBufferedStream::read(size_t count, std::vector<uint8_t>& out)
{
    QIM_BACKEND_TRACE("virtual size_t cBufferedBackend::cBufferedStream::read(size_t, std::vector<uint8_t> &)");
    size_t total = 0;
    // A read that crosses from the stored file into the pending bytes continues there.
    while (total < count) {
        const size_t wanted = count - total;
        const size_t got = fOwner->readAt(fPath, *fInner, fPosition, wanted, out);
        if (got == 0)
            break;
        // More bytes than asked for would make the next count - total wrap around and put
        // fPosition out of step.
        if (got > wanted)
            QIM_THROW(xReadError{boost::str(boost::format("cBufferedStream, path %1%") % fPath)});
        fPosition += got;
        total += got;
    }
    return total;
}
