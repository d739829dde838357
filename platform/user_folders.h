// The user's own folders: home, configuration and documents, as the system names them.
#pragma once

#include <string>

namespace migratus::platform {

// The user's home folder: $HOME, else the home folder of the user database's entry (on Windows
// the profile folder, FOLDERID_Profile). Empty when none is known.
std::string HomeFolder();

// Where the user's configuration files go: $XDG_CONFIG_HOME when it is an absolute path, else
// HOME/.config (on Windows the roaming application data folder). Empty when none is known.
std::string ConfigFolder();

// The folder the user keeps documents in: the XDG "DOCUMENTS" folder of
// CONFIG/user-dirs.dirs when it exists (on Windows FOLDERID_Documents), else the home folder.
// Empty when neither is known.
std::string DocumentsFolder();

}  // namespace migratus::platform
