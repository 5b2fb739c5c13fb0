// The key pair the loopback server presents: loaded from PEM texts in memory
// (a chain, leaf first) or made in memory when none is at hand, and
// replaceable while serving, each handshake taking the pair current then.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>

#include "localauth/std_error.h"

namespace localauth {

class ServerKeyPair {
public:
    ServerKeyPair() = default;
    ~ServerKeyPair();
    ServerKeyPair(const ServerKeyPair&) = delete;
    ServerKeyPair& operator=(const ServerKeyPair&) = delete;

    // The leaf, then the rest of the chain, and its private key; fails when
    // either does not parse or the key is not the leaf's.
    Status Load(const std::string& cert_pem, const std::string& key_pem);
    // A self-signed pair for "localhost" and 127.0.0.1, never written anywhere.
    Status MakeSelfSigned();
    bool self_signed() const;

    // Makes `ctx` ask this object for the pair at each handshake; the object
    // must outlive the context.
    bool Attach(SSL_CTX* ctx);

private:
    struct Pair;
    static int CertCallback(SSL* ssl, void* arg);
    void Replace(std::shared_ptr<Pair> p, bool self_signed);
    std::shared_ptr<Pair> Current() const;

    mutable std::mutex mu_;
    std::shared_ptr<Pair> pair_;
    bool self_signed_ = false;
};

}  // namespace localauth
