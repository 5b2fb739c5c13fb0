// The automatic start's flag file: whatever starts the program at login
// writes "autoLaunch=1" into the user's private runtime folder; the main
// window's bridge reads it once, deletes it, and the start leaves only the
// tray icon. The file is opened without following links and only this
// user's own regular file counts.
#pragma once

#include <string>

namespace deskbridge {

// True when `path` holds exactly "autoLaunch=1" (the file is then deleted);
// false for anything else, which stays. Failures are logged.
bool ReadAutoLaunchFlag(const std::string& path);

}  // namespace deskbridge
