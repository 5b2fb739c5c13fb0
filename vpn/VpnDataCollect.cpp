/*
 * Gathers the timings, memory readings and outcome of one login and turns them into a JSON report.
 * Recording calls fill the items under m_mutex; upload has GetJson render them and hands the text
 * to the telemetry sink, and reset clears them for the next login. Methods that lock must not call
 * each other with the lock held, because std::mutex cannot be locked twice by one thread.
 * VpnDataCollectHttpUpload is a sink that sends the report with a newly made token.
 */
#include "vpn/VpnDataCollect.h"

#include <json/writer.h>

#include "base/base64.h"
#include "base/clock.h"
#include "base/reference.h"
#include "base/sha1.h"
#include "core/other/global.h"
#include "platform/sysinfo/sysinfo.h"
#include "vpn/machine_code.h"
#include "vpn/package_info.h"
#include "vpn/vpn_http_other.h"
#include "vpn/vpn_public_func.h"

// Ticks 1000 and 1500 give 500; if the phase then begins again at 2000 without an end, the result
// is 0. Because a bad pair is cleared, reading is also a write and needs the collector's lock.
// Rendering a report while TotalDuration has no end wipes its start, after which IsOpen returns
// false.
uint64_t VpnDataCollectTimeItem::Duration()
{
    // An end before its start (a phase ended, then begun again and never ended)
    // would otherwise wrap to an absurd figure.
    if (m_nFirst == 0 || m_nSecond == 0 || m_nSecond < m_nFirst) {
        Clear();
        return 0;
    }
    return static_cast<uint64_t>(m_nSecond - m_nFirst);
}

int VpnDataCollectUsedMemory::GetCurrentMemmory(long long& resident, long long& virtual_size)
{
    int64_t r = 0, v = 0;
    int err = zv::platform::SysInfo().ProcessMemory(r, v);
    if (err != 0) return err;
    resident = r;
    virtual_size = v;
    return 0;
}

void VpnDataCollectUsedMemory::SampleBefore()
{
    long long r = 0, v = 0;
    if (GetCurrentMemmory(r, v) != 0) return;
    m_nFirst = r;
    m_nVirtualBefore = v;
}

void VpnDataCollectUsedMemory::SampleAfter()
{
    long long r = 0, v = 0;
    if (GetCurrentMemmory(r, v) != 0) return;
    m_nSecond = r;
    m_nVirtualAfter = v;
}

void VpnDataCollectMgr::GetJson(Json::Value& out)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        out["result"] = m_nResult;
        out["reason"] = m_nReason;
    }
    out["uuid"] = CreateGuid();
}

void VpnDataCollectMgr::upload(const std::string& base_address, const std::string& topic)
{
    if (g_AppInfo.GetAppType() != 0) return;
    IVpnTelemetryUpload* sink = m_pTelemetry.load(std::memory_order_acquire);
    // Leaving before GetJson means that nothing is rendered and no time item is cleared by
    // Duration().
    if (!sink) return;
    Json::Value report(Json::objectValue);
    GetJson(report);
    sink->Upload(base_address, topic, Json::StyledWriter().write(report));
}

void VpnDataCollectMgr::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nResult = 0;
}

void VpnDataCollectLoginMgr::Init()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nMemberCount = 0;
        m_bQuic = false;
    }
    m_nApiCount.store(0, std::memory_order_relaxed);
    // Reopened last: the release store pairs with the acquire load in IsApiCountStopped, so a
    // thread that sees counting open again adds to the zeroed counter and its call is not wiped.
    m_bStopCount.store(false, std::memory_order_release);
}

void VpnDataCollectLoginMgr::reset()
{
    VpnDataCollectMgr::reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strLoginType.clear();
        m_strVpnServerAddr.clear();
        m_strUid.clear();
        for (VpnDataCollectTimeItem& t : m_items) t.Clear();
        for (VpnDataCollectUsedMemory& u : m_memory) u.Clear();
    }
    Init();
}

void VpnDataCollectLoginMgr::upload(const std::string& base_address)
{
    if (base_address.empty()) return;
    upload(base_address, kTopic);
}

