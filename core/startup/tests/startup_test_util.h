// Helpers of the start-up tests: writable argument vectors, a start-up
// object that only parses, and a fixture that puts every setting back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/startup/service_main_base.h"
#include "globals_snapshot.h"

namespace startup_test {

// Argument memory laid out like a real argv, with the program name first.
class Argv {
public:
    explicit Argv(std::vector<std::string> args)
    {
        store_.push_back("vynvpn-enterprise");
        for (auto& a : args) store_.push_back(std::move(a));
        for (auto& s : store_) ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(store_.size()); }
    char** argv() { return ptrs_.data(); }
    // The text the process list would show, arguments joined by blanks.
    std::string Joined() const
    {
        std::string out;
        for (size_t i = 0; i < store_.size(); ++i) out += (i ? " " : "") + std::string(store_[i].c_str());
        return out;
    }

private:
    std::vector<std::string> store_;
    std::vector<char*> ptrs_;
};

class ParseOnly : public ServiceMainBase {
public:
    const char* GetVersion() override { return "4.0.5"; }
    VpnClientBase* CreateVpnClient() override { return nullptr; }
    bool ParseArgs(std::vector<std::string> args)
    {
        Argv a(std::move(args));
        return Parse(a.argc(), a.argv());
    }
};

class RestoresGlobals : public ::testing::Test {
protected:
    void SetUp() override { saved_ = GlobalsSnapshot::Take(); }
    void TearDown() override { saved_.Restore(); }
    GlobalsSnapshot saved_;
};

}  // namespace startup_test
