/*
 * Keeps one child program running on a supervisor thread and hands it its settings by an HTTPS
 * post. Start stores the parameters and creates the thread, or, when it already runs, marks a
 * restart and signals the child. The thread loops through leftover clean-up, program check,
 * launch, post and wait for the exit, with a growing pause between rounds. Stop clears the running
 * flag, signals the child and joins the thread. The parameters, child, pid and restart flag are
 * shared under m_lock, and m_wake cuts pauses short when the module stops.
 */
#include "core/direriz/direriz_module.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/json_util.h"
#include "base/logger/flogger.h"
#include "base/owned_file.h"
#include "core/client/vpn_client_base.h"
#include "platform/process/process_control.h"
#include "vpn/vpn_http_object.h"

namespace {

constexpr size_t kMaxSmallFile = 64 * 1024;

class ClientHost final : public DirerizModule::Host {
public:
    explicit ClientHost(VpnClientBase* client) : client_(client) {}
    void SetDirerizName(const std::string& name) override
    {
        if (client_) client_->SetDirerizName(name);
    }
    std::string GetVersion() override { return client_ ? client_->GetVersion() : std::string(); }

private:
    VpnClientBase* client_;
};

// The parameter post: its JSON body with the members' own types, never
// written to the log (it holds the token).
class CDirerizParamsPost final : public CVpnHttpObject {
public:
    explicit CDirerizParamsPost(std::string body) : body_(std::move(body))
    {
        SetMothod(http::HTTP_POST);
        SetJsonHeaders(nullptr);
    }
    const char* data() override { return body_.c_str(); }
    bool loggable_body() override { return false; }

private:
    std::string body_;
};

// A small file of `owner` that nobody else may write, read whole.
bool ReadGuardedFile(const std::string& path, int64_t owner, std::string& out, std::string& reason)
{
    // O_NOFOLLOW makes the open fail on a symbolic link in the last path part. The checks below
    // use fstat on the open descriptor, so they concern the very file that is read, even if the
    // path is replaced meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) reason = "not a regular file";
    if (ok && static_cast<int64_t>(st.st_uid) != owner) {
        reason = "owned by user " + std::to_string(st.st_uid);
        ok = false;
    }
    if (ok && (st.st_mode & (S_IWGRP | S_IWOTH))) {
        reason = "writable by its group or by others";
        ok = false;
    }
    out.clear();
    char buf[4096];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > kMaxSmallFile) {
            reason = "too large";
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

// The DER form of the first certificate of a PEM text; empty when none.
std::string PemToDer(const std::string& pem)
{
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!b) return std::string();
    X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    if (!cert) return std::string();
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    std::string out;
    if (n > 0) out.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

// Steady clock, so a change of the system time cannot distort the run time or the kill delay.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

namespace {
std::mutex g_defaultsLock;
DirerizModule::Settings& Defaults()
{
    static DirerizModule::Settings s;
    return s;
}
}  // namespace

DirerizModule::Settings DirerizModule::DefaultSettings()
{
    std::lock_guard<std::mutex> g(g_defaultsLock);
    return Defaults();
}

// Reaches only modules constructed afterwards, since each one keeps its own copy.
void DirerizModule::SetDefaultSettings(const Settings& settings)
{
    std::lock_guard<std::mutex> g(g_defaultsLock);
    Defaults() = settings;
}

// m_ownHost is declared before m_host, so it is already set when m_host takes its pointer;
// swapping the two members would leave m_host reading an unset pointer.
DirerizModule::DirerizModule(VpnClientBase* client)
    : m_ownHost(std::make_unique<ClientHost>(client)), m_host(m_ownHost.get()), m_settings(DefaultSettings())
{
}

// The host stays the caller's and must outlive the module, because the supervisor calls it until
// Stop has joined.
DirerizModule::DirerizModule(Host* host, Settings settings) : m_host(host), m_settings(std::move(settings)) {}

DirerizModule::~DirerizModule()
{
    Stop();
    if (m_thread.joinable()) m_thread.join();
}

zv::platform::IChildLauncher& DirerizModule::launcher()
{
    return m_settings.launcher ? *m_settings.launcher : zv::platform::SystemChildLauncher();
}

int DirerizModule::ChildPid()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_pid;
}

std::vector<int> DirerizModule::Pauses()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_pauses;
}

