/*
 * Runs a small TLS relay for tests: clients send an upgrade text, then a join request, and once
 * joined they exchange framed messages with members of the same network. A main thread owns
 * routing, membership and commands, while a set of I/O threads does the handshakes, decryption and
 * encryption. Received bytes go from IoRead into a connection's `inbox`, through `ready_` to
 * TakeInput, Process and OnMessage; answers go through Send into `out` and leave by IoFlush.
 * Fixtures have to be loaded before Start, because the main thread reads the accounts without a
 * lock. Tests steer and watch it through commands, records and statistics.
 */
#include "testing/relay/relay_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <unordered_map>

#include "base/base64.h"
#include "base/json_util.h"
#include "base/str_util.h"
#include "netlibs/kwstream/framing.h"
#include "netlibs/kwstream/zovo_msg_head.h"
#include "testing/httpserver/test_http_server.h"
#include "testing/webapi/fake_webapi.h"
#include "vpn/relay/relay_codec.h"
#include "vpn/relay/relay_text.h"
#include "vpn/vpn_http_replies.h"
#include "vpn/vpn_json.h"
#include "vpn/vpn_public_func.h"

namespace zv_test {

namespace {

using namespace vpnmsg;

// The upgrade text is a few short lines; anything longer is not a client.
constexpr size_t kMaxUpgradeText = 4096;
// No client message comes near this; a larger length is a broken stream.
constexpr uint64_t kMaxMessage = 4u << 20;
// Size of an I/O thread's read buffer, and the spare room added when a connection's parse buffer
// has to grow.
constexpr size_t kReadChunk = 64 * 1024;
// Decrypted bytes a connection's thread holds for the main thread before it
// stops reading that connection (the sender then waits on TCP).
constexpr size_t kMaxInbox = 4u << 20;
// One SSL_write at most this much, so one busy member cannot hold the loop.
constexpr size_t kWriteChunk = 256 * 1024;
// Applies to a line still lacking its newline; many short commands arriving together may exceed
// it.
constexpr size_t kMaxControlLine = 64 * 1024;
// At this count the older half goes, so 100000 records remain and the newest is added to them.
constexpr size_t kMaxKeptRecords = 200000;
// Frames (0x80007, 0x8012A) recorded per connection: enough to show the
// traffic both ways, not a line per frame of a transfer.
constexpr uint32_t kMaxFrameRecords = 64;
// A member's report of a direct session up: member, peer member, peer IPv4
// address and port (big-endian), the peer's NAT type at byte 34.
constexpr uint32_t kSessionUpReport = 0x80112;
// The fields read from the report reach byte 35, so this check covers them.
constexpr size_t kSessionUpReportSize = 46;

// Packs six bytes, first byte highest, into the low 48 bits: 02:00:00:01:23:45 becomes
// 0x020000012345. The caller must have six readable bytes.
uint64_t MacKey(const uint8_t* m)
{
    uint64_t k = 0;
    for (int i = 0; i < 6; ++i) k = k << 8 | m[i];
    return k;
}

// The longest result, "0xFFFFFFFF", takes 10 characters and the terminator, so 16 bytes are
// enough.
std::string TypeText(uint32_t type)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", type);
    return buf;
}

// Takes an unsigned JSON number or a string in C notation: "0x80112" and "524562" give the same
// value, and a leading 0 means octal, so "010" is 8. On failure `out` keeps what it held, which
// callers use for their defaults.
bool ReadNumber(const Json::Value& v, uint32_t& out)
{
    if (v.isUInt()) {
        out = v.asUInt();
        return true;
    }
    if (v.isString()) {
        const std::string s = v.asString();
        char* end = nullptr;
        unsigned long n = std::strtoul(s.c_str(), &end, 0);
        // An empty string also leaves `end` at the terminator with n = 0, so without its own check
        // it would pass as the number 0. The range check matters where unsigned long has 64 bits.
        if (!s.empty() && end && *end == '\0' && n <= 0xFFFFFFFFul) {
            out = static_cast<uint32_t>(n);
            return true;
        }
    }
    return false;
}

std::string MacText(const uint8_t* m)
{
    _MACADDR mac;
    std::memcpy(mac.b, m, 6);
    return mac.to_string();
}

}  // namespace

// One fixture account: the identity a join is checked against and the script for how the relay
// behaves towards it. Joined connections keep plain pointers to these objects, so `accounts_` must
// not be reloaded or grow while connections exist.
struct RelayServer::Account {
    std::string name;
    uint32_t hostid = 0;
    std::string key;  // Base64, as the web API hands it out
    std::string ip;
    std::string memo;
    std::string vpnid;
    // The address under which the member is found for unicast frames, also named to the others in
    // the member list.
    uint8_t mac[6] = {};
    std::vector<uint32_t> networks;
    std::vector<BYPASS_ROUTE> bypass;  // what the "bypass" command sends
    // Script.
    int join_result = -1;  // -1: the credential decides
    // Sent in both forms of the join reply, as is `functions`; `tlvs` go into the binary form
    // alone.
    uint32_t version = 1;
    uint32_t functions = 0;
    std::vector<JoinTlv> tlvs;
    bool json_reply = false;
    Json::Value run_mode;  // for the JSON reply
    int silent = 0;        // 1 after the upgrade, 2 after the join
    uint32_t funcs = 0;
    int64_t net_group_id = -1;  // -1: the member names no group
};

// A connection shared by the main thread and one I/O thread. The fields are grouped by who may
// touch them, and a field moved to another group needs new locking. Shared pointers in `conns_`,
// in the I/O thread's list and in `ready_` keep it alive, so its destructor runs when the last of
// them lets go.
struct RelayServer::Conn {
    enum State { kHandshake, kUpgrade, kFramed };
    int fd = -1;
    SSL* ssl = nullptr;
    IoThread* io = nullptr;  // the thread running this connection's TLS

    // Main thread only.
    State state = kHandshake;
    // Frames recorded so far; past kMaxFrameRecords they are only counted,
    // so a member at full speed costs no record line per frame.
    mutable uint32_t frame_records = 0;
    // Ethernet frames (0x80007) this member sent, recorded or not.
    uint64_t frames_in = 0;
    // Frames to this member dropped because its queue was full.
    uint64_t frames_dropped = 0;
    // Address and port stay in network byte order, and the join reply hands them back as the
    // member's public address.
    sockaddr_in peer{};
    std::string sni;
    // Holds bytes not yet parsed, between `in_start` and `in_end`. TakeInput and Process move them
    // to the front or enlarge the buffer, so pointers into it do not last beyond one message.
    std::vector<uint8_t> in = std::vector<uint8_t>(kReadChunk * 2);
    size_t in_start = 0, in_end = 0;
    bool dirty = false;  // `out` grew this round
    // Close only marks the connection; Sweep removes it at the end of the round, since loops over
    // `conns_` may be running when Close is called.
    bool closed = false;
    // Makes Send discard what is meant for this member. Its input is still read, recorded and
    // routed.
    bool silent = false;
    bool joined = false;
    // Points into `accounts_`, set by a successful join. Close relies on it for a joined
    // connection.
    const Account* account = nullptr;
    uint32_t member = 0;
    uint32_t network = 0;
    // Counts from 1 in the order of accepting, and also picks the I/O thread.
    uint64_t id = 0;

    // The connection's thread only.
    bool io_handshaked = false;
    bool io_dead = false;  // lost, or closed by the main thread
    std::string wbuf;      // taken from `out`, being written
    size_t woff = 0;
    size_t retry_len = 0;  // an SSL_write to repeat with the same length
    bool want_write = false;
    // SSL_write cannot go on before more bytes arrive from the peer. The poll set then needs
    // POLLIN even while reading is paused, or the write would stay stuck.
    bool write_wants_read = false;
    bool read_more = false;  // reading stopped before the socket and TLS ran dry

    // Between the two, under `mu`.
    std::mutex mu;
    std::string out;    // queued for the member by the main thread
    std::string inbox;  // decrypted, for the main thread
    bool handshake_event = false;
    std::string io_sni;
    const char* lost = nullptr;  // why the connection ended, for the main thread
    bool in_ready = false;       // listed for the main thread
    // Set under `mu` but lowered without it as writes succeed, hence atomic.
    std::atomic<size_t> in_flight{0};  // taken into `wbuf`, not yet written
    std::atomic<bool> paused{false};   // `inbox` is full; reading waits
    std::atomic<bool> close_requested{false};

