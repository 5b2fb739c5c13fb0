// The project's NAT lab: network namespaces joined by veth links only (none
// reaches the machine's own namespace), for tests, the zv_netlab program and
// the shell harness netlab.sh on top of it.
//
//   pub     the "internet": servers on 203.0.113.10-13 and 2001:db8::10-13,
//           and the routers' outside addresses on one bridge
//   natA    router of LAN 10.201.1.0/24 (2001:db8:1::/64): hostA, hostC
//   natB    router of LAN 10.201.2.0/24 (2001:db8:2::/64): hostB, or rtB
//           with hostB behind it on 10.201.3.0/24 when an extra router is asked
//
// IPv6 is routed without translation; IPv4 goes through each router's mode.
// No namespace has a default route, so nothing a test starts reaches beyond
// the lab. pub does not forward: routers meet on its bridge.
//
// Teardown runs on every exit path: the destructor, SIGINT/SIGTERM/SIGHUP
// (async-signal-safe: namespaces unmounted, recorded processes killed), and
// for a killed run the next lab's start, which reads the run's state file
// in /run/zv-netlab. A run is alive while it holds <prefix>.lock there; a
// process is signalled only once it is seen in one of the run's namespaces.
// A shaped link's hub and wirefilter are processes of the run like any
// other; their sockets' folder, <prefix>.vde, goes with the run.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zv_test::netlab {

enum class RouterMode {
    kRoute,               // forwarding only: LAN addresses are public
    kFullCone,            // one mapping per inside endpoint, anyone may send to it
    kAddressRestricted,   // ... only addresses the endpoint has sent to
    kPortRestricted,      // ... only address and port it has sent to (plain masquerade)
    kSymmetric,           // a new mapping per destination (masquerade random)
};

const char* RouterModeName(RouterMode mode);
// Accepts the names above ("route", "full-cone", "address-restricted",
// "port-restricted", "symmetric"); false for anything else.
bool ParseRouterMode(const std::string& text, RouterMode* mode);

// Shaping of one link, the same in each direction. This kernel has no
// netem, so a shaped link runs through userspace: its bridged end moves to a
// bridge of its own with a tap that a VDE hub (vde_switch) serves, and a
// wirefilter between that hub and a second tap on the node's bridge delays,
// drops and paces the frames both ways.
struct LinkShape {
    int delay_ms = 0;        // added to each direction
    double loss_percent = 0; // of the frames in each direction
    int rate_kbit = 0;       // each direction's bandwidth; 0: unbounded
    int jitter_ms = 0;       // each frame's delay drawn within delay_ms +- jitter_ms
    bool empty() const { return delay_ms == 0 && loss_percent == 0 && rate_kbit == 0 && jitter_ms == 0; }
};
// "DELAY_MS[+JITTER_MS],LOSS_PERCENT,RATE_KBIT" as zv_netlab --shape takes it.
bool ParseLinkShape(const std::string& text, LinkShape* shape);

struct LabOptions {
    RouterMode nat_a = RouterMode::kRoute;
    RouterMode nat_b = RouterMode::kRoute;
    bool hairpin_a = true;          // natA sends inside traffic to its outside address back in
    bool extra_router_b = false;    // rtB between hostB and natB
    // By link name: "natA-pub", "natB-pub", "hostA-natA", "hostC-natA",
    // "hostB-natB" (or "rtB-natB" and "hostB-rtB").
    std::map<std::string, LinkShape> shapes;
    std::string prefix;             // empty: "zvnl<pid>n<k>"
    std::string run_dir;            // logs and files; empty: a folder under the working directory
    bool persistent = false;        // survives this process (zv_netlab up); removed by Down only
    bool hold_lock = true;          // the run is alive while this object lives
    // Names the lab's hosts file gives the first pub server address.
    std::vector<std::string> host_names = {"api.test", "relay.test", "mqtt.test"};
};

// Fixed addresses of the lab.
inline constexpr const char* kPubServers[] = {"203.0.113.10", "203.0.113.11", "203.0.113.12", "203.0.113.13"};
inline constexpr const char* kPubServers6[] = {"2001:db8::10", "2001:db8::11", "2001:db8::12", "2001:db8::13"};
inline constexpr const char* kNatAOutside = "203.0.113.101";
inline constexpr const char* kNatBOutside = "203.0.113.102";
inline constexpr const char* kNatAOutside6 = "2001:db8::101";
inline constexpr const char* kNatBOutside6 = "2001:db8::102";
inline constexpr const char* kStateDir = "/run/zv-netlab";

// Why the lab cannot run here (not root, a program or a kernel feature
// missing), naming it; empty when it can.
std::string SkipReason(const LabOptions& options);

// The node names of a lab with these options, pub first.
std::vector<std::string> Nodes(const LabOptions& options);
// The names of its links, as LabOptions::shapes takes them.
std::vector<std::string> Links(const LabOptions& options);

