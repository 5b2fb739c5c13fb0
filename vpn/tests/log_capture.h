// Sends the process logger to a scratch file for the length of a test, so a
// test can check the lines a component wrote (and that no secret is among them).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/logger/flogger.h"
#include "base/tests/log_fixture.h"

class LogCapture : public ScratchDir {
protected:
    void SetUp() override
    {
        ScratchDir::SetUp();
        filelog* log = flogger::GetInitance();
        log->set_folder(dir);
        log->Flag(0xFFFFFFFF);
        ASSERT_TRUE(log->open("vpntest", filelog::logstyle_fixedsize, false));
    }
    void TearDown() override
    {
        flogger::GetInitance()->close();
        ScratchDir::TearDown();
    }
    std::string logged() const { return slurp(dir + "/vpntest.log"); }
    bool logged_has(const std::string& text) const { return logged().find(text) != std::string::npos; }
};
