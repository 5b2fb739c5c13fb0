/*
 * Builds and parses WebSocket frames as plain byte strings, with no socket and no state between
 * calls. Both frame builders write the FIN and opcode byte and leave the length to LengthBytes;
 * the client one then adds the mask and the masked payload. TakeClientFrame undoes that: the
 * caller appends received bytes to one buffer and calls it until it asks for more.
 */
#include "testing/httpserver/websocket_frames.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace zv_test {

namespace {

// The length goes in the shortest form, high byte first. With mask bit 0x80, 5 bytes give 85, 300
// bytes give FE 01 2C, and 65536 bytes give FF and eight length bytes.
std::string LengthBytes(size_t n, unsigned char mask_bit)
{
    std::string out;
    if (n < 126) {
        out += static_cast<char>(mask_bit | n);
    } else if (n <= 0xFFFF) {
        out += static_cast<char>(mask_bit | 126);
        out += static_cast<char>((n >> 8) & 0xFF);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(mask_bit | 127);
        // Widened to 64 bits first, since a shift by 56 is undefined on a 32-bit size_t.
        for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
    }
    return out;
}

bool KnownOpcode(int op)
{
    return op == kWsContinuation || op == kWsText || op == kWsBinary || op == kWsClose || op == kWsPing ||
           op == kWsPong;
}

}  // namespace

std::string WebSocketAccept(const std::string& key)
{
    // The key is hashed as the text the client sent, not base64-decoded first.
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // 20 digest bytes make (20 + 2) / 3 = 7 groups, so 28 characters and the terminating NUL that
    // EVP_EncodeBlock writes; `n` is 28 and leaves the NUL out.
    unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

std::string WebSocketServerFrame(int opcode, const std::string& payload)
{
    std::string out;
    out += static_cast<char>(0x80 | (opcode & 0x0F));
    out += LengthBytes(payload.size(), 0);
    out += payload;
    return out;
}

std::string WebSocketClosePayload(uint16_t code, const std::string& reason)
{
    std::string out;
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
    // A control frame carries at most 125 bytes: 2 for the code (1000 is 03 E8) and 123 for the
    // reason.
    return out + reason.substr(0, 123);
}

std::string WebSocketClientFrame(int opcode, const std::string& payload, uint32_t mask, bool fin)
{
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0F));
    out += LengthBytes(payload.size(), 0x80);
    const unsigned char m[4] = {static_cast<unsigned char>(mask >> 24), static_cast<unsigned char>(mask >> 16),
                                static_cast<unsigned char>(mask >> 8), static_cast<unsigned char>(mask)};
    out.append(reinterpret_cast<const char*>(m), 4);
    for (size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ m[i % 4]);
    return out;
}

// `buffer` and `frame` change only when the result is kFrame, so after kNeedMore the caller
// appends bytes and calls again.
WebSocketTake TakeClientFrame(std::string& buffer, WebSocketFrame& frame, size_t max_payload)
{
    if (buffer.size() < 2) return WebSocketTake::kNeedMore;
    const auto b0 = static_cast<unsigned char>(buffer[0]);
    const auto b1 = static_cast<unsigned char>(buffer[1]);
    const int opcode = b0 & 0x0F;
    const bool fin = (b0 & 0x80) != 0;
    if ((b0 & 0x70) != 0 || !KnownOpcode(opcode) || (b1 & 0x80) == 0) return WebSocketTake::kBad;
    const bool control = (opcode & 0x08) != 0;
    uint64_t length = b1 & 0x7F;
    size_t at = 2;
    // 126 and 127 are not lengths but say that 2 or 8 length bytes follow: FE 01 2C reads as 300.
    if (length == 126 || length == 127) {
        const size_t bytes = length == 126 ? 2 : 8;
        if (buffer.size() < at + bytes) return WebSocketTake::kNeedMore;
        length = 0;
        for (size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(buffer[at + i]);
        at += bytes;
    }
    if (control && (length > 125 || !fin)) return WebSocketTake::kBad;
    // Tested before waiting for the payload, so an oversized frame is refused on its header alone
    // and never buffered.
    if (length > max_payload) return WebSocketTake::kBad;
    if (buffer.size() < at + 4 + length) return WebSocketTake::kNeedMore;
    // Points into `buffer`, so the payload must be unmasked before the erase below.
    const unsigned char* m = reinterpret_cast<const unsigned char*>(buffer.data() + at);
    at += 4;
    frame.fin = fin;
    frame.opcode = opcode;
    frame.payload.assign(buffer, at, static_cast<size_t>(length));
    for (size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] = static_cast<char>(frame.payload[i] ^ m[i % 4]);
    buffer.erase(0, at + static_cast<size_t>(length));
    return WebSocketTake::kFrame;
}

}  // namespace zv_test
