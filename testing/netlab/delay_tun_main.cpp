// zv_delay_tun: delays the IPv4 packets a lab node sends to chosen
// addresses, for kernels without the netem qdisc. Run inside the node's
// namespace, it opens a TUN device and routes each delayed address into it
// (table N, taken by every packet without the forwarder's mark); each
// packet read from the device goes out again, unchanged, through a raw
// socket carrying that mark once its delay has passed, so the node's own
// routes take it on. Only the way out is delayed; replies come back
// directly (reverse-path filtering is turned off in the node for that).
//
//   zv_delay_tun --dev NAME --mark N --table N [--src ADDR] [--delay ADDR=MS]...
//
// Prints "delay tun NAME ready" once the device exists. SIGTERM or SIGINT
// ends it (the device goes with it). At most kMaxQueued packets wait; more
// are dropped, as a full link would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxQueued = 4096;
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

using Clock = std::chrono::steady_clock;

struct Held {
    Clock::time_point due;
    std::vector<uint8_t> packet;
};

int Usage()
{
    std::fprintf(stderr, "usage: zv_delay_tun --dev NAME --mark N --table N [--src ADDR] [--delay ADDR=MS]...\n");
    return 2;
}

// Runs `ip` with these arguments (no shell); true on exit status 0.
bool Ip(std::vector<std::string> args)
{
    args.insert(args.begin(), "ip");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::execvp("ip", argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::string line;
    for (const std::string& a : args) line += " " + a;
    std::fprintf(stderr, "zv_delay_tun: failed:%s\n", line.c_str());
    return false;
}

bool NoReversePathFilter(const std::string& dev)
{
    for (const std::string& conf : {std::string("all"), dev}) {
        std::ofstream f("/proc/sys/net/ipv4/conf/" + conf + "/rp_filter");
        if (!(f << "0\n")) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dev, src, table;
    unsigned long mark = 0;
    std::map<uint32_t, int> delays;  // destination (network order) -> ms
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string v = argv[++i];
        if (a == "--dev") {
            dev = v;
        } else if (a == "--table") {
            table = v;
        } else if (a == "--src") {
            src = v;
        } else if (a == "--mark") {
            mark = std::strtoul(v.c_str(), nullptr, 0);
        } else if (a == "--delay") {
            const auto eq = v.find('=');
            in_addr addr{};
            char* end = nullptr;
            const long ms = eq == std::string::npos ? -1 : std::strtol(v.c_str() + eq + 1, &end, 10);
            if (eq == std::string::npos || inet_pton(AF_INET, v.substr(0, eq).c_str(), &addr) != 1 || ms < 0 ||
                ms > 10000 || *end != '\0')
                return Usage();
            delays[addr.s_addr] = static_cast<int>(ms);
        } else {
            return Usage();
        }
    }
    if (dev.empty() || dev.size() >= IFNAMSIZ || mark == 0 || table.empty()) return Usage();

    const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0) {
        std::perror("zv_delay_tun: /dev/net/tun");
        return 1;
    }
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, dev.c_str(), IFNAMSIZ - 1);
    if (::ioctl(tun, TUNSETIFF, &ifr) < 0) {
        std::perror("zv_delay_tun: TUNSETIFF");
        return 1;
    }
    const int raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    const unsigned int m = static_cast<unsigned int>(mark);
    if (raw < 0 || ::setsockopt(raw, SOL_SOCKET, SO_MARK, &m, sizeof m) < 0) {
        std::perror("zv_delay_tun: raw socket");
        return 1;
    }
    bool routed = Ip({"link", "set", "dev", ifr.ifr_name, "up"}) && NoReversePathFilter(ifr.ifr_name);
    for (const auto& [addr, ms] : delays) {
        char text[INET_ADDRSTRLEN] = {};
        in_addr a{};
        a.s_addr = addr;
        inet_ntop(AF_INET, &a, text, sizeof text);
        std::vector<std::string> route{"route", "add", std::string(text) + "/32", "dev", ifr.ifr_name, "table", table};
        if (!src.empty()) route.insert(route.end(), {"src", src});
        routed = routed && Ip(route);
    }
    char mark_text[32];
    std::snprintf(mark_text, sizeof mark_text, "0x%lx", mark);
    routed = routed && Ip({"rule", "add", "not", "fwmark", mark_text, "lookup", table, "pref", table});
    if (!routed) return 1;
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    std::printf("delay tun %s ready\n", ifr.ifr_name);
    std::fflush(stdout);

    std::deque<Held> queue;  // in due order: each address keeps one delay, so a later packet is never due earlier
    std::vector<uint8_t> buf(65536);
    uint64_t dropped = 0;
    while (!g_stop) {
        int wait_ms = -1;
        if (!queue.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(queue.front().due - Clock::now());
            wait_ms = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
        }
        pollfd p{tun, POLLIN, 0};
        const int r = ::poll(&p, 1, wait_ms < 0 ? 1000 : wait_ms);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(tun, buf.data(), buf.size());
            if (n >= static_cast<ssize_t>(sizeof(iphdr)) && (buf[0] >> 4) == 4) {
                iphdr h;
                std::memcpy(&h, buf.data(), sizeof h);
                auto it = delays.find(h.daddr);
                const int ms = it == delays.end() ? 0 : it->second;
                if (queue.size() < kMaxQueued) {
                    Held held{Clock::now() + std::chrono::milliseconds(ms),
                              std::vector<uint8_t>(buf.begin(), buf.begin() + n)};
                    // Keep the queue in due order when delays differ.
                    auto at = queue.end();
                    while (at != queue.begin() && std::prev(at)->due > held.due) --at;
                    queue.insert(at, std::move(held));
                } else {
                    ++dropped;
                }
            }
        }
        const auto now = Clock::now();
        while (!queue.empty() && queue.front().due <= now) {
            const std::vector<uint8_t>& pkt = queue.front().packet;
            iphdr h;
            std::memcpy(&h, pkt.data(), sizeof h);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = h.daddr;
            ::sendto(raw, pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            queue.pop_front();
        }
    }
    std::printf("delay tun %s stopped, %llu dropped\n", ifr.ifr_name, static_cast<unsigned long long>(dropped));
    Ip({"rule", "del", "not", "fwmark", mark_text, "lookup", table, "pref", table});
    ::close(raw);
    ::close(tun);
    return 0;
}
