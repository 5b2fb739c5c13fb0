// The one object through which screens and managers drive the VPN: connect
// (behind the DNS and endpoint-security barriers, the account's post-logon
// query or token refresh and logon check), disconnect, the connection state
// as the UI shows it (0 not connected, 1 connecting, 2 connected), the
// reconnect countdown, maintenance channels, a diagnosis and the teardown
// before an account switch. It is the RPC VPN manager's delegate and fans
// every change out to weakly held observers, each message posted to the
// main queue. Everything here runs on the main thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/api/vpn_group_data_integrator.h"
#include "app/api/vpn_member.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/runtime/timer.h"
#include "app/foundation/timer/global_timer.h"
#include "app/foundation/utils/weak_reference_array.h"
#include "app/service/seams/vpn_network_services.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"

// VpnMemberRef, VpnMemberMap and VgroupRef come with the records.
using VpnMemberList = std::shared_ptr<const std::vector<VpnMemberRef>>;
using VgroupMap = std::shared_ptr<const std::map<std::string, VgroupRef>>;
// The published member list: members, and child groups when groups exist.
using VpnListItems = std::shared_ptr<const std::vector<VpnListItem>>;
using VpnNetsourceList = std::shared_ptr<const std::vector<VpnNetsourceModel>>;
using VpnBypassList = std::shared_ptr<const std::vector<VpnBypassRoute>>;

// Every method is optional: the defaults do nothing.
class RuzVpnObserverDelegate {
public:
    virtual ~RuzVpnObserverDelegate() = default;
    virtual void memberArrUpdate(const VpnListItems& members) { (void)members; }
    virtual void currVpnUpdate(const std::shared_ptr<const VpnMember>& member) { (void)member; }
    virtual void devopMemberModify() {}
    virtual void vynvpnStatusModify(int32_t status, int32_t errType) { (void)status, (void)errType; }
    virtual void vynvpnReconnectLimit(int64_t seconds) { (void)seconds; }
    virtual void vynvpnReconnect(bool reconnecting) { (void)reconnecting; }
    virtual void vynvpnMbrSpeedModify(const std::map<std::string, Rpc_speed>& speeds, int64_t totalRecv,
                                      int64_t totalSend)
    {
        (void)speeds, (void)totalRecv, (void)totalSend;
    }
    // The visible network resources.
    virtual void vynvpnNetsoureModify(const VpnNetsourceList& resources) { (void)resources; }
    virtual void vynvpnTwinMbrlogin(const Json::Value& event) { (void)event; }
    virtual void memberSegmentConflict(bool conflict) { (void)conflict; }
    virtual void vynvpnRpcErrorlogoutWithErrType(int64_t errNo) { (void)errNo; }
    virtual void vynvpnModifyToken(const Json::Value& tokens) { (void)tokens; }
    virtual void vynvpnRpcLogonSuccess() {}
    // The bypass routes that are not hidden.
    virtual void vynvpnBypassModify(const VpnBypassList& routes) { (void)routes; }
    virtual void vynvpnCoreUpdrageSuccess(bool installed) { (void)installed; }
    // Declared for observers; the facade never sends these two.
    virtual void infoArrUpdate() {}
    virtual void vynvpnQueryModify(int64_t kind, const Json::Value& info) { (void)kind, (void)info; }
};

// One rebuild's published list with the group map, root group and sorted
// members it was built from: read together, they never mix two rebuilds.
struct VpnMemberListState {
    VpnListItems memberSource;
    VgroupMap originalGroups;
    VgroupRef rootGroup;
    VpnMemberList sortedMembers;
};

// The current network group as the service reports it.
struct VpnNetGroupModel {
    std::string name;
    std::string _id;
    int64_t _type = 0;  // 4: a zero-trust network
};

