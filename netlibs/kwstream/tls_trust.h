// A TLS client's own decision on a server certificate, carried by the
// requests that ask for it: the chain is checked against the system store and
// extra CA files, then once more with a private root added, and a server that
// fails both may still be let through (all servers, or named host:ports). Each
// step is reported, so the owner can log the decision in its own words.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CTlsTrust {
public:
    enum class Step {
        kStart,         // a certificate is to be judged
        kTryPrivate,    // the first evaluation failed; the private root is tried
        kPrivateOk,     // the chain holds with the private root
        kTrusted,       // accepted by one of the two evaluations
        kIgnored,       // failed both, let through by the ignore setting
        kRefused,       // failed both, refused
    };
    using Reporter = std::function<void(Step step, const std::string& host, int port)>;

    struct Options {
        std::vector<std::string> ca_files;  // PEM files trusted beside the system store
        std::string private_root_der;       // DER certificate of the second evaluation; empty: none
        bool ignore_all = false;            // let every failed server through
        std::vector<std::string> ignore_hosts;  // "host:port" let through when failed
        bool system_store = true;           // tests leave the system's CAs out
        Reporter report;
    };

    // Null only when OpenSSL cannot make a store.
    static std::shared_ptr<const CTlsTrust> Make(Options options);
    ~CTlsTrust();
    CTlsTrust(const CTlsTrust&) = delete;
    CTlsTrust& operator=(const CTlsTrust&) = delete;

    // Distinct for every trust made in the process: connections made under
    // one trust are reused only by requests that carry the same one.
    const std::string& key() const { return key_; }
    bool ignores(const std::string& host, int port) const;

    // Judges the chain of a handshake (the SSL's verify context, holding the
    // host-name check the session was prepared with); true: accept.
    bool Judge(X509_STORE_CTX* handshake, const std::string& host, int port) const;

    // Adds the trusted anchors (CA files and the private root) to a client
    // context of another TLS client, so it trusts what this one trusts.
    void AddAnchors(SSL_CTX* ctx) const;

private:
    explicit CTlsTrust(Options options);
    bool Evaluate(X509_STORE* store, X509_STORE_CTX* handshake) const;
    void Report(Step s, const std::string& host, int port) const;

    Options options_;
    std::string key_;
    X509_STORE* first_ = nullptr;   // system store and CA files
    X509_STORE* second_ = nullptr;  // the same plus the private root; null without one
    X509* private_root_ = nullptr;
};
