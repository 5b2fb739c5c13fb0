/*
 * Keeps the client pair and the zovo pair of tokens and refreshes them over the web API when the
 * access token has run out. Callers and the periodic reactor task meet in RealRefreshToken, which
 * lets one thread send the request while others wait on m_cond for its slot's generation to
 * change. m_mutex guards the helpers and slots and is released during the request and the listener
 * calls; m_timerMutex guards the timer task and its epoch. The two mutexes are not nested here.
 * Stop ends the timer cycle, and the destructor also cuts the tasks off from the manager.
 */
#include "vpn/vpn_token_manager.h"


#include "base/clock.h"
#include "base/logger/flogger.h"
#include "vpn/DomainPath/DomainPathMgr.h"
#include "vpn/vpn_http_login.h"

namespace {

// Results of the refresh request that mean the exchange itself failed
// (transport, time-out, bad answer, closed connection, unexpected error or
// status), as opposed to a server that refused.
bool IsTransportResult(int r) { return r == 101 || r == 102 || r == 105 || r == 106 || r == 107 || r == 108; }

}  // namespace

// `received` must be the local time at which the pair arrived, because ValidAt counts the validity
// from it. A negative refresh_expires becomes a number above the signed range, which ValidAt
// treats as expired.
VpnTokenInfo VpnTokenPairOf(const VpnClientSession& session, uint64_t received)
{
    VpnTokenInfo pair;
    pair.strToken = session.access_token;
    pair.strRefreshToken = session.refresh_token;
    pair.nCreateTime = received;
    pair.nRefreshTimeout = static_cast<uint64_t>(session.refresh_expires);
    return pair;
}

// What the reactor's task reaches the manager through: cleared by the
// destructor, which waits for a task that is running.
struct VpnTokenManager::Life {
    // Held for the whole run of a task, so `self` cannot be cleared in the middle of one.
    std::mutex mutex;
    VpnTokenManager* self = nullptr;
};

// The three pointers are borrowed and must outlive their use here. Each may be null: without a
// reactor no task is armed, without a listener nobody is told, and without domains a refresh ends
// with 103.
VpnTokenManager::VpnTokenManager(CReactor_T<tcp_select_tracker>* reactor, IVpnTokenListener* listener,
                                 CDomainPathMgr* domains)
    : m_pReactor(reactor), m_pListener(listener), m_pDomains(domains), m_life(std::make_shared<Life>())
{
    m_life->self = this;
}

// Stop comes first, so that a task starting before `self` is cleared finds an old epoch and
// returns at once. Since a running task holds the Life mutex, destroying the manager from a
// listener call made inside that task would block on itself.
VpnTokenManager::~VpnTokenManager()
{
    Stop(false);
    std::lock_guard<std::mutex> lock(m_life->mutex);
    m_life->self = nullptr;
}

// WaitToken copies the round when it starts waiting, so a change reaches only later waits.
void VpnTokenManager::SetWaitTokenRound(std::chrono::milliseconds round)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waitRound = round;
}

void VpnTokenManager::SetRefreshTimeout(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nRefreshTimeoutMs = ms;
}

// While this is off, tokens are stored and handed out whatever their age. The periodic task does
// not look at it.
void VpnTokenManager::SetNeedRefreshToken(bool need) { m_bNeedRefresh = need; }

// Returns a copy made under the lock, so the caller sees one consistent pair even if a refresh
// replaces it right after.
VpnTokenHelper VpnTokenManager::GetTokenHelper()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tokenHelper;
}

VpnZovoTokenHelper VpnTokenManager::GetZovoTokenHelper()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_zovoTokenHelper;
}

struct VpnTokenManager::Texts {
    const char* refresh_timeout;
    const char* need_refresh_get;
    // This text is itself the log format, and its one %d takes the refresh result; both sets must
    // keep exactly that placeholder. The other texts are printed through "%s".
    const char* refresh_fail;
    const char* refresh_ok;
    const char* all_timeout;
    const char* need_refresh_set;
};

