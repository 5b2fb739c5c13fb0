// The provider's servers on one machine, for running the daemon end to end
// without the provider: the web API and dispatch over HTTPS and the relay
// server over TLS (on loopback, or on the given address inside a test's
// network namespace), answering from a fixture file and recording what they
// got. "--control PATH COMMAND" is the small client of a running relay's
// control socket.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "localauth/config.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/httpserver/test_http_server.h"
#include "testing/mqtt/mqtt_test_client.h"
#include "testing/natdetect/nat_detect_server.h"
#include "testing/p2pserver/p2p_forward_server.h"
#include "testing/p2pserver/p2p_tcp_server.h"
#include "testing/private_file.h"
#include "testing/relay/relay_server.h"
#include "testing/webapi/local_auth_api.h"
#include "testing/webapi/webapi_server.h"

namespace {

// The stream tells the two uses apart: main passes stdout for --help and exits 0, and stderr for a
// bad command line and exits 2.
void Usage(FILE* to)
{
    std::fprintf(to,
                 "usage: zv_provider_peer --fixture FILE [--listen ADDR] [--port N] [--http]\n"
                 "                        [--cert FILE --key FILE] [--public-name HOST] [--ca-out FILE]\n"
                 "                        [--record FILE] [--ready-file FILE] [--relay-address HOST:PORT]\n"
                 "                        [--issuer CERT KEY] [--localauth-out FILE]\n"
                 "                        [--upgrade-package FILE [--upgrade-md5 HEX]]\n"
                 "                        [--relay-port N [--relay-only] [--relay-record FILE]\n"
                 "                         [--relay-control PATH]]\n"
                 "       zv_provider_peer [--natdetect A,B,C [--natdetect-record FILE]]\n"
                 "                        [--p2p-udp ADDR:PORT]... [--p2p-tcp ADDR:PORT\n"
                 "                         [--ca-out FILE | --cert FILE --key FILE]]\n"
                 "                        [--p2p-record FILE]\n"
                 "                        [--mqtt-broker HOST:PORT[,TLSPORT] [--mqtt-ca FILE]]\n"
                 "       zv_provider_peer --fixture FILE --mqtt-broker HOST:PORT[,TLSPORT] [--mqtt-ca FILE]\n"
                 "                        (--mqtt-publish TOPIC PAYLOAD_FILE [--mqtt-retain] |\n"
                 "                         --mqtt-watch FILTER [--mqtt-watch-count N] [--mqtt-watch-seconds S])\n"
                 "       zv_provider_peer --control PATH COMMAND\n"
                 "  --fixture FILE        accounts, networks and answers (JSON)\n"
                 "  --listen ADDR         IPv4 address of both servers (127.0.0.1 by default)\n"
                 "  --port N              web API port (0 or none: any free port)\n"
                 "  --public-name HOST    the name clients use for the web API (its certificate's);\n"
                 "                        the fixture's \"{self}\" becomes HOST:port\n"
                 "  --relay-address H:P   what the fixture's \"{relay}\" becomes, for a relay that\n"
                 "                        runs as a process of its own (--relay-only)\n"
                 "  --http                web API without TLS\n"
                 "  --cert, --key FILE    server certificate and key (PEM) for the web API and the relay\n"
                 "  --ca-out FILE         write the CA that signed the certificate made at start\n"
                 "  --record FILE         append every web API request as one JSON line\n"
                 "  --issuer CERT KEY     CA (PEM files) that signs the loopback certificate the client\n"
                 "                        API hands the local authorization service (else a CA of its own)\n"
                 "  --localauth-out FILE  write (mode 0600) the local authorization service's document:\n"
                 "                        this server's URLs and public key, the fixture's shared values\n"
                 "  --upgrade-package FILE  the package the version check offers (fixture's \"upgrade\"),\n"
                 "                        served with FILE.sig under /downloads/ (404 without)\n"
                 "  --upgrade-md5 HEX     the offered MD5 instead of FILE's own\n"
                 "  --ready-file FILE     write the listening addresses once serving\n"
                 "  --relay-port N        also serve the relay over TLS on port N (0: any free port);\n"
                 "                        the fixture's \"{relay}\" becomes its address\n"
                 "  --relay-only          serve the relay alone, without the web API\n"
                 "  --relay-record FILE   append every relay message as one JSON line\n"
                 "  --relay-control PATH  Unix socket taking one JSON command per line (inject,\n"
                 "                        silence, refuse_next_join, drop, bypass, members, stats)\n"
                 "  --natdetect A,B,C     NAT-detection server (IPv4 ip:port each): 0x1000 at A,\n"
                 "                        0x1001 at B naming C and A's port + 1, which answer 0x1002\n"
                 "  --natdetect-record FILE  append every NAT-detection datagram as one JSON line\n"
                 "  --p2p-udp ADDR:PORT   P2P forward server on reliable UDP (IPv4, or [IPv6]:PORT;\n"
                 "                        twice for both): logins, forwards by index\n"
                 "  --p2p-tcp ADDR:PORT   P2P-TCP server over TLS (IPv4) with the certificate of --cert\n"
                 "                        and --key, else one of a CA of its own (--ca-out writes that\n"
                 "                        CA): the upgrade lines, logins, forwards by index\n"
                 "  --p2p-record FILE     append every P2P-server login and event as one JSON line\n"
                 "                        (--record also names it for the P2P servers)\n"
                 "  --mqtt-broker H:P[,T] the MQTT broker the configuration request (apply_token) hands\n"
                 "                        out with the fixture's \"mqtt\" section (T: its TLS port)\n"
                 "  --mqtt-ca FILE        the CA certificates (PEM) handed out as the broker's \"ca_crt\",\n"
                 "                        and trusted by --mqtt-publish and --mqtt-watch\n"
                 "  --mqtt-publish TOPIC FILE  publish FILE's bytes (empty: none) on TOPIC as the fixture's\n"
                 "                        publisher user (TLS when the broker has a TLS port), then exit\n"
                 "  --mqtt-retain         the published message is retained (an empty one clears)\n"
                 "  --mqtt-watch FILTER   print a JSON line {topic, retain, payload} per message on\n"
                 "                        FILTER as the publisher user, until --mqtt-watch-count N\n"
                 "                        messages (100) or --mqtt-watch-seconds S (60), or SIGTERM\n"
                 "  --control PATH CMD    send one JSON command to a relay's control socket, print\n"
                 "                        the answer; exit 0 when it says \"ok\"\n"
                 "  Without --cert a CA of its own signs a certificate for 127.0.0.1; --ca-out\n"
                 "  writes that CA so the client can trust it.\n");
}

// One command to a running relay's control socket; the answer goes to stdout.
int SendControl(const std::string& path, const std::string& command)
{
    // The zeroed address leaves sun_path filled with NULs. The size check uses >= because the
    // terminating NUL needs a byte too: a path exactly as long as sun_path is refused.
    sockaddr_un u{};
    if (path.size() >= sizeof u.sun_path) {
        std::fprintf(stderr, "zv_provider_peer: the control socket path is too long\n");
        return 2;
    }
    u.sun_family = AF_UNIX;
    // The extra byte copies the terminating NUL, which the check above left room for.
    std::memcpy(u.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) {
        std::fprintf(stderr, "zv_provider_peer: cannot connect to %s\n", path.c_str());
        if (fd >= 0) ::close(fd);
        return 1;
    }
    const std::string line = command + "\n";
    // MSG_NOSIGNAL turns a relay that has already hung up into an error return; a plain send would
    // raise SIGPIPE and end the process without an exit code of its own. A partial send counts as
    // a failure, since half a command line is of no use.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ::close(fd);
        return 1;
    }
    // One answer line, within a bound.
    std::string answer;
    // The ten seconds cover the whole answer, not each read. The time left is worked out again on
    // every pass, so a relay that trickles bytes cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The size is tested before each read, so the answer can pass 65536 by up to one 4096-byte
    // buffer before the loop ends.
    while (answer.find('\n') == std::string::npos && answer.size() < 65536) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        // End of stream or a read error ends the wait, but bytes received before it are still
        // printed and judged below.
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (answer.empty()) {
        std::fprintf(stderr, "zv_provider_peer: no answer from %s\n", path.c_str());
        return 1;
    }
    std::fputs(answer.c_str(), stdout);
    // This is a plain text search, so the answer must hold "ok":true with no space after the
    // colon. Any other spelling gives exit code 1, even though the answer was printed.
    return answer.find("\"ok\":true") != std::string::npos ? 0 : 1;
}

