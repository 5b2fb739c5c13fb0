// What kind of NAT lies between this client and the internet, found by a
// short exchange of UDP datagrams with a NAT-detection server (all integers
// big-endian, each datagram led by a 2-byte id):
//
//   step 1  0x1000 to the detection server: it answers with our public
//           address as it saw it and a second server's address
//   step 2  0x1001 to the second server: our public address as it saw it
//           and two sub-servers
//   step 3  0x1002 to the detection server: a reply from another address and
//           port means full cone; from its address, another port, address
//           restricted; none, port restricted
//   step 4  0x1003 (symmetric, UPnP asked): an answer means UPnP helps
//
// Threads: start and close on the owner's thread; the exchange, its timers
// and the listener's callback on the detector's own thread "nat_detect".
// Replies are taken only from the server that each step asked (0x1002 also
// from the sub-servers that were announced).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/services/p2p_services.h"
#include "netbase/asyncpacketsocket.h"
#include "netbase/messagequeue.h"
#include "netbase/sigslot.h"
#include "netbase/socketaddress.h"
#include "netbase/thread.h"

class nat_detect : public talk_base::Thread,
                   public talk_base::MessageHandler,
                   public sigslot::has_slots<sigslot::single_threaded>,
                   public INatDetect {
public:
    // Message ids of the detector's own timers.
    enum : uint32_t { kMsgResend = 1000, kMsgStepTimer = 1001, kMsgDeadline = 1002 };
    // Resend period of a step's request, and the bound on step 3 and 4.
    static constexpr int kResendMs = 5000;
    static constexpr int kStepTimerMs = 15000;

    // ss: the socket server of the detector's thread (a physical one when null).
    explicit nat_detect(talk_base::SocketServer* ss = nullptr);
    ~nat_detect() override;

    bool start(const talk_base::SocketAddress& server, unsigned deadline_ms, bool upnp, nat_detect_listener* listener);
    bool start(const std::string& host, unsigned short port, unsigned deadline_ms, bool upnp,
               nat_detect_listener* listener);
    bool start(const std::string& host_port, unsigned deadline_ms, bool upnp, nat_detect_listener* listener) override;
    void close() override;

    // The last result fired (0 before any); what the blocking form returns.
    nat_type_t result() const { return result_.load(); }
    int step() const { return step_.load(); }

    void Run() override;
    void OnMessage(talk_base::Message* msg) override;

private:
    void SendRequest();
    void Fire(nat_type_t result);
    void OnPacket(talk_base::AsyncPacketSocket* socket, const char* data, size_t len,
                  const talk_base::SocketAddress& from);
    void OnNatOrNot(const uint8_t* body, size_t len, const talk_base::SocketAddress& from);
    void OnConeOrSymm(const uint8_t* body, size_t len, const talk_base::SocketAddress& from);
    void OnConeKind(const talk_base::SocketAddress& from);
    void OnSymmUpnp(const talk_base::SocketAddress& from);

    nat_detect_listener* listener_ = nullptr;
    talk_base::SocketAddress server_;
    talk_base::SocketAddress second_;
    talk_base::SocketAddress left_;
    talk_base::SocketAddress right_;
    talk_base::SocketAddress sub_[2];
    std::unique_ptr<talk_base::AsyncUDPSocket> socket_;
    std::atomic<int> step_{0};
    nat_type_t provisional_ = NAT_TYPE_UNKNOWN;
    std::atomic<nat_type_t> result_{NAT_TYPE_UNKNOWN};
    bool upnp_ = false;
    // The system thread the detection runs on, while it runs.
    std::atomic<std::thread::id> run_thread_{};
};
