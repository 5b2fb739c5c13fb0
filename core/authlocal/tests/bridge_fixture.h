// What the bridge's suites share: the provider peer, the daemon's logger in a
// scratch file, and the service's default document pointing at the peer,
// serving on any free loopback port.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "localauth/tests/peer_fixture.h"
#include "vpn/tests/log_capture.h"

class BridgeTest : public LogCapture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Polls `done` for up to twenty seconds (the machine may be loaded).
    static bool Eventually(const std::function<bool()>& done);

    localauth_test::Peer peer;
};
