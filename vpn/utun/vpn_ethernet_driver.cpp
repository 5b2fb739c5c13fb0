/*
 * Moves packets between the virtual interface and the members in both directions. Device reads
 * enter through OnNewFrames, which either handles a lone packet on the spot under handle_mu_ or
 * queues the lot for the sender thread; both ways meet in Handle, and Deliver passes the finished
 * frame to the filters and the main listener. In tun mode SendTun first swaps the 4-byte family
 * prefix for an Ethernet header addressed to the member FindMac came up with. WriteFrame runs the
 * other way without the queue or handle_mu_: the filters are asked, then the device is written.
 * The queue has to be open before the device is started, and Stop closes it before the device is
 * stopped.
 */
#include "vpn/utun/vpn_ethernet_driver.h"

#include <arpa/inet.h>

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "base/burst.h"
#include "base/frame_buffer.h"
#include "base/logger/flogger.h"
#include "core/other/global.h"
#include "vpn/utun/arp_filter.h"
#include "vpn/utun/dhcp_filter.h"

namespace {

constexpr size_t kEthHeader = 14;
constexpr unsigned kTunGrowth = CEthernetDriver::kTunGrowth;

bool is_ipv4_type(const char* frame) { return frame[12] == 0x08 && frame[13] == 0x00; }

// The EtherType read as the little-endian number the warning has always shown (ARP: 0x0608).
unsigned type_as_logged(const char* frame)
{
    // The casts keep a byte such as 0x86 from being sign-extended where char is signed. IPv4 (08
    // 00) comes out as 0x0008, which is why the warnings print 8u as the type they accept.
    return static_cast<uint8_t>(frame[12]) | (unsigned{static_cast<uint8_t>(frame[13])} << 8);
}

}  // namespace

// ---------------------------------------------------------------------------
// Sender thread

VpnNLEthernetDriver::SendThread::SendThread(VpnNLEthernetDriver* owner, IMemQueryInterface* members,
                                            IBypassInterface* bypass, IVncEventListener* main)
    : owner_(owner), members_(members), bypass_(bypass), main_(main)
{
    batch_.reserve(kSendBatch);
}

VpnNLEthernetDriver::SendThread::~SendThread() { SendThread::Stop(); }

void VpnNLEthernetDriver::SendThread::Own(std::unique_ptr<IVncEventListener> filter)
{
    // The list works with the bare pointer; owned_ is what keeps the filter alive for as long as
    // the SendThread exists.
    filters_.Add(filter.get());
    owned_.push_back(std::move(filter));
}

bool VpnNLEthernetDriver::SendThread::Stop()
{
    // The close has to come before handle_mu_ is taken. The other way round, a reader could get
    // the mutex after it was released, still find the queue open and be inside Handle when Stop
    // goes on.
    queue_.close();
    // A packet the reader is handling at once is through before Stop returns;
    // the closed queue keeps the next one from being handled.
    { std::lock_guard<std::mutex> l(handle_mu_); }
    return CBaseThread::Stop(~0ul);
}

bool VpnNLEthernetDriver::SendThread::HandleAtOnce(CRefObj<IBuffer>& buf)
{
    // A cheap look first, without the mutex. The acquire pairs with the release in DropWaiting, so
    // a reader that sees 0 also sees what the sender did with the earlier packets.
    if (waiting_.load(std::memory_order_acquire) != 0) return false;
    // Only tried, so the reader goes back to reading instead of waiting out a batch. The count and
    // the queue are looked at again under the mutex, because a batch may have finished or Stop may
    // have closed the queue since the first look.
    std::unique_lock<std::mutex> l(handle_mu_, std::try_to_lock);
    if (!l.owns_lock() || waiting_.load(std::memory_order_acquire) != 0 || !queue_.is_open()) return false;
    Handle(buf);
    return true;
}

