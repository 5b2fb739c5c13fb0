/*
 * Wraps one platform tunnel device and converts between its bare IP packets and the prefixed form
 * used by the driver. create() must succeed before the device calls do anything, and it sets dev_,
 * fd_ and name_ together. The other methods test one of these three, so a non-negative fd_ or a
 * non-empty name_ also means dev_ can be dereferenced. Reads go through read_batch(), which fills
 * in the prefix, while writes pass the device an offset that skips it.
 */
#include "vpn/utun/utun.h"

#include <cerrno>
#include <new>

#include "base/logger/flogger.h"

namespace {
constexpr const char* kUnitPattern = "utun%d";
}  // namespace

uint32_t utun_family_of(const uint8_t* packet, size_t len)
{
    if (len == 0) return 0;
    // The IP version is the high half of the first byte: 0x45 gives 4 and so family 2, 0x60 gives
    // 6 and so family 30.
    switch (packet[0] >> 4) {
    case 4: return kUtunFamilyIPv4;
    case 6: return kUtunFamilyIPv6;
    default: return 0;
    }
}

bool utun::create()
{
    if (fd_ >= 0) return false;
    std::unique_ptr<zv::platform::ITunDevice> dev = zv::platform::MakeTunDevice();
    // The device stays in a local until it opens, so a failure leaves the members unset and
    // create() can be called again.
    if (!dev || !dev->Open(tun_ ? zv::platform::TunMode::kTun : zv::platform::TunMode::kTap, kUnitPattern))
        return false;
    dev_ = std::move(dev);
    fd_ = dev_->Fd();
    name_ = dev_->Name();
    return true;
}

bool utun::set_nonblock() { return fd_ >= 0 && dev_->SetNonBlocking(); }
bool utun::set_mtu(unsigned mtu) { return !name_.empty() && dev_->SetMtu(mtu); }
bool utun::set_address(unsigned addr, unsigned mask) { return !name_.empty() && dev_->SetAddress(addr, mask); }
bool utun::set_up() { return !name_.empty() && dev_->SetUp(); }

bool utun::readable(unsigned ms) const
{
    if (fd_ < 0) return false;
    return dev_->Wait(static_cast<int>(ms)) == zv::platform::TunWait::kReadable;
}

void utun::interrupt()
{
    if (dev_) dev_->Interrupt();
}

bool utun::pause(unsigned ms) { return dev_ && dev_->Sleep(static_cast<int>(ms)); }

int utun::read_batch(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes) const
{
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    const size_t offset = tun_ ? kUtunPrefix : 0;
    const int n = dev_->Read(bufs, sizes, offset);
    if (!tun_ || n <= 0) return n;
    for (int i = 0; i < n; ++i) {
        uint8_t* p = bufs[i].data();
        // The device reports sizes without the prefix: a 60-byte IPv4 packet gets 00 00 00 02 in
        // front and becomes 64.
        utun_put_prefix(p, utun_family_of(p + kUtunPrefix, sizes[i]));
        sizes[i] += kUtunPrefix;
    }
    return n;
}

long utun::read_data(unsigned char* buf, unsigned long size) const
{
    std::span<uint8_t> b[1] = {std::span<uint8_t>(buf, size)};
    size_t n[1] = {0};
    const int r = read_batch(b, n);
    return r <= 0 ? r : static_cast<long>(n[0]);
}

long utun::write_data(const unsigned char* data, unsigned long len)
{
    // A shorter tun buffer would put the write offset past its end.
    if (fd_ < 0 || (tun_ && len < kUtunPrefix)) {
        errno = fd_ < 0 ? EBADF : EINVAL;
        return -1;
    }
    std::span<const uint8_t> p[1] = {std::span<const uint8_t>(data, len)};
    int err = 0;
    if (dev_->Write(p, tun_ ? kUtunPrefix : 0, &err) == 1) return static_cast<long>(len);
    errno = err;
    return -1;
}

long utun::write_ip(const unsigned char* packet, unsigned long len)
{
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    std::span<const uint8_t> p[1] = {std::span<const uint8_t>(packet, len)};
    int err = 0;
    if (dev_->Write(p, 0, &err) == 1) return static_cast<long>(len);
    errno = err;
    return -1;
}

size_t utun::write_ips(std::span<const std::span<const uint8_t>> packets, int* err)
{
    *err = 0;
    if (fd_ < 0) {
        *err = EBADF;
        return 0;
    }
    const int n = dev_->Write(packets, 0, err);
    // A failed write counts as zero packets; the reason is left in err.
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void utun::destroy()
{
    // Repeating this is harmless, which matters because Release() calls it and the destructor then
    // calls it again.
    if (dev_) dev_->Close();
    dev_.reset();
    name_.clear();
    fd_ = -1;
}

VirtualNetCard* VirtualNetCard::Create(const std::string& name, bool tun)
{
    (void)name;
    auto* card = new (std::nothrow) VirtualNetCard(tun);
    if (!card) return nullptr;
    if (!card->create()) {
        LOG_ERROR("[VirtualNetCard] create utun failed");
        delete card;
        return nullptr;
    }
    if (!card->set_nonblock()) {
        LOG_ERROR("[VirtualNetCard] set nonblock failed");
        delete card;
        return nullptr;
    }
    return card;
}

bool VirtualNetCard::Release(VirtualNetCard* card)
{
    if (card) {
        card->destroy();
        delete card;
    }
    return true;
}
