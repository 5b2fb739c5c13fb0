// The framing of RFC 6455 as a test server speaks it: the handshake's accept
// value, frames as a server sends them (never masked) and frames as a client
// sends them (always masked), taken one at a time off a receive buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv_test {

enum WebSocketOpcode : int {
    kWsContinuation = 0x0,
    kWsText = 0x1,
    kWsBinary = 0x2,
    kWsClose = 0x8,
    kWsPing = 0x9,
    kWsPong = 0xA,
};

// The "Sec-WebSocket-Accept" value for a client's "Sec-WebSocket-Key".
std::string WebSocketAccept(const std::string& key);

// One whole frame (FIN set) as a server sends it.
std::string WebSocketServerFrame(int opcode, const std::string& payload);
// A close frame's payload: the status code and a reason.
std::string WebSocketClosePayload(uint16_t code, const std::string& reason = std::string());

struct WebSocketFrame {
    bool fin = false;
    int opcode = 0;
    std::string payload;  // unmasked
};

enum class WebSocketTake {
    kNeedMore,  // the buffer holds no whole frame yet
    kFrame,     // one frame taken off the buffer's front
    kBad,       // not a client frame: unmasked, reserved bits or opcodes, a control frame
                // longer than 125 bytes or fragmented, or a payload above the bound
};

// Takes the first frame a client sent off `buffer`.
WebSocketTake TakeClientFrame(std::string& buffer, WebSocketFrame& frame, size_t max_payload = size_t{1} << 20);

// A client's frame (masked with `mask`), for tests of the server.
std::string WebSocketClientFrame(int opcode, const std::string& payload, uint32_t mask, bool fin = true);

}  // namespace zv_test
