// Reads of a /proc tree: the machine's, or a folder a test lays out the same
// way (<root>/<pid>/{status,stat,comm,cmdline,exe}). Every read of a process
// that has gone, or that this user may not look at, answers empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::platform {

class ProcTree {
public:
    explicit ProcTree(std::string root = "/proc");

    const std::string& root() const { return root_; }
    // The numeric entries of the root, ascending; nullopt when the root cannot be read.
    std::optional<std::vector<int>> Pids() const;
    std::optional<std::string> Status(int pid) const;
    std::optional<std::string> Stat(int pid) const;
    std::optional<std::string> Cmdline(int pid) const;
    // The kernel's command name, without its line end (at most 15 bytes on Linux).
    std::optional<std::string> Comm(int pid) const;
    // The executable's path (the "exe" link); empty when it cannot be read.
    std::string Exe(int pid) const;

    std::optional<int64_t> ParentPid(int pid) const;
    std::optional<int64_t> EffectiveUid(int pid) const;
    std::optional<uint64_t> StartTime(int pid) const;

private:
    std::optional<std::string> read(int pid, const char* file) const;
    std::string root_;
};

// The tree the process's readers use: the machine's unless a test installed another.
const ProcTree& CurrentProcTree();
// Installs `tree` (not owned); null restores the machine's.
void SetProcTree(const ProcTree* tree);

}  // namespace zv::platform
