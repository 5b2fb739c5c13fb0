// The overlay process launcher: starts the separate overlay program with the
// settings of the last login, hands them to it over its loopback HTTPS
// endpoint, keeps it running and stops it. The VPN client owns one and calls
// Start after each login that enables the overlay and Stop otherwise.
//
// Safety: the program is started only when it is a root-owned file nobody
// else may write, with a clean environment, none of the daemon's descriptors
// and its work folder as current folder; only the child the module started
// is signalled (through its pidfd), and a leftover of an earlier run, named
// by the pid file, is ended only when it runs the configured program. The
// settings, the token among them, go only to an endpoint that presents the
// overlay's own certificate (pinned from a root-only file); no log line
// holds the token.
//
// Threads: Start and Stop on the client's threads (one at a time); the
// supervisor thread runs every launch, post and wait. The module lock
// guards the settings and the child; the host's SetDirerizName("") after an
// exit runs with it held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/services/p2p_services.h"
#include "platform/process/child_launcher.h"
#include "zv_install_paths.h"

class VpnClientBase;

class DirerizModule : public IDirerizModule {
public:
    // What the module needs of the VPN client.
    class Host {
    public:
        virtual ~Host() = default;
        virtual void SetDirerizName(const std::string& name) = 0;
        virtual std::string GetVersion() = 0;
    };

    struct Settings {
        std::string binary = ZV_INSTALLED_HELPER_DIR "/ZudadizuDidDireriz";
        std::string workdir = "/etc/vynent";
        std::string logdir = "/var/log/vynent";
        // The overlay's certificate, the only one the post is sent to; empty:
        // "direriz.crt" in the work folder.
        std::string pinned_certificate;
        std::string pid_file = "/run/vynent/direriz.pid";
        std::string post_host = "127.0.0.1";
        uint16_t post_port = 13233;
        int post_wait_ms = 5000;
        int post_timeout_ms = 30000;
        // The pause after an exit, doubling while the program does not run
        // for `stable_ms`, up to `pause_max_ms`.
        int pause_first_ms = 1000;
        int pause_max_ms = 60000;
        int stable_ms = 60000;
        int fork_fail_pause_ms = 5000;
        // How long Stop lets the child end after SIGTERM before SIGKILL.
        int kill_after_ms = 5000;
        // The user that must own the program and the certificate file.
        int64_t owner_uid = 0;
        // Where children are started; default the system's.
        zv::platform::IChildLauncher* launcher = nullptr;
    };

    static constexpr const char* kProgramName = "ZudadizuDidDireriz";

    // The settings a module made for a client starts with: the defaults
    // above unless the command line changed them (process-wide).
    static Settings DefaultSettings();
    static void SetDefaultSettings(const Settings& settings);

    explicit DirerizModule(VpnClientBase* client);
    DirerizModule(Host* host, Settings settings);
    ~DirerizModule() override;
    DirerizModule(const DirerizModule&) = delete;
    DirerizModule& operator=(const DirerizModule&) = delete;

    void Start(const std::string& node, const std::string& server_host, int server_port, const std::string& token,
               int udp_port1, int udp_port2, int ifconfig_port1, int ifconfig_port2, int share_bandwidth,
               const std::string& min_bw, bool join_public) override;
    void Stop() override;

    // ---- state for tests and the dump ----
    bool IsRunning() const { return m_running.load(); }
    // The running child's pid, 0 when none.
    int ChildPid();
    // The pauses taken after exits and refusals so far (the last 32).
    std::vector<int> Pauses();
    const Settings& settings() const { return m_settings; }

    // The parameter post's body (the 15 members), as sent.
    struct Params {
        std::string node, server_host, token, min_bw;
        int server_port = 0, udp_port1 = 0, udp_port2 = 0, ifconfig_port1 = 0, ifconfig_port2 = 0;
        int share_bandwidth = 0;
        bool join_public = false;
    };
    static std::string ParamsJson(const Params& p, const std::string& version);

private:
    void direrizProc();
    void EndLeftover();
    void WritePidFile(int pid);
    void RemovePidFile();
    void PostParams(const Params& p);
    // Sleeps up to `ms`; false when the module stopped meanwhile.
    bool Pause(int ms, bool record);
    zv::platform::IChildLauncher& launcher();

    std::unique_ptr<Host> m_ownHost;
    Host* m_host;
    Settings m_settings;

    std::thread m_thread;
    std::mutex m_lifecycle;  // one Start or Stop at a time
    std::mutex m_lock;       // the module lock
    std::condition_variable m_wake;
    zv::platform::Child m_child;
    int m_pid = 0;
    std::atomic<bool> m_running{false};
    bool m_restart = false;
    Params m_params;
    std::vector<int> m_pauses;
};
