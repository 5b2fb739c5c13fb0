// Acting on other processes, for restarting the desktop application: the
// environment of a running process, a kill that only hits the process that
// was checked, and starting a program detached as an ordinary user.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// The NAME=value entries of a /proc/<pid>/environ text (NUL-separated);
// entries without "=" or with an empty name are skipped, the first of a
// repeated name wins.
std::map<std::string, std::string> ParseEnviron(std::string_view text);
// The environment of `pid` (empty when it cannot be read).
std::map<std::string, std::string> ReadProcessEnviron(int pid);

// The executable path of `pid` (" (deleted)" removed, `deleted` set) and its
// real uid; false when the process is gone or cannot be read.
bool ReadProcessIdentity(int pid, std::string& exe, bool& deleted, int64_t& uid);

// SIGKILL to `pid` through a pidfd, sent only when the process the pidfd
// holds still runs `exe` (also replaced, "<exe> (deleted)") as real user
// `uid`: a pid reused meanwhile is never hit.
bool KillProcessChecked(int pid, const std::string& exe, int64_t uid);

// Starts `argv` (argv[0] a path) as user `uid` with its groups, exactly the
// environment `env`, in a session of its own and not a child of this
// process, with the signal mask and dispositions reset and only /dev/null
// as its standard descriptors. Refused for root and unknown users. True
// when the program was started (its own exit is not awaited).
bool SpawnDetachedAsUser(const std::vector<std::string>& argv, const std::vector<std::string>& env, int64_t uid);

}  // namespace zv::platform
