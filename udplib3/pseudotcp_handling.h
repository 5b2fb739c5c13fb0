// The pseudo-TCP carriage of a connection: user messages framed with a 32-bit
// length prefix into one reliable byte stream over cricket::PseudoTcp, its
// segments carried as UDP_PSEUDOTCP datagrams, received bytes cut back into
// messages.
//
// Thread: used only under the connection mutex; its clocks are timers of the
// stack's event thread. Buffers: a send item holds its own framed copy, so the
// caller's buffer is only handed back in OnSendOk. Both stream buffers are
// 512 KiB; segments fit one datagram (stream MTU 1392).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "netbase/pseudotcp.h"
#include "udplib3/stream_framing.h"
#include "udplib3/udpstack_connection.h"

class udpstack_connection::PseudoTcpHandling : public cricket::IPseudoTcpNotify {
public:
    static constexpr uint32_t kConversation = 1;
    static constexpr int kBufferBytes = 524288;
    static constexpr uint16_t kMtu = 1392;
    // How long the initiator waits for the stream to open.
    static constexpr int kConnectLimitMs = 10000;
    // Retry period of a send the stream refused while its buffer was full.
    static constexpr int kRetrySendMs = 500;

    PseudoTcpHandling(udpstack_connection* conn, CUdpStack* stack, bool initiator);
    ~PseudoTcpHandling() override;
    PseudoTcpHandling(const PseudoTcpHandling&) = delete;
    PseudoTcpHandling& operator=(const PseudoTcpHandling&) = delete;

    // The initiator's SYN; false when the stream refused to start.
    bool Connect();
    bool is_open() const { return open_; }
    // Frames the message and hands the stream what it takes now; the rest
    // follows on its writeable event or the retry timer.
    void write_data(const char* data, int length, void* tag);
    void input(const char* segment, size_t length);
    void on_clock();
    void on_retry_send();
    void on_connect_limit();
    // The sends not yet reported, for a connection that ends.
    void TakeUnfinished(std::vector<std::pair<void*, const char*>>* out);

    cricket::PseudoTcp& stream() { return tcp_; }

private:
    using Item = FramedSend;

    void OnTcpOpen(cricket::PseudoTcp*) override;
    void OnTcpReadable(cricket::PseudoTcp*) override;
    void OnTcpWriteable(cricket::PseudoTcp*) override;
    void OnTcpClosed(cricket::PseudoTcp*, uint32_t error) override;
    WriteResult TcpWritePacket(cricket::PseudoTcp*, const char* buffer, size_t len) override;

    void pump_sends();
    void rearm_clock();
    void parse_received(const char* bytes, size_t length);
    void close(int reason);

    udpstack_connection* conn_;
    CUdpStack* stack_;
    cricket::PseudoTcp tcp_;
    bool initiator_;
    bool open_ = false;
    bool closing_ = false;
    std::deque<Item> items_;
    size_t given_ = 0;
    FramedStreamReader reader_;
};
