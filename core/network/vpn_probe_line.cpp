/*
 * Pings several server lines in parallel and ranks them by average round trip. Start queues one
 * collect task and one pingProbe per line; the pings fill their own records and count themselves
 * in m_nDone, and collect waits for the full count, moves the records into m_results, sets
 * m_strBest and notifies. Between cycles GetBest and SetHostDown shift lines between m_results and
 * m_down without new pings. ManualProbe runs the same pingProbe on the caller's records with its
 * own pool and locks. Where locks nest, the order is m_poolLock, m_cycleLock, m_resultLock.
 */
#include "core/network/vpn_probe_line.h"

#include <list>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "vpn/vpn_public_func.h"

namespace {

// Stands for "no reply measured". As the largest value it loses to every real average, and Signed
// logs it as -1.
constexpr uint64_t kNone = ~uint64_t{0};

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : "\n\t") + l;
    return out;
}

uint64_t NowSeconds() { return static_cast<uint64_t>(ClockUnixSeconds()); }

long long Signed(uint64_t v) { return static_cast<long long>(v); }

// Manual probes in progress, so that Stop can wake each one's wait.
struct ManualWait {
    std::mutex* mu;
    std::condition_variable* cv;
};
// The list is shared by all VpnProbeLine objects, so Stop on one wakes the manual probes of the
// others too; their wait checks its own object's flag and goes back to sleep.
std::mutex g_manual_mu;
std::list<ManualWait> g_manual_waits;

}  // namespace

VpnProbeLine::VpnProbeLine(TesterFactory testers)
    : m_testers(std::move(testers)),
      m_funcOnProbeDone([](const std::string&) { LOG_WARN("[VpnProbeLine] m_funcOnProbeDone is not init"); })
{
}

VpnProbeLine::~VpnProbeLine()
{
    std::shared_ptr<ThreadPool> pool;
    {
        std::lock_guard<std::mutex> p(m_poolLock);
        m_bStopped.store(true);
        {
            // The flag is set before this lock is taken. collect holds the lock from its check
            // until it sleeps, so it either sees the flag or gets the notification.
            std::lock_guard<std::mutex> c(m_cycleLock);
            m_cycleCond.notify_all();
        }
        // The pool is moved out so that its workers are waited for after m_poolLock is released.
        pool = std::move(m_pool);
    }
    pool.reset();
}

// Averages over all slots, with a lost echo (-1) counted as the full timeout T: {20, -1, 40} gives
// (60 + T) / 3. Without a single reply, or with no slots at all, the result is kNone, which also
// avoids dividing by zero.
uint64_t VpnProbeLine::RankTick(const ProbeInfo& info)
{
    uint64_t sum = 0;
    size_t replies = 0;
    for (int v : info.rtt) {
        if (v == -1) {
            sum += kEchoTimeoutMs;
        } else {
            sum += static_cast<uint64_t>(static_cast<uint32_t>(v));
            ++replies;
        }
    }
    return replies ? sum / info.rtt.size() : kNone;
}

void VpnProbeLine::SetProbeDoneCallback(std::function<void(const std::string&)> done)
{
    std::lock_guard<std::mutex> g(m_callbackLock);
    // An empty function is ignored and the former callback stays.
    if (done) m_funcOnProbeDone = std::move(done);
}

void VpnProbeLine::Notify(const std::string& best)
{
    std::function<void(const std::string&)> done;
    {
        // Called on a copy, outside the lock, so the callback may itself call
        // SetProbeDoneCallback.
        std::lock_guard<std::mutex> g(m_callbackLock);
        done = m_funcOnProbeDone;
    }
    if (done) done(best);
}

// Wakes nobody. Running manual pings see the flag before their next echo, and their finish wakes
// ManualProbe.
void VpnProbeLine::SetStopped(bool stopped) { m_bManualStop.store(stopped); }

void VpnProbeLine::SetBackup(const std::string& line)
{
    std::lock_guard<std::mutex> g(m_resultLock);
    m_strBackup = line;
}

