// What the advert screens' suites share: an advert manager that records
// each call and answers when the test says, an account manager whose
// account the test sets, and campaigns built as the advert service sends them.
#pragma once

#include <json/json.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/advertising/zovo_advertising_model.h"
#include "app/api/base_http_request_mgr.h"
#include "app/api/ruz_acc_mgr.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/testkit/neighbours/window_neighbour_fakes.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/widgets/tests/png_bytes.h"
#include "app/widgets/web_image_view.h"
#include "testing/httpserver/test_http_server.h"

namespace adverttest {

// "ZovoAdvertisingMgr getAdv <type> <user> <token> <domain or ->",
// "ZovoAdvertisingMgr cached <type> <user> <0|1>",
// "ZovoAdvertisingMgr click <advertisement id> <user>".
class AnsweringAdvertMgr final : public ZovoAdvertisingMgr {
public:
    explicit AnsweringAdvertMgr(std::shared_ptr<NeighbourJournal> j) : journal_(std::move(j)) {}
    using ZovoAdvertisingMgr::getAdvWithKeyType;
    void getAdvWithKeyType(int64_t keyType, const std::string& userId, const std::string& token,
                           const std::optional<std::string>& domain, ModelComplete complete) override
    {
        journal_->push_back("ZovoAdvertisingMgr getAdv " + std::to_string(keyType) + " " + userId + " " + token + " " +
                            domain.value_or("-"));
        if (holdAnswers)
            held.push_back(std::move(complete));
        else if (complete)
            complete(answer);
    }
    ZovoAdvertisingModelPtr getCachedAdvertisingForKeyType(int64_t keyType, const std::string& userId,
                                                           bool open) override
    {
        journal_->push_back("ZovoAdvertisingMgr cached " + std::to_string(keyType) + " " + userId + " " +
                            (open ? "1" : "0"));
        return cached;
    }
    bool hasCachedAdvertisingDataForKeyType(int64_t, const std::string&) override { return cached != nullptr; }
    void clearCacheForKeyType(int64_t, const std::string&) override {}
    void clearAllCacheForUser(const std::string&) override {}
    void clearAllCache() override {}
    void recordAdvertisementClick(const ZovoAdvertisingModelPtr& campaign, const std::string& userId) override
    {
        auto ad = campaign ? campaign->advertisement() : nullptr;
        journal_->push_back("ZovoAdvertisingMgr click " + (ad ? std::to_string(ad->advertisement_id) : "-") + " " +
                            userId);
    }
    // Answers the oldest held fetch.
    void answerHeld(ZovoAdvertisingModelPtr campaign)
    {
        if (held.empty()) return;
        auto complete = std::move(held.front());
        held.erase(held.begin());
        if (complete) complete(std::move(campaign));
    }

    ZovoAdvertisingModelPtr answer;
    ZovoAdvertisingModelPtr cached;
    bool holdAnswers = false;
    std::vector<ModelComplete> held;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};

class AdvertAccMgr final : public RuzAccMgr {
public:
    RuzAccLogonModelPtr logonModel() const override { return nullptr; }
    bool isZovoAccount() const override { return false; }
    int64_t accountState() const override { return state; }
    std::string apiaddress() const override { return "https://console.vynent.test"; }
    std::string userid() const override { return "77"; }
    void refreshLogonTokens(RefreshSuccess, RefreshFailure failed) override
    {
        if (failed) failed(600003, "no token", Json::Value());
    }
    void logoutWithCleanCache(bool, const std::string&) override { state = kLoggedOut; }
    std::string accountName() const override { return name; }
    std::string uidToken() const override { return token; }

