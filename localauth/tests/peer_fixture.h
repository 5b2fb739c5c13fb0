// The test peer for the service's clients: the provider's servers on a
// loopback HTTPS port with a certificate of a test CA that the daemon's CA
// file names, one account whose tokens approve codes.
#pragma once

#include <memory>
#include <string>

#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/webapi/local_auth_api.h"
#include "testing/webapi/webapi_server.h"

namespace localauth_test {

class Peer {
public:
    // Starts the peer; `ca` signs its certificate (the shared test CA when null).
    explicit Peer(zvtest::TestCA* ca = nullptr);
    ~Peer();

    bool ok() const { return ok_; }
    std::string base_url() const { return server_.base_url(); }
    zv_test::FakeWebApi& api() { return server_.api(); }
    zv_test::LocalAuthApi& local_auth() { return server_.api().local_auth(); }
    // A fresh access token of the fixture's account.
    std::string Token() { return server_.api().IssueTokens("alice").first; }

    // The CA the process trusts through the daemon's CA file.
    static zvtest::TestCA& TrustedCA();

private:
    zv_test::WebApiServer server_;
    bool ok_ = false;
};

}  // namespace localauth_test
