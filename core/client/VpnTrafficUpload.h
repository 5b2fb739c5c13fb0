// The traffic uploader: while a network session is up it reports the
// network's traffic per channel, the traffic toward each peer member, which
// peer members answer an echo, and the round-trip time to the P2P forward
// server, each on its own period and from its own size on, as the upload
// configuration of the web API says.
//
// Threads: Run and Stop are called on the upload reactor, where the timed
// uploads run too. The configuration is fetched without waiting: its answer
// comes back to the upload reactor, which then arms the uploads. The member
// echoes block, so each period's probe runs on the one worker thread the
// uploader owns; a period whose previous probe still runs is skipped, and
// Stop joins the worker. Requests are handed to the HTTP engine and not
// waited for. Tokens go only to addresses trusted with them, never to the log.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/client/upload_task_slot.h"
#include "core/services/policy_services.h"
#include "core/services/traffic_records.h"
#include "netlibs/reactor/reactor.h"
#include "vpn/vpn_records.h"

class VpnClientBase;
class CHttpVPNGetFlowConfig;

// What the uploads read of the network session (the network core gives it;
// tests give their own). Called on the upload reactor and the probe worker.
class ITrafficUploadSource {
public:
    virtual ~ITrafficUploadSource() = default;
    virtual uint32_t MemberId() = 0;
    virtual uint32_t NetworkId() = 0;
    virtual void GetTrafficInfo(VpnTrafficData& sent, VpnTrafficData& received) = 0;
    virtual void GetTrafficInfo(std::map<uint64_t, VpnTrafficData>& sent,
                                std::map<uint64_t, VpnTrafficData>& received) = 0;
    // (member id, serial text, online, answered) of the peer members, of
    // those listed only when `sns` is not empty; blocks while the echoes run.
    virtual std::vector<std::tuple<int, std::string, bool, bool>> ProbeLink(const std::set<std::string>& sns) = 0;
    virtual std::string GetPublicIp() = 0;
    virtual std::string GetCurretP2PServer() = 0;
    virtual int GetP2PServerRTT() = 0;
};

class VpnTrafficUpload final : public IVpnTrafficUpload, public std::enable_shared_from_this<VpnTrafficUpload> {
public:
    // Member lists: 0 every member, 1 none, 2 the listed ones.
    enum EMode : int { kModeAll = 0, kModeNone = 1, kModeListed = 2 };
    static constexpr uint32_t kDefaultThreshold = 102400;
    static constexpr uint32_t kDefaultFrequency = 600;
    // No period is shorter, whatever the configuration says.
    static constexpr uint32_t kMinFrequency = 60;

    VpnTrafficUpload(CReactor& upload_reactor, VpnClientBase* client);
    ~VpnTrafficUpload() override;
    VpnTrafficUpload(const VpnTrafficUpload&) = delete;
    VpnTrafficUpload& operator=(const VpnTrafficUpload&) = delete;

    // False without a network or a client, or when the configuration fetch
    // cannot be started; the uploads are armed when its answer arrives.
    bool Run(VpnNetworkBase* network) override;
    bool Start(std::shared_ptr<ITrafficUploadSource> source);
    void Stop() override;

    // The configuration, as fetched so far (tests).
    struct Settings {
        bool traffic_off = true;
        uint32_t traffic_threshold = kDefaultThreshold, traffic_frequency = kDefaultFrequency;
        int member_mode = kModeNone;
        uint32_t member_threshold = kDefaultThreshold, member_frequency = kDefaultFrequency;
        std::set<std::string> member_list;
        int connect_mode = kModeNone;
        uint32_t connect_frequency = kDefaultFrequency;
        std::set<std::string> connect_list;
        bool quality_switch = false;
        uint32_t quality_frequency = kDefaultFrequency;
    };
    Settings GetSettings();
    // Takes a fetched configuration: the lists only grow, a missing period
    // keeps its value and a shorter one than kMinFrequency becomes it.
    void ApplyConfig(const VpnFlowConfig& config);

    // The fourteen channel keys of an upload and a download delta.
    static void AddChannels(Json::Value& object, const VpnTrafficData& up, const VpnTrafficData& down);

private:
    void OnConfig(CHttpVPNGetFlowConfig* request, uint64_t generation);
    void ArmAll();
    void TrafficUploadImpl();
    void LinkTrafficUploadImpl();
    void LinkConnectUploadImpl();
    void QualityUploadImpl();
    void ProbeMembers(std::shared_ptr<ITrafficUploadSource> source, int mode, std::set<std::string> list);
    // Sends `doc` to the upload base + "/common"; `tag` names the task in the error line.
    void UploadCommon(const Json::Value& doc, const char* tag);
    std::string UploadBase();
    bool Trusted(const std::string& url);
    void JoinProbe();

    CReactor& m_reactor;
    VpnClientBase* m_pClient;
    std::atomic<bool> m_bStopped{false};
    // Counts Run and Stop calls: an answer or task of an older session does nothing.
    std::atomic<uint64_t> m_nGeneration{0};
    CReactorTaskSlot m_trafficTask, m_memberTask, m_connectTask, m_qualityTask;

    std::mutex m_settingsMutex;  // m_settings (the probe worker reads the connectivity part)
    Settings m_settings;

    // Upload reactor only.
    std::shared_ptr<ITrafficUploadSource> m_pSource;
    VpnTrafficData m_upBase, m_downBase;
    std::map<uint64_t, VpnTrafficData> m_memberUpBase, m_memberDownBase;

    std::mutex m_probeMutex;  // the worker thread object
    std::thread m_probeThread;
    std::atomic<bool> m_bProbing{false};
};
