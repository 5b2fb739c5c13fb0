// A blocking TLS client of the relay session for tests and benchmarks: it
// speaks the wire format the daemon speaks (upgrade text, join request,
// framed messages) so the test relay can be driven without a network core.
// Every wait is bounded by a time-out.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

namespace zv_test {

class RelayClient {
public:
    RelayClient();
    ~RelayClient();
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // TLS to 127.0.0.1:port with `sni` as the server name; the server's
    // certificate is checked against `ca_pem` when it is not empty.
    bool Connect(uint16_t port, const std::string& sni, const std::string& ca_pem = std::string());
    bool SendRaw(const std::string& bytes);
    bool SendMessage(uint32_t type, const std::string& payload);
    // Upgrade text (Host: `host`) and the join request for the member.
    bool Join(const std::string& host, uint32_t network_id, uint32_t member_id, const std::string& key_base64);

    struct Message {
        uint32_t type = 0;
        std::string payload;
    };
    // The next whole message; false on time-out, close or a broken frame.
    bool Read(Message& out, int timeout_ms = 5000);
    // Reads until a message of `type` arrives (others are dropped).
    bool ReadType(uint32_t type, Message& out, int timeout_ms = 5000);
    // True when the server closed the connection within the time.
    bool WaitClosed(int timeout_ms = 5000);
    void Close();

private:
    bool Fill(int timeout_ms);

    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    std::string buf_;
    bool eof_ = false;
};

}  // namespace zv_test
