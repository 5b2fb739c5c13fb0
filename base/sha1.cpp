/*
 * Computes a SHA-1 digest incrementally: feed gathers bytes into a 64-byte block and counts the
 * message bits, processBlock mixes each full block into the five state words, and the first read
 * through binary pads the message with finish. From then on binary can be repeated and copies the
 * same state out. A further non-empty feed marks the object corrupted, after which binary writes
 * nothing.
 */
#include "base/sha1.h"

namespace common::Cryptography {

namespace {

inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

SHA::SHA() : h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

SHA::~SHA() = default;

void SHA::feed(const void* data, size_t len)
{
    // Tested before the state, so an empty feed changes nothing even with a null pointer or after
    // the digest was read.
    if (len == 0) {
        return;
    }
    if (computed_ || corrupted_ || data == nullptr) {
        corrupted_ = true;
        return;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < len; ++i) {
        block_[blockLen_++] = p[i];
        lengthLow_ += 8;
        // The low half wraps to zero after 2^29 bytes and carries into the high half.
        if (lengthLow_ == 0) {
            if (++lengthHigh_ == 0) {
                corrupted_ = true;
                return;
            }
        }
        if (blockLen_ == sizeof(block_)) {
            processBlock();
        }
    }
}

void SHA::feed(const std::string& text) { feed(text.data(), text.size()); }

void SHA::binary(unsigned char* out, size_t len)
{
    if (corrupted_) {
        return;
    }
    if (!computed_) {
        finish();
    }
    if (out == nullptr) {
        return;
    }
    for (size_t i = 0; i < len && i < kDigestSize; ++i) {
        // State words go out high byte first: byte 5 is h_[1] shifted right by 16.
        out[i] = static_cast<unsigned char>(h_[i / 4] >> (24 - 8 * (i % 4)));
    }
}

void SHA::processBlock()
{
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
        w[t] = (uint32_t{block_[4 * t]} << 24) | (uint32_t{block_[4 * t + 1]} << 16) |
               (uint32_t{block_[4 * t + 2]} << 8) | uint32_t{block_[4 * t + 3]};
    }
    for (int t = 16; t < 80; ++t) {
        w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        uint32_t k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t temp = rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    blockLen_ = 0;
}

void SHA::finish()
{
    block_[blockLen_++] = 0x80;
    // The last 8 bytes of the final block hold the bit count. With 55 bytes pending the marker
    // makes 56 and one block is enough; with 56 it makes 57, so this block is zero-filled and
    // processed, and the count goes into another.
    if (blockLen_ > 56) {
        while (blockLen_ < 64) {
            block_[blockLen_++] = 0;
        }
        processBlock();
    }
    while (blockLen_ < 56) {
        block_[blockLen_++] = 0;
    }
    for (int i = 0; i < 4; ++i) {
        block_[56 + i] = static_cast<unsigned char>(lengthHigh_ >> (24 - 8 * i));
        block_[60 + i] = static_cast<unsigned char>(lengthLow_ >> (24 - 8 * i));
    }
    processBlock();
    computed_ = true;
}

}  // namespace common::Cryptography
