/*
 * Reads the per-process files below a root directory and hands back raw text or one value taken
 * from it. ParentPid, EffectiveUid and StartTime fetch the text through Status or Stat, which go
 * by way of read to read_small_file, then pass it to a Parse function; a failed read travels up as
 * nullopt. No descriptor stays open between calls, so two calls about one pid may describe two
 * different processes if the pid was reused. CurrentProcTree chooses between a built-in tree and
 * the pointer that SetProcTree stores.
 */
#include "platform/procevents/proc_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/process/process_system.h"
#include "platform/procevents/proc_events.h"

namespace zv::platform {

namespace {

// Files of one process are small; the argument area is the largest and the
// kernel caps what it shows of it.
constexpr size_t kMaxProcFileBytes = 1024 * 1024;

std::optional<std::string> read_small_file(const std::string& path)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component; links in earlier components
    // are still followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Text that reaches the cap is cut there and still returned as a success.
        if (out.size() >= kMaxProcFileBytes) break;
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return out;
}

std::optional<int> pid_of_name(const char* s)
{
    if (!*s) return std::nullopt;
    int64_t v = 0;
    for (const char* p = s; *p; ++p) {
        // Ten digits at most keep v far from int64 overflow; 2147483648 passes here and is refused
        // by the range check below.
        if (*p < '0' || *p > '9' || p - s >= 10) return std::nullopt;
        v = v * 10 + (*p - '0');
    }
    if (v <= 0 || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
}

std::atomic<const ProcTree*> g_tree_override{nullptr};

}  // namespace

ProcTree::ProcTree(std::string root) : root_(std::move(root)) {}

std::optional<std::vector<int>> ProcTree::Pids() const
{
    DIR* d = ::opendir(root_.c_str());
    if (!d) return std::nullopt;
    std::vector<int> pids;
    while (dirent* e = ::readdir(d)) {
        if (auto pid = pid_of_name(e->d_name)) pids.push_back(*pid);
    }
    ::closedir(d);
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<std::string> ProcTree::read(int pid, const char* file) const
{
    if (pid <= 0) return std::nullopt;
    return read_small_file(root_ + "/" + std::to_string(pid) + "/" + file);
}

std::optional<std::string> ProcTree::Status(int pid) const { return read(pid, "status"); }
std::optional<std::string> ProcTree::Stat(int pid) const { return read(pid, "stat"); }
std::optional<std::string> ProcTree::Cmdline(int pid) const { return read(pid, "cmdline"); }

std::optional<std::string> ProcTree::Comm(int pid) const
{
    auto text = read(pid, "comm");
    if (text && !text->empty() && text->back() == '\n') text->pop_back();
    return text;
}

std::string ProcTree::Exe(int pid) const
{
    if (pid <= 0) return {};
    std::string link = root_ + "/" + std::to_string(pid) + "/exe";
    std::string out(4096, '\0');
    ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
    // readlink cuts a long path silently, so a completely filled buffer counts as a failure.
    if (n <= 0 || static_cast<size_t>(n) >= out.size()) return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<int64_t> ProcTree::ParentPid(int pid) const
{
    auto status = Status(pid);
    if (!status) return std::nullopt;
    return ParseStatusParentPid(*status);
}

std::optional<int64_t> ProcTree::EffectiveUid(int pid) const
{
    auto status = Status(pid);
    if (!status) return std::nullopt;
    return ParseStatusEffectiveUid(*status);
}

std::optional<uint64_t> ProcTree::StartTime(int pid) const
{
    auto stat = Stat(pid);
    if (!stat) return std::nullopt;
    return ParseStatStartTime(*stat);
}

const ProcTree& CurrentProcTree()
{
    static const ProcTree machine;
    // Acquire pairs with the release in SetProcTree: a thread that sees the pointer also sees the
    // tree built behind it. The installed tree must outlive its readers.
    const ProcTree* t = g_tree_override.load(std::memory_order_acquire);
    return t ? *t : machine;
}

void SetProcTree(const ProcTree* tree) { g_tree_override.store(tree, std::memory_order_release); }

}  // namespace zv::platform