// Both callers hold handle_mu_, which is what keeps the listeners to one packet at a time.
void VpnNLEthernetDriver::SendThread::Handle(CRefObj<IBuffer>& buf)
{
    if (owner_->tun_) {
        SendTun(buf);
        return;
    }
    if (buf->GetSize() <= 13) {
        owner_->counters_.invalid.fetch_add(1, std::memory_order_relaxed);
        LOG_WARN("[VpnNLEthernetDriver::SendThread] receive invalid ethernet packet from driver");
        return;
    }
    Deliver(buf.get());
}

void VpnNLEthernetDriver::SendThread::OnBegin()
{
    SetThreadName("NLSendThread");
    timeout_ = sem_queue<CRefObj<IBuffer>>::kInfinite;
    // Run opened the queue before the reader started; a queue closed since
    // (a stop racing this start) stays closed and the loop ends at once.
}

void VpnNLEthernetDriver::SendThread::OnExit()
{
    timeout_ = 0;
    queue_.close();
}

bool VpnNLEthernetDriver::SendThread::ThreadLoop()
{
    // Takes up to kSendBatch packets. A negative result ends the loop, while an empty batch only
    // goes round again.
    const int r = queue_.pop_batch(batch_, kSendBatch, timeout_);
    if (r < 0) {
        LOG_INFO("[VpnNLEthernetDriver::SendThread] CClientRouterHandler::SendThread::ThreadLoop return false at line %d",
                 owner_->tun_ ? 706 : 887);
        return false;
    }
    if (batch_.empty()) return true;
    {
        // Held for the whole batch, including the end of the burst in the inner scope. Were it
        // released earlier, a lone packet on the reader's thread could go out ahead of frames the
        // burst still holds.
        std::lock_guard<std::mutex> l(handle_mu_);
        {
            // What this batch hands on is written in one go at its end.
            zv::Burst burst;
            for (CRefObj<IBuffer>& b : batch_) Handle(b);
        }
        // Lowered in one step after the last packet: with three packets taken, waiting_ stays at 3
        // or more until all of them are handled, and the reader queues behind them.
        DropWaiting(batch_.size());
    }
    // The buffer references are let go after the mutex is released; the vector keeps its reserved
    // room for the next batch.
    batch_.clear();
    return true;
}

// The first filter that returns false takes the frame, and neither later filters nor the main
// listener see it. The frame is counted before that, so delivered includes frames a filter kept.
// Exceptions stop here because the caller is the sender's or the reader's thread loop, and one bad
// frame must not end it.
void VpnNLEthernetDriver::SendThread::Deliver(IBuffer* frame)
{
    owner_->counters_.delivered.fetch_add(1, std::memory_order_relaxed);
    try {
        VncListenerList::Use filters(filters_);
        for (IVncEventListener* f : *filters) {
            if (!f->OnReadVNCFrame(frame)) return;
        }
        if (main_) main_->OnReadVNCFrame(frame);
    } catch (const std::exception& e) {
        LOG_ERROR("[VpnNLEthernetDriver::SendThread] frame listener failed: %s", e.what());
    } catch (...) {
        LOG_ERROR("[VpnNLEthernetDriver::SendThread] frame listener failed");
    }
}

// Tries the member that has the address itself, then the gateway the bypass names for it, then the
// member with the configured gateway serial number. Without members_ each step fails; without
// bypass_ or gateway_sn_ just its own step is skipped. `dest` is in network byte order, as it
// stood in the packet.
bool VpnNLEthernetDriver::SendThread::FindMac(uint32_t dest, _MACADDR& mac)
{
    if (members_ && members_->GetMacByIP(dest, mac, false)) return true;
    unsigned gateway = 0;
    if (bypass_ && members_ && bypass_->QueryGatewayByTarget(dest, gateway) && members_->GetMacByIP(gateway, mac))
        return true;
    return members_ && !owner_->gateway_sn_.empty() && members_->GetMacBySN(owner_->gateway_sn_, mac);
}

