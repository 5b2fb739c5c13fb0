/*
 * Builds a small internet out of network namespaces: a public segment, two routers that may
 * translate addresses, and hosts behind them, with optional delay, loss and rate limits per link.
 * Up takes the run's lock, sweeps leftovers and calls Build, which collects `ip` commands per
 * namespace, runs them as batches and then does the steps that need finished devices. Namespaces
 * and process ids are noted in a state file and in a fixed slot as they come, so that a later
 * sweep or the signal handler can clear up after a run that never reached Down.
 */
#include "testing/netlab/netlab.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "testing/netlab/scoped_netns.h"

namespace zv_test::netlab {
namespace {

constexpr const char* kNodeNames[] = {"pub", "natA", "natB", "hostA", "hostB", "hostC", "rtB"};
// Bound for links to come up (veth pairs and bridges settle asynchronously).
constexpr int kReachableSeconds = 10;
// Bound for a spawned process to end on SIGTERM when the lab goes down.
constexpr int kDownStopSeconds = 3;
// Bound for a shaped link's hub and wirefilter to hold their taps.
constexpr int kShaperSeconds = 10;

// ---- the signal-time registry: plain arrays, read by the handler only ----
constexpr int kSlots = 8;
// Bounds of one slot. The seven node names fit the eight namespace entries. Past a bound SlotAddNs
// and SlotAddPid drop the entry: the signal handler then does not know it, but RemoveRun still
// finds processes through /proc and namespaces through the state file.
constexpr int kSlotNs = 8;
constexpr int kSlotPids = 64;
constexpr int kPathMax = 160;
// What the signal handler needs to remove one run, in fixed arrays so that reading it takes
// neither memory allocation nor a lock. A count is raised only after its entry has been written,
// so entries below the count are complete whenever the signal comes.
struct Slot {
    std::atomic<bool> used{false};
    char ns[kSlotNs][kPathMax];
    std::atomic<int> ns_count{0};
    pid_t pids[kSlotPids];
    std::atomic<int> pid_count{0};
    char state[kPathMax];
    char lock[kPathMax];
};
Slot g_slots[kSlots];
// Guards taking and freeing slots between threads. The handler must not take it: the thread it
// interrupted may be the one holding it.
std::mutex g_slots_mutex;
// The process whose labs the slots describe: a child forked from it that is
// signalled before it execs dies without touching the labs.
std::atomic<pid_t> g_owner_pid{0};
std::once_flag g_handlers_once;

// Cuts the text at 159 bytes, which leaves room for the terminator in a kPathMax array.
void CopyPath(char* to, const std::string& from)
{
    std::size_t n = std::min(from.size(), static_cast<std::size_t>(kPathMax - 1));
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// "/proc/<pid>/ns/net" without the allocating formatters.
void ProcNetPath(pid_t pid, char* out)
{
    // The digits come out lowest first and are copied back in reverse: 417 is stored as 7, 1, 4
    // and written as "417".
    char digits[16];
    int n = 0;
    unsigned v = static_cast<unsigned>(pid);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 15);
    const char head[] = "/proc/";
    const char tail[] = "/ns/net";
    int k = 0;
    for (const char* c = head; *c; ++c) out[k++] = *c;
    while (n > 0) out[k++] = digits[--n];
    for (const char* c = tail; *c; ++c) out[k++] = *c;
    out[k] = '\0';
}

// Two paths lead to the same namespace when stat reports the same device and inode for both. A
// process that has ended fails the stat and so counts as not being in the namespace.
bool SameNamespace(pid_t pid, const struct stat& ns)
{
    char path[64];
    ProcNetPath(pid, path);
    struct stat st;
    return ::stat(path, &st) == 0 && st.st_ino == ns.st_ino && st.st_dev == ns.st_dev;
}

// Works from the slots alone, with plain system calls. For each slot in use it kills the run's
// processes, detaches and unlinks the namespace names, and removes the state and lock files. Then
// it restores the default action and raises the signal again; the signal is blocked while its
// handler runs, so the process dies of it on return and its parent sees the true cause.
void OnFatalSignal(int sig)
{
    for (Slot& s : g_slots) {
        if (::getpid() != g_owner_pid.load()) break;
        if (!s.used.load()) continue;
        const int ns_count = s.ns_count.load();
        const int pid_count = s.pid_count.load();
        for (int p = 0; p < pid_count; ++p) {
            for (int i = 0; i < ns_count; ++i) {
                struct stat ns;
                // A process id may have been reused since it was noted, so it is killed only while
                // it still sits in one of this run's namespaces.
                if (::stat(s.ns[i], &ns) == 0 && SameNamespace(s.pids[p], ns)) {
                    ::kill(s.pids[p], SIGKILL);
                    break;
                }
            }
        }
        for (int i = 0; i < ns_count; ++i) {
            ::umount2(s.ns[i], MNT_DETACH);
            ::unlink(s.ns[i]);
        }
        ::unlink(s.state);
        ::unlink(s.lock);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void InstallHandlers()
{
    std::call_once(g_handlers_once, [] {
        // Stored before the first handler is installed, because a handler that finds another owner
        // leaves the slots alone.
        g_owner_pid.store(::getpid());
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            ::sigaction(sig, nullptr, &old);
            // A program with handlers of its own keeps them.
            if (old.sa_handler != SIG_DFL) continue;
            struct sigaction sa {};
            sa.sa_handler = OnFatalSignal;
            sigemptyset(&sa.sa_mask);
            ::sigaction(sig, &sa, nullptr);
        }
    });
}

// Fills the counts and paths before setting `used`, which the handler tests first, so a
// half-filled slot is passed over. Returns -1 when all eight are taken: the lab still works,
// without removal at signal time, and the other slot functions ignore that index.
int TakeSlot(const std::string& prefix)
{
    InstallHandlers();
    std::lock_guard<std::mutex> lock(g_slots_mutex);
    for (int i = 0; i < kSlots; ++i) {
        if (g_slots[i].used.load()) continue;
        g_slots[i].ns_count = 0;
        g_slots[i].pid_count = 0;
        CopyPath(g_slots[i].state, StateFile(prefix));
        CopyPath(g_slots[i].lock, LockFile(prefix));
        g_slots[i].used = true;
        return i;
    }
    return -1;
}

void SlotAddNs(int slot, const std::string& ns)
{
    if (slot < 0) return;
    Slot& s = g_slots[slot];
    int n = s.ns_count.load();
    if (n >= kSlotNs) return;
    CopyPath(s.ns[n], "/run/netns/" + ns);
    s.ns_count = n + 1;
}

void SlotAddPid(int slot, pid_t pid)
{
    if (slot < 0) return;
    Slot& s = g_slots[slot];
    int n = s.pid_count.load();
    if (n >= kSlotPids) return;
    s.pids[n] = pid;
    s.pid_count = n + 1;
}

// Clears only the flag; the counts are reset when TakeSlot hands the slot out again.
void FreeSlot(int slot)
{
    if (slot < 0) return;
    std::lock_guard<std::mutex> lock(g_slots_mutex);
    g_slots[slot].used = false;
}

// Keeps the prefixes of several labs in one process apart: process 417 names them zvnl417n0,
// zvnl417n1 and so on.
std::atomic<int> g_lab_counter{0};

std::string Join(const std::vector<std::string>& argv)
{
    std::string s;
    for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
    return s;
}

// Moves the calling thread and does not bring it back, so it belongs on a thread that ends
// afterwards, as in RunIn.
bool EnterNamespace(const std::string& ns)
{
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

// A missing state file reads as no lines, so a run without one looks like a run that recorded
// nothing.
std::vector<std::string> ReadState(const std::string& prefix)
{
    std::vector<std::string> lines;
    std::ifstream in(StateFile(prefix));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Takes a name apart from its end: "zvnl417n0hostA" ends in the node name "hostA", which leaves
// the prefix "zvnl417n0". The check is strict because SweepLeftovers removes what it accepts. Labs
// given a prefix of another shape are not matched here; their namespaces are found through the
// state file.
bool IsLabNamespace(const std::string& name, std::string* prefix)
{
    if (name.rfind("zvnl", 0) != 0) return false;
    for (const char* node : kNodeNames) {
        const std::string n = node;
        if (name.size() > n.size() + 4 && name.compare(name.size() - n.size(), n.size(), n) == 0) {
            const std::string p = name.substr(0, name.size() - n.size());
            // "zvnl" + digits, optionally "n" + digits: the lab's prefixes only.
            bool ok = true, seen_n = false;
            for (std::size_t i = 4; i < p.size(); ++i) {
                // One "n" is allowed, and only after at least one character of the number.
                if (p[i] == 'n' && !seen_n && i > 4) {
                    seen_n = true;
                    continue;
                }
                if (p[i] < '0' || p[i] > '9') ok = false;
            }
            if (ok) {
                *prefix = p;
                return true;
            }
        }
    }
    return false;
}

// Joins the names in the state file with those present in /run/netns, so a run is still found when
// its state file is gone. The set drops names that both sources give. A recorded name need not
// exist, as it is written down before the namespace is made.
std::vector<std::string> RunNamespaces(const std::string& prefix)
{
    std::set<std::string> names;
    for (const auto& line : ReadState(prefix))
        if (line.rfind("ns ", 0) == 0) names.insert(line.substr(3));
    if (DIR* d = ::opendir("/run/netns")) {
        while (dirent* e = ::readdir(d)) {
            std::string p;
            if (IsLabNamespace(e->d_name, &p) && p == prefix) names.insert(e->d_name);
        }
        ::closedir(d);
    }
    return {names.begin(), names.end()};
}

// Every process whose network namespace is the given one.
std::vector<pid_t> PidsIn(const struct stat& ns)
{
    std::vector<pid_t> pids;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            char* end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            // Entries such as "self" or "net" are not whole positive numbers and so are not
            // processes.
            if (pid <= 0 || *end != '\0') continue;
            if (SameNamespace(static_cast<pid_t>(pid), ns)) pids.push_back(static_cast<pid_t>(pid));
        }
        ::closedir(d);
    }
    return pids;
}

// Writes the nftables rules of a translating router. In each mode traffic leaving by wan0 is
// masqueraded and the learn chain notes its mapping; the modes differ in what prerouting lets in
// from outside. Full cone forwards any packet to a mapped port, and address-restricted also wants
// the remote address in the contacted set. Port-restricted and symmetric get no such rule, so only
// replies that connection tracking matches come in; symmetric also picks random outside ports.
std::string NftRules(RouterMode mode, bool hairpin, const char* outside)
{
    std::ostringstream r;
    const std::string out = outside;
    r << "table ip zvnat {\n"
      << "  # mapped port -> inside endpoint, learnt from the first packet out\n"
      << "  map mapping { type inet_service : ipv4_addr . inet_service; flags dynamic,timeout; timeout 5m; }\n"
      << "  # remote address . mapped port, for address-restricted filtering\n"
      << "  set contacted { type ipv4_addr . inet_service; flags dynamic,timeout; timeout 5m; }\n"
      << "  chain prerouting {\n    type nat hook prerouting priority dstnat; policy accept;\n";
    if (mode == RouterMode::kFullCone)
        r << "    iifname \"wan0\" ip daddr " << out << " udp dport @mapping dnat ip to udp dport map @mapping\n";
    if (mode == RouterMode::kAddressRestricted)
        r << "    iifname \"wan0\" ip daddr " << out
          << " ip saddr . udp dport @contacted dnat ip to udp dport map @mapping\n";
    if (hairpin)
        r << "    iifname \"lan0\" ip daddr " << out << " udp dport @mapping dnat ip to udp dport map @mapping\n";
    r << "  }\n  chain postrouting {\n    type nat hook postrouting priority srcnat; policy accept;\n"
      << "    oifname \"wan0\" masquerade" << (mode == RouterMode::kSymmetric ? " random" : "") << "\n";
    // Hairpinned traffic leaves with the outside address, so the inside
    // peer sees the sender's public mapping and answers through the router.
    if (hairpin) r << "    iifname \"lan0\" oifname \"lan0\" ct status dnat snat ip to " << out << "\n";
    r << "  }\n  chain learn {\n    type filter hook postrouting priority srcnat + 1; policy accept;\n"
      << "    oifname \"wan0\" ct direction original meta l4proto udp update @mapping"
         " { ct reply proto-dst : ct original ip saddr . ct original proto-src }\n"
      << "    oifname \"wan0\" ct direction original meta l4proto udp update @contacted"
         " { ip daddr . ct reply proto-dst }\n"
      << "  }\n"
      // Unsolicited traffic to the router itself is dropped silently, as a
      // home gateway does (no port-unreachable that a socket would see).
      << "  chain input {\n    type filter hook input priority filter; policy accept;\n"
      << "    iifname \"wan0\" ct state new meta l4proto { tcp, udp } drop\n  }\n"
      << "}\n";
    return r.str();
}

}  // namespace

const char* RouterModeName(RouterMode mode)
{
    switch (mode) {
    case RouterMode::kRoute: return "route";
    case RouterMode::kFullCone: return "full-cone";
    case RouterMode::kAddressRestricted: return "address-restricted";
    case RouterMode::kPortRestricted: return "port-restricted";
    case RouterMode::kSymmetric: return "symmetric";
    }
    return "?";
}

// Compares with RouterModeName so that there is one spelling of each mode. A new mode has to be
// added to that switch and to this list; an unknown text leaves the output untouched.
bool ParseRouterMode(const std::string& text, RouterMode* mode)
{
    for (RouterMode m : {RouterMode::kRoute, RouterMode::kFullCone, RouterMode::kAddressRestricted,
                         RouterMode::kPortRestricted, RouterMode::kSymmetric}) {
        if (text == RouterModeName(m)) {
            *mode = m;
            return true;
        }
    }
    return false;
}

// Reads DELAY[+JITTER],LOSS,RATE: "50+10,2,1000" means 50 ms give or take 10 ms, 2 percent loss
// and 1000 kbit/s. Both commas are required and only the jitter may be left out. The caller's
// shape is written only when the whole text is valid.
bool ParseLinkShape(const std::string& text, LinkShape* shape)
{
    LinkShape s;
    std::istringstream in(text);
    char c1 = 0, c2 = 0;
    if (!(in >> s.delay_ms)) return false;
    if (in.peek() == '+') {
        in.get();
        if (!(in >> s.jitter_ms)) return false;
    }
    if (!(in >> c1 >> s.loss_percent >> c2 >> s.rate_kbit) || c1 != ',' || c2 != ',') return false;
    in >> std::ws;
    // The end must have been reached, by the rate itself or by blanks after it, so "50,2,1000x" is
    // refused.
    if (!in.eof()) return false;
    // A wirefilter's delay cannot be negative, and more than a minute or a
    // jitter beyond the delay is a typing error rather than a link.
    if (s.delay_ms < 0 || s.delay_ms > 60000 || s.jitter_ms < 0 || s.jitter_ms > s.delay_ms || s.loss_percent < 0 ||
        s.loss_percent > 100 || s.rate_kbit < 0)
        return false;
    *shape = s;
    return true;
}

// Gives an empty string when the lab can be built here. It asks only for what the options need:
// nft when a router translates, the vde programs and the tun device when some shape is not empty.
// Up hands the text on as its error.
std::string SkipReason(const LabOptions& options)
{
    if (!RunningAsRoot()) return "needs root (network namespaces, veth links, nftables)";
    for (const char* tool : {"ip", "ping"})
        if (FindProgram(tool).empty()) return std::string("the program '") + tool + "' is missing (scripts/install-deps.sh)";
    if ((options.nat_a != RouterMode::kRoute || options.nat_b != RouterMode::kRoute) && FindProgram("nft").empty())
        return "the program 'nft' is missing (package nftables, scripts/install-deps.sh)";
    bool shaped = false;
    for (const auto& [name, s] : options.shapes) shaped = shaped || !s.empty();
    if (shaped) {
        for (const auto& [tool, package] : {std::pair{"vde_switch", "vde-switch"}, std::pair{"wirefilter", "vde-wirefilter"}})
            if (FindProgram(tool).empty())
                return std::string("the program '") + tool + "' is missing (package " + package +
                       ", scripts/install-deps.sh), needed for shaped links";
        if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "shaped links need /dev/net/tun for their taps";
    }
    return "";
}

std::vector<std::string> Nodes(const LabOptions& options)
{
    std::vector<std::string> n = {"pub", "natA", "natB", "hostA", "hostB", "hostC"};
    if (options.extra_router_b) n.push_back("rtB");
    return n;
}

// These names are the keys of the shapes option. Build puts the same names together for link_port,
// so the two must stay in step: with rtB, "hostB-natB" gives way to "rtB-natB" and "hostB-rtB".
std::vector<std::string> Links(const LabOptions& options)
{
    std::vector<std::string> l = {"natA-pub", "natB-pub", "hostA-natA", "hostC-natA"};
    if (options.extra_router_b)
        l.insert(l.end(), {"rtB-natB", "hostB-rtB"});
    else
        l.push_back("hostB-natB");
    return l;
}

std::string StateFile(const std::string& prefix) { return std::string(kStateDir) + "/" + prefix + ".state"; }
std::string LockFile(const std::string& prefix) { return std::string(kStateDir) + "/" + prefix + ".lock"; }
std::string ShaperDir(const std::string& prefix) { return std::string(kStateDir) + "/" + prefix + ".vde"; }

// Each line is one appending write to a file opened and closed for it, so what was recorded stays
// on disk if the process is killed right after.
bool AppendState(const std::string& prefix, const std::string& line)
{
    ::mkdir(kStateDir, 0755);
    int fd = ::open(StateFile(prefix).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string l = line + "\n";
    bool ok = ::write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    ::close(fd);
    return ok;
}

std::vector<std::string> KnownRuns()
{
    std::vector<std::string> runs;
    if (DIR* d = ::opendir(kStateDir)) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            const std::string ext = ".state";
            if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
                runs.push_back(name.substr(0, name.size() - ext.size()));
        }
        ::closedir(d);
    }
    return runs;
}

// Up holds an exclusive lock for as long as its descriptor is open, and the kernel drops it
// however the process ends, so it cannot go stale as a noted process id could. A run without a
// lock file counts as dead.
bool RunAlive(const std::string& prefix)
{
    int fd = ::open(LockFile(prefix).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A lock that can be taken has no living run behind it.
    bool alive = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return alive;
}

// Up writes the "keep" line for a lab meant to outlive its process; without it the next sweep
// would take the lab for a leftover.
bool RunPersistent(const std::string& prefix)
{
    for (const auto& line : ReadState(prefix))
        if (line == "keep") return true;
    return false;
}

// Works from the state file, /run/netns and /proc alone, so it serves the lab's own Down and the
// sweep of a dead run alike. Processes are killed before the names go, because a namespace lives
// on while a process is in it and could not be found by name any more. The state file is read for
// namespaces and folders and unlinked near the end, so a removal cut short can be repeated.
void RemoveRun(const std::string& prefix, bool keep_dir)
{
    for (const std::string& ns : RunNamespaces(prefix)) {
        const std::string path = "/run/netns/" + ns;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            for (pid_t pid : PidsIn(st)) ::kill(pid, SIGKILL);
        }
        ::umount2(path.c_str(), MNT_DETACH);
        ::unlink(path.c_str());
    }
    if (!keep_dir) {
        for (const auto& line : ReadState(prefix)) {
            if (line.rfind("dir ", 0) != 0) continue;
            const std::filesystem::path dir = line.substr(4);
            // Only folders named after a run of the lab are ever removed.
            if (dir.filename().string().rfind("zvnl", 0) != 0) continue;
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
    // The shapers were killed with their namespaces; a killed hub leaves its
    // sockets behind.
    std::error_code ec;
    std::filesystem::remove_all(ShaperDir(prefix), ec);
    ::unlink(StateFile(prefix).c_str());
    ::unlink(LockFile(prefix).c_str());
}

// Goes over the runs in two passes: first those with a state file that are neither marked to be
// kept nor locked, then namespaces and socket folders whose run has no files left. The caller's
// own prefix is passed in `except`, which protects it even when it holds no lock. Returns the
// prefixes removed.
std::vector<std::string> SweepLeftovers(const std::string& except)
{
    std::vector<std::string> removed;
    for (const std::string& prefix : KnownRuns()) {
        if (prefix == except || RunPersistent(prefix) || RunAlive(prefix)) continue;
        RemoveRun(prefix);
        removed.push_back(prefix);
    }
    // Namespaces of the lab with neither a state nor a lock: a run's lock
    // and state are written before its first namespace, so none of these
    // belongs to a run that is still starting.
    std::set<std::string> orphans;
    // Adds to a set, since one run may show up several times, through each of its namespaces and
    // again through its socket folder.
    auto orphan = [&](const std::string& p) {
        if (p != except && ::access(StateFile(p).c_str(), F_OK) != 0 && ::access(LockFile(p).c_str(), F_OK) != 0)
            orphans.insert(p);
    };
    if (DIR* d = ::opendir("/run/netns")) {
        while (dirent* e = ::readdir(d)) {
            std::string p;
            if (IsLabNamespace(e->d_name, &p)) orphan(p);
        }
        ::closedir(d);
    }
    // A run ended by a signal unlinks its state and lock at once, but its
    // shapers' sockets need more than a signal handler may do.
    if (DIR* d = ::opendir(kStateDir)) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            const std::string ext = ".vde";
            if (name.rfind("zvnl", 0) == 0 && name.size() > ext.size() &&
                name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
                orphan(name.substr(0, name.size() - ext.size()));
        }
        ::closedir(d);
    }
    for (const auto& p : orphans) {
        RemoveRun(p);
        removed.push_back(p);
    }
    return removed;
}

// ---------------------------------------------------------------- Lab

Lab::Lab(LabOptions options) : opt_(std::move(options))
{
    if (opt_.prefix.empty())
        opt_.prefix = "zvnl" + std::to_string(::getpid()) + "n" + std::to_string(g_lab_counter.fetch_add(1));
    // Only a folder chosen here counts as the lab's own. Up then records it in the state file,
    // which is what allows RemoveRun to delete it; a folder named by the caller is not recorded
    // and stays.
    if (opt_.run_dir.empty()) {
        opt_.run_dir = std::filesystem::current_path().string() + "/netlab-runs/" + opt_.prefix;
        own_run_dir_ = true;
    }
}

Lab::~Lab() { Down(); }

std::string Lab::Address(const LabOptions& o, const std::string& node)
{
    if (node == "pub") return kPubServers[0];
    if (node == "natA") return "10.201.1.1";
    if (node == "natB") return "10.201.2.1";
    if (node == "hostA") return "10.201.1.2";
    if (node == "hostC") return "10.201.1.3";
    if (node == "rtB") return "10.201.2.2";
    if (node == "hostB") return o.extra_router_b ? "10.201.3.2" : "10.201.2.2";
    return "";
}

std::string Lab::Address6(const LabOptions& o, const std::string& node)
{
    if (node == "pub") return kPubServers6[0];
    if (node == "natA") return "2001:db8:1::1";
    if (node == "natB") return "2001:db8:2::1";
    if (node == "hostA") return "2001:db8:1::2";
    if (node == "hostC") return "2001:db8:1::3";
    if (node == "rtB") return "2001:db8:2::2";
    if (node == "hostB") return o.extra_router_b ? "2001:db8:3::2" : "2001:db8:2::2";
    return "";
}

// The IPv4 address under which the public segment sees a node. Behind a translating router that is
// the router's outside address, otherwise the node's own. rtB only routes, so hostB behind it
// still shows natB's outside address.
std::string Lab::PublicAddress(const std::string& node) const
{
    if (node == "hostA" || node == "hostC")
        return opt_.nat_a == RouterMode::kRoute ? Address(node) : kNatAOutside;
    if (node == "hostB" || node == "rtB")
        return opt_.nat_b == RouterMode::kRoute ? Address(node) : kNatBOutside;
    if (node == "natA") return kNatAOutside;
    if (node == "natB") return kNatBOutside;
    return Address(node);
}

bool Lab::Run(std::vector<std::string> argv, std::string* error)
{
    std::string out;
    // Joined before argv is moved away, so that the error can quote the command.
    const std::string line = Join(argv);
    int rc = RunProgram(std::move(argv), &out);
    if (rc == 0) return true;
    if (error) *error = "'" + line + "' failed (" + std::to_string(rc) + "): " + out;
    return false;
}

bool Lab::RunNs(const std::string& node, std::vector<std::string> argv, std::string* error)
{
    argv.insert(argv.begin(), {"ip", "netns", "exec", Namespace(node)});
    return Run(std::move(argv), error);
}

// The program inherits the network namespace of the thread that starts it, so no `ip netns exec`
// is needed. A result of -1 also stands for a namespace that could not be entered.
int Lab::Exec(const std::string& node, std::vector<std::string> argv, std::string* out)
{
    int rc = -1;
    if (!RunIn(node, [&] { rc = RunProgram(std::move(argv), out); })) return -1;
    return rc;
}

// A network namespace belongs to a thread, so the function runs on a fresh one and the caller
// stays where it is. The join makes the call synchronous, which is why callbacks may capture
// locals by reference. On false the function has not run.
bool Lab::RunIn(const std::string& node, const std::function<void()>& fn)
{
    bool entered = false;
    const std::string ns = Namespace(node);
    std::thread t([&] {
        entered = EnterNamespace(ns);
        if (entered) fn();
    });
    t.join();
    return entered;
}

bool Lab::WriteProc(const std::string& node, const std::string& path, const std::string& value, std::string* error)
{
    bool ok = false;
    // Files under /proc/sys/net belong to the namespace of the thread that opens them.
    RunIn(node, [&] {
        std::ofstream f(path);
        f << value;
        // Pushes the value to the kernel now, so that a refused write shows in the stream's state
        // before it is read.
        f.flush();
        ok = static_cast<bool>(f);
    });
    if (!ok && error) *error = "cannot write " + value + " to " + path + " in " + node;
    return ok;
}

// An empty node name stands for the namespace of the caller, where the namespaces and links are
// created. The counter gives each batch a file of its own, such as ip-pub-2.batch, which stays in
// the run folder for reading after a failure. `ip` stops a batch at the first line that fails.
bool Lab::RunBatch(const std::string& node, const std::vector<std::string>& lines, std::string* error)
{
    if (lines.empty()) return true;
    // One ip process per namespace: starting programs is what makes a lab slow.
    const std::string file = opt_.run_dir + "/ip-" + (node.empty() ? "machine" : node) + "-" +
                             std::to_string(batch_count_++) + ".batch";
    {
        std::ofstream f(file);
        for (const auto& l : lines) f << l << "\n";
        if (!f) {
            if (error) *error = "cannot write " + file;
            return false;
        }
    }
    if (node.empty()) return Run({"ip", "-batch", file}, error);
    return Run({"ip", "-n", Namespace(node), "-batch", file}, error);
}

// Puts a hub on one tap and a wirefilter between the hub's socket and the other tap, then waits
// until both taps are held. The taps must exist already, so Build queues this call behind the
// node's batch. Both programs become children of the lab, so Down ends them even when this fails
// halfway.
bool Lab::StartShaper(const std::string& link, const std::string& node, const std::string& hub_tap,
                      const std::string& wire_tap, std::string* error)
{
    const LinkShape& s = opt_.shapes.at(link);
    const std::string sockets = ShaperDir(opt_.prefix) + "/" + link;
    std::error_code ec;
    std::filesystem::create_directories(ShaperDir(opt_.prefix), ec);
    if (ec) {
        *error = "cannot make " + ShaperDir(opt_.prefix) + ": " + ec.message();
        return false;
    }
    const std::string hub_log = opt_.run_dir + "/vde_switch-" + link + ".log";
    const std::string wire_log = opt_.run_dir + "/wirefilter-" + link + ".log";
    SpawnOptions so;
    // Both serve a console on their standard input and quit at its end.
    so.endless_stdin = true;
    // Appends the program's own log to the error, since the run folder may be gone by the time
    // someone reads it.
    auto failed = [&](const std::string& what, const std::string& log) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        *error = "the shaper of " + link + ": " + what + " (" + log + "): " + text.str();
        return false;
    };
    // A hub: with two ports there is nothing to learn, each frame goes to
    // the other one.
    so.log = hub_log;
    const pid_t hub = Spawn(node, {"vde_switch", "--hub", "--tap", hub_tap, "--sock", sockets}, so);
    if (hub < 0) return failed("vde_switch did not start", hub_log);
    // One deadline covers both waits below, the hub's socket and the taps.
    const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(kShaperSeconds);
    // Looked at, not reaped: the lab's Stop still waits for them.
    auto exited = [](pid_t pid) {
        // Zeroed first: with WNOHANG the call also succeeds when the child is still running, and
        // then si_pid stays 0.
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    };
    // The wirefilter connects to this hub, so it is started only once the hub's control socket is
    // there.
    while (::access((sockets + "/ctl").c_str(), F_OK) != 0) {
        if (exited(hub)) return failed("vde_switch ended", hub_log);
        if (std::chrono::steady_clock::now() > ready_by) return failed("vde_switch made no socket", hub_log);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Each frame of the link once through the wirefilter, never through
    // dpipe and vde_plug: that pair damages frames.
    std::vector<std::string> argv = {"wirefilter", "-v", sockets + ":tap://" + wire_tap};
    if (s.delay_ms != 0 || s.jitter_ms != 0)
        argv.insert(argv.end(), {"-d", std::to_string(s.delay_ms) + (s.jitter_ms ? "+" + std::to_string(s.jitter_ms) : "")});
    if (s.loss_percent != 0) {
        std::ostringstream l;
        l << s.loss_percent;
        argv.insert(argv.end(), {"-l", l.str()});
    }
    // Its bandwidth is in bytes a second.
    if (s.rate_kbit != 0) argv.insert(argv.end(), {"-b", std::to_string(static_cast<long long>(s.rate_kbit) * 1000 / 8)});
    so.log = wire_log;
    const pid_t wire = Spawn(node, argv, so);
    if (wire < 0) return failed("wirefilter did not start", wire_log);
    // A tap carries frames once a program holds it: both do when the link is whole.
    auto carrying = [&](const std::string& tap) {
        bool running = false;
        // A socket finds interfaces by name in the namespace it was made in, so the question has
        // to be asked from inside the node.
        RunIn(node, [&] {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            ifreq ifr{};
            std::strncpy(ifr.ifr_name, tap.c_str(), IFNAMSIZ - 1);
            running = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING) != 0;
            ::close(fd);
        });
        return running;
    };
    while (!carrying(hub_tap) || !carrying(wire_tap)) {
        if (exited(hub)) return failed("vde_switch ended", hub_log);
        if (exited(wire)) return failed("wirefilter ended", wire_log);
        if (std::chrono::steady_clock::now() > ready_by) return failed("the taps carry nothing", wire_log);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A router that only routes needs no rules at all. For the others the ruleset is written to the
// run folder first, where it can be compared with what nft reports.
bool Lab::Nat(const std::string& router, RouterMode mode, bool hairpin, const char* outside, std::string* error)
{
    if (mode == RouterMode::kRoute) return true;
    const std::string file = opt_.run_dir + "/nft-" + router + ".conf";
    {
        std::ofstream f(file);
        f << NftRules(mode, hairpin, outside);
        if (!f) {
            if (error) *error = "cannot write " + file;
            return false;
        }
    }
    return RunNs(router, {"nft", "-f", file}, error);
}

// The order carries the clean-up. The lock comes before the state file and the first namespace, so
// another run's sweep sees this one as alive. The slot is taken before Build adds to it. up_ is
// set before Build because Spawn refuses to work and Down does nothing while it is false, and a
// failed Build must be torn down. A lab that is already up returns true at once.
bool Lab::Up(std::string* error)
{
    std::string local_error;
    if (!error) error = &local_error;
    if (up_) return true;
    const std::string skip = SkipReason(opt_);
    if (!skip.empty()) {
        *error = skip;
        return false;
    }
    const std::vector<std::string> links = Links(opt_);
    // link_port looks shapes up by link name, so without this check a misspelt name would give an
    // unshaped link and no message.
    for (const auto& [name, shape] : opt_.shapes) {
        if (std::find(links.begin(), links.end(), name) == links.end()) {
            *error = "no link is named '" + name + "'";
            return false;
        }
    }
    ::mkdir(kStateDir, 0755);
    if (opt_.hold_lock) {
        // Taken without waiting, so a second lab with the same prefix fails here instead of
        // hanging. The descriptor stays open until Down, and the lock with it.
        lock_fd_ = ::open(LockFile(opt_.prefix).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
            *error = "cannot lock " + LockFile(opt_.prefix);
            if (lock_fd_ >= 0) ::close(lock_fd_);
            lock_fd_ = -1;
            return false;
        }
    }
    SweepLeftovers(opt_.prefix);
    std::error_code ec;
    std::filesystem::create_directories(opt_.run_dir, ec);
    if (ec) {
        *error = "cannot make " + opt_.run_dir + ": " + ec.message();
        return false;
    }
    slot_ = TakeSlot(opt_.prefix);
    if (opt_.persistent) AppendState(opt_.prefix, "keep");
    if (own_run_dir_) AppendState(opt_.prefix, "dir " + opt_.run_dir);
    AppendState(opt_.prefix, std::string("mode natA ") + RouterModeName(opt_.nat_a) + (opt_.hairpin_a ? " hairpin" : "") +
                                 " natB " + RouterModeName(opt_.nat_b) + (opt_.extra_router_b ? " rtB" : ""));
    up_ = true;
    if (!Build(error) || !WaitReachable(error)) {
        Down();
        return false;
    }
    if (opt_.persistent) {
        // It outlives this process: nothing of it is torn down on our signals.
        FreeSlot(slot_);
        slot_ = -1;
    }
    return true;
}

// The helpers below only append text to `namespaces`, `links` and a node's batch, in the order in
// which it must run; no `ip` command starts before the RunBatch calls near the end. From there on
// the order is namespaces, links between them, each node's own batch, pinned neighbours, the
// queued steps and the NAT rules.
bool Lab::Build(std::string* error)
{
    const bool extra = opt_.extra_router_b;
    std::vector<std::string> namespaces, links;
    std::map<std::string, std::vector<std::string>> batch;
    // Steps that need finished devices, such as writing below conf/lan0 or starting a shaper on
    // its taps. They run after the lambdas that queued them have returned, so they hold names by
    // value; the error pointer stays good because they run before Build returns.
    std::vector<std::function<bool()>> later;
    for (const auto& node : Nodes(opt_)) {
        const std::string ns = Namespace(node);
        // Recorded before it exists: a run killed in between leaves nothing unnamed.
        AppendState(opt_.prefix, "ns " + ns);
        SlotAddNs(slot_, ns);
        namespaces.push_back("netns add " + ns);
        batch[node].push_back("link set lo up");
    }
    {
        // Spawn mounts this file over /etc/hosts for programs with a private /tmp, so the extra
        // host names lead to the first public server there.
        std::ofstream hosts(hosts_file());
        hosts << "127.0.0.1 localhost\n" << kPubServers[0];
        for (const auto& n : opt_.host_names) hosts << " " << n;
        hosts << "\n";
    }
    auto ip = [&](const std::string& node, const std::vector<std::string>& args) {
        batch[node].push_back(Join(args));
        return true;
    };
    // Each end is made inside its namespace: the machine's own never sees the link.
    auto link = [&](const std::string& a, const std::string& a_if, const std::string& b, const std::string& b_if) {
        links.push_back("link add name " + a_if + " netns " + Namespace(a) + " type veth peer name " + b_if + " netns " +
                        Namespace(b));
        return true;
    };
    auto addr = [&](const std::string& node, const std::string& dev, const std::string& a) {
        // A colon marks an IPv6 address. "nodad" skips duplicate address detection, so the address
        // can be used at once instead of staying tentative for a while.
        if (a.find(':') != std::string::npos) return ip(node, {"addr", "add", a, "dev", dev, "nodad"});
        return ip(node, {"addr", "add", a, "dev", dev});
    };
    auto up = [&](const std::string& node, const std::string& dev) { return ip(node, {"link", "set", dev, "up"}); };
    auto bridge = [&](const std::string& node, const std::string& br) {
        // Bridged frames must not pass the router's own NAT hooks.
        for (const char* f : {"bridge-nf-call-iptables", "bridge-nf-call-ip6tables", "bridge-nf-call-arptables"}) {
            const std::string path = std::string("/proc/sys/net/bridge/") + f;
            later.push_back([this, node, path] {
                RunIn(node, [&] {
                    if (::access(path.c_str(), W_OK) == 0) std::ofstream(path) << "0";
                });
                return true;
            });
        }
        return ip(node, {"link", "add", br, "type", "bridge"}) && up(node, br);
    };
    auto port = [&](const std::string& node, const std::string& dev, const std::string& br) {
        return ip(node, {"link", "set", dev, "master", br}) && up(node, dev);
    };
    // With a device the gateway counts as on that link at once: an IPv6
    // address's own prefix route waits for the link's carrier, which the far
    // end of a new veth may not have yet ("No route to host").
    auto route = [&](const std::string& node, const std::string& to, const std::string& via,
                     const std::string& dev = std::string()) {
        if (dev.empty()) return ip(node, {"route", "add", to, "via", via});
        return ip(node, {"route", "add", to, "via", via, "dev", dev, "onlink"});
    };
    auto forwarding = [&](const std::string& node) {
        // No redirects: a hairpinned datagram leaves by the interface it came
        // in on, and the inside host must keep sending through the router.
        later.push_back([this, node, error] {
            return WriteProc(node, "/proc/sys/net/ipv4/ip_forward", "1", error) &&
                   WriteProc(node, "/proc/sys/net/ipv6/conf/all/forwarding", "1", error) &&
                   WriteProc(node, "/proc/sys/net/ipv4/conf/all/send_redirects", "0", error) &&
                   WriteProc(node, "/proc/sys/net/ipv4/conf/lan0/send_redirects", "0", error);
        });
        return true;
    };
    // The end of a link that is a port of the node's bridge, shaped when
    // its link is: the port moves to a bridge of its own (sh-PORT) with the
    // tap its hub serves (sa-PORT), and the tap its wirefilter writes to
    // (sb-PORT) takes the port's place. Every frame of the link then
    // crosses hub and wirefilter, whichever way it goes.
    auto link_port = [&](const std::string& name, const std::string& node, const std::string& dev,
                         const std::string& br) {
        auto it = opt_.shapes.find(name);
        if (it == opt_.shapes.end() || it->second.empty()) return port(node, dev, br);
        // For hostA-natA the port hostA and the tap sa-hostA join the bridge sh-hostA, while
        // sb-hostA joins lan0. A frame from hostA then goes through sh-hostA, sa-hostA, the hub,
        // the wirefilter and sb-hostA to lan0, and one to hostA takes the same path back.
        const std::string own = "sh-" + dev, hub_tap = "sa-" + dev, wire_tap = "sb-" + dev;
        ip(node, {"link", "add", own, "type", "bridge"});
        up(node, own);
        for (const std::string& tap : {hub_tap, wire_tap}) ip(node, {"tuntap", "add", "dev", tap, "mode", "tap"});
        port(node, dev, own);
        port(node, hub_tap, own);
        port(node, wire_tap, br);
        later.push_back([=, this] { return StartShaper(name, node, hub_tap, wire_tap, error); });
        return true;
    };

    // pub: the servers and the routers' outside ends on one bridge.
    if (!bridge("pub", "br0")) return false;
    for (int i = 0; i < 4; ++i)
        if (!addr("pub", "br0", std::string(kPubServers[i]) + "/24") ||
            !addr("pub", "br0", std::string(kPubServers6[i]) + "/64"))
            return false;
    struct Router {
        const char* name;
        const char* outside;
        const char* outside6;
        const char* lan;
        const char* lan6;
        const char* gw;
        const char* gw6;
    };
    const Router routers[] = {
        {"natA", kNatAOutside, kNatAOutside6, "10.201.1.0/24", "2001:db8:1::/64", "10.201.1.1", "2001:db8:1::1"},
        {"natB", kNatBOutside, kNatBOutside6, "10.201.2.0/24", "2001:db8:2::/64", "10.201.2.1", "2001:db8:2::1"},
    };
    // The bridge end of each link is named after the node at the other end: natA's wan0 meets a
    // port called natA on pub's br0, and hostA's eth0 a port called hostA on natA's lan0.
    for (const Router& r : routers) {
        if (!link(r.name, "wan0", "pub", r.name) || !link_port(std::string(r.name) + "-pub", "pub", r.name, "br0") ||
            !addr(r.name, "wan0", std::string(r.outside) + "/24") || !addr(r.name, "wan0", std::string(r.outside6) + "/64") ||
            !up(r.name, "wan0") || !bridge(r.name, "lan0") || !addr(r.name, "lan0", std::string(r.gw) + "/24") ||
            !addr(r.name, "lan0", std::string(r.gw6) + "/64") || !forwarding(r.name))
            return false;
    }
    // Hosts on the routers' LANs (rtB, when asked, stands where hostB would).
    struct Host {
        const char* name;
        const char* router;
        const char* gw;
        const char* gw6;
    };
    // With the extra router, rtB is set up as an ordinary host of natB first and gets its own LAN
    // and forwarding on top; hostB is then added with rtB as its router.
    std::vector<Host> hosts = {{"hostA", "natA", "10.201.1.1", "2001:db8:1::1"},
                               {"hostC", "natA", "10.201.1.1", "2001:db8:1::1"},
                               {extra ? "rtB" : "hostB", "natB", "10.201.2.1", "2001:db8:2::1"}};
    if (extra) {
        hosts.push_back({"hostB", "rtB", "10.201.3.1", "2001:db8:3::1"});
        // rtB's LAN is a bridge like the routers' before it, so its link to
        // hostB can be shaped the same way.
        if (!bridge("rtB", "lan0") || !addr("rtB", "lan0", "10.201.3.1/24") || !addr("rtB", "lan0", "2001:db8:3::1/64"))
            return false;
    }
    for (const Host& h : hosts) {
        link(h.name, "eth0", h.router, h.name);
        if (!link_port(std::string(h.name) + "-" + h.router, h.router, h.name, "lan0")) return false;
        // A host gets routes to the lab's own ranges and no default route: the public segment, the
        // LANs and the IPv6 range, each through its router.
        if (!addr(h.name, "eth0", Address(h.name) + "/24") || !addr(h.name, "eth0", Address6(h.name) + "/64") ||
            !up(h.name, "eth0") || !route(h.name, "203.0.113.0/24", h.gw, "eth0") ||
            !route(h.name, "10.201.0.0/16", h.gw, "eth0") || !route(h.name, "2001:db8::/32", h.gw6, "eth0"))
            return false;
    }
    if (extra) {
        if (!forwarding("rtB") || !route("natB", "10.201.3.0/24", "10.201.2.2") ||
            !route("natB", "2001:db8:3::/64", "2001:db8:2::2"))
            return false;
    }
    // Routes toward the LANs: IPv6 always (no translation), IPv4 only where
    // the router does not translate.
    std::vector<std::pair<std::string, std::string>> lans_a = {{"10.201.1.0/24", "2001:db8:1::/64"}};
    std::vector<std::pair<std::string, std::string>> lans_b = {{"10.201.2.0/24", "2001:db8:2::/64"}};
    if (extra) lans_b.push_back({"10.201.3.0/24", "2001:db8:3::/64"});
    struct Side {
        const std::vector<std::pair<std::string, std::string>>* lans;
        RouterMode mode;
        const char* outside;
        const char* outside6;
        const char* other;
    };
    // For each LAN, pub and the other router get a route through this side's outside address: pub
    // reaches 2001:db8:1::/64 by way of natA. The IPv4 route is left out when the side translates,
    // so an inside address has no route from there and the only way in is the router's outside
    // address.
    for (const Side& s : {Side{&lans_a, opt_.nat_a, kNatAOutside, kNatAOutside6, "natB"},
                          Side{&lans_b, opt_.nat_b, kNatBOutside, kNatBOutside6, "natA"}}) {
        for (const auto& [v4, v6] : *s.lans) {
            for (const char* at : {"pub", s.other}) {
                if (!route(at, v6, s.outside6)) return false;
                if (s.mode == RouterMode::kRoute && !route(at, v4, s.outside)) return false;
            }
        }
    }
    // The namespaces must exist before a link can name them, and the links before the nodes'
    // batches give their ends addresses.
    if (!RunBatch("", namespaces, error) || !RunBatch("", links, error)) return false;
    for (const auto& node : Nodes(opt_))
        if (!RunBatch(node, batch[node], error)) return false;
    if (!PinNeighbours(error)) return false;
    for (const auto& step : later)
        if (!step()) return false;
    return Nat("natA", opt_.nat_a, opt_.hairpin_a && opt_.nat_a != RouterMode::kRoute, kNatAOutside, error) &&
           Nat("natB", opt_.nat_b, false, kNatBOutside, error);
}

// Gives the members of a segment fixed hardware addresses for one another, so that reaching a
// neighbour does not depend on probes crossing a lossy link. One shaped link pins its whole
// segment: when hostA-natA is shaped, natA, hostA and hostC each get entries for the other two.
// Needs the devices made by the batches and reads their addresses from inside each node.
bool Lab::PinNeighbours(std::string* error)
{
    struct Member {
        std::string node, dev;
        std::vector<std::string> addresses;
    };
    struct Segment {
        std::vector<std::string> links;
        std::vector<Member> members;
    };
    auto host = [&](const std::string& node) {
        return Member{node, "eth0", {Address(node), Address6(node)}};
    };
    std::vector<std::string> servers;
    for (int i = 0; i < 4; ++i) servers.insert(servers.end(), {kPubServers[i], kPubServers6[i]});
    const bool extra = opt_.extra_router_b;
    std::vector<Segment> segments = {
        {{"natA-pub", "natB-pub"},
         {{"pub", "br0", servers},
          {"natA", "wan0", {kNatAOutside, kNatAOutside6}},
          {"natB", "wan0", {kNatBOutside, kNatBOutside6}}}},
        {{"hostA-natA", "hostC-natA"},
         {{"natA", "lan0", {"10.201.1.1", "2001:db8:1::1"}}, host("hostA"), host("hostC")}},
        {{extra ? "rtB-natB" : "hostB-natB"},
         {{"natB", "lan0", {"10.201.2.1", "2001:db8:2::1"}}, host(extra ? "rtB" : "hostB")}},
    };
    if (extra) segments.push_back({{"hostB-rtB"}, {{"rtB", "lan0", {"10.201.3.1", "2001:db8:3::1"}}, host("hostB")}});
    // Gives an empty string when the device cannot be asked, which the loop below turns into an
    // error.
    auto mac_of = [&](const Member& m) {
        std::string mac;
        RunIn(m.node, [&] {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            ifreq ifr{};
            std::strncpy(ifr.ifr_name, m.dev.c_str(), IFNAMSIZ - 1);
            if (::ioctl(fd, SIOCGIFHWADDR, &ifr) == 0) {
                // Six pairs of hex digits, five colons and the terminator make 18.
                char text[18];
                const auto* b = reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data);
                std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
                mac = text;
            }
            ::close(fd);
        });
        return mac;
    };
    // Gathered per node, so that a node gets a single batch however many neighbours it has.
    std::map<std::string, std::vector<std::string>> lines;
    for (const Segment& seg : segments) {
        const bool shaped = std::any_of(seg.links.begin(), seg.links.end(), [&](const std::string& l) {
            auto it = opt_.shapes.find(l);
            return it != opt_.shapes.end() && !it->second.empty();
        });
        // A lost neighbour probe would cut a lossy link off until the next
        // resolution; the segment's addresses stay put for the lab's life.
        if (!shaped) continue;
        for (const Member& to : seg.members) {
            const std::string mac = mac_of(to);
            if (mac.empty()) {
                *error = "no hardware address for " + to.dev + " in " + to.node;
                return false;
            }
            // A bridge takes the least address of its ports unless it is
            // given one: given its own, it keeps it whatever ports come.
            if (to.dev != "eth0" && to.dev != "wan0")
                lines[to.node].push_back("link set dev " + to.dev + " address " + mac);
            for (const Member& from : seg.members) {
                if (&from == &to) continue;
                for (const auto& a : to.addresses)
                    lines[from.node].push_back("neigh replace " + a + " dev " + from.dev + " lladdr " + mac +
                                               " nud permanent");
            }
        }
    }
    for (const auto& [node, l] : lines)
        if (!RunBatch(node, l, error)) return false;
    return true;
}

// The last step of Up: each host must reach the first public server over IPv4, and hostA over IPv6
// too, which tries links, routes and translation together. All targets share one deadline. It is
// looked at only after a failed ping, so each target gets at least one try and the wait may run a
// little over.
bool Lab::WaitReachable(std::string* error)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReachableSeconds);
    for (const char* host : {"hostA", "hostB", "hostC"}) {
        std::vector<std::string> targets = {kPubServers[0]};
        if (std::string(host) == "hostA") targets.push_back(kPubServers6[0]);
        for (const std::string& to : targets) {
            // Echoes every 0.2 s until the first answer, for 2 s at most: a
            // lossy shaped link loses some, one answer is proof enough.
            while (Exec(host, {"ping", "-c", "1", "-w", "2", "-i", "0.2", to}) != 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    *error = std::string(host) + " does not reach " + to + " within " +
                             std::to_string(kReachableSeconds) + " s";
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    return true;
}

// Starts a program in a node's namespace and returns its process id, or -1 when nothing was
// started. Finding the program, opening files and building the argument list come before the fork,
// because the child of a process with threads must not allocate. Once the child exists, trouble
// shows only in its exit status, which Stop returns: 126 for the namespace or the mounts, 127 for
// the exec.
pid_t Lab::Spawn(const std::string& node, const std::vector<std::string>& argv, const SpawnOptions& spawn)
{
    if (!up_ || argv.empty()) return -1;
    const std::string path = FindProgram(argv[0]);
    if (path.empty()) return -1;
    const std::string log = spawn.log.empty() ? opt_.run_dir + "/" + node + ".log" : spawn.log;
    const std::string hosts = hosts_file();
    int ns_fd = ::open(("/run/netns/" + Namespace(node)).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns_fd < 0) return -1;
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) {
        ::close(ns_fd);
        return -1;
    }
    int input[2] = {-1, -1};
    // A pipe nobody writes to gives a standard input that never ends as long as the program keeps
    // the writing end; with /dev/null it would see the end at once. The lab need not hold an end
    // itself.
    if (spawn.endless_stdin && ::pipe2(input, O_CLOEXEC) != 0) {
        ::close(ns_fd);
        ::close(log_fd);
        return -1;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args[0] = const_cast<char*>(path.c_str());
    args.push_back(nullptr);
    const bool private_tmp = spawn.private_tmp;

    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        if (::setns(ns_fd, CLONE_NEWNET) != 0) ::_exit(126);
        if (private_tmp) {
            // The hosts file first: the run folder may lie below /tmp or /run.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
                ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
                ::mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0)
                ::_exit(126);
        }
        ::dup2(log_fd, 1);
        ::dup2(log_fd, 2);
        if (input[0] >= 0) {
            // The writing end stays open in the program itself, as fd 3.
            ::dup2(input[0], 0);
            // dup2 of a descriptor onto itself changes nothing and would leave close-on-exec set,
            // so the flag is cleared by hand. A real copy comes without it.
            if (input[1] == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(input[1], 3);
        } else {
            int null_fd = ::open("/dev/null", O_RDONLY);
            if (null_fd >= 0) ::dup2(null_fd, 0);
        }
        // Nothing else the caller holds goes along: a shell's lock of its run
        // held by a program of the lab would keep a killed run looking alive.
        const unsigned first_closed = input[0] >= 0 ? 4 : 3;
        // A kernel without close_range makes this fail; the loop then closes the descriptors one
        // by one up to 1023.
        if (::close_range(first_closed, ~0U, 0) != 0)
            for (int fd = static_cast<int>(first_closed); fd < 1024; ++fd) ::close(fd);
        // The lab's handlers go before the mask opens, so a pending stop
        // ends only this child.
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
        // A signal mask survives exec. If the caller had SIGTERM blocked, the program would
        // inherit that and Stop could end it only with SIGKILL.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(ns_fd);
    ::close(log_fd);
    // The parent lets go of both ends, so no other program of the lab inherits them and the pipe
    // lives only as long as its own reader.
    for (int fd : input)
        if (fd >= 0) ::close(fd);
    if (pid < 0) return -1;
    // Noted three times: here for Stop and Down, in the slot for the signal handler, and in the
    // state file together with its namespace.
    children_.push_back(pid);
    SlotAddPid(slot_, pid);
    AppendState(opt_.prefix, "pid " + std::to_string(pid) + " " + Namespace(node));
    return pid;
}

// Ends a child and returns its exit status, or 128 plus the signal number: 143 after SIGTERM (15),
// 137 after SIGKILL (9). A program that has already ended is only collected. A process id that is
// not in children_, such as one stopped before, gives -1 and is not signalled, since the number
// may belong to another process by now.
int Lab::Stop(pid_t pid, int seconds)
{
    auto it = std::find(children_.begin(), children_.end(), pid);
    if (it == children_.end()) return -1;
    // Erased before anything can fail, so that Down's loop over children_ gets shorter with each
    // call.
    children_.erase(it);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        pid_t r = 0;
        while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (r == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The lab's own children get a chance to end on SIGTERM; RemoveRun then kills whatever else is
// left in the namespaces. The lock is released only after that, so another run's sweep does not
// start on a half-removed lab, and the slot is freed last, so a signal in between still clears the
// rest. Does nothing when the lab is not up, so a second call is harmless.
void Lab::Down()
{
    if (!up_) return;
    while (!children_.empty()) Stop(children_.front(), kDownStopSeconds);
    // The run folder stays when its logs were asked for or when the caller chose it.
    const bool keep = keep_logs_ || !own_run_dir_;
    RemoveRun(opt_.prefix, keep);
    if (keep_logs_) std::fprintf(stderr, "netlab: kept %s\n", opt_.run_dir.c_str());
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
    FreeSlot(slot_);
    slot_ = -1;
    up_ = false;
}

std::string Lab::Describe() const
{
    std::ostringstream o;
    o << "lab " << opt_.prefix << ": natA " << RouterModeName(opt_.nat_a)
      << (opt_.hairpin_a && opt_.nat_a != RouterMode::kRoute ? " (hairpin)" : "") << ", natB "
      << RouterModeName(opt_.nat_b) << (opt_.extra_router_b ? ", extra router rtB before hostB" : "") << "\n";
    auto line = [&](const std::string& node, const std::string& what) {
        // Both columns are padded, the node to 6 characters and the namespace to the prefix plus
        // 6, so that the descriptions line up under each other.
        std::string n = node, ns = Namespace(node);
        n.resize(std::max<std::size_t>(n.size(), 6), ' ');
        ns.resize(std::max<std::size_t>(ns.size(), opt_.prefix.size() + 6), ' ');
        o << "  " << n << " " << ns << "  " << what << "\n";
    };
    std::string names;
    for (const auto& n : opt_.host_names) names += " " + n;
    line("pub", "servers 203.0.113.10-13, 2001:db8::10-13;" + names + " at " + kPubServers[0]);
    line("natA", std::string("outside ") + kNatAOutside + " " + kNatAOutside6 + ", inside 10.201.1.1 2001:db8:1::1");
    line("natB", std::string("outside ") + kNatBOutside + " " + kNatBOutside6 + ", inside 10.201.2.1 2001:db8:2::1");
    if (opt_.extra_router_b) line("rtB", "10.201.2.2 2001:db8:2::2, inside 10.201.3.1 2001:db8:3::1");
    for (const char* h : {"hostA", "hostC", "hostB"})
        line(h, Address(h) + " " + Address6(h) + ", public " + PublicAddress(h));
    return o.str();
}

}  // namespace zv_test::netlab
