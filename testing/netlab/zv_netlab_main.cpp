// zv_netlab: the NAT lab from the command line (root).
//
//   zv_netlab up [--nat MODE_A[,MODE_B]] [--no-hairpin] [--extra-router]
//                [--shape LINK=DELAY_MS[+JITTER_MS],LOSS_PERCENT,RATE_KBIT]... [--prefix P] [--dir DIR]
//                [--owned | --hold]
//   zv_netlab down [--prefix P | --all]
//   zv_netlab exec [--prefix P] NODE -- PROGRAM [ARGS...]
//   zv_netlab status
//   zv_netlab sweep
//
// "up" alone makes a lab that stays until "down". --owned is for a caller
// that holds /run/zv-netlab/P.lock itself (the shell harness): the lab is
// removed as a leftover once that caller is gone. --hold keeps the lab only
// while this process runs (until SIGINT or SIGTERM).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "testing/netlab/netlab.h"
#include "testing/netlab/scoped_netns.h"

using namespace zv_test::netlab;

namespace {

const char kUsage[] =
    "usage: zv_netlab up [--nat MODE_A[,MODE_B]] [--no-hairpin] [--extra-router]\n"
    "                    [--shape LINK=DELAY_MS[+JITTER_MS],LOSS_PERCENT,RATE_KBIT]... [--prefix P] [--dir DIR]\n"
    "                    [--owned|--hold]\n"
    "       zv_netlab down [--prefix P | --all]\n"
    "       zv_netlab exec [--prefix P] NODE -- PROGRAM [ARGS...]\n"
    "       zv_netlab status\n"
    "       zv_netlab sweep\n"
    "modes: route, full-cone, address-restricted, port-restricted, symmetric (natA first, then natB)\n"
    "nodes: pub natA natB hostA hostB hostC (rtB with --extra-router)\n"
    "links: natA-pub natB-pub hostA-natA hostC-natA hostB-natB (rtB-natB hostB-rtB)\n"
    "shapes: each direction of the link delayed (with jitter), lossy, bounded in rate (vde_switch, wirefilter)\n";

// Holds the prefix of the lab most recently left running by a plain "up". Up writes it,
// CurrentPrefix reads it, and Down unlinks it once the lab it names has no state file.
const std::string kCurrent = std::string(kStateDir) + "/current";

// Returns 2 so that callers can write "return Usage(...)" and have it become the exit status. An
// empty reason prints the usage text alone.
int Usage(const std::string& why)
{
    if (!why.empty()) std::cerr << "zv_netlab: " << why << "\n";
    std::cerr << kUsage;
    return 2;
}

// Picks the lab meant when no --prefix is given. The recorded prefix counts only while its state
// file exists. Otherwise the one persistent run is used, and the result is empty when there is
// none or more than one.
std::string CurrentPrefix()
{
    std::ifstream in(kCurrent);
    std::string p;
    if (std::getline(in, p) && !p.empty() && ::access(StateFile(p).c_str(), F_OK) == 0) return p;
    std::string only;
    for (const auto& run : KnownRuns()) {
        if (!RunPersistent(run)) continue;
        // A second persistent run makes the choice ambiguous, so the caller must ask for --prefix
        // rather than act on the wrong lab.
        if (!only.empty()) return "";
        only = run;
    }
    return only;
}

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

// Gets the arguments after the word "up". Exit status is 0 for a lab that came up, 1 for a failed
// start, 2 for bad usage and 77 when this machine cannot run the lab at all.
int Up(int argc, char** argv)
{
    LabOptions o;
    bool owned = false, hold = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it again as an
        // option. At the end of the list it gives an empty string, which each option's own check
        // has to deal with.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--nat") {
            std::string v = value(), first = v, second;
            if (auto comma = v.find(','); comma != std::string::npos) {
                first = v.substr(0, comma);
                second = v.substr(comma + 1);
            }
            if (!ParseRouterMode(first, &o.nat_a)) return Usage("unknown mode '" + first + "'");
            // Without a comma the second mode stays empty and nat_b keeps its default:
            // "full-cone,symmetric" sets both routers, "full-cone" only natA.
            if (!second.empty() && !ParseRouterMode(second, &o.nat_b)) return Usage("unknown mode '" + second + "'");
        } else if (a == "--no-hairpin") {
            o.hairpin_a = false;
        } else if (a == "--extra-router") {
            o.extra_router_b = true;
        } else if (a == "--shape") {
            const std::string v = value();
            const auto eq = v.find('=');
            LinkShape s;
            if (eq == std::string::npos || !ParseLinkShape(v.substr(eq + 1), &s))
                return Usage("--shape wants LINK=DELAY_MS[+JITTER_MS],LOSS_PERCENT,RATE_KBIT, not '" + v + "'");
            // Keyed by link name, so a repeated --shape for the same link replaces the earlier
            // one. The name itself is not checked here.
            o.shapes[v.substr(0, eq)] = s;
        } else if (a == "--prefix") {
            o.prefix = value();
            // rfind with position 0 is a starts-with test. It also rejects a missing value, since
            // that arrives as an empty string.
            if (o.prefix.rfind("zvnl", 0) != 0) return Usage("a prefix starts with 'zvnl'");
        } else if (a == "--dir") {
            o.run_dir = value();
        } else if (a == "--owned") {
            owned = true;
        } else if (a == "--hold") {
            hold = true;
        } else {
            return Usage("unknown option '" + a + "'");
        }
    }
    if (owned && o.prefix.empty()) return Usage("--owned needs --prefix");
    // The process id keeps default names apart between labs started at the same time: process 4242
    // gets "zvnl4242".
    if (o.prefix.empty()) o.prefix = "zvnl" + std::to_string(::getpid());
    // Only a plain "up" makes a persistent lab. With --owned the caller holds the lock, and with
    // --hold this process does.
    o.persistent = !owned && !hold;
    o.hold_lock = hold;
    const std::string skip = SkipReason(o);
    if (!skip.empty()) {
        std::cerr << "zv_netlab: cannot run here: " << skip << "\n";
        return 77;
    }
    Lab lab(o);
    std::string error;
    if (!lab.Up(&error)) {
        std::cerr << "zv_netlab: the lab did not come up: " << error << "\n";
        return 1;
    }
    // The flush matters because std::_Exit below does not empty stream buffers, and the
    // description would be lost when the output is a pipe.
    std::cout << lab.Describe() << std::flush;
    if (!hold) {
        if (o.persistent) {
            // The temporary stream is destroyed at the end of this statement, so the file is
            // written out before std::_Exit.
            std::ofstream(kCurrent) << o.prefix << "\n";
            std::cout << "run a program in it: zv_netlab exec hostA -- ping -c1 " << kPubServers[0]
                      << "\nremove it: zv_netlab down" << std::endl;
        }
        // The namespaces stay; this object must not take them along.
        std::_Exit(0);
    }
    ::signal(SIGINT, OnStop);
    ::signal(SIGTERM, OnStop);
    // Printed only after both handlers are installed. A caller that waits for this line can send
    // SIGTERM and still have Down run.
    std::cout << "ready" << std::endl;
    while (!g_stop) ::pause();
    lab.Down();
    return 0;
}

