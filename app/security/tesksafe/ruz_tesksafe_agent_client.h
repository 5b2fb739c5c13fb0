// The application's client of the local endpoint-security agent (plain HTTP
// on the loopback address): it starts and stops the agent, gives it the
// account's security server, long-polls its threat state, counts threats by
// the account's terminal-security policy (TesksafePolicy), closes the VPN and
// shows the threat alert for a counted threat, reports it, and keeps the VPN
// off through the connect barrier until the agent says the machine is safe.
// Requests go only to a listening end of the expected user. State lives on
// the main queue.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/api/base_http_request_mgr.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/security/tesksafe/tesksafe_policy.h"
#include "app/service/seams/ruz_tesksafe_utility.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/shell/neighbours/login_neighbours.h"

class Timer;

// What the client needs of the rest of the application; the program's is
// ProgramTesksafeHost, tests give their own.
class TesksafeHost {
public:
    struct StartFacts {
        std::string client_id, user_id, network_id, member, memo, machine_name, public_ip, machine_os;
    };
    using ConfigDone = std::function<void(const Json::Value& reply)>;
    using ReportDone = std::function<void(bool ok, int64_t status, const std::string& message)>;

    virtual ~TesksafeHost() = default;
    virtual StartFacts startFacts() = 0;
    virtual std::string deviceUuid() = 0;
    virtual std::string hostName() = 0;
    virtual std::string memo() = 0;
    virtual std::string currentMemberSn() = 0;
    virtual bool isLogon() = 0;
    virtual bool autoConnectAfterLogon() = 0;
    virtual void disconnectVpnWithUser() = 0;
    virtual void startVpnConnect() = 0;
    virtual void openSaveAlert(const std::string& type, const std::string& path) = 0;
    virtual void closeSaveAlert() = 0;
    // The terminal-security configuration; done only on success.
    virtual void requestConfig(const std::string& deviceUuid, ConfigDone done) = 0;
    virtual void postReport(const Json::Value& body, ReportDone done) = 0;
    // The uid owning the far end of a connected loopback socket (-1 unknown).
    virtual int64_t peerUidOfConnection(int socket) = 0;
};

class ProgramTesksafeHost final : public TesksafeHost {
public:
    StartFacts startFacts() override;
    std::string deviceUuid() override;
    std::string hostName() override;
    std::string memo() override;
    std::string currentMemberSn() override;
    bool isLogon() override;
    bool autoConnectAfterLogon() override;
    void disconnectVpnWithUser() override;
    void startVpnConnect() override;
    void openSaveAlert(const std::string& type, const std::string& path) override;
    void closeSaveAlert() override;
    void requestConfig(const std::string& deviceUuid, ConfigDone done) override;
    void postReport(const Json::Value& body, ReportDone done) override;
    int64_t peerUidOfConnection(int socket) override;
};

// The "uid" claim of an access token as text; "" when it has no three parts
// or its payload is no JSON object.
std::string TesksafeUidOfToken(const std::string& accessToken);

class RuzTesksafeAgentClient final : public RuzTesksafeUtility,
                                     public RuzVpnObserverDelegate,
                                     public RuzMqttActionObserver,
                                     public std::enable_shared_from_this<RuzTesksafeAgentClient> {
public:
    static constexpr const char* kProgramAgentUrl = "http://127.0.0.1:10087";
    static constexpr int64_t kStartRetryMs = 30000;
    static constexpr int64_t kSetRetryMs = 30000;
    static constexpr int64_t kPollPauseMs = 5000;
    static constexpr int64_t kDeferMs = 1000;
    static constexpr int kMaxDeferrals = 30;

    // agentUrl: "http://127.0.0.1:10087" in the program; expectedUid: the
    // user the agent must run as (root).
    RuzTesksafeAgentClient(std::string agentUrl, int64_t expectedUid, std::shared_ptr<TesksafeHost> host);
    ~RuzTesksafeAgentClient() override;
    // Registers with the VPN facade, the MQTT utility (when one is given)
    // and the account-state notification.
    static std::shared_ptr<RuzTesksafeAgentClient> Make(std::string agentUrl, int64_t expectedUid,
                                                        std::shared_ptr<TesksafeHost> host,
                                                        std::shared_ptr<RuzMqttUtility> mqtt);
    // The same observing only the account state (tests call the VPN and
    // MQTT observer operations themselves).
    static std::shared_ptr<RuzTesksafeAgentClient> MakeDetached(std::string agentUrl, int64_t expectedUid,
                                                                std::shared_ptr<TesksafeHost> host);

    bool checkSafeStatus() override;
    void stopWithApplicationWillTerminate() override;
    std::string domain() const { return domain_; }

    void receiveMqttActionWithType(int64_t type, const Json::Value& response) override;
    void vynvpnStatusModify(int32_t status, int32_t errType) override;
    void memberArrUpdate(const VpnListItems& members) override;
    void _onAccountStateDidChange(const Json::Value& userInfo);

    // Read by tests.
    int startStatus() const { return start_status_; }
    int vpnStatus() const { return vpn_status_; }
    const TesksafePolicy& policy() const { return policy_; }

    void _start();
    void _stop();
    void _getConfig();

private:
    void applyConfig(const Json::Value& reply);
    void _setApi();
    void _unsetApi();
    void _startGetSafeInfo();
    void _getSafeInfo();
    void pollState(const std::string& path, const Json::Value& params);
    void _parseSafeInfoData(const std::string& data, const URLResponsePtr& response);
    void _reportThreat(const ThreatProcInfo& threat);
    void _doChangeTrust(bool trust, const std::string& md5);
    void apply(const TesksafeEffects& effects);
    void sendStart();
    HttpTaskPtr agentGet(const std::string& path, const Json::Value& params, HttpDataSuccess ok, HttpFailure failed);
    std::weak_ptr<RuzTesksafeAgentClient> weak() { return weak_from_this(); }
    void later(std::unique_ptr<Timer>& slot, void (RuzTesksafeAgentClient::*fn)(), int64_t ms);

    const std::string agent_url_;
    const int64_t expected_uid_;
    std::shared_ptr<TesksafeHost> host_;
    TesksafePolicy policy_;
    std::string domain_;
    int vpn_status_ = 0;
    int start_status_ = 0;  // 0 idle, 1 stopping, 2 running
    int deferrals_ = 0;
    uint64_t poll_generation_ = 0;
    HttpTaskPtr task_get_safe_info_;
    std::string network_id_;
    std::string member_;
    std::unique_ptr<Timer> start_timer_, set_timer_, poll_timer_, defer_timer_;
    NotificationToken account_token_;
};