const VpnTokenManager::Texts& VpnTokenManager::TextsOf(bool zovo)
{
    static const Texts client = {
        "[VpnTokenManager] refresh token is timeout",
        "[VpnTokenManager] token is timeout, need to refresh token, called in GetToken",
        "[VpnTokenManager] refresh token fail, ret=%d",
        "[VpnTokenManager] refresh token ok",
        "[VpnTokenManager] token and refresh token is all timeout",
        "[VpnTokenManager] token is timeout, need to refresh token, called in SetToken",
    };
    static const Texts maker = {
        "[VpnTokenManager] refresh zovo token is timeout",
        "[VpnTokenManager] zovo token is timeout, need to refresh token, called in GetToken",
        "[VpnTokenManager] refresh zovo token fail, ret=%d",
        "[VpnTokenManager] refresh zovo token ok",
        "[VpnTokenManager] zovo token and refresh token is all timeout",
        "[VpnTokenManager] zovo token is timeout, need to refresh token, called in SetZovoToken",
    };
    return zovo ? maker : client;
}

// Makes the caller's helper usable before it is stored. 0 means it may be stored, possibly with a
// new pair already in it; 212 means both tokens have run out; other values come from
// RealRefreshToken. It must be called without m_mutex, which the refresh takes.
int VpnTokenManager::RefreshBeforeSet(VpnTokenHelper& helper)
{
    if (!m_bNeedRefresh.load()) return 0;
    const Texts& texts = TextsOf(helper.IsZovoToken());
    const bool token_out = helper.IsTokenTimeout();
    // The refresh token matters only once the access token is out: a valid access token is
    // accepted even with an expired refresh token.
    if (token_out && helper.IsRefreshTokenTimeout()) {
        LOG_ERROR("%s", texts.all_timeout);
        return 212;
    }
    if (!token_out) return 0;
    LOG_INFO("%s", texts.need_refresh_set);
    return RealRefreshToken(helper);
}

// A failed refresh leaves the stored pair as it was. The second argument has no effect.
int VpnTokenManager::SetToken(VpnTokenHelper& helper, const std::string&)
{
    int r = RefreshBeforeSet(helper);
    if (r != 0) return r;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tokenHelper = helper;
    return 0;
}

int VpnTokenManager::SetZovoToken(VpnZovoTokenHelper& helper)
{
    int r = RefreshBeforeSet(helper);
    if (r != 0) return r;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copies the fields through the base class, where all the state lives; the stored object stays
    // a VpnZovoTokenHelper and keeps its 60-second margin.
    static_cast<VpnTokenHelper&>(m_zovoTokenHelper) = helper;
    return 0;
}

bool VpnTokenManager::GetToken(std::string& token) { return HandOut(m_tokenHelper, token); }

bool VpnTokenManager::GetZovoToken(std::string& token) { return HandOut(m_zovoTokenHelper, token); }

// Refreshes on the calling thread, so this can block for the length of a request. On failure
// `token` is left untouched, and m_nTokenStatus tells a refusal from a transport failure.
bool VpnTokenManager::HandOut(VpnTokenHelper& own, std::string& token)
{
    const Texts& texts = TextsOf(own.IsZovoToken());
    m_nTokenStatus = kStatusOk;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bNeedRefresh.load() && own.IsTokenTimeout()) {
        if (own.IsRefreshTokenTimeout()) {
            m_nTokenStatus = kStatusRefused;
            LOG_INFO("%s", texts.refresh_timeout);
            return false;
        }
        LOG_INFO("%s", texts.need_refresh_get);
        // RealRefreshToken locks m_mutex itself, and the mutex is not recursive.
        lock.unlock();
        int r = RealRefreshToken(own);
        if (r != 0) {
            LOG_ERROR(texts.refresh_fail, r);
            return false;
        }
        LOG_INFO("%s", texts.refresh_ok);
        lock.lock();
    }
    // Read only now, under the lock, because the refresh may have replaced the pair.
    token = own.GetTokenInfo().strToken;
    return true;
}

