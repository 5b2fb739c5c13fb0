// Reading one user's settings and secret files: a bounded regular file,
// without following a link unless asked to, with the errno of what failed.
#pragma once

#include <cstddef>
#include <string>

// Reads the regular file at `path` (at most `max_bytes`). On false `err` is
// the errno: ENOENT for no file, EFBIG for a larger file, EINVAL for anything
// that is no regular file (a symbolic link too unless `follow_links`), else
// the failing call's errno.
bool ReadPrivateFile(const std::string& path, size_t max_bytes, std::string* out, int* err = nullptr,
                     bool follow_links = false);

// "<what>: <strerror(err)>".
std::string ErrnoText(const std::string& what, int err);
