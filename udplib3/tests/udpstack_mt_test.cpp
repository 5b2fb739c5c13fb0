// Senders on several threads racing a disconnect: every acknowledged send
// that was taken ends in exactly one OnSendOk or OnSendFailed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "udplib3/udpstack.h"

using talk_base::SocketAddress;

namespace {

class CountingStack : public CUdpStack {
public:
    // The stack's threads end before this object's overrides go.
    ~CountingStack() override { Close(); }
    void OnConnectOK(CSockItem*, int) override { ++connected; }
    void OnDisconnect(CSockItem*, int) override { ++disconnected; }
    void OnRecieve(CSockItem*, const char*, int) override { ++received; }
    void OnSendOk(CSockItem*, void* tag, const char*) override { Report(tag); }
    void OnSendFailed(CSockItem*, void* tag, const char*, int, int) override { Report(tag); }
    void OnRecieveUnkownMsg(const SocketAddress&, const char*, int) override {}
    void OnRecieveStraight(CSockItem*, const char*, int) override {}

    void Report(void* tag)
    {
        std::lock_guard<std::mutex> lock(mu);
        ++reports[reinterpret_cast<uintptr_t>(tag)];
        ++total;
    }
    size_t Total()
    {
        std::lock_guard<std::mutex> lock(mu);
        return total;
    }

    std::atomic<int> connected{0}, disconnected{0}, received{0};
    std::mutex mu;
    std::map<uintptr_t, int> reports;
    size_t total = 0;
};

template <class F>
bool WaitFor(F done, int limit_ms = 30000)
{
    for (int waited = 0; waited < limit_ms; waited += 5) {
        if (done()) return true;
        usleep(5000);
    }
    return done();
}

}  // namespace

class RacingSenders : public ::testing::TestWithParam<bool> {};

TEST_P(RacingSenders, EachAcceptedSendEndsInOneReport)
{
    const bool kcp = GetParam();
    CountingStack a, b;
    a.SetKcpSupport(kcp);
    b.SetKcpSupport(kcp);
    uint16_t pa = 0, pb = 0;
    ASSERT_EQ(a.Open(pa, SocketAddress("127.0.0.1", 0)), 0);
    ASSERT_EQ(b.Open(pb, SocketAddress("127.0.0.1", 0)), 0);
    SOCK_INDEX2 key;
    ASSERT_EQ(a.SendConnectMsg(SocketAddress("127.0.0.1", pb), "", &key, nullptr, 3, 90000), 0);
    ASSERT_TRUE(WaitFor([&] { return a.connected.load() == 1 && b.connected.load() == 1; }));

    static const std::string small(200, 's');
    static const std::string big(5000, 'b');
    constexpr int kSenders = 4, kPerSender = 150;
    std::atomic<size_t> accepted{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kPerSender; ++i) {
                const std::string& m = (i % 5 == 0) ? big : small;
                void* tag = reinterpret_cast<void*>(static_cast<uintptr_t>(1 + s * kPerSender + i));
                const int r = a.SendTo(m.data(), static_cast<int>(m.size()), key, tag, true);
                if (r == 0 || r == 0x10010) ++accepted;
            }
        });
    }
    std::thread closer([&] {
        while (!go.load()) std::this_thread::yield();
        usleep(2000);
        a.Disconnect(key);
    });
    go.store(true);
    for (auto& t : senders) t.join();
    closer.join();
    ASSERT_TRUE(WaitFor([&] { return a.Total() >= accepted.load() && a.disconnected.load() == 1; }));
    usleep(20000);  // nothing may be reported twice afterwards
    {
        std::lock_guard<std::mutex> lock(a.mu);
        EXPECT_EQ(a.total, accepted.load());
        for (const auto& [tag, n] : a.reports) EXPECT_EQ(n, 1) << "tag " << tag;
    }
    a.Close();
    b.Close();
}

INSTANTIATE_TEST_SUITE_P(Carriage, RacingSenders, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Kcp" : "Datagrams"; });
