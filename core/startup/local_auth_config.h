// "--localauth-config FILE": the document the local authorization service
// starts with instead of its compiled-in one. It names the provider's
// addresses and keys, so only a file root alone can change is taken.
#pragma once

#include <cstddef>
#include <string>

// Largest document accepted, in bytes.
constexpr size_t kMaxLocalAuthConfigBytes = 1024 * 1024;

// A regular file (not reached through a link) owned by root, not writable by
// group or others, of at most kMaxLocalAuthConfigBytes. On false `error`
// says why and `text` is untouched.
bool ReadLocalAuthConfig(const std::string& path, std::string& text, std::string& error);

// The option's outcome for this start: a refused file keeps the service off.
void SetLocalAuthConfigRefused(bool refused);
bool LocalAuthConfigRefused();
