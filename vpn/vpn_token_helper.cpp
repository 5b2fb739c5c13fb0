/*
 * Reads the middle part of a dotted token and judges by the local clock whether its access and
 * refresh tokens are still usable. Parse runs ReadPayload into a separate Payload and hands it to
 * Assign only on success, so a failed parse changes nothing. The time-out tests go through
 * ValidNowOrLog to ValidAt, which works on the received time, the token's own times and a margin
 * that the virtual IsZovoToken selects. Nothing here locks, so a shared helper needs its owner's
 * lock.
 */
#include "vpn/vpn_token_helper.h"

#include <climits>
#include <exception>

#include "base/clock.h"
#include "base/base64.h"
#include "base/json_util.h"
#include "base/logger/flogger.h"

namespace {

const char* const kClientTag = "[VpnTokenHelper]";
const char* const kZovoTag = "[VpnZovoTokenHelper]";

}  // namespace

bool VpnTokenHelper::ReadPayload(const std::string& token, const char* tag, bool full, Payload& out)
{
    // With "aaa.bbb.ccc" the dots are at 3 and 7, so three characters from position 4 are taken,
    // "bbb". With a single dot, as in "aaa.bbb", both searches find position 3 and everything
    // after it is the payload.
    size_t first = token.find('.');
    if (first == std::string::npos) {
        LOG_ERROR("%s parse token fail, the separator '.' is not found", tag);
        return false;
    }
    size_t last = token.rfind('.');
    std::string encoded = first == last ? token.substr(first + 1) : token.substr(first + 1, last - first - 1);
    // The whole payload is decoded, however long. A payload whose padding
    // was left off decodes to all of its bytes all the same.
    std::string bytes;
    (void)Base64Decode(encoded, bytes);
    // Anything from the first zero byte on is dropped before parsing, so trailing zero bytes do
    // not spoil the JSON.
    size_t zero = bytes.find('\0');
    if (zero != std::string::npos) bytes.resize(zero);

    Json::Value parsed;
    if (!ZvParseJson(bytes, parsed)) {
        LOG_ERROR("%s parse token fail", tag);
        return false;
    }
    // The JSON accessors throw when a value cannot be converted to the type asked for, for example
    // a text where "exp" should be a number; that ends as a failed parse.
    try {
        // Looked up through a const reference, a missing key reads as null and is not added. Null
        // gives an empty text or 0, so a payload without "exp" or "isa" still parses, and ValidAt
        // then calls it expired.
        const Json::Value& root = parsed;
        Payload p;
        p.ser = root["ser"].asString();
        p.isa = root["isa"].asUInt();
        p.exp = root["exp"].asUInt();
        if (full) {
            const Json::Value& ext = root["ext"];
            const Json::Value& id = ext["deviceid"];
            // "device_token" is the fallback when "deviceid" is absent or not a string.
            p.device_id = id.isString() ? id.asString() : ext["device_token"].asString();
            p.iss = root["iss"].asString();
            p.uid = root["uid"].asInt();
        }
        // Written only after every field was read, so an exception halfway leaves the caller's
        // payload alone.
        out = std::move(p);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("%s occur extioption while parse token : %s", tag, e.what());
        return false;
    }
}

bool VpnTokenHelper::ValidAt(uint64_t creation, uint64_t expiry, uint64_t isa, int64_t margin, int64_t now)
{
    constexpr uint64_t kSignedMax = static_cast<uint64_t>(INT64_MAX);
    if (creation == 0 || expiry == 0 || isa == 0) return false;
    // Checked before the casts below, which would otherwise turn such values negative.
    if (creation > kSignedMax || expiry > kSignedMax || isa > kSignedMax) return false;
    const int64_t c = static_cast<int64_t>(creation);
    const int64_t e = static_cast<int64_t>(expiry);
    const int64_t i = static_cast<int64_t>(isa);
    if (e <= i) return false;
    int64_t until = 0;
    // With creation 1000, isa 500, expiry 4100 and margin 120, until is 1000 + 3600 - 120 = 4480:
    // valid at 4480, expired at 4481.
    if (__builtin_add_overflow(c, e - i, &until) || __builtin_sub_overflow(until, margin, &until)) return false;
    return until >= now;
}

// Replaces every field, so nothing of an earlier token survives. After a short read the device id,
// iss and uid take the Payload defaults.
void VpnTokenHelper::Assign(const VpnTokenInfo& info, const Payload& p)
{
    m_tokenInfo = info;
    m_nExp = p.exp;
    m_strSer = p.ser;
    m_nIsa = p.isa;
    m_strDeviceId = p.device_id;
    m_strIss = p.iss;
    m_nUid = p.uid;
    m_bParsed = true;
}

