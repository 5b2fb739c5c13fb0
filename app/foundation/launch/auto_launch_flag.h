// The automatic start's flag for the desktop bridge: a start at login (the
// autostart entry passes "-runMode autoLaunched") leaves "autoLaunch=1" in
// the user's private runtime folder before the main window is bound; the
// bridge reads and deletes it and keeps the start to the tray icon.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kAutoLaunchFlagText = "autoLaunch=1";

// True when the arguments (without the program) hold "-runMode autoLaunched".
bool StartedAutomatically(const std::vector<std::string>& arguments);
// Writes the flag at `path` as a new 0600 file of this user; whatever stood
// there (a stale flag, a link) is removed first, never followed.
bool WriteAutoLaunchFlag(const std::string& path);
