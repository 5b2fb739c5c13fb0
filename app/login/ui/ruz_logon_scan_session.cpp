/*
 * Turns the QR reply, the socket's messages and the one-second ticks into small outcome values,
 * and keeps the state they share: the stored reply, the last status, the seconds left and whether
 * counting runs. setSqrDic comes first, since it fills the reply that cancelTarget reads and
 * starts the countdown that tick runs down. handleMessage and handleClose then change the status
 * or the time left, which later calls act on.
 */
#include "app/login/ui/ruz_logon_scan_session.h"

#include <atomic>
#include <cctype>

#include "app/api/ruz_api_mgr.h"

namespace {
// One flag for the whole process, not per session object; atomic so that threads may read and set
// it.
std::atomic<bool> g_fetching{false};

std::string Lower(std::string s)
{
    // std::tolower is undefined for negative values, which bytes above 127 become where char is
    // signed.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

bool RuzLogonScanSession::fetchInFlight() { return g_fetching.load(); }
void RuzLogonScanSession::setFetchInFlight(bool inFlight) { g_fetching.store(inFlight); }

std::optional<int64_t> RuzLogonScanSession::integerOf(const Json::Value& v)
{
    if (v.isIntegral()) {
        if (v.isInt64()) return v.asInt64();
        return std::nullopt;  // beyond a signed 64-bit value
    }
    if (v.isDouble()) {
        const double d = v.asDouble();
        // The range keeps the cast defined, and NaN fails both comparisons. A fraction is cut
        // toward zero: 59.9 gives 59.
        if (d >= -9e15 && d <= 9e15) return int64_t(d);
        return std::nullopt;
    }
    if (v.isString()) {
        const std::string s = v.asString();
        // At most 18 characters stay below the 64-bit limit, so stoll cannot throw for range.
        if (s.empty() || s.size() > 18) return std::nullopt;
        size_t i = (s[0] == '-') ? 1 : 0;
        // A lone minus sign has no digits.
        if (i == s.size()) return std::nullopt;
        for (size_t k = i; k < s.size(); ++k)
            if (!std::isdigit(static_cast<unsigned char>(s[k]))) return std::nullopt;
        return std::stoll(s);
    }
    return std::nullopt;
}

// Numbers become decimal text, so a key sent as 42 reads "42"; other kinds give an empty text,
// which callers treat as absent.
std::string RuzLogonScanSession::textOf(const Json::Value& v)
{
    if (v.isString()) return v.asString();
    if (v.isIntegral()) return v.isInt64() ? std::to_string(v.asInt64()) : std::to_string(v.asUInt64());
    return "";
}

bool RuzLogonScanSession::isTrustedSocketUrl(const std::string& url)
{
    const std::string lower = Lower(url);
    if (lower.rfind("wss://", 0) != 0) return false;
    std::string rest = url.substr(6);
    const size_t end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    // Text before an "@" is user information, not the host, so such an address is refused.
    if (authority.empty() || authority.find('@') != std::string::npos) return false;
    for (char c : authority)
        if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c))) return false;
    // The host rule lives in the request layer, which is asked about an https address with the
    // same authority.
    return RuzApiMgr::isProviderUrl("https://" + authority + "/");
}

RuzLogonScanSession::ReplyOutcome RuzLogonScanSession::setSqrDic(const Json::Value& reply)
{
    // jsoncpp's member lookups fail on arrays and strings, hence the empty object.
    sqrDic_ = reply.isObject() ? reply : Json::Value(Json::objectValue);
    ReplyOutcome out;
    const std::string qrdata = textOf(sqrDic_.get("qrdata", Json::Value()));
    if (sqrDic_.isMember("qrdata") && !qrdata.empty()) {
        out.showImage = true;
        out.qrdata = qrdata;
        // A new code starts without the previous one's 403 or 504.
        socketStatusCode = 0;
    }
    const std::string wss = textOf(sqrDic_.get("wss", Json::Value()));
    const std::optional<int64_t> ttl = integerOf(sqrDic_.get("ttl", Json::Value()));
    if (!wss.empty() && ttl) {
        if (!isTrustedSocketUrl(wss)) {
            // The image outcome set above still stands; the countdown is left as it was.
            out.refusedSocket = true;
            return out;
        }
        out.openSocket = true;
        out.wss = wss;
        out.ttl = *ttl;
        sqrTimeout = *ttl;
        counting_ = true;
    }
    return out;
}

RuzLogonScanSession::MessageOutcome RuzLogonScanSession::handleMessage(const Json::Value& message,
                                                                      const std::string& visitorReason)
{
    MessageOutcome out;
    const Json::Value m = message.isObject() ? message : Json::Value(Json::objectValue);
    // A message without a usable status sets 0, replacing an earlier 403 that handleClose would
    // have seen.
    out.statusCode = integerOf(m.get("statuscode", Json::Value())).value_or(0);
    socketStatusCode = out.statusCode;
    if (out.statusCode == 200) {
        // Stops the countdown so that a later tick cannot overwrite 200 with 504.
        counting_ = false;
        out.logon = true;
    }
    const std::string reason = textOf(m.get("reason", Json::Value()));
    if (!reason.empty() && reason == visitorReason) {
        out.reason = MessageOutcome::Reason::kVisitorLink;
        out.reasonText = reason;
    } else if (!reason.empty()) {
        out.reason = MessageOutcome::Reason::kText;
        out.reasonText = reason;
    }
    return out;
}

bool RuzLogonScanSession::handleClose()
{
    // If still counting, the next tick goes to -1 and reports expiry.
    sqrTimeout = 0;
    return socketStatusCode == 403;
}

bool RuzLogonScanSession::tick()
{
    if (!counting_) return false;
    // A lifetime of 3 goes 2, 1, 0 and expires on the third tick; counting then stops, so expiry
    // is reported once.
    --sqrTimeout;
    if (sqrTimeout < 1) {
        counting_ = false;
        socketStatusCode = 504;
        return true;
    }
    return false;
}

std::optional<std::pair<std::string, std::string>> RuzLogonScanSession::cancelTarget() const
{
    const std::string key = textOf(sqrDic_.get("key", Json::Value()));
    const std::string domain = textOf(sqrDic_.get("wssdomain", Json::Value()));
    // Also covers a call before the first reply, when the stored object is still empty.
    if (key.empty() || domain.empty()) return std::nullopt;
    const std::string lower = Lower(domain);
    // "https://" is put in front of a bare domain; a plain http one is refused.
    if (lower.rfind("http", 0) == 0 && lower.rfind("https://", 0) != 0) return std::nullopt;
    return std::make_pair(domain, key);
}