struct SpawnOptions {
    bool private_tmp = false;   // own tmpfs /tmp and /run, the lab's hosts file as /etc/hosts
    std::string log;            // empty: <run_dir>/<node>.log (appended)
    // Standard input a pipe that never ends (the program holds its writing
    // end), for programs that quit at the end of their console's input;
    // otherwise /dev/null.
    bool endless_stdin = false;
};

class Lab {
public:
    explicit Lab(LabOptions options = {});
    ~Lab();
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    // Builds every namespace, link, address, route and rule; sweeps the
    // leftovers of killed runs first. False with the reason in *error (what
    // was made is removed again).
    bool Up(std::string* error);
    // Stops the spawned processes, removes the namespaces and the state;
    // the run folder stays when KeepLogs(true) was asked.
    void Down();
    bool up() const { return up_; }

    const std::string& prefix() const { return opt_.prefix; }
    const std::string& run_dir() const { return opt_.run_dir; }
    const LabOptions& options() const { return opt_; }
    std::string Namespace(const std::string& node) const { return opt_.prefix + node; }
    // The node's first IPv4 / IPv6 address (inside address of a router).
    static std::string Address(const LabOptions& options, const std::string& node);
    static std::string Address6(const LabOptions& options, const std::string& node);
    std::string Address(const std::string& node) const { return Address(opt_, node); }
    std::string Address6(const std::string& node) const { return Address6(opt_, node); }
    // The outside IPv4 address through which a host reaches pub.
    std::string PublicAddress(const std::string& node) const;
    std::string hosts_file() const { return opt_.run_dir + "/hosts"; }

    // Runs fn on a thread inside the node's namespace and waits for it;
    // sockets and threads it makes stay in that namespace. False when the
    // namespace could not be entered (fn not run).
    bool RunIn(const std::string& node, const std::function<void()>& fn);
    // Forks, enters the namespace and execs argv (no shell, argv[0] found
    // on PATH); -1 on failure. The pid is recorded in the state file.
    pid_t Spawn(const std::string& node, const std::vector<std::string>& argv, const SpawnOptions& spawn = {});
    // SIGTERM, then SIGKILL after `seconds`; the exit status (128 + signal
    // for a signalled end), -1 for a pid this lab did not spawn.
    int Stop(pid_t pid, int seconds = 5);
    // Runs a program inside the node's namespace and waits; exit status, -1
    // when it could not run. `out` takes stdout and stderr.
    int Exec(const std::string& node, std::vector<std::string> argv, std::string* out = nullptr);

    // Keeps the run folder (per-node logs) when the lab goes down.
    void KeepLogs(bool keep) { keep_logs_ = keep; }

    // A human-readable list of nodes and addresses.
    std::string Describe() const;

private:
    bool Build(std::string* error);
    bool Run(std::vector<std::string> argv, std::string* error);
    bool RunNs(const std::string& node, std::vector<std::string> argv, std::string* error);
    bool WriteProc(const std::string& node, const std::string& path, const std::string& value, std::string* error);
    // Runs ip's batch of lines in the node's namespace (the machine's own for an empty node).
    bool RunBatch(const std::string& node, const std::vector<std::string>& lines, std::string* error);
    // Starts the hub and the wirefilter of a shaped link whose taps exist
    // in `node`, and waits until both carry frames.
    bool StartShaper(const std::string& link, const std::string& node, const std::string& hub_tap,
                     const std::string& wire_tap, std::string* error);
    bool Nat(const std::string& router, RouterMode mode, bool hairpin, const char* outside, std::string* error);
    // Fixed neighbour entries on the layer-2 segments that hold a shaped link.
    bool PinNeighbours(std::string* error);
    bool WaitReachable(std::string* error);

    LabOptions opt_;
    int lock_fd_ = -1;
    bool up_ = false;
    bool keep_logs_ = false;
    bool own_run_dir_ = false;
    int slot_ = -1;
    int batch_count_ = 0;
    std::vector<pid_t> children_;
};

// ---- run state, shared with zv_netlab and the shell harness ----

// The state file of a run: lines "ns NAME", "pid PID NAMESPACE", "dir PATH",
// "keep", "mode ..." appended as the run goes.
std::string StateFile(const std::string& prefix);
std::string LockFile(const std::string& prefix);
// The folder of a run's link shapers' sockets (one folder per link in it);
// removed with the run whatever is kept of its logs.
std::string ShaperDir(const std::string& prefix);
bool AppendState(const std::string& prefix, const std::string& line);
// The prefixes with a state file.
std::vector<std::string> KnownRuns();
// True when the run's lock is held by a living process.
bool RunAlive(const std::string& prefix);
bool RunPersistent(const std::string& prefix);
// Kills every process seen in the run's namespaces, removes the namespaces,
// its folder (when it looks like one of the lab's), its shapers' sockets and
// the state.
void RemoveRun(const std::string& prefix, bool keep_dir = false);
// Removes what runs that are neither alive nor persistent left; also lab
// namespaces and shaper folders with no state at all. Returns the prefixes
// removed.
std::vector<std::string> SweepLeftovers(const std::string& except = {});

}  // namespace zv_test::netlab