// Unlike GetToken, leaves the request to the reactor's task and only waits for it, at most
// kWaitTokenRounds rounds.
bool VpnTokenManager::WaitToken(std::string& token)
{
    if (!m_bNeedRefresh.load()) return true;
    m_nTokenStatus = kStatusOk;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_tokenHelper.IsTokenTimeout()) {
        token = m_tokenHelper.GetTokenInfo().strToken;
        return true;
    }
    if (m_tokenHelper.IsRefreshTokenTimeout()) {
        LOG_INFO("[VpnTokenManager] refresh token is timeout, called in WaitToken");
        m_nTokenStatus = kStatusRefused;
        return false;
    }
    LOG_INFO("[VpnTokenManager] token is timeout, need to refresh token, called in WaitToken");
    // Counted before the task is posted, so a refresh that ends at once is seen.
    const uint64_t finished = m_clientSlot.generation;
    // Copied under the lock, since the setter may change it during the wait.
    const std::chrono::milliseconds round = m_waitRound;
    // NowRefreshToken takes m_timerMutex; releasing m_mutex first keeps the two from being nested.
    lock.unlock();
    NowRefreshToken();
    lock.lock();
    for (int i = 0; i < kWaitTokenRounds; ++i) {
        if (m_cond.wait_for(lock, round, [&] { return m_clientSlot.generation != finished; })) break;
        // A round that ends without a finished refresh still looks at the token, because SetToken
        // can store a valid pair without notifying m_cond.
        if (!m_tokenHelper.IsTokenTimeout()) {
            token = m_tokenHelper.GetTokenInfo().strToken;
            return true;
        }
    }
    // A changed generation only says that a refresh ended, perhaps in failure, so the token itself
    // decides.
    if (m_tokenHelper.IsTokenTimeout()) {
        LOG_INFO("[VpnTokenManager] refresh token timeout");
        return false;
    }
    token = m_tokenHelper.GetTokenInfo().strToken;
    return true;
}

// Blocks until the request ends, and is called without m_mutex. It therefore works on copies of
// the pair and ser and fills a session of the caller's own.
int VpnTokenManager::SendRefresh(const VpnTokenInfo& pair, const std::string& ser, bool zovo, int timeout_ms,
                                 VpnClientSession& session)
{
    if (!m_pDomains) {
        LOG_ERROR("[VpnTokenManager] refresh token refused: no web-API hosts are known to trust");
        return 103;
    }
    // The token names its token service; whatever the scheme option says,
    // the refresh token travels only over HTTPS (another scheme given in
    // the token is refused by the request).
    std::string base = ser.find("://") == std::string::npos ? "https://" + ser : ser;
    CRefObj<CHttpVPNRefreshToken> request(new CHttpVPNRefreshToken(pair.strToken, pair.strRefreshToken, zovo));
    request->SetURL(base);
    request->set_timeout(timeout_ms);
    return request->ParseHttpResponse(session, *m_pDomains);
}

// Takes the present moment as the time of receipt, so it should run right after the answer
// arrives. An answer whose token cannot be read gives 210.
int VpnTokenManager::ParseToken(const VpnClientSession& session, VpnTokenHelper& helper)
{
    LOG_INFO("[VpnTokenManager] refresh token success");
    if (!helper.Parse(VpnTokenPairOf(session, static_cast<uint64_t>(ClockUnixSeconds())))) {
        LOG_ERROR("[VpnTokenManager] refresh token, parse token fail");
        return 210;
    }
    LOG_INFO("[VpnTokenManager] refresh token, parse token ok");
    return 0;
}

