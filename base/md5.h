// MD5 digest (RFC 1321) for the signed web-API requests and the reliable-UDP
// acknowledgement, which carry it as 32 lower-case hexadecimal characters.
// MD5 is kept for what the peers expect, not as a security measure.
#pragma once

#include <cstdint>
#include <string>

typedef unsigned char md5_byte_t;
typedef uint32_t md5_word_t;

struct md5_state_s {
    md5_word_t count[2];  // message length in bits, low word first
    md5_word_t abcd[4];   // chaining values A, B, C, D
    md5_byte_t buf[64];   // the block being filled
};
typedef md5_state_s md5_state_t;

void md5_init_(md5_state_t* state);
// A length of 0 or less does nothing.
void md5_append(md5_state_t* state, const md5_byte_t* data, int nbytes);
void md5_finish_(md5_state_t* state, md5_byte_t digest[16]);

// Digest of the first `length` bytes of `text` as 32 lower-case hex digits;
// a length below 1 digests the text up to its terminating zero.
std::string md5_encode2(const char* text, int length);
