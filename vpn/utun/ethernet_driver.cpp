#include "vpn/utun/ethernet_driver.h"

#include <cerrno>
#include <cstring>

#include "base/burst.h"
#include "base/frame_buffer.h"
#include "base/logger/flogger.h"

namespace {
// After a failed read, the device is not read again before this pause, so a
// device gone bad cannot make the reader spin.
constexpr unsigned kReadErrorPauseMs = 100;

void release_card(VirtualNetCard* c) { VirtualNetCard::Release(c); }
}  // namespace

// The packets of one burst for the device, copied one after the other.
class CEthernetDriver::BurstPackets : public zv::BurstWork {
public:
    // Holds a count on the driver, so it is written to even when the one who
    // wrote the packets has let go of it meanwhile.
    explicit BurstPackets(CEthernetDriver* owner) : owner_(owner) { owner_->AddRef(); }
    ~BurstPackets() override { owner_->Release(); }
    BurstPackets(const BurstPackets&) = delete;
    BurstPackets& operator=(const BurstPackets&) = delete;
    // Packets whose bytes last until the burst is flushed are kept where
    // they are; others are copied.
    void Add(const char* packet, unsigned len)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(packet);
        if (zv::Burst::Lasts(packet, len)) {
            parts_.push_back({p, 0, len});
        } else {
            parts_.push_back({nullptr, bytes_.size(), len});
            bytes_.insert(bytes_.end(), p, p + len);
        }
        if (parts_.size() == kBurstPackets) Flush();
    }
    void Flush() override
    {
        if (parts_.empty()) return;
        std::span<const uint8_t> spans[kBurstPackets];
        for (size_t i = 0; i < parts_.size(); ++i) {
            const Part& part = parts_[i];
            spans[i] = {part.kept ? part.kept : bytes_.data() + part.at, part.len};
        }
        owner_->RenderPackets({spans, parts_.size()});
        bytes_.clear();
        parts_.clear();
    }

private:
    struct Part {
        const uint8_t* kept;  // the packet where it lies, else copied to bytes_ at `at`
        size_t at;
        size_t len;
    };
    CEthernetDriver* owner_;
    std::vector<uint8_t> bytes_;
    std::vector<Part> parts_;
};

CEthernetDriver::CEthernetDriver(bool tun) : tun_(tun), burst_key_(zv::Burst::NewKey()) { AddRefImpl(); }

CEthernetDriver::~CEthernetDriver() { CEthernetDriver::Stop(); }

uint32_t CEthernetDriver::ReadBufferSize(bool tun, unsigned mtu)
{
    const uint64_t need = uint64_t{mtu} + (tun ? kUtunPrefix : 14u) + 1u;
    return need > kMinReadBuffer ? static_cast<uint32_t>(need < UINT32_MAX / 2 ? need : UINT32_MAX / 2) : kMinReadBuffer;
}

bool CEthernetDriver::Run(const _MACADDR& mac, SimulateDHCP* dhcp, const char* name, unsigned mtu)
{
    if (card()) {
        LOG_ERROR("virtual net card aleady create");
        return false;
    }
    (void)mac;  // the adapter MAC stays zero; peers key members by the frame's source
    if (dhcp) {
        ip_ = dhcp->ip;
        mask_ = dhcp->mask;
        dhcp_ = dhcp->dhcp;
    }
    std::shared_ptr<VirtualNetCard> c(VirtualNetCard::Create(name ? name : "", tun_), release_card);
    if (!c) {
        LOG_ERROR("create virtual net card failed");
        return false;
    }
    if (!c->set_address(ip_, mask_)) {
        LOG_ERROR("set virtual net card ip address failed");
        return false;
    }
    if (!c->set_mtu(mtu)) {
        LOG_ERROR("set virtual net card mtu failed");
        return false;
    }
    if (!c->set_up()) {
        LOG_ERROR("set virtual net card up failed");
        return false;
    }
    mtu_ = mtu;
    buffer_size_ = ReadBufferSize(tun_, mtu);
    if (!alloc_) alloc_ = CRefObj<IMemAlloctor>(new CFrameAlloctor(ReadHeadroom(), buffer_size_));
    scratch_.assign(buffer_size_, 0);
    batch_.reserve(kReadBatch);
    m_strName = c->name();
    card_.store(std::move(c));
    running_.store(true);
    SetThreadName("mac_vnc_reader");
    if (!CBaseThread::Run()) {
        card_.store(nullptr);
        m_strName.clear();
        return false;
    }
    return true;
}

bool CEthernetDriver::Stop()
{
    running_.store(false);
    m_strName.clear();
    if (std::shared_ptr<VirtualNetCard> c = card()) c->interrupt();
    CBaseThread::Stop(~0ul);
    // Writers still holding the card finish first; the last one closes it.
    card_.store(nullptr);
    spare_.reset();
    return true;
}

