// Host frames of any shape into the tap-mode ARP and DHCP filters: no read
// past the frame (it lies in a block of exactly its size), and every reply is
// well formed (sizes, fixed fields, checksums, options ended inside the frame).
// links: vpn
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testing/fakes/fake_member_directory.h"
#include "testing/netlab/packets.h"
#include "vpn/utun/arp_filter.h"
#include "vpn/utun/dhcp_filter.h"

namespace {

using zv_test::SumWords;

void require(bool ok)
{
    if (!ok) std::abort();
}

zv_test::FakeMemberDirectory& directory()
{
    static zv_test::FakeMemberDirectory* d = [] {
        auto* dir = new zv_test::FakeMemberDirectory;
        dir->SetSelf(5, htonl(0x0A000005), _MACADDR("02-00-05-00-00-00"));
        dir->AddMember({htonl(0x0A000002), _MACADDR("02-00-00-00-00-02"), htonl(0xC0A80700), htonl(0xFFFFFF00), "SN"});
        return dir;
    }();
    return *d;
}

void check_arp(CMyARPFilter& arp, const uint8_t* in)
{
    IBuffer* out = nullptr;
    require(arp.Output(&out) && out);
    const auto* r = reinterpret_cast<const uint8_t*>(out->GetPointer());
    require(out->GetSize() == CClientARPFilter::kReplySize);
    require(std::memcmp(r, in + 6, 6) == 0);            // back to the asker
    require(r[12] == 0x08 && r[13] == 0x06 && r[21] == 2);  // an ARP reply
    require(std::memcmp(r + 28, in + 38, 4) == 0);      // for the asked address
    require(std::memcmp(r + 32, in + 22, 6) == 0);
    out->Release();
}

void check_dhcp(CMyDHCPFilter& dhcp, const uint8_t* in)
{
    IBuffer* out = nullptr;
    require(dhcp.Output(&out) && out);
    const auto* r = reinterpret_cast<const uint8_t*>(out->GetPointer());
    require(out->GetSize() == kDhcpReplySize);
    require(SumWords(r + 14, 20, 0) == 0xFFFF);  // the IPv4 header verifies
    uint32_t pseudo = SumWords(r + 26, 8, 0) + 17 + 308;
    require(SumWords(r + 34, 308, pseudo) == 0xFFFF);  // and UDP with its pseudo-header
    require(r[42] == 2 && std::memcmp(r + 46, in + 46, 4) == 0);  // BOOTREPLY to this xid
    require(r[278] == 0x63 && r[279] == 0x82 && r[280] == 0x53 && r[281] == 0x63);
    require(r[282] == 53 && r[283] == 1 && (r[284] == 2 || r[284] == 5 || r[284] == 6));
    size_t i = 282;
    while (i < kDhcpReplySize && r[i] != 255) i += 2 + r[i + 1];
    require(i < kDhcpReplySize);
    out->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    std::vector<uint8_t> frame(data, data + size);  // exactly the frame's bytes
    const char* p = reinterpret_cast<const char*>(frame.data());
    const unsigned n = static_cast<unsigned>(size);

    CMyARPFilter arp(nullptr, &directory());
    if (arp.Input(p, n)) check_arp(arp, frame.data());
    CMyDHCPFilter dhcp(nullptr, &directory());
    if (dhcp.Input(p, n)) check_dhcp(dhcp, frame.data());

    // The option readers on their own, over the received options only.
    if (size >= kDhcpFrameHeader + kDhcpFixed) {
        std::vector<uint8_t> msg(sizeof(DHCP), 0);
        const size_t have = size - kDhcpFrameHeader < msg.size() ? size - kDhcpFrameHeader : msg.size();
        std::memcpy(msg.data(), frame.data() + kDhcpFrameHeader, have);
        const auto* m = reinterpret_cast<const DHCP*>(msg.data());
        const int options = static_cast<int>(have - kDhcpFixed);
        for (int code : {1, 50, 53, 54, 61}) {
            int len = 0;
            const uint8_t* v = get_option(m, code, &len, options);
            if (v) require(v + len <= msg.data() + msg.size());
        }
        dhcp.GetDHCPMessageType(m, options);
    }
    return 0;
}