bool VpnProbeLine::IsInValidTime()
{
    std::lock_guard<std::mutex> g(m_resultLock);
    // 0 means no start is on record. If the clock was set back, the unsigned difference wraps to a
    // huge value and the result is false.
    return m_nLastStart != 0 && NowSeconds() - m_nLastStart < static_cast<uint64_t>(kMinCycleGapSeconds);
}

bool VpnProbeLine::Start(const std::vector<std::string>& lines)
{
    m_bManualStop.store(false);
    std::lock_guard<std::mutex> p(m_poolLock);
    {
        std::lock_guard<std::mutex> g(m_resultLock);
        // m_nLines is -1 without a cycle. With 3 lines the pair is 0 of 3 until collect sets
        // m_nComplete to 3.
        if (m_nLines != -1 && m_nLines != m_nComplete) {
            LOG_WARN("[VpnProbeLine] probe not completed, complete=%d, total=%d", m_nComplete, m_nLines);
            return false;
        }
        if (lines.empty()) {
            LOG_WARN("[VpnProbeLine] probe dest empty");
            return false;
        }
        if (m_nLastStart != 0 && NowSeconds() - m_nLastStart < static_cast<uint64_t>(kMinCycleGapSeconds)) {
            LOG_WARN("[VpnProbeLine] probe frequent");
            return false;
        }
    }
    // A finished cycle nobody stopped: its workers end before the next one.
    m_pool.reset();
    m_bStopped.store(false);
    {
        std::lock_guard<std::mutex> g(m_resultLock);
        m_nLastStart = static_cast<uint32_t>(NowSeconds());
    }
    // Must come before m_nLines is set, since it resets that to -1. The pool is gone by now, so
    // the old records are dropped as well.
    ClearLocked();
    {
        std::lock_guard<std::mutex> g(m_resultLock);
        m_nLines = static_cast<int32_t>(lines.size());
    }
    LOG_INFO("[VpnProbeLine] start probe %d line : \n\t%s", static_cast<int>(lines.size()), JoinLines(lines).c_str());
    {
        std::lock_guard<std::mutex> g(m_resultLock);
        if (m_strBackup.empty()) m_strBackup = lines[m_random() % lines.size()];
    }
    m_pool = std::make_shared<ThreadPool>(kPoolWorkers);
    // All records are in place before the first task is queued: the tasks keep references to them,
    // and collect compares m_nDone with the size of m_cycle.
    for (const std::string& l : lines) m_cycle.emplace_back(l, kCycleEchoes);
    // collect occupies a worker until the last ping is counted, so kPoolWorkers must be greater
    // than one.
    m_pool->enqueue([this] { collect(); });
    for (ProbeInfo& record : m_cycle)
        m_pool->enqueue([this, &record] {
            pingProbe(kCycleEchoes, &record, &m_cycleLock, &m_nDone, &m_cycleCond, false);
        });
    return true;
}

// A finished cycle keeps its results here; only its pool goes. A cycle cut short still notifies,
// with an empty line.
void VpnProbeLine::StopProbe()
{
    std::lock_guard<std::mutex> p(m_poolLock);
    if (m_bStopped.load()) return;
    m_bStopped.store(true);
    {
        std::lock_guard<std::mutex> c(m_cycleLock);
        m_cycleCond.notify_all();
    }
    // Joins the workers: every ping task and the collecting task have ended.
    m_pool.reset();
    // A cycle stopped before it finished leaves nothing to wait for: the
    // next Start may run once the 90 s since this one's start are over.
    std::lock_guard<std::mutex> g(m_resultLock);
    if (m_nLines != -1 && m_nLines != m_nComplete) {
        m_nLines = -1;
        m_nComplete = 0;
    }
}

void VpnProbeLine::Clear()
{
    std::lock_guard<std::mutex> p(m_poolLock);
    ClearLocked();
}

// The caller holds m_poolLock. m_down, the backup and the last start time survive, so a line set
// aside stays so in the next cycle.
void VpnProbeLine::ClearLocked()
{
    {
        std::lock_guard<std::mutex> c(m_cycleLock);
        m_nDone = 0;
    }
    std::lock_guard<std::mutex> g(m_resultLock);
    m_strBest.clear();
    m_nBestTime = kNone;
    m_nComplete = 0;
    m_nLines = -1;
    m_results.clear();
    // The records belong to the workers while a pool lives.
    if (!m_pool) m_cycle.clear();
}

