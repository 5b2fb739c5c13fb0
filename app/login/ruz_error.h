// The login layer's error: a domain, a code and the text a user or a log
// line may read. Operations report "no error" as an empty optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct RuzError {
    std::string domain;
    int64_t code = 0;
    std::string localizedDescription;

    bool operator==(const RuzError&) const = default;
};

using RuzOptionalError = std::optional<RuzError>;
