// The reliable-UDP stack: one bound UDP socket, up to three threads, an
// RSA-1024 key pair, the table of peer connections and the switches that
// decide which protocol features its connections use. Derived classes get
// the connection events through the virtual operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/lone_gap.h"
#include "base/logger/log_rate_limit.h"
#include "netbase/asyncpacketsocket.h"
#include "netbase/datagram_batch_sender.h"
#include "netbase/socketserver.h"
#include "netbase/thread.h"
#include "udplib3/crypto_adapter.h"
#include "udplib3/udp_datagram.h"
#include "udplib3/udpstack_conn_mgr.h"
#include "udplib3/udpstack_connection.h"

class CUdpStack;

class UdpSocket : public sigslot::has_slots<> {
public:
    UdpSocket(talk_base::AsyncSocket* socket, udpstack_connection_manager* table, CUdpStack* stack);
    ~UdpSocket() override;

    // `msg` holds header and payload with room for the CRC after them.
    // With `mark` (a connection's, kept under its lock): while this socket's
    // thread handles a read batch, what it writes is held and goes out with
    // the batch's other writes once the batch is done, in one system call
    // where the socket has a system socket. Writes only ever wait for what
    // the thread already read, never for more to come: a lone message read
    // and answered leaves as the batch ends. A connection with messages held
    // writes the next ones behind them, from any thread, so its messages
    // leave in the order written. Held ones answer their length; the batch
    // sender's counters count what the kernel refused.
    int Write(uint8_t* msg, size_t payload_len, const talk_base::SocketAddress& to, uint64_t* mark = nullptr);
    int WriteRelay(uint8_t* msg, size_t payload_len, const talk_base::SocketAddress& relay,
                   const talk_base::SocketAddress& far_end);
    int Write2(const void* bytes, size_t length, const talk_base::SocketAddress& to);
    // Messages built one after another for one address (a big packet's
    // fragments and its closing message), each as for Write: in one system
    // call where the socket has a system socket, in order, or held as Write
    // holds them. Answers the messages written or held.
    static constexpr size_t kMaxGroup = 16;
    size_t WriteGroup(uint8_t* const* msgs, const size_t* payload_lens, size_t count, const talk_base::SocketAddress& to,
                      uint64_t* mark = nullptr);
    // A straight datagram: queued for the batch writer when the socket has
    // a system socket and the kernel takes segmentation offload from it,
    // else written at once. A full queue drops it (counted)
    // and still answers the length; -1 when writes to the socket fail.
    int WriteStraight(const void* bytes, size_t length, const talk_base::SocketAddress& to);
    // A straight datagram in two parts, its header and its payload.
    int WriteStraight(const void* head, size_t head_length, const void* body, size_t body_length,
                      const talk_base::SocketAddress& to);
    // One received datagram, as the read handler sees it.
    void OnParsePacket(const char* data, size_t length, const talk_base::SocketAddress& from);
    talk_base::SocketAddress GetLocalAddress() const;
    // The system socket, -1 when the socket has none (in-memory sockets).
    int NativeHandle() const { return socket_ ? socket_->native_handle() : -1; }
    // What the batch writer did: straight datagrams, groups and held writes
    // (all zero without a system socket).
    talk_base::DatagramBatchSender::Counters write_counters() const
    {
        return straight_ ? straight_->counters() : talk_base::DatagramBatchSender::Counters{};
    }
    // Datagrams dropped on reading for being longer than the read buffer.
    uint64_t read_truncated() const { return socket_ ? socket_->truncated() : 0; }
    void Close();
    CUdpStack* stack() const { return stack_; }

private:
    void OnReadPacket(talk_base::AsyncPacketSocket*, const char* data, size_t length,
                      const talk_base::SocketAddress& from);
    void OnReadDone(talk_base::AsyncUDPSocket*);
    // Whether a write with `mark` is held: outside held_mu_ a first look,
    // under it the answer.
    bool MayHold(const uint64_t* mark) const;
    bool HoldNow(const uint64_t* mark) const;
    // Under held_mu_.
    void HoldLocked(const uint8_t* bytes, size_t length, const sockaddr_storage& to, socklen_t to_len, uint64_t* mark);
    void WriteHeldLocked();
    void OnControl(const uint8_t* data, size_t length, const talk_base::SocketAddress& source,
                   const talk_base::SocketAddress& sender, bool relayed);
    void OnStraight(const uint8_t* data, size_t length, const talk_base::SocketAddress& from);
    void OnRelay(const uint8_t* data, size_t length, const talk_base::SocketAddress& from);
    void OnConnectRequest(const udpwire::Message& m, const talk_base::SocketAddress& source,
                          const talk_base::SocketAddress& sender, bool relayed);
    void AnswerPing(const udpwire::Message& m, const talk_base::SocketAddress& source,
                    const talk_base::SocketAddress& reply_to);
    SOCK_INDEX2 KeyOf(const udpwire::Header& h, const talk_base::SocketAddress& source, uint32_t id) const;

