#pragma once
// The user's base folders after the XDG base-directory rules, each without a trailing "/". An environment value
// that is unset, empty or not absolute is ignored in favour of the default below the home folder.

#include <string>

namespace QIM::Xdg {

// $HOME, else the home folder of the user's account entry.
std::string homeDirectory();
// $XDG_CONFIG_HOME, default ~/.config.
std::string configHome();
// $XDG_DATA_HOME, default ~/.local/share.
std::string dataHome();
// $XDG_CACHE_HOME, default ~/.cache.
std::string cacheHome();
// $XDG_STATE_HOME, default ~/.local/state.
std::string stateHome();
// $XDG_RUNTIME_DIR; empty when unset or not absolute (it has no default).
std::string runtimeDirectory();
// XDG_DESKTOP_DIR of <configHome>/user-dirs.dirs, default ~/Desktop.
std::string desktopDirectory();

} // namespace QIM::Xdg
