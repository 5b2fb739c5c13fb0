// A booted systemd for C++ tests: a throw-away container whose PID 1 is the
// machine's own systemd, driven through testing/systemd/zv_systemd_scene (its
// keeper boots the container, and takes it down whole when this object goes
// or this process dies). The one way a test reaches systemd.
//
// A test program that runs inside the container (see systemd_scene_test.h)
// finds ZV_SYSTEMD_SCENE_INSIDE in its environment: Exec then runs the
// command right there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zv_test::systemd {

struct SceneOptions {
    std::string script;              // testing/systemd/zv_systemd_scene
    std::vector<std::string> binds;  // folders bound read-only at their own paths
};

struct ExecOptions {
    std::string user;  // empty: root
    std::string cwd = "/";
    std::vector<std::string> env;  // NAME=VALUE, beyond the clean environment
    std::chrono::milliseconds limit{std::chrono::seconds(120)};
    std::string input;  // standard input
};

struct ExecResult {
    int status = -1;  // exit status; 128 + the signal that ended it; -1 not run
    bool timed_out = false;
    std::string output;  // standard output and error, interleaved
    bool ok() const { return status == 0 && !timed_out; }
};

class Scene {
public:
    explicit Scene(SceneOptions options);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Boots the container (bounded); false with skip_reason() when it cannot
    // boot here, else with error().
    bool Up();
    bool up() const { return keeper_ > 0 && !name_.empty(); }
    const std::string& name() const { return name_; }
    const std::string& skip_reason() const { return skip_reason_; }
    const std::string& error() const { return error_; }
    double boot_seconds() const { return boot_seconds_; }
    pid_t keeper() const { return keeper_; }

    // Runs argv in the container as a process of its PID namespace.
    ExecResult Exec(const std::vector<std::string>& argv, const ExecOptions& options = {}) const;
    // The container's journal, as text.
    std::string Journal() const;
    // Takes the container down and says what of it is left: empty when the
    // container, its mounts, folders, cgroups and processes are all gone.
    std::string Down();

    // This process runs inside a scene's container.
    static bool Inside();

    // A program run to its end on this side (no container), for the scene's
    // own commands and for tests that run them inside.
    static ExecResult RunHere(const std::vector<std::string>& argv, const ExecOptions& options);

private:
    SceneOptions options_;
    pid_t keeper_ = -1;
    int keeper_in_ = -1;   // the keeper's standard input: closed, it takes the container down
    int keeper_out_ = -1;  // its standard output: the "ready" line
    std::string name_;
    std::string skip_reason_;
    std::string error_;
    double boot_seconds_ = 0;
};

}  // namespace zv_test::systemd
