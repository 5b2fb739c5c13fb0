// Start at login: writes or removes the user's XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<bundle id>.desktop) that starts this program
// with "-runMode autoLaunched". Only the file changes; the desktop reads it
// at the next login. Outcomes go to the log only.
#pragma once

#include <optional>
#include <string>

class RuzLaunchAgentManager {
public:
    static void applyWithAutoLaunch(bool autoLaunch);
    // Writes the entry unless a file is there already (never rewritten).
    static void install();
    static void uninstall();

    // The entry's path; empty when there is none (no bundle identifier, or
    // one that is no plain file name).
    static std::string agentPath();
    // The program the entry starts: this process's executable, or the one a
    // test sets ("" for none; nothing goes back to the real one).
    static std::string programPath();
    static void setProgramPathForTesting(std::optional<std::string> path);
};