bool VpnTokenHelper::Parse(const VpnTokenInfo& info)
{
    Payload p;
    if (!ReadPayload(info.strToken, kClientTag, true, p)) return false;
    Assign(info, p);
    LOG_INFO("[VpnTokenHelper] parse token success");
    return true;
}

bool VpnTokenHelper::IsTokenValidAt(int64_t now) const
{
    return ValidAt(m_tokenInfo.nCreateTime, m_nExp, m_nIsa, Margin(), now);
}

// The refresh expiry comes with the pair and not from the payload, but it is a server time too and
// is shifted by the same isa and creation time.
bool VpnTokenHelper::IsRefreshTokenValidAt(int64_t now) const
{
    return ValidAt(m_tokenInfo.nCreateTime, m_tokenInfo.nRefreshTimeout, m_nIsa, Margin(), now);
}

bool VpnTokenHelper::ValidNowOrLog(bool refresh, const char* what) const
{
    // One clock reading serves both the test and the log line, so the logged times explain the
    // verdict.
    const int64_t now = ClockUnixSeconds();
    if (refresh ? IsRefreshTokenValidAt(now) : IsTokenValidAt(now)) return true;
    LOG_INFO("%s is timeout, server time:%lld, %s:%lld, refresh expire time:%lld, create time:%lld, cur time:%lld",
             what, static_cast<long long>(m_nIsa), refresh ? "refresh token expire time" : "token expire time",
             static_cast<long long>(refresh ? m_tokenInfo.nRefreshTimeout : m_nExp),
             static_cast<long long>(m_tokenInfo.nRefreshTimeout), static_cast<long long>(m_tokenInfo.nCreateTime),
             static_cast<long long>(now));
    return false;
}

bool VpnTokenHelper::_IsTokenValid() { return ValidNowOrLog(false, "[VpnTokenHelper] token"); }

bool VpnTokenHelper::_IsRefreshTokenValid() { return ValidNowOrLog(true, "[VpnTokenHelper] refresh token"); }

// The test of m_bParsed gives an unparsed helper its own log line instead of a row of zero times.
bool VpnTokenHelper::IsTokenTimeout()
{
    if (!m_bParsed) {
        LOG_INFO("[VpnTokenHelper] token is not parsed in IsTokenTimeout");
        return true;
    }
    return !_IsTokenValid();
}

bool VpnTokenHelper::IsRefreshTokenTimeout()
{
    if (!m_bParsed) {
        LOG_INFO("[VpnTokenHelper] token is not parsed in IsRefreshTokenTimeout");
        return true;
    }
    return !_IsRefreshTokenValid();
}

uint32_t VpnTokenHelper::CalcRefreshInterval()
{
    if (!m_bParsed) {
        LOG_INFO("[VpnTokenHelper] token is not parsed in CalcRefreshInterval");
        return 0;
    }
    int64_t now = ClockUnixSeconds();
    if (!IsTokenValidAt(now)) {
        LOG_INFO("[VpnTokenHelper] token is timeout in CalcRefreshInterval");
        return 0;
    }
    // Valid, so every term is in range and the sum did not overflow.
    int64_t until = static_cast<int64_t>(m_tokenInfo.nCreateTime) +
                    (static_cast<int64_t>(m_nExp) - static_cast<int64_t>(m_nIsa)) - Margin();
    // Cannot wrap, because IsTokenValidAt has just shown until >= now for this same now. In the
    // last valid second the result is 0, the same as for an expired token.
    uint64_t left = static_cast<uint64_t>(until - now);
    // Clamped, since a plain cast would turn a very long validity into a short interval.
    return left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
}

void VpnTokenHelper::Clear()
{
    m_tokenInfo.clear();
    m_nExp = 0;
    m_strSer.clear();
    m_nIsa = 0;
    m_strDeviceId.clear();
    m_strIss.clear();
    m_nUid = 0;
    m_bParsed = false;
}

// Assign still sets the parsed flag, which CalcRefreshInterval, inherited unchanged, depends on.
bool VpnZovoTokenHelper::Parse(const VpnTokenInfo& info)
{
    Payload p;
    if (!ReadPayload(info.strToken, kZovoTag, false, p)) return false;
    Assign(info, p);
    LOG_INFO("[VpnZovoTokenHelper] parse token success");
    return true;
}

bool VpnZovoTokenHelper::IsTokenTimeout() { return !_IsTokenValid(); }

bool VpnZovoTokenHelper::IsRefreshTokenTimeout() { return !_IsRefreshTokenValid(); }

bool VpnZovoTokenHelper::_IsTokenValid() { return ValidNowOrLog(false, "[VpnZovoTokenHelper] zovo token"); }

bool VpnZovoTokenHelper::_IsRefreshTokenValid()
{
    return ValidNowOrLog(true, "[VpnZovoTokenHelper] refresh token");
}
