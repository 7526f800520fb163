#include "dravel/resources/ApplicationBundle.h"

#include <boost/filesystem/operations.hpp>

namespace QIM {

boost::filesystem::path applicationBundleFor(const boost::filesystem::path& executable)
{
    const boost::filesystem::path macOS = executable.parent_path();
    const boost::filesystem::path contents = macOS.parent_path();
    const boost::filesystem::path bundle = contents.parent_path();
    if (macOS.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app")
        return bundle;
    return executable;
}

const boost::filesystem::path& currentApplicationBundle()
{
    static const boost::filesystem::path sBundle =
        applicationBundleFor(boost::filesystem::read_symlink("/proc/self/exe"));
    return sBundle;
}

} // namespace QIM
