#pragma once
// Where the running application lies. Installs keep the bundle layout as a plain folder tree
// ("<folder>/QIM Tandrel.app/Contents/MacOS/<program>", the helper copy a bundle inside the main bundle's
// "Contents/Resources"), so the domains that look into the bundle find the same folders everywhere.

#include <boost/filesystem/path.hpp>

namespace QIM {

// The bundle that holds the executable: the ".app" folder three levels up when the executable lies in its
// "Contents/MacOS"; outside a bundle the executable itself stands for it.
boost::filesystem::path applicationBundleFor(const boost::filesystem::path& executable);

// The bundle of the running program (from /proc/self/exe), taken on the first call and kept.
const boost::filesystem::path& currentApplicationBundle();

} // namespace QIM
