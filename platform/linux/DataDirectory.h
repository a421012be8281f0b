// Where the desktop keeps its data, and the private folders its stores live in.
//
// Contract: folders made here have mode 0700 (parents included); the stores put
// their files in them with mode 0600.
#pragma once

#include <string>

namespace linuxp {

// $XDG_DATA_HOME/kestrane, or ~/.local/share/kestrane.
std::string defaultDataDirectory();
// Creates the folder (and parents) with mode 0700; false on failure.
bool ensurePrivateDirectory(const std::string& path);
// True when both paths name one folder: the same file, or, where either cannot
// be looked at, the same text.
bool sameFolder(const std::string& a, const std::string& b);

}  // namespace linuxp
