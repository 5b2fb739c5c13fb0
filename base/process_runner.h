// Runs an external program (the daemon's hook scripts) in a child process,
// collects its combined standard output and standard error, and waits for it.
// Result codes and their texts are the ones every caller logs.
#pragma once

#include <string>
#include <vector>

enum : int {
    PROCESSOR_OK = 0,
    PROCESSOR_TIMEOUT = 1,
    PROCESSOR_CREATE_FAILED = 2,
    PROCESSOR_CANNOT_EXECUTE = 3,
    PROCESSOR_INTERRUPTED = 4,
    PROCESSOR_INTERNAL_ERROR = 5,
};

// Exit status reported for a program that could not be executed at all,
// the value shells use for "command not found".
constexpr int kProcessorExecFailedStatus = 127;

// Runs `argv[0]` with the argument vector `argv` directly (execv, no shell), so
// an argument is never parsed as shell syntax. The output is read to its end
// before the child is reaped, so a chatty child never blocks on a full pipe.
//  - result 0: the program ran and ended normally; `*exit_code` is its status.
//  - result 3: the program could not be executed; `*exit_code` is 127.
//  - result 2: no child process; 4: waiting failed; 5: no pipe, or ended by a signal.
// With `out` and `out_size` > 0 the buffer receives at most out_size - 1 bytes of
// output, zero-terminated, one trailing line feed removed; untouched when the
// child wrote nothing.
int run_process_argv_ex(const std::vector<std::string>& argv, int* exit_code, char* out, int out_size);
// The same with exactly the environment `env` ("NAME=value" each) instead of
// the daemon's own, for programs that must not see what the daemon was given.
int run_process_argv_env(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* exit_code,
                         char* out, int out_size);

// Runs `command` with "/bin/sh" "-c": only for command lines the daemon writes
// itself. Same results as run_process_argv_ex.
int create_processor_run_script_async_ex(const char* command, int* exit_code, char* out, int out_size);
int create_processor_run_script_async(const char* command);

const char* get_processor_error_string(int code);

// In a child between fork and exec (async-signal-safe): every signal back to
// its default disposition and none blocked, as a program expects to start.
void reset_signals_for_exec();
