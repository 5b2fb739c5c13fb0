// The P2P-information uploader: one P2P record per peer member, turned into
// event records ("stun_p2p", "check_tunnel_mode") when a negotiation answer
// or connect result arrives or the path toward the peer changes; the events
// go to the analytics topic "vynp2peventtopic" every 30 s in batches of at
// most 16. Server sessions that ended (P2P forward servers and the relay)
// are reported to "vyntransmittopic", one record per request, and a record
// whose upload failed is sent again every 30 s.
//
// Threads: every operation but Run, Stop and the immediate upload of a
// server record ended by this client (reason 0) only posts its work to the
// upload reactor, so callers on any thread never wait. The peer table, the
// event queue and the three server-record slots live on the upload reactor.
// Request completions arrive on the HTTP engine's thread: they only touch
// the retry queue, under its own lock. Tokens are sent only to addresses the
// domain paths trust for them, and never logged.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/reference.h"
#include "base/task.h"
#include "core/client/upload_task_slot.h"
#include "core/services/policy_services.h"
#include "netlibs/reactor/reactor.h"

class VpnClientBase;
class CHttpUploadP2PInfo;

class VpnP2PInfoUpload final : public IVpnP2PInfoUpload, public std::enable_shared_from_this<VpnP2PInfoUpload> {
public:
    static constexpr uint64_t kPeriodMs = 30000;
    static constexpr size_t kBatch = 16;
    // Failed server records waiting to be sent again, oldest first.
    static constexpr size_t kRetryLimit = 64;
    static constexpr const char* kEventTopic = "vynp2peventtopic";
    static constexpr const char* kServerTopic = "vyntransmittopic";

    VpnP2PInfoUpload(CReactor& upload_reactor, VpnClientBase* client);
    ~VpnP2PInfoUpload() override;
    VpnP2PInfoUpload(const VpnP2PInfoUpload&) = delete;
    VpnP2PInfoUpload& operator=(const VpnP2PInfoUpload&) = delete;

    // False without a client or a network; otherwise takes the own member
    // name, member id and network id of the session and arms the uploads.
    bool Run(VpnNetworkBase* network) override;
    // The same with the session's values given (the network core reads them).
    bool Start(const std::string& member, uint32_t member_id, uint32_t network_id);
    void Stop() override;

    void PushP2PInfo(std::shared_ptr<VpnP2PInfo> info) override;
    void PushForwardInfo(uint32_t member_id, const VpnForwardInfo& info) override;
    void EraseP2PInfo(uint32_t member_id, bool tcp) override;
    void SetP2PResponse(uint32_t member_id, uint32_t nat_type, bool ipv6, uint8_t tcp) override;
    // The latest result of each member is applied; results of other members
    // are never dropped.
    void SetP2PConnect(uint32_t member_id, bool connected, bool ipv6, uint32_t nat_type, uint8_t tcp) override;
    void UploadP2PServerInfo(std::shared_ptr<VpnP2PServerConnectInfo> info) override;

    // The JSON object of one queued event copy (the shared values read now).
    static Json::Value EventJson(const VpnP2PInfo& info);
    static Json::Value ServerJson(const VpnP2PServerConnectInfo& info);

private:
    enum Slot { kSlotP2PTcp = 0, kSlotUdp = 1, kSlotVpnTcp = 2, kSlotCount = 3 };

    // The timed tasks of the server-record upload and of the retry.
    ITask* ServerTask();
    ITask* RetryTask();
    void UploadEventsImpl();
    void SendEvents(const Json::Value& batch);
    void PushImpl(std::shared_ptr<VpnP2PInfo> info);
    void ForwardImpl(uint32_t member_id, VpnForwardInfo info);
    void ResponseImpl(uint32_t member_id, uint32_t nat_type, bool ipv6, bool tcp);
    void ConnectImpl(uint32_t member_id, bool connected, bool ipv6, uint32_t nat_type, bool tcp);
    void Queue(const VpnP2PInfo& record, const char* event, bool tcp_record);
    void FileServerInfo(std::shared_ptr<VpnP2PServerConnectInfo> info);
    void UploadServerInfosImpl();
    void RetryImpl();
    // Starts the upload of one server-record text; false when it cannot be
    // started (stopped, no token, an address not trusted with it).
    bool StartServerUpload(const std::string& text);
    void OnServerUploadDone(CHttpUploadP2PInfo* request, const std::string& text);
    void QueueRetry(const std::string& text);
    // The upload base + "/analyse/" + topic, or empty (logged) when the token
    // may not go there.
    std::string TrustedUrl(const char* topic);

    CReactor& m_reactor;
    VpnClientBase* m_pClient;

    CReactorTaskSlot m_uploadTask, m_serverTask, m_retryTask;
    std::mutex m_connectMutex;  // m_connectTasks
    std::map<uint32_t, CRefObj<ITask>> m_connectTasks;  // latest connect result per member

    // Upload reactor only.
    std::map<uint32_t, std::shared_ptr<VpnP2PInfo>> m_records;
    std::list<VpnP2PInfo> m_events;
    std::shared_ptr<VpnP2PServerConnectInfo> m_slots[kSlotCount];

    std::mutex m_retryMutex;  // the retry queue
    std::deque<std::string> m_retries;

    std::atomic<bool> m_bStopped{false};
};
