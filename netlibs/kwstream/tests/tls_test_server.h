// A blocking TLS server on a loopback port for tests and benchmarks: one
// thread accepts connections one after another, records the server name the
// client sent and runs a session function (echo by default) on each.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "netlibs/kwstream/tests/test_pki.h"

namespace zvtest {

class TlsTestServer {
public:
    using Session = std::function<void(SSL*)>;

    // Echoes every byte back until the client closes.
    static void Echo(SSL* ssl)
    {
        char buf[65536];
        for (;;) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return;
            int off = 0;
            while (off < n) {
                int w = SSL_write(ssl, buf + off, n - off);
                if (w <= 0) return;
                off += w;
            }
        }
    }

    TlsTestServer(const KeyAndCert& leaf, Session session = Echo) : session_(std::move(session))
    {
        // OpenSSL writes to the socket with write(); a client that hangs up
        // must end the session, not the test process.
        ::signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate(ctx_, leaf.cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx_, leaf.key.get()) != 1)
            throw std::runtime_error("server context failed");
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0)
            throw std::runtime_error("listen failed");
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }

    ~TlsTestServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listen_);
        SSL_CTX_free(ctx_);
    }
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Server names received, one entry per finished handshake ("" for none).
    std::vector<std::string> ServerNames()
    {
        std::lock_guard<std::mutex> l(mu_);
        return names_;
    }
    int Handshakes() const { return handshakes_.load(); }
    int Accepted() const { return accepted_.load(); }

private:
    void Loop()
    {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            accepted_++;
            // Bounds every blocking call so a stuck client cannot hang the test;
            // generous, since a loaded machine under a sanitizer can stall a
            // client's handshake for seconds.
            timeval tv{30, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                {
                    std::lock_guard<std::mutex> l(mu_);
                    names_.push_back(sni ? sni : "");
                }
                handshakes_++;
                session_(ssl);
                SSL_shutdown(ssl);
            }
            ERR_clear_error();
            SSL_free(ssl);
            ::close(fd);
        }
    }

    Session session_;
    SSL_CTX* ctx_ = nullptr;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> handshakes_{0};
    std::atomic<int> accepted_{0};
    std::mutex mu_;
    std::vector<std::string> names_;
    std::thread thread_;
};

}  // namespace zvtest
