// The engine under several threads at once: producers feeding the event
// loop while timers are armed and cancelled, and senders on four threads
// while a member's path goes down and comes up again.
#include <gtest/gtest.h>

#include <atomic>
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
