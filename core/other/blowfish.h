// Blowfish as the configuration store uses it to encipher the passwords it
// keeps. It differs from the published cipher in one point: the P-array
// starts as zeros (the S-boxes are the usual digits of pi), so stored texts
// only decipher with this variant.
#pragma once

#include <cstdint>

struct blf_ctx {
    uint32_t S[4][256];
    uint32_t P[18];
};

class CBlowfish {
public:
    static constexpr int kMaxKeyLength = 56;

    CBlowfish();

    // Keeps at most the first 56 bytes and runs the key schedule. Must be
    // called before EnCode/DeCode. A null or empty key leaves the object unkeyed.
    void SetKey(const unsigned char* key, int length);

    // Copy `length` bytes to `output`, then encipher (decipher) every whole
    // 8-byte block of the output in place; a tail shorter than a block stays
    // as copied. Each block is two little-endian words, left half first.
    // Input and output may be the same buffer. Both return 0.
    int EnCode(const unsigned char* input, unsigned char* output, int length);
    int DeCode(const unsigned char* input, unsigned char* output, int length);

    static void Blowfish_encipher(const blf_ctx* ctx, uint32_t* left, uint32_t* right);
    static void Blowfish_decipher(const blf_ctx* ctx, uint32_t* left, uint32_t* right);

private:
    unsigned char key_[kMaxKeyLength] = {};
    int key_length_ = 0;
    blf_ctx ctx_{};
};
