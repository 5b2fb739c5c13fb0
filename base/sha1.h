// SHA-1 digest (FIPS 180-1) for the request tokens and proofs the daemon
// computes. One object digests one message: feed the bytes, then read the
// 20-byte digest with binary(); there is no reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common::Cryptography {

class SHA {
public:
    static constexpr size_t kDigestSize = 20;

    SHA();
    virtual ~SHA();

    SHA(const SHA&) = delete;
    SHA& operator=(const SHA&) = delete;

    // Input after the digest was read, or past 2^64 bits, corrupts the object.
    void feed(const void* data, size_t len);
    void feed(const std::string& text);

    // Writes the first min(len, 20) digest bytes, nothing on a corrupted object.
    void binary(unsigned char* out, size_t len);

    bool corrupted() const { return corrupted_; }

private:
    void processBlock();
    void finish();

    uint32_t h_[5];
    uint32_t lengthLow_ = 0;
    uint32_t lengthHigh_ = 0;
    unsigned char block_[64] = {};
    size_t blockLen_ = 0;
    bool computed_ = false;
    bool corrupted_ = false;
};

}  // namespace common::Cryptography