// Replaces what the file held. A failed open leaves the stream in its failed state, so the
// returned value reports it without a separate check.
bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The NAT-detection and P2P forward servers, without the web API, until
// SIGINT or SIGTERM.
int ServeP2P(const std::string& natdetect, const std::string& natdetect_record, const std::vector<std::string>& p2p_udp,
             const std::string& p2p_tcp, const std::string& p2p_record, const std::string& ca_out,
             const std::string& cert_file, const std::string& key_file)
{
    // The three fields are cut at the commas. With "a,b" the third getline finds nothing and
    // fails; with "a,b,c,d" it stops at the third comma and peek still sees "d", so both are
    // refused. The fields' own form is not looked at here, only passed to Start.
    zv_test::NatDetectServer::Options o;
    std::stringstream in(natdetect);
    if (!natdetect.empty() &&
        (!std::getline(in, o.a, ',') || !std::getline(in, o.b, ',') || !std::getline(in, o.c, ',') || in.peek() != EOF)) {
        std::fprintf(stderr, "zv_provider_peer: --natdetect wants A,B,C (ip:port each), not '%s'\n", natdetect.c_str());
        return 2;
    }
    o.record_path = natdetect_record;
    // Threads inherit the signal mask of the thread that creates them, so the block has to come
    // before the first Start. Otherwise a stop signal could be delivered to a server thread and
    // end the process, instead of waiting for sigtimedwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // Declared outside the condition because the shutdown at the end calls Stop on it whether or
    // not it was started.
    zv_test::NatDetectServer detect;
    std::string error;
    if (!natdetect.empty()) {
        if (!detect.Start(o, &error)) {
            std::fprintf(stderr, "zv_provider_peer: natdetect: %s\n", error.c_str());
            return 1;
        }
        std::printf("natdetect listening on %s %s %s %s\n", detect.a().c_str(), detect.b().c_str(), detect.c().c_str(),
                    detect.a2().c_str());
    }
    // Held by pointer, so a server keeps its address while the vector grows. On an early return
    // the vector destroys the servers started so far.
    std::vector<std::unique_ptr<zv_test::P2PForwardServer>> servers;
    for (const std::string& at : p2p_udp) {
        // "ip:port" or "[ipv6]:port".
        const auto colon = at.rfind(':');
        // Splitting at the last colon keeps an IPv6 address whole: "[::1]:9000" gives "[::1]" and
        // 9000, and the next line strips the brackets to leave "::1".
        std::string ip = colon == std::string::npos ? "" : at.substr(0, colon);
        if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
        char* end = nullptr;
        // Without a colon the port becomes -1 and end stays null. The test below looks at port
        // before it dereferences end, so the order of its conditions matters. A port with trailing
        // text such as "90x" stops strtol at the "x" and is refused.
        const long port = colon == std::string::npos ? -1 : std::strtol(at.c_str() + colon + 1, &end, 10);
        if (ip.empty() || port < 0 || port > 65535 || *end != '\0') {
            std::fprintf(stderr, "zv_provider_peer: --p2p-udp wants ADDR:PORT or [ADDR]:PORT, not '%s'\n", at.c_str());
            return 2;
        }
        auto server = std::make_unique<zv_test::P2PForwardServer>();
        if (!server->Start(ip, static_cast<uint16_t>(port), p2p_record, &error)) {
            std::fprintf(stderr, "zv_provider_peer: p2p server: %s\n", error.c_str());
            return 1;
        }
        std::printf("p2p server listening on %s\n", server->authority().c_str());
        servers.push_back(std::move(server));
    }
    zv_test::P2PTcpServer tcp;
    std::unique_ptr<zvtest::TestCA> ca;
    // The address is split as for UDP, but brackets are not stripped, since this server takes IPv4
    // only.
    if (!p2p_tcp.empty()) {
        const auto colon = p2p_tcp.rfind(':');
        char* end = nullptr;
        const std::string ip = colon == std::string::npos ? "" : p2p_tcp.substr(0, colon);
        const long port = colon == std::string::npos ? -1 : std::strtol(p2p_tcp.c_str() + colon + 1, &end, 10);
        if (ip.empty() || port < 0 || port > 65535 || *end != '\0') {
            std::fprintf(stderr, "zv_provider_peer: --p2p-tcp wants ADDR:PORT, not '%s'\n", p2p_tcp.c_str());
            return 2;
        }
        zv_test::P2PTcpServer::Options o;
        // main has already made sure that a certificate and a key come together, so testing one of
        // them is enough. With a given certificate no CA is made and ca_out is not written.
        if (!cert_file.empty()) {
            if (!zv_test::ReadWholeFile(cert_file, o.cert_pem) || !zv_test::ReadWholeFile(key_file, o.key_pem)) {
                std::fprintf(stderr, "zv_provider_peer: cannot read the certificate or key\n");
                return 1;
            }
        } else {
            ca = std::make_unique<zvtest::TestCA>();
            zvtest::KeyAndCert leaf = ca->Issue(ip, "IP:" + ip + ",DNS:localhost");
            o.cert_pem = leaf.CertPem();
            o.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
            // Written before the server starts, so a client that sees the listening line can
            // already load the CA. A CA that cannot be written ends the run, because no client
            // could verify the server.
            if (!ca_out.empty() && !WriteFile(ca_out, ca->ca().CertPem())) {
                std::fprintf(stderr, "zv_provider_peer: cannot write %s\n", ca_out.c_str());
                return 1;
            }
        }
        o.address = ip;
        o.port = static_cast<uint16_t>(port);
        o.record_path = p2p_record;
        if (!tcp.Start(o, error)) {
            std::fprintf(stderr, "zv_provider_peer: p2p tcp server: %s\n", error.c_str());
            return 1;
        }
        std::printf("p2p tcp server listening on %s\n", tcp.authority().c_str());
    }
    // Output to a pipe or file is fully buffered. Without the flush, a test waiting for the
    // listening lines would not see them until exit.
    std::fflush(stdout);
    // Once a second the forward servers note whose forward totals moved.
    const timespec second{1, 0};
    // sigtimedwait returns -1 when the second passes without a signal, which runs the body, and
    // the signal's number once SIGINT or SIGTERM arrives, which ends the loop.
    while (sigtimedwait(&stop, nullptr, &second) < 0)
        for (auto& s : servers) s->RecordForwardTotals();
    // One last pass picks up what was forwarded since the latest tick. It has to come before the
    // servers are stopped.
    for (auto& s : servers) s->RecordForwardTotals();
    tcp.Stop();
    for (auto& s : servers) s->Stop();
    detect.Stop();
    return 0;
}