int Down(int argc, char** argv)
{
    std::string prefix;
    bool all = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--prefix" && i + 1 < argc) {
            prefix = argv[++i];
        } else if (a == "--all") {
            all = true;
        } else {
            return Usage("unknown option '" + a + "'");
        }
    }
    if (!zv_test::RunningAsRoot()) return Usage("needs root");
    std::vector<std::string> runs;
    if (all) {
        // Running labs that are not persistent are left alone, because a live process still uses
        // them. "--all" takes the persistent ones and the leftovers.
        for (const auto& r : KnownRuns())
            if (RunPersistent(r) || !RunAlive(r)) runs.push_back(r);
    } else {
        if (prefix.empty()) prefix = CurrentPrefix();
        if (prefix.empty()) {
            std::cerr << "zv_netlab: no lab to take down (name one with --prefix; see zv_netlab status)\n";
            return 1;
        }
        runs.push_back(prefix);
    }
    for (const auto& r : runs) {
        RemoveRun(r);
        std::cout << "removed " << r << "\n";
    }
    // Checked after the removals, so the record goes when its lab was among them and stays when it
    // names another lab that still exists.
    std::ifstream in(kCurrent);
    std::string cur;
    if (std::getline(in, cur) && ::access(StateFile(cur).c_str(), F_OK) != 0) ::unlink(kCurrent.c_str());
    return 0;
}

