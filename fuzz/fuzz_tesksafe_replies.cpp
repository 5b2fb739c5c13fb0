// links: app_security
// The endpoint-security agent's state reply and the account's
// terminal-security configuration: the input's first byte picks the reply's
// status, the rest up to a zero byte is the state body, what follows is a
// configuration. Both go through their readers and the policy (first and
// later configuration, the state, a trust change, the barrier): no crash, at
// most one alert per decision, a report only for a counted threat, "safe"
// leaving nothing known, and the barrier open whenever nothing counts.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/security/tesksafe/tesksafe_policy.h"

namespace {

void Require(bool ok)
{
    if (!ok) std::abort();
}

size_t Alerts(const TesksafeEffects& e)
{
    size_t n = 0;
    for (const auto& x : e) n += x.kind == TesksafeEffect::Kind::kOpenAlert;
    return n;
}

void CheckReports(const TesksafePolicy& p, const TesksafeEffects& e)
{
    for (const auto& x : e)
        if (x.kind == TesksafeEffect::Kind::kReport) Require(p.untrusted().count(x.threat.strPid) == 1);
    Require(Alerts(e) <= 1);
}

Json::Value ParseConfig(const std::string& text)
{
    Json::CharReaderBuilder b;
    b["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string errors;
    try {
        if (!r->parse(text.data(), text.data() + text.size(), &v, &errors)) return Json::Value();
    } catch (const std::exception&) {
        return Json::Value();
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const int64_t statuses[] = {200, 204, 299, 300, 404, 500, 0, 199};
    const int64_t status = statuses[data[0] % 8];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t zero = rest.find('\0');
    const std::string body = rest.substr(0, zero);
    const std::string config = zero == std::string::npos ? std::string() : rest.substr(zero + 1);

    TesksafeStateReply reply = ReadTesksafeStateReply(status, body);
    if (status < 200 || status > 299) Require(reply.kind == TesksafeStateReply::Kind::kIgnored);
    const std::optional<TesksafeConfig> c = ReadTesksafeConfig(ParseConfig(config));

    TesksafePolicy p;
    if (c) p.storeFirstPolicy(*c);
    TesksafeEffects e = p.applyState(reply);
    CheckReports(p, e);
    if (reply.kind == TesksafeStateReply::Kind::kSafe) Require(p.untrusted().empty() && !p.isPopup());
    if (c) {
        TesksafeConfig flipped = *c;
        flipped.enabled = !flipped.enabled;
        CheckReports(p, p.applyLaterPolicy(flipped));
        CheckReports(p, p.applyLaterPolicy(*c));
    }
    for (const auto& t : reply.threats) {
        CheckReports(p, p.changeTrust(true, t.strFileMd5));
        break;
    }
    TesksafeEffects barrier;
    const bool open = p.checkSafeStatus(barrier);
    Require(open == (p.isTrust() || !p.isSecurityPolicyEnable() || p.untrusted().empty()));
    Require(open == barrier.empty());
    p.stop();
    Require(p.untrusted().empty() && p.trusted().empty() && !p.isPopup());
    return 0;
}
