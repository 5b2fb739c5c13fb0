// A real MQTT broker for tests: Debian's mosquitto on a free loopback port
// (and a TLS port when asked), with a password file made by
// mosquitto_passwd, an ACL per user and, for TLS, a CA and a server
// certificate made for the run. The broker is always stopped: by Stop, or
// when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zvtest {
class ChildProcess;
class TestCA;
}  // namespace zvtest

namespace zv_test {

class MosquittoBroker {
public:
    struct User {
        std::string name;
        std::string password;
        std::vector<std::string> read;   // topic filters the user may subscribe to
        std::vector<std::string> write;  // topics the user may publish on
    };
    struct Options {
        std::vector<User> users;
        // ACL lines for every user ("read zv/auth/%c/#": %c the client id, %u the user).
        std::vector<std::string> patterns;
        // Also a TLS listener, with a certificate for `tls_host` (an IP
        // address or a name) from a CA made for the run.
        bool tls = false;
        std::string tls_host = "127.0.0.1";
    };

    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Whether the Debian broker and its password tool are installed.
    static bool Available();

    bool Start(const Options& options, std::string& error);
    void Stop();
    // Stops the broker and starts it again on the same ports.
    bool Restart(std::string& error);
    bool running() const;

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    uint16_t tls_port() const { return tls_port_; }
    // The run's CA (PEM), which signed the TLS listener's certificate.
    std::string ca_pem() const;
    // A second CA's certificate that signed nothing of this broker's.
    std::string other_ca_pem() const;
    const std::string& dir() const { return dir_; }
    // The broker's log so far.
    std::string Log() const;
    // The topics `client_id` subscribed to, in order, one per SUBSCRIBE entry.
    std::vector<std::string> SubscribedTopics(const std::string& client_id) const;

private:
    bool Launch(std::string& error);
    bool WriteConfig(std::string& error);

    Options options_;
    std::string host_ = "127.0.0.1";
    std::string dir_;
    uint16_t port_ = 0;
    uint16_t tls_port_ = 0;
    std::unique_ptr<zvtest::TestCA> ca_;
    std::unique_ptr<zvtest::TestCA> other_ca_;
    std::unique_ptr<zvtest::ChildProcess> child_;
};

}  // namespace zv_test
