/*
 * Exercises the fake TUN device through the ITunDevice interface while the test plays the other
 * end through FakeTunControl. The control injects packets for the device to read, takes those it
 * wrote, makes chosen steps fail and records the settings applied. The fixture builds a fresh pair
 * for each of its tests, and the device must be opened before packets can pass. MaskPrefixLength
 * is checked here too, without a device.
 */
#include "platform/tun/fake_tun.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "testing/netlab/packets.h"

namespace zv::platform {
namespace {

using zv_test::Ip;

// Counting bytes that tell packets apart: bytes(3, 7) is 7, 8, 9, and values wrap to 0 after 255.
std::vector<uint8_t> bytes(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

class FakeTunTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeTunControl> control = std::make_shared<FakeTunControl>();
    // Has to be declared after control, since members are initialised in order and this one calls
    // it.
    std::unique_ptr<ITunDevice> dev = control->Maker()();
};

TEST(MaskPrefixLength, OnlyContiguousMasksHaveOne)
{
    const struct {
        const char* mask;
        int prefix;
    } cases[] = {{"255.255.255.0", 24}, {"255.0.0.0", 8}, {"0.0.0.0", 0}, {"255.255.255.255", 32},
                 {"255.255.255.254", 31}, {"255.0.255.0", -1}, {"0.255.255.255", -1}, {"255.255.255.253", -1}};
    for (const auto& c : cases) EXPECT_EQ(MaskPrefixLength(Ip(c.mask)), c.prefix) << c.mask;
}

TEST_F(FakeTunTest, OpensUnitsFromThePatternAndRecordsTheSettings)
{
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    EXPECT_FALSE(dev->Open(TunMode::kTun, "utun%d")) << "already open";
    EXPECT_EQ(dev->Name(), "utun0");
    EXPECT_TRUE(dev->SetNonBlocking());
    EXPECT_TRUE(dev->SetAddress(Ip("10.1.2.3"), Ip("255.255.0.0")));
    // The refused call must leave the earlier setting alone: the record below still holds
    // 255.255.0.0.
    EXPECT_FALSE(dev->SetAddress(Ip("10.1.2.3"), Ip("255.0.255.0"))) << "non-contiguous mask";
    EXPECT_TRUE(dev->SetMtu(1300));
    EXPECT_TRUE(dev->SetUp());
    FakeTunControl::Record r = control->record();
    EXPECT_EQ(r.name, "utun0");
    EXPECT_EQ(r.addr, Ip("10.1.2.3"));
    EXPECT_EQ(r.mask, Ip("255.255.0.0"));
    EXPECT_EQ(r.mtu, 1300u);
    EXPECT_TRUE(r.up);
    EXPECT_TRUE(r.nonblocking);
    dev->Close();
    EXPECT_TRUE(dev->Name().empty());
    EXPECT_EQ(dev->Fd(), -1);
    EXPECT_FALSE(control->is_open());
    ASSERT_TRUE(dev->Open(TunMode::kTap, "utun%d"));
    // The unit number counts up over the life of the control, so a reopened device gets utun1 and
    // not utun0 again.
    EXPECT_EQ(dev->Name(), "utun1");
    EXPECT_EQ(control->record().mode, TunMode::kTap);
}

TEST_F(FakeTunTest, EveryStepCanFail)
{
    const FakeTunStep steps[] = {FakeTunStep::kNonBlock, FakeTunStep::kAddress, FakeTunStep::kMtu, FakeTunStep::kUp};
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    for (FakeTunStep s : steps) {
        control->Fail(s);
        // The chain stops at the first refusal, so one failing step makes the whole expression
        // false, whichever step it is. The fault is cleared before the next round so that only one
        // is active at a time.
        EXPECT_FALSE(dev->SetNonBlocking() && dev->SetAddress(Ip("10.0.0.1"), Ip("255.0.0.0")) && dev->SetMtu(1400) &&
                     dev->SetUp());
        control->Fail(s, false);
    }
    dev->Close();
    control->Fail(FakeTunStep::kOpen);
    EXPECT_FALSE(dev->Open(TunMode::kTun, "utun%d"));
    control->Fail(FakeTunStep::kOpen, false);
    EXPECT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
}

TEST_F(FakeTunTest, ReadsABatchIntoHeadroomUntilNothingIsWaiting)
{
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    EXPECT_EQ(dev->Wait(0), TunWait::kTimeout);
    // Lengths 20, 21 and 22 with first bytes 0, 1 and 2, so a swapped or mixed-up packet would
    // show.
    for (uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(control->Inject(bytes(20 + i, i)));
    ASSERT_EQ(dev->Wait(1000), TunWait::kReadable);
    std::array<std::array<uint8_t, 64>, 8> store{};
    std::array<std::span<uint8_t>, 8> bufs;
    for (size_t i = 0; i < bufs.size(); ++i) bufs[i] = store[i];
    std::array<size_t, 8> sizes{};
    ASSERT_EQ(dev->Read(bufs, sizes, 4), 3);
    for (uint8_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sizes[i], 20u + i);
        EXPECT_EQ(std::vector<uint8_t>(store[i].begin() + 4, store[i].begin() + 4 + sizes[i]), bytes(20 + i, i));
        EXPECT_EQ(store[i][0], 0) << "headroom untouched";
    }
    // A drained device gives 0, not -1: having nothing to read is no error.
    EXPECT_EQ(dev->Read(bufs, sizes, 4), 0);
}

TEST_F(FakeTunTest, AShortBufferCutsThePacketAsTheKernelDoes)
{
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    ASSERT_TRUE(control->Inject(bytes(100, 0)));
    std::array<uint8_t, 40> store{};
    std::span<uint8_t> buf[1] = {store};
    size_t size[1] = {};
    // The 100-byte packet fills the 40-byte buffer and the other 60 bytes are gone; the reported
    // size is what was stored, not the original length.
    ASSERT_EQ(dev->Read(buf, size, 0), 1);
    EXPECT_EQ(size[0], 40u) << "callers must size buffers for the MTU";
}

TEST_F(FakeTunTest, WritesEachPacketFromItsOffsetAndReportsFailures)
{
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    std::vector<uint8_t> a = bytes(30, 1), b = bytes(50, 7);
    std::span<const uint8_t> pkts[2] = {a, b};
    // Starts at -1 so that the check for 0 proves a successful Write sets it.
    int err = -1;
    // The first 4 bytes of each packet are headroom and are not sent: 30 bytes go out as 26 and 50
    // as 46.
    EXPECT_EQ(dev->Write(pkts, 4, &err), 2);
    EXPECT_EQ(err, 0);
    std::vector<uint8_t> got;
    ASSERT_TRUE(control->Take(got, 1000));
    EXPECT_EQ(got, std::vector<uint8_t>(a.begin() + 4, a.end()));
    ASSERT_TRUE(control->Take(got, 1000));
    EXPECT_EQ(got, std::vector<uint8_t>(b.begin() + 4, b.end()));

    control->Fail(FakeTunStep::kWrite);
    EXPECT_EQ(dev->Write(pkts, 4, &err), 0);
    EXPECT_EQ(err, EIO);
    control->Fail(FakeTunStep::kWrite, false);
    control->Fail(FakeTunStep::kShortWrite);
    EXPECT_EQ(dev->Write(pkts, 4, &err), 0);
    EXPECT_EQ(err, EIO) << "a short write is a failure";
    EXPECT_EQ(control->record().writes, 4u);
}

TEST_F(FakeTunTest, InterruptWakesAWaiterAtOnceAndStays)
{
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    TunWait seen = TunWait::kTimeout;
    std::thread waiter([&] { seen = dev->Wait(60000); });
    // May run before or after the thread enters Wait. Both orders must end the wait, because the
    // interrupt stays set until the device is closed.
    dev->Interrupt();
    // Joining comes before seen is read, since the thread writes it without a lock.
    waiter.join();
    EXPECT_EQ(seen, TunWait::kInterrupted);
    EXPECT_EQ(dev->Wait(60000), TunWait::kInterrupted);
    // False means the sleep was cut short; after the reopening below, true means the full time
    // passed.
    EXPECT_FALSE(dev->Sleep(60000));
    dev->Close();
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    EXPECT_EQ(dev->Wait(0), TunWait::kTimeout) << "a reopened device starts clear";
    EXPECT_TRUE(dev->Sleep(1));
}

TEST_F(FakeTunTest, AGoneTestEndIsAReadError)
{
    ASSERT_TRUE(dev->Open(TunMode::kTun, "utun%d"));
    control->Hangup();
    std::array<uint8_t, 64> store{};
    std::span<uint8_t> buf[1] = {store};
    size_t size[1] = {};
    // A hangup counts as readable, so a waiting reader wakes and learns of it from Read, which
    // gives -1 instead of the 0 of an idle device.
    EXPECT_EQ(dev->Wait(1000), TunWait::kReadable);
    EXPECT_EQ(dev->Read(buf, size, 0), -1);
}

}  // namespace
}  // namespace zv::platform
