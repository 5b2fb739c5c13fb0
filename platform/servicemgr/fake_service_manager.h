// In-memory service manager for tests: the view the test sets, answers it
// scripts, and the actions it was asked for, in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/servicemgr/service_manager.h"

namespace zv::platform {

// Show, Actions() and the recorded actions go through mu, so a test may read the list while
// another thread drives the fake. Enable and Restart leave view as it is: a test that wants the
// unit to change state sets view itself.
class FakeServiceManager : public IServiceManager {
public:
    bool Show(const std::string& unit, UnitView& out) override
    {
        std::lock_guard<std::mutex> l(mu);
        actions.push_back("show " + unit);
        // The question is already recorded here, so an unanswered Show still appears in actions,
        // and out keeps what the caller had in it.
        if (!show_answers) return false;
        out = view;
        return true;
    }
    bool DaemonReload() override { return Act("daemon-reload", reload_ok); }
    bool Enable(const std::string& unit) override { return Act("enable " + unit, enable_ok); }
    bool Restart(const std::string& unit) override { return Act("restart " + unit, restart_ok); }

    std::vector<std::string> Actions()
    {
        std::lock_guard<std::mutex> l(mu);
        return actions;
    }
    // A unit installed as this system writes it, running.
    static UnitView Installed(const std::string& program, const std::string& log_directory,
                              const std::string& unit_path)
    {
        UnitView v;
        v.load_state = "loaded";
        v.unit_file_state = "enabled";
        v.active_state = "active";
        v.sub_state = "running";
        v.fragment_path = unit_path;
        v.restart = "on-failure";
        // Only the program and the "-p" pair matter to CheckUnitView, which returns kUnitCorrect
        // for this view when given the same three values.
        v.exec_start = {program, "-t", "--noteskaux", "-p", log_directory};
        return v;
    }

    std::mutex mu;
    UnitView view;
    bool show_answers = true;
    bool reload_ok = true, enable_ok = true, restart_ok = true;
    std::vector<std::string> actions;

private:
    bool Act(const std::string& what, bool ok)
    {
        std::lock_guard<std::mutex> l(mu);
        // Recorded whether or not the action is set to succeed, so a failed step shows in the
        // order too.
        actions.push_back(what);
        return ok;
    }
};

}  // namespace zv::platform
