// Digests of files too large to hold: read in 1 MiB blocks through OpenSSL's
// EVP interface, never the whole file in memory, and never through a
// symbolic link at the file's own name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct RuzFileDigest {
    std::string hex;     // lowercase hexadecimal digits, two per byte
    uint64_t bytes = 0;  // how many bytes were read
};

// "md5" or "sha256" (any digest name OpenSSL knows). Nothing when the file
// cannot be opened or read (`error` says why).
std::optional<RuzFileDigest> RuzDigestFile(const std::string& path, const char* digest, std::string* error = nullptr);