    // SSL_set_fd leaves the descriptor with the caller, so it is closed here separately, after the
    // TLS object that uses it is gone.
    ~Conn()
    {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
    }
    // Adds the bytes the I/O thread has taken but not written; `out` alone would seem empty right
    // after a swap.
    size_t queued()
    {
        std::lock_guard<std::mutex> l(mu);
        return out.size() + in_flight.load();
    }
};

// An I/O thread and its connections. A connection stays with one thread for life, because an SSL
// object must not be used by two threads at once. `mu` guards `incoming` alone.
struct RelayServer::IoThread {
    unsigned index = 0;
    CWakeupFd wake;
    std::thread thread;
    std::mutex mu;
    std::vector<std::shared_ptr<Conn>> incoming;  // handed over by the main thread
    // The thread only.
    std::vector<std::shared_ptr<Conn>> conns;
    // Scratch space for whichever connection is being read; its content is copied into that
    // connection's `inbox` before the next read.
    std::vector<char> buf = std::vector<char>(kReadChunk);
};

// A client of the Unix control socket. Commands are JSON documents ended by a newline, and replies
// wait in `out` until the socket takes them.
struct RelayServer::ControlClient {
    int fd = -1;
    std::string in;
    std::string out;
    bool closed = false;
    ~ControlClient()
    {
        if (fd >= 0) ::close(fd);
    }
};

// A command from another thread. It is shared, so a caller that gives up waiting can leave while
// the main thread still writes the reply.
struct RelayServer::Pending {
    Json::Value command;
    Json::Value reply;
    bool done = false;
};

RelayServer::RelayServer() = default;

// The threads work on this object, so they have to be joined before its members are destroyed.
RelayServer::~RelayServer() { Stop(); }

// When the file cannot be read, the accounts loaded earlier stay as they were.
bool RelayServer::LoadFixture(const std::string& path, std::string& error)
{
    std::string text;
    if (!ReadWholeFile(path, text)) {
        error = "cannot read " + path;
        return false;
    }
    return LoadFixtureText(text, error);
}

// Replaces accounts and groups in two passes: the second adds networks to devops accounts and
// therefore needs the complete account list. Entries of the wrong shape are skipped, but a bad TLV
// fails the load. Call it while the relay is not running.
bool RelayServer::LoadFixtureText(const std::string& text, std::string& error)
{
    Json::Value root;
    if (!ZvParseJson(text, root) || !root.isObject() || !root["accounts"].isArray()) {
        error = "the fixture is not a JSON object with \"accounts\"";
        return false;
    }
    accounts_.clear();
    net_groups_.clear();
    const Json::Value& groups = root["net_groups"];
    if (groups.isObject()) {
        for (const std::string& network : groups.getMemberNames()) {
            uint32_t id = 0;
            const auto [end, ec] = std::from_chars(network.data(), network.data() + network.size(), id);
            // The whole key must be a number: "12" gives network 12, while "12x" stops at the x
            // and is skipped.
            if (ec != std::errc() || end != network.data() + network.size() || !groups[network].isArray()) continue;
            for (const Json::Value& g : groups[network]) {
                if (!g.isObject() || !g["id"].isUInt()) continue;
                NetGroup group;
                group.id = g["id"].asUInt();
                group.parent = g["parent"].isUInt() ? g["parent"].asUInt() : 0;
                group.name = g["name"].isString() ? g["name"].asString() : "";
                net_groups_[id].push_back(std::move(group));
            }
        }
    }
    for (const Json::Value& a : root["accounts"]) {
        if (!a.isObject() || !a["hostid"].isUInt()) continue;
        Account acc;
        acc.name = a["account"].asString();
        acc.hostid = a["hostid"].asUInt();
        acc.key = FakeWebApi::AccountKey(a);
        const Json::Value& s = a["session"];
        if (s.isObject()) {
            // Without a session value the address stays empty, while memo and vpnid fall back to
            // the account name.
            acc.ip = s["ip"].isString() ? s["ip"].asString() : "";
            acc.memo = s["memo"].isString() ? s["memo"].asString() : acc.name;
            acc.vpnid = s["vpnid"].isString() ? s["vpnid"].asString() : acc.name;
            if (!s["mac"].isString() || !vpn_reply::SessionMac(s["mac"].asString(), acc.mac)) {
                // A locally administered address derived from the member id.
                const uint8_t derived[6] = {0x02, 0, 0, uint8_t(acc.hostid >> 16), uint8_t(acc.hostid >> 8),
                                            uint8_t(acc.hostid)};
                // Member id 0x12345 gives 02:00:00:01:23:45. The top byte of the id is not used,
                // so ids that agree in their low 24 bits get the same address.
                std::memcpy(acc.mac, derived, 6);
            }
        }
        for (const Json::Value& n : a["network"])
            if (n.isObject() && n["networkid"].isUInt()) acc.networks.push_back(n["networkid"].asUInt());
        uint32_t route_id = 0;
        for (const Json::Value& b : a["bypass"]) {
            if (!b.isObject()) continue;
            BYPASS_ROUTE route;
            // Ids count from 1 in fixture order; an entry that is not an object uses up no number.
            route.id = ++route_id;
            route.sn = b["sn"].asString();
            route.target = b["target"].asString();
            route.netmask = b["netmask"].asString();
            route.gateway = b["virtualip"].asString();
            acc.bypass.push_back(route);
        }
        const Json::Value& r = a["relay"];
        if (r.isObject()) {
            if (r["join_result"].isInt()) acc.join_result = r["join_result"].asInt();
            if (r["version"].isUInt()) acc.version = r["version"].asUInt();
            if (r["functions"].isUInt()) acc.functions = r["functions"].asUInt();
            if (r["funcs"].isUInt()) acc.funcs = r["funcs"].asUInt();
            // The field has 64 bits, so the full unsigned range fits beside -1 for "no group".
            if (r["net_group_id"].isUInt()) acc.net_group_id = r["net_group_id"].asUInt();
            acc.json_reply = r["json_reply"].isBool() && r["json_reply"].asBool();
            acc.run_mode = r["run_mode"];
            const std::string silent = r["silent"].isString() ? r["silent"].asString() : "";
            acc.silent = silent == "after_upgrade" ? 1 : silent == "after_join" ? 2 : 0;
            for (const Json::Value& t : r["tlv"]) {
                JoinTlv tlv;
                // HexBytes writes the decoded bytes straight into the TLV. The message names the
                // account, so the faulty fixture entry can be found.
                if (!t.isObject() || !t["type"].isUInt() || !HexBytes(t["hex"].asString(), tlv.value)) {
                    error = "account " + acc.name + ": a relay TLV needs \"type\" and \"hex\"";
                    return false;
                }
                tlv.type = static_cast<uint8_t>(t["type"].asUInt());
                acc.tlvs.push_back(std::move(tlv));
            }
        }
        accounts_.push_back(std::move(acc));
    }
    // A devops account may also join the network of each of its devops
    // members that is an account here: the web API names it to the account's
    // daemon while a channel to that member is open.
    for (const Json::Value& a : root["accounts"]) {
        if (!a.isObject()) continue;
        // `a` is const, so a missing key yields a null value instead of being inserted, and the
        // chain then ends in something that is not an array.
        const Json::Value& devops = a["client_api"]["GET /v1/user-service/devops-license/get-members"]["list"];
        if (!devops.isArray()) continue;
        Account* holder = nullptr;
        for (Account& acc : accounts_)
            if (acc.name == a["account"].asString()) holder = &acc;
        if (!holder) continue;
        for (const Json::Value& one : devops) {
            if (!one.isObject() || !one["member"].isString()) continue;
            for (const Account& member : accounts_) {
                // The devops list names members by vpnid, not by account name or member id.
                if (member.vpnid != one["member"].asString()) continue;
                // A network already present is not added twice. This also covers an account that
                // lists itself: each of its networks is found, so the vector being walked does not
                // grow.
                for (uint32_t n : member.networks)
                    if (std::find(holder->networks.begin(), holder->networks.end(), n) == holder->networks.end())
                        holder->networks.push_back(n);
            }
        }
    }
    return true;
}

