/*
 * Runs a mosquitto process out of a private temporary folder that holds its configuration,
 * passwords, ACL, certificates and log. Start writes the lasting files once, then picks ports,
 * writes the configuration and launches, again with fresh ports if that fails. Launch returns only
 * when the listeners accept connections or the attempt has failed. Stop ends the process but keeps
 * folder and ports, which is what lets Restart launch again and Log be read afterwards; the
 * destructor removes the folder.
 */
#include "testing/mqtt/mosquitto_broker.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/child_process.h"
#include "testing/webapi/webapi_server.h"

namespace zv_test {

namespace {

constexpr const char* kMosquittoProgram = "/usr/sbin/mosquitto";
constexpr const char* kPasswdProgram = "/usr/bin/mosquitto_passwd";

// A loopback port nobody listens on now, read back from a bind to port 0.
uint16_t FreeLoopbackPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Stays 0 on any failure, which Start takes as "no port" and tries again.
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// The readiness probe: a completed TCP connect is enough, no MQTT or TLS is spoken.
bool Accepts(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

bool WriteText(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check so that a failed flush of buffered bytes shows in the stream's
    // state.
    out.close();
    return out && ::chmod(path.c_str(), mode) == 0;
}

}  // namespace

MosquittoBroker::MosquittoBroker() = default;

MosquittoBroker::~MosquittoBroker()
{
    // The process must be gone before its folder is removed, or it could still write there. The
    // error_code overload keeps the destructor from throwing.
    Stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool MosquittoBroker::Available() { return ::access(kMosquittoProgram, X_OK) == 0 && ::access(kPasswdProgram, X_OK) == 0; }

// `child_` is null before the first Start and after Stop.
bool MosquittoBroker::running() const { return child_ && child_->running(); }

std::string MosquittoBroker::ca_pem() const { return ca_ ? ca_->ca().CertPem() : std::string(); }

std::string MosquittoBroker::other_ca_pem() const { return other_ca_ ? other_ca_->ca().CertPem() : std::string(); }

std::string MosquittoBroker::Log() const { return dir_.empty() ? std::string() : zvtest::ReadWholeFile(dir_ + "/broker.log"); }

std::vector<std::string> MosquittoBroker::SubscribedTopics(const std::string& client_id) const
{
    // Each SUBSCRIBE is logged as "Received SUBSCRIBE from <id>" followed by
    // one line per filter, "\t<topic> (QoS n)".
    std::vector<std::string> topics;
    std::istringstream in(Log());
    std::string line;
    bool inside = false;
    const std::string head = "Received SUBSCRIBE from " + client_id;
    while (std::getline(in, line)) {
        // Any client's SUBSCRIBE header ends the block before it, so filters of another client are
        // not mixed in.
        if (line.find("Received SUBSCRIBE from ") != std::string::npos) {
            // Compared at the line's end because a timestamp stands in front. Matching to the end
            // also keeps the id "a" from matching a line for "ab".
            inside = line.size() >= head.size() && line.compare(line.size() - head.size(), head.size(), head) == 0;
            continue;
        }
        if (!inside) continue;
        const size_t tab = line.find('\t');
        const size_t qos = line.rfind(" (QoS ");
        // The first line that is not a filter entry closes the block, until the next header for
        // this client.
        if (tab == std::string::npos || qos == std::string::npos || qos < tab) {
            inside = false;
            continue;
        }
        // "\thome/# (QoS 1)" gives "home/#". The last " (QoS " is the one searched for, so a topic
        // containing that text stays whole.
        topics.push_back(line.substr(tab + 1, qos - tab - 1));
    }
    return topics;
}

// Needs `dir_` and the ports to be set. It runs again for each attempt in Start because the ports
// are written into the file.
bool MosquittoBroker::WriteConfig(std::string& error)
{
    std::ostringstream conf;
    // With this setting off, the one password file and ACL below serve both listeners.
    conf << "per_listener_settings false\n"
         << "allow_anonymous false\n"
         << "persistence false\n"
         << "password_file " << dir_ << "/passwd\n"
         << "acl_file " << dir_ << "/acl\n"
         << "log_dest file " << dir_ << "/broker.log\n"
         << "log_type all\n"
         << "connection_messages true\n"
         << "log_timestamp true\n";
    // As root the broker would change to its own user, who cannot read this
    // test's private folder.
    if (::geteuid() == 0) conf << "user root\n";
    conf << "listener " << port_ << " " << host_ << "\n";
    if (options_.tls) {
        // Certificate options apply to the listener line above them, so the plain listener must
        // come first and these last.
        conf << "listener " << tls_port_ << " " << host_ << "\n"
             << "cafile " << dir_ << "/ca.pem\n"
             << "certfile " << dir_ << "/server.pem\n"
             << "keyfile " << dir_ << "/server.key\n"
             << "tls_version tlsv1.2\n";
    }
    std::ostringstream acl;
    for (const auto& p : options_.patterns) acl << "pattern " << p << "\n";
    if (!options_.patterns.empty()) acl << "\n";
    for (const User& u : options_.users) {
        // The topic lines that follow belong to this user, up to the next user line.
        acl << "user " << u.name << "\n";
        for (const auto& t : u.read) acl << "topic read " << t << "\n";
        for (const auto& t : u.write) acl << "topic write " << t << "\n";
        acl << "\n";
    }
    if (!WriteText(dir_ + "/mosquitto.conf", conf.str()) || !WriteText(dir_ + "/acl", acl.str())) {
        error = "cannot write the broker's configuration";
        return false;
    }
    return true;
}

bool MosquittoBroker::Start(const Options& options, std::string& error)
{
    // Makes a second Start on the same object possible; the folder is then reused.
    Stop();
    if (!Available()) {
        error = "mosquitto is not installed";
        return false;
    }
    options_ = options;
    if (dir_.empty()) {
        // mkdtemp writes the final name over the X's, so this has to be a writable array. The
        // folder it makes is open to its owner only.
        char tmpl[] = "/tmp/zv_mosquitto.XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (!d) {
            error = std::string("mkdtemp: ") + std::strerror(errno);
            return false;
        }
        dir_ = d;
    }
    // The password file, made by the broker's own tool.
    for (size_t i = 0; i < options_.users.size(); ++i) {
        const User& u = options_.users[i];
        std::vector<std::string> argv{kPasswdProgram, "-b"};
        // "-c" creates the file anew and drops what was in it, so only the first user gets it;
        // with it on each call only the last user would remain.
        if (i == 0) argv.insert(argv.begin() + 1, "-c");
        argv.push_back(dir_ + "/passwd");
        argv.push_back(u.name);
        argv.push_back(u.password);
        zvtest::ChildProcess tool;
        if (!tool.Run(argv, dir_, std::chrono::seconds(20), "passwd") || tool.exit_code() != 0) {
            error = "mosquitto_passwd failed for " + u.name + ": " + tool.Stderr();
            return false;
        }
    }
    // Without users the tool never runs, yet the configuration still names the file, so an empty
    // one is written.
    if (options_.users.empty() && !WriteText(dir_ + "/passwd", "")) {
        error = "cannot write the password file";
        return false;
    }
    if (options_.tls) {
        // Both CAs are new on each TLS Start, so a ca_pem() taken before it does not verify the
        // new certificate.
        ca_ = std::make_unique<zvtest::TestCA>("zv mqtt test ca");
        other_ca_ = std::make_unique<zvtest::TestCA>("zv mqtt unrelated ca");
        const bool ip = options_.tls_host.find_first_not_of("0123456789.") == std::string::npos;
        zvtest::KeyAndCert leaf = ca_->Issue(options_.tls_host, (ip ? "IP:" : "DNS:") + options_.tls_host);
        if (!WriteText(dir_ + "/ca.pem", ca_->ca().CertPem()) || !WriteText(dir_ + "/server.pem", leaf.CertPem()) ||
            !WriteText(dir_ + "/server.key", PrivateKeyPem(leaf.key.get()))) {
            error = "cannot write the broker's certificates";
            return false;
        }
    }
    // A port read back from a bind may be taken by someone else before the
    // broker binds it: a few tries with fresh ports.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = FreeLoopbackPort();
        tls_port_ = options_.tls ? FreeLoopbackPort() : 0;
        // The first probe socket is closed before the second opens, so both calls can return the
        // same port; that uses up one attempt.
        if (port_ == 0 || (options_.tls && (tls_port_ == 0 || tls_port_ == port_))) continue;
        if (WriteConfig(error) && Launch(error)) return true;
    }
    if (error.empty()) error = "no free loopback port for the broker";
    return false;
}

bool MosquittoBroker::Launch(std::string& error)
{
    child_ = std::make_unique<zvtest::ChildProcess>();
    if (!child_->Start({kMosquittoProgram, "-c", dir_ + "/mosquitto.conf"}, dir_, "mosquitto")) {
        error = "cannot start mosquitto";
        return false;
    }
    // The wait also ends when the process dies, so a broker that cannot bind its port fails at
    // once and not after ten seconds.
    const bool up = zvtest::WaitUntil(
        [this] { return !child_->running() || (Accepts(port_) && (!options_.tls || Accepts(tls_port_))); },
        std::chrono::seconds(10));
    // `up` alone is not enough, since it is also true for a process that has exited.
    if (!up || !child_->running()) {
        // Collected before Stop, which discards the child and its stderr.
        error = "mosquitto did not come up: " + child_->Stderr() + Log();
        Stop();
        return false;
    }
    return true;
}

void MosquittoBroker::Stop()
{
    if (!child_) return;
    if (child_->running()) {
        child_->Signal(SIGTERM);
        // SIGTERM gets five seconds to work before SIGKILL.
        if (!child_->WaitFor(std::chrono::seconds(5))) {
            child_->Signal(SIGKILL);
            child_->WaitFor(std::chrono::seconds(5));
        }
    }
    child_.reset();
}

// Launches from the configuration already on disk, so users, ACL and certificates stay the same.
// Persistence is off, so retained messages and sessions do not survive.
bool MosquittoBroker::Restart(std::string& error)
{
    Stop();
    if (dir_.empty() || port_ == 0) {
        error = "the broker never started";
        return false;
    }
    return Launch(error);
}

}  // namespace zv_test