// A tls_port of 0 means the broker has no TLS port. The parser refuses 0 as a typed value, so the
// two cannot be confused.
struct MqttBrokerArg {
    std::string host;
    long port = 0;
    long tls_port = 0;
};

// "HOST:PORT[,TLSPORT]".
bool ParseMqttBroker(const std::string& text, MqttBrokerArg& out)
{
    const auto comma = text.find(',');
    // With no comma, find returns npos and substr takes the whole text.
    const std::string main_part = text.substr(0, comma);
    const auto colon = main_part.rfind(':');
    // A colon in first place would mean an empty host.
    if (colon == std::string::npos || colon == 0) return false;
    out.host = main_part.substr(0, colon);
    auto number = [](const std::string& t, long& n) {
        char* end = nullptr;
        n = std::strtol(t.c_str(), &end, 10);
        // The whole text must be digits that strtol accepts, from 1 to 65535. The emptiness test
        // is needed because strtol reads an empty text as 0 with end at its terminator.
        return !t.empty() && end && *end == '\0' && n > 0 && n <= 65535;
    };
    if (!number(main_part.substr(colon + 1), out.port)) return false;
    // A comma promises a TLS port, so "host:1883," is refused rather than read as having none.
    return comma == std::string::npos || number(text.substr(comma + 1), out.tls_port);
}