    std::unique_ptr<talk_base::AsyncUDPSocket> socket_;
    // Destroyed before the socket it writes to.
    std::unique_ptr<talk_base::DatagramBatchSender> straight_;
    CLogRateLimit straight_drop_log_{10000};
    // Writes held during the read batch under way.
    struct Held {
        sockaddr_storage to;
        socklen_t to_len;
        uint16_t length;
        uint8_t data[udpwire::kBufferSize];
    };
    // Past this many the held ones go out first: a batch reads at most
    // AsyncUDPSocket::kMaxPerWake datagrams, most answered by one message
    // or passed on as a few.
    static constexpr size_t kMaxHeld = 64;
    std::mutex held_mu_;  // after a connection's mutex
    std::unique_ptr<Held[]> held_;
    size_t held_count_ = 0;
    // Generation of what is held now: a connection's mark equal to it has
    // messages held and unsent. It moves on once they were written.
    std::atomic<uint64_t> held_gen_{1};
    udpstack_connection_manager* table_;
    CUdpStack* stack_;
    std::mutex connect_mu_;
    std::string last_encrypted_connect_;
};

using UdpSocketPtr = std::shared_ptr<UdpSocket>;

// What a stack dropped on its way in or out, for the daemon's state dump.
struct UdpStackDrops {
    uint64_t waiting = 0;    // unacknowledged long messages, from a full waiting queue
    uint64_t relay = 0;      // relay-wrapped datagrams while relaying is off
    uint64_t truncated = 0;  // read datagrams longer than the read buffer
    uint64_t user_behind = 0;  // straight payloads, from a full backlog of the user thread
    // Straight payloads read for the user thread in all: handed on at once,
    // waiting for it, or counted in user_behind.
    uint64_t user_straight = 0;
    // The open socket's batch writer (dropped, full, failed); zero when closed.
    talk_base::DatagramBatchSender::Counters writer;
};

class CUdpStack : public talk_base::MessageHandler {
public:
    // `ss`: the socket server of the socket thread (none: the system's sockets).
    explicit CUdpStack(talk_base::SocketServer* ss = nullptr);
    ~CUdpStack() override;
    CUdpStack(const CUdpStack&) = delete;
    CUdpStack& operator=(const CUdpStack&) = delete;

    virtual void OnMsgThreadBegin() {}
    virtual void OnConnectOK(CSockItem* item, int incoming) = 0;
    virtual void OnDisconnect(CSockItem* item, int reason) = 0;
    virtual void OnRecieve(CSockItem* item, const char* data, int length) = 0;
    virtual void OnSendOk(CSockItem* item, void* tag, const char* data) = 0;
    virtual void OnSendFailed(CSockItem* item, void* tag, const char* data, int code, int extra) = 0;
    virtual void OnRecieveUnkownMsg(const talk_base::SocketAddress& from, const char* data, int length) = 0;
    virtual void OnReceivePong(const talk_base::SocketAddress& from, const char* payload, uint32_t seq)
    {
        (void)from, (void)payload, (void)seq;
    }
    virtual bool ContinueReceive(CSockItem* item)
    {
        (void)item;
        return true;
    }
    virtual void OnRecieveStraight(CSockItem* item, const char* data, int length) = 0;
    virtual void OnSysError() {}

    // 0, or 3 when no socket could be made or bound. Port 0 searches one.
    int Open(uint16_t& port, const talk_base::SocketAddress& bind_address, int ipv6_only = 0);
    void Close();
    int SendConnectMsg(const talk_base::SocketAddress& peer, const std::string& preshared_key, SOCK_INDEX2* key_out,
                       void* user_data, int cipher_mode, int timeout_ms, bool relayed = false,
                       const talk_base::SocketAddress& far_end = talk_base::SocketAddress());
    int SendTo(const char* data, int length, const SOCK_INDEX2& key, void* tag, bool reliable);
    int SendToStraight(const char* data, int length, const SOCK_INDEX2& key);
    int SendTo(const char* data, int length, const talk_base::SocketAddress& to);
    int Disconnect(const SOCK_INDEX2& key);
    bool SetTrafficResetInterval(const SOCK_INDEX2& key, uint32_t seconds);
    int getKeepaliveRTT(const SOCK_INDEX2& key);
    talk_base::SocketAddress getAddress();
    UdpSocketPtr getUdpSock();
    udpstack_connection_manager* getConnectionMan() { return &table_; }
    talk_base::Thread* getEventThread();
    talk_base::Thread* getUserThread();
    talk_base::Thread* getSocketThread() { return &socket_thread_; }
    int rsa_decode(const unsigned char* input, int length, std::string& output);
    const std::string& get_rsa_public_key() const { return public_key_pem_; }
    std::string GetAeskey(const std::string& identifier);

