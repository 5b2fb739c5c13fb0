// The service manager as the application and the repair program see it:
// systemd's loaded view of one unit (what `systemctl show` prints, drop-ins
// included), the check of that view against the job this system installs,
// and the three actions a repair takes. Driven through `systemctl` with an
// argument vector and a time limit; a fake beside it (fake_service_manager.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process/bounded_runner.h"

namespace zv::platform {

// The properties asked of `systemctl show`.
inline constexpr const char* kUnitViewProperties =
    "LoadState,UnitFileState,ActiveState,SubState,FragmentPath,DropInPaths,Restart,ExecStart";

struct UnitView {
    std::string load_state;       // "loaded", "not-found", "masked", …
    std::string unit_file_state;  // "enabled", "disabled", "masked", …
    std::string active_state;     // "active", "activating", "inactive", "failed", …
    std::string sub_state;        // "running", "auto-restart", "dead", …
    std::string fragment_path;
    std::vector<std::string> drop_in_paths;
    std::string restart;          // "no", "on-failure", "always", …
    // The first command line of ExecStart= as systemd holds it; empty when none.
    std::vector<std::string> exec_start;
};

// Parses `systemctl show` output (KEY=VALUE lines); unknown keys are skipped.
UnitView ParseUnitView(std::string_view text);
// The words of an `argv[]=` field: split at white space, double quotes and
// backslash escapes as systemd writes them.
std::vector<std::string> SplitCommandLine(std::string_view text);

// Systemd will start the daemon again by itself: the unit is up, on its way
// up, or waiting for its restart.
bool UnitIsComingBack(const UnitView& view);

// The check of an installed unit; the first step that fails, or kUnitCorrect.
enum class UnitCheck {
    kUnitCorrect = 0,
    kNotLoaded = 1,        // not loaded at all
    kOtherFragment = 2,    // loaded from another file than the installed unit
    kNotEnabled = 3,       // disabled, masked, …
    kNoRestart = 4,        // no restart setting shown
    kRestartOff = 5,       // Restart=no
    kNoCommand = 6,        // ExecStart= empty
    kOtherProgram = 7,     // another program
    kOtherLogFolder = 8,   // another "-p" folder
};
UnitCheck CheckUnitView(const UnitView& view, std::string_view unit_path, std::string_view program,
                        std::string_view log_directory);

class IServiceManager {
public:
    virtual ~IServiceManager() = default;
    // False when systemctl did not answer in time or failed: the unit then
    // counts as not registered.
    virtual bool Show(const std::string& unit, UnitView& view) = 0;
    virtual bool DaemonReload() = 0;
    virtual bool Enable(const std::string& unit) = 0;
    virtual bool Restart(const std::string& unit) = 0;
};

// `systemctl` through a bounded runner: `show` within `query_limit_ms`, the
// actions within `action_limit_ms`, the environment a fixed PATH and locale.
class SystemctlServiceManager final : public IServiceManager {
public:
    explicit SystemctlServiceManager(IBoundedRunner& runner = SystemBoundedRunner(), int query_limit_ms = 5000,
                                     int action_limit_ms = 60000);

    bool Show(const std::string& unit, UnitView& view) override;
    bool DaemonReload() override;
    bool Enable(const std::string& unit) override;
    bool Restart(const std::string& unit) override;

    // The program used: /usr/bin/systemctl, else /bin/systemctl.
    static std::string Program();

private:
    BoundedResult RunSystemctl(std::vector<std::string> args, int limit_ms);

    IBoundedRunner& runner_;
    int query_limit_ms_;
    int action_limit_ms_;
};

}  // namespace zv::platform