class RuzVpnManager : public RuzRpcDelegate,
                      public GlobalTimerDelegate,
                      public std::enable_shared_from_this<RuzVpnManager> {
public:
    using StatusBlock = std::function<void(int32_t status)>;
    using TextBlock = std::function<void(const std::optional<std::string>& text)>;
    using DevopFailure = std::function<void(int64_t code, const std::string& message, const Json::Value& result)>;

    // A connect request with no service status this long asks the service
    // for its state; not connecting then ends the request.
    static constexpr int64_t kConnectDeadlineMs = 90000;
    static constexpr int64_t kAccountSwitchDeadlineMs = 20000;
    static constexpr int64_t kDevopConnectDelayMs = 2000;

    // The singleton, made on the first call (with its RPC VPN manager).
    static std::shared_ptr<RuzVpnManager> defaultManager();
    // Tests: the next defaultManager() makes a new one.
    static void resetDefaultManagerForTesting();
    // The program's end: the facade's timers stop, its link to the daemon
    // goes down without waiting out an attempt in progress, and the facade
    // is released; nothing when it was never made.
    static void shutdown();

    static void addWeakObserver(const std::shared_ptr<RuzVpnObserverDelegate>& observer);
    static void startVpnConnect(bool refreshAccountInfo);
    static bool isVpnConnectRequestInProgress();
    // The automatic connect after the account's data is refreshed: when the
    // account may use the VPN (computed state 1), the setting
    // autoConnectAfterLogon is on, no connect request is in flight and the
    // status is neither connecting nor connected, startVpnConnect(false).
    // True when it asked; a second call meets the request in flight.
    static bool tryAutoConnectAfterAccountRefresh();
    static void disconnectVpnWithUser();
    static void disconnectVpnWithReasons();
    static void reconnectVpncore();
    static void quitApp();
    static int32_t getVpnConnectStatus();
    static void getVpnConnectStatus(StatusBlock block);
    static void dumpWithType(int32_t type, TextBlock succeed, TextBlock failed);
    static void devopchannelWithSN(const std::string& sn, bool connect, DevopFailure failure);
    static void devopDisconnectComplete(std::function<void()> complete);
    static void prepareForAccountSwitchWithComplete(std::function<void()> complete);
    static std::string generateConflictMessage();
    // The service's running status as the UI shows it.
    static int32_t UiStatusOf(uint64_t serviceStatus);

    void stopLoading();

    // ---- state ----
    const std::shared_ptr<RuzRpcVpnManager>& rpcmanager() const { return rpcmanager_; }
    WeakReferenceArray<RuzVpnObserverDelegate>& observerArray() { return observerArray_; }
    bool vpnConnectRequestInProgress() const { return vpnConnectRequestInProgress_; }
    bool isReconnectStatus() const { return isReconnectStatus_; }
    void setIsReconnectStatus(bool on);
    bool accountSwitchVpnTeardownInFlight() const { return accountSwitchVpnTeardownInFlight_; }
    const std::optional<VpnNetGroupModel>& netGroupModel() const { return netGroupModel_; }
    const std::shared_ptr<const VpnMember>& currVpn() const { return currVpn_; }
    void setCurrVpn(std::shared_ptr<const VpnMember> member);
    const VpnListItems& memberSource() const { return memberList_.memberSource; }
    void setMemberSource(VpnListItems members);
    // The published list and what it was built from (main thread; set
    // before observers hear of the list). Empty after a clean-up.
    const VpnMemberListState& memberList() const { return memberList_; }
    void setMemberList(VpnMemberListState state);
    const std::vector<VpnMemberRef>& conflictMembers() const { return conflictMembers_; }
    void setConflictMembers(std::vector<VpnMemberRef> members);
    bool memberSegmentConflict() const { return !conflictMembers_.empty(); }
    const DispatchQueue& memberOperationQueue() const { return memberOperationQueue_; }
    std::mutex& sortingLock() { return sortingLock_; }
    static int64_t reconnectCountdown();

    // ---- member list (snapshots replaced whole; any thread may read) ----
    VpnMemberList originalMembers() const;
    VpnMemberList sortedMembers() const;
    VgroupRef rootGroup() const;
    VgroupMap originalGroups() const;
    VpnMemberMap memberSource_mac() const;
    VpnMemberMap onlineMemberSource_mac() const;
    VpnMemberMap memberSource_hostid() const;

    // Schedules a rebuild on the member queue; an empty report does nothing.
    void updateMembersourceWithMembers(const VpnMemberList& members, const std::vector<VgroupRef>& groups);
    // The rebuild, for the generation (clean-up count) the report was taken in:
    // a clean-up since makes it publish nothing.
    void fliterMembersourceWithMembers(const VpnMemberList& members, const std::vector<VgroupRef>& groups,
                                       uint64_t generation);
    std::vector<VpnMemberRef> optimizedSortMembersWithSourceArray(const std::vector<VpnMemberRef>& members);
    std::vector<VpnMemberRef> sortRuzVPNMemberWithSourceArray(const std::vector<VpnMemberRef>& members)
    {
        return optimizedSortMembersWithSourceArray(members);
    }
    using SnGroups = std::map<std::string, std::vector<VpnMemberRef>>;
    using MutableIndex = VpnMemberLookup;
    static void buildIndexesForMember(const VpnMemberRef& member, SnGroups& snGroups, MutableIndex& macIndex,
                                      MutableIndex& hostIdIndex, MutableIndex& onlineMacIndex);
    // One member per serial number; kept twins are replaced by marked
    // copies, which `twins` names by the reported member they replace.
    using ReplacedTwins = std::unordered_map<const VpnMember*, VpnMemberRef>;
    static std::vector<VpnMemberRef> removeDuplicateDevices(const std::vector<VpnMemberRef>& members,
                                                           const SnGroups& snGroups, ReplacedTwins* twins = nullptr);
    // The member to keep among members of one serial number; for a pair
    // both come back as marked copies in `pair` (first, second).
    static VpnMemberRef selectBestMemberFromDuplicates(const std::vector<VpnMemberRef>& group,
                                                       std::vector<VpnMemberRef>* pair = nullptr);
    static void removeOtherMembers(const std::vector<VpnMemberRef>& group, const VpnMemberRef& kept,
                                   std::vector<VpnMemberRef>& array);
    static std::vector<VpnMemberRef> sortMembersByDeviceType(std::vector<VpnMemberRef> members);
    std::vector<VpnMemberRef> topCurrentAccount(std::vector<VpnMemberRef> members, const std::string& localIp);
    std::vector<VpnMemberRef> fliterZeromembers(const std::vector<VpnMemberRef>& members);
    bool shouldIncludeMember(const VpnMember& member, const std::string& localIp, const std::string& vpnId);
    bool zeroAvalible() const { return zeroAvalible_.load(); }
    void setZeroAvalible(bool on) { zeroAvalible_.store(on); }
    // Clean-ups so far; a rebuild taken before the last one publishes nothing.
    uint64_t memberGeneration() const { return memberGeneration_.load(); }

    // ---- network data ----
    std::shared_ptr<ZerotrustMgr> zeroMgr() const;
    bool hasZerotrustTimer() const { return static_cast<bool>(zt_dispatch_source_t); }
    VpnNetsourceList resource() const;
    const std::shared_ptr<std::vector<VpnNetsourceModel>>& resource_original() const { return resource_original_; }
    const VpnBypassList& bypass_routes() const { return bypass_routes_; }
    VpnMemberMap memberSource_sn() const;
    // Recomputes the visible resources from `resource_original`.
    void updateNetSource();
    static constexpr int64_t kZerotrustIntervalMs = 60000;

    // ---- RuzRpcDelegate ----
    void ruzRpc_logonsuccess() override;
    void ruzRpc_vpnStatusModify(int32_t status, int32_t errType) override;
    // Each new member's facts are made against this machine's facts as read
    // once for the report (the segment's log line only when it changed).
    void ruzRpc_vpnMembersModify(const std::vector<VpnMemberRef>& mbrs, const std::vector<Vgroup>& vgrps) override;
    void ruzRpc_vpnZerotrustStategyUpdate(const std::string& data) override;
    void ruzRpc_vpnSpeedModify(const std::map<std::string, Rpc_speed>& speeds, int64_t totalRecv,
                               int64_t totalSend) override;
    void ruzRpc_vpnModifyTokenData(const Json::Value& dict) override;
    void ruzRpc_vpnReconnectLimit(int64_t delay) override;
    void ruzRpc_vpnLogoutErrorWithType(int64_t errNo) override;
    void ruzRpc_vpnNetSourceUpdate(const std::optional<std::string>& data) override;
    void ruzRpc_vpnBypassSourceUpdate(const Json::Value& routes) override;
    void ruzRpc_vpnTwinPlateLogin(const Json::Value& dict) override;
    void ruzRpc_updragePackageSuccess(bool installed) override;
    void ruzRpc_devopMemberUpload(const std::vector<VpnMemberRef>& members) override;

    void globalTimerPassed() override;

private:
    RuzVpnManager();
    void create();

    void post(std::function<void(RuzVpnObserverDelegate&)> message);
    void _startVpnConnect(bool refreshAccountInfo);
    bool _canStartVpnConnectWithBarriers();
    void _connectIfVpnAvailable(uint64_t request);
    void _refuse(uint64_t request);
    void _armConnectDeadline(uint64_t request);
    void _disconnect(bool byUser);
    void _cleanVpnMemberList();
    void _uploadNetGroupInfo();
    void _ruz_completeAccountSwitchVpnTeardownIfNeeded();
    void _onAccountStateDidChange(const Notification& n);
    void _devopCall(const std::string& sn, bool connect, std::function<void()> success, DevopFailure failure);

    std::shared_ptr<RuzRpcVpnManager> rpcmanager_;
    WeakReferenceArray<RuzVpnObserverDelegate> observerArray_;
    bool vpnConnectRequestInProgress_ = false;
    // Which accepted request an answer belongs to; a later request or an
    // end makes older answers stale.
    uint64_t connectRequest_ = 0;
    bool serviceReported_ = false;
    bool isReconnectStatus_ = false;
    bool accountSwitchVpnTeardownInFlight_ = false;
    std::function<void()> accountSwitchVpnTeardownComplete_;
    std::optional<VpnNetGroupModel> netGroupModel_;
    std::shared_ptr<const VpnMember> currVpn_;
    VpnMemberListState memberList_;
    std::vector<VpnMemberRef> conflictMembers_;

    // Member list snapshots: written on the member queue, read anywhere.
    struct MemberSnapshot {
        VpnMemberList originalMembers, sortedMembers;
        VgroupRef rootGroup;
        VgroupMap originalGroups;
        // The groups of the last rebuild in the report's order, for the re-run.
        std::shared_ptr<const std::vector<VgroupRef>> groupOrder;
        VpnMemberMap mac, onlineMac, hostid;
    };
    // The rebuild's sort: twins reduced, sorted, this device first (named
    // in `me`, not yet announced); with `own`, every listed member is a
    // copy of this rebuild's, which `own` holds writable and the indexes
    // name too.
    std::vector<VpnMemberRef> _sortMembers(const std::vector<VpnMemberRef>& members,
                                           std::vector<std::shared_ptr<VpnMember>>* own, VpnMemberRef* me);
    void _commitSnapshot(uint64_t generation, const std::function<void(MemberSnapshot&)>& edit);
    void _runMemberReports();
    void _observe_vynvpnNetsoureModify();
    void _applyNetSourceUpdate(const std::string& data);
    void _zerotrustTick();
    bool _isZerotrustNetwork() const;
    class MemberIndex;
    // The facade's indexes become the ones the records' getters read.
    void _installMemberIndex();
    void _cancelZerotrustTimer();
    mutable std::mutex snapshotMu_;
    MemberSnapshot snapshot_;
    std::atomic<uint64_t> memberGeneration_{0};
    std::atomic<bool> zeroAvalible_{false};
    // Staged by the pipeline on the member queue, committed by the rebuild.
    MemberSnapshot staged_;
    // A report that met a rebuild in progress: the newest waits, none is lost.
    struct PendingReport {
        VpnMemberList members;
        std::vector<VgroupRef> groups;
        uint64_t generation = 0;
    };
    std::mutex pendingMu_;
    std::optional<PendingReport> pending_;
    bool drainQueued_ = false;

    mutable std::mutex netMu_;  // zeroMgr_, resource_
    std::shared_ptr<ZerotrustMgr> zeroMgr_;
    VpnNetsourceList resource_;
    std::shared_ptr<std::vector<VpnNetsourceModel>> resource_original_;
    VpnBypassList bypass_routes_;
    VpnMemberMap memberSource_sn_;
    std::shared_ptr<Timer> zt_dispatch_source_t;
    SerialQueue zerotrustQueue_;
    // The local segment last logged by a member report (main queue).
    std::optional<std::string> loggedSegment_;
    // Written and never read.
    int64_t disconnectErr = 0;
    SerialQueue memberOperationQueue_;
    std::mutex sortingLock_;
    NotificationToken accountStateToken_;
};
