/*
 * Keeps a set of wanted port mappings alive on the gateway from one background thread. AddNat
 * lists a mapping and starts or wakes the worker; Work then repeats a cycle of Discover, SetOpen,
 * one MakeSure per listed mapping and a pause that AddNat or Close can cut short. Ownership rests
 * on the description text: deletions compare it before a mapping is removed. Where locks nest,
 * m_threadLock comes first, then m_gatewayLock, then m_listLock. Close sets the stop flag under
 * the gateway lock, so the steps that test it there change nothing on the gateway afterwards.
 */
#include "minivpn/p2p/upnp_manager.h"

#include "base/logger/flogger.h"
#include "vpn/machine_code.h"

namespace {

// The platform word in the mapping description.
constexpr const char* kUpnpOsName = "linux";

}  // namespace

// A tick of zero or less becomes 1000 ms. The gateway object is not made here but by the worker,
// when Work begins.
UPnPManager::UPnPManager(GatewayFactory gateways, int tick_ms)
    : m_factory(std::move(gateways)), m_tickMs(tick_ms > 0 ? tick_ms : 1000)
{
    // This text marks a mapping as ours: with a machine code of "ab12" it reads "ruz_linux_ab12".
    // Changing its form would leave mappings made under the old form unrecognised, so they would
    // no longer be cleaned up.
    m_strDesc = std::string("ruz_") + kUpnpOsName + "_" + MachineCode::GetMachineCode();
    LOG_INFO("[upnpmanager] upnp create   desc:%s", m_strDesc.c_str());
}

// Calling Close again after an explicit one does no harm: it finds neither a gateway nor a thread.
UPnPManager::~UPnPManager() { Close(); }

std::string UPnPManager::LocalIp()
{
    std::lock_guard<std::mutex> g(m_listLock);
    return m_strLocalIp;
}

// The result is true on every path; it says that the mapping is listed, not that the gateway has
// it.
bool UPnPManager::AddNat(uint16_t external_port, const char* internal_ip, uint16_t internal_port,
                         const char* protocol)
{
    UPnPNat nat;
    nat.external_port = external_port;
    nat.internal_port = internal_port;
    nat.internal_ip = internal_ip ? internal_ip : "";
    nat.protocol = protocol ? protocol : "";
    {
        std::lock_guard<std::mutex> g(m_listLock);
        // The first non-empty address is kept for the life of the object. Discovery uses it, and
        // the clean-up rules in SetOpen and Close match against it.
        if (m_strLocalIp.empty()) {
            m_strLocalIp = nat.internal_ip;
            LOG_INFO("[upnpmanager] local ip set to %s", m_strLocalIp.c_str());
        }
        m_natList.push_back(nat);
    }
    std::lock_guard<std::mutex> t(m_threadLock);
    if (m_thread && m_thread->IsRunning()) {
        LOG_INFO("[upnpmanager] nat thread is already running");
        {
            std::lock_guard<std::mutex> p(m_pauseLock);
            // Stored under the pause lock so that the worker cannot test its wait condition, miss
            // the change and then sleep through the notification below.
            m_nWait.store(0);
        }
        m_pauseCond.notify_all();
        return true;
    }
    m_thread.reset();  // a worker that ended on its own is joined here
    // Cleared only after the old worker has been joined, since Work runs for as long as this flag
    // is false.
    m_bStop.store(false);
    m_thread = std::make_unique<NatThread>(this);
    if (!m_thread->Run()) {
        LOG_ERROR("[upnpmanager] run nat thread error");
        m_thread.reset();
    }
    return true;
}

