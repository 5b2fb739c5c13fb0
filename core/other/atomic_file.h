// Whole-file replacement for files that must never be seen half-written
// (settings, tokens): the data goes to a temporary file in the same folder
// with mode 0600, is flushed to disk, and then renamed over the old file.
#pragma once

#include <string>
#include <string_view>

// True when the file now holds `data`. On false the old file (if any) is
// unchanged and `error` (when given) says what failed.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error = nullptr);

// Tests only: called with the temporary file's path once it is written and
// flushed, just before the rename; lets a test stop the process at that point.
using AtomicWriteHook = void (*)(const char* temp_path);
void SetAtomicWriteHookForTest(AtomicWriteHook hook);
