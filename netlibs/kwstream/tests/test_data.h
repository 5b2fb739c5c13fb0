// Reproducible test data for the stream tests: byte patterns and request
// sizes mixing single bytes with requests of hundreds of KiB.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace zvtest {

// n pseudo-random bytes, the same for the same seed.
inline std::string Pattern(size_t n, unsigned seed)
{
    std::string d(n, '\0');
    std::mt19937 rng(seed);
    for (auto& c : d) c = static_cast<char>(rng());
    return d;
}

// One in three from 1 to 16 bytes, the others from 1 byte to 300 KiB.
inline uint64_t MixedSize(std::mt19937& rng)
{
    return rng() % 3 == 0 ? 1 + rng() % 16 : 1 + rng() % (300 << 10);
}

}  // namespace zvtest