void VpnNLEthernetDriver::SendThread::SendTun(CRefObj<IBuffer>& buf)
{
    auto& counters = owner_->counters_;
    const uint64_t size = buf->GetSize();
    const char* p = buf->GetPointer();
    // A buffer shorter than the prefix is given family 0 without being read.
    const uint32_t family = size >= 4 ? utun_prefix_family(p) : 0;
    if (family != kUtunFamilyIPv4) {
        counters.invalid.fetch_add(1, std::memory_order_relaxed);
        LOG_WARN("[VpnNLEthernetDriver::SendThread] receive %u protocol family package", family);
        return;
    }
    // Too short for the IPv4 header that holds the destination.
    if (size < 24) {
        counters.invalid.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    uint32_t dest;
    // The destination is at offset 16 of the IPv4 header, so at 20 behind the 4-byte prefix. It is
    // copied because the address need not be aligned, and it stays in network order, as inet_ntop
    // below expects.
    std::memcpy(&dest, p + 20, 4);
    _MACADDR mac;
    if (!FindMac(dest, mac)) {
        counters.no_destination.fetch_add(1, std::memory_order_relaxed);
        // Host traffic to an unknown address can be steady: no formatting unless debug lines are on.
        if (flogger::GetInitance()->GetFlag() & LOG_LEVEL_DEBUG) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &dest, text, sizeof text);
            LOG_DEBUG("[VpnNLEthernetDriver::SendThread] can not find dest IP(%s) mac when send tun frame", text);
        }
        return;
    }

    CRefObj<IBuffer> frame;
    auto* fb = dynamic_cast<CFrameBuffer*>(buf.get());
    // 14 bytes of header replace 4 of prefix, so the front has to grow by 10 and the IP packet
    // itself does not move. Buffers of another type, or without that headroom, are copied instead.
    if (fb && fb->Headroom() >= kTunGrowth) {
        // The Ethernet header goes over the family prefix and into the headroom.
        fb->Prepend(kTunGrowth);
        frame = buf;
    } else {
        // The allocator set through SetAlloctor comes before the global one. What it returns is
        // checked for size as well as for null before anything is copied.
        IMemAlloctor* alloc = owner_->send_alloc_ ? owner_->send_alloc_.get() : g_pMemAlloctor.get();
        frame = alloc ? alloc->GetFreeBuffer(size + kTunGrowth) : CRefObj<IBuffer>();
        if (!frame || frame->GetBufferSize() < size + kTunGrowth) {
            counters.no_buffer.fetch_add(1, std::memory_order_relaxed);
            if (owner_->no_buffer_log_.Allow()) LOG_ERROR("[VpnNLEthernetDriver::SendThread] malloc tap IBuffer failed");
            return;
        }
        // Leaves the prefix behind: of an 88-byte buffer, 84 bytes go to offset 14 and end at 98,
        // which is size + kTunGrowth.
        std::memcpy(frame->GetPointer() + kEthHeader, p + 4, size - 4);
        frame->SetSize(size + kTunGrowth);
    }
    // Asked for anew, since `p` points to the family prefix in the old buffer and not to the start
    // of the frame.
    char* f = frame->GetPointer();
    std::memcpy(f, mac.b, 6);
    std::memcpy(f + 6, owner_->driver_->GetAdapterMac().b, 6);
    f[12] = 0x08;
    f[13] = 0x00;
    Deliver(frame.get());
}

// ---------------------------------------------------------------------------
// Driver

VpnNLEthernetDriver::VpnNLEthernetDriver(IVncEventListener* main, IMemQueryInterface* members,
                                         IBypassInterface* bypass, bool tun, vnc_mode_t mode)
    : tun_(tun),
      mode_(mode),
      driver_(EthernetDriverFactory::createDriver(tun)),
      send_(this, members, bypass, main),
      copy_alloc_(new CFrameAlloctor(CEthernetDriver::kFrameHeadroom + (tun ? kTunGrowth : 0), 0))
{
    // The filters are given `this`, so they are made in the body, when every member exists. The
    // callback is set last, after the filters are in the list.
    if (mode_ != VNC_MODE_DLL && !tun_) {
        send_.Own(std::make_unique<CMyARPFilter>(this, members));
        send_.Own(std::make_unique<CMyDHCPFilter>(this, members));
    }
    driver_->SetCallback(this);
}

