// A small service and a running loopback server for the RPC tests.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "base/lock.h"
#include "simple-rpc/rpc_wire.h"
#include "simple-rpc/rpc_server.h"
#include "simple-rpc/tests/echo_service.h"

namespace rpctest {

using EchoService = rpc::testing::EchoService;

// A started server with the echo service as service 0. Queue keys count up
// from 0x7f00; the peer's uid is what `uid_of_port` says for its local port
// (the test's own uid when unset).
class RpcServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        rpc::reset_cookie_counter_for_tests();
        server.set_queue_key_source([this] { return 0x7f00 + next_key++; });
        server.set_peer_uid_lookup([this](int fd) -> int64_t {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return rpc::kUnknownUid;
            int port = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
            std::lock_guard<std::mutex> l(uid_mu);
            auto it = uid_by_port.find(port);
            return it == uid_by_port.end() ? static_cast<int64_t>(::getuid()) : it->second;
        });
        ConfigureServer();
        server.register_service(0, &service);
        ASSERT_TRUE(server.start("127.0.0.1", 0, 0));
    }
    void TearDown() override { server.stop(); }
    virtual void ConfigureServer() {}

    // A connection whose peer the server will take for user `uid`: the port
    // is bound and named before the connect, so the lookup at accept sees it.
    bool Dial(rpc::wire::blocking_connection& c, int port, int64_t uid = -2)
    {
        if (uid == -2) return c.connect("127.0.0.1", port, 3000);
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (s >= 0) ::close(s);
            return false;
        }
        {
            std::lock_guard<std::mutex> l(uid_mu);
            uid_by_port[ntohs(a.sin_port)] = uid;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(s);
            return false;
        }
        c.adopt(s, "127.0.0.1");
        return true;
    }

    Json::Value Call(rpc::wire::blocking_connection& c, const std::string& bytes, int* channel = nullptr)
    {
        EXPECT_TRUE(c.send(bytes, 3000)) << c.error();
        rpc::wire::message_reader::item it;
        EXPECT_TRUE(c.read(it, 5000)) << c.error();
        EXPECT_TRUE(it.ok) << it.text;
        if (channel) *channel = it.message.channel;
        EXPECT_EQ(it.message.type, 1);
        return it.message.body;
    }

    std::string Greeting(rpc::wire::blocking_connection& q)
    {
        rpc::wire::message_reader::item it;
        EXPECT_TRUE(q.read(it, 5000)) << q.error();
        EXPECT_EQ(it.message.channel, -1);
        return it.message.body.asString();
    }

    rpc::server_default server;
    EchoService service;
    std::atomic<uint64_t> next_key{0};
    std::mutex uid_mu;
    std::map<int, int64_t> uid_by_port;
};

}  // namespace rpctest
