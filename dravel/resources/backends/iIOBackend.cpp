/*
 * Formats the messages of the back-end exceptions and builds the text helpers on the virtual byte
 * operations, so a back end supplies only byte reads and writes. The helpers keep no state, and
 * text passes through undecoded, zero bytes included.
 */
#include "dravel/resources/backends/iIOBackend.h"

#include "platform/common/LogUtils.h"

#include <boost/filesystem/path.hpp>
#include <boost/format.hpp>

xFileNotFound::xFileNotFound(const char* name) : xIOBackendError(boost::str(boost::format("File %1% not found") % name))
{}

xReadError::xReadError(const char* what) : xIOBackendError(boost::str(boost::format("Read error on %1%") % what)) {}

xWriteError::xWriteError(const char* what) : xIOBackendError(boost::str(boost::format("Write error on %1%") % what)) {}

std::unique_ptr<iIOStream> iIOBackend::streamFromFile(const char*)
{
    // A default for back ends that stream by path alone; a caller reaching it gets an exception,
    // not an empty pointer.
    QIM_THROW(std::runtime_error("Not implemented"));
}

std::string iIOBackend::readTextFile(const char* file)
{
    std::vector<uint8_t> bytes;
    readFile(file, bytes);
    return std::string(bytes.begin(), bytes.end());
}

std::string iIOBackend::readTextPath(const char* path)
{
    std::vector<uint8_t> bytes;
    readPath(path, bytes);
    return std::string(bytes.begin(), bytes.end());
}

void iIOBackend::writeTextPath(const char* path, const std::string& text)
{
    writePath(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void iIOBackend::appendTextPath(const char* path, const std::string& text)
{
    appendPath(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string backendFileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "kits/a.wav" gives "a.wav"; "kits/" gives an empty string, since substr accepts a start
    // equal to the length.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string backendPathFileName(const std::string& path)
{
    return boost::filesystem::path(path).filename().string();
}
