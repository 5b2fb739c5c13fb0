// A TCP-like reliable, ordered byte stream over an unreliable datagram path
// that its owner supplies: the owner feeds it every datagram that arrives,
// drives its timers and sends the datagrams it builds. The reliable-UDP
// connections of the peer-to-peer transport carry their data over it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <vector>

#include "netbase/stream.h"

namespace cricket {

class PseudoTcp;

// The owner's side: notifications, and the datagram path.
class IPseudoTcpNotify {
public:
    enum WriteResult { WR_SUCCESS, WR_TOO_LARGE, WR_FAIL };

    virtual void OnTcpOpen(PseudoTcp* tcp) = 0;
    virtual void OnTcpReadable(PseudoTcp* tcp) = 0;
    virtual void OnTcpWriteable(PseudoTcp* tcp) = 0;
    virtual void OnTcpClosed(PseudoTcp* tcp, uint32_t error) = 0;
    virtual WriteResult TcpWritePacket(PseudoTcp* tcp, const char* buffer, size_t len) = 0;

protected:
    virtual ~IPseudoTcpNotify() = default;
};

class PseudoTcp {
public:
    // Milliseconds of the network base's 32-bit monotonic clock.
    static uint32_t Now();

    // Tests and simulations drive the stream on a clock of their own.
    using Clock = std::function<uint32_t()>;

    PseudoTcp(IPseudoTcpNotify* notify, uint32_t conv, Clock clock = nullptr);
    virtual ~PseudoTcp();
    PseudoTcp(const PseudoTcp&) = delete;
    PseudoTcp& operator=(const PseudoTcp&) = delete;

    int Connect();
    int Recv(char* buffer, size_t len);
    int Send(const char* buffer, size_t len);
    int GetError() const { return m_error; }

    enum TcpState { TCP_LISTEN, TCP_SYN_SENT, TCP_SYN_RECEIVED, TCP_ESTABLISHED, TCP_CLOSED };
    TcpState State() const { return m_state; }

    void NotifyMTU(uint16_t mtu);
    void NotifyClock(uint32_t now);
    bool NotifyPacket(const char* buffer, size_t len);
    bool GetNextClock(uint32_t now, long& timeout);

    enum Option { OPT_NODELAY = 0, OPT_ACKDELAY = 1, OPT_RCVBUF = 2, OPT_SNDBUF = 3 };
    void GetOption(Option opt, int* value);
    void SetOption(Option opt, int value);

    // Wire constants.
    static constexpr size_t kHeaderSize = 24;
    static constexpr uint8_t kMaxWindowScale = 14;
    static constexpr size_t kMaxPacket = 65535;
    static constexpr uint32_t kPacketOverhead = 116;
    static constexpr uint8_t kFlagCtl = 0x02;
    static constexpr uint8_t kFlagRst = 0x04;
    static constexpr uint8_t kCtlConnect = 0;
    static constexpr uint8_t kOptWndScale = 3;
    static constexpr uint32_t kDefaultRcvBuf = 61440;
    static constexpr uint32_t kDefaultSndBuf = 92160;

    // What the stream currently believes, for its owner's statistics and tests.
    uint32_t Mss() const { return m_mss; }
    uint32_t Cwnd() const { return m_cwnd; }
    uint32_t Ssthresh() const { return m_ssthresh; }
    uint32_t Rto() const { return m_rx_rto; }
    uint32_t Srtt() const { return m_rx_srtt; }
    uint8_t ReceiveWindowScale() const { return m_rwnd_scale; }
    uint8_t SendWindowScale() const { return m_swnd_scale; }
    uint32_t ReceiveWindow() const { return m_rcv_wnd; }
    uint32_t SendWindow() const { return m_snd_wnd; }
    uint32_t DuplicateAcks() const { return m_dup_acks; }
    uint32_t BytesInFlight() const { return m_snd_nxt - m_snd_una; }
    uint32_t Retransmissions() const { return m_retransmits; }

private:
    enum SendFlags { sfNone, sfDelayedAck, sfImmediateAck };

    struct Segment {
        uint32_t conv = 0, seq = 0, ack = 0;
        uint8_t flags = 0;
        uint16_t wnd = 0;
        const char* data = nullptr;
        uint32_t len = 0;
        uint32_t tsval = 0, tsecr = 0;
    };
    struct SSegment {
        uint32_t seq, len;
        uint8_t xmit;
        bool bCtrl;
    };
    using SList = std::list<SSegment>;
    struct RSegment {
        uint32_t seq, len;
    };

    uint32_t now() const { return m_clock ? m_clock() : Now(); }
    uint32_t queue(const char* data, uint32_t len, bool bCtrl);
    IPseudoTcpNotify::WriteResult packet(uint32_t seq, uint8_t flags, uint32_t offset, uint32_t len);
    bool parse(const uint8_t* buffer, uint32_t size);
    bool process(Segment& seg);
    bool transmit(const SList::iterator& seg, uint32_t now);
    void attemptSend(SendFlags sflags = sfNone);
    void closedown(uint32_t err);
    bool clock_check(uint32_t now, long& nTimeout);
    void adjustMTU();
    void queueConnectMessage();
    void parseOptions(const char* data, uint32_t len);
    // A peer may announce any shift; TCP never shifts a window by more than 14.
    void applyWindowScale(uint8_t scale_factor) { m_swnd_scale = std::min<uint8_t>(scale_factor, kMaxWindowScale); }
    void resizeSendBuffer(uint32_t new_size);
    void resizeReceiveBuffer(uint32_t new_size);

    IPseudoTcpNotify* m_notify;
    Clock m_clock;
    uint32_t m_conv;
    TcpState m_state = TCP_LISTEN;
    int m_error = 0;

    // Send side.
    talk_base::FifoBuffer m_sbuf;
    uint32_t m_sbuf_len = kDefaultSndBuf;
    SList m_slist;
    uint32_t m_snd_una = 0, m_snd_nxt = 0, m_snd_wnd = 1;
    uint8_t m_swnd_scale = 0;

    // Receive side.
    talk_base::FifoBuffer m_rbuf;
    uint32_t m_rbuf_len = kDefaultRcvBuf;
    std::list<RSegment> m_rlist;
    uint32_t m_rcv_nxt = 0, m_rcv_wnd = kDefaultRcvBuf;
    uint8_t m_rwnd_scale = 0;

    // Timing and congestion control.
    uint32_t m_mss;
    uint32_t m_msslevel = 0;
    uint32_t m_largest = 0;
    uint32_t m_mtu_advise;
    uint32_t m_rto_base = 0;
    uint32_t m_ts_recent = 0, m_ts_lastack = 0;
    uint32_t m_rx_rttvar = 0, m_rx_srtt = 0, m_rx_rto;
    uint32_t m_ssthresh, m_cwnd;
    uint32_t m_dup_acks = 0;
    uint32_t m_recover = 0;
    uint32_t m_t_ack = 0;
    bool m_use_nagling = true;
    uint32_t m_ack_delay;
    uint32_t m_lasttraffic, m_lastsend, m_lastrecv;
    bool m_bOutgoing = false;
    bool m_bReadEnable = true, m_bWriteEnable = false;
    uint32_t m_retransmits = 0;

    std::vector<char> m_packet;  // every datagram is built here
};

}  // namespace cricket
