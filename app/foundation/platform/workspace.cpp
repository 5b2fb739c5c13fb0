#include "app/foundation/platform/workspace.h"

#include <spawn.h>
#include <sys/wait.h>

#include <gio/gio.h>

#include <cctype>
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

std::string Workspace::SchemeOf(const std::string& url)
{
    // RFC 3986: a letter, then letters, digits, "+", "-" or ".", then ":".
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
        scheme += static_cast<char>(std::tolower(c));
    }
    return scheme;
}

bool XdgWorkspace::CanOpen(const std::string& url)
{
    const std::string scheme = SchemeOf(url);
    if (scheme.empty()) return false;
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
    if (!handler) return false;
    g_object_unref(handler);
    return true;
}

bool RecordingWorkspace::CanOpen(const std::string& url) { return !SchemeOf(url).empty() && canOpen.load(); }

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
