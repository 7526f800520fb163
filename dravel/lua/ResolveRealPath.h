#pragma once

#include <string>

namespace QIM::FileSystem {

// Replaces path, in place, by the path the system reports for the item once it is open: links and "." or ".."
// resolved. A path that cannot be opened is left as it is.
void resolveRealPath(std::string& path);

} // namespace QIM::FileSystem
