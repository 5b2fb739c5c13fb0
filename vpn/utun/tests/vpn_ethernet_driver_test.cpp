/*
 * Runs VpnNLEthernetDriver against a fake tunnel device and checks its traffic both ways. A packet
 * injected into the device is picked up by the reader thread and handed on at once or through a
 * queue and the sender thread; in tun mode it gains an Ethernet header, then it passes the added
 * listeners and ends at the main one. WriteFrame goes the other way, past the listeners to the
 * device, and drops the header in tun mode. Results appear on other threads, so tests wait for
 * frames or counters before comparing. Settings such as allocators and read waits are made between
 * Make and Start.
 */
#include "vpn/utun/vpn_ethernet_driver.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/burst.h"
#include "base/frame_buffer.h"
#include "core/other/global.h"
#include "testing/fakes/failing_alloctor.h"
#include "vpn/utun/tests/driver_fixture.h"

namespace zv_test {
namespace {

using zv::platform::FakeTunStep;

TEST_F(DriverTest, RunConfiguresTheDeviceAndPublishesItsName)
{
    ASSERT_TRUE(Start());
    auto r = control->record();
    EXPECT_EQ(r.pattern, "utun%d") << "the kernel picks the unit";
    EXPECT_EQ(r.mode, zv::platform::TunMode::kTun);
    EXPECT_EQ(r.addr, Ip("10.0.0.5"));
    EXPECT_EQ(r.mask, Ip("255.255.255.0"));
    EXPECT_EQ(r.mtu, 1300u);
    EXPECT_TRUE(r.up);
    EXPECT_TRUE(r.nonblocking);
    EXPECT_EQ(g_strVncName, r.name);
    EXPECT_EQ(driver->GetPlatformDriver()->GetName(), r.name);
    EXPECT_EQ(driver->GetPlatformDriver()->GetThreadName(), "mac_vnc_reader");
    // A second Run while the device is up is refused and leaves the first one working: the stop
    // below still finds a device to close.
    EXPECT_FALSE(driver->GetPlatformDriver()->Run(Mac(kSelfMac), nullptr, "x", 1300));
    EXPECT_TRUE(logged_has("virtual net card aleady create"));
    EXPECT_TRUE(driver->Stop());
    EXPECT_FALSE(control->is_open());
    EXPECT_TRUE(driver->GetPlatformDriver()->GetName().empty());
    EXPECT_TRUE(Start()) << "runs again after a stop";
}

TEST_F(DriverTest, AFailingStepFailsRunAndReleasesTheDevice)
{
    const struct {
        FakeTunStep step;
        const char* log;
    } cases[] = {
        {FakeTunStep::kOpen, "[VirtualNetCard] create utun failed"},
        {FakeTunStep::kNonBlock, "[VirtualNetCard] set nonblock failed"},
        {FakeTunStep::kAddress, "set virtual net card ip address failed"},
        {FakeTunStep::kMtu, "set virtual net card mtu failed"},
        {FakeTunStep::kUp, "set virtual net card up failed"},
    };
    for (const auto& c : cases) {
        // A new driver for each case, so a step that fails is met by a driver that has never run.
        // The steps after kOpen fail with the device already open, which is why is_open is checked
        // below.
        Make(true);
        control->Fail(c.step);
        EXPECT_FALSE(Start()) << c.log;
        // The fault stays set until cleared; left on, it would spoil the next case.
        control->Fail(c.step, false);
        EXPECT_TRUE(logged_has(c.log)) << c.log;
        EXPECT_FALSE(control->is_open()) << c.log;
        EXPECT_FALSE(driver->GetPlatformDriver()->IsRunning()) << c.log;
        EXPECT_TRUE(driver->Stop());
        driver.reset();
    }
}

TEST_F(DriverTest, StopBeforeRunIsHarmless)
{
    Make(true);
    EXPECT_TRUE(driver->Stop());
    EXPECT_TRUE(driver->Stop());
    EXPECT_TRUE(logged_has("[VpnNLEthernetDriver] stop recv thread end"));
}

TEST_F(DriverTest, StopWakesAReaderThatWouldWaitAnHour)
{
    Make(true);
    // The wait is in milliseconds and has to be set before the reader starts. With an hour to go,
    // a timeout cannot end the wait during the test, so a stop that returns must have woken the
    // reader.
    driver->GetPlatformDriver()->SetReadWait(3600 * 1000);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Eventually([&] { return driver->GetPlatformDriver()->IsRunning(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it enter its wait
    EXPECT_TRUE(driver->Stop());  // would hang the suite if the wait were not interrupted
    EXPECT_FALSE(driver->GetPlatformDriver()->IsRunning());
}

TEST_F(DriverTest, HostPacketBecomesAFrameForTheOwningMember)
{
    ASSERT_TRUE(Start());
    const struct {
        const char* dst;
        const char* why;
    } cases[] = {{"10.0.0.2", "the member's own address"},
                 {"192.168.7.44", "inside the member's LAN subnet"},
                 {"198.19.3.4", "a bypass route whose gateway is the member"}};
    size_t n = 0;
    for (const auto& c : cases) {
        const Bytes pkt = HostPacket(c.dst);
        ASSERT_TRUE(control->Inject(pkt));
        // main keeps the frames of earlier cases, so the count to wait for grows by one each time
        // and the newest frame is at the back.
        ASSERT_TRUE(main.WaitFrames(++n)) << c.why;
        const Bytes f = main.frames().back();
        // The 14 bytes are the Ethernet header built in front of the packet: the owner's MAC, a
        // zero source and type 0x0800.
        ASSERT_EQ(f.size(), pkt.size() + 14) << c.why;
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(kMemberMac, kMemberMac + 6)) << c.why;
        EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), Bytes(6, 0)) << "the adapter MAC stays zero";
        EXPECT_EQ(Be16(&f[12]), 0x0800);
        EXPECT_EQ(Bytes(f.begin() + 14, f.end()), pkt) << c.why;
    }
    EXPECT_EQ(driver->GetCounters().delivered, 3u);
}

TEST_F(DriverTest, TheGatewaySerialNumberIsTheLastResort)
{
    Make(true);
    // No member, subnet or route in the directory covers the destination below, so the driver
    // falls back on the member with this serial number.
    driver->SetGatewaySN("SN-A");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(control->Inject(HostPacket("8.8.4.4")));
    ASSERT_TRUE(main.WaitFrames(1));
    const Bytes f = main.frames()[0];
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(kMemberMac, kMemberMac + 6));
}

TEST_F(DriverTest, UndeliverablePacketsAreDroppedOneByOne)
{
    ASSERT_TRUE(Start());
    Bytes short16 = HostPacket("10.0.0.2");
    short16.resize(16);  // 20 bytes with the family: queued, then too short for a destination
    Bytes short15 = short16;
    short15.resize(15);  // 19 with the family: refused before the queue
    // Five packets go in. The 19-byte one is refused before it is counted as queued or at_once, so
    // those two add up to 4. Of these, the 20-byte one and the IPv6 one are invalid, which makes 3
    // with the first, one has no owner, and the last is delivered. As order is kept, its arrival
    // means the others were dealt with.
    ASSERT_TRUE(control->Inject(short15));
    ASSERT_TRUE(control->Inject(short16));
    ASSERT_TRUE(control->Inject(Ipv6()));
    ASSERT_TRUE(control->Inject(HostPacket("10.9.9.9")));
    ASSERT_TRUE(control->Inject(HostPacket("10.0.0.2")));
    ASSERT_TRUE(main.WaitFrames(1));
    // The reader counts a batch after handing it on, so the sender may be ahead of it.
    // A packet read alone after a pause is handled on the reader's thread instead of queued.
    ASSERT_TRUE(Eventually([&] {
        const VncDriverCounters n = driver->GetCounters();
        return n.no_destination == 1 && n.queued + n.at_once == 4 && n.invalid == 3;
    }));
    const VncDriverCounters c = driver->GetCounters();
    EXPECT_EQ(c.invalid, 3u) << "19 bytes, 20 bytes and the IPv6 packet";
    EXPECT_EQ(c.queued + c.at_once, 4u);
    EXPECT_EQ(main.frames().size(), 1u) << "only the deliverable packet arrives";
    EXPECT_TRUE(logged_has("[VpnNLEthernetDriver] receive invalid ip packet(tun) from driver"));
    EXPECT_TRUE(logged_has("[VpnNLEthernetDriver::SendThread] receive 30 protocol family package"));
    EXPECT_TRUE(logged_has("[VpnNLEthernetDriver::SendThread] can not find dest IP(10.9.9.9) mac when send tun frame"));
}

TEST_F(DriverTest, FramesFromMembersReachTheDeviceWithoutTheirEthernetHeader)
{
    ASSERT_TRUE(Start());
    const Bytes ip = Ipv4(Ip("10.0.0.2"), Ip("10.0.0.5"), 1, Icmp(0, 1, 1, 16));
    Bytes frame = Ethernet(kZeroMacBytes, kMemberMac, 0x0800, ip);
    CRefObj<IBuffer> buf = cpy2buf(frame.data(), frame.size());
    // The two overloads, buffer and raw pointer, have to put the same bytes on the device.
    ASSERT_TRUE(driver->WriteFrame(buf.get()));
    ASSERT_TRUE(driver->WriteFrame(reinterpret_cast<const char*>(frame.data()), static_cast<unsigned>(frame.size())));
    Bytes got;
    ASSERT_TRUE(control->Take(got, 1000));
    EXPECT_EQ(got, ip);
    ASSERT_TRUE(control->Take(got, 1000));
    EXPECT_EQ(got, ip);
    // Removing the header must not show in the buffer, because the caller still owns it and may
    // use it again.
    EXPECT_EQ(Bytes(buf->GetPointer(), buf->GetPointer() + buf->GetSize()), frame) << "the caller's frame is unchanged";
}

TEST_F(DriverTest, WriteFrameEdgeCases)
{
    Make(true);
    RecordingListener filter;
    driver->AddEventListener(&filter);
    ASSERT_TRUE(Start());
    // One byte of payload is the least that can be written: 15 bytes pass, while a bare 14-byte
    // header is rejected.
    Bytes f15 = Ethernet(kZeroMacBytes, kMemberMac, 0x0800, {0x45});
    Bytes f14 = Ethernet(kZeroMacBytes, kMemberMac, 0x0800, {});
    Bytes arp = ArpFrame(kMemberMac, Ip("10.0.0.2"), Ip("10.0.0.5"));
    // The same checks run once through the buffer overload and once through the raw one.
    for (int raw = 0; raw < 2; ++raw) {
        auto write = [&](Bytes& f) {
            if (raw) return driver->WriteFrame(reinterpret_cast<const char*>(f.data()), static_cast<unsigned>(f.size()));
            CRefObj<IBuffer> b = cpy2buf(f.data(), f.size());
            return driver->WriteFrame(b.get());
        };
        EXPECT_TRUE(write(f15));
        Bytes got;
        ASSERT_TRUE(control->Take(got, 1000));
        EXPECT_EQ(got, Bytes{0x45}) << "one byte on the device";
        EXPECT_EQ(filter.writes().back(), f15) << "the Ethernet frame to the filters, as in tap mode";
        EXPECT_FALSE(write(f14));
        EXPECT_FALSE(write(arp));
    }
    // The log shows the type as read from memory on a little-endian host, so ARP's 0x0806 appears
    // as 0x0608 and IPv4's 0x0800 as 0x0008.
    EXPECT_TRUE(logged_has("[VpnNLEthernetDriver] receive 0x0608 protocol ethernet package, but only support "
                           "IP(0x0008) package to write into tun"));
    filter.allow_write = false;
    CRefObj<IBuffer> b = cpy2buf(f15.data(), f15.size());
    EXPECT_FALSE(driver->WriteFrame(b.get()));
    EXPECT_EQ(control->TakeAll().size(), 0u) << "a refusing filter stops the write";
    EXPECT_EQ(driver->GetCounters().write_cancelled, 1u);
    // The filter is a local and the driver belongs to the fixture, so it has to be removed before
    // it goes out of scope.
    driver->RemoveEventListener(&filter);
    // The state dump shows the frames given up on.
    std::ostringstream os;
    driver->Debug(os);
    // Two rounds with the empty frame and the ARP frame make 4 rejected. The refusal by the filter
    // is counted apart, as cancelled.
    EXPECT_NE(os.str().find("\nwrite rejected : 4\n"), std::string::npos) << os.str();
    EXPECT_NE(os.str().find("\nwrite cancelled : 1\n"), std::string::npos) << os.str();
}

TEST_F(DriverTest, AFailedDeviceWriteIsCountedAndReported)
{
    ASSERT_TRUE(Start());
    Bytes f = Ethernet(kZeroMacBytes, kMemberMac, 0x0800, HostPacket("10.0.0.5"));
    // A write the device takes in part counts the same as one it refuses. One of each gives 2
    // failures, both in the driver's own count and in the device's, and write_packets counts the
    // one that succeeded.
    const FakeTunStep steps[] = {FakeTunStep::kWrite, FakeTunStep::kShortWrite};
    for (FakeTunStep s : steps) {
        control->Fail(s);
        EXPECT_FALSE(driver->WriteFrame(reinterpret_cast<const char*>(f.data()), static_cast<unsigned>(f.size())));
        control->Fail(s, false);
    }
    EXPECT_TRUE(driver->WriteFrame(reinterpret_cast<const char*>(f.data()), static_cast<unsigned>(f.size())));
    const VncDriverCounters c = driver->GetCounters();
    EXPECT_EQ(c.write_failed, 2u);
    EXPECT_EQ(c.device.write_failed, 2u);
    EXPECT_EQ(c.device.write_packets, 1u);
    EXPECT_TRUE(logged_has("[CEthernetDriver] write virtual net card failed"));
    std::ostringstream os;
    driver->Debug(os);
    EXPECT_NE(os.str().find("\nwrite failed : 2\n"), std::string::npos) << os.str();
    EXPECT_NE(os.str().find("\ndevice write failed : 2\n"), std::string::npos) << os.str();
}

TEST_F(DriverTest, FramesOfABurstReachTheDeviceWhenItEndsInOrder)
{
    ASSERT_TRUE(Start());
    std::vector<Bytes> packets;
    {
        // Inside a burst WriteFrame returns true before anything is on the device; the burst's
        // destructor does the writing. Frames written here therefore have to be copied, which the
        // wiping of each one after its call puts to the test.
        zv::Burst burst;
        for (uint16_t i = 0; i < 3; ++i) {
            packets.push_back(Ipv4(Ip("10.0.0.2"), Ip("10.0.0.5"), 1, Icmp(0, 1, i, 16)));
            Bytes frame = Ethernet(kZeroMacBytes, kMemberMac, 0x0800, packets.back());
            ASSERT_TRUE(driver->WriteFrame(reinterpret_cast<const char*>(frame.data()), static_cast<unsigned>(frame.size())));
            // The caller's frame may change once the call is back.
            std::fill(frame.begin(), frame.end(), 0);
        }
        EXPECT_TRUE(control->TakeAll().empty()) << "held till the burst ends";
    }
    EXPECT_EQ(control->TakeAll(), packets);
    EXPECT_EQ(driver->GetCounters().device.write_packets, 3u);

    // Frames whose bytes the burst's opener keeps to its end go out from
    // where they lie; the others, beside them, are still copied.
    {
        std::vector<Bytes> kept;  // goes after the burst (its buffers move with it, never copied)
        zv::Burst burst;
        for (uint16_t i = 0; i < 4; ++i) {
            Bytes frame = Ethernet(kZeroMacBytes, kMemberMac, 0x0800, packets[i % 3]);
            if (i % 2 == 0) {
                // Growing kept moves the inner vectors but not their heap blocks, so a pointer
                // registered with Lasting stays good. Declared before the burst, kept is destroyed
                // after it, and the burst's last write still finds the bytes.
                kept.push_back(frame);
                zv::Burst::Lasting(kept.back().data(), kept.back().size());
                ASSERT_TRUE(driver->WriteFrame(reinterpret_cast<const char*>(kept.back().data()),
                                               static_cast<unsigned>(kept.back().size())));
            } else {
                ASSERT_TRUE(driver->WriteFrame(reinterpret_cast<const char*>(frame.data()),
                                               static_cast<unsigned>(frame.size())));
                std::fill(frame.begin(), frame.end(), 0);
            }
        }
    }
    // Copied and uncopied frames mix in one batch without changing places: i % 3 gives packets 0,
    // 1, 2 and 0.
    EXPECT_EQ(control->TakeAll(), (std::vector<Bytes>{packets[0], packets[1], packets[2], packets[0]}));

    // A failed batch is counted packet by packet; a driver let go of in the
    // middle of a burst is written to (or fails) without harm.
    Bytes frame = Ethernet(kZeroMacBytes, kMemberMac, 0x0800, packets[0]);
    {
        zv::Burst burst;
        control->Fail(FakeTunStep::kWrite);
        // The results are not checked: the device is not touched until the burst ends, so the call
        // cannot report its failure. The fault is cleared after the closing brace for the same
        // reason, and the one failed batch of two packets counts as 2.
        driver->WriteFrame(reinterpret_cast<const char*>(frame.data()), static_cast<unsigned>(frame.size()));
        driver->WriteFrame(reinterpret_cast<const char*>(frame.data()), static_cast<unsigned>(frame.size()));
    }
    control->Fail(FakeTunStep::kWrite, false);
    EXPECT_EQ(driver->GetCounters().device.write_failed, 2u);
    {
        zv::Burst burst;
        driver->WriteFrame(reinterpret_cast<const char*>(frame.data()), static_cast<unsigned>(frame.size()));
        // The frame is still held when the driver stops and is destroyed, so the end of the burst
        // must not lean on a driver that is gone.
        driver->Stop();
        driver.reset();
    }
    EXPECT_TRUE(control->TakeAll().empty());
}

TEST_F(DriverTest, NoDeviceNoWrite)
{
    Make(true);
    Bytes f = Ethernet(kZeroMacBytes, kMemberMac, 0x0800, HostPacket("10.0.0.5"));
    EXPECT_FALSE(driver->WriteFrame(reinterpret_cast<const char*>(f.data()), static_cast<unsigned>(f.size())));
    // The platform driver refuses by itself too, not just through the check in WriteFrame.
    EXPECT_FALSE(driver->GetPlatformDriver()->RenderFrame(reinterpret_cast<const char*>(f.data()), 20));
}

TEST_F(DriverTest, TheQueueStopsAt4096AndCountsTheRest)
{
    std::mutex gate;
    std::atomic<bool> entered{false};
    gate.lock();
    // The callback runs on the thread that delivers the frame. The test thread holds gate, so the
    // sender stops in its first delivery and takes nothing more from the queue.
    main.on_read = [&] {
        if (!entered.exchange(true)) {
            std::lock_guard g(gate);  // holds the sender on the first frame
        }
    };
    ASSERT_TRUE(Start());
    const Bytes first = WithFamily(2, HostPacket("10.0.0.2"));
    // Two read together go to the sender, which takes both and holds on the
    // first; everything after them queues.
    std::vector<CRefObj<IBuffer>> two;
    // Two and not one: a lone packet would be delivered on this very thread, which would then wait
    // for the gate it holds itself.
    for (int i = 0; i < 2; ++i) two.push_back(cpy2buf(first.data(), first.size()));
    driver->OnNewFrames(two);
    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
    const size_t flood = 5000;
    // The sender has already taken both earlier packets, so the whole queue is free. Of 5000
    // packets 4096 fit and 904 are counted as queue_full; with the first two, queued is 4098.
    for (size_t i = 0; i < flood; ++i)
        driver->OnNewFrame(reinterpret_cast<const char*>(first.data()), static_cast<unsigned>(first.size()));
    EXPECT_EQ(driver->QueueSize(), VpnNLEthernetDriver::kMaxQueue);
    VncDriverCounters c = driver->GetCounters();
    EXPECT_EQ(c.queue_full, flood - VpnNLEthernetDriver::kMaxQueue);
    EXPECT_EQ(c.queued, 2 + VpnNLEthernetDriver::kMaxQueue);
    EXPECT_EQ(c.at_once, 0u) << "nothing passes packets still waiting";
    EXPECT_TRUE(logged_has("[VpnNLEthernetDriver] send queue full"));
    gate.unlock();
    ASSERT_TRUE(main.WaitFrames(2 + VpnNLEthernetDriver::kMaxQueue, 60000));
    EXPECT_EQ(driver->GetCounters().delivered, 2 + VpnNLEthernetDriver::kMaxQueue);
}

// A lone packet read while nothing waits for the sender is handed on before
// the read returns, on the reader's thread and outside any burst; packets
// read together go to the sender thread, which hands them on inside one
// burst; the order read is the order handed on.
TEST_F(DriverTest, ALonePacketIsHandedOnAtOnceAndABatchOnTheSenderInOneBurst)
{
    std::mutex m;
    std::vector<std::pair<std::thread::id, bool>> seen;  // thread, inside a burst
    main.on_read = [&] {
        std::lock_guard l(m);
        seen.emplace_back(std::this_thread::get_id(), zv::Burst::Open());
    };
    ASSERT_TRUE(Start());
    const Bytes lone = WithFamily(2, HostPacket("10.0.0.2", 11));
    // The test thread plays the reader here. Nothing is waiting, so the packet takes the direct
    // way and seen is filled before the call returns.
    driver->OnNewFrame(reinterpret_cast<const char*>(lone.data()), static_cast<unsigned>(lone.size()));
    {
        std::lock_guard l(m);
        ASSERT_EQ(seen.size(), 1u) << "handed on before OnNewFrame returned";
        EXPECT_EQ(seen[0].first, std::this_thread::get_id());
        EXPECT_FALSE(seen[0].second);
    }
    std::vector<CRefObj<IBuffer>> batch;
    for (size_t i = 0; i < 5; ++i) {
        const Bytes p = WithFamily(2, HostPacket("10.0.0.2", 20 + i));
        batch.push_back(cpy2buf(p.data(), p.size()));
    }
    driver->OnNewFrames(batch);
    ASSERT_TRUE(main.WaitFrames(6));
    {
        std::lock_guard l(m);
        ASSERT_EQ(seen.size(), 6u);
        for (size_t i = 1; i < 6; ++i) {
            EXPECT_NE(seen[i].first, std::this_thread::get_id()) << i;
            EXPECT_TRUE(seen[i].second) << i;
        }
    }
    const std::vector<Bytes> frames = main.frames();
    // Each packet has its own payload length, so the sizes prove the order: 14 + 20 + 8 + 11 = 53
    // for the lone one, then 62 to 66 for the batch.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(frames[i].size(), 14 + 20 + 8 + (i == 0 ? 11 : 20 + i - 1)) << i;
    const VncDriverCounters c = driver->GetCounters();
    EXPECT_EQ(c.at_once, 1u);
    EXPECT_EQ(c.queued, 5u);
    EXPECT_EQ(c.delivered, 6u);
}

TEST_F(DriverTest, OneFailedReadBufferDropsOnePacketAndTheNextPasses)
{
    Make(true);
    CRefObj<FailingAlloctor> alloc(new FailingAlloctor(CRefObj<IMemAlloctor>(new CFrameAlloctor(30, 2048))));
    // The allocator has to be in place before Start, so that the reader takes its first buffer
    // from it.
    driver->GetPlatformDriver()->SetAlloctor(CRefObj<IMemAlloctor>(alloc.get()));
    ASSERT_TRUE(Start());
    // Nothing was read yet, so the reader holds no buffer: its first request fails.
    alloc->FailNext(1);
    ASSERT_TRUE(control->Inject(HostPacket("10.0.0.2")));
    // Waiting for the counter before the next injection ties the failure to the first packet. The
    // second, with its 40 bytes of payload, can then be told apart by size.
    ASSERT_TRUE(Eventually([&] { return driver->GetCounters().device.read_no_buffer == 1; }));
    ASSERT_TRUE(control->Inject(HostPacket("10.0.0.2", 40)));
    ASSERT_TRUE(main.WaitFrames(1));
    EXPECT_EQ(main.frames().size(), 1u);
    EXPECT_EQ(main.frames()[0].size(), 14u + 20 + 8 + 40) << "the next packet passes whole";
    EXPECT_EQ(alloc->refused(), 1u);
    EXPECT_TRUE(logged_has("[VpnNLEthernetDriver::SendThread] malloc tap IBuffer failed"));
}

TEST_F(DriverTest, OneFailedConversionBufferDropsOneFrameAndTheSenderGoesOn)
{
    Make(true);
    CRefObj<FailingAlloctor> alloc(new FailingAlloctor(g_pMemAlloctor));
    driver->SetAlloctor(CRefObj<IMemAlloctor>(alloc.get()));
    ASSERT_TRUE(Start());
    // Plain buffers have no headroom, so the sender converts into a new one.
    const Bytes pkt = WithFamily(2, HostPacket("10.0.0.2"));
    alloc->FailNext(1);
    // The first packet finds no buffer and is lost, the second gets one, so a single frame arrives
    // and no_buffer is 1.
    for (int i = 0; i < 2; ++i) {
        CRefObj<IBuffer> plain = cpy2buf(pkt.data(), pkt.size());
        driver->OnNewFrame(plain.get());
    }
    ASSERT_TRUE(main.WaitFrames(1));
    ASSERT_TRUE(Eventually([&] { return driver->GetCounters().no_buffer == 1; }));
    // The 4 family bytes go and 14 of Ethernet header come, which adds 10.
    EXPECT_EQ(main.frames()[0].size(), pkt.size() + 10);
    EXPECT_TRUE(logged_has("[VpnNLEthernetDriver::SendThread] malloc tap IBuffer failed"));
    const Bytes again = WithFamily(2, HostPacket("10.0.0.2", 8));
    // Inject takes the bare packet, so the family bytes are cut off again.
    ASSERT_TRUE(control->Inject(Bytes(again.begin() + 4, again.end())));
    ASSERT_TRUE(main.WaitFrames(2)) << "the sender thread is still running";
}

// The first wake-up after an idle spell takes one packet, as a lone one
// would be; the wake-ups right behind it drain up to 64 each.
TEST_F(DriverTest, AWakeUpDrainsUpTo64Packets)
{
    Make(true);
    // With a 10 ms wait, a reader that was already waiting when Hold is set comes back soon and
    // enters a held wait; the 30 ms sleep leaves room for that. The 100 packets then gather unseen
    // and are all there when the hold ends.
    driver->GetPlatformDriver()->SetReadWait(10);
    ASSERT_TRUE(Start());
    control->Hold(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the reader is in a held wait now
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(control->Inject(HostPacket("10.0.0.2")));
    control->Hold(false);
    ASSERT_TRUE(main.WaitFrames(100));
    const EthernetDriverCounters c = driver->GetCounters().device;
    EXPECT_EQ(c.read_packets, 100u);
    // 1, then 64, then the 35 left; a wake-up delayed past the lone gap on
    // a loaded machine takes one packet more on its own (a run of the CI
    // tree on two busy vCPUs saw 9). The bound is what the batches are for:
    // a reader that drained one packet a wake-up would wake 100 times.
    EXPECT_GE(c.read_wakeups, 3u);
    EXPECT_LE(c.read_wakeups, 50u);
}

TEST_F(DriverTest, APacketLongerThanTheReadBufferIsDroppedNotCut)
{
    ASSERT_TRUE(Start(true, 1300));
    // The first packet is 3028 bytes with its headers, more than the 2048-byte buffer holds. It
    // has to be dropped whole, since a cut packet would reach the member with a length that does
    // not match its header.
    ASSERT_TRUE(control->Inject(HostPacket("10.0.0.2", 3000)));
    ASSERT_TRUE(control->Inject(HostPacket("10.0.0.2", 1272)));  // 1300 bytes: fits
    ASSERT_TRUE(main.WaitFrames(1));
    EXPECT_EQ(main.frames()[0].size(), 1314u);
    EXPECT_EQ(driver->GetCounters().device.read_truncated, 1u);
    // 1300 gives the least size of 2048. The larger values follow the MTU: 9000 + 5 in tun mode,
    // where 4 bytes are the family, and 2040 + 15 in tap mode, where 14 are the Ethernet header.
    EXPECT_EQ(CEthernetDriver::ReadBufferSize(true, 1300), 2048u);
    EXPECT_EQ(CEthernetDriver::ReadBufferSize(true, 9000), 9005u);
    EXPECT_EQ(CEthernetDriver::ReadBufferSize(false, 2040), 2055u);
}

TEST_F(DriverTest, ABigMtuGetsBigEnoughBuffers)
{
    ASSERT_TRUE(Start(true, 9000));
    // 8972 + 28 bytes of headers fill the MTU exactly; 14 more for Ethernet give the 9014 below.
    ASSERT_TRUE(control->Inject(HostPacket("10.0.0.2", 8972)));
    ASSERT_TRUE(main.WaitFrames(1));
    EXPECT_EQ(main.frames()[0].size(), 9014u);
}

TEST_F(DriverTest, FiltersComeFirstAndAFalseEndsTheOffer)
{
    Make(true);
    RecordingListener a, b;
    driver->AddEventListener(&a);
    // Added twice but called once per frame, as the count of 1 below shows. a comes before b
    // because it was added first, and main is asked last.
    driver->AddEventListener(&a);  // no duplicates
    driver->AddEventListener(&b);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(control->Inject(HostPacket("10.0.0.2")));
    ASSERT_TRUE(main.WaitFrames(1));
    EXPECT_EQ(a.frames().size(), 1u);
    EXPECT_EQ(b.frames().size(), 1u);
    a.pass_read = false;
    ASSERT_TRUE(control->Inject(HostPacket("10.0.0.2")));
    ASSERT_TRUE(a.WaitFrames(2));
    // By the time a sees this third packet, the second has been fully dealt with, so the check on
    // b cannot pass merely by being early.
    ASSERT_TRUE(control->Inject(HostPacket("10.0.0.2")));
    ASSERT_TRUE(a.WaitFrames(3));
    EXPECT_EQ(b.frames().size(), 1u) << "a took the frame";
    driver->RemoveEventListener(&a);
    ASSERT_TRUE(control->Inject(HostPacket("10.0.0.2")));
    // main has 2 frames out of four packets, because a took two of them.
    ASSERT_TRUE(main.WaitFrames(2));
    EXPECT_EQ(a.frames().size(), 3u);
    EXPECT_EQ(b.frames().size(), 2u);
    driver->RemoveEventListener(&b);
}

TEST_F(DriverTest, TapModeInstallsTheAnsweringFiltersOnly)
{
    Make(false);
    ASSERT_TRUE(Start(false));
    EXPECT_EQ(control->record().mode, zv::platform::TunMode::kTap);
    // A frame that is neither ARP nor DHCP passes both filters unchanged.
    const Bytes f = Ethernet(kMemberMac, kSelfMac, 0x0800, HostPacket("10.0.0.2"));
    ASSERT_TRUE(control->Inject(f));
    // One byte less than an Ethernet header, so the driver drops it before any listener sees it.
    Bytes tiny(13, 1);
    ASSERT_TRUE(control->Inject(tiny));
    ASSERT_TRUE(main.WaitFrames(1));
    EXPECT_EQ(main.frames()[0], f);
    // The short frame may still be on its way after the first one arrived.
    EXPECT_TRUE(Eventually([&] { return logged_has("[VpnNLEthernetDriver] receive invalid ethernet packet from driver"); }));
    // Tap frames are written as they are.
    ASSERT_TRUE(driver->WriteFrame(reinterpret_cast<const char*>(f.data()), static_cast<unsigned>(f.size())));
    Bytes got;
    ASSERT_TRUE(control->Take(got, 1000));
    EXPECT_EQ(got, f);

    driver.reset();
    // The same kind of ARP request that the tap filters would answer and take now has to reach
    // main untouched. main belongs to the fixture and still holds the frame from the first driver,
    // so the new one is at index 1.
    Make(false, VNC_MODE_DLL);
    ASSERT_TRUE(Start(false));
    const Bytes arp = ArpFrame(kSelfMac, Ip("10.0.0.5"), Ip("10.0.0.2"));
    ASSERT_TRUE(control->Inject(arp));
    ASSERT_TRUE(main.WaitFrames(2));
    EXPECT_EQ(main.frames()[1], arp) << "no filters of its own in the data-link mode";
}

TEST_F(DriverTest, FixedAnswers)
{
    Make(true);
    // The driver is made but never started: these answers are the same whatever its state, and the
    // counters in the dump below are still zero.
    EXPECT_FALSE(driver->RunWithExternalFD(Mac(kSelfMac), nullptr, 3, 1300));
    EXPECT_FALSE(driver->ChangeFD(3));
    EXPECT_TRUE(logged_has("[VpnNLEthernetDriver] no support  run with external fd"));
    EXPECT_TRUE(logged_has("[VpnNLEthernetDriver] no support  change fd"));
    EXPECT_FALSE(driver->UpdateFirewallRules("x"));
    EXPECT_TRUE(logged_has("[VpnNLEthernetDriver] Firewall support is disabled, cannot update rules."));
    EXPECT_EQ(driver->GetNetworkCategory(), "");
    std::ostringstream os;
    driver->Debug(os);
    // The whole text is compared, so a new counter, another order or a changed label in Debug
    // needs a change here too.
    EXPECT_EQ(os.str(), "*****NL Ethernet debug*****\n"
                        "send queue full : 0\n"
                        "send invalid : 0\n"
                        "send no destination : 0\n"
                        "send no buffer : 0\n"
                        "write rejected : 0\n"
                        "write cancelled : 0\n"
                        "write failed : 0\n"
                        "device read errors : 0\n"
                        "device read truncated : 0\n"
                        "device read no buffer : 0\n"
                        "device write failed : 0\n");
}

}  // namespace
}  // namespace zv_test