// Uses `port_`, which Start passes to ListenTcp, rather than the port asked for, so call it after
// Start.
std::string RelayServer::authority() const { return options_.address + ":" + std::to_string(port_); }

// Opens the TLS context, the sockets and the record file first and starts threads last, so a
// failure on the way never leaves a thread running. What was opened before a failure stays held
// until Stop, which the destructor also calls.
bool RelayServer::Start(const Options& options, std::string& error)
{
    options_ = options;
    ctx_ = NewServerTlsContext(options.cert_pem, options.key_pem);
    if (!ctx_) {
        error = "the certificate or key could not be used";
        return false;
    }
    // Partial writes let SSL_write return once some of the data is out, and IoFlush then moves
    // `woff` by that amount. The second mode allows a repeated write to come from a different
    // address.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    listen_ = ListenTcp(options.address, options.port, SOCK_NONBLOCK, port_);
    if (listen_ < 0) {
        error = "cannot listen on " + options.address + ":" + std::to_string(options.port);
        return false;
    }

    if (!options.control_path.empty()) {
        sockaddr_un u{};
        // The path needs room for its terminator, hence >=; the zeroed structure supplies that
        // terminator after the copy below.
        if (options.control_path.size() >= sizeof u.sun_path) {
            error = "the control socket path is too long";
            return false;
        }
        // Only a socket left behind is replaced; any other file is left alone.
        struct stat st{};
        // lstat looks at a symbolic link itself, so a link that leads to a socket is refused as
        // well.
        if (::lstat(options.control_path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
                error = options.control_path + " exists and is not our socket";
                return false;
            }
            ::unlink(options.control_path.c_str());
        }
        control_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        u.sun_family = AF_UNIX;
        std::memcpy(u.sun_path, options.control_path.c_str(), options.control_path.size());
        // The mask makes the socket file private to its owner from the moment bind creates it. It
        // belongs to the whole process, so it is put back straight after.
        const mode_t old = ::umask(0077);
        const bool ok = control_ >= 0 && ::bind(control_, reinterpret_cast<sockaddr*>(&u), sizeof u) == 0 &&
                        ::listen(control_, 8) == 0;
        ::umask(old);
        if (!ok) {
            error = "cannot listen on " + options.control_path;
            return false;
        }
    }
    if (!options.record_path.empty()) {
        // Opened for appending, so lines of earlier runs are kept.
        record_file_ = std::fopen(options.record_path.c_str(), "a");
        if (!record_file_) {
            error = "cannot write " + options.record_path;
            return false;
        }
    }
    // Without it the loop still sees commands, at its next round.
    (void)wake_.Create();
    // Stop leaves this set, and a relay started again would otherwise end its loops at once.
    stop_ = false;
    io_.clear();
    // At least one I/O thread even when the option is 0, because AcceptRelay divides by the number
    // of threads.
    for (unsigned i = 0; i < std::max(1u, options.io_threads); ++i) {
        auto t = std::make_unique<IoThread>();
        t->index = i;
        (void)t->wake.Create();
        io_.push_back(std::move(t));
    }
    // Started once the list is complete. Each thread keeps a plain pointer to its entry, which
    // stays valid because Stop joins the threads before it clears the list.
    for (auto& t : io_) t->thread = std::thread([this, p = t.get()] { IoLoop(*p); });
    thread_ = std::thread([this] { Loop(); });
    return true;
}

// Joins the main thread first, so nothing hands work to the I/O threads any more, and then those
// threads. Only after that are connections, sockets and the TLS context released, which is why
// most of it needs no lock. It must not be called from one of these threads, as that thread would
// join itself.
void RelayServer::Stop()
{
    stop_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
    for (auto& t : io_) {
        // Ends a poll in progress; without it the thread would notice `stop_` only after up to 200
        // ms.
        t->wake.Signal();
        if (t->thread.joinable()) t->thread.join();
    }
    io_.clear();
    {
        std::lock_guard<std::mutex> l(ready_mu_);
        ready_.clear();
    }
    // The two maps hold plain pointers to connections, so they are emptied before the connections
    // go.
    by_id_.clear();
    by_mac_.clear();
    conns_.clear();
    controls_.clear();
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    if (control_ >= 0) {
        ::close(control_);
        ::unlink(options_.control_path.c_str());
    }
    control_ = -1;
    wake_.Destroy();
    if (ctx_) SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    if (record_file_) std::fclose(record_file_);
    record_file_ = nullptr;
    std::lock_guard<std::mutex> l(mu_);
    // Commands the main thread never picked up get an answer here, so their callers need not sit
    // out the time-out.
    for (auto& p : pending_) {
        p->reply["ok"] = false;
        p->reply["error"] = "the relay stopped";
        p->done = true;
    }
    pending_.clear();
    cv_.notify_all();
}

void RelayServer::Wake() { wake_.Signal(); }

// Hands the command to the main thread and blocks until it is answered. Calling it on the main
// thread would wait for itself until the time-out.
Json::Value RelayServer::Command(const Json::Value& command, int timeout_ms)
{
    auto p = std::make_shared<Pending>();
    p->command = command;
    {
        std::lock_guard<std::mutex> l(mu_);
        // With no thread to take the command, it would only sit in the queue until the time-out.
        if (!thread_.joinable()) {
            Json::Value r;
            r["ok"] = false;
            r["error"] = "the relay is not running";
            return r;
        }
        pending_.push_back(p);
    }
    Wake();
    std::unique_lock<std::mutex> l(mu_);
    // A time-out does not withdraw the command: it may still run later, and only its reply is
    // lost.
    if (!cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return p->done; })) {
        Json::Value r;
        r["ok"] = false;
        r["error"] = "no answer in time";
        return r;
    }
    return p->reply;
}

// Returns a copy, so the caller can walk it while the relay goes on recording.
std::vector<RelayRecord> RelayServer::Records() const
{
    std::lock_guard<std::mutex> l(mu_);
    return records_;
}

// Looks at the records already there first and again whenever a new one is announced, so it does
// not matter whether the event came before the call. `match` runs with `mu_` held and must not
// call methods that take it, such as Records. It needs `keep_records`; lines written only to the
// file are not seen.
bool RelayServer::WaitForRecord(const std::function<bool(const RelayRecord&)>& match, int timeout_ms) const
{
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] {
        for (const RelayRecord& r : records_)
            if (match(r)) return true;
        return false;
    });
}

// The sequence number runs on, so records after a clear continue the old numbering.
void RelayServer::ClearRecords()
{
    std::lock_guard<std::mutex> l(mu_);
    records_.clear();
}

// Names in the order the main thread took note of the finished handshakes, with an empty string
// for a client that sent none.
std::vector<std::string> RelayServer::ServerNames() const
{
    std::lock_guard<std::mutex> l(mu_);
    return names_;
}

// Returns the copy the main thread publishes once per round, so the numbers can trail the traffic
// slightly.
RelayServer::Stats RelayServer::stats() const
{
    std::lock_guard<std::mutex> l(mu_);
    return stats_copy_;
}

// Adds an event to the file, to memory or to both, and wakes WaitForRecord. With both turned off
// it returns before doing any work. It takes `mu_`, so no caller may hold that lock.
void RelayServer::Record(const char* type, uint32_t member, Json::Value fields)
{
    if (!options_.keep_records && !record_file_) return;
    RelayRecord r;
    r.type = type;
    r.member = member;
    r.fields = std::move(fields);
    {
        std::lock_guard<std::mutex> l(mu_);
        // Numbered under the lock, so the order in the file and in memory agrees with the
        // sequence.
        r.seq = ++seq_;
        if (record_file_) {
            Json::Value line(Json::objectValue);
            line["seq"] = static_cast<Json::UInt64>(r.seq);
            line["type"] = r.type;
            line["member"] = r.member;
            line["fields"] = r.fields;
            const std::string text = VpnCompactJson(line);
            std::fwrite(text.data(), 1, text.size(), record_file_);
            // Flushed after each record, so a reader following the file sees it at once.
            std::fflush(record_file_);
        }
        if (options_.keep_records) {
            // Erasing from the front moves everything behind it, so half goes at once rather than
            // one record for each new one.
            if (records_.size() >= kMaxKeptRecords) records_.erase(records_.begin(), records_.begin() + kMaxKeptRecords / 2);
            records_.push_back(std::move(r));
        }
    }
    cv_.notify_all();
}

