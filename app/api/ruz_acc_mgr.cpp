#include "app/api/ruz_acc_mgr.h"

#include <mutex>
#include <vector>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/runtime.h"
#include "base/base64.h"
#include "base/json_util.h"

namespace {

// The payload (second part) of a JWT-style token, Base64 with or without
// padding, URL-safe or standard alphabet.
bool TokenClaims(const std::string& token, int64_t& issued, int64_t& expires)
{
    const size_t a = token.find('.');
    const size_t b = a == std::string::npos ? a : token.find('.', a + 1);
    if (b == std::string::npos || b - a - 1 == 0 || b - a - 1 > 16384) return false;
    std::string part = token.substr(a + 1, b - a - 1);
    for (char& c : part) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (part.size() % 4) part += '=';
    std::vector<char> out(base64_decoded_max(part.size()) + 1);
    size_t n = out.size();
    if (!base64_decode(part.data(), part.size(), out.data(), n)) return false;
    Json::Value claims;
    if (!ZvParseJson(std::string_view(out.data(), n), claims) || !claims.isObject()) return false;
    const Json::Value& iat = claims.isMember("isa") ? claims["isa"] : claims["iat"];
    const Json::Value& exp = claims["exp"];
    if (!iat.isNumeric() || !exp.isNumeric()) return false;
    issued = iat.asInt64();
    expires = exp.asInt64();
    return expires > issued;
}

class InertAccMgr final : public RuzAccMgr {
public:
    RuzAccLogonModelPtr logonModel() const override { return nullptr; }
    bool isZovoAccount() const override { return false; }
    int64_t accountState() const override { return kLoggedOut; }
    std::string apiaddress() const override { return ""; }
    std::string userid() const override { return ""; }
    void refreshLogonTokens(RefreshSuccess, RefreshFailure failed) override
    {
        if (failed) failed(600002, LocalizedString("VYNVPN_APIFACTORY_REFRESH_TOKEN_FAILE"), Json::Value());
    }
    void logoutWithCleanCache(bool, const std::string&) override {}
};

std::mutex g_mu;
std::shared_ptr<RuzAccMgr>& Slot()
{
    static std::shared_ptr<RuzAccMgr> s;
    return s;
}

}  // namespace

RuzAccTokenModel::RuzAccTokenModel(std::string access, int64_t received, std::string refresh)
    : access_token(std::move(access)), refresh_token(std::move(refresh)), received_unix_s(received)
{
}

bool RuzAccTokenModel::tokenAvailableAt(int64_t now) const
{
    int64_t issued = 0, expires = 0;
    if (access_token.empty() || !TokenClaims(access_token, issued, expires)) return false;
    return now < received_unix_s + (expires - issued) - 60;
}

bool RuzAccTokenModel::tokenAvailable() const
{
    return tokenAvailableAt(Runtime::Current()->WallClockMs() / 1000);
}

const std::string& RuzAccLogonModel::uidAccessToken() const
{
    static const std::string empty;
    return token ? token->access_token : empty;
}

const std::string& RuzAccLogonModel::zovoAccessToken() const
{
    static const std::string empty;
    return zovo_token ? zovo_token->access_token : empty;
}

std::string RuzAccLogonModel::description() const
{
    auto held = [](const std::string& t) { return t.empty() ? "none" : "held"; };
    return "<RuzAccLogonModel accountType=" + std::to_string(accountType) + " token=" + held(uidAccessToken()) +
           " zovo_token=" + held(zovoAccessToken()) + " logonSuccess=" + (logonSuccess ? "1" : "0") +
           " logonSuccessDate=" + (logonSuccessDate ? std::to_string(*logonSuccessDate) : "none") + ">";
}

std::shared_ptr<RuzAccMgr> RuzAccMgr::shared()
{
    std::lock_guard<std::mutex> g(g_mu);
    if (!Slot()) Slot() = std::make_shared<InertAccMgr>();
    return Slot();
}

std::shared_ptr<RuzAccMgr> RuzAccMgr::install(std::shared_ptr<RuzAccMgr> manager)
{
    std::lock_guard<std::mutex> g(g_mu);
    return std::exchange(Slot(), std::move(manager));
}
