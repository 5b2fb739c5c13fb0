// Runs the hook scripts named on the daemon's command line (interface set-up,
// P2P set-up and the others) and logs each run and its outcome. Arguments go
// to the script as an argument vector, never through a shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs a command line the daemon wrote itself with "/bin/sh" "-c", logging it.
void _runCmd(const std::string& command_line);

// Runs `script` with the given arguments; nothing when the script name is empty.
// Blocks until the script has ended.
void RunCmdEx(const std::string& script, const std::string& a1, const std::string& a2);
void RunCmdEx(const std::string& script, const std::string& a1, const std::string& a2, const std::string& a3);
void RunCmdEx(const std::string& script, const std::string& a1, const std::string& a2, const std::string& a3,
              const std::string& a4);

// The line logged for a run: the script, then each argument in double quotes.
std::string HookCommandLine(const std::vector<std::string>& argv);

// Replaces how hook scripts are started (tests of their callers record the
// argument vectors instead). The function returns a runner result code.
// An empty function restores the real runner.
using HookRunner = std::function<int(const std::vector<std::string>& argv)>;
void SetHookRunner(HookRunner runner);