VpnNLEthernetDriver::~VpnNLEthernetDriver() { Stop(); }

bool VpnNLEthernetDriver::Run(const _MACADDR& mac, SimulateDHCP* dhcp, const char* name, unsigned mtu)
{
    // Open before the reader starts, so no packet of the first wake-up is lost.
    send_.Queue().close();
    // Packets that a closed queue dropped were never handled and so never subtracted. If five were
    // left over from an earlier run, waiting_ would not get back to 0 and HandleAtOnce would
    // refuse every lone packet.
    send_.ResetWaiting();
    send_.Queue().open(kMaxQueue);
    // From here on the reader may deliver: HandleAtOnce needs an open queue but no running sender,
    // so listeners can be called before send_.Run below.
    if (!driver_->Run(mac, dhcp, name, mtu)) {
        send_.Queue().close();
        return false;
    }
    g_strVncName = driver_->GetName();
    if (!send_.Run()) {
        LOG_ERROR("[VpnNLEthernetDriver] start send thread failed");
        // The reader is already running at this point and has to be stopped too, or it would go on
        // filling a queue that nobody empties.
        driver_->Stop();
        send_.Queue().close();
        return false;
    }
    return true;
}

bool VpnNLEthernetDriver::RunWithExternalFD(const _MACADDR&, SimulateDHCP*, int, unsigned)
{
    LOG_INFO("[VpnNLEthernetDriver] no support  run with external fd");
    return false;
}

bool VpnNLEthernetDriver::ChangeFD(int)
{
    LOG_INFO("[VpnNLEthernetDriver] no support  change fd");
    return false;
}

bool VpnNLEthernetDriver::Stop()
{
    LOG_INFO("[VpnNLEthernetDriver] stop send thread");
    // The reader is still running after this, but the closed queue turns its packets away and
    // HandleAtOnce declines them. The result of Stop is the device's alone.
    send_.Stop();
    LOG_INFO("[VpnNLEthernetDriver] stop send thread end");
    LOG_INFO("[VpnNLEthernetDriver] stop recv thread");
    const bool ok = driver_->Stop();
    LOG_INFO("[VpnNLEthernetDriver] stop recv thread end");
    return ok;
}

bool VpnNLEthernetDriver::CheckFromDevice(IBuffer* buf)
{
    if (!buf) return false;
    // In tun mode this is only a first sieve: a 22-byte IPv4 buffer passes here and is counted as
    // invalid in SendTun, which needs 24.
    if (tun_ && buf->GetSize() <= 19) {
        counters_.invalid.fetch_add(1, std::memory_order_relaxed);
        LOG_WARN("[VpnNLEthernetDriver] receive invalid ip packet(tun) from driver");
        return false;
    }
    if (!tun_ && buf->GetSize() <= 13) {
        counters_.invalid.fetch_add(1, std::memory_order_relaxed);
        LOG_WARN("[VpnNLEthernetDriver] receive invalid ethernet packet from driver");
        return false;
    }
    return true;
}

void VpnNLEthernetDriver::OnNewFrame(IBuffer* buf)
{
    // Checked here although OnNewFrames checks again: a bad buffer returns at once and is counted
    // a single time.
    if (!CheckFromDevice(buf)) return;
    std::vector<CRefObj<IBuffer>> one{CRefObj<IBuffer>(buf)};
    OnNewFrames(one);
}

