// The engine under several threads at once: producers feeding the event
// loop while timers are armed and cancelled, and senders on four threads
// while a member's path goes down and comes up again; numbered frames of
// several members and flows at once keep their member and their order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "minivpn/p2p/event_loop_thread.h"
#include "minivpn/p2p/tests/acceptor_fixture.h"

using namespace p2ptest;

TEST(EventLoopThreads, ProducersKeepTheirOrderAndTimersFireOrCancelOnce)
{
    p2p::event_loop loop;
    loop.run();
    constexpr int kProducers = 4, kEach = 5000;
    std::vector<int> last(kProducers, -1);  // touched on the loop thread only
    std::atomic<int> out_of_order{0}, ran{0}, fired{0}, cancelled{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                loop.queue_in_loop([&, p, i] {
                    if (last[p] != i - 1) ++out_of_order;
                    last[p] = i;
                    ++ran;
                });
                if (i % 500 == 0) {
                    auto t = loop.run_after(1 + i % 3, [&] { ++fired; });
                    if (i % 1000 == 0) {
                        t->set_cancel_callback([&] { ++cancelled; });
                        t->cancel();
                    }
                }
            }
        });
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(WaitFor([&] { return ran.load() == kProducers * kEach; }));
    ASSERT_TRUE(WaitFor([&] { return fired.load() + cancelled.load() == kProducers * 10; }));
    usleep(20000);
    loop.stop();
    EXPECT_EQ(out_of_order.load(), 0);
    // A cancel that came after the timer fired has nothing left to cancel.
    EXPECT_EQ(fired.load() + cancelled.load(), kProducers * 10);
}

TEST_F(AcceptorTest, FramesFromFourThreadsWhileThePathGoesUpAndDown)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    uint32_t at_a = 0, at_b = 0;
    ASSERT_TRUE(Login(a, b, at_a, at_b));
    std::atomic<uint32_t> current{at_a};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> accepted{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
        senders.emplace_back([&, s] {
            const std::string frame(200 + 300 * s, static_cast<char>('a' + s));
            for (int i = 0; !stop.load() && i < 200000; ++i) {
                const uint32_t sid = current.load();
                p2p_errcode r;
                switch ((i + s) % 3) {
                case 0: r = a.acceptor->send_p2p(sid, frame.data(), static_cast<uint32_t>(frame.size())); break;
                case 1: r = a.acceptor->send_p2p_kcp(sid, frame.data(), static_cast<uint32_t>(frame.size())); break;
                default: r = a.acceptor->send_p2p_ping(sid, static_cast<uint32_t>(i), 0); break;
                }
                if (r == P2P_OK) ++accepted;
                if (i % 64 == 0) usleep(200);
            }
        });
    }
    for (int round = 0; round < 3; ++round) {
        usleep(50000);
        const size_t downs = b.manager.count("disconnect");
        ASSERT_EQ(a.acceptor->close_mbr_p2p(202), P2P_OK);
        ASSERT_TRUE(WaitFor([&] { return b.manager.count("disconnect") > downs; }));
        ASSERT_TRUE(WaitFor([&] {
            return a.acceptor->udp4()->find_session_by_ipport(b.Key4()) == udp_service::kNoSession &&
                   b.acceptor->udp4()->find_session_by_ipport(a.Key4()) == udp_service::kNoSession;
        }));
        uint32_t next_a = 0, next_b = 0;
        ASSERT_TRUE(Login(a, b, next_a, next_b));
        current.store(next_a);
    }
    usleep(50000);
    stop.store(true);
    for (auto& t : senders) t.join();
    EXPECT_GT(accepted.load(), 0u);
    EXPECT_GT(b.manager.count("frame"), 0u);
    EXPECT_TRUE(WaitFor([&] { return a.acceptor->udp4()->send_buffers_in_use() == 0; }, 30000))
        << a.acceptor->udp4()->send_buffers_in_use();
    for (const auto& e : b.manager.of("frame")) ASSERT_EQ(e.member_id, 101u);
}

