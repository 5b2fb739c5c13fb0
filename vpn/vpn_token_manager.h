// Keeps the client's token pair and the maker-account pair, hands out the
// access token, renews a pair with the refresh request when its access token
// has run out, and tells the client through IVpnTokenListener.
//
// Threads: SetToken, GetToken and WaitToken may be called from any thread;
// the periodic refresh task runs on the client's reactor. The manager's mutex
// guards the helpers and is never held across a request: one refresh per
// pair is in flight at a time, and a caller that needs the same pair renewed
// meanwhile joins it rather than sending another. Listener calls are made
// without the mutex held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/reference.h"
#include "base/task.h"
#include "core/other/config.h"
#include "netlibs/reactor/reactor.h"
#include "vpn/vpn_records.h"
#include "vpn/vpn_token_helper.h"

class CDomainPathMgr;

class IVpnTokenListener {
public:
    // `refreshed`: the pair came from a login or a refresh, not from the application.
    virtual void OnTokenUpdate(const VpnTokenInfo& info, bool refreshed) = 0;
    virtual void OnTokenUpdateFail() = 0;
    virtual void OnZovoTokenUpdate(const VpnTokenInfo& info, bool refreshed) = 0;
    virtual void OnUpdateConfigHistory() = 0;
    virtual ~IVpnTokenListener() = default;
};

// The pair of a login or refresh answer, received at local Unix time
// `received`: the moment its validity is counted from.
VpnTokenInfo VpnTokenPairOf(const VpnClientSession& session, uint64_t received);

class VpnTokenManager {
public:
    // Token status values.
    enum : int32_t {
        kStatusOk = 0,
        kStatusRefused = 1,    // the refresh token ran out, or a refresh was refused
        kStatusTransport = 2,  // a refresh failed in transport
    };
    // Rounds of WaitToken; each waits at most the round length.
    static constexpr int kWaitTokenRounds = 11;
    static constexpr uint64_t kRefreshTaskIntervalMs = 60000;
    static constexpr int kRefreshTimeoutMs = 60000;

    // `domains` (not owned, may be null: then no refresh is sent) decides
    // which hosts may receive a refresh.
    VpnTokenManager(CReactor_T<tcp_select_tracker>* reactor, IVpnTokenListener* listener,
                    CDomainPathMgr* domains = nullptr);
    virtual ~VpnTokenManager();
    VpnTokenManager(const VpnTokenManager&) = delete;
    VpnTokenManager& operator=(const VpnTokenManager&) = delete;

    // 0, 212 when both tokens are expired (need-refresh on), or the result of
    // the refresh of an expired access token. `machine_code` is not used.
    int SetToken(VpnTokenHelper& helper, const std::string& machine_code = std::string());
    int SetZovoToken(VpnZovoTokenHelper& helper);
    bool GetToken(std::string& token);
    bool GetZovoToken(std::string& token);
    // Waits (bounded: kWaitTokenRounds rounds) for a refresh of an expired
    // client token; with need-refresh off answers true and leaves `token`.
    bool WaitToken(std::string& token);
    void SetNeedRefreshToken(bool need);
    bool NeedRefreshToken() const { return m_bNeedRefresh.load(); }
    // Stops the periodic refresh task; `clear` also forgets both pairs.
    void Stop(bool clear);
    // A copy of the client helper.
    VpnTokenHelper GetTokenHelper();
    VpnZovoTokenHelper GetZovoTokenHelper();
    int32_t TokenStatus() const { return m_nTokenStatus.load(); }

    // For tests: the length of one WaitToken round, and the refresh request's time-out.
    void SetWaitTokenRound(std::chrono::milliseconds round);
    void SetRefreshTimeout(int ms);

protected:
    // Renews the pair of `helper` (the manager's own or a caller's helper)
    // and stores the new pair in it. The caller must not hold m_mutex.
    int RealRefreshToken(VpnTokenHelper& helper);
    // Parses the pair of a refresh answer into `helper`: 0 or 210.
    int ParseToken(const VpnClientSession& session, VpnTokenHelper& helper);
    // Posts the refresh task to the reactor at once.
    void NowRefreshToken();
    // `epoch`: the Stop count when the task was armed; a stale task does nothing.
    void RefreshTokenTaskImpl(uint64_t epoch);

private:
    struct Life;
    // One refresh in flight per pair kind.
    struct Slot {
        bool running = false;
        bool discard = false;       // the pair was cleared meanwhile: store nothing
        std::string refresh_token;  // of the pair being renewed
        VpnTokenHelper* target = nullptr;
        uint64_t generation = 0;    // counts finished refreshes
        int result = 0;
        VpnTokenInfo new_pair;      // on success
    };
    Slot& SlotOf(const VpnTokenHelper& helper) { return helper.IsZovoToken() ? m_zovoSlot : m_clientSlot; }
    struct Texts;  // the log lines of one pair kind
    static const Texts& TextsOf(bool zovo);
    int RefreshBeforeSet(VpnTokenHelper& helper);
    bool HandOut(VpnTokenHelper& own, std::string& token);
    int SendRefresh(const VpnTokenInfo& pair, const std::string& ser, bool zovo, int timeout_ms,
                    VpnClientSession& session);
    // With m_timerMutex held: replaces the pending task by one due in `ms`.
    void ArmRefreshTask(uint64_t ms);

    CReactor_T<tcp_select_tracker>* m_pReactor;
    IVpnTokenListener* m_pListener;
    CDomainPathMgr* m_pDomains;
    VpnTokenHelper m_tokenHelper;
    VpnZovoTokenHelper m_zovoTokenHelper;

    std::mutex m_timerMutex;  // the pending task and its epoch
    CRefObj<ITask> m_refreshTimerTask;
    uint64_t m_nTaskEpoch = 0;
    std::shared_ptr<Life> m_life;

    std::mutex m_mutex;  // helpers, slots
    std::condition_variable m_cond;
    Slot m_clientSlot;
    Slot m_zovoSlot;
    std::atomic<int32_t> m_nTokenStatus{0};
    std::atomic<bool> m_bNeedRefresh{true};
    std::chrono::milliseconds m_waitRound{1000};
    int m_nRefreshTimeoutMs = kRefreshTimeoutMs;
};