bool CEthernetDriver::ThreadLoop()
{
    std::shared_ptr<VirtualNetCard> c = card();
    if (!running_.load() || !c) return false;
    if (!c->readable(read_wait_ms_)) return true;

    const uint32_t room = buffer_size_;
    // A wake-up long after the one before most likely finds one packet:
    // it goes on at once, without the read that would find the device
    // empty. The poll is level-triggered, so a packet behind it is read at
    // the next pass, which, coming at once, drains the device.
    const size_t limit = wakeups_.Next() ? 1 : kReadBatch;
    for (size_t i = 0; i < limit && running_.load(std::memory_order_relaxed); ++i) {
        if (!spare_) spare_ = alloc_->GetFreeBuffer(room);
        if (spare_ && spare_->GetBufferSize() < room) spare_.reset();
        if (!spare_) {
            // No buffer: take the packet off the device anyway and count it.
            const long n = c->read_data(scratch_.data(), scratch_.size());
            if (n <= 0) break;
            counters_.read_no_buffer.fetch_add(1, std::memory_order_relaxed);
            if (no_buffer_log_.Allow())
                LOG_ERROR("[VpnNLEthernetDriver::SendThread] malloc tap IBuffer failed");
            continue;
        }
        const long n = c->read_data(reinterpret_cast<unsigned char*>(spare_->GetPointer()), room);
        if (n == 0) break;
        if (n < 0) {
            counters_.read_errors.fetch_add(1, std::memory_order_relaxed);
            if (read_error_log_.Allow())
                LOG_ERROR("[CEthernetDriver] read virtual net card failed: %s", std::strerror(errno));
            if (!batch_.empty()) break;
            c->pause(kReadErrorPauseMs);
            return true;
        }
        if (static_cast<uint64_t>(n) >= room) {
            // The kernel cut a packet longer than the buffer: pass nothing broken on.
            counters_.read_truncated.fetch_add(1, std::memory_order_relaxed);
            if (truncated_log_.Allow())
                LOG_WARN("[CEthernetDriver] dropped a packet longer than the %u-byte read buffer (mtu %u)", room, mtu_);
            continue;
        }
        spare_->SetSize(static_cast<uint64_t>(n));
        batch_.push_back(std::move(spare_));
    }
    if (batch_.empty()) return true;
    counters_.read_packets.fetch_add(batch_.size(), std::memory_order_relaxed);
    counters_.read_wakeups.fetch_add(1, std::memory_order_relaxed);
    if (m_pCallback) m_pCallback->OnNewFrames(batch_);
    batch_.clear();
    return true;
}

bool CEthernetDriver::Written(long result)
{
    if (result >= 0) {
        counters_.write_packets.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    counters_.write_failed.fetch_add(1, std::memory_order_relaxed);
    if (write_log_.Allow())
        LOG_ERROR("[CEthernetDriver] write virtual net card failed: %s", std::strerror(errno));
    return false;
}

bool CEthernetDriver::RenderFrame(const char* data, unsigned len)
{
    std::shared_ptr<VirtualNetCard> c = card();
    if (!c) return false;
    return Written(c->write_data(reinterpret_cast<const unsigned char*>(data), len));
}

bool CEthernetDriver::RenderFrame(IBuffer* buf)
{
    if (!buf) return false;
    return RenderFrame(buf->GetPointer(), static_cast<unsigned>(buf->GetSize()));
}

bool CEthernetDriver::RenderPacket(const char* packet, unsigned len)
{
    if (tun_ && packet) {
        if (BurstPackets* b =
                zv::Burst::Work<BurstPackets>(burst_key_, [this] { return std::make_unique<BurstPackets>(this); })) {
            b->Add(packet, len);
            return true;
        }
    }
    std::shared_ptr<VirtualNetCard> c = card();
    if (!c) return false;
    return Written(c->write_ip(reinterpret_cast<const unsigned char*>(packet), len));
}

size_t CEthernetDriver::RenderPackets(std::span<const std::span<const uint8_t>> packets)
{
    std::shared_ptr<VirtualNetCard> c = card();
    size_t whole = 0;
    int err = EBADF;
    if (c) whole = c->write_ips(packets, &err);
    counters_.write_packets.fetch_add(whole, std::memory_order_relaxed);
    if (whole == packets.size()) return whole;
    counters_.write_failed.fetch_add(packets.size() - whole, std::memory_order_relaxed);
    if (write_log_.Allow())
        LOG_ERROR("[CEthernetDriver] write virtual net card failed: %s", std::strerror(err));
    return whole;
}

EthernetDriverCounters CEthernetDriver::GetCounters() const
{
    EthernetDriverCounters r;
    r.read_packets = counters_.read_packets.load();
    r.read_wakeups = counters_.read_wakeups.load();
    r.read_errors = counters_.read_errors.load();
    r.read_truncated = counters_.read_truncated.load();
    r.read_no_buffer = counters_.read_no_buffer.load();
    r.write_packets = counters_.write_packets.load();
    r.write_failed = counters_.write_failed.load();
    return r;
}

CEthernetDriver* EthernetDriverFactory::createDriver(bool tun) { return new CEthernetDriver(tun); }