void VpnProbeLine::Stop()
{
    // The workers must have ended before Clear, which empties m_cycle only when there is no pool.
    StopProbe();
    Clear();
    m_bManualStop.store(true);
    {
        std::lock_guard<std::mutex> c(m_cycleLock);
        m_cycleCond.notify_all();
    }
    {
        // Held during the whole walk: ManualProbe needs this lock to remove its entry, so the
        // mutex and condition variable on its stack stay alive meanwhile.
        std::lock_guard<std::mutex> g(g_manual_mu);
        for (const ManualWait& w : g_manual_waits) {
            std::lock_guard<std::mutex> l(*w.mu);
            w.cv->notify_all();
        }
    }
    std::lock_guard<std::mutex> g(m_resultLock);
    m_down.clear();
    // Lets the next Start run without waiting for the minimum gap.
    m_nLastStart = 0;
}

// Every way out calls finish once, because the waiting side counts tasks and not successes. The
// record is written without a lock; its reader looks at it after seeing the count under `lock`.
void VpnProbeLine::pingProbe(unsigned long count, ProbeInfo* info, std::mutex* lock, int* done,
                             std::condition_variable* cv, bool manual)
{
    LOG_DEBUG("[VpnProbeLine] probe %s thread", info->host.c_str());
    auto finish = [&] {
        std::lock_guard<std::mutex> l(*lock);
        ++*done;
        LOG_DEBUG("[VpnProbeLine] notify, result %d", *done);
        cv->notify_all();
    };
    std::string host;
    uint16_t port = 0;
    // Leaving before the m_results entry is made keeps a malformed line out of the ranking.
    if (!GetHostPort(info->host.c_str(), host, port)) {
        LOG_ERROR("[VpnProbeLine] wrong format address port %s", info->host.c_str());
        finish();
        return;
    }
    if (!manual) {
        std::lock_guard<std::mutex> g(m_resultLock);
        // A line in m_down gets no entry here; collect decides whether its time aside is over.
        if (!m_down.count(info->host)) m_results[info->host] = ProbeInfo(info->host, info->rtt.size());
    }
    std::unique_ptr<net_icmp_tester> tester = m_testers ? m_testers() : std::make_unique<net_icmp_tester>();
    if (!tester || !tester->create()) {
        LOG_ERROR("[VpnProbeLine] can not create net icmp ping tester object -- index=%d, %s", 0, info->host.c_str());
        finish();
        return;
    }
    const std::atomic<bool>& stop = manual ? m_bManualStop : m_bStopped;
    // The record's slots cap the echoes: a count of 5 with 3 slots sends 3.
    const size_t slots = std::min<size_t>(count, info->rtt.size());
    for (size_t i = 0; i < slots && !stop.load(); ++i) {
        LOG_DEBUG("[VpnProbeLine] send -- m_timestamp=%lld, index=%d, %s", Signed(ClockTickMs()),
                  static_cast<int>(i), info->host.c_str());
        net_icmp_ping_test_report report;
        const int r = tester->ping_test(host, 1, kEchoPayload, 0, kEchoTimeoutMs, kEchoDeadlineMs, &report);
        // With one echo sent, the sum is that echo's round trip. A failed echo leaves the slot's
        // earlier value.
        if (r == 0 && report.received == 1) info->rtt[i] = static_cast<int>(report.rtt_sum);
    }
    finish();
}

