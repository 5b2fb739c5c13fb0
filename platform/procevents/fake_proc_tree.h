// A /proc tree laid out by a test in a temporary folder, read through
// ProcTree like the machine's: <root>/<pid>/{status,stat,comm,cmdline} and
// an "exe" symbolic link. Removed with the object.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/procevents/proc_tree.h"

namespace zv::platform {

class FakeProcTree {
public:
    struct Entry {
        int pid = 0;
        int ppid = 0;
        std::string comm;
        std::string exe;  // empty: no link, as for a kernel thread or another user's process
        std::vector<std::string> argv;
        uint64_t start = 1;
        int64_t uid = 0;
        int64_t euid = -1;  // -1: the same as uid
    };

    FakeProcTree()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zv_proc_XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        tree_ = std::make_unique<ProcTree>(root_);
    }
    ~FakeProcTree()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    FakeProcTree(const FakeProcTree&) = delete;
    FakeProcTree& operator=(const FakeProcTree&) = delete;

    const ProcTree& tree() const { return *tree_; }
    const std::string& root() const { return root_; }

    void Add(const Entry& e)
    {
        Remove(e.pid);
        auto dir = std::filesystem::path(root_) / std::to_string(e.pid);
        std::filesystem::create_directories(dir);
        const int64_t euid = e.euid < 0 ? e.uid : e.euid;
        write(dir / "status", "Name:\t" + e.comm + "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" +
                                  std::to_string(e.pid) + "\nPid:\t" + std::to_string(e.pid) + "\nPPid:\t" +
                                  std::to_string(e.ppid) + "\nUid:\t" + std::to_string(e.uid) + "\t" +
                                  std::to_string(euid) + "\t" + std::to_string(euid) + "\t" + std::to_string(euid) +
                                  "\n");
        write(dir / "comm", e.comm + "\n");
        std::string cmdline;
        for (const auto& a : e.argv) cmdline += a + '\0';
        write(dir / "cmdline", cmdline);
        if (!e.exe.empty()) std::filesystem::create_symlink(e.exe, dir / "exe");
        // The start time last: a reader that finds it finds the rest.
        std::string stat = std::to_string(e.pid) + " (" + e.comm + ") S " + std::to_string(e.ppid);
        // Fields 5 to 21, then the start time as field 22.
        for (int f = 5; f <= 21; ++f) stat += " 0";
        stat += " " + std::to_string(e.start) + " 0 0\n";
        write(dir / "stat.new", stat);
        std::filesystem::rename(dir / "stat.new", dir / "stat");
    }

    // Replaces the executable's link in one step, as an exec does.
    void SetExe(int pid, const std::string& exe)
    {
        auto dir = std::filesystem::path(root_) / std::to_string(pid);
        std::error_code ec;
        std::filesystem::remove(dir / "exe.new", ec);
        std::filesystem::create_symlink(exe, dir / "exe.new");
        std::filesystem::rename(dir / "exe.new", dir / "exe");
    }

    // The process is gone in one step: its folder leaves the listing before it is emptied.
    void Remove(int pid)
    {
        std::error_code ec;
        auto dir = std::filesystem::path(root_) / std::to_string(pid);
        auto gone = std::filesystem::path(root_) / (".gone" + std::to_string(pid));
        std::filesystem::rename(dir, gone, ec);
        std::filesystem::remove_all(gone, ec);
    }

private:
    static void write(const std::filesystem::path& p, const std::string& text)
    {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }

    std::string root_;
    std::unique_ptr<ProcTree> tree_;
};

}  // namespace zv::platform