// One publish, or a bounded watch, as the fixture's publisher user.
int RunMqttClient(const std::string& fixture, const MqttBrokerArg& broker, const std::string& ca_file,
                  const std::string& publish_topic, const std::string& payload_file, bool retain,
                  const std::string& watch_filter, long watch_count, long watch_seconds)
{
    std::string text;
    Json::Value f;
    // Looking up a missing name in a JSON object yields a null value, so a fixture without "mqtt"
    // or "publisher" simply fails the isObject test.
    if (!zv_test::ReadWholeFile(fixture, text) || !Json::Reader().parse(text, f) || !f["mqtt"]["publisher"].isObject()) {
        std::fprintf(stderr, "zv_provider_peer: the fixture names no MQTT publisher\n");
        return 1;
    }
    // A reference into f, which therefore has to stay alive until the connection is made.
    const Json::Value& who = f["mqtt"]["publisher"];
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked so that a stop signal during a watch is collected by sigtimedwait and leads to an
    // orderly disconnect, not to the default action of ending the process.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    zv_test::MqttTestClient client;
    std::string error;
    // A broker given with a TLS port is reached through that port alone; the CA file is passed on
    // only in that case.
    const bool tls = broker.tls_port != 0;
    char id[64];
    // A broker drops an older connection when a new one uses the same client id. The process id
    // keeps a watch and a publish, or two watches, running side by side on one machine.
    std::snprintf(id, sizeof id, "zv-peer-%s-%d", publish_topic.empty() ? "watch" : "publish", static_cast<int>(::getpid()));
    if (!client.Connect(broker.host, static_cast<uint16_t>(tls ? broker.tls_port : broker.port), who["user"].asString(),
                        who["token"].asString(), id, tls ? ca_file : "", error)) {
        std::fprintf(stderr, "zv_provider_peer: MQTT broker %s: %s\n", broker.host.c_str(), error.c_str());
        return 1;
    }
    // The payload file is read after connecting, and an empty file is a valid zero-length message;
    // with --mqtt-retain that clears the retained one.
    if (!publish_topic.empty()) {
        std::string payload;
        if (!zv_test::ReadWholeFile(payload_file, payload)) {
            std::fprintf(stderr, "zv_provider_peer: cannot read %s\n", payload_file.c_str());
            return 1;
        }
        if (!client.Publish(publish_topic, payload, retain, 1)) {
            std::fprintf(stderr, "zv_provider_peer: the publish on %s was not acknowledged\n", publish_topic.c_str());
            return 1;
        }
        std::printf("published %zu bytes on %s%s\n", payload.size(), publish_topic.c_str(), retain ? " (retained)" : "");
        client.Disconnect();
        return 0;
    }
    // mu guards printed, which the message handler raises and the waiting loop below reads.
    std::mutex mu;
    long printed = 0;
    // The handler is set before Subscribe, because a broker may send retained messages as soon as
    // it accepts the subscription, and those would otherwise go unprinted.
    client.OnMessage([&](const zv_test::MqttTestMessage& m) {
        std::lock_guard<std::mutex> g(mu);
        // The waiting loop notices a full count only at its next step, so messages arriving in
        // between are dropped here. With a count of 1, exactly one line is printed even if three
        // messages come at once.
        if (printed >= watch_count) return;
        Json::Value line(Json::objectValue);
        line["topic"] = m.topic;
        line["retain"] = m.retain;
        line["payload"] = m.payload;
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        std::printf("%s\n", Json::writeString(w, line).c_str());
        // Flushed for each message, so that a script reading the pipe gets it when it arrives.
        std::fflush(stdout);
        ++printed;
    });
    if (!client.Subscribe(watch_filter, 0)) {
        std::fprintf(stderr, "zv_provider_peer: the subscription to %s was not acknowledged\n", watch_filter.c_str());
        return 1;
    }
    // Sent to stderr so that stdout holds nothing but message lines. It appears only after the
    // subscription was acknowledged, so a test may publish once it has seen it.
    std::fprintf(stderr, "watching %s\n", watch_filter.c_str());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(watch_seconds);
    // 200 ms per step: the longest that a reached count or a passed deadline goes unnoticed, while
    // a stop signal ends the step at once.
    const timespec step{0, 200 * 1000 * 1000};
    while (std::chrono::steady_clock::now() < until) {
        if (sigtimedwait(&stop, nullptr, &step) >= 0) break;
        std::lock_guard<std::mutex> g(mu);
        if (printed >= watch_count) break;
    }
    // The handler refers to mu and printed, which are destroyed before client because they were
    // declared after it. It is removed first so that no later message can reach them.
    client.OnMessage(nullptr);
    client.Disconnect();
    // Running out of time is not an error: a watch returns 0 even when no message came, and the
    // caller has to count the lines.
    return 0;
}

}  // namespace

