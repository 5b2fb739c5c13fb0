// The P2P forward-server line prober of one network session. A line is
// "host:port"; a cycle sends ICMP echoes to every line's host on a pool of
// five workers (one collects, four ping), keeps a result per line and picks
// the line whose host answers fastest. Lines that failed in use are set
// aside for 900 s. The same machinery serves one-off probes of any targets
// (ManualProbe), which block their caller until done.
//
// Threads: Start, StopProbe, SetHostDown, GetBest and Stop come from the
// network core's reactor; ManualProbe from the RPC and link-probe threads;
// the done callback runs on a pool worker and must only post work. Lock
// order: the cycle lock before the results lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/network/thread_pool.h"
#include "core/services/p2p_services.h"
#include "netbase/icmp/net_icmp_tester.h"

class VpnProbeLine : public IVpnProbeLine {
public:
    static constexpr int kPoolWorkers = 5;
    static constexpr int kCycleEchoes = 4;
    static constexpr size_t kEchoPayload = 100;
    static constexpr uint32_t kEchoTimeoutMs = 2000;
    static constexpr uint32_t kEchoDeadlineMs = 10000;
    static constexpr int64_t kMinCycleGapSeconds = 90;
    static constexpr int64_t kDownSeconds = 900;

    using TesterFactory = std::function<std::unique_ptr<net_icmp_tester>()>;

    // Echo testers from `testers`; on the system's sockets when empty.
    explicit VpnProbeLine(TesterFactory testers = {});
    ~VpnProbeLine() override;

    bool Start(const std::vector<std::string>& lines) override;
    void StopProbe() override;
    void Stop() override;
    void Clear();
    void SetBackup(const std::string& line) override;
    std::string GetBest() override;
    void SetHostDown(const std::string& host) override;
    bool IsInValidTime() override;
    bool ManualProbe(std::vector<ProbeInfo>& hosts, unsigned long packet_count) override;
    void SetProbeDoneCallback(std::function<void(const std::string&)> done) override;
    void SetProbing(bool probing) override { m_bProbing.store(probing); }
    bool IsProbing() override { return m_bProbing.load(); }
    // The manual-stop flag: set, later manual probes stop; clear, they run.
    void SetStopped(bool stopped) override;

    // What a line counts for when lines are ranked: every lost echo as a
    // full time-out, so a line that loses echoes does not beat a clean one
    // by a lucky reply; -1 (never best while another line answered) when
    // no echo came back.
    static uint64_t RankTick(const ProbeInfo& info);

private:
    void pingProbe(unsigned long count, ProbeInfo* info, std::mutex* lock, int* done, std::condition_variable* cv,
                   bool manual);
    void collect();
    bool _UpdateDown();  // under the results lock
    void _UpdateBest();  // under the results lock
    void Update(ProbeInfo& entry, const ProbeInfo& record, std::string& candidate);
    void Notify(const std::string& best);
    void ClearLocked();

    TesterFactory m_testers;
    std::shared_ptr<ThreadPool> m_pool;
    std::string m_strBest;
    uint64_t m_nBestTime = ~uint64_t{0};
    std::mutex m_resultLock;
    int32_t m_nComplete = 0;
    int32_t m_nLines = -1;
    std::string m_strBackup;
    uint32_t m_nLastStart = 0;
    std::map<std::string, ProbeInfo> m_results;
    std::map<std::string, ProbeInfo> m_down;
    std::atomic<bool> m_bStopped{true};
    std::atomic<bool> m_bProbing{true};
    std::mutex m_callbackLock;
    std::function<void(const std::string&)> m_funcOnProbeDone;
    std::atomic<bool> m_bManualStop{false};
    std::vector<ProbeInfo> m_cycle;
    std::mutex m_cycleLock;
    std::condition_variable m_cycleCond;
    int m_nDone = 0;
    // Serialises Start, StopProbe and Stop, which create and release the pool.
    std::mutex m_poolLock;
    std::mt19937 m_random{std::random_device{}()};
};