// Refreshes the pair in `helper`, which may be a stored helper or a caller's own, and returns 0 or
// an error number. The caller must not hold m_mutex and must keep `helper` alive throughout, since
// the slot points to it. The steps are: wait for or join a running refresh, claim the slot, send
// unlocked, publish the result under the lock, then wake the waiters and tell the listener.
int VpnTokenManager::RealRefreshToken(VpnTokenHelper& helper)
{
    const bool zovo = helper.IsZovoToken();
    Slot& slot = SlotOf(helper);
    std::unique_lock<std::mutex> lock(m_mutex);
    // The extra ten seconds let the running request reach its own time-out first: with 15000 ms
    // set, a waiter gives up after 25 seconds. The bound applies anew to each pass of the loop.
    const auto join_bound = std::chrono::milliseconds(m_nRefreshTimeoutMs) + std::chrono::seconds(10);
    // One refresh per pair kind at a time: a refresh of the same pair is
    // joined, one of another pair is waited out.
    const std::string wanted = helper.GetTokenInfo().strRefreshToken;
    while (slot.running) {
        // Snapshots taken before the wait, which releases the lock; by the time it returns the
        // slot's target has been reset and another refresh may have claimed the slot.
        const uint64_t finished = slot.generation;
        const bool same = slot.refresh_token == wanted;
        const VpnTokenHelper* target = slot.target;
        if (!m_cond.wait_for(lock, join_bound, [&] { return slot.generation != finished; })) {
            LOG_ERROR("[VpnTokenManager] refresh token fail, http_code=%d", 102);
            // Reported like a transport time-out. The slot still belongs to the running refresh
            // and is left alone.
            return 102;
        }
        if (same) {
            // The target was already given the new pair by the refreshing thread; any other helper
            // with the same refresh token has to read it here.
            if (slot.result == 0 && &helper != target) helper.Parse(slot.new_pair);
            return slot.result;
        }
        // The pair was replaced meanwhile by one that needs no refresh.
        if (helper.GetTokenInfo().strRefreshToken != wanted && helper.IsTokenValidAt(ClockUnixSeconds())) return 0;
    }
    // Read afresh instead of using `wanted`, because the pair may have been replaced during a wait
    // above.
    const VpnTokenInfo pair = helper.GetTokenInfo();
    const std::string ser = helper.GetSer();
    const int timeout_ms = m_nRefreshTimeoutMs;
    // Claims the slot before the lock is released, so that later callers wait or join and do not
    // send the same refresh token again.
    slot.running = true;
    slot.discard = false;
    slot.refresh_token = pair.strRefreshToken;
    slot.target = &helper;
    lock.unlock();

    LOG_DEBUG("[VpnTokenManager] refresh %s token begins", zovo ? "zovo" : "client");
    VpnClientSession session;
    int result = SendRefresh(pair, ser, zovo, timeout_ms, session);
    // The new pair is parsed into a helper of the matching kind, because Parse is virtual and the
    // kinds read different fields. `helper` stays unchanged until the lock is held again.
    VpnZovoTokenHelper zovo_fresh;
    VpnTokenHelper client_fresh;
    VpnTokenHelper& fresh = zovo ? static_cast<VpnTokenHelper&>(zovo_fresh) : client_fresh;
    if (result != 0)
        LOG_ERROR("[VpnTokenManager] refresh token fail, http_code=%d", result);
    else
        result = ParseToken(session, fresh);

    lock.lock();
    const bool discarded = slot.discard;
    // After Stop(true) the new pair is thrown away, so the cleared helper stays empty.
    if (result == 0 && !discarded) {
        // Assigning through the base reference copies the fields and leaves the kind of `helper`
        // as it is.
        helper = fresh;
        slot.new_pair = fresh.GetTokenInfo();
    }
    slot.running = false;
    slot.target = nullptr;
    slot.result = result;
    // Advanced after a failure too, otherwise waiters would sit out their whole bound.
    ++slot.generation;
    // Results outside the transport list count as a refusal, including 103 for missing domains and
    // 210 for an unreadable token.
    m_nTokenStatus = IsTransportResult(result) ? kStatusTransport : (result != 0 ? kStatusRefused : kStatusOk);
    lock.unlock();
    // Both slots share m_cond, so everyone is woken and each waiter checks the generation of its
    // own slot.
    m_cond.notify_all();

    // Called without m_mutex, so the listener may call back into methods that lock it, such as
    // GetToken.
    if (m_pListener && !discarded) {
        if (result == 0) {
            if (zovo)
                m_pListener->OnZovoTokenUpdate(fresh.GetTokenInfo(), true);
            else
                m_pListener->OnTokenUpdate(fresh.GetTokenInfo(), true);
            m_pListener->OnUpdateConfigHistory();
        } else if (!zovo) {
            // Only the client pair reports a failed refresh; a zovo failure shows in the result
            // and the status.
            m_pListener->OnTokenUpdateFail();
        }
    }
    return result;
}