void VpnDataCollectLoginMgr::GetJson(Json::Value& out)
{
    // Called before the lock is taken, because the base version locks m_mutex itself.
    VpnDataCollectMgr::GetJson(out);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto duration = [&](ETimeItem i) { return Json::UInt64(m_items[i].Duration()); };
    // Differences are signed: resident memory falling from 100 to 80 bytes is reported as -20.
    auto memory = [&](EMemoryItem i, const std::string& prefix) {
        const VpnDataCollectUsedMemory& u = m_memory[i];
        out[prefix + "_pram_after"] = Json::Int64(u.m_nSecond);
        out[prefix + "_pram_diff"] = Json::Int64(u.m_nSecond - u.m_nFirst);
        out[prefix + "_vram_after"] = Json::Int64(u.m_nVirtualAfter);
        out[prefix + "_vram_diff"] = Json::Int64(u.m_nVirtualAfter - u.m_nVirtualBefore);
    };
    out["login_type"] = m_strLoginType;
    out["total_duration"] = duration(TotalDuration);
    // The state decides how much is reported. A failed login stops here with result, reason, uuid,
    // login_type and total_duration; durations not read stay as they are until reset.
    if (m_nResult == StateFailed) return;
    out["uid"] = m_strUid;
    out["api_count"] = GetApiCount();
    out["api_duration"] = duration(ApiDuration);
    out["vpn_server_addr"] = m_strVpnServerAddr;
    out["support_quic"] = 0;
    memory(LoginMemory, "login");
    // StateNoNetwork ends after the login memory; StateComplete goes on with the server, member,
    // vnic and network figures.
    if (m_nResult == StateNoNetwork) return;
    out["login_vpn_server"] = duration(LoginVpnServer);
    out["load_member_duration"] = duration(LoadMemberDuration);
    out["member_count"] = static_cast<int>(m_nMemberCount);
    out["is_quic"] = m_bQuic ? 1 : 0;
    out["load_vnic"] = duration(LoadVnic);
    out["network_callback"] = duration(NetworkCallback);
    memory(VnicMemory, "vnic");
    memory(MemberMemory, "member");
}

void VpnDataCollectLoginMgr::Begin(ETimeItem item)
{
    // Also refuses TimeItemCount, which would index one past the end of m_items.
    if (item < 0 || item >= TimeItemCount) return;
    uint64_t now = ClockTickMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items[item].Begin(now);
}

void VpnDataCollectLoginMgr::End(ETimeItem item)
{
    if (item < 0 || item >= TimeItemCount) return;
    // Read before locking, as in Begin, so that a wait for the mutex does not lengthen the phase.
    // A repeated End replaces the earlier one.
    uint64_t now = ClockTickMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items[item].End(now);
}

void VpnDataCollectLoginMgr::SampleBefore(EMemoryItem item)
{
    if (item < 0 || item >= MemoryItemCount) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_memory[item].SampleBefore();
}

void VpnDataCollectLoginMgr::SampleAfter(EMemoryItem item)
{
    if (item < 0 || item >= MemoryItemCount) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_memory[item].SampleAfter();
}

bool VpnDataCollectLoginMgr::IsOpen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items[TotalDuration].Start() != 0;
}

void VpnDataCollectLoginMgr::SetLoginType(const std::string& type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strLoginType = type;
}

void VpnDataCollectLoginMgr::SetVpnServerAddr(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strVpnServerAddr = address;
}

void VpnDataCollectLoginMgr::SetUid(const std::string& uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strUid = uid;
}

void VpnDataCollectLoginMgr::SetMemberCount(uint32_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nMemberCount = count;
}

void VpnDataCollectLoginMgr::SetQuic(bool quic)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bQuic = quic;
}

void VpnDataCollectLoginMgr::SetState(EState state, int32_t error_code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nResult = state;
    if (state == StateFailed) m_nReason = error_code;
}

int32_t VpnDataCollectLoginMgr::GetState()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nResult;
}

int32_t VpnDataCollectLoginMgr::GetErrorCode()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nReason;
}

std::string MakeDataCollectToken(const std::string& device_id, int64_t unix_time, const std::string& key)
{
    // Spelled out by hand, spaces included, because these exact bytes are encoded and hashed. For
    // device "ab" and time 5 it is {"device_id": "ab", "time": 5}, 30 bytes, so b has 40
    // characters.
    const std::string doc = "{\"device_id\": \"" + device_id + "\", \"time\": " + std::to_string(unix_time) + "}";
    const std::string b = Base64Encode(doc);
    common::Cryptography::SHA sha;
    // The two feeds hash b and key as if joined. The key enters the digest only and does not
    // appear in the token text.
    sha.feed(b);
    sha.feed(key);
    unsigned char digest[common::Cryptography::SHA::kDigestSize] = {};
    sha.binary(digest, sizeof digest);
    // The explicit length is needed because a raw digest can contain zero bytes. Its 20 bytes give
    // 28 characters, so the text joined below has 5 + 40 + 1 + 28 = 74 in the example and the
    // token 100, with padding.
    const std::string d = Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    return Base64Encode("SHA1:" + b + ";" + d);
}

std::string GetDataCollecToken()
{
    // The clock is read on each call, so a token carries the moment it was made; Upload asks for a
    // new one per report.
    return MakeDataCollectToken(MachineCode::GetMachineCode(), ClockUnixSeconds(), GetGlobalString(g_strCollectKey));
}

void VpnDataCollectHttpUpload::Upload(const std::string& base_address, const std::string& topic,
                                      const std::string& body)
{
    CRefObj<CHttpDataCollect> request(new CHttpDataCollect(GetDataCollecToken(), body));
    request->SetURL(base_address, topic);
    request->http_call();
}

VpnDataCollectHttpUpload& VpnDataCollectHttpUpload::Instance()
{
    // Lives until the process exits, which suits SetTelemetry, since that keeps the pointer
    // without owning it.
    static VpnDataCollectHttpUpload instance;
    return instance;
}