void DirerizModule::Start(const std::string& node, const std::string& server_host, int server_port,
                          const std::string& token, int udp_port1, int udp_port2, int ifconfig_port1,
                          int ifconfig_port2, int share_bandwidth, const std::string& min_bw, bool join_public)
{
    std::lock_guard<std::mutex> life(m_lifecycle);
    Params p;
    p.node = node;
    p.server_host = server_host;
    p.server_port = server_port;
    p.token = token;
    p.udp_port1 = udp_port1;
    p.udp_port2 = udp_port2;
    p.ifconfig_port1 = ifconfig_port1;
    p.ifconfig_port2 = ifconfig_port2;
    p.share_bandwidth = share_bandwidth;
    p.min_bw = min_bw;
    p.join_public = join_public;
    // Restart while running: the thread stays and only the parameters change. Without a child
    // (m_pid 0) there is nothing to signal, and the next launch picks the new parameters up.
    if (m_running.load()) {
        LOG_INFO("[DirerizModule] restart %s", node.c_str());
        std::lock_guard<std::mutex> g(m_lock);
        m_params = std::move(p);
        m_restart = true;
        // The supervisor sees the exit and launches with the new settings.
        if (m_pid) launcher().Signal(m_child, SIGTERM);
        m_wake.notify_all();
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_params = std::move(p);
        m_restart = false;
    }
    LOG_INFO("[DirerizModule] start %s", node.c_str());
    if (m_thread.joinable()) m_thread.join();
    m_running.store(true);
    m_thread = std::thread([this] { direrizProc(); });
}

