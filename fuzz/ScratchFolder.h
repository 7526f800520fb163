#pragma once
// A folder of this fuzz process, removed at exit, for targets whose code under test reads files.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <unistd.h>

struct cScratchFolder
{
    explicit cScratchFolder(const std::string& prefix)
        : fPath(boost::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid())))
    {
        boost::filesystem::create_directories(fPath);
    }
    // Writes the input to the file name of the folder and returns the file's path.
    boost::filesystem::path write(const std::string& name, const uint8_t* data, size_t size) const
    {
        const boost::filesystem::path file = fPath / name;
        std::ofstream(file.string(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return file;
    }
    ~cScratchFolder()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(fPath, ignored);
    }
    const boost::filesystem::path fPath;
};
