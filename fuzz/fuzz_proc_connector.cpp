// links: platform
// Datagrams on the process connector's socket: whatever the bytes, only
// well-formed process events come out, and nothing from a sender that is
// not the kernel.
#include <cstdint>
#include <cstdlib>

#include "platform/procevents/proc_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace zv::platform;
    ConnectorParse p = ParseConnectorDatagram(data, size, kKernelNetlinkPort);
    // Each event takes at least a netlink header, a connector header and the event's head.
    if (p.events.size() > size / 48) std::abort();
    for (const ProcEvent& e : p.events) {
        if (e.pid <= 0 || e.tgid <= 0) std::abort();
        if (e.kind == ProcEventKind::Fork && (e.parent_pid <= 0 || e.parent_tgid <= 0)) std::abort();
        if (e.kind != ProcEventKind::Fork && (e.parent_pid != -1 || e.parent_tgid != -1)) std::abort();
    }
    ConnectorParse other = ParseConnectorDatagram(data, size, 1);
    if (!other.events.empty() || other.overflow) std::abort();
    return 0;
}