// Turns the payload into readable fields according to its type. A payload that is too short or
// cannot be decoded is still recorded, with its length alone.
void RelayServer::RecordMessage(const Conn& c, uint32_t type, const uint8_t* p, size_t n)
{
    if (!options_.keep_records && !record_file_) return;
    // The counter moves only for the two frame types, because && stops at the first test for
    // others. The 64th frame is recorded and the 65th is not, both types sharing the count.
    if ((type == kEthernetFrame || type == kForwardEx) && ++c.frame_records > kMaxFrameRecords) return;
    Json::Value f(Json::objectValue);
    f["length"] = static_cast<Json::UInt>(n);
    switch (type) {
    case kEthernetFrame:
        if (n >= 12) {
            f["dst"] = MacText(p);
            f["src"] = MacText(p + 6);
        }
        break;
    case kForward: {
        ForwardMessage m;
        if (DecodeForward(AsBytes(p, n), m) == ForwardCheck::kOk) {
            f["sender"] = m.sender;
            f["destination"] = m.destination;
            f["inner_type"] = TypeText(m.inner_type);
            f["inner_length"] = static_cast<Json::UInt>(m.inner_payload.size());
        }
        break;
    }
    case kForwardEx: {
        ForwardEx m;
        // Only a message too short for its header goes undecoded; after any other check result the
        // header fields are still recorded.
        if (DecodeForwardEx(AsBytes(p, n), m) != ForwardExCheck::kShort) {
            f["sender"] = m.sender;
            f["destination"] = m.destination;
            f["kind"] = m.kind;
            f["data_length"] = m.length;
        }
        break;
    }
    case kNatReport: {
        uint32_t id = 0, nat = 0;
        if (DecodeNatReport(AsBytes(p, n), id, nat)) {
            f["id"] = id;
            f["nat"] = nat;
        }
        break;
    }
    case kSessionUpReport:
        if (n >= kSessionUpReportSize) {
            char ip[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, p + 8, ip, sizeof ip);
            f["peer_member"] = GetBE32(p + 4);
            // The port is put together from two big-endian bytes: 0x1F and 0x90 give 0x1F90, which
            // is 8080.
            f["peer"] = std::string(ip) + ":" + std::to_string(static_cast<unsigned>(p[12]) << 8 | p[13]);
            f["peer_nat"] = p[34];
            f["ipv6"] = p[35] != 0;
        }
        break;
    default:
        break;
    }
    Record(TypeText(type).c_str(), c.member, std::move(f));
}

// ---- the loop ---------------------------------------------------------------------

void RelayServer::Loop()
{
    pthread_setname_np(pthread_self(), "relay_main");
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Conn>> ready;
    while (!stop_.load()) {
        fds.clear();
        // The first three slots are fixed: relay listener, wake-up descriptor, control listener.
        // Control clients follow from `control_base`. Without a control socket the third
        // descriptor is -1, which poll ignores.
        fds.push_back({listen_, POLLIN, 0});
        fds.push_back({wake_.Descriptor(), POLLIN, 0});
        fds.push_back({control_, static_cast<short>(control_ >= 0 ? POLLIN : 0), 0});
        const size_t control_base = fds.size();
        for (auto& k : controls_)
            fds.push_back({k->fd, static_cast<short>(POLLIN | (k->out.empty() ? 0 : POLLOUT)), 0});
        // The limit of 200 ms lets the loop see `stop_` and queued work even if no wake-up
        // arrives.
        int n = ::poll(fds.data(), fds.size(), 200);
        if (n < 0) continue;

        // Cleared before the queues are taken. Work queued after the swaps signals again and ends
        // the next poll; clearing later could swallow that signal.
        if (fds[1].revents) wake_.Clear();
        // Commands from other threads.
        std::deque<std::shared_ptr<Pending>> work;
        {
            std::lock_guard<std::mutex> l(mu_);
            // Taken out as a whole so commands run without `mu_`: RunCommand can reach Record,
            // which takes the same lock.
            work.swap(pending_);
        }
        for (auto& p : work) {
            Json::Value reply = RunCommand(p->command);
            std::lock_guard<std::mutex> l(mu_);
            p->reply = std::move(reply);
            p->done = true;
        }
        if (!work.empty()) cv_.notify_all();

        // What the connections' threads decrypted or saw, in each connection's order.
        ready.clear();
        {
            std::lock_guard<std::mutex> l(ready_mu_);
            ready.swap(ready_);
        }
        for (auto& c : ready) TakeInput(*c);

        // Still matches the poll set by index, because clients are accepted only further down and
        // closed ones are removed at the end of the round.
        for (size_t i = 0; i < controls_.size() && control_base + i < fds.size(); ++i)
            if (fds[control_base + i].revents) ServeControl(*controls_[i]);
        if (fds[0].revents & POLLIN) AcceptRelay();
        if (control_ >= 0 && (fds[2].revents & POLLIN)) AcceptControl();
        {
            // Before the hand-over, so a member that sees a frame also sees it counted.
            std::lock_guard<std::mutex> l(mu_);
            stats_copy_ = stats_;
        }
        // One wake-up per connection and round, however many messages were queued for it.
        for (auto& c : conns_)
            if (c->dirty) {
                c->dirty = false;
                c->io->wake.Signal();
            }
        // Comes last, as the steps above hold indexes and references that removing entries would
        // break.
        Sweep();
    }
}

void RelayServer::AcceptRelay()
{
    // At most 64 per round, so a burst of clients cannot hold up traffic; poll reports those still
    // waiting again.
    for (int round = 0; round < 64; ++round) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // Sends small messages at once instead of holding them back to be joined with later ones.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        c->peer = peer;
        c->id = ++stats_.connections;
        c->ssl = SSL_new(ctx_);
        // Dropping the only reference here runs the destructor, which closes the descriptor. The
        // connection has been counted by then, so its id stays unused.
        if (!c->ssl || SSL_set_fd(c->ssl, fd) != 1) continue;
        // One read takes every record the socket holds, not a record's header
        // and then its body.
        SSL_set_read_ahead(c->ssl, 1);
        SSL_set_accept_state(c->ssl);
        // Spreads connections in turn: with two threads, ids 1, 2, 3 go to threads 1, 0, 1.
        c->io = io_[c->id % io_.size()].get();
        conns_.push_back(c);
        {
            std::lock_guard<std::mutex> l(c->io->mu);
            c->io->incoming.push_back(c);
        }
        c->io->wake.Signal();
    }
}

void RelayServer::Connected(Conn& c, const std::string& sni)
{
    c.sni = sni;
    c.state = Conn::kUpgrade;
    {
        std::lock_guard<std::mutex> l(mu_);
        names_.push_back(c.sni);
    }
    char ip[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &c.peer.sin_addr, ip, sizeof ip);
    Json::Value f(Json::objectValue);
    f["sni"] = c.sni;
    f["peer"] = std::string(ip) + ":" + std::to_string(ntohs(c.peer.sin_port));
    f["connection"] = static_cast<Json::UInt64>(c.id);
    Record("connect", 0, std::move(f));
}