void DirerizModule::Stop()
{
    std::lock_guard<std::mutex> life(m_lifecycle);
    if (!m_running.exchange(false)) return;
    {
        // The flag changes outside m_lock, but the notify comes with the lock taken, so a Pause
        // that has just tested the flag is already waiting and cannot miss it. The block must end
        // before the join, as the supervisor needs m_lock to finish.
        std::lock_guard<std::mutex> g(m_lock);
        m_params.node.clear();
        if (m_pid) launcher().Signal(m_child, SIGTERM);
        m_wake.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    LOG_INFO("[VpnDireRiz] stop");
}

bool DirerizModule::Pause(int ms, bool record)
{
    std::unique_lock<std::mutex> g(m_lock);
    if (record) {
        if (m_pauses.size() >= 32) m_pauses.erase(m_pauses.begin());
        m_pauses.push_back(ms);
    }
    // The predicate covers a stop that came before the wait and spurious wake-ups; only a stop
    // ends the sleep early.
    m_wake.wait_for(g, std::chrono::milliseconds(ms), [&] { return !m_running.load(); });
    return m_running.load();
}

void DirerizModule::direrizProc()
{
    int pause = m_settings.pause_first_ms;
    // Returns the current pause and doubles the next one. Comparing with half the maximum keeps
    // the result within it: 1000 with a maximum of 60000 gives 1000, 2000, 4000, 8000, 16000,
    // 32000, then 60000 until a reset.
    auto grow = [&] {
        const int now = pause;
        pause = pause >= m_settings.pause_max_ms / 2 ? m_settings.pause_max_ms : pause * 2;
        return now;
    };
    while (m_running.load()) {
        EndLeftover();
        std::string reason;
        if (!zv::platform::CheckTrustedProgram(m_settings.binary, m_settings.owner_uid, reason)) {
            LOG_ERROR("[DirerizModule] %s is not started: %s", m_settings.binary.c_str(), reason.c_str());
            Pause(grow(), true);
            continue;
        }
        LOG_INFO("[DirerizModule] launch direriz process");
        Params params;
        {
            std::lock_guard<std::mutex> g(m_lock);
            params = m_params;
            // Cleared together with the copy: a Start from here on sets it again and so is noticed
            // after the launch.
            m_restart = false;
        }
        zv::platform::ChildSpec spec;
        spec.argv = {m_settings.binary, "-workdir", m_settings.workdir, "-logdir", m_settings.logdir};
        spec.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C"};
        spec.workdir = m_settings.workdir;
        zv::platform::Child child;
        int error = 0;
        const zv::platform::SpawnResult r = launcher().Spawn(spec, child, error);
        // A failed fork says nothing about the program, so it has its own fixed pause and leaves
        // the growing one alone.
        if (r == zv::platform::SpawnResult::kForkFailed) {
            LOG_ERROR("[DirerizModule] fork fail: %s", std::strerror(error));
            Pause(m_settings.fork_fail_pause_ms, true);
            continue;
        }
        if (r == zv::platform::SpawnResult::kExecFailed) {
            LOG_ERROR("[DirerizModule] cannot start %s: %s", m_settings.binary.c_str(), std::strerror(error));
            Pause(grow(), true);
            continue;
        }
        const int64_t started = NowMs();
        {
            // From here Start and Stop can signal the child. Before it m_pid was 0, so a call that
            // came during the launch signalled nobody, and the test below makes up for that.
            std::lock_guard<std::mutex> g(m_lock);
            m_child = child;
            m_pid = child.pid;
            // Stopped or restarted while it started: end it at once.
            if (!m_running.load() || m_restart) launcher().Signal(m_child, SIGTERM);
        }
        WritePidFile(child.pid);

        int status = 0;
        bool ended = false;
        // Gives the program time to open its endpoint. False means a Stop came, and then neither
        // the post is sent nor the name set.
        if (Pause(m_settings.post_wait_ms, false)) {
            {
                std::lock_guard<std::mutex> g(m_lock);
                params = m_params;
            }
            // A zero wait only asks whether the child has already ended; if so there is nobody to
            // post to.
            ended = launcher().Wait(child, 0, status);
            if (!ended) {
                PostParams(params);
                m_host->SetDirerizName(params.node);
            }
        }
        // Waits for the exit; after a Stop, SIGKILL follows a SIGTERM the
        // child does not heed.
        int64_t stop_seen = 0;
        while (!ended) {
            ended = launcher().Wait(child, 200, status);
            if (ended || m_running.load()) continue;
            // The delay counts from the first round that sees the flag cleared, and once it is
            // over SIGKILL is repeated each round until the exit is reported.
            if (!stop_seen) stop_seen = NowMs();
            if (NowMs() - stop_seen >= m_settings.kill_after_ms) {
                std::lock_guard<std::mutex> g(m_lock);
                launcher().Signal(m_child, SIGKILL);
            }
        }
        bool restart = false;
        {
            // Clearing m_pid and releasing the child in one locked step keeps Start and Stop,
            // which test m_pid under the same lock, from signalling a released child. The host
            // must not call ChildPid or Pauses from this SetDirerizName, as m_lock is not
            // recursive.
            std::lock_guard<std::mutex> g(m_lock);
            m_host->SetDirerizName(std::string());
            m_pid = 0;
            launcher().Release(m_child);
            restart = m_restart;
        }
        RemovePidFile();
        LOG_ERROR("[DirerizModule] direriz process exit (status %d)", status);
        // A run of at least stable_ms, or a wanted restart, starts the growth over. After an exit
        // at 70 s with the defaults the pause is 1000 and a short run after it gets 2000; a
        // restart leaves even that next value at 1000.
        if (NowMs() - started >= m_settings.stable_ms || restart) pause = m_settings.pause_first_ms;
        Pause(restart ? m_settings.pause_first_ms : grow(), true);
    }
}

std::string DirerizModule::ParamsJson(const Params& p, const std::string& version)
{
    Json::Value v(Json::objectValue);
    v["log_level"] = 1;
    v["server_host"] = p.server_host;
    v["server_port"] = p.server_port;
    v["node"] = p.node;
    v["token"] = p.token;
    v["udp_port1"] = p.udp_port1;
    v["udp_port2"] = p.udp_port2;
    v["ifconfig_port1"] = p.ifconfig_port1;
    v["ifconfig_port2"] = p.ifconfig_port2;
    v["share_bandwidth"] = p.share_bandwidth;
    v["launcher"] = "ZudadizuDid";
    v["launcher_ver"] = version;
    v["brand_id"] = 4;
    v["join_public"] = p.join_public;
    v["min_bw"] = p.min_bw;
    return ZvStyledJson(v);
}

void DirerizModule::PostParams(const Params& p)
{
    const std::string pin_path =
        m_settings.pinned_certificate.empty() ? m_settings.workdir + "/direriz.crt" : m_settings.pinned_certificate;
    std::string pem, reason;
    // Without a usable certificate nothing is sent, since the post carries the token; the child
    // keeps running and the next attempt comes with the next launch.
    if (!ReadGuardedFile(pin_path, m_settings.owner_uid, pem, reason)) {
        LOG_ERROR("[DirerizModule] overlay certificate %s not usable (%s): settings not sent", pin_path.c_str(),
                  reason.c_str());
        return;
    }
    const std::string der = PemToDer(pem);
    if (der.empty()) {
        LOG_ERROR("[DirerizModule] overlay certificate %s holds no certificate: settings not sent", pin_path.c_str());
        return;
    }
    CRefObj<CDirerizParamsPost> post(new CDirerizParamsPost(ParamsJson(p, m_host->GetVersion())));
    post->SetURL("https://" + m_settings.post_host + ":" + std::to_string(m_settings.post_port) + "/post_params");
    post->set_timeout(static_cast<uint64_t>(m_settings.post_timeout_ms));
    post->set_own_connection(true);
    post->set_pinned_certificate(der);
    const int result = post->http_call();
    if (result != 0)
        LOG_ERROR("[DirerizModule] post_params failed: %d", result);
    else
        LOG_INFO("[DirerizModule] post_params sent to node %s", p.node.c_str());
}

void DirerizModule::WritePidFile(int pid)
{
    if (m_settings.pid_file.empty()) return;
    const size_t slash = m_settings.pid_file.rfind('/');
    // Creates only the last folder, such as /run/vynent for /run/vynent/direriz.pid. The result is
    // ignored because the folder may exist; other trouble shows when the file is opened.
    if (slash != std::string::npos && slash > 0) ::mkdir(m_settings.pid_file.substr(0, slash).c_str(), 0755);
    std::string error;
    const int fd = OpenOwnedFile(m_settings.pid_file, O_WRONLY, 0644, &error);
    if (fd < 0) {
        LOG_ERROR("[DirerizModule] pid file %s: %s", m_settings.pid_file.c_str(), error.c_str());
        return;
    }
    ReplaceFileContent(fd, std::to_string(pid) + "\n");
    ::close(fd);
}

void DirerizModule::RemovePidFile()
{
    if (!m_settings.pid_file.empty()) ::unlink(m_settings.pid_file.c_str());
}

void DirerizModule::EndLeftover()
{
    if (m_settings.pid_file.empty()) return;
    std::string text, reason;
    if (!ReadGuardedFile(m_settings.pid_file, static_cast<int64_t>(::geteuid()), text, reason)) return;
    const int pid = std::atoi(text.c_str());
    // Removed before the pid is judged, so a stale file is acted on once at most.
    RemovePidFile();
    // Text that is no number gives 0 from atoi and stops here, as do init's pid 1 and our own.
    if (pid <= 1 || pid == ::getpid()) return;
    char real[4096];
    if (!::realpath(m_settings.binary.c_str(), real)) return;
    // Only a process that runs the configured program is ended.
    if (zv::platform::KillProcessChecked(pid, real, m_settings.owner_uid)) {
        LOG_INFO("[DirerizModule] ended the overlay process %d left from an earlier run", pid);
        // Up to 50 naps of 20 ms, about one second, for the old process to vanish before the new
        // child starts.
        for (int i = 0; i < 50 && ::kill(pid, 0) == 0; ++i) ::usleep(20 * 1000);
    }
}
