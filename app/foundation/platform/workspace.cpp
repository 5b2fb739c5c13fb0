#include "app/foundation/platform/workspace.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "app/foundation/platform/seam.h"

extern char** environ;

namespace {
SeamSlot<Workspace>& Slot()
{
    static SeamSlot<Workspace> slot([] { return std::make_shared<XdgWorkspace>(); });
    return slot;
}
}  // namespace

std::shared_ptr<Workspace> Workspace::Current() { return Slot().Get(); }
std::shared_ptr<Workspace> Workspace::Install(std::shared_ptr<Workspace> w) { return Slot().Install(std::move(w)); }

bool XdgWorkspace::Open(const std::string& target)
{
    if (target.empty())
        return false;
    // "--" is not understood by xdg-open; a target that starts with "-" is
    // made a path so it can never read as an option.
    std::string arg = target[0] == '-' ? "./" + target : target;
    char prog[] = "xdg-open";
    char* argv[] = {prog, arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return false;
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

bool RecordingWorkspace::Open(const std::string& target)
{
    std::lock_guard lock(mu_);
    opened_.push_back(target);
    return true;
}

std::vector<std::string> RecordingWorkspace::Opened()
{
    std::lock_guard lock(mu_);
    return opened_;
}
