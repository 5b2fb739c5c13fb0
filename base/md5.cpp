/*
 * Computes MD5 digests, either incrementally through a state the caller holds or in one call that
 * returns hex text. The order is init, any number of appends, then finish. The state carries the
 * bit count, the four chaining words and the unfinished block, so how the input is cut into
 * appends does not change the digest. Each full 64-byte block goes through the compression step,
 * and finish feeds its padding through the same append path.
 */
#include "base/md5.h"

#include <cstring>

namespace {

// The shift counts in use run from 4 to 23, so neither shift reaches 32, which would be undefined.
inline md5_word_t rotl(md5_word_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Per-step constants: floor(abs(sin(i + 1)) * 2^32).
constexpr md5_word_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Row is the round, column the step modulo 4: step 21 is in round 1, column 1, and rotates by 9.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void md5_process(md5_state_t* st, const md5_byte_t* block)
{
    md5_word_t x[16];
    // Assembles the words low byte first whatever the host's byte order or the block's alignment:
    // bytes 01 02 03 04 give 0x04030201.
    for (int i = 0; i < 16; ++i) {
        x[i] = md5_word_t{block[4 * i]} | (md5_word_t{block[4 * i + 1]} << 8) |
               (md5_word_t{block[4 * i + 2]} << 16) | (md5_word_t{block[4 * i + 3]} << 24);
    }
    md5_word_t a = st->abcd[0], b = st->abcd[1], c = st->abcd[2], d = st->abcd[3];
    for (int i = 0; i < 64; ++i) {
        md5_word_t f;
        int g;
        const int round = i / 16;
        // Each round mixes b, c and d its own way and visits all 16 words once in its own order;
        // step 21 reads word (5 * 21 + 1) % 16 = 10.
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
            break;
        }
        const md5_word_t next = b + rotl(a + f + x[g] + kT[i], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the previous chaining values, not stored over them, so each
    // block depends on all those before it.
    st->abcd[0] += a;
    st->abcd[1] += b;
    st->abcd[2] += c;
    st->abcd[3] += d;
}

}  // namespace

void md5_init_(md5_state_t* state)
{
    state->count[0] = state->count[1] = 0;
    state->abcd[0] = 0x67452301;
    state->abcd[1] = 0xefcdab89;
    state->abcd[2] = 0x98badcfe;
    state->abcd[3] = 0x10325476;
    std::memset(state->buf, 0, sizeof(state->buf));
}

void md5_append(md5_state_t* state, const md5_byte_t* data, int nbytes)
{
    if (nbytes <= 0 || data == nullptr) {
        return;
    }
    const md5_byte_t* p = data;
    size_t left = static_cast<size_t>(nbytes);
    // The count is in bits, so bits / 8 modulo 64 is the number of bytes already waiting in buf.
    size_t offset = (state->count[0] >> 3) & 63;
    const md5_word_t bits = static_cast<md5_word_t>(nbytes) << 3;

    // The top three bits that the shift by 3 drops from the low word belong in the high one: 2^30
    // bytes add 0 to the low word and 2 to the high. A low sum smaller than what was added has
    // wrapped and carries one more.
    state->count[1] += static_cast<md5_word_t>(nbytes) >> 29;
    state->count[0] += bits;
    if (state->count[0] < bits) {
        ++state->count[1];
    }

    // Tops up a partly filled block first. With 60 bytes waiting and 10 new ones, 4 complete the
    // block and 6 stay for the tail copy below.
    if (offset != 0) {
        const size_t copy = offset + left > 64 ? 64 - offset : left;
        std::memcpy(state->buf + offset, p, copy);
        if (offset + copy < 64) {
            return;
        }
        p += copy;
        left -= copy;
        md5_process(state, state->buf);
    }
    for (; left >= 64; p += 64, left -= 64) {
        md5_process(state, p);
    }
    if (left != 0) {
        std::memcpy(state->buf, p, left);
    }
}

void md5_finish_(md5_state_t* state, md5_byte_t digest[16])
{
    static const md5_byte_t pad[64] = {0x80};
    md5_byte_t length[8];
    // The length is saved, low byte first, before padding, because the appends below advance count
    // too.
    for (int i = 0; i < 8; ++i) {
        length[i] = static_cast<md5_byte_t>(state->count[i >> 2] >> ((i & 3) << 3));
    }
    // Pad to 56 bytes modulo 64, then the length before padding.
    const int used = static_cast<int>((state->count[0] >> 3) & 63);
    // Adds 1 to 64 bytes, the first being 0x80: 55 used bytes need 1, 56 need 64. The 8 length
    // bytes then end exactly on a block boundary, so the last block is processed and nothing stays
    // in buf.
    md5_append(state, pad, ((55 - used) & 63) + 1);
    md5_append(state, length, 8);
    for (int i = 0; i < 16; ++i) {
        digest[i] = static_cast<md5_byte_t>(state->abcd[i >> 2] >> ((i & 3) << 3));
    }
}

std::string md5_encode2(const char* text, int length)
{
    if (text == nullptr) {
        text = "";
        length = 0;
    }
    // With a positive length, zero bytes inside the text are digested like others.
    const size_t n = length < 1 ? std::strlen(text) : static_cast<size_t>(length);
    md5_state_t st;
    md5_init_(&st);
    // md5_append takes an int count; feed large texts in pieces.
    const auto* p = reinterpret_cast<const md5_byte_t*>(text);
    for (size_t done = 0; done < n;) {
        const size_t piece = n - done > (1u << 30) ? (1u << 30) : n - done;
        md5_append(&st, p + done, static_cast<int>(piece));
        done += piece;
    }
    md5_byte_t digest[16];
    md5_finish_(&st, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}
