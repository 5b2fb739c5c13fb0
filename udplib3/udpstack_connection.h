// One peer-to-peer link of a CUdpStack: the three-message handshake with the
// RSA exchange of per-direction traffic keys, acknowledged data with
// retransmission, unacknowledged and straight datagrams, big packets, a KCP
// or pseudo-TCP stream, keep-alives, the idle time-out and the disconnect exchange.
//
// Locking: every handler and send path takes the connection's re-entrant
// mutex. Callbacks into the stack are collected while it is held and made
// once the outermost holder lets go, so an upper layer that sends under its
// own lock from a callback cannot deadlock against a thread inside us.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netbase/messagequeue.h"
#include "netbase/socketaddress.h"
#include "udplib3/Bigbit.h"
#include "udplib3/crypto_adapter.h"
#include "udplib3/udp_datagram.h"

class CUdpStack;

// What the stack's callbacks see of a connection.
class CSockItem {
public:
    SOCK_INDEX2 key;
    uint16_t peer_port = 0;
    uint16_t outgoing = 0;
    uint16_t cipher_mode_created = 0;
    bool initiator = false;
    std::string preshared_key;
    uint32_t state = 0;
    int64_t last_send_time = 0;     // seconds since 1970
    uint64_t last_receive_tick = 0;  // ms
    int64_t send_window_start_us = 0;
    int64_t recv_window_start_us = 0;
    uint32_t traffic_window_seconds = 0;
    void* user_data = nullptr;
    bool relayed = false;
    bool big_kcp_window = true;
    talk_base::SocketAddress relay_target;
};

enum UdpConnState : uint32_t {
    kConnNew = 0,
    kConnAccepting = 2,
    kConnConnected = 3,
    kConnConnecting = 5,
    kConnClosing = 8,
};

// Results of the send paths.
enum UdpSendError : int {
    kUdpOk = 0,
    kUdpErrNotOpen = 0x10007,
    kUdpErrNoByteSent = 0x10010,
    kUdpErrTooLong = 0x10012,
    kUdpErrNullData = 0x20003,
    kUdpErrNoConnection = 0x20006,
    kUdpErrNoStraight = 0x20007,
    kUdpErrSocket = 9,
};