    // Switches, set before Open.
    void SetPseudoTcpMode(bool on) { pseudo_tcp_ = on; }
    bool pseudo_tcp_mode() const { return pseudo_tcp_; }
    void SetEncryption(bool on) { encryption_ = on; }
    bool encryption() const { return encryption_; }
    void SetKcpSupport(bool on) { kcp_support_ = on; }
    bool kcp_support() const { return kcp_support_; }
    void SetUserThreadEnabled(bool on) { user_thread_enabled_ = on; }
    bool user_thread_enabled() const { return user_thread_enabled_; }
    void SetEventThreadEnabled(bool on) { event_thread_enabled_ = on; }
    void SetKeepaliveInterval(uint32_t ms) { keepalive_ms_ = ms; }
    uint32_t keepalive_interval() const { return keepalive_ms_; }
    // How long an accepted connection may hear nothing before it ends
    // (reason 5); outgoing ones take the time-out given to SendConnectMsg.
    void SetIdleTimeout(uint32_t ms) { idle_timeout_ms_ = ms > 0 ? ms : kDefaultIdleTimeoutMs; }
    uint32_t idle_timeout() const { return idle_timeout_ms_; }
    static constexpr uint32_t kDefaultIdleTimeoutMs = 90000;
    void SetBigKcpWindow(bool on) { big_kcp_window_ = on; }
    bool big_kcp_window() const { return big_kcp_window_; }
    void SetPresharedKey(const std::string& key);
    const std::string& preshared_key() const { return psk_; }
    // Relay-wrapper forwarding and wrapped control datagrams; off, they are
    // dropped and counted.
    void SetRelayEnabled(bool on) { relay_enabled_ = on; }
    bool relay_enabled() const { return relay_enabled_; }
    // Tests drive the threads' queues themselves instead of starting them.
    void SetThreadsStartedByOpen(bool on) { start_threads_ = on; }

    // Counters of what was refused.
    uint64_t relay_dropped() const { return relay_dropped_.load(); }
    uint64_t pongs_limited() const { return pongs_limited_.load(); }
    void CountRelayDropped() { ++relay_dropped_; }
    // Unacknowledged long messages dropped from a connection's full waiting
    // queue, over all connections.
    uint64_t waiting_dropped() const { return waiting_dropped_.load(); }
    void CountWaitingDropped() { ++waiting_dropped_; }
    // All of the above and the open socket's, from any thread.
    UdpStackDrops drops();
    // Straight payloads handed to the user thread and not yet run, at most
    // (milliseconds of a fast link). A peer that sends faster than the user
    // thread hands on finds the rest dropped and counted (user_behind), as
    // a full socket buffer would drop them, instead of a queue that grows
    // without end; messages of the reliable path are never dropped there.
    // A lone payload that the socket thread hands on at once takes a place
    // too, for as long as it runs: the bound holds for every payload meant
    // for the user thread, whichever thread hands it on.
    static constexpr size_t kMaxUserBacklog = 4096;
    // True when a pong to `to` is within the rate limits.
    bool AllowPong(const talk_base::SocketAddress& to);

    // Random numbers of this stack.
    uint32_t Random();
    CRsaAdapter& rsa() { return rsa_; }
    // Runs fn on the user thread when it is enabled and `via_user`, else here.
    // Calls for the user thread run in the order given; while some wait, a
    // new one joins them instead of posting a message of its own.
    void Deliver(std::function<void()> fn, bool via_user);
    // The same for the payload of a straight datagram, on the thread that
    // read it: a lone one (zv::LoneGap after the one before) while no call
    // waits for the user thread or runs on it is handed on here and now, as
    // the encrypted form always is, instead of waiting for the user thread
    // to wake; a run of them keeps reading and handing on apart on the two
    // threads. Straight data keeps no order against the other calls, and
    // straight datagrams keep theirs: only this thread reads them, and none
    // is handed on here while one before it waits for the user thread.
    void DeliverStraight(std::function<void()> fn, bool via_user);
    // The same, without a call object or a lock per datagram, for the
    // straight payloads the socket thread reads in one read batch:
    // StraightRoom gives the string to put the next one in (nullptr outside
    // such a batch, where DeliverStraight serves; nothing may run between
    // filling it and GatherStraight, which could take the same room) and
    // GatherStraight hands it on: here and now when it is lone or not for
    // the user thread, else gathered with the batch's others into one call
    // for the user thread when the batch ends, or before any other call this
    // thread delivers meanwhile (which keeps their order). The strings keep
    // their room as they go back and forth between the two threads.
    std::string* StraightRoom();
    // On this stack's socket thread, in a read batch: StraightRoom serves.
    bool Gathering() const;
    // The clock's tick (ms) for what a read batch brought: read once when
    // the batch began (it lasts a millisecond or two at most), instead of
    // once a datagram; outside a read batch, the clock's now.
    uint64_t ReadTickMs() const;
    // `conn`: the caller's, alive through the call (the run takes a
    // reference of its own when it keeps the payload).
    void GatherStraight(udpstack_connection* conn, bool via_user);
    // A whole received message for the user thread (OnRecieve): gathered
    // with the straight payloads of the read batch under way, in order with
    // them, else handed on as Deliver would.
    void DeliverReceived(std::shared_ptr<udpstack_connection> conn, std::string bytes);
    // The read batch ends: its gathered payloads go to the user thread.
    void FlushStraight();
    void OnMessage(talk_base::Message* msg) override;

private:
    class StackThread : public talk_base::Thread {
    public:
        StackThread(CUdpStack* stack, talk_base::SocketServer* ss) : Thread(ss), stack_(stack) {}
        ~StackThread() override { Stop(); }
        void Run() override;

