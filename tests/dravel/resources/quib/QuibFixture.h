#pragma once
// Bytes written to a file in a fresh folder and opened as the bottom of a Quib stream chain, and a check of what a
// call throws.

#include "dravel/resources/quib/cQuibFileInputStream.h"
#include "dravel/resources/quib/iQuibInputStream.h"
#include "platform/common/FileSystemUtils.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <memory>
#include <string>

namespace QuibTest {

class cOpenedBytes
{
public:
    explicit cOpenedBytes(const std::string& bytes, const std::string& name = "a.quib") : fPath(fDir / name)
    {
        std::ofstream(fPath, std::ios::binary) << bytes;
        fFile = std::make_unique<QIM::cSharedReadOnlyFile>(fPath.string());
        fStream = std::make_unique<cQuibFileInputStream>(fPath.string(), *fFile);
    }
    cQuibFileInputStream& stream() { return *fStream; }
    std::string path() const { return fPath.string(); }

private:
    DravelTest::cTempDir fDir;
    std::filesystem::path fPath;
    std::unique_ptr<QIM::cSharedReadOnlyFile> fFile;
    std::unique_ptr<cQuibFileInputStream> fStream;
};

// The text of the exception of type tException that call throws; a note when it throws another type or nothing.
template <typename tException, typename tCall> std::string failure(tCall&& call)
{
    try {
        call();
    } catch (const tException& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
    return "no exception";
}

template <typename tCall> std::string message(tCall&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

inline std::string readAll(iQuibInputStream& stream)
{
    std::string out(static_cast<size_t>(stream.GetSize()), '\0');
    stream.Seek(0);
    stream.Read(static_cast<int64_t>(out.size()), reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

} // namespace QuibTest
