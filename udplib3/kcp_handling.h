// The KCP carriage of a connection: user messages framed with a 32-bit
// length prefix into one byte stream over the engine, its clock driven by
// exactly the delay the engine asks for, and received bytes cut back into
// messages. Used only under the connection mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "kcp/ikcp.h"
#include "udplib3/stream_framing.h"
#include "udplib3/udpstack_connection.h"

using KcpSendItem = FramedSend;

class udpstack_connection::KcpHandling {
public:
    KcpHandling(udpstack_connection* conn, CUdpStack* stack, int mtu, uint32_t window, bool relayed);
    ~KcpHandling();
    KcpHandling(const KcpHandling&) = delete;
    KcpHandling& operator=(const KcpHandling&) = delete;

    // Frames the message and posts its start to the event thread.
    bool write_kcp_data(const char* data, int length, void* tag);
    void init_send(KcpSendItem item);
    void input(const char* data, int length);
    void update_clock();
    // The sends not yet reported, for a connection that ends.
    void TakeUnfinished(std::vector<std::pair<void*, const char*>>* out);

    uint32_t window() const { return window_; }
    ikcpcb* engine() { return kcp_; }

private:
    static int kcp_output(const char* buf, int len, ikcpcb* kcp, void* user);
    void check_send_data();
    void check_waitsnd();
    void check_clock();
    void check_receive_data();
    void parseReceivedData(const char* bytes, size_t length);

    udpstack_connection* conn_;
    CUdpStack* stack_;
    ikcpcb* kcp_;
    uint32_t window_;
    // Sends in order; the front one is being given to the engine.
    std::deque<KcpSendItem> items_;
    size_t given_ = 0;
    FramedStreamReader reader_;
    bool closing_ = false;
};