    protected:
        void OnStop() override;

    private:
        CUdpStack* stack_;
    };

    std::unique_ptr<talk_base::SocketServer> own_ss_;
    StackThread socket_thread_;
    StackThread user_thread_;
    StackThread event_thread_;
    std::mutex sock_mu_;
    UdpSocketPtr sock_;
    udpstack_connection_manager table_;
    CRsaAdapter rsa_;
    bool rsa_made_ = false;
    std::string public_key_pem_;
    std::string psk_;
    std::string psk_id_;
    bool pseudo_tcp_ = false;
    bool encryption_ = true;
    bool kcp_support_ = false;
    bool user_thread_enabled_ = true;
    bool event_thread_enabled_ = false;
    uint32_t keepalive_ms_ = 30000;
    uint32_t idle_timeout_ms_ = kDefaultIdleTimeoutMs;
    bool big_kcp_window_ = true;
    bool relay_enabled_ = false;
    bool start_threads_ = true;
    bool threads_running_ = false;
    std::mutex rng_mu_;
    std::mt19937 rng_;
    std::atomic<uint64_t> relay_dropped_{0};
    std::atomic<uint64_t> waiting_dropped_{0};
    std::atomic<uint64_t> pongs_limited_{0};
    std::mutex deliver_mu_;
    std::vector<std::function<void()>> deliveries_;
    std::vector<std::function<void()>> running_;  // the user thread's
    bool user_delivering_ = false;                 // running_ is being run (under deliver_mu_)
    zv::LoneGap straight_lone_;                    // straight payloads for the user thread
    struct StraightItem {
        udpstack_connection* conn = nullptr;
        // The reference that keeps `conn` until the run is through: held by
        // the first of a connection's consecutive items only.
        std::shared_ptr<udpstack_connection> held;
        std::string bytes;
        bool message = false;  // for OnRecieve, not OnRecieveStraight
    };
    // A kept string longer than this (a long message's) is let go.
    static constexpr size_t kKeptStringBytes = 4096;
    struct StraightRun {
        std::vector<StraightItem> items;  // the first `used` are handed on
        size_t used = 0;
    };
    static constexpr size_t kMaxStraightRun = 256;
    static constexpr size_t kSpareStraightRuns = 8;
    alignas(64) std::atomic<size_t> user_backlog_{0};  // see kMaxUserBacklog
    std::atomic<uint64_t> user_behind_{0};
    std::atomic<uint64_t> user_straight_{0};  // the socket thread's alone writes it
    // Takes a place in the user thread's backlog; false (counted) when full.
    bool TakeUserPlace();
    bool UserIdle();
    // Hands the run's next item (its room filled) to the user thread.
    // `held`: a reference to `conn` the caller has (else one is taken
    // when the run holds none yet).
    void CommitStraight(udpstack_connection* conn, std::shared_ptr<udpstack_connection> held, bool message);
    void RunStraight(const std::shared_ptr<StraightRun>& run);
    // Empties a run that has been handed on and keeps it for reuse.
    void ReleaseRun(const std::shared_ptr<StraightRun>& run);
    // The user thread's: its burst is the outermost, and the runs it ran
    // wait in ran_ until the burst is through. Apart from the lines the
    // socket thread writes for every datagram (user_backlog_, straight_run_).
    alignas(64) bool lasting_runs_ = false;
    std::vector<std::shared_ptr<StraightRun>> ran_;
    alignas(64) std::shared_ptr<StraightRun> straight_run_;     // the socket thread's, in a read batch
    std::vector<std::shared_ptr<StraightRun>> spare_runs_;      // handed back (under deliver_mu_)
    std::mutex pong_mu_;
    std::map<talk_base::SocketAddress, std::pair<uint64_t, uint32_t>> pong_per_source_;  // second, count
    uint64_t pong_second_ = 0;
    uint32_t pong_count_ = 0;
};