// On success this does not return, as the program replaces this process and its exit status
// becomes the command's. --prefix is recognised only before the node, so later options reach the
// program untouched.
int Exec(int argc, char** argv)
{
    std::string prefix;
    int i = 0;
    if (i + 1 < argc && std::string(argv[i]) == "--prefix") {
        prefix = argv[i + 1];
        i += 2;
    }
    if (i >= argc) return Usage("exec needs a node");
    const std::string node = argv[i++];
    if (i < argc && std::string(argv[i]) == "--") ++i;
    if (i >= argc) return Usage("exec needs a program after --");
    if (prefix.empty()) prefix = CurrentPrefix();
    if (prefix.empty()) {
        std::cerr << "zv_netlab: no lab (zv_netlab up first, or --prefix)\n";
        return 1;
    }
    // Namespaces are named prefix plus node with nothing between: "zvnl42" and "hostA" give
    // /run/netns/zvnl42hostA.
    const std::string ns = "/run/netns/" + prefix + node;
    int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    // Only the network namespace changes, so the program keeps this process's files and mounts.
    // The membership survives execvp.
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        std::cerr << "zv_netlab: no node '" << node << "' in " << prefix << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    ::close(fd);
    ::execvp(argv[i], argv + i);
    std::cerr << "zv_netlab: cannot run " << argv[i] << ": " << std::strerror(errno) << "\n";
    // Reached only when execvp failed. 127 is the status shells use for a command that was not
    // found.
    return 127;
}

// Reads each run's state file line by line and acts on the "mode ", "ns " and "pid " prefixes,
// ignoring other lines. Each entry is compared with the live system, so stale ones show as gone or
// ended.
int Status()
{
    const auto runs = KnownRuns();
    if (runs.empty()) std::cout << "no lab\n";
    for (const auto& r : runs) {
        std::cout << r << (RunPersistent(r) ? " (kept until down)" : RunAlive(r) ? " (running)" : " (left over)") << "\n";
        std::ifstream in(StateFile(r));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("mode ", 0) == 0) std::cout << "  " << line.substr(5) << "\n";
            if (line.rfind("ns ", 0) == 0) {
                const std::string ns = line.substr(3);
                std::string out;
                const bool there = ::access(("/run/netns/" + ns).c_str(), F_OK) == 0;
                if (there) zv_test::RunProgram({"ip", "-n", ns, "-br", "addr"}, &out);
                std::cout << "  " << ns << (there ? "" : " (gone)") << "\n";
                std::istringstream addrs(out);
                while (std::getline(addrs, line))
                    if (line.rfind("lo ", 0) != 0 && !line.empty()) std::cout << "      " << line << "\n";
            }
            if (line.rfind("pid ", 0) == 0) {
                std::istringstream p(line.substr(4));
                int pid = 0;
                std::string ns;
                p >> pid >> ns;
                // Signal 0 delivers nothing and only asks whether the process can be signalled.
                std::cout << "  pid " << pid << " in " << ns << (::kill(pid, 0) == 0 ? "" : " (ended)") << "\n";
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage("");
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::cout << kUsage;
        return 0;
    }
    // Subcommands get the list without the program and command names, so their index 0 is the
    // first real argument.
    if (cmd == "up") return Up(argc - 2, argv + 2);
    if (cmd == "down") return Down(argc - 2, argv + 2);
    if (cmd == "exec") return Exec(argc - 2, argv + 2);
    if (cmd == "status") return Status();
    if (cmd == "sweep") {
        if (!zv_test::RunningAsRoot()) return Usage("needs root");
        for (const auto& p : SweepLeftovers()) std::cout << "removed leftovers of " << p << "\n";
        return 0;
    }
    return Usage("unknown command '" + cmd + "'");
}