void VpnNLEthernetDriver::OnNewFrame(const char* data, unsigned len)
{
    // Copied into a buffer of our own, as the packet may stay in the queue after this call
    // returns. Null data is counted as no_buffer too.
    CRefObj<IBuffer> b = data ? copy_alloc_->GetFreeBuffer(len) : CRefObj<IBuffer>();
    if (!b) {
        counters_.no_buffer.fetch_add(1, std::memory_order_relaxed);
        if (no_buffer_log_.Allow()) LOG_ERROR("[VpnNLEthernetDriver::SendThread] malloc tap IBuffer failed");
        return;
    }
    std::memcpy(b->GetPointer(), data, len);
    b->SetSize(len);
    OnNewFrame(b.get());
}

void VpnNLEthernetDriver::OnNewFrames(std::vector<CRefObj<IBuffer>>& bufs)
{
    size_t n = 0;
    for (CRefObj<IBuffer>& b : bufs) {
        // Closes the gaps in place and keeps the order: of five buffers with the third invalid,
        // the last two move down one and four remain.
        if (CheckFromDevice(b.get())) bufs[n++] = std::move(b);
    }
    bufs.resize(n);
    if (n == 0) return;
    // Next() stands first so that it is also called for reads of several packets. Behind `n == 1`
    // it would be skipped for them, and the gap would not be measured from the latest read.
    const bool lone = lone_.Next() && n == 1;
    if (lone && send_.HandleAtOnce(bufs[0])) {
        counters_.at_once.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Counted before the push, because the sender may take and finish the packets before
    // push_batch returns. Its subtraction would then come first and wrap the unsigned count below
    // zero.
    send_.AddWaiting(n);
    bool closed = false;
    const size_t taken = send_.Queue().push_batch(bufs, &closed);
    // What the queue did not take will not reach the sender: with 10 offered and 7 taken, 3 are
    // taken off again here.
    if (taken < n) send_.DropWaiting(n - taken);
    counters_.queued.fetch_add(taken, std::memory_order_relaxed);
    // Packets refused by a closed queue are part of stopping and are not counted as queue_full.
    if (closed || taken == n) return;
    counters_.queue_full.fetch_add(n - taken, std::memory_order_relaxed);
    if (queue_full_log_.Allow())
        LOG_WARN("[VpnNLEthernetDriver] send queue full (%zu packets), dropped %zu", kMaxQueue, n - taken);
}

bool VpnNLEthernetDriver::Offer(const char* data, unsigned len)
{
    // Uses the same list as Deliver, but on the writer's thread and without handle_mu_, so that
    // mutex does not order these calls against OnReadVNCFrame. The first refusal ends the round.
    VncListenerList::Use filters(send_.Filters());
    for (IVncEventListener* f : *filters) {
        if (!f->OnWriteVNCFrame(data, len)) {
            counters_.write_cancelled.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
    }
    return true;
}

bool VpnNLEthernetDriver::OfferAndWrite(const char* data, unsigned len)
{
    // A refused frame never gets to the device, so it counts as cancelled and not as failed.
    return Offer(data, len) && Written(driver_->RenderFrame(data, len));
}

bool VpnNLEthernetDriver::Written(bool ok)
{
    if (!ok) counters_.write_failed.fetch_add(1, std::memory_order_relaxed);
    return ok;
}

bool VpnNLEthernetDriver::TunFrameAccepted(const char* data, uint64_t size, bool lower_hex)
{
    // The length is tested first, as the type is in bytes 12 and 13. A bare 14-byte header is
    // refused as well, and frames that short are only counted, since their type may not be there
    // to log.
    if (size > kEthHeader && is_ipv4_type(data)) return true;
    counters_.write_rejected.fetch_add(1, std::memory_order_relaxed);
    if (size <= kEthHeader) return false;
    if (lower_hex)
        LOG_WARN("[VpnNLEthernetDriver] receive 0x%04x protocol ethernet package, but only support IP(0x%04x) package "
                 "to write into tun",
                 type_as_logged(data), 8u);
    else
        LOG_WARN("[VpnNLEthernetDriver] receive 0x%04X protocol ethernet package, but only support IP(0x%04X) package "
                 "to write into tun",
                 type_as_logged(data), 8u);
    return false;
}

bool VpnNLEthernetDriver::WriteFrame(IBuffer* frame)
{
    if (!frame) return false;
    counters_.write_frames.fetch_add(1, std::memory_order_relaxed);
    char* data = frame->GetPointer();
    const uint64_t size = frame->GetSize();
    if (!tun_) return OfferAndWrite(data, static_cast<unsigned>(size));
    if (!TunFrameAccepted(data, size, false)) return false;
    // The filters judge Ethernet frames in both modes: the packet filter
    // reads the addresses and ports of an arriving frame after its 14-byte
    // header to let the host's answers to it pass.
    if (!Offer(data, static_cast<unsigned>(size))) return false;
    // RenderPacket takes the IP packet without its Ethernet header: a 98-byte frame is written as
    // 84 bytes.
    return Written(driver_->RenderPacket(data + kEthHeader, static_cast<unsigned>(size - kEthHeader)));
}

bool VpnNLEthernetDriver::WriteFrame(const char* data, unsigned len)
{
    if (!data) return false;
    counters_.write_frames.fetch_add(1, std::memory_order_relaxed);
    if (!tun_) return OfferAndWrite(data, len);
    // Comes before Offer, so in tun mode the filters are asked only about IPv4 frames.
    if (!TunFrameAccepted(data, len, true)) return false;
    if (!Offer(data, len)) return false;
    return Written(driver_->RenderPacket(data + kEthHeader, len - kEthHeader));
}

// Added behind the driver's own filters and asked in both directions. The caller keeps ownership.
void VpnNLEthernetDriver::AddEventListener(IVncEventListener* l) { send_.Filters().Add(l); }

void VpnNLEthernetDriver::RemoveEventListener(IVncEventListener* l) { send_.Filters().Remove(l); }

void VpnNLEthernetDriver::Debug(std::ostream& os)
{
    os << "*****NL Ethernet debug*****" << '\n';
    // What the driver and the device dropped, both ways.
    const VncDriverCounters c = GetCounters();
    const std::pair<const char*, uint64_t> lines[] = {
        {"send queue full", c.queue_full},
        {"send invalid", c.invalid},
        {"send no destination", c.no_destination},
        {"send no buffer", c.no_buffer},
        {"write rejected", c.write_rejected},
        {"write cancelled", c.write_cancelled},
        {"write failed", c.write_failed},
        {"device read errors", c.device.read_errors},
        {"device read truncated", c.device.read_truncated},
        {"device read no buffer", c.device.read_no_buffer},
        {"device write failed", c.device.write_failed},
    };
    for (const auto& [name, count] : lines) os << name << " : " << count << '\n';
    os.flush();
}

bool VpnNLEthernetDriver::UpdateFirewallRules(const std::string&)
{
    LOG_WARN("[VpnNLEthernetDriver] Firewall support is disabled, cannot update rules.");
    return false;
}

std::string VpnNLEthernetDriver::GetNetworkCategory() { return driver_->GetNetworkCategory(); }

VncDriverCounters VpnNLEthernetDriver::GetCounters() const
{
    // Each counter is loaded by itself while other threads go on counting, so the figures need not
    // add up exactly. Run does not reset those kept here; they cover the object's whole life.
    VncDriverCounters r;
    r.device = driver_->GetCounters();
    r.queued = counters_.queued.load();
    r.at_once = counters_.at_once.load();
    r.queue_full = counters_.queue_full.load();
    r.invalid = counters_.invalid.load();
    r.no_destination = counters_.no_destination.load();
    r.no_buffer = counters_.no_buffer.load();
    r.delivered = counters_.delivered.load();
    r.write_frames = counters_.write_frames.load();
    r.write_rejected = counters_.write_rejected.load();
    r.write_cancelled = counters_.write_cancelled.load();
    r.write_failed = counters_.write_failed.load();
    return r;
}