// Takes everything the I/O thread left under one lock and works on it afterwards without the lock.
// The handshake comes first, then the bytes, then the loss, so messages received just before a
// connection ended are still handled.
void RelayServer::TakeInput(Conn& c)
{
    std::string bytes;
    bool handshake = false;
    std::string sni;
    const char* lost = nullptr;
    {
        std::lock_guard<std::mutex> l(c.mu);
        // Reset under the same lock as the swap, so data arriving a moment later lists the
        // connection again instead of being forgotten.
        c.in_ready = false;
        bytes.swap(c.inbox);
        handshake = std::exchange(c.handshake_event, false);
        sni.swap(c.io_sni);
        lost = std::exchange(c.lost, nullptr);
    }
    // Comes after `inbox` was emptied, so there is room again. The wake-up is needed because a
    // paused connection is left out of its thread's poll set.
    if (c.paused.exchange(false)) c.io->wake.Signal();
    // A connection closed earlier may still be listed; what it sent in the meantime is thrown
    // away.
    if (c.closed) return;
    if (handshake) Connected(c, sni);
    if (!bytes.empty() && c.state != Conn::kHandshake) {
        if (c.in_start == c.in_end) c.in_start = c.in_end = 0;
        // Moves an unfinished message to the front: with `in_start` 100 and `in_end` 130, its 30
        // bytes end up at 0 to 29. The ranges may overlap, hence memmove.
        if (c.in_start > 0) {
            std::memmove(c.in.data(), c.in.data() + c.in_start, c.in_end - c.in_start);
            c.in_end -= c.in_start;
            c.in_start = 0;
        }
        if (c.in.size() - c.in_end < bytes.size()) c.in.resize(c.in_end + bytes.size() + kReadChunk);
        std::memcpy(c.in.data() + c.in_end, bytes.data(), bytes.size());
        c.in_end += bytes.size();
        Process(c);
    }
    if (lost) Close(c, lost);
}

// ---- the connections' threads ------------------------------------------------------

void RelayServer::Post(const std::shared_ptr<Conn>& c)
{
    // The caller changed what `c` holds for the main thread under c->mu and
    // found it not yet listed.
    {
        std::lock_guard<std::mutex> l(ready_mu_);
        // This reference keeps the connection alive until TakeInput has run, whoever else lets it
        // go before.
        ready_.push_back(c);
    }
    Wake();
}

// Serves many connections from one thread. Each round takes new connections, finishes closed ones,
// writes what is queued, waits in poll and then reads. The main thread's wake-up stands for a new
// connection, queued output, a close or the end of a pause, so a round looks at all of these.
void RelayServer::IoLoop(IoThread& t)
{
    // Linux limits thread names to 15 characters, which leaves seven digits for the index.
    const std::string name = "relay_io" + std::to_string(t.index);
    pthread_setname_np(pthread_self(), name.c_str());
    std::vector<pollfd> fds;
    while (!stop_.load()) {
        std::vector<std::shared_ptr<Conn>> incoming;
        {
            std::lock_guard<std::mutex> l(t.mu);
            incoming.swap(t.incoming);
        }
        for (auto& c : incoming) {
            t.conns.push_back(c);
            // Tried before the first poll, which also sets the direction the poll has to wait for.
            IoHandshake(t, c);
        }
        // Connections the main thread closed: what is queued gets one chance,
        // then the goodbye; nothing waits.
        for (auto& c : t.conns) {
            if (!c->close_requested.load()) continue;
            // Without a finished handshake there is no session to write to or take leave from.
            if (!c->io_dead && c->io_handshaked) {
                IoFlush(t, c);
                ERR_clear_error();
                SSL_shutdown(c->ssl);
            }
            c->io_dead = true;
            // Leaves an empty slot that is erased below, as erasing here would disturb the running
            // loop. The connection itself may live on through the main thread's references.
            c.reset();
        }
        t.conns.erase(std::remove(t.conns.begin(), t.conns.end(), nullptr), t.conns.end());
        for (auto& c : t.conns)
            if (!c->io_dead && c->io_handshaked) IoFlush(t, c);

        fds.clear();
        fds.push_back({t.wake.Descriptor(), POLLIN, 0});
        // Set when input is left that poll cannot report: bytes already inside the TLS object, or
        // a read that stopped at its round limit. The poll then does not wait, since the socket
        // itself may stay quiet.
        bool more = false;
        for (auto& c : t.conns) {
            short ev = 0;
            if (!c->io_dead) {
                const bool paused = c->paused.load();
                if (!c->io_handshaked) {
                    ev = c->want_write ? POLLOUT : POLLIN;
                } else {
                    // Without POLLIN a paused connection is no longer read, the kernel's buffer
                    // fills and TCP slows the sender. A write waiting for input is the exception.
                    if (!paused || c->write_wants_read) ev |= POLLIN;
                    if (c->want_write) ev |= POLLOUT;
                    if (!paused && (c->read_more || SSL_has_pending(c->ssl))) more = true;
                }
            }
            // A connection with nothing to wait for keeps its slot with descriptor -1, so
            // `conns[i]` matches `fds[i + 1]`. poll skips it, and a hang-up on a dead socket
            // cannot make the loop spin.
            fds.push_back({ev ? c->fd : -1, ev, 0});
        }
        if (::poll(fds.data(), fds.size(), more ? 0 : 200) < 0) continue;
        if (fds[0].revents) t.wake.Clear();
        for (size_t i = 0; i < t.conns.size(); ++i) {
            auto& c = t.conns[i];
            if (c->io_dead) continue;
            const short rev = fds[i + 1].revents;
            if (!c->io_handshaked) {
                if (rev) IoHandshake(t, c);
                continue;
            }
            if (rev & POLLOUT || (rev & POLLIN && c->write_wants_read)) IoFlush(t, c);
            // Any event leads to a read, hang-ups and errors included, because SSL_read is what
            // finds out how the connection ended.
            if (!c->io_dead && !c->paused.load() && (rev || c->read_more || SSL_has_pending(c->ssl))) IoRead(t, c);
        }
    }
}

// Called again on each event until SSL_accept succeeds or fails for good.
void RelayServer::IoHandshake(IoThread& t, const std::shared_ptr<Conn>& c)
{
    // OpenSSL keeps its error queue per thread, and this thread serves many connections.
    // SSL_get_error looks at that queue, so an old entry from one connection would be taken for a
    // failure of another.
    ERR_clear_error();
    int r = SSL_accept(c->ssl);
    if (r == 1) {
        c->io_handshaked = true;
        c->want_write = false;
        const char* sni = SSL_get_servername(c->ssl, TLSEXT_NAMETYPE_host_name);
        bool post = false;
        {
            std::lock_guard<std::mutex> l(c->mu);
            // Set before the first byte can reach `inbox`, so the main thread learns of the
            // handshake no later than of the data.
            c->handshake_event = true;
            c->io_sni = sni ? sni : "";
            post = !std::exchange(c->in_ready, true);
        }
        if (post) Post(c);
        // The client's first data may have arrived together with the end of the handshake and
        // already sit in the TLS object, where poll cannot see it.
        IoRead(t, c);
        return;
    }
    const int err = SSL_get_error(c->ssl, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        c->want_write = err == SSL_ERROR_WANT_WRITE;
        return;
    }
    IoLost(c, "handshake failed");
}

// Moves decrypted bytes into `inbox` for at most 32 reads, so a fast sender leaves the thread time
// for its other connections. Ending at that limit or on a pause leaves `read_more` set, and IoLoop
// comes back without waiting for the socket.
void RelayServer::IoRead(IoThread& t, const std::shared_ptr<Conn>& c)
{
    // Cleared only when the socket and TLS have nothing more.
    c->read_more = true;
    for (int round = 0; round < 32 && !c->io_dead && !c->paused.load(); ++round) {
        ERR_clear_error();
        const int n = SSL_read(c->ssl, t.buf.data(), static_cast<int>(t.buf.size()));
        if (n > 0) {
            bool post = false;
            {
                std::lock_guard<std::mutex> l(c->mu);
                c->inbox.append(t.buf.data(), static_cast<size_t>(n));
                // The main thread is behind: stop reading until it catches up.
                if (c->inbox.size() >= kMaxInbox) c->paused = true;
                // Only the change from unlisted to listed posts; further chunks join the entry the
                // main thread has yet to take.
                post = !std::exchange(c->in_ready, true);
            }
            if (post) Post(c);
            continue;
        }
        const int err = SSL_get_error(c->ssl, n);
        if (err == SSL_ERROR_WANT_READ) {
            c->read_more = false;
            return;
        }
        if (err == SSL_ERROR_WANT_WRITE) {
            c->read_more = false;
            c->want_write = true;
            return;
        }
        // SSL_ERROR_ZERO_RETURN means the peer ended the TLS session properly; other errors count
        // as a broken connection.
        IoLost(c, err == SSL_ERROR_ZERO_RETURN ? "closed by the member" : "connection lost");
        return;
    }
}