class udpstack_connection : public talk_base::MessageHandler,
                            public CSockItem,
                            public std::enable_shared_from_this<udpstack_connection> {
public:
    class KcpHandling;
    class PseudoTcpHandling;

    enum TimerId : uint32_t {
        kTimerRetransmit = 0,
        kTimerKeepAlive = 1,
        kTimerIdle = 2,
        kTimerPseudoTcpClock = 3,
        kTimerPseudoTcpSend = 4,
        kTimerPseudoTcpConnect = 5,
        kMsgKcpClock = 1004,
        kMsgKcpSend = 1006,
    };
    // Undecryptable payloads in a row that close the connection.
    static constexpr int kMaxUndecryptable = 8;

    udpstack_connection(CUdpStack* stack, const talk_base::SocketAddress& peer, int cipher_mode, int offered_bits);
    ~udpstack_connection() override;

    void OnMessage(talk_base::Message* msg) override;

    // Handshake.
    void SendConnect(int cipher_mode, int timeout_ms);
    void OnConnectRequest(const udpwire::Message& m);
    void OnConnectRes(const udpwire::Message& m);
    void OnConnectAck(const udpwire::Message& m);
    // Data and control.
    void OnAck(const udpwire::Message& m);
    void OnAckRes(const udpwire::Message& m);
    void OnAckStraight(const uint8_t* payload, size_t length);
    void OnKeepAlive(const udpwire::Message& m);
    void OnKeepAliveRes(const udpwire::Message& m);
    void OnDisconnect(const udpwire::Message& m);
    void OnDisconnectRes(const udpwire::Message& m);
    void HandleKcpMsg(const udpwire::Message& m);
    void HandlePseudoTcpMsg(const udpwire::Message& m);
    void OnBigpackPart(const udpwire::Message& m);
    void OnBigpackOver(const udpwire::Message& m);
    void OnBigpackSendRes(const udpwire::Message& m);

    int SendNormal(const char* data, int length, const SOCK_INDEX2& key, void* tag, bool acked);
    // A message longer than one datagram, in fragments. An acknowledged one
    // keeps the caller's buffer until its report; an unacknowledged one
    // (acked false) is copied when it must wait, since its caller lets go at
    // once.
    int SendBig(const char* data, int length, const SOCK_INDEX2& key, void* tag, bool acked = true);
    int SendStraight(const char* data, int length);
    bool SendKcpRealData(const char* data, int length, void* tag);
    // A reliable message into the pseudo-TCP stream: 0, or kUdpErrNotOpen
    // while the stream is not open.
    int WritePseudoTcpRealData(const char* data, int length, void* tag);
    void SendDisconnect();

    void SetRelay(const talk_base::SocketAddress& far_end);
    void SetUseBigKcpWnd(bool on) { big_kcp_window = on; }
    void SetTrafficResetInterval(uint32_t seconds);
    talk_base::SocketAddress GetPeerRealSocketAddress() const { return peer_addr_; }
    int getKeepaliveRTT();
    bool getKcpEnabled();
    // The KCP carriage, none until the handshake made one (for tests and tools).
    KcpHandling* kcp_handling() { return kcp_.get(); }
    bool getPseudoTcpEnabled();
    PseudoTcpHandling* pseudotcp_handling() { return pseudo_.get(); }
    bool is_expired_to_delete_time(int64_t seconds);

    void set_deleted_time(int64_t t) { deleted_time_ = t; }
    int64_t deleted_time() const { return deleted_time_; }
    int cipher_mode() const { return cipher_mode_; }
    bool peer_supports_straight() const { return peer_straight_; }
    uint32_t base_delay() const { return base_delay_; }
    // The first retransmission's delay now: the handshake's round trip, or
    // more when the answers to sends take longer (a window of long messages
    // queued on the way, a busy machine): a status late because of the
    // messages ahead of it is not a loss, and asking again for a whole
    // window would only add to the queue.
    uint32_t RetransmitDelay() const;
    // Longest first retransmission delay the measured round trips can make.
    static constexpr uint32_t kMaxRetransmitDelayMs = 1000;
    // Traffic counters: all, and in the current window.
    uint64_t bytes_received() const { return recv_total_; }
    uint64_t bytes_sent() const { return send_total_; }
    uint64_t undecryptable_dropped() const { return undecryptable_total_; }
    // Unacknowledged long messages waiting behind the one in flight: past
    // this the oldest is dropped and counted (a frame that late is of no use,
    // and the queue must not grow without bound under a sender faster than
    // the round trip).
    static constexpr size_t kMaxWaitingUnacked = 256;
    // Unacknowledged long messages dropped from a full waiting queue.
    uint64_t waiting_dropped() const { return waiting_dropped_; }
    // Long messages sent ahead of the one in flight, before its answer: the
    // receiver takes them in sequence as each completes (one that comes
    // while an earlier one still misses a fragment is dropped there and
    // sent again from its status once it is the one in flight), so a run of
    // long messages costs one round trip per window, not one per message.
    static constexpr size_t kBigWindow = 16;
    // Long messages in flight now, the first included (for tests).
    size_t big_in_flight() const { return in_flight_big_ ? 1 + ahead_.size() : 0; }

    // KCP output of the handler (under the connection mutex).
    int SendKcp(const char* bytes, int length);
    // One pseudo-TCP segment out (under the connection mutex): bytes written.
    int SendPseudoTcp(const char* bytes, size_t length);
    // For the stream handlers: reports through the stack once the lock is released.
    void DeferSendOk(void* tag, const char* data);
    void DeferConnectOk(int incoming);
    void DeferReceive(std::string bytes);
    // Closes the connection (a KCP stream that cannot go on).
    void CloseWithReason(int reason);
    CUdpStack* stack() { return stack_; }

private:
    class Lock;
    class Group;
    struct Pending {
        const char* data;
        int length;
        void* tag;
        // The bytes of an unacknowledged message (data points into it).
        std::shared_ptr<const std::string> owned;
    };

    // Builds the header of a message in buf; the payload follows at
    // buf + header length.
    void FillHeader(uint8_t* buf, uint8_t kind, uint16_t aux, uint32_t seq, uint8_t peer_id, size_t payload_len,
                    uint8_t option_len = 0, uint8_t psk = 0, uint8_t header_len = udpwire::kHeaderSize);
    // A header-only message (with the option block for kind 6).
    int WriteSimple(uint8_t kind, uint16_t aux, uint32_t seq, uint8_t peer_id = 0);
    int WriteBuilt(uint8_t* buf, size_t payload_len);
    // Messages built for this connection, written together (see Group).
    void WriteGroupBuilt(uint8_t* const* msgs, const size_t* payload_lens, size_t count);
    udpwire::OptionBlock OwnOptions(uint8_t caps) const;
    void WriteConnectOk();
    void ArmRetransmit(const uint8_t* buf, size_t length);
    // Cancels the armed retransmission, also one whose timer already fired.
    void StopRetransmit();
    void CancelTimer(uint32_t id);
    void PostTimer(uint32_t id, int delay_ms, talk_base::MessageData* data = nullptr);
    void OnRetransmit(talk_base::Message* msg);
    void OnIdleCheck();
    void OnKeepAliveTimer();
    // Ends the connection: timers and KCP gone, reason reported, out of the table.
    void Finish(int reason, bool send_disconnect);
    // A failed key step: disconnect, log, reason 5.
    void FailKeyExchange(const char* text, const char* where, int value = -1);
    void RefreshReceive();
    void RefreshSend(uint64_t bytes = 0);
    // A send counted by RefreshSend that did not go out after all.
    void TakeBackSend(uint64_t bytes);
    void AddReceived(uint64_t bytes);
    void CountUndecryptable();
    void CreateKcp(const udpwire::OptionBlock& peer);
    // Both sides run pseudo-TCP when this stack's mode is on and the peer's
    // messages carry version 5.
    bool UsePseudoTcp(const udpwire::Message& m) const;
    void TakePseudoTcpSegment(const uint8_t* payload, size_t length, uint8_t cipher);
    void StartNextPending();
    // Sends waiting long messages ahead of the one in flight, up to the window.
    void FillBigWindow();
    // Encrypts and sends one long message ahead of the one in flight.
    bool SendBigAhead(const char* data, int length, void* tag, const char* report_data);
    // Makes the first message sent ahead the one in flight.
    void PromoteAhead();
    void SendBigByBitmap();
    // Writes the fragments of one big packet that `have` lacks (all when
    // null) and its closing message, which is left in over (kBufferSize).
    void WriteBigPacket(const std::string& bytes, uint32_t seq, int plain_length, const CBigbit* have, uint8_t* over);
    // The closing message of a big packet (kHeaderSize + 8 bytes in over).
    void BuildOver(uint8_t* over, uint32_t seq, size_t total, int plain_length);
    bool CheckBigPack(const udpwire::Message& m);
    bool InitBigRecv(uint32_t total);
    void SendBigPackRes(uint32_t seq, bool complete);
    void CompleteInFlight();
    void Defer(std::function<void()> fn);
    // Encrypts with the send cipher (or copies): false when the cipher failed.
    bool Encrypt(const uint8_t* in, size_t length, std::string* out);
    bool Decrypt(const uint8_t* in, size_t length, std::string* out);

    CUdpStack* stack_;
    talk_base::SocketAddress peer_addr_;
    int cipher_mode_;
    uint16_t offered_bits_;

    std::recursive_mutex mu_;
    int lock_depth_ = 0;
    std::vector<std::function<void()>> deferred_;

    std::deque<Pending> pending_;
    size_t pending_unacked_ = 0;
    uint64_t waiting_dropped_ = 0;
    uint64_t recv_total_ = 0, send_total_ = 0, recv_window_ = 0, send_window_ = 0;
    uint64_t handshake_tick_ = 0;
    uint32_t base_delay_ = 50;
    // The socket's hold generation of this connection's messages held last
    // (UdpSocket::Write).
    uint64_t held_mark_ = 0;
    // Smoothed round trip of answered sends and its mean deviation in ms,
    // scaled by 8 and 4 (none until the first answer); only sends answered
    // without being sent again count.
    uint32_t srtt_x8_ = 0;
    uint32_t rttvar_x4_ = 0;
    bool rtt_known_ = false;
    uint64_t flight_sent_ms_ = 0;  // when the one in flight was sent, 0: sent again
    void TakeRttSample(uint64_t sent_ms);
    uint32_t handshake_ms_ = 0;
    uint32_t timeout_ms_ = 90000;
    uint32_t expected_seq_ = 0;
    uint32_t send_seq_ = 0;
    uint8_t peer_id_ = 0;
    uint32_t retries_ = 0;
    // Generation of the armed retransmission: a timer already taken off the
    // event queue when its message was answered finds a newer generation (or
    // none armed) and stops, instead of writing a stale copy and counting a
    // retry against whatever is in flight next.
    uint64_t retransmit_gen_ = 0;
    uint64_t keepalive_sent_tick_ = 0;
    uint32_t keepalive_rtt_ = 0;

    // The send in flight.
    bool in_flight_ = false;
    bool in_flight_big_ = false;
    const char* flight_data_ = nullptr;
    void* flight_tag_ = nullptr;
    int flight_length_ = 0;
    std::string big_send_;  // the (encrypted) big packet being sent
    // Long messages sent ahead of the one in flight; the k-th carries
    // sequence send_seq_ + 1 + k. Only while a big packet is in flight.
    struct Ahead {
        std::string bytes;  // encrypted
        const char* report_data;
        int plain_length;
        void* tag;
        uint64_t sent_ms;  // first sent (ClockTickMs), 0 once sent again
    };
    std::deque<Ahead> ahead_;
    // The receiver missed part of the one in flight: what was sent ahead of
    // it was dropped there and is asked about at once when its turn comes.
    bool ahead_lost_ = false;
    const char* big_caller_data_ = nullptr;
    int big_plain_length_ = 0;
    CBigbit send_bits_;
    // Big packet being received.
    uint32_t big_recv_total_ = 0;
    CBigbit recv_bits_;
    std::vector<uint8_t> big_recv_buf_;
    uint16_t big_recv_seq_ = 0;

    CRsaAdapter peer_rsa_;
    CCryptoAdapter recv_cipher_;
    CCryptoAdapter send_cipher_;
    bool peer_straight_ = false;
    int undecryptable_run_ = 0;
    uint64_t undecryptable_total_ = 0;
    bool finished_ = false;

    std::unique_ptr<KcpHandling> kcp_;
    std::unique_ptr<KcpHandling> retired_kcp_;
    std::unique_ptr<PseudoTcpHandling> pseudo_;
    std::unique_ptr<PseudoTcpHandling> retired_pseudo_;
    std::string early_segment_;
    uint8_t early_cipher_ = 0;
    int64_t deleted_time_ = 0;
};

using udpstack_connection_ptr = std::shared_ptr<udpstack_connection>;
