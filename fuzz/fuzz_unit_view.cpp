// links: platform
// What `systemctl show` prints, into the watchdog's view of the daemon's unit
// and its job check: any text is taken without crashing, a unit the check
// passes really names the expected program and log folder, and every
// command-line word systemd shows back reads as the word the unit was
// written with.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/servicemgr/service_job.h"
#include "platform/servicemgr/service_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace zv::platform;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const UnitView v = ParseUnitView(text);
    const UnitCheck c = CheckUnitView(v, kServiceUnitPath, kDaemonProgram, kDaemonLogDirectory);
    if (c == UnitCheck::kUnitCorrect) {
        if (v.exec_start.empty() || v.exec_start[0] != kDaemonProgram) std::abort();
        if (LogDirectoryOfArguments(v.exec_start) != kDaemonLogDirectory) std::abort();
        if (v.restart.empty() || v.restart == "no" || v.unit_file_state != "enabled") std::abort();
    }
    if (UnitIsComingBack(v) && v.load_state != "loaded") std::abort();
    for (const std::string& word : SplitCommandLine(text)) {
        if (word.find_first_of("%$") != std::string::npos) continue;
        const auto back = SplitCommandLine(SystemdWord(word));
        if (back.size() != 1 || back[0] != word) std::abort();
    }
    return 0;
}