// Writes until the queue is empty or the socket takes no more. `out` is swapped into `wbuf`, so
// `mu` is held only for the swap and the main thread can queue more during encryption and writing.
void RelayServer::IoFlush(IoThread&, const std::shared_ptr<Conn>& c)
{
    Conn& k = *c;
    for (;;) {
        if (k.woff == k.wbuf.size()) {
            k.wbuf.clear();
            k.woff = 0;
            std::lock_guard<std::mutex> l(k.mu);
            if (k.out.empty()) break;
            k.wbuf.swap(k.out);
            // Set while `mu` is held, so Send finds these bytes counted either in `out` or here,
            // never missing from both.
            k.in_flight = k.wbuf.size();
        }
        // A write that was put off has to be repeated with the same data, so its length is kept
        // even if the rest would suggest another. Otherwise, 300 KiB waiting are offered as 256
        // KiB; if 16 KiB of that go out, the next call again offers 256 KiB of the 284 KiB left.
        const size_t len = k.retry_len ? k.retry_len : std::min(k.wbuf.size() - k.woff, kWriteChunk);
        ERR_clear_error();
        const int n = SSL_write(k.ssl, k.wbuf.data() + k.woff, static_cast<int>(len));
        if (n > 0) {
            k.retry_len = 0;
            k.woff += static_cast<size_t>(n);
            k.in_flight.fetch_sub(static_cast<size_t>(n));
            continue;
        }
        const int err = SSL_get_error(k.ssl, n);
        if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
            k.retry_len = len;
            k.want_write = err == SSL_ERROR_WANT_WRITE;
            k.write_wants_read = err == SSL_ERROR_WANT_READ;
            return;
        }
        IoLost(c, "write failed");
        return;
    }
    // Nothing is left to write. A socket is nearly always writable, so watching POLLOUT any longer
    // would make poll return at once each time.
    k.want_write = false;
    k.write_wants_read = false;
}

// Stops this thread's work on the connection and passes the reason on. The main thread answers
// with Close, whose `close_requested` finally makes IoLoop drop its reference. The first reason is
// kept.
void RelayServer::IoLost(const std::shared_ptr<Conn>& c, const char* why)
{
    c->io_dead = true;
    bool post = false;
    {
        std::lock_guard<std::mutex> l(c->mu);
        if (!c->lost) c->lost = why;
        post = !std::exchange(c->in_ready, true);
    }
    if (post) Post(c);
}

// Returns true once the text up to its blank line is consumed. False means that more bytes are
// needed or that the connection was closed. Bytes behind the blank line stay in the buffer and are
// parsed as framed messages.
bool RelayServer::TakeUpgrade(Conn& c)
{
    const char* begin = reinterpret_cast<const char*>(c.in.data() + c.in_start);
    std::string_view avail(begin, c.in_end - c.in_start);
    const size_t end = avail.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (avail.size() > kMaxUpgradeText) Close(c, "upgrade text too long");
        return false;
    }
    // The blank line counts too, so a text of 4092 bytes is the longest accepted.
    if (end + 4 > kMaxUpgradeText) {
        Close(c, "upgrade text too long");
        return false;
    }
    std::string text(avail.substr(0, end));
    c.in_start += end + 4;
    c.state = Conn::kFramed;
    Json::Value f(Json::objectValue);
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        // getline splits at the line feed and leaves the carriage return on the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            f["request"] = line;
            first = false;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        const std::string name = line.substr(0, colon);
        if (name == "Host") f["host"] = value;
        if (name == "User-Agent") f["user_agent"] = value;
    }
    // The blank line was cut off above; added again, the record holds the text exactly as it was
    // received.
    f["raw"] = text + "\r\n\r\n";
    f["connection"] = static_cast<Json::UInt64>(c.id);
    Record("upgrade", 0, std::move(f));
    return true;
}

// Handles the whole messages in the buffer one after another and leaves an unfinished one for the
// next call. The upgrade text comes first, and messages sent along with it are handled in the same
// call.
void RelayServer::Process(Conn& c)
{
    if (c.state == Conn::kUpgrade && !TakeUpgrade(c)) return;
    while (!c.closed && c.in_end - c.in_start >= _ZOVO_MSG_HEAD::kSize) {
        const uint8_t* p = c.in.data() + c.in_start;
        const size_t avail = c.in_end - c.in_start;
        kwstream::FrameStep step =
            kwstream::NextFrameStep<_ZOVO_MSG_HEAD>(p, avail, c.in.size() - c.in_start, false, kMaxMessage, 0);
        if (step.kind == kwstream::FrameStep::kDisconnect) {
            Close(c, "framing broken");
            return;
        }
        if (step.kind == kwstream::FrameStep::kReadMore) {
            const size_t total = _ZOVO_MSG_HEAD::TotalLength(p);
            // Makes room for a message that cannot fit behind `in_start`. With a buffer of 131072
            // bytes, `in_start` 50000 and a total of 100000, only 81072 bytes are left, so the
            // message moves to the front and the buffer grows to 165536.
            if (c.in.size() - c.in_start < total) {
                std::memmove(c.in.data(), p, avail);
                c.in_start = 0;
                c.in_end = avail;
                if (c.in.size() < total + kReadChunk) c.in.resize(total + kReadChunk);
            }
            return;
        }
        const size_t total = _ZOVO_MSG_HEAD::TotalLength(p);
        // `p` points into `c.in`, so nothing called from here may resize that buffer.
        OnMessage(c, p, total);
        c.in_start += total;
    }
}

// Routes one whole message. Messages are recorded even before a join but acted on only after it; a
// join request makes its own record in OnJoin. What is passed on goes out with its head, byte for
// byte as received.
void RelayServer::OnMessage(Conn& c, const uint8_t* msg, size_t size)
{
    const uint32_t type = _ZOVO_MSG_HEAD::Type(msg);
    const uint8_t* payload = msg + _ZOVO_MSG_HEAD::kSize;
    const size_t n = size - _ZOVO_MSG_HEAD::kSize;
    if (type == kJoinGroupReq) {
        OnJoin(c, payload, n);
        return;
    }
    RecordMessage(c, type, payload, n);
    if (!c.joined) return;
    switch (type) {
    case kEthernetFrame: {
        ++c.frames_in;
        if (n < 6) return;
        // The lowest bit of the first byte marks a group address: FF and 01 have it set, while 02,
        // with which the derived addresses begin, does not.
        const bool group = payload[0] & 1;  // broadcast and multicast
        if (group) {
            for (auto& o : conns_)
                if (o.get() != &c && o->joined && o->network == c.network) Send(*o, msg, size, true);
            return;
        }
        auto it = by_mac_.find(MacKey(payload));
        // A frame for an unknown address is dropped, not sent to everyone, and so is one for a
        // member of another network.
        if (it == by_mac_.end() || it->second->network != c.network) {
            ++stats_.frames_dropped;
            return;
        }
        Send(*it->second, msg, size, true);
        return;
    }
    case kForward:
    case kForwardEx: {
        uint32_t sender = 0, destination = 0;
        // The two forwarding types carry their ids in different byte order, little-endian here and
        // big-endian below. The length checks come first, so no id is read beyond the payload.
        if (type == kForward) {
            if (n < ForwardHeader::kOuterSize) return;
            sender = GetLE32(payload);
            destination = GetLE32(payload + kForwardDestinationOffset);
        } else {
            if (n < ForwardEx::kHeaderSize) return;
            sender = GetBE32(payload);
            destination = GetBE32(payload + 4);
        }
        // A member speaks only for itself.
        if (sender != c.member) {
            ++stats_.frames_dropped;
            return;
        }
        Conn* to = FindMember(destination);
        if (!to || to->network != c.network) {
            ++stats_.frames_dropped;
            return;
        }
        // kForwardEx gives way when the receiver's queue is full, as Ethernet frames do; kForward
        // is queued regardless.
        Send(*to, msg, size, type == kForwardEx);
        return;
    }
    case kNatReport:
        for (auto& o : conns_)
            if (o.get() != &c && o->joined && o->network == c.network) Send(*o, msg, size);
        return;
    default:
        return;
    }
}