// The caller must hold m_timerMutex. At most one task is kept: arming cancels the earlier one, so
// an immediate refresh replaces the waiting periodic run.
void VpnTokenManager::ArmRefreshTask(uint64_t ms)
{
    if (!m_pReactor) {
        LOG_ERROR("[VpnTokenManager] no reactor for the refresh task");
        return;
    }
    if (m_refreshTimerTask) m_pReactor->CancelTimer(m_refreshTimerTask.get());
    // A weak pointer, so a task left in the reactor neither keeps Life alive nor reaches a
    // destroyed manager.
    std::weak_ptr<Life> life = m_life;
    // Stop advances m_nTaskEpoch, so a task carrying the older number can tell that it was
    // stopped.
    const uint64_t epoch = m_nTaskEpoch;
    m_refreshTimerTask = MakeTask([life, epoch] {
        auto l = life.lock();
        if (!l) return;
        std::lock_guard<std::mutex> guard(l->mutex);
        if (l->self) l->self->RefreshTokenTaskImpl(epoch);
    });
    if (!m_pReactor->SetTimer(m_refreshTimerTask.get(), ms, true))
        LOG_ERROR("[VpnTokenManager] the refresh task could not be armed");
}

// Returns at once; the refresh runs later in the reactor's task. Called after Stop, it starts the
// cycle again under the new epoch.
void VpnTokenManager::NowRefreshToken()
{
    std::lock_guard<std::mutex> lock(m_timerMutex);
    ArmRefreshTask(0);
}

void VpnTokenManager::RefreshTokenTaskImpl(uint64_t epoch)
{
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        // A task that was already due when Stop ran must not start the cycle again.
        if (epoch != m_nTaskEpoch) return;
        // Armed before the refreshes, so the cycle goes on whatever their outcome.
        ArmRefreshTask(kRefreshTaskIntervalMs);
    }
    bool client_out, zovo_out;
    {
        // Only the judgement is made under the lock, as RealRefreshToken takes m_mutex itself.
        std::lock_guard<std::mutex> lock(m_mutex);
        client_out = m_tokenHelper.IsTokenTimeout();
        // A zovo helper that was never set also counts as expired, so the empty token is tested
        // first to avoid a pointless request.
        zovo_out = !m_zovoTokenHelper.GetTokenInfo().strToken.empty() && m_zovoTokenHelper.IsTokenTimeout();
    }
    if (client_out) {
        LOG_INFO("[VpnTokenManager] token is timeout, RefreshTokenTaskImpl is called");
        RealRefreshToken(m_tokenHelper);
    }
    if (zovo_out) {
        LOG_INFO("[VpnTokenManager] zovo token is timeout, RefreshTokenTaskImpl is called");
        RealRefreshToken(m_zovoTokenHelper);
    }
}

// Ends the timer cycle, and with `clear` also forgets both pairs. It does not wait for a refresh
// in flight: that one runs to its end, and its result is dropped only if `clear` marked it.
void VpnTokenManager::Stop(bool clear)
{
    if (clear) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tokenHelper.Clear();
        m_zovoTokenHelper.Clear();
        // A refresh in flight must not bring a cleared pair back.
        for (Slot* s : {&m_clientSlot, &m_zovoSlot})
            if (s->running && (s->target == &m_tokenHelper || s->target == &m_zovoTokenHelper)) s->discard = true;
    }
    std::lock_guard<std::mutex> lock(m_timerMutex);
    // Cancelling may come too late for a task that is already due; the new epoch makes that one
    // return. A task that got past its check has already armed its successor, which is cancelled
    // below.
    ++m_nTaskEpoch;
    if (m_refreshTimerTask) {
        if (m_pReactor) m_pReactor->CancelTimer(m_refreshTimerTask.get());
        m_refreshTimerTask = nullptr;
    }
}
