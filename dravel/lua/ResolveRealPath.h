#pragma once
// The real path of an item as the system resolves it once open, for the path checks of the Lua file functions.

#include <string>

namespace QIM::FileSystem {

// Replaces path, in place, by the path the system reports for the item once it is open: links and "." or ".."
// resolved. A path that cannot be opened is left as it is.
void resolveRealPath(std::string& path);

} // namespace QIM::FileSystem
