/*
 * Turns the kernel's raw exec notices into the path of the program each pid runs.
 * ParseFanotifyBuffer splits a read into records, ClassifyExecImage decides from a file's first
 * bytes and program headers what kind of image it is, and ExecPathMap::Opened uses that kind to
 * choose which of an exec's files to keep. ParseMountPoints lists the places to watch. The parsers
 * keep no state; the map does, and relies on notices arriving in kernel order with times that
 * never go back.
 */
#include <sys/fanotify.h>

#include <array>
#include <cstring>
#include <unordered_set>

#include "platform/procevents/exec_files.h"

namespace zv::platform {

namespace {

// The fixed head of every record (fanotify_event_metadata), read field by
// field with memcpy: a buffer a fuzzer writes has no alignment promise.
constexpr size_t kFanMetaBytes = sizeof(fanotify_event_metadata);

uint64_t elf_read(const unsigned char* p, size_t n, bool big_endian)
{
    // Folds bytes in from the most significant down: 02 00 gives 2 as little-endian and 512 as
    // big-endian. More than 8 bytes would push the top ones out.
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t at = big_endian ? i : n - 1 - i;
        v = (v << 8) | p[at];
    }
    return v;
}

}  // namespace

FanotifyParse ParseFanotifyBuffer(const void* data, size_t size)
{
    FanotifyParse out;
    const auto* base = static_cast<const unsigned char*>(data);
    size_t off = 0;
    // off never passes size, because each length is checked against what is left before it is
    // added; the unsigned subtraction cannot wrap.
    while (size - off >= kFanMetaBytes) {
        fanotify_event_metadata m;
        std::memcpy(&m, base + off, kFanMetaBytes);
        // A length below the head, 0 included, would stall the walk or land inside this record.
        if (m.event_len < kFanMetaBytes || m.event_len > size - off) {
            ++out.ignored;
            break;
        }
        // Moves on before the other checks, so a rejected record is stepped over and the walk goes
        // on with the next.
        off += m.event_len;
        const bool has_fd = m.fd >= 0;
        if (m.vers != FANOTIFY_METADATA_VERSION || m.metadata_len < kFanMetaBytes || m.metadata_len > m.event_len) {
            ++out.ignored;
            if (has_fd) out.unused_fds.push_back(m.fd);
            continue;
        }
        // Comes before the pid and descriptor test because an overflow notice concerns no file and
        // normally has no descriptor; it would otherwise count as merely ignored.
        if (m.mask & FAN_Q_OVERFLOW) {
            out.overflow = true;
            if (has_fd) out.unused_fds.push_back(m.fd);
            continue;
        }
        if (!(m.mask & FAN_OPEN_EXEC) || !has_fd || m.pid <= 0) {
            ++out.ignored;
            if (has_fd) out.unused_fds.push_back(m.fd);
            continue;
        }
        out.records.push_back({m.fd, m.pid});
    }
    // Counts a tail too short for a head. After the break above at least a whole head remains, so
    // that record is not counted twice.
    if (off < size && size - off < kFanMetaBytes) ++out.ignored;
    return out;
}

ExecImageKind ClassifyExecImage(const ReadAtFn& read_at)
{
    // The ELF header's fields up to e_phnum, of either class.
    std::array<unsigned char, 64> h{};
    const size_t got = read_at(0, h.data(), h.size());
    if (got >= 2 && h[0] == '#' && h[1] == '!') return ExecImageKind::Script;
    // 52 bytes is a whole 32-bit ELF header; the 64-bit one needs all 64, checked once the class
    // is known.
    if (got < 52 || std::memcmp(h.data(), "\x7f" "ELF", 4) != 0) return ExecImageKind::Other;
    const bool is64 = h[4] == 2;
    if (h[4] != 1 && !is64) return ExecImageKind::Other;
    if (h[5] != 1 && h[5] != 2) return ExecImageKind::Other;
    const bool be = h[5] == 2;
    if (is64 && got < 64) return ExecImageKind::Other;
    const uint64_t phoff = is64 ? elf_read(&h[32], 8, be) : elf_read(&h[28], 4, be);
    const uint64_t phentsize = elf_read(&h[is64 ? 54 : 42], 2, be);
    const uint64_t phnum = elf_read(&h[is64 ? 56 : 44], 2, be);
    const uint64_t want_entsize = is64 ? 56 : 32;
    // The kernel's ELF loader refuses a table of another entry size or larger than a page.
    constexpr uint64_t kMaxTable = 4096;
    // The limit also keeps the read inside the table array: at most 73 entries of 56 bytes (4088)
    // or 128 of 32 (4096).
    if (phentsize != want_entsize || phnum == 0 || phnum * phentsize > kMaxTable) return ExecImageKind::Other;
    std::array<unsigned char, kMaxTable> table{};
    const size_t table_bytes = static_cast<size_t>(phnum * phentsize);
    if (read_at(phoff, table.data(), table_bytes) != table_bytes) return ExecImageKind::Other;
    constexpr uint64_t kPtInterp = 3;
    // The entry type is the first 4 bytes in both classes, so one read serves for either.
    for (size_t i = 0; i < phnum; ++i)
        if (elf_read(&table[i * phentsize], 4, be) == kPtInterp) return ExecImageKind::ElfWithInterp;
    return ExecImageKind::Elf;
}

