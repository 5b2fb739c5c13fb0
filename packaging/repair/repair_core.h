// The root repair program of the daemon's service job, started by the
// desktop application through pkexec: it takes one argument, "install",
// nothing from its caller's environment and no file of the user's; it checks
// that the daemon's program is root's alone, writes the systemd unit from
// the values compiled into it, and has systemd reload, enable and restart it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/servicemgr/service_job.h"
#include "platform/servicemgr/service_manager.h"

namespace zv::repair {

// Exit statuses; never pkexec's own 126 and 127.
enum RepairStatus : int {
    kRepairDone = 0,
    kRepairProgramRefused = 1,  // "core_path_missing"
    kRepairUsage = 2,
    kRepairWriteFailed = 3,     // "plist_write_failed"
    kRepairReloadFailed = 4,    // "daemon_reload_failed"
    kRepairStartFailed = 5,     // "enable_failed", "restart_failed"
    kRepairCallerGone = 5,      // "caller_gone"
};

struct RepairSetup {
    // Prefixes the program's path (tests: a temporary root); the folders
    // above it are not checked.
    std::string root;
    std::string program = platform::kDaemonProgram;
    std::string unit_dir = platform::kServiceUnitDir;  // written as it stands
    std::string unit_name = platform::kServiceUnitName;
    std::string unit_text;  // what is written
    // Whether the caller still waits for the answer; asked before every step
    // that changes the system, so a run its caller gave up on (a time-out it
    // already reported) changes nothing more. Empty: it always waits.
    std::function<bool()> caller_waits;
};

// Whether someone still reads `fd` (the program's output, a pipe to the
// caller): false once the pipe's reading end is closed.
bool OutputStillRead(int fd);

// The installed daemon's setup: the unit rendered from the service job.
RepairSetup DefaultRepairSetup();

// Why `path` (below `root`) may not be trusted as root's program: a regular
// file, not a link, owned by root, with no group or other write on it or on
// a folder above it up to `root` (each a real folder of root's). True when
// it may be.
bool CheckRootProgram(const std::string& root, const std::string& path, std::string& reason);

// Writes `text` as `dir`/`name` (mode 0644) through a temporary file made
// without following links, synced, then renamed over the old one.
bool WriteUnitAtomically(const std::string& dir, const std::string& name, const std::string& text,
                         std::string& reason);

// The whole run for the arguments after the program's name. `line` is the
// one line to print ("complete" on success).
int RunRepair(const std::vector<std::string>& args, const RepairSetup& setup, platform::IServiceManager& manager,
              std::string& line);

}  // namespace zv::repair
