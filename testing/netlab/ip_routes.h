// The IPv4 main routing table of the calling thread's namespace as `ip -j`
// prints it, for tests that compare what they installed or that the host's
// table is as before.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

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

}  // namespace zv_test
