// The echo tester closed from another thread while a test runs on its own,
// as the application's cancel does: no further echo, the wait cut short.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "netbase/icmp/net_icmp_tester.h"
#include "netbase/resolve/fake_resolver.h"
#include "platform/icmp/fake_icmp_network.h"

using zv::platform::FakeIcmpNetwork;
using zv::platform::IcmpSocketForm;

namespace {

constexpr const char* kCloseHost = "10.20.0.5";

// Builds a host inside an initializer: `set` changes only the fields it names and the rest keep
// their defaults.
template <class F>
FakeIcmpNetwork::Host CloseHostWith(F set)
{
    FakeIcmpNetwork::Host h;
    set(h);
    return h;
}

// Closing from another thread, as the app's cancel does.
class IcmpTesterClose : public ::testing::Test {
protected:
    void SetUp() override { resolver_.Answer("echo.test", {kCloseHost}); }
    // Waits (bounded) until the fake network has seen `n` requests to the host.
    bool WaitForRequests(int n)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (net_->RequestsTo(kCloseHost) < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    netbase::FakeResolver resolver_;
    // Declared after the resolver it points to, so the system resolver is put back before that one
    // is destroyed.
    netbase::ScopedSystemResolver scope_{&resolver_};
    std::shared_ptr<FakeIcmpNetwork> net_ = FakeIcmpNetwork::Make();
};

TEST_F(IcmpTesterClose, CloseDuringAWaitEndsTheTestAtOnceWithNoFurtherEcho)
{
    struct Case {
        const char* name;
        FakeIcmpNetwork::Host host;
        uint32_t interval_ms;
    };
    // The first host never answers, so the test sits in the 5000 ms reply time-out; the second
    // answers, and the test sits in the 5000 ms pause.
    const Case cases[] = {
        {"waiting for a reply", CloseHostWith([](auto& h) { h.silent = true; }), 0},
        {"pausing between echoes", {}, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new network for each case, so its request count starts at 0.
        net_ = FakeIcmpNetwork::Make();
        net_->SetHost(kCloseHost, c.host);
        // The factory holds its own shared pointer to the network, so it does not depend on the
        // member being replaced later.
        net_icmp_tester t([net = net_] { return net->MakeSocket(IcmpSocketForm::kPing); });
        ASSERT_TRUE(t.create());
        std::thread closer([&] {
            // The request is seen before ping_test has settled into its wait, hence the extra 20
            // ms. If no request comes within 5 s the tester is closed all the same, so the test
            // still ends.
            if (WaitForRequests(1)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            t.close();
        });
        net_icmp_ping_test_report r;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(t.ping_test("echo.test", 10, 32, c.interval_ms, 5000, 60000, &r), kIcmpTestNoContext);
        // The thread uses `t` by reference and must be finished before the tester goes out of
        // scope.
        closer.join();
        // Both waits would last 5 s, so ending within 3 s shows that the close cut them short.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(net_->RequestsTo(kCloseHost), 1);
        // The tester stays closed: no new context, no test.
        EXPECT_FALSE(t.create());
        // Once a context has been closed the answer is "no context", and the request count stays
        // at 1.
        EXPECT_EQ(t.ping_test("echo.test", 1, 32, 0, 100, 1000, &r), kIcmpTestNoContext);
        EXPECT_EQ(net_->RequestsTo(kCloseHost), 1);
    }
}

TEST_F(IcmpTesterClose, CloseBeforeTheTestSendsNothingAndWithoutAContextDoesNothing)
{
    net_->SetHost(kCloseHost, {});
    net_icmp_tester idle([net = net_] { return net->MakeSocket(IcmpSocketForm::kRaw); });
    idle.close();
    ASSERT_TRUE(idle.create()) << "a close without a context leaves the tester as it was";
    net_icmp_ping_test_report r;
    EXPECT_EQ(idle.ping_test(kCloseHost, 1, 8, 0, 500, 1000, &r), 0);
    // This close does have a context and is therefore final, unlike the first one. The single
    // request counted below belongs to the test that ran between the two.
    idle.close();
    EXPECT_EQ(idle.ping_test(kCloseHost, 1, 8, 0, 500, 1000, &r), kIcmpTestNoContext);
    EXPECT_EQ(net_->RequestsTo(kCloseHost), 1);
}

}  // namespace