// The options pick one of four modes, tested in this order: the control client, the MQTT client,
// the NAT-detection and P2P servers, and last the web API with or without the relay. A run that
// matches an earlier mode never reaches the later ones.
int main(int argc, char** argv)
{
    // Taken only with exactly a path and a command. With any other number of arguments "--control"
    // falls into the option loop, which does not know it, and the usage text follows.
    if (argc == 4 && std::string(argv[1]) == "--control") return SendControl(argv[2], argv[3]);
    std::string fixture, cert_file, key_file, ca_out, record, ready, relay_record, relay_control;
    std::string listen = "127.0.0.1", public_name, relay_address;
    std::string issuer_cert, issuer_key, localauth_out, upgrade_package, upgrade_md5;
    long port = 0;
    // -1 means no relay was asked for. 0 cannot serve for that, as it asks for any free port.
    long relay_port = -1;
    bool tls = true;
    bool relay_only = false;
    std::string natdetect, natdetect_record, p2p_record;
    std::vector<std::string> p2p_udp;
    std::string p2p_tcp;
    std::string mqtt_broker, mqtt_ca, mqtt_publish, mqtt_payload, mqtt_watch;
    bool mqtt_retain = false;
    long mqtt_watch_count = 100, mqtt_watch_seconds = 60;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as it stands and moves i past it, so a value that begins with
        // dashes is not read as an option. It fails only at the end of the arguments.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        bool ok = true;
        // Accepts 0 to 65535, whatever the number is for. The MQTT count and seconds share this
        // upper bound, and their own entries below also refuse 0.
        auto number = [&](long& out) {
            if (!value(v)) return false;
            char* end = nullptr;
            out = std::strtol(v.c_str(), &end, 10);
            return end && *end == '\0' && !v.empty() && out >= 0 && out <= 65535;
        };
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        // An option given twice keeps its last value, except --p2p-udp, which adds to a list; the
        // comma expression there makes the push_back yield true. Options with two values join two
        // calls with &&, so a missing second value fails the option as well.
        if (a == "--fixture") ok = value(fixture);
        else if (a == "--cert") ok = value(cert_file);
        else if (a == "--key") ok = value(key_file);
        else if (a == "--ca-out") ok = value(ca_out);
        else if (a == "--record") ok = value(record);
        else if (a == "--ready-file") ok = value(ready);
        else if (a == "--issuer") ok = value(issuer_cert) && value(issuer_key);
        else if (a == "--localauth-out") ok = value(localauth_out);
        else if (a == "--upgrade-package") ok = value(upgrade_package);
        else if (a == "--upgrade-md5") ok = value(upgrade_md5);
        else if (a == "--http") tls = false;
        else if (a == "--relay-record") ok = value(relay_record);
        else if (a == "--relay-control") ok = value(relay_control);
        else if (a == "--relay-only") relay_only = true;
        else if (a == "--listen") ok = value(listen);
        else if (a == "--public-name") ok = value(public_name);
        else if (a == "--relay-address") ok = value(relay_address);
        else if (a == "--port") ok = number(port);
        else if (a == "--relay-port") ok = number(relay_port);
        else if (a == "--natdetect") ok = value(natdetect);
        else if (a == "--natdetect-record") ok = value(natdetect_record);
        else if (a == "--p2p-record") ok = value(p2p_record);
        else if (a == "--p2p-udp") ok = value(v) && (p2p_udp.push_back(v), true);
        else if (a == "--p2p-tcp") ok = value(p2p_tcp);
        else if (a == "--mqtt-broker") ok = value(mqtt_broker);
        else if (a == "--mqtt-ca") ok = value(mqtt_ca);
        else if (a == "--mqtt-publish") ok = value(mqtt_publish) && value(mqtt_payload);
        else if (a == "--mqtt-retain") mqtt_retain = true;
        else if (a == "--mqtt-watch") ok = value(mqtt_watch);
        else if (a == "--mqtt-watch-count") ok = number(mqtt_watch_count) && mqtt_watch_count > 0;
        else if (a == "--mqtt-watch-seconds") ok = number(mqtt_watch_seconds) && mqtt_watch_seconds > 0;
        else
            ok = false;
        // One exit for an unknown option, a missing value and a number out of range.
        if (!ok) {
            Usage(stderr);
            return 2;
        }
    }
    MqttBrokerArg broker_arg;
    // Checked before any mode is chosen, because both the MQTT client and the web API use the
    // parsed broker.
    if (!mqtt_broker.empty() && !ParseMqttBroker(mqtt_broker, broker_arg)) {
        std::fprintf(stderr, "zv_provider_peer: --mqtt-broker wants HOST:PORT[,TLSPORT], not '%s'\n", mqtt_broker.c_str());
        return 2;
    }
    if (!mqtt_publish.empty() || !mqtt_watch.empty()) {
        // The client takes its user from the fixture and needs a broker to go to. Publishing and
        // watching in one run is refused.
        if (fixture.empty() || mqtt_broker.empty() || (!mqtt_publish.empty() && !mqtt_watch.empty())) {
            Usage(stderr);
            return 2;
        }
        return RunMqttClient(fixture, broker_arg, mqtt_ca, mqtt_publish, mqtt_payload, mqtt_retain, mqtt_watch,
                             mqtt_watch_count, mqtt_watch_seconds);
    }
    // Any one of these options selects the P2P mode, which needs no fixture and does not start the
    // web API or the relay, even if their options were given too.
    if (!natdetect.empty() || !p2p_udp.empty() || !p2p_tcp.empty()) {
        // True when just one of the two is given: a certificate is of no use without its key, nor
        // a key without its certificate.
        if (cert_file.empty() != key_file.empty()) {
            Usage(stderr);
            return 2;
        }
        return ServeP2P(natdetect, natdetect_record, p2p_udp, p2p_tcp, p2p_record.empty() ? record : p2p_record,
                        ca_out, cert_file, key_file);
    }
    // --relay-only needs a --relay-port, as otherwise nothing would be served, and it rejects
    // --http, since the relay runs over TLS.
    if (fixture.empty() || cert_file.empty() != key_file.empty() || (relay_only && relay_port < 0) ||
        (relay_only && !tls)) {
        Usage(stderr);
        return 2;
    }

    // Block the stop signals before any server thread starts, then wait for one.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // Both objects exist in every run of this mode, started or not. With --relay-only the settings
    // below still go to the web API object, which is then never started.
    zv_test::WebApiServer server;
    zv_test::RelayServer relay;
    std::string error;
    // Each server reads the same fixture for itself, and only when it is going to be started.
    if (!relay_only && !server.api().LoadFixture(fixture, error)) {
        std::fprintf(stderr, "zv_provider_peer: %s\n", error.c_str());
        return 1;
    }
    if (relay_port >= 0 && !relay.LoadFixture(fixture, error)) {
        std::fprintf(stderr, "zv_provider_peer: %s\n", error.c_str());
        return 1;
    }
    if (!record.empty()) server.api().SetRecordFile(record);
    if (!mqtt_broker.empty()) {
        // Stays empty without --mqtt-ca, so the broker is then handed out without a CA. Likewise a
        // tls_port of 0 is passed on when none was given.
        std::string ca_pem;
        if (!mqtt_ca.empty() && !zv_test::ReadWholeFile(mqtt_ca, ca_pem)) {
            std::fprintf(stderr, "zv_provider_peer: cannot read %s\n", mqtt_ca.c_str());
            return 1;
        }
        server.api().SetMqttBroker(broker_arg.host, static_cast<uint32_t>(broker_arg.port),
                                   static_cast<uint32_t>(broker_arg.tls_port), ca_pem);
    }
    if (!upgrade_package.empty()) server.api().SetUpgradePackage(upgrade_package, upgrade_md5);
    if (!issuer_cert.empty()) {
        std::string cert_pem, key_pem;
        // The file reads give no message of their own, so an error that is still empty is reported
        // as unreadable files, and any other text is printed as it came.
        if (!zv_test::ReadWholeFile(issuer_cert, cert_pem) || !zv_test::ReadWholeFile(issuer_key, key_pem) ||
            !server.api().local_auth().SetIssuer(cert_pem, key_pem, error)) {
            std::fprintf(stderr, "zv_provider_peer: --issuer: %s\n", error.empty() ? "cannot read the files" : error.c_str());
            return 1;
        }
    }

    // The certificate and key placed in these options are also copied to the relay, so both
    // servers show clients the same certificate.
    zv_test::WebApiServer::Options options;
    options.tls = tls;
    options.port = static_cast<uint16_t>(port);
    options.address = listen;
    // Clients of this program are whole daemons, slow to start under a
    // sanitizer on a busy machine: a connection may idle longer than in a unit test.
    options.io_timeout_ms = 30000;
    options.public_name = public_name;
    std::unique_ptr<zvtest::TestCA> ca;
    // A certificate is made when none was given and something will speak TLS. With --http alone
    // neither branch runs; with --http and --relay-port the relay still needs one, so it is made.
    if (cert_file.empty() && (tls || relay_port >= 0)) {
        ca = std::make_unique<zvtest::TestCA>();
        zvtest::KeyAndCert leaf = ca->Issue("127.0.0.1", "IP:127.0.0.1,DNS:localhost");
        options.cert_pem = leaf.CertPem();
        options.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
        // On disk before either server starts, so whoever waits for the ready file can load the CA
        // straight away.
        if (!ca_out.empty() && !WriteFile(ca_out, ca->ca().CertPem())) {
            std::fprintf(stderr, "zv_provider_peer: cannot write %s\n", ca_out.c_str());
            return 1;
        }
    } else if (!cert_file.empty() && (!zv_test::ReadWholeFile(cert_file, options.cert_pem) || !zv_test::ReadWholeFile(key_file, options.key_pem))) {
        std::fprintf(stderr, "zv_provider_peer: cannot read the certificate or key\n");
        return 1;
    }
    // Gathers the lines of the ready file: the relay adds its own first, and the web API's URL is
    // later put in front of it.
    std::string ready_text;
    // The relay starts first so the web API hands out its address.
    if (relay_port >= 0) {
        zv_test::RelayServer::Options ro;
        ro.cert_pem = options.cert_pem;
        ro.key_pem = options.key_pem;
        // Already checked to be 0 to 65535, so the cast loses nothing.
        ro.port = static_cast<uint16_t>(relay_port);
        ro.address = listen;
        ro.record_path = relay_record;
        ro.control_path = relay_control;
        ro.keep_records = false;
        if (!relay.Start(ro, error)) {
            std::fprintf(stderr, "zv_provider_peer: relay: %s\n", error.c_str());
            return 1;
        }
        // The relay's real address is known only after Start, as port 0 lets the system choose. An
        // address given with --relay-address takes precedence and is set below instead.
        if (relay_address.empty()) server.api().SetRelayAddress(relay.authority());
        std::printf("relay listening on %s\n", relay.authority().c_str());
        ready_text += "relay " + relay.authority() + "\n";
    }
    if (!relay_address.empty()) server.api().SetRelayAddress(relay_address);
    if (!relay_only) {
        if (!server.Start(options, error)) {
            std::fprintf(stderr, "zv_provider_peer: %s\n", error.c_str());
            return 1;
        }
        std::printf("web api listening on %s://%s:%u\n", tls ? "https" : "http", listen.c_str(),
                    static_cast<unsigned>(server.port()));
        // The web API's URL becomes the first line and "relay" with its address the second. With
        // --relay-only the file holds the relay line alone, so readers should go by the prefix,
        // not by the position.
        ready_text = server.base_url() + "\n" + ready_text;
        // Written after Start because the document carries this server's URLs, and with port 0 the
        // port is not known earlier. With --relay-only it is not written at all.
        if (!localauth_out.empty() &&
            !zv_test::WritePrivateFile(localauth_out,
                              server.api().local_auth().ServiceDocument(localauth::Config::BuiltInDocument()))) {
            std::fprintf(stderr, "zv_provider_peer: cannot write %s\n", localauth_out.c_str());
            return 1;
        }
    }
    std::fflush(stdout);
    // Comes last on purpose: by now the servers listen and the CA and local authorization files
    // are written, so a script can take this file as the signal to go on.
    if (!ready.empty()) WriteFile(ready, ready_text);

    int sig = 0;
    // The signals have been blocked since before the servers started, so one that arrived during
    // startup is still pending and ends the wait at once.
    sigwait(&stop, &sig);
    // Both are stopped whatever the mode, including one that was never started.
    server.Stop();
    relay.Stop();
    return 0;
}