// Two members behind one NAT punch each other's private address at once,
// round after round: the connects they start on their punch threads cross
// the logins on the stacks' threads, and each round ends with one path at
// each end, the same connection, carrying frames.
TEST_F(AcceptorTest, MembersPunchingEachOtherAtOnceEndWithOnePathEveryRound)
{
    Peer& a = Add(101, "127.0.0.2", "fd00::2");
    Peer& b = Add(202, "127.0.0.3", "fd00::3");
    ASSERT_TRUE(a.Init());
    ASSERT_TRUE(b.Init());
    const std::string nat = "198.51.100.7";
    a.acceptor->stun_engine()->set_public_address(nat, 0);
    b.acceptor->stun_engine()->set_public_address(nat, 0);
    auto punch = [&](Peer& from, Peer& to) {
        return from.acceptor->stun_engine()->stun(nat, 6000, "", 0, to.ip4, "", to.Port(), to.acceptor->own_key(),
                                                  to.member_id, 0);
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const size_t a_logins = a.manager.count("login_ex"), b_logins = b.manager.count("login_ex");
        // The last round's request still stands for a minute, so a punch of
        // the other side may bring the path up before this side asks again.
        auto fine = [](p2p_errcode r) { return r == P2P_OK || r == P2P_ERR_REPEAT; };
        std::atomic<int> results{0};
        std::thread other([&] { results += fine(punch(b, a)); });
        results += fine(punch(a, b));
        other.join();
        ASSERT_EQ(results.load(), 2);
        ASSERT_TRUE(WaitFor([&] {
            return a.manager.count("login_ex") > a_logins && b.manager.count("login_ex") > b_logins;
        }));
        const uint32_t at_a = a.manager.of("login_ex").back().p2p_id;
        const uint32_t at_b = b.manager.of("login_ex").back().p2p_id;
        const size_t a_frames = a.manager.count("frame"), b_frames = b.manager.count("frame");
        ASSERT_EQ(a.acceptor->send_p2p_kcp(at_a, "to-b", 4), P2P_OK);
        ASSERT_EQ(b.acceptor->send_p2p_kcp(at_b, "to-a", 4), P2P_OK);
        ASSERT_TRUE(WaitFor([&] { return a.manager.count("frame") > a_frames && b.manager.count("frame") > b_frames; }));
        EXPECT_EQ(a.manager.of("frame").back().p2p_id, at_a);
        EXPECT_EQ(b.manager.of("frame").back().p2p_id, at_b);
        for (Peer* p : {&a, &b}) {
            std::vector<p2p_connection> paths;
            p->acceptor->stun_engine()->get_p2p_connections(paths);
            EXPECT_EQ(paths.size(), 1u) << p->member_id;
        }
        const size_t downs = b.manager.count("disconnect");
        ASSERT_EQ(a.acceptor->close_mbr_p2p(202), P2P_OK);
        ASSERT_TRUE(WaitFor([&] { return b.manager.count("disconnect") > downs; }));
        ASSERT_TRUE(WaitFor([&] {
            std::map<std::string, uint32_t> x, y;
            a.acceptor->udp4()->get_connected_sessions(x);
            b.acceptor->udp4()->get_connected_sessions(y);
            std::vector<p2p_connection> pa, pb;
            a.acceptor->stun_engine()->get_p2p_connections(pa);
            b.acceptor->stun_engine()->get_p2p_connections(pb);
            return x.empty() && y.empty() && pa.empty() && pb.empty();
        }));
    }
}

namespace {

// A numbered frame of one flow: "from>to/flow/seq:" padded to a length
// that differs from frame to frame.
std::string FlowFrame(uint32_t from, uint32_t to, int flow, int seq)
{
    std::string s = std::to_string(from) + ">" + std::to_string(to) + "/" + std::to_string(flow) + "/" +
                    std::to_string(seq) + ":";
    s.resize(64 + static_cast<size_t>((seq * 37 + flow * 101) % 1100), static_cast<char>('a' + flow));
    return s;
}

struct FlowFrameFields {
    uint32_t from = 0, to = 0;
    int flow = -1, seq = -1;
};

bool ParseFlowFrame(const std::string& s, FlowFrameFields& f)
{
    unsigned from = 0, to = 0;
    int flow = 0, seq = 0, used = 0;
    if (std::sscanf(s.c_str(), "%u>%u/%d/%d:%n", &from, &to, &flow, &seq, &used) != 4 || used == 0) return false;
    f = {from, to, flow, seq};
    return s == FlowFrame(from, to, flow, seq);
}

}  // namespace