// The caller holds m_resultLock. While the best time is kNone, the next line is taken even if it
// was silent: for A silent, B 40, C 30 the candidate goes A, B, C. Equal times keep the earlier
// line.
void VpnProbeLine::Update(ProbeInfo& entry, const ProbeInfo& record, std::string& candidate)
{
    entry = record;
    const uint64_t m = RankTick(entry);
    if (m_nBestTime == kNone) {
        candidate = entry.host;
        m_nBestTime = m;
        LOG_INFO("[VpnProbeLine] SmartProbe best line change first %s, best time=%lld", candidate.c_str(), Signed(m));
    } else if (entry.host == candidate) {
        m_nBestTime = m;
        LOG_INFO("[VpnProbeLine] SmartProbe best line %s, update best time=%lld", candidate.c_str(), Signed(m));
    } else if (m < m_nBestTime) {
        candidate = entry.host;
        m_nBestTime = m;
        LOG_INFO("[VpnProbeLine] SmartProbe best line change %s, best time=%lld", candidate.c_str(), Signed(m));
    } else {
        LOG_DEBUG("[VpnProbeLine] SmartProbe best line not change %s, time=%lld, ", entry.host.c_str(), Signed(m));
    }
}

void VpnProbeLine::collect()
{
    LOG_DEBUG("[VpnProbeLine] SmartProbe wait");
    std::unique_lock<std::mutex> c(m_cycleLock);
    // The condition also covers pings that finished before this wait began.
    m_cycleCond.wait(c, [this] { return m_bStopped.load() || m_nDone == static_cast<int>(m_cycle.size()); });
    if (m_bStopped.load()) {
        c.unlock();
        // StopProbe holds m_poolLock while it waits for this worker, so the callback must not call
        // Start, StopProbe, Stop or Clear.
        Notify(std::string());
        LOG_INFO("[VpnProbeLine] SmartProbe stopped");
        return;
    }
    std::string candidate;
    for (const ProbeInfo& record : m_cycle) {
        std::lock_guard<std::mutex> g(m_resultLock);
        auto it = m_results.find(record.host);
        if (it != m_results.end()) {
            Update(it->second, record, candidate);
            continue;
        }
        auto down = m_down.find(record.host);
        // The first comparison guards the subtraction against wrapping when the clock was set
        // back. Until kDownSeconds have passed, the new measurement of a line set aside is
        // dropped.
        if (down != m_down.end() && NowSeconds() >= down->second.timestamp &&
            NowSeconds() - down->second.timestamp >= static_cast<uint64_t>(kDownSeconds)) {
            ProbeInfo& entry = m_results[record.host];
            m_down.erase(down);
            Update(entry, record, candidate);
        }
    }
    LOG_INFO("[VpnProbeLine] SmartProbe probe over, best line is %s", candidate.c_str());
    {
        std::lock_guard<std::mutex> g(m_resultLock);
        m_strBest = candidate;
        // Marks the cycle as finished, together with the best line under one lock, so GetBest
        // cannot see one without the other.
        m_nComplete = m_nLines;
    }
    c.unlock();
    Notify(candidate);
}

// The caller holds m_resultLock. Returns at most one line per call, with the times measured before
// it was set aside; it leaves right after the erase because `it` is then invalid.
bool VpnProbeLine::_UpdateDown()
{
    const uint64_t now = NowSeconds();
    for (auto it = m_down.begin(); it != m_down.end(); ++it) {
        if (now < it->second.timestamp || now - it->second.timestamp <= static_cast<uint64_t>(kDownSeconds - 1))
            continue;
        LOG_INFO("[VpnProbeLine] _UpdateDown, %s recovery up(cur=%lld,down=%lld)", it->first.c_str(), Signed(now),
                 Signed(it->second.timestamp));
        m_results[it->first] = it->second;
        m_down.erase(it);
        return true;
    }
    return false;
}

void VpnProbeLine::_UpdateBest()
{
    std::string best;
    uint64_t best_time = kNone;
    for (const auto& [line, info] : m_results) {
        const uint64_t m = RankTick(info);
        // Ties go to the first line in map order, and a silent line wins only if no line replied.
        // An empty map gives an empty best.
        if (best_time == kNone || (m != kNone && m < best_time)) {
            best = line;
            best_time = m;
        }
    }
    LOG_INFO("[VpnProbeLine] _UpdateBest, current best is %s, best time is %lld", best.c_str(), Signed(best_time));
    m_strBest = best;
}