std::vector<std::string> ParseMountPoints(std::string_view mountinfo)
{
    std::vector<std::string> out;
    std::unordered_set<std::string> devices;
    while (!mountinfo.empty()) {
        size_t nl = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, nl);
        mountinfo.remove_prefix(nl == std::string_view::npos ? mountinfo.size() : nl + 1);
        // id parent major:minor root mount-point ...
        std::array<std::string_view, 5> f;
        size_t n = 0;
        while (n < f.size() && !line.empty()) {
            size_t sp = line.find(' ');
            f[n++] = line.substr(0, sp);
            line.remove_prefix(sp == std::string_view::npos ? line.size() : sp + 1);
        }
        if (n < f.size() || f[2].find(':') == std::string_view::npos || f[4].empty() || f[4][0] != '/') continue;
        // Runs only for well-formed lines, so a broken one cannot claim a device. With 8:1 mounted
        // at / and later at /home, only / is listed.
        if (!devices.insert(std::string(f[2])).second) continue;
        std::string point;
        const std::string_view raw = f[4];
        for (size_t i = 0; i < raw.size(); ++i) {
            // A first digit of at most 3 keeps the value within a byte. For example, \040 gives 0
            // * 64 + 4 * 8 + 0 = 32, a space.
            if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '3' &&
                raw[i + 2] >= '0' && raw[i + 2] <= '7' && raw[i + 3] >= '0' && raw[i + 3] <= '7') {
                point += static_cast<char>((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0'));
                i += 3;
            } else {
                point += raw[i];
            }
        }
        out.push_back(std::move(point));
    }
    return out;
}

void ExecPathMap::Opened(int pid, ExecImageKind kind, std::string path, Clock::time_point now)
{
    auto it = entries_.find(pid);
    // An expired entry is dropped whole, so a skip_interp left over from an old exec cannot
    // swallow the first notice of a new one.
    if (it != entries_.end() && now - it->second.at > max_age_) {
        entries_.erase(it);
        it = entries_.end();
    }
    Entry& e = it != entries_.end() ? it->second : entries_[pid];
    if (e.skip_interp) {
        // The program interpreter of the ELF just named: the ELF stays the executable.
        e.skip_interp = false;
    } else {
        // For a script run by a dynamically linked /bin/sh, the script clears the path, /bin/sh
        // sets it and raises skip_interp, and the loader's notice only lowers the flag. The path
        // ends as /bin/sh.
        switch (kind) {
        case ExecImageKind::Script:
            e.path.clear();
            break;
        case ExecImageKind::Elf:
        case ExecImageKind::Other:
            e.path = std::move(path);
            break;
        case ExecImageKind::ElfWithInterp:
            e.path = std::move(path);
            e.skip_interp = true;
            break;
        }
    }
    e.at = now;
    // A new number makes the pid's earlier pairs in order_ out of date; they stay queued until
    // trim reaches them.
    e.seq = next_seq_++;
    order_.emplace_back(pid, e.seq);
    trim(now);
}

void ExecPathMap::trim(Clock::time_point now)
{
    while (!order_.empty()) {
        const auto [pid, seq] = order_.front();
        auto it = entries_.find(pid);
        const bool current = it != entries_.end() && it->second.seq == seq;
        // Repeated execs of one pid lengthen order_ without adding entries, so the queue has its
        // own bound: 16384 pairs at the default limit of 4096.
        const bool over = entries_.size() > limit_ || order_.size() > 4 * limit_;
        if (current && !over && now - it->second.at <= max_age_) break;
        // Only the newest pair of a pid may remove its entry; an outdated pair is just popped. The
        // entry just updated sits at the back and survives, since the limit is at least 1.
        if (current) entries_.erase(it);
        order_.pop_front();
    }
}

std::optional<std::string> ExecPathMap::Find(int pid, Clock::time_point now) const
{
    auto it = entries_.find(pid);
    // Age is tested here too, because trim runs only on a new notice. An empty path means a script
    // still waiting for its interpreter.
    if (it == entries_.end() || it->second.path.empty() || now - it->second.at > max_age_) return std::nullopt;
    return it->second.path;
}

}  // namespace zv::platform