    int64_t state = kLoggedIn;
    std::string name = "alice";
    std::string token = "uid-token-1";
};

// A campaign of one advertisement with one media, as a reply gives it.
inline ZovoAdvertisingModelPtr AdvertCampaign(int64_t id, const std::string& target, const std::string& mediaUrl,
                                              int64_t width = 720, int64_t height = 380,
                                              const std::string& trackUrl = "https://console.vynent.test/track/21")
{
    Json::Value media(Json::objectValue);
    media["media_id"] = Json::Int64(id * 100 + 1);
    media["media_url"] = mediaUrl;
    media["width"] = Json::Int64(width);
    media["height"] = Json::Int64(height);
    Json::Value ad(Json::objectValue);
    ad["advertisement_id"] = Json::Int64(id);
    ad["target"] = target;
    ad["track_url"] = trackUrl;
    ad["landing_url"] = trackUrl;
    ad["medias"].append(media);
    Json::Value c(Json::objectValue);
    c["is_valid"] = true;
    c["campaign_id"] = 302;
    c["type"] = "marketing";
    c["position"]["position_key"] = "RUZ_MAC_HOME_PUW";
    c["advertisements"].append(ad);
    auto campaign = ZovoAdvertisingModel::modelWithDictionary(c);
    if (campaign) campaign->userid = "alice";
    return campaign;
}

// The page engine's flags, read when it starts at the first page: software
// drawing, no sandbox for root, and no name but loopback.
inline void AdvertWebEngineFlags()
{
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS",
           "--disable-gpu --disable-gpu-compositing --disable-dev-shm-usage "
           "--host-resolver-rules=\"MAP * ~NOTFOUND,EXCLUDE 127.0.0.1\"",
           1);
}

// The loopback server of the advert pictures and pages, started: "/slow/..."
// never answers, "/wide/..." is a 720 x 190 blue picture, "/img/..." and
// "/adv/..." a 720 x 380 orange one, "/page/..." a dark page naming its path.
inline bool StartAdvertServer(zv_test::TestHttpServer& server, std::string& error)
{
    using zv_test::ScriptedReply;
    server.SetHandler([](const zv_test::ReceivedRequest& r) {
        auto under = [&r](const char* prefix) { return r.path.rfind(prefix, 0) == 0; };
        if (under("/slow/")) return ScriptedReply::Silent();
        if (under("/wide/")) return ScriptedReply::Make(200, PngBytes({720, 190}, QColor(55, 115, 245)), {}, "image/png");
        if (under("/img/") || under("/adv/"))
            return ScriptedReply::Make(200, PngBytes({720, 380}, QColor(245, 160, 55)), {}, "image/png");
        if (under("/page/"))
            return ScriptedReply::Make(200,
                                       "<html><body style='background:#1f1f1f;color:#eee;font-family:sans-serif;"
                                       "padding:28px 12px 0'><h2>会员活动 · Membership</h2><p>" +
                                           r.path + "</p></body></html>",
                                       {}, "text/html; charset=utf-8");
        return ScriptedReply::Make(404, "");
    });
    BaseHttpRequestMgr::defaultMgr().setTimeoutMsForTesting(10000);
    WebImageView::clearMemoryCacheForTesting();
    return server.Start(zv_test::TestHttpServer::Options(), error);
}

// The advert screens' neighbours, installed for a test's life: the answering
// advert manager, the account, the sign-on service and the web-page router,
// all writing into one journal.
struct AdvertNeighbours {
    AdvertNeighbours()
        : journal(std::make_shared<NeighbourJournal>()), ads(std::make_shared<AnsweringAdvertMgr>(journal)),
          acc(std::make_shared<AdvertAccMgr>()), sso(std::make_shared<RecordingZovoAuthService>(journal)),
          router(std::make_shared<RecordingWebPageRouter>(journal)), prevAds_(ZovoAdvertisingMgr::Install(ads)),
          prevAcc_(RuzAccMgr::install(acc)), prevSso_(ShellZovoAuthService::Install(sso)),
          prevRouter_(RuzWebPageRouter::Install(router))
    {
    }
    ~AdvertNeighbours()
    {
        ZovoAdvertisingMgr::Install(prevAds_);
        RuzAccMgr::install(prevAcc_);
        ShellZovoAuthService::Install(prevSso_);
        RuzWebPageRouter::Install(prevRouter_);
    }
    AdvertNeighbours(const AdvertNeighbours&) = delete;
    AdvertNeighbours& operator=(const AdvertNeighbours&) = delete;

    std::shared_ptr<NeighbourJournal> journal;
    std::shared_ptr<AnsweringAdvertMgr> ads;
    std::shared_ptr<AdvertAccMgr> acc;
    std::shared_ptr<RecordingZovoAuthService> sso;
    std::shared_ptr<RecordingWebPageRouter> router;

private:
    std::shared_ptr<ZovoAdvertisingMgr> prevAds_;
    std::shared_ptr<RuzAccMgr> prevAcc_;
    std::shared_ptr<ShellZovoAuthService> prevSso_;
    std::shared_ptr<RuzWebPageRouter> prevRouter_;
};

}  // namespace adverttest