std::string VpnProbeLine::GetBest()
{
    std::lock_guard<std::mutex> g(m_resultLock);
    if (!m_bProbing.load()) return m_strBackup;
    if (_UpdateDown()) _UpdateBest();
    LOG_DEBUG("[VpnProbeLine] GetBest(%s), m_nComplete(%d), m_nLines(%d), backup(%s)", m_strBest.c_str(), m_nComplete,
              m_nLines, m_strBackup.c_str());
    // With no best line, a cycle still running (0 of 3) or cleared state (0 and -1) gives an empty
    // string; a finished cycle (3 of 3) falls back to the backup.
    if (!m_strBest.empty()) return m_strBest;
    if (m_nComplete != m_nLines) return std::string();
    return m_strBackup;
}

void VpnProbeLine::SetHostDown(const std::string& host)
{
    LOG_INFO("[VpnProbeLine] SetHostDown host %s down", host.c_str());
    std::lock_guard<std::mutex> g(m_resultLock);
    if (m_strBest.empty()) return;
    // Runs first so that a line whose time is over counts as usable in the size check below.
    _UpdateDown();
    const uint64_t now = NowSeconds();
    // The network core names the server by its host alone when a session
    // with it drops: that names the line of that host.
    auto names = [&](const std::string& line) {
        if (line == host) return true;
        std::string h;
        uint16_t port = 0;
        // "h1" names the line "h1:443", while "h1:80" does not, since a text with a colon must
        // match the whole line.
        return host.find(':') == std::string::npos && GetHostPort(line.c_str(), h, port) && h == host;
    };
    if (m_results.size() > 1) {
        for (auto it = m_results.begin(); it != m_results.end(); ++it) {
            if (!names(it->second.host)) continue;
            it->second.timestamp = now;
            m_down[it->first] = it->second;
            m_results.erase(it);
            break;
        }
    } else {
        // The last usable line failed: every line set aside gets another chance.
        std::map<std::string, ProbeInfo> former;
        // With a usable and b, c aside, a failure of a brings back b and c and sets a aside. If
        // nothing was aside, no line is left and GetBest falls back to the backup.
        former.swap(m_results);
        for (auto& [line, info] : m_down) m_results[line] = info;
        m_down.clear();
        for (auto& [line, info] : former) {
            if (names(info.host)) {
                info.timestamp = now;
                m_down[line] = info;
                m_results.erase(line);
            } else {
                m_results[line] = info;
            }
        }
    }
    _UpdateBest();
}

// Blocks until all pings are counted or a stop arrives, and writes the times into `hosts`, which
// must not be resized meanwhile as the tasks point into it. True for an empty list, false when
// stopped early.
bool VpnProbeLine::ManualProbe(std::vector<ProbeInfo>& hosts, unsigned long packet_count)
{
    if (hosts.empty()) {
        LOG_WARN("[VpnProbeLine] ManualProbe dest empty");
        return true;
    }
    std::vector<std::string> names;
    for (const ProbeInfo& h : hosts) names.push_back(h.host);
    LOG_DEBUG("[VpnProbeLine] ManualProbe start probe %d line : \n\t%s", static_cast<int>(hosts.size()),
              JoinLines(names).c_str());
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;
    std::list<ManualWait>::iterator registered;
    {
        std::lock_guard<std::mutex> g(g_manual_mu);
        registered = g_manual_waits.insert(g_manual_waits.end(), ManualWait{&mu, &cv});
    }
    bool stopped = false;
    {
        // Declared before the lock on `mu`, the pool is destroyed after it is released, so workers
        // still running can take `mu` in finish.
        ThreadPool pool(kPoolWorkers);
        for (ProbeInfo& record : hosts)
            pool.enqueue([&, rec = &record] { pingProbe(packet_count, rec, &mu, &done, &cv, true); });
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return m_bManualStop.load() || done == static_cast<int>(hosts.size()); });
        stopped = done != static_cast<int>(hosts.size());
        if (stopped) LOG_INFO("[VpnProbeLine] ManualProbe stopped");
    }
    {
        // Must happen before mu and cv leave scope, as Stop reaches them through the list.
        std::lock_guard<std::mutex> g(g_manual_mu);
        g_manual_waits.erase(registered);
    }
    return !stopped;
}