// Checks the credential and the network, applies the account's script and pending refusals, and
// then either refuses or registers the member, answers it and tells the others. A malformed
// request is recorded and gets no answer, and the connection stays open.
void RelayServer::OnJoin(Conn& c, const uint8_t* payload, size_t n)
{
    JoinGroupRequest req;
    Json::Value f(Json::objectValue);
    if (!DecodeJoinGroupRequest(AsBytes(payload, n), req)) {
        f["error"] = "malformed";
        f["length"] = static_cast<Json::UInt>(n);
        Record("0x80005", c.member, std::move(f));
        return;
    }
    const Account* acc = nullptr;
    for (const Account& a : accounts_)
        if (a.hostid == req.credential.member_id) acc = &a;
    bool credential_ok = false;
    if (acc) {
        // Both credentials are written out to their 32-byte form before comparing, so padding
        // inside the structures cannot affect the result.
        const VpnJoinCredential want = MakeJoinCredentialFromBase64(acc->hostid, acc->key);
        uint8_t a[32], b[32];
        WriteJoinCredential(want, a);
        WriteJoinCredential(req.credential, b);
        credential_ok = std::memcmp(a, b, 32) == 0;
    }
    const bool in_network =
        acc && std::find(acc->networks.begin(), acc->networks.end(), req.network_id) != acc->networks.end();
    f["network_id"] = req.network_id;
    f["member"] = req.credential.member_id;
    f["credential_ok"] = credential_ok;
    f["platform"] = req.platform;
    f["client_type"] = req.client_type;
    f["version_word"] = req.version_word;
    f["feature_word"] = TypeText(req.feature_word);
    f["extension"] = req.extension;
    f["length"] = static_cast<Json::UInt>(n);
    Record("0x80005", req.credential.member_id, std::move(f));

    // The request is in the records, but the client gets no answer and is not joined.
    if (acc && acc->silent == 1) {
        c.silent = true;
        return;
    }
    uint32_t result = credential_ok && in_network ? 0 : 1;
    // The script counts only with a correct credential. A `join_result` of 0 then admits the
    // member even to a network its account does not list.
    if (credential_ok && acc->join_result >= 0) result = static_cast<uint32_t>(acc->join_result);
    // The oldest matching entry decides, over everything above, and is used up by this one join.
    // An entry with member 0 matches whoever comes next.
    for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
        if (it->member == 0 || (acc && it->member == acc->hostid)) {
            result = it->result;
            refusals_.erase(it);
            break;
        }
    }
    uint32_t public_ip = 0;
    // Copied as it stands, so the address stays in network byte order, like the port.
    std::memcpy(&public_ip, &c.peer.sin_addr, 4);
    const uint16_t public_port = c.peer.sin_port;
    const uint32_t member = result == 0 ? acc->hostid : 0;
    if (result != 0) {
        ++stats_.joins_refused;
        SendMessage(c, kJoinGroupRes, EncodeJoinGroupReply(result, member, public_ip, public_port));
        return;
    }
    // A member joining again replaces its old connection.
    if (Conn* old = FindMember(member)) Close(*old, "replaced by a new connection");
    c.account = acc;
    c.member = member;
    c.network = req.network_id;
    c.joined = true;
    // Entered after the old connection was closed: Close erases `by_id_` by member id and would
    // remove the new entry.
    by_id_[member] = &c;
    by_mac_[MacKey(acc->mac)] = &c;
    ++stats_.joins;
    // The same result in one of two forms: a JSON document inside a common message, or the binary
    // reply, which also carries the account's TLVs.
    if (acc->json_reply) {
        Json::Value content(Json::objectValue);
        content["code"] = 0;
        content["host_id"] = member;
        content["version"] = acc->version;
        content["functions"] = acc->functions;
        content["public_ip"] = public_ip;
        content["public_port"] = public_port;
        Json::Value run_mode = acc->run_mode.isObject() ? acc->run_mode : Json::Value(Json::objectValue);
        if (!run_mode.isMember("mode")) run_mode["mode"] = 1;
        content["run_mode"] = run_mode;
        Json::Value doc(Json::objectValue);
        doc["track_id"] = 1;
        doc["type"] = "session";
        doc["sub_type"] = "join_group_response";
        doc["content"] = content;
        std::string text = VpnCompactJson(doc);
        text.pop_back();
        SendMessage(c, kCommonMessage, EncodeCommonMessage(0, text));
    } else {
        SendMessage(c, kJoinGroupRes,
                    EncodeJoinGroupReply(0, member, public_ip, public_port, true, acc->version, acc->functions,
                                         acc->tlvs));
    }
    // The joiner gets the whole list (with the network's groups, as the
    // daemon reads them, when the fixture has any); the others hear of it.
    std::string list = "<members reset=\"1\">";
    // `joined` is already set, so the newcomer finds itself in the list too.
    for (auto& o : conns_)
        if (o->joined && o->network == c.network && !o->closed) list += MemberXml(*o->account, nullptr);
    list += "</members>";
    // With groups the text becomes a `vpn` element holding `vgrps` and then `members`; without
    // them it is the `members` element alone.
    if (const auto g = net_groups_.find(c.network); g != net_groups_.end()) {
        std::string vgrps = "<vpn><vgrps reset=\"1\">";
        for (const NetGroup& group : g->second)
            vgrps += "<vgrp id=\"" + std::to_string(group.id) + "\" parent=\"" + std::to_string(group.parent) +
                     "\" name=\"" + common::str::XmlEscape(group.name) + "\"/>";
        list = vgrps + "</vgrps>" + list + "</vpn>";
    }
    SendMessage(c, kUpdateMembers, list);
    // With reset="0" the message holds just the newcomer, as a change to the list the others
    // already have.
    const std::string login = "<members reset=\"0\">" + MemberXml(*acc, "login") + "</members>";
    for (auto& o : conns_)
        if (o.get() != &c && o->joined && o->network == c.network && !o->closed) SendMessage(*o, kUpdateMembers, login);
    // Set last, because Send discards everything for a silent member and the reply and the list
    // still have to go out.
    if (acc->silent == 2) c.silent = true;
}

// Describes one member: without `op` as an entry of the whole list, with "login" or "logout" as a
// change. Text from the fixture is escaped, so a name such as A&B keeps the XML well formed.
std::string RelayServer::MemberXml(const Account& a, const char* op) const
{
    std::string x = "<member id=\"" + std::to_string(a.hostid) + "\"";
    if (op) x += std::string(" op=\"") + op + "\"";
    x += ">";
    x += "<sn>" + common::str::XmlEscape(a.vpnid) + "</sn>";
    x += "<name>" + common::str::XmlEscape(a.memo) + "</name>";
    x += "<macaddr>" + MacText(a.mac) + "</macaddr>";
    x += "<ip>" + common::str::XmlEscape(a.ip) + "</ip>";
    x += std::string("<status>") + (op && std::strcmp(op, "logout") == 0 ? "0" : "1") + "</status>";
    // Every test member is the client software, not a hardware box.
    x += "<dev_type>1</dev_type><platform_type>5</platform_type><client_type>2</client_type>";
    if (a.net_group_id >= 0) x += "<vgrpid>" + std::to_string(a.net_group_id) + "</vgrpid>";
    x += "<funcs>" + std::to_string(a.funcs) + "</funcs>";
    x += "</member>";
    return x;
}

// Null when the id is not joined; the pointer should not be kept beyond the current round, as
// Sweep may free the connection.
RelayServer::Conn* RelayServer::FindMember(uint32_t id)
{
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
}

void RelayServer::SendMessage(Conn& c, uint32_t type, const std::string& payload)
{
    const std::string msg = FrameMessage(type, payload);
    Send(c, msg.data(), msg.size());
}

// Only queues the bytes: `dirty` makes Loop wake the connection's thread at the end of the round.
// For a closed or silent member it does nothing and counts nothing.
void RelayServer::Send(Conn& c, const void* data, size_t size, bool droppable)
{
    if (c.closed || c.silent) return;
    {
        std::lock_guard<std::mutex> l(c.mu);
        // Bytes being written count as well. With a limit of 10000, 4000 in `out` and 5000 in
        // flight, a frame of 1500 is dropped because 10500 is over. Messages that are not
        // droppable ignore the limit.
        if (droppable && c.out.size() + c.in_flight.load() + size > options_.max_queue) {
            ++stats_.frames_dropped;
            ++c.frames_dropped;
            return;
        }
        c.out.append(static_cast<const char*>(data), size);
    }
    if (droppable) ++stats_.frames_forwarded;
    c.dirty = true;
}