void UPnPManager::Close()
{
    // Held until the worker has been joined, so AddNat cannot start a new one halfway. The worker
    // itself does not take this lock and can therefore finish.
    std::lock_guard<std::mutex> t(m_threadLock);
    std::shared_ptr<IUpnpGateway> upnp;
    {
        // Waits for the worker's gateway call in progress; none follows.
        std::lock_guard<std::mutex> g(m_gatewayLock);
        {
            std::lock_guard<std::mutex> l(m_listLock);
            m_natList.clear();
        }
        // LocalIp takes m_listLock, which is not recursive, so the block above has to release it
        // first. A gateway that is not open is not asked to delete anything.
        if (m_upnp && m_bOpen.load()) {
            const std::string local = LocalIp();
            DeleteByRule(
                [&](const UPNPPortMappingEntry& e) { return e.description == m_strDesc && e.internal_client == local; },
                true);
        }
        m_bStop.store(true);
        upnp = m_upnp;
    }
    if (upnp) upnp->stop();
    {
        // The stop flag was set without this lock. Taking it here means the worker is either
        // already waiting and gets the notification, or will still see the flag before it waits.
        std::lock_guard<std::mutex> p(m_pauseLock);
        m_pauseCond.notify_all();
    }
    if (m_thread) {
        m_thread->Stop();
        m_thread.reset();
    }
    // Dropped only after the join, because a worker that starts late may create the gateway even
    // after the stop. The next AddNat then begins with a fresh one.
    std::lock_guard<std::mutex> g(m_gatewayLock);
    m_upnp.reset();
}

void UPnPManager::Work()
{
    {
        std::lock_guard<std::mutex> g(m_gatewayLock);
        if (!m_upnp) {
            m_upnp = m_factory ? m_factory() : std::make_shared<upnpnat>();
            if (m_upnp) m_upnp->init(5, 1);
        }
    }
    m_nWait.store(0);
    // Starting as closed makes the first successful discovery count as a change, so mappings left
    // by an earlier run are cleared.
    m_bOpen.store(false);
    while (!m_bStop.load()) {
        const bool found = Discover();
        // Set before the list is copied. A mapping added after the copy sets the counter to 0
        // later than this line, so the pause ends at once and the next cycle picks it up.
        m_nWait.store(kCycleSeconds);
        if (found) {
            // Must come before the MakeSure calls, as its clean-up would otherwise delete the
            // mappings they had just made.
            SetOpen(true);
            std::deque<UPnPNat> list;
            {
                std::lock_guard<std::mutex> l(m_listLock);
                // Works on a copy so that AddNat is not held up by slow gateway calls.
                list = m_natList;
            }
            for (const UPnPNat& nat : list) {
                if (m_bStop.load()) break;
                MakeSure(nat);
            }
        } else {
            SetOpen(false);
            LOG_INFO("[upnpmanager] sleep 120s wait for discovery open or has nat task...");
        }
        std::unique_lock<std::mutex> p(m_pauseLock);
        while (!m_bStop.load()) {
            m_pauseCond.wait_for(p, std::chrono::milliseconds(m_tickMs),
                                 [this] { return m_bStop.load() || m_nWait.load() <= 0; });
            // Each timeout takes one off: from 120, the 120th tick reads 1 and ends the pause.
            // After AddNat has stored 0 the wait returns immediately and this test breaks out.
            if (m_nWait.fetch_sub(1) <= 1) break;
        }
    }
    {
        std::lock_guard<std::mutex> l(m_listLock);
        m_natList.clear();
    }
    m_bOpen.store(false);
    LOG_INFO("[upnpmanager] core thread end");
}

bool UPnPManager::Discover()
{
    std::lock_guard<std::mutex> g(m_gatewayLock);
    if (!m_upnp || m_bStop.load()) return false;
    const std::string local = LocalIp();
    // The old state keeps the log quiet: success is reported only when the gateway was closed
    // before, failure only when it was open.
    const bool was_open = m_bOpen.load();
    if (m_upnp->discovery(local, nullptr, true)) {
        if (!was_open) LOG_INFO("[upnpmanager] UPNP discovery OK, device: %s", m_upnp->get_device_name().c_str());
        return true;
    }
    if (was_open)
        LOG_WARN("[upnpmanager] UPNP discovery failed, local ip: %s, reason: %s", local.c_str(),
                 m_upnp->get_last_error().c_str());
    return false;
}

