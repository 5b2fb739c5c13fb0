/*
 * Turns netlink datagrams into fork, exec and exit events, and picks the start time and the
 * arguments out of /proc texts. ParseConnectorDatagram walks the messages of one datagram, checks
 * each header and hands process payloads to parse_proc_event, which appends to the same result.
 * Nothing is kept between calls.
 */
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/procevents/proc_events.h"

namespace zv::platform {

namespace {

// The connector's header and the process event's fixed head, as the kernel
// lays them out; read with memcpy, since a datagram carries no alignment
// promise once a fuzzer or a hostile sender writes it.
constexpr size_t kCnMsgBytes = sizeof(cn_msg);
constexpr size_t kProcEventHead = offsetof(proc_event, event_data);

struct PidPair {
    int32_t pid;
    int32_t tgid;
};

void parse_proc_event(const unsigned char* p, size_t n, ConnectorParse& out)
{
    if (n < kProcEventHead) {
        ++out.ignored;
        return;
    }
    uint32_t what = 0;
    std::memcpy(&what, p, sizeof what);
    const unsigned char* data = p + kProcEventHead;
    const size_t left = n - kProcEventHead;
    ProcEvent ev;
    switch (what) {
    case proc_event::PROC_EVENT_FORK: {
        // A payload that is too short leaves the ids at -1, so the check after the switch counts
        // it as ignored and no event goes out.
        if (left < 4 * sizeof(int32_t)) break;
        int32_t f[4];
        std::memcpy(f, data, sizeof f);
        ev.kind = ProcEventKind::Fork;
        ev.parent_pid = f[0];
        ev.parent_tgid = f[1];
        ev.pid = f[2];
        ev.tgid = f[3];
        break;
    }
    case proc_event::PROC_EVENT_EXEC: {
        if (left < sizeof(PidPair)) break;
        PidPair e;
        std::memcpy(&e, data, sizeof e);
        ev.kind = ProcEventKind::Exec;
        ev.pid = e.pid;
        ev.tgid = e.tgid;
        break;
    }
    case proc_event::PROC_EVENT_EXIT: {
        if (left < sizeof(PidPair) + sizeof(uint32_t)) break;
        PidPair e;
        std::memcpy(&e, data, sizeof e);
        uint32_t code = 0;
        std::memcpy(&code, data + sizeof e, sizeof code);
        ev.kind = ProcEventKind::Exit;
        ev.pid = e.pid;
        ev.tgid = e.tgid;
        ev.exit_code = code;
        break;
    }
    case proc_event::PROC_EVENT_NONE:
        // The answer to the listen request, and nothing a caller acts on.
        return;
    default:
        // uid, gid, sid, ptrace, comm, coredump...: not starts or exits.
        return;
    }
    // Parent ids are checked for forks only, as the other kinds leave them at -1.
    if (ev.pid <= 0 || ev.tgid <= 0 || (ev.kind == ProcEventKind::Fork && (ev.parent_pid <= 0 || ev.parent_tgid <= 0))) {
        ++out.ignored;
        return;
    }
    out.events.push_back(ev);
}

}  // namespace

ConnectorParse ParseConnectorDatagram(const void* data, size_t size, uint32_t sender)
{
    ConnectorParse out;
    if (sender != kKernelNetlinkPort) {
        ++out.ignored;
        return out;
    }
    const auto* base = static_cast<const unsigned char*>(data);
    size_t off = 0;
    while (size - off >= sizeof(nlmsghdr)) {
        nlmsghdr h;
        std::memcpy(&h, base + off, sizeof h);
        // A wrong length hides where the next message begins, so the rest is dropped while events
        // already parsed stay. A length of 0 would also make the step 0 and the loop endless.
        if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > size - off) {
            ++out.ignored;
            break;
        }
        const unsigned char* body = base + off + NLMSG_HDRLEN;
        const size_t body_len = h.nlmsg_len - std::min<size_t>(h.nlmsg_len, NLMSG_HDRLEN);
        if (h.nlmsg_type == NLMSG_OVERRUN) {
            out.overflow = true;
        } else if (h.nlmsg_type != NLMSG_DONE || body_len < kCnMsgBytes) {
            ++out.ignored;
        } else {
            cn_msg cn;
            std::memcpy(&cn, body, kCnMsgBytes);
            // cn.len comes from the datagram and parse_proc_event takes it as the readable size,
            // so it must fit in the body.
            if (cn.id.idx != CN_IDX_PROC || cn.id.val != CN_VAL_PROC || cn.len > body_len - kCnMsgBytes) {
                ++out.ignored;
            } else {
                parse_proc_event(body + kCnMsgBytes, cn.len, out);
            }
        }
        const size_t step = NLMSG_ALIGN(h.nlmsg_len);
        // The last message may lack its padding: with 77 bytes left and a length of 77, the step
        // is 80 and the walk ends. This also keeps off within size, so size - off cannot wrap.
        if (step > size - off) break;
        off += step;
    }
    return out;
}

std::optional<uint64_t> ParseStatStartTime(std::string_view stat)
{
    // The name may hold spaces and parentheses; the kernel closes it with the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // Fields after the name start at 3 (state); the start time is field 22.
    int field = 2;
    // For "7 (a) b) S 1 ..." the rest is " S 1 ...", so S becomes field 3 and 1 becomes field 4.
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') ++i;
        if (i >= rest.size()) break;
        size_t e = rest.find(' ', i);
        if (e == std::string_view::npos) e = rest.size();
        ++field;
        if (field == 22) {
            std::string_view f = rest.substr(i, e - i);
            while (!f.empty() && (f.back() == '\n' || f.back() == '\r')) f.remove_suffix(1);
            // Nineteen digits stay below 10^19, which fits in 64 bits, so the sum cannot overflow;
            // longer texts are refused, even zero-padded ones.
            if (f.empty() || f.size() > 19) return std::nullopt;
            uint64_t v = 0;
            for (char c : f) {
                if (c < '0' || c > '9') return std::nullopt;
                v = v * 10 + static_cast<uint64_t>(c - '0');
            }
            return v;
        }
        i = e;
    }
    return std::nullopt;
}

std::vector<std::string> ParseCmdline(std::string_view cmdline)
{
    std::vector<std::string> out;
    while (!cmdline.empty()) {
        size_t z = cmdline.find('\0');
        // Without a further zero, z is npos and the whole remainder is taken, so an unterminated
        // last argument is kept. Empty arguments in the middle are kept as well.
        out.emplace_back(cmdline.substr(0, z));
        if (z == std::string_view::npos) break;
        cmdline.remove_prefix(z + 1);
    }
    return out;
}

}  // namespace zv::platform
