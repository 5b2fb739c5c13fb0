// The application's RPC link towards the scripted fake daemon, as the tests
// of the service layer and of the login flow set it up: short time-outs and
// back-offs, a daemon trusted when it runs as the test's own user (not as
// root), installed for the RPC VPN manager and started.
#pragma once

#include <unistd.h>

#include <memory>

#include "app/service/rpc/ruz_oc_rpc_acceptor.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "platform/process/process_system.h"
#include "testing/fakes/fake_rpc_daemon.h"

namespace service_test {

inline std::shared_ptr<RuzOcRpcAcceptor> StartFakeDaemonLink(const zv_test::FakeRpcDaemon& daemon,
                                                             rpc::queue_client* queue)
{
    RuzRpcSettings s;
    s.call_port = daemon.call_port();
    s.queue_port = daemon.queue_port();
    s.connect_timeout_ms = 2000;
    s.call_timeout_ms = 3000;
    s.backoff_first_ms = 100;
    s.backoff_max_ms = 200;
    auto acceptor = RuzOcRpcAcceptor::create(s, queue, [](LogLevel, const std::string&) {});
    acceptor->setPeerTrust(rpc::peer_uid_check(
        [](int fd) { return zv::platform::ProcessSystem().PeerUidOfConnection(fd); },
        static_cast<int64_t>(::getuid())));
    RuzRpcVpnManager::installAcceptor(acceptor);
    acceptor->start();
    return acceptor;
}

}  // namespace service_test