// Several members on direct paths to one receiver at once, each sending
// numbered frames over several flows (straight datagrams and the reliable
// channel, each flow from a thread of its own), and the receiver sending to
// each of them meanwhile: every frame arrives at the member it was sent to,
// on that member's session and under its member id, and each flow's frames
// arrive in the order sent (the reliable channel's all of them, straight
// datagrams with none repeated or overtaken).
TEST_F(AcceptorTest, NumberedFramesOfSeveralMembersAndFlowsKeepTheirMemberAndOrder)
{
    Peer& hub = Add(202, "127.0.0.3", "fd00::3");
    std::vector<Peer*> members = {&Add(101, "127.0.0.2", "fd00::2"), &Add(303, "127.0.0.4", "fd00::4"),
                                  &Add(404, "127.0.0.5", "fd00::5")};
    ASSERT_TRUE(hub.Init());
    std::map<uint32_t, uint32_t> at_member, at_hub;  // member -> its session's id there and at the hub
    for (Peer* m : members) {
        ASSERT_TRUE(m->Init());
        uint32_t here = 0, there = 0;
        ASSERT_TRUE(Login(*m, hub, here, there));
        at_member[m->member_id] = here;
        at_hub[m->member_id] = there;
    }
    // Flows 0 and 2 straight datagrams, flow 1 the reliable channel.
    constexpr int kFlows = 3, kPerFlow = 200;
    constexpr size_t kInFlight = 8;
    auto send = [](Peer& from, uint32_t sid, uint32_t to, int flow) {
        int refused = 0;
        for (int i = 0; i < kPerFlow; ++i) {
            const std::string f = FlowFrame(from.member_id, to, flow, i);
            const auto len = static_cast<uint32_t>(f.size());
            // The reliable flows keep up to kInFlight frames unreported at
            // each sender; a flow whose frames are never answered stops,
            // counted as refused, instead of waiting on.
            if (flow == 1 && !WaitFor([&] { return from.acceptor->udp4()->send_buffers_in_use() < kInFlight; }, 10000)) {
                refused += kPerFlow - i;
                break;
            }
            const p2p_errcode r = flow == 1 ? from.acceptor->send_p2p_kcp(sid, f.data(), len)
                                            : from.acceptor->send_p2p(sid, f.data(), len);
            refused += r != P2P_OK;
            if (i % 16 == 15) usleep(2000);
        }
        return refused;
    };
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (Peer* m : members) {
        for (int flow = 0; flow < kFlows; ++flow) {
            senders.emplace_back([&, m, flow] { refused += send(*m, at_member[m->member_id], hub.member_id, flow); });
            senders.emplace_back([&, m, flow] { refused += send(hub, at_hub[m->member_id], m->member_id, flow); });
        }
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(refused.load(), 0);
    // The reliable flows arrive whole at both ends.
    auto reliable_in = [](Peer& p) {
        size_t n = 0;
        for (const auto& e : p.manager.of("frame")) {
            FlowFrameFields f;
            n += ParseFlowFrame(e.data, f) && f.flow == 1;
        }
        return n;
    };
    for (const auto& p : peers_) ASSERT_EQ(p->manager.count("disconnect"), 0u) << p->member_id;
    ASSERT_TRUE(WaitFor([&] { return reliable_in(hub) >= members.size() * kPerFlow; }, 60000)) << reliable_in(hub);
    for (Peer* m : members)
        ASSERT_TRUE(WaitFor([&] { return reliable_in(*m) >= size_t(kPerFlow); }, 60000)) << m->member_id;
    usleep(50000);  // straight ones still under way, and nothing more may come

    for (const auto& p : peers_) EXPECT_EQ(p->manager.count("disconnect"), 0u) << p->member_id;
    auto check = [&](Peer& at, const std::map<uint32_t, uint32_t>& sid_of_sender) {
        SCOPED_TRACE("at member " + std::to_string(at.member_id));
        std::map<std::pair<uint32_t, int>, int> last;  // (sender, flow) -> last seq
        std::map<std::pair<uint32_t, int>, int> count;
        for (const auto& e : at.manager.of("frame")) {
            FlowFrameFields f;
            ASSERT_TRUE(ParseFlowFrame(e.data, f)) << "a frame whole: " << e.data.substr(0, 40);
            ASSERT_EQ(f.to, at.member_id) << "a frame for another member";
            ASSERT_EQ(e.member_id, f.from) << "a frame under another member's id";
            ASSERT_EQ(e.p2p_id, sid_of_sender.at(f.from)) << "a frame on another member's session";
            auto [it, fresh] = last.emplace(std::make_pair(f.from, f.flow), -1);
            ASSERT_GT(f.seq, it->second) << "flow " << f.flow << " of " << f.from << " out of order";
            if (f.flow == 1) ASSERT_EQ(f.seq, it->second + 1) << "the reliable flow skipped a frame";
            it->second = f.seq;
            ++count[{f.from, f.flow}];
        }
        for (const auto& [sender, sid] : sid_of_sender) {
            (void)sid;
            for (int flow = 0; flow < kFlows; ++flow) {
                const int n = count[std::make_pair(sender, flow)];
                EXPECT_GT(n, 0) << "flow " << flow << " of " << sender;
                if (flow == 1) EXPECT_EQ(n, kPerFlow);
            }
        }
    };
    check(hub, at_hub);
    for (Peer* m : members) check(*m, {{hub.member_id, at_member[m->member_id]}});
}