// Ends a connection from the main thread; a second call does nothing. The last writes and the TLS
// goodbye are left to the I/O thread, since only it may use the SSL object. The other members of
// the network then hear of the logout.
void RelayServer::Close(Conn& c, const char* why)
{
    if (c.closed) return;
    c.closed = true;
    // Its thread gives what is queued one chance, then says goodbye.
    c.close_requested = true;
    c.io->wake.Signal();
    Json::Value f(Json::objectValue);
    f["reason"] = why;
    f["connection"] = static_cast<Json::UInt64>(c.id);
    if (c.frames_dropped) f["frames_dropped"] = static_cast<Json::UInt64>(c.frames_dropped);
    Record("disconnect", c.member, std::move(f));
    if (c.joined) {
        c.joined = false;
        // Both maps hold plain pointers, which would dangle after Sweep.
        by_id_.erase(c.member);
        auto m = by_mac_.find(MacKey(c.account->mac));
        // Two accounts can share a MAC address, and the later join then owns the entry, so it is
        // removed only if it still points here.
        if (m != by_mac_.end() && m->second == &c) by_mac_.erase(m);
        const std::string logout = "<members reset=\"0\">" + MemberXml(*c.account, "logout") + "</members>";
        for (auto& o : conns_)
            if (o.get() != &c && o->joined && o->network == c.network && !o->closed)
                SendMessage(*o, kUpdateMembers, logout);
    }
}

// Drops the main thread's references. A closed connection lives on in its I/O thread until that
// thread has said goodbye.
void RelayServer::Sweep()
{
    conns_.erase(std::remove_if(conns_.begin(), conns_.end(), [](const auto& c) { return c->closed; }),
                 conns_.end());
    controls_.erase(std::remove_if(controls_.begin(), controls_.end(), [](const auto& k) { return k->closed; }),
                    controls_.end());
}

// ---- commands ---------------------------------------------------------------------

Json::Value RelayServer::RunCommand(const Json::Value& cmd)
{
    // Commands from Command and from the control socket both end up here on the main thread, so
    // connections and accounts can be used without locks.
    Json::Value r(Json::objectValue);
    auto fail = [&](const std::string& why) {
        r["ok"] = false;
        r["error"] = why;
        return r;
    };
    if (!cmd.isObject() || !cmd["cmd"].isString()) return fail("a command is an object with \"cmd\"");
    const std::string name = cmd["cmd"].asString();
    uint32_t member = 0;
    const bool has_member = ReadNumber(cmd["member"], member);
    r["ok"] = true;
    if (name == "members") {
        Json::Value list(Json::arrayValue);
        for (auto& c : conns_) {
            if (!c->joined || c->closed) continue;
            Json::Value m(Json::objectValue);
            m["id"] = c->member;
            m["network"] = c->network;
            m["sni"] = c->sni;
            m["silent"] = c->silent;
            m["frames_in"] = static_cast<Json::UInt64>(c->frames_in);
            m["frames_dropped"] = static_cast<Json::UInt64>(c->frames_dropped);
            list.append(m);
        }
        r["members"] = list;
        return r;
    }
    if (name == "stats") {
        r["frames_forwarded"] = static_cast<Json::UInt64>(stats_.frames_forwarded);
        r["frames_dropped"] = static_cast<Json::UInt64>(stats_.frames_dropped);
        r["joins"] = static_cast<Json::UInt64>(stats_.joins);
        r["joins_refused"] = static_cast<Json::UInt64>(stats_.joins_refused);
        r["connections"] = static_cast<Json::UInt64>(stats_.connections);
        return r;
    }
    if (name == "refuse_next_join") {
        Refusal f;
        if (has_member) f.member = member;
        uint32_t result = 1;
        // A missing "result" means 1, while one that is present but not a number is an error.
        if (cmd.isMember("result") && !ReadNumber(cmd["result"], result)) return fail("\"result\" is a number");
        f.result = result;
        refusals_.push_back(f);
        return r;
    }
    // The commands below act on one member, which has to be joined at this moment.
    if (!has_member) return fail("\"member\" names a member id");
    Conn* c = FindMember(member);
    if (!c) return fail("member " + std::to_string(member) + " is not joined");
    if (name == "drop") {
        Close(*c, "dropped by a command");
        return r;
    }
    if (name == "bypass") {
        const Account* acc = nullptr;
        for (const Account& a : accounts_)
            if (a.hostid == member) acc = &a;
        if (!acc || acc->bypass.empty()) return fail("member " + std::to_string(member) + " has no bypass routes");
        SendMessage(*c, kUpdateBypass, vpnmsg::EncodeBypassMessage(1, acc->bypass));
        r["routes"] = static_cast<Json::UInt>(acc->bypass.size());
        return r;
    }
    if (name == "silence") {
        // Without "on" the member is silenced; with it, only a true boolean silences, and any
        // other value lets it speak again.
        c->silent = !cmd.isMember("on") || (cmd["on"].isBool() && cmd["on"].asBool());
        return r;
    }
    if (name == "inject") {
        uint32_t type = 0;
        if (!ReadNumber(cmd["type"], type)) return fail("\"type\" is a message type");
        std::string payload;
        // The first form present wins, in the order "payload_hex", "text", "common", "prompt".
        // With none of them the message goes out with an empty payload.
        if (cmd["payload_hex"].isString()) {
            if (!HexBytes(cmd["payload_hex"].asString(), payload)) return fail("\"payload_hex\" is not hexadecimal");
        } else if (cmd["text"].isString()) {
            payload = cmd["text"].asString();
        } else if (cmd["common"].isObject()) {
            std::string text = VpnCompactJson(cmd["common"]);
            text.pop_back();
            payload = EncodeCommonMessage(0, text);
        } else if (cmd["prompt"].isObject()) {
            const Json::Value& p = cmd["prompt"];
            payload = EncodePromptMessage(static_cast<uint16_t>(p["type"].asUInt()), p["title"].asString(),
                                          p["message"].asString());
        }
        const bool was_silent = c->silent;
        c->silent = false;  // an injected message goes out even to a silent member
        SendMessage(*c, type, payload);
        // Can be put back at once, because Send looks at the flag while queuing and not when the
        // bytes are written.
        c->silent = was_silent;
        return r;
    }
    return fail("unknown command " + name);
}

void RelayServer::AcceptControl()
{
    for (int round = 0; round < 16; ++round) {
        int fd = ::accept4(control_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        auto k = std::make_unique<ControlClient>();
        k->fd = fd;
        controls_.push_back(std::move(k));
    }
}

// Reads what the socket holds, runs each complete line and sends as much of the replies as the
// socket takes. The rest stays in `out`, for which Loop then asks for POLLOUT.
void RelayServer::ServeControl(ControlClient& k)
{
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(k.fd, buf, sizeof buf);
        if (n > 0) {
            k.in.append(buf, static_cast<size_t>(n));
            if (k.in.size() > kMaxControlLine && k.in.find('\n') == std::string::npos) {
                k.closed = true;
                return;
            }
            continue;
        }
        // The client has finished sending, but complete lines received before that are still run
        // below and their replies get one attempt.
        if (n == 0) k.closed = true;
        break;
    }
    for (size_t nl; (nl = k.in.find('\n')) != std::string::npos;) {
        std::string line = k.in.substr(0, nl);
        k.in.erase(0, nl + 1);
        // Blank lines get no reply, also when they end in a carriage return.
        if (line.empty() || line == "\r") continue;
        Json::Value cmd, reply;
        if (!ZvParseJson(line, cmd)) {
            reply["ok"] = false;
            reply["error"] = "not JSON";
        } else {
            reply = RunCommand(cmd);
        }
        k.out += VpnCompactJson(reply);
    }
    while (!k.out.empty()) {
        // MSG_NOSIGNAL turns a write to a client that has gone into an error; otherwise SIGPIPE
        // could end the whole process.
        ssize_t w = ::send(k.fd, k.out.data(), k.out.size(), MSG_NOSIGNAL);
        if (w <= 0) break;
        k.out.erase(0, static_cast<size_t>(w));
    }
    if (k.closed && !k.out.empty()) k.out.clear();
}

}  // namespace zv_test
