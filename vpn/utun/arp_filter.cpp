/*
 * Answers ARP requests from the host by building the reply frame itself. Input checks the frame
 * and has ProcessARP fill reply_, with WhoIs naming the owner's MAC. Output hands out a copy and
 * clears ready_, so an Input has to succeed before each Output. CMyARPFilter supplies WhoIs from
 * the member lookup and drives the pair from OnReadVNCFrame.
 */
#include "vpn/utun/arp_filter.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/logger/flogger.h"
#include "vpn/utun/vpn_ethernet_driver.h"

namespace {
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void put_be16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
}  // namespace

bool CClientARPFilter::Input(IBuffer* frame)
{
    if (!frame) return ready_ = false;
    return Input(frame->GetPointer(), static_cast<unsigned>(frame->GetSize()));
}

bool CClientARPFilter::Input(const char* data, unsigned len)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    // The 14-byte Ethernet header and the 28-byte ARP body make 42 bytes, so the offsets
    // ProcessARP reads, up to 41, stay in range.
    if (!p || len <= 41 || be16(p + 12) != 0x0806) return ready_ = false;
    return ready_ = ProcessARP(p);
}

bool CClientARPFilter::ProcessARP(const uint8_t* req)
{
    std::memset(reply_, 0, sizeof reply_);
    if (be16(req + 20) != 1 || be16(req + 14) != 1 || be16(req + 16) != 0x0800 || req[18] != 6 || req[19] != 4)
        return false;
    unsigned asked;
    // Copied as raw bytes, which keeps network byte order and avoids an unaligned read at offset
    // 38.
    std::memcpy(&asked, req + 38, 4);
    _MACADDR mac;
    if (!WhoIs(asked, mac)) return false;
    std::memcpy(reply_, req + 6, 6);
    std::memcpy(reply_ + 6, mac.b, 6);
    put_be16(reply_ + 12, 0x0806);
    put_be16(reply_ + 14, 1);
    put_be16(reply_ + 16, 0x0800);
    reply_[18] = 6;
    reply_[19] = 4;
    put_be16(reply_ + 20, 2);
    std::memcpy(reply_ + 22, mac.b, 6);
    std::memcpy(reply_ + 28, &asked, 4);
    std::memcpy(reply_ + 32, req + 22, 6);
    std::memcpy(reply_ + 38, req + 28, 4);
    return true;
}

bool CClientARPFilter::Output(IBuffer** out)
{
    if (!out || !ready_) return false;
    CRefObj<IBuffer> b = cpy2buf(reply_, sizeof reply_);
    // ready_ stays set when the copy fails, so a later call can still fetch this reply.
    if (!b) return false;
    *out = b.detach();
    ready_ = false;
    return true;
}

bool CMyARPFilter::WhoIs(unsigned ip, _MACADDR& mac)
{
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &ip, text, sizeof text)) {
        LOG_ERROR("[CMyARPFilter] can not convert ip(%u) from int to string", ip);
        return false;
    }
    if (!members_ || !members_->GetMacByIP(ip, mac)) return false;
    LOG_DEBUG("[CMyARPFilter] ARP ip(%s) OK, mac = %s", text, mac.to_string().c_str());
    return true;
}

bool CMyARPFilter::OnReadVNCFrame(IBuffer* frame)
{
    if (!frame || frame->GetSize() < 14) return true;
    const auto* p = reinterpret_cast<const uint8_t*>(frame->GetPointer());
    if (p[12] != 0x08 || p[13] != 0x06) return true;
    if (Input(frame) && driver_) write_filter_reply(*this, [this](IBuffer* b) { return driver_->WriteFrame(b); });
    return false;
}
