// zv_test_overlay: the test stand-in for the overlay process, as the
// launcher starts it ("-workdir DIR -logdir DIR"), or as the hub the
// overlays meet at (--hub ADDRESS:PORT). Its TLS identity is
// DIR/direriz.crt and DIR/direriz.key, made (self-signed, the key readable
// by its owner only) when missing; each parameter post is appended to
// LOGDIR/overlay_posts.jsonl. DIR/zv_test_overlay.json, when present, sets
// what the launcher's fixed arguments cannot: {"listen": "ADDRESS:PORT",
// "hub": "HOST:PORT", "node": NAME, "service_port": N, "conn_type": N}.
#include <openssl/pem.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "base/json_util.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/httpserver/test_http_server.h"
#include "testing/overlay/test_overlay.h"

namespace {

void Usage()
{
    std::puts(
        "usage: zv_test_overlay [-workdir DIR] [-logdir DIR] [--listen ADDRESS:PORT] [--node NAME]\n"
        "                       [--hub-at HOST:PORT] [--service-port PORT] [--conn-type N] [--echo MEMBER]\n"
        "       zv_test_overlay --hub ADDRESS:PORT");
}

bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port = static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1));
    return !host.empty();
}

// Writes a temporary file beside the target and renames it over the target, so a reader of `path`
// finds either the old content or the whole new one.
bool WriteFile(const std::string& path, const std::string& text, mode_t mode)
{
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    // A short write counts as a failure. The sync comes before the rename, so the final name is
    // not given to data that has yet to reach the disk.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // The mode given to open is cut by the umask and ignored when a leftover temporary file
    // exists; chmod sets it exactly while the file still has its temporary name.
    return ok && ::chmod(tmp.c_str(), mode) == 0 && ::rename(tmp.c_str(), path.c_str()) == 0;
}

// The identity in the work folder, made when missing.
bool Identity(const std::string& workdir, std::string& cert, std::string& key)
{
    const std::string cert_path = workdir + "/direriz.crt", key_path = workdir + "/direriz.key";
    // Both files must be readable. If either is missing, a new pair is made and replaces the one
    // that was there, since a key and a certificate only work together.
    if (zv_test::ReadWholeFile(cert_path, cert) && zv_test::ReadWholeFile(key_path, key)) return true;
    zvtest::KeyAndCert kc;
    kc.key = zvtest::MakeKey();
    kc.cert = zvtest::MakeCert(kc.key.get(), "direriz", nullptr, false, "IP:127.0.0.1", -3600, 10L * 365 * 86400);
    cert = kc.CertPem();
    BIO* b = BIO_new(BIO_s_mem());
    // No cipher is passed, so the PEM text is unencrypted and the 0600 mode below is what guards
    // it on disk.
    PEM_write_bio_PrivateKey(b, kc.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    const long n = BIO_get_mem_data(b, &p);
    // The pointer leads into the BIO's own buffer, so the text must be copied before BIO_free.
    key.assign(p, static_cast<size_t>(n));
    BIO_free(b);
    return WriteFile(key_path, key, 0600) && WriteFile(cert_path, cert, 0644);
}

}  // namespace

int main(int argc, char** argv)
{
    zv_test::OverlayOptions o;
    std::string workdir, logdir, hub_at;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // Returns the option's value and moves `i` past it, so the loop does not read the value as
        // an option. `v` was fetched beforehand and is not affected by the step. An option that
        // comes last, without a value, ends the process with status 2.
        auto take = [&]() -> std::string {
            if (!v) {
                Usage();
                std::exit(2);
            }
            ++i;
            return v;
        };
        if (a == "-workdir") {
            workdir = take();
        } else if (a == "-logdir") {
            logdir = take();
        } else if (a == "--listen") {
            if (!SplitHostPort(take(), o.listen_address, o.listen_port)) return 2;
        } else if (a == "--node") {
            o.node = take();
        } else if (a == "--hub-at") {
            o.hub = take();
        } else if (a == "--service-port") {
            o.service_port = static_cast<uint16_t>(std::atoi(take().c_str()));
        } else if (a == "--conn-type") {
            o.conn_type = std::atoi(take().c_str());
        } else if (a == "--echo") {
            o.echo = true;
            o.echo_member = static_cast<uint32_t>(std::strtoul(take().c_str(), nullptr, 10));
        } else if (a == "--hub") {
            hub_at = take();
        } else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else {
            Usage();
            return 2;
        }
    }

    // Blocked before any thread is started, because new threads inherit the mask; a stop signal
    // then stays pending until sigwait below takes it, and the orderly Stop can run. With SIGPIPE
    // ignored, writing to a closed socket returns an error instead of ending the process.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::string error;
    // Hub mode returns before the work folder is touched: it needs neither the identity nor the
    // JSON file.
    if (!hub_at.empty()) {
        std::string host;
        uint16_t port = 0;
        zv_test::TestOverlayHub hub;
        if (!SplitHostPort(hub_at, host, port) || !hub.Start(host, port, error)) {
            std::fprintf(stderr, "zv_test_overlay: %s\n", error.c_str());
            return 1;
        }
        std::printf("hub listening on %s:%u\n", host.c_str(), static_cast<unsigned>(hub.port()));
        // Output to a pipe or file is buffered in full, so without the flush a waiting parent
        // would not see this line while the process runs.
        std::fflush(stdout);
        int sig = 0;
        sigwait(&stop_signals, &sig);
        hub.Stop();
        return 0;
    }

    if (workdir.empty()) workdir = ".";
    std::string config;
    // Read after the arguments, so a member set here overrides the matching option. Members that
    // are absent or of another JSON type leave the option as it was, but a "listen" text that
    // cannot be split ends the start with status 2.
    if (zv_test::ReadWholeFile(workdir + "/zv_test_overlay.json", config)) {
        Json::Value c;
        if (!ZvParseJson(config, c) || !c.isObject()) {
            std::fprintf(stderr, "zv_test_overlay: %s/zv_test_overlay.json is not a JSON object\n", workdir.c_str());
            return 2;
        }
        if (c["listen"].isString() && !SplitHostPort(c["listen"].asString(), o.listen_address, o.listen_port)) return 2;
        if (c["hub"].isString()) o.hub = c["hub"].asString();
        if (c["node"].isString()) o.node = c["node"].asString();
        if (c["service_port"].isUInt()) o.service_port = static_cast<uint16_t>(c["service_port"].asUInt());
        if (c["conn_type"].isInt()) o.conn_type = c["conn_type"].asInt();
    }
    if (!Identity(workdir, o.cert_pem, o.key_pem)) {
        std::fprintf(stderr, "zv_test_overlay: no identity in %s\n", workdir.c_str());
        return 1;
    }
    if (!logdir.empty()) o.record_path = logdir + "/overlay_posts.jsonl";
    zv_test::TestOverlay overlay;
    if (!overlay.Start(o, error)) {
        std::fprintf(stderr, "zv_test_overlay: %s\n", error.c_str());
        return 1;
    }
    // The port comes from the overlay and not from the options, where 0 may stand for any free
    // port.
    std::printf("overlay listening on %s:%u\n", o.listen_address.c_str(), static_cast<unsigned>(overlay.port()));
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop_signals, &sig);
    overlay.Stop();
    return 0;
}
