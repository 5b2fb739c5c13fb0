// The account password for the start-up login, read from a file or standard
// input instead of the command line, where every user could read it.
#pragma once

#include <cstddef>
#include <string>

// Longest password accepted, in bytes.
constexpr size_t kMaxPasswordLength = 128;

// `path` "-" reads one line from standard input; any other path must be a
// regular file (not reached through a link) owned by this effective user,
// with no group or other permission bits, holding one line. The line's
// newline (and a CR before it) is stripped; an empty or longer than
// kMaxPasswordLength password is refused. On false `error` says why and
// `password` is untouched.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);
