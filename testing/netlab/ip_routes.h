// The IPv4 main routing table of the calling thread's namespace as `ip -j`
// prints it, for tests that compare what they installed or that the host's
// table is as before; and a namespace of the test's own to install routes in.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/tun/linux_tun.h"
#include "testing/netlab/scoped_netns.h"

namespace zv_test {

inline Json::Value MainIpv4Routes()
{
    std::string out;
    EXPECT_EQ(RunProgram({"ip", "-j", "-4", "route", "show", "table", "main"}, &out), 0) << out;
    Json::Value v;
    Json::Reader().parse(out, v);
    return v;
}

// A network namespace the calling thread enters, with a TUN device up and a
// veth pair ("zvr0" with an address, "zvr1") up beside it; leaving it takes
// all of them, and the host's table must then be as it was before.
class RouteLab {
public:
    // False with `error` set when a step failed.
    bool Open(uint32_t tun_address, uint32_t tun_mask, const std::string& veth_cidr, std::string& error)
    {
        host_routes_ = MainIpv4Routes();
        netns_ = std::make_unique<ScopedNetns>();
        if (!netns_->ok()) {
            error = netns_->error();
            return false;
        }
        if (!tun.Open(zv::platform::TunMode::kTun, "utun%d") || !tun.SetAddress(tun_address, tun_mask) ||
            !tun.SetUp()) {
            error = "the TUN device did not come up";
            return false;
        }
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "link", "add", "zvr0", "type", "veth", "peer", "name", "zvr1"},
            {"ip", "addr", "add", veth_cidr, "dev", "zvr0"},
            {"ip", "link", "set", "zvr0", "up"},
            {"ip", "link", "set", "zvr1", "up"}};
        for (const auto& step : steps) {
            if (RunProgram(step, &error) != 0) return false;
            error.clear();
        }
        return true;
    }
    void Close()
    {
        tun.Close();
        if (!netns_) return;
        netns_.reset();
        EXPECT_EQ(MainIpv4Routes(), host_routes_) << "the host's own table must be as before";
    }

    zv::platform::LinuxTun tun;

private:
    Json::Value host_routes_;
    std::unique_ptr<ScopedNetns> netns_;
};

}  // namespace zv_test
