// links: app_api
// Any bytes as a member archive and as a group archive: a foreign or broken
// archive gives none, a good one decodes through the setters and writes back
// to an archive that decodes to the same members; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/api/vpn_member.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto members = VpnMember::membersWithData(bytes)) {
        for (const VpnMemberRef& m : *members) {
            if (!m) __builtin_trap();
            (void)m->in_range(m->int_ip());
            (void)m->macAddrData();
            (void)m->description();
        }
        const auto again = VpnMember::dataWithMembers(*members);
        if (members->empty() != !again) __builtin_trap();
        if (again) {
            const auto back = VpnMember::membersWithData(*again);
            if (!back || back->size() != members->size()) __builtin_trap();
            for (size_t i = 0; i < back->size(); ++i) {
                const VpnMember& a = *(*members)[i];
                const VpnMember& b = *(*back)[i];
                if (a._id != b._id || a.ip() != b.ip() || a.int_ip() != b.int_ip() || a.int_lanIp() != b.int_lanIp() ||
                    a.reset != b.reset || a.isStatic != b.isStatic || a.routeDest != b.routeDest)
                    __builtin_trap();
            }
        }
    }
    if (const auto groups = Vgroup::groupsWithData(bytes)) {
        const auto again = Vgroup::dataWithGroups(*groups);
        if (again) {
            const auto back = Vgroup::groupsWithData(*again);
            if (!back || back->size() != groups->size()) __builtin_trap();
            for (size_t i = 0; i < back->size(); ++i)
                if ((*back)[i]->description() != (*groups)[i]->description()) __builtin_trap();
        }
    }
    return 0;
}