void UPnPManager::SetOpen(bool open)
{
    const bool old = m_bOpen.load();
    if (old == open) return;
    LOG_INFO("[upnpmanager] upnp open status change  %d to %d", old ? 1 : 0, open ? 1 : 0);
    if (!old && open) {
        LOG_INFO("[upnpmanager] close2Open, clear all old nat data, desc: %s", m_strDesc.c_str());
        std::lock_guard<std::mutex> g(m_gatewayLock);
        if (m_upnp && !m_bStop.load()) {
            const std::string local = LocalIp();
            DeleteByRule(
                [&](const UPNPPortMappingEntry& e) { return e.description == m_strDesc && e.internal_client == local; },
                true);
        }
    }
    // Changes after the clean-up, so IsOpen does not report an open gateway while old mappings are
    // still being removed.
    m_bOpen.store(open);
}

int UPnPManager::DeleteByRule(const std::function<bool(const UPNPPortMappingEntry&)>& rule, bool all)
{
    // The listing is read in full before the first deletion, so removing entries cannot disturb
    // the walk. Callers make sure that m_upnp is set.
    std::map<int, UPNPPortMappingEntry> listed;
    m_upnp->get_portmappingentry(listed);
    int deleted = 0;
    for (const auto& [port, e] : listed) {
        if (!rule(e)) continue;
        LOG_INFO("[upnpmanager] find old upnp nat unit desc:%s, protocol:%s, external port:%d, in port:%d, dest ip:%s, "
                 "now delete",
                 e.description.c_str(), e.protocol.c_str(), e.external_port, e.internal_port, e.internal_client.c_str());
        if (m_upnp->del_port_mapping(e.description.c_str(), e.internal_client.c_str(), e.external_port,
                                     static_cast<uint16_t>(e.internal_port), e.protocol.c_str()))
            ++deleted;
        // Without `all`, the first match ends the walk even if the gateway refused to delete it,
        // so 0 means either no match or a refusal.
        if (!all) break;
    }
    return deleted;
}

void UPnPManager::MakeSure(const UPnPNat& nat)
{
    std::lock_guard<std::mutex> g(m_gatewayLock);
    if (!m_upnp || m_bStop.load()) return;
    std::string client, port, desc;
    // The answer only feeds the debug log; the mapping is added below whatever it says.
    const int r = m_upnp->get_specific_port_mapping_entry(nat.protocol, nat.external_port, client, port, desc);
    LOG_DEBUG("[upnpmanager] get_specific_port_mapping_entry %s", r == 0 ? "success" : "failed");
    LOG_DEBUG("[upnpmanager] intClinet %s, intPort %s, desc %s", client.c_str(), port.c_str(), desc.c_str());
    LOG_DEBUG("[upnpmanager] nat.strInternalIP %s, nat.nInternalPort %d", nat.internal_ip.c_str(), nat.internal_port);
    if (r == 0 && client == nat.internal_ip && desc == m_strDesc) {
        // Ours already: adding it again renews its lease.
        LOG_DEBUG("[upnpmanager] mapping entry found");
    }
    if (m_upnp->add_port_mapping(m_strDesc.c_str(), nat.internal_ip.c_str(), nat.external_port, nat.internal_port,
                                 nat.protocol.c_str())) {
        LOG_DEBUG("[upnpmanager] add UPuP nat again and add OK");
        return;
    }
    LOG_DEBUG("[upnpmanager] add UPuP nat add failed try del exit");
    // Only a stale mapping of our own may give way; another device's stays.
    const int deleted = DeleteByRule(
        [&](const UPNPPortMappingEntry& e) {
            // The client address is not compared, so a mapping this machine made under an earlier
            // local address gives way too.
            return e.external_port == nat.external_port && e.description == m_strDesc;
        },
        false);
    if (deleted == 0) {
        LOG_WARN("[upnpmanager] external port %d is held by a mapping not ours, tried again next cycle",
                 nat.external_port);
        return;
    }
    if (!m_upnp->add_port_mapping(m_strDesc.c_str(), nat.internal_ip.c_str(), nat.external_port, nat.internal_port,
                                  nat.protocol.c_str())) {
        LOG_WARN("[upnpmanager] add UPuP nat add failed again");
        return;
    }
    LOG_DEBUG("[upnpmanager] add UPuP nat again and add OK");
}

std::shared_ptr<IUPnPManager> MakeUPnPManager() { return std::make_shared<UPnPManager>(); }
