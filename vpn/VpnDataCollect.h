// The collector of one login's measurements: when the login and its phases
// began and ended (ticks of the process clock, base/clock.h), the process's
// memory before and after the phases, how many web-API calls it made until its
// network was up, and how it ended. When the login ends the client has it
// upload one report through the telemetry sink and then resets it.
//
// Recording points and uploads run on the client's main reactor; the web-API
// count is bumped from every thread that makes a request. Every item is
// guarded, so a reader on another thread sees whole values.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/singleton.h"
#include "vpn/vpn_telemetry.h"

class VpnDataCollectBase {
public:
    virtual ~VpnDataCollectBase() = default;
    std::string m_strName;
    int64_t m_nFirst = 0;
    int64_t m_nSecond = 0;
};

// First value: start tick, second: end tick (ms); 0 = not recorded.
class VpnDataCollectTimeItem : public VpnDataCollectBase {
public:
    void Begin(uint64_t tick) { m_nFirst = static_cast<int64_t>(tick); }
    void End(uint64_t tick) { m_nSecond = static_cast<int64_t>(tick); }
    uint64_t Start() const { return static_cast<uint64_t>(m_nFirst); }
    // End - start when both were recorded and in order; otherwise 0, and the
    // item is cleared so a half-recorded phase never counts in a later report.
    uint64_t Duration();
    void Clear() { m_nFirst = m_nSecond = 0; }
};

// First value: resident bytes before, second: resident bytes after; the
// virtual sizes beside them.
class VpnDataCollectUsedMemory : public VpnDataCollectBase {
public:
    // The process's resident and virtual size in bytes: 0, or the system error
    // with the outputs untouched.
    static int GetCurrentMemmory(long long& resident, long long& virtual_size);
    // A reading that fails leaves the values as they were.
    void SampleBefore();
    void SampleAfter();
    void Clear() { m_nFirst = m_nSecond = m_nVirtualBefore = m_nVirtualAfter = 0; }

    int64_t m_nVirtualBefore = 0;
    int64_t m_nVirtualAfter = 0;
};

class VpnDataCollectMgr {
public:
    virtual ~VpnDataCollectMgr() = default;
    virtual void Init() {}
    // "result", "reason" and a new "uuid" for every report.
    virtual void GetJson(Json::Value& out);
    // Only for the standard application (package type 0): renders the report
    // and hands it to the telemetry sink for base_address + "/analyse/" + topic.
    virtual void upload(const std::string& base_address, const std::string& topic);
    virtual void upload(const std::string& base_address) = 0;
    virtual void reset();

    // Where reports go; none (the default) drops them. Not owned.
    void SetTelemetry(IVpnTelemetryUpload* sink) { m_pTelemetry.store(sink, std::memory_order_release); }

protected:
    std::mutex m_mutex;  // every field of this object and of the derived collectors
    int32_t m_nResult = 0;
    int32_t m_nReason = 0;

private:
    std::atomic<IVpnTelemetryUpload*> m_pTelemetry{nullptr};
};

class VpnDataCollectLoginMgr : public VpnDataCollectMgr {
public:
    static constexpr const char* kTopic = "vynperflogintopic";

    enum ETimeItem : int {
        TotalDuration,       // "total_duration"
        ApiDuration,         // "api_duration"
        LoginVpnServer,      // "login_vpn_server"
        LoadMemberDuration,  // "load_member_duration"
        LoadVnic,            // "load_vnic"
        NetworkCallback,     // "network_callback"
        TimeItemCount
    };
    enum EMemoryItem : int { LoginMemory, VnicMemory, MemberMemory, MemoryItemCount };
    // How the login ended.
    enum EState : int32_t { StateComplete = 0, StateFailed = 1, StateNoNetwork = 2 };

    static VpnDataCollectLoginMgr* Instance() { return CSingleton_T<VpnDataCollectLoginMgr>::Instance(); }

    // Starts the figures of a new login: member count, web-API count, the
    // network-up flag and the QUIC flag to 0.
    void Init() override;
    void GetJson(Json::Value& out) override;
    // Nothing for an empty base address.
    void upload(const std::string& base_address) override;
    using VpnDataCollectMgr::upload;
    // Clears every item; the reason stays until the next failure writes it.
    void reset() override;

    // Stamps on the process clock.
    void Begin(ETimeItem item);
    void End(ETimeItem item);
    void SampleBefore(EMemoryItem item);
    void SampleAfter(EMemoryItem item);
    // The login measurement is open while the total duration has a start.
    bool IsOpen();

    void SetLoginType(const std::string& type);
    void SetVpnServerAddr(const std::string& address);
    void SetUid(const std::string& uid);
    void SetMemberCount(uint32_t count);
    void SetQuic(bool quic);
    // `error_code` is written only for StateFailed.
    void SetState(EState state, int32_t error_code = 0);
    int32_t GetState();
    int32_t GetErrorCode();

    // The network of the login is up: later calls no longer count.
    void StopApiCount() { m_bStopCount.store(true, std::memory_order_release); }
    bool IsApiCountStopped() const { return m_bStopCount.load(std::memory_order_acquire); }
    // Counts one web-API call while the login is still being made.
    void CountApiCall()
    {
        if (!IsApiCountStopped()) m_nApiCount.fetch_add(1, std::memory_order_relaxed);
    }
    int32_t GetApiCount() const { return m_nApiCount.load(std::memory_order_relaxed); }

private:
    std::string m_strLoginType;
    std::string m_strVpnServerAddr;
    std::string m_strUid;
    uint32_t m_nMemberCount = 0;
    bool m_bQuic = false;
    VpnDataCollectTimeItem m_items[TimeItemCount];
    VpnDataCollectUsedMemory m_memory[MemoryItemCount];
    std::atomic<int32_t> m_nApiCount{0};
    std::atomic<bool> m_bStopCount{false};
};

// The collect token of a report made at `unix_time` on the machine
// `device_id`: Base64("SHA1:" + B + ";" + D), where B is the Base64 text of
// {"device_id": "<device_id>", "time": <unix_time>} and D the Base64 text of
// SHA-1(B followed by `key`).
std::string MakeDataCollectToken(const std::string& device_id, int64_t unix_time, const std::string& key);
// The same for this machine, now, with the collect key setting.
std::string GetDataCollecToken();

// Where the daemon's reports go: a data-collect request to base_address +
// "/analyse/" + topic carrying the collect token, sent without waiting; its
// answer is not read.
class VpnDataCollectHttpUpload final : public IVpnTelemetryUpload {
public:
    void Upload(const std::string& base_address, const std::string& topic, const std::string& body) override;
    static VpnDataCollectHttpUpload& Instance();
};
