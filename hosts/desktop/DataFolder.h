// The desktop app's folders: the data folder (the stores and website data) and
// WebKit's cache folder.
#pragma once

#include <string>

namespace desktophost {

// With a state directory both live in it; by default the data in
// $XDG_DATA_HOME/kestrane and the cache in $XDG_CACHE_HOME/kestrane.
std::string dataFolder(const std::string& stateDirectory);
std::string cacheFolder(const std::string& stateDirectory);
// Makes every folder the app uses: the data folder and its website data folder
// (<data>/web), both private to the user, and the cache folder. False, with one
// line saying why in `problem`, when any cannot be used: the app must not start
// a web process then, since WebKit aborts on an unusable folder.
bool prepareDataFolder(const std::string& stateDirectory, std::string* problem);

}  // namespace desktophost
