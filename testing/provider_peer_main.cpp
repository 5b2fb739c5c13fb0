// The provider's servers on one machine, for running the daemon end to end
// without the provider: for now the web API and dispatch over HTTPS on a
// loopback port, answering from a fixture file and recording what it got.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/webapi/webapi_server.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: zv_provider_peer --fixture FILE [--port N] [--http] [--cert FILE --key FILE]\n"
                 "                        [--ca-out FILE] [--record FILE] [--ready-file FILE]\n"
                 "  Without --cert a CA of its own signs a certificate for 127.0.0.1; --ca-out\n"
                 "  writes that CA so the client can trust it.\n");
}

bool ReadFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string fixture, cert_file, key_file, ca_out, record, ready;
    long port = 0;
    bool tls = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        bool ok = true;
        if (a == "--fixture") ok = value(fixture);
        else if (a == "--cert") ok = value(cert_file);
        else if (a == "--key") ok = value(key_file);
        else if (a == "--ca-out") ok = value(ca_out);
        else if (a == "--record") ok = value(record);
        else if (a == "--ready-file") ok = value(ready);
        else if (a == "--http") tls = false;
        else if (a == "--port") {
            ok = value(v);
            char* end = nullptr;
            port = ok ? std::strtol(v.c_str(), &end, 10) : -1;
            ok = ok && end && *end == '\0' && port >= 0 && port <= 65535;
        } else
            ok = false;
        if (!ok) {
            Usage();
            return 2;
        }
    }
    if (fixture.empty() || cert_file.empty() != key_file.empty()) {
        Usage();
        return 2;
    }

    // Block the stop signals before any server thread starts, then wait for one.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    zv_test::WebApiServer server;
    std::string error;
    if (!server.api().LoadFixture(fixture, error)) {
        std::fprintf(stderr, "zv_provider_peer: %s\n", error.c_str());
        return 1;
    }
    if (!record.empty()) server.api().SetRecordFile(record);

    zv_test::WebApiServer::Options options;
    options.tls = tls;
    options.port = static_cast<uint16_t>(port);
    std::unique_ptr<zvtest::TestCA> ca;
    if (tls && cert_file.empty()) {
        ca = std::make_unique<zvtest::TestCA>();
        zvtest::KeyAndCert leaf = ca->Issue("127.0.0.1", "IP:127.0.0.1");
        options.cert_pem = leaf.CertPem();
        options.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
        if (!ca_out.empty() && !WriteFile(ca_out, ca->ca().CertPem())) {
            std::fprintf(stderr, "zv_provider_peer: cannot write %s\n", ca_out.c_str());
            return 1;
        }
    } else if (tls && (!ReadFile(cert_file, options.cert_pem) || !ReadFile(key_file, options.key_pem))) {
        std::fprintf(stderr, "zv_provider_peer: cannot read the certificate or key\n");
        return 1;
    }
    if (!server.Start(options, error)) {
        std::fprintf(stderr, "zv_provider_peer: %s\n", error.c_str());
        return 1;
    }
    std::printf("web api listening on %s\n", server.base_url().c_str());
    std::fflush(stdout);
    if (!ready.empty()) WriteFile(ready, server.base_url() + "\n");

    int sig = 0;
    sigwait(&stop, &sig);
    server.Stop();
    return 0;
}
