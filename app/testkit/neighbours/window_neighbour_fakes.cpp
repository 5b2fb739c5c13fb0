/*
 * Stands in for the main window's login, sign-in, dialog and advertising neighbours. Calls become
 * journal lines, with JSON arguments kept to one line each, and answers come from public fields
 * the test fills in beforehand. Completions run inside the call itself, so a caller sees its
 * answer before the call returns. The OAuth fake writes no journal; it checks a callback address
 * against the pending state instead.
 */
#include "app/testkit/neighbours/window_neighbour_fakes.h"

#include "app/api/advertising/zovo_advertising_model.h"

namespace {
std::string Compact(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    // An empty indentation makes the writer leave out line breaks, so the JSON fits in one journal
    // entry.
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// The value of `name` in the query of `url` ("" when absent).
std::string QueryValue(const std::string& url, const std::string& name)
{
    // For "state" in "x?code=C&state=S", the rest is "code=C&state=S"; the first part ends at
    // index 6, the next starts at 7 and yields "S". Values come back as written, with no
    // percent-decoding.
    auto q = url.find('?');
    if (q == std::string::npos)
        return "";
    std::string rest = url.substr(q + 1);
    size_t pos = 0;
    // After a trailing "&", pos equals the size, which substr still accepts and answers with an
    // empty part.
    while (pos <= rest.size()) {
        size_t amp = rest.find('&', pos);
        std::string part = rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        // The "=" is part of the prefix, so "code" does not match "codec=1"; the first match wins.
        if (part.rfind(name + "=", 0) == 0)
            return part.substr(name.size() + 1);
        if (amp == std::string::npos)
            break;
        pos = amp + 1;
    }
    return "";
}
}  // namespace

void RecordingLoginFlowCoordinator::continueAfterOtpConfirmWithOtpCheckToken(const std::string& token)
{
    journal_->push_back("RuzLoginFlowCoordinator continueAfterOtpConfirm " + token);
}

std::optional<std::string> FakeOverseasOAuthService::codeFromCallbackURL(const std::string& url)
{
    if (url.rfind("x-zudadizudid-auth://oauth?", 0) != 0 || !pendingState)
        return std::nullopt;
    std::string code = QueryValue(url, "code");
    // A missing code or a wrong state leaves pendingState set, so the right callback can still
    // succeed afterwards.
    if (code.empty() || QueryValue(url, "state") != *pendingState)
        return std::nullopt;
    // Dropping the state makes the code single-use: the same address gives nullopt the second
    // time.
    pendingState.reset();
    return code;
}

void RecordingZovoAuthService::buildSSOURLWithTargetURL(const std::string& target, UrlBlock completion)
{
    journal_->push_back("RuzZovoAuthService buildSSOURL " + target);
    if (completion) completion(answer);
}

void RecordingDialogAdBusiness::configureWithSuperView(QWidget*, QWidget*)
{
    journal_->push_back("CustomDialogAdBusiness configure");
}

void RecordingDialogAdBusiness::addDialogWithType(int64_t type, const Json::Value& args)
{
    journal_->push_back("CustomDialogAdBusiness add " + std::to_string(type) + " " + Compact(args));
}

void RecordingDialogAdBusiness::clearDialogQueue() { journal_->push_back("CustomDialogAdBusiness clear"); }

void RecordingDialogAdBusiness::onTabSwitch() { journal_->push_back("CustomDialogAdBusiness onTabSwitch"); }

void RecordingDialogAdBusiness::fetchAndShowMacHomePuwAdWithShouldFetch(std::function<bool()> shouldShow)
{
    // The predicate runs here, before the line is written, so whatever it journals itself comes
    // first; a null one counts as 0.
    journal_->push_back(std::string("CustomDialogAdBusiness homeAd shouldShow=") +
                        (shouldShow && shouldShow() ? "1" : "0"));
}

void RecordingAdvertisingMgr::getAdvWithKeyType(int64_t keyType, const std::string& userId, const std::string&,
                                                const std::optional<std::string>& domain, ModelComplete complete)
{
    journal_->push_back("ZovoAdvertisingMgr getAdv " + std::to_string(keyType) + " " + userId + " " +
                        domain.value_or("-"));
    ZovoAdvertisingModelPtr campaign = answerModel;
    if (!campaign && answer.isObject()) {
        // Works on a copy, so the reshaping below never alters the test's `answer`.
        Json::Value d = answer;
        Json::Value ad = d["advertisement"];
        if (ad.isObject() && !d.isMember("advertisements")) {
            // Wraps single entries into lists: {"advertisement": {"media": M}} gains
            // "advertisements": [{"media": M, "medias": [M]}]. Lists the test supplied itself are
            // left as they are.
            if (ad["media"].isObject() && !ad.isMember("medias")) ad["medias"].append(ad["media"]);
            d["advertisements"].append(ad);
        }
        campaign = ZovoAdvertisingModel::modelWithDictionary(d);
    }
    // With neither answerModel nor an object in `answer`, the completion receives null.
    if (complete) complete(campaign);
}

ZovoAdvertisingModelPtr RecordingAdvertisingMgr::getCachedAdvertisingForKeyType(int64_t keyType,
                                                                                const std::string& userId,
                                                                                bool isOpenAdPersonalization)
{
    journal_->push_back("ZovoAdvertisingMgr cached " + std::to_string(keyType) + " " + userId + " " +
                        (isOpenAdPersonalization ? "1" : "0"));
    // The same campaign is returned for every key type and user.
    return cached;
}

void RecordingAdvertisingMgr::recordAdvertisementClick(const ZovoAdvertisingModelPtr& campaign,
                                                       const std::string& userId)
{
    auto ad = campaign ? campaign->advertisement() : nullptr;
    journal_->push_back("ZovoAdvertisingMgr click " + (ad ? std::to_string(ad->advertisement_id) : std::string("-")) +
                        " " + userId);
}
