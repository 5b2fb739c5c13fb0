// What the loopback server's suites share: free loopback ports, a
// configuration serving a test CA's certificate on them, and a client that
// trusts that CA and sends the pages' headers.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "localauth/config.h"
#include "localauth/tests/loopback_port.h"
#include "netlibs/kwstream/tests/test_pki.h"

namespace localauth_test {

// The CA whose leaf for 127.0.0.1 the test configurations serve.
zvtest::TestCA& ServerCA();
// The leaf and its key as PEM texts.
std::string ServerCertPem();
std::string ServerKeyPem();

// The pages' values of authorize_support.h, the given port list, the test
// CA's pair (none when `with_pair` is false), no logger.
localauth::Config ServerConfig(const std::vector<std::string>& ports, bool with_pair = true);

// A client of 127.0.0.1:port that verifies the server against ServerCA().
std::unique_ptr<httplib::SSLClient> Client(int port);
// The Host and Referer of a page under the test domain.
httplib::Headers PageHeaders(int port);

}  // namespace localauth_test
