/*
 * Chooses the process-wide provider and turns the kernel's and logind's text into values. The
 * parsers do no input or output: for_each_line walks a text, next_field and trim cut views out of
 * it, and decimal accepts or rejects a number. A missing or malformed value yields nullopt, kNoUid
 * or an empty string instead of an exception. The line walker cannot be stopped early, so
 * callbacks that want the first match remember it and ignore the later lines.
 */
#include "platform/process/process_system.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/process/linux_process_system.h"

namespace zv::platform {

namespace {

// Not owned: an installed provider must live until it is replaced and no caller still uses it.
std::atomic<IProcessSystem*> g_override{nullptr};

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A decimal number of at most 18 digits, nothing else.
std::optional<int64_t> decimal(std::string_view s)
{
    // The largest int64_t has 19 digits, so 18 can never overflow the sum below.
    if (s.empty() || s.size() > 18) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// A last line without a newline is passed on too, while "a\n" gives just "a" and no empty line
// after it.
template <class F>
void for_each_line(std::string_view text, F&& fn)
{
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        fn(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// The next blank-separated field of a line, or empty.
std::string_view next_field(std::string_view& line)
{
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(b);
    size_t e = line.find_first_of(" \t");
    // With no blank left, e is npos and substr takes the rest of the line. The field is a view
    // into the caller's text and lives no longer than that.
    std::string_view f = line.substr(0, e);
    line.remove_prefix(e == std::string_view::npos ? line.size() : e);
    return f;
}

bool iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

IProcessSystem& ProcessSystem()
{
    // Built on the first call, in a thread-safe way, even while another provider is installed.
    static LinuxProcessSystem machine;
    IProcessSystem* p = g_override.load(std::memory_order_acquire);
    return p ? *p : machine;
}

void SetProcessSystem(IProcessSystem* system) { g_override.store(system, std::memory_order_release); }

std::optional<int64_t> ParseStatusRealUid(std::string_view status)
{
    std::optional<int64_t> out;
    for_each_line(status, [&](std::string_view line) {
        // For "Uid:\t1000\t0\t0\t0" the first field gives 1000, the real uid.
        if (out || line.substr(0, 4) != "Uid:") return;
        line.remove_prefix(4);
        out = decimal(next_field(line));
    });
    return out;
}

std::optional<int64_t> ParseStatusParentPid(std::string_view status)
{
    std::optional<int64_t> out;
    bool found = false;
    for_each_line(status, [&](std::string_view line) {
        if (found || line.substr(0, 5) != "PPid:") return;
        // Set before the number is parsed, so a malformed first line ends the search with nullopt
        // instead of letting a later one answer.
        found = true;
        line.remove_prefix(5);
        out = decimal(next_field(line));
    });
    return out;
}

std::optional<int64_t> ParseStatusEffectiveUid(std::string_view status)
{
    std::optional<int64_t> out;
    bool found = false;
    for_each_line(status, [&](std::string_view line) {
        if (found || line.substr(0, 4) != "Uid:") return;
        found = true;
        line.remove_prefix(4);
        // Called only to step over the real uid; the result is dropped on purpose.
        next_field(line);
        out = decimal(next_field(line));
    });
    return out;
}

std::string ParseStatusName(std::string_view status)
{
    std::string out;
    bool found = false;
    for_each_line(status, [&](std::string_view line) {
        if (found || line.substr(0, 5) != "Name:") return;
        found = true;
        out = std::string(trim(line.substr(5)));
    });
    return out;
}

std::optional<SessionRecord> ParseSessionFile(std::string_view text)
{
    SessionRecord r;
    bool any = false;
    for_each_line(text, [&](std::string_view line) {
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        // One line with "=" is enough for a record, even with an unknown key; fields not named in
        // the text keep their defaults.
        any = true;
        if (key == "UID") {
            // A UID that is not a plain number leaves r.uid as it was, and with kNoUid the session
            // never passes as the console's.
            if (auto v = decimal(value)) r.uid = *v;
        } else if (key == "SEAT") {
            r.seat = std::string(value);
        } else if (key == "ACTIVE") {
            r.active = value == "1";
        } else if (key == "STATE") {
            r.state = std::string(value);
        } else if (key == "CLASS") {
            r.session_class = std::string(value);
        }
    });
    if (!any) return std::nullopt;
    return r;
}

bool IsActiveConsoleSession(const SessionRecord& s)
{
    // A greeter's session sits at the seat before anyone has logged in.
    return s.uid != kNoUid && s.seat == "seat0" && s.active && (s.state.empty() || s.state == "active") &&
           s.session_class != "greeter" && s.session_class != "lock-screen";
}

int64_t FindUidInProcNetTcp(std::string_view table, std::string_view local, std::string_view remote)
{
    int64_t out = kNoUid;
    bool header = true;
    for_each_line(table, [&](std::string_view line) {
        if (header) {
            header = false;
            return;
        }
        if (out != kNoUid) return;
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        std::string_view f[8];
        // Fields past the end of a short row come out empty, so testing f[7] alone shows whether
        // the row reaches the uid column.
        for (auto& x : f) x = next_field(line);
        // The letter case of the hex digits is ignored, so "0100007f:3edc" also matches.
        if (f[7].empty() || !iequal(f[1], local) || !iequal(f[2], remote)) return;
        if (auto v = decimal(f[7])) out = *v;
    });
    return out;
}

std::string ProcNetAddressText(const void* addr_bytes, size_t addr_len, uint16_t port)
{
    // The kernel prints each 32-bit word of the address as the host reads it
    // from memory, then the port in host order.
    std::string out;
    const auto* b = static_cast<const unsigned char*>(addr_bytes);
    for (size_t w = 0; w + 4 <= addr_len; w += 4) {
        uint32_t v;
        std::memcpy(&v, b + w, 4);
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08X", v);
        out += buf;
    }
    char p[6];
    // Zero-padded to four digits as in the table: port 80 becomes "0050" and 16092 becomes "3EDC".
    std::snprintf(p, sizeof p, "%04X", port);
    return out + ":" + p;
}

}  // namespace zv::platform
