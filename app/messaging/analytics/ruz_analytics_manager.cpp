/*
 * Starts the reporting package with the track address and turns screen clicks into events for it.
 * appLaunchConfig() resolves the address in the background and then starts the reporter on the
 * main queue. sensorsClickScreen() does not wait for that: it hands its event to the reporter at
 * once, and the reporter holds it until the start.
 */
#include "app/messaging/analytics/ruz_analytics_manager.h"

#include "app/api/api_log.h"
#include "app/api/base_http_request_mgr.h"
#include "app/api/ruz_acc_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/messaging/mqtt/ruz_mqtt_push_fields.h"

namespace {

constexpr const char* kGlueTag = "[Analytics] ";

}  // namespace

std::shared_ptr<RuzAnalyticsGlue> RuzAnalyticsGlue::defaultManager()
{
    static std::shared_ptr<RuzAnalyticsGlue> glue = create(RuzAnalyticsReporter::shared());
    return glue;
}

std::shared_ptr<RuzAnalyticsGlue> RuzAnalyticsGlue::create(std::shared_ptr<RuzAnalyticsReporter> reporter)
{
    // The constructor is private, which rules out std::make_shared here.
    return std::shared_ptr<RuzAnalyticsGlue>(new RuzAnalyticsGlue(std::move(reporter)));
}

void RuzAnalyticsGlue::appLaunchConfig()
{
    // Only a weak pointer travels through the two queue hops, so a lookup still running does not
    // keep the reporter alive; if it is gone by then, the start is skipped.
    std::weak_ptr<RuzAnalyticsReporter> weak = reporter_;
    // The host may come from the dynamic-domain service: the address is
    // looked up off the main queue and the package started back on it.
    GlobalQueue().Async([weak] {
        RuzApiMgr::_buildFullUrlWithPath(kTrackPath, [weak](const std::string& url) {
            MainQueue::Async([weak, url] {
                auto reporter = weak.lock();
                if (!reporter) return;
                RuzAnalyticsReporter::Config config;
                config.serverUrl = url;
                config.enableJavaScriptBridge = true;
                if (reporter->startWithConfig(config))
                    ApiLogInfo(std::string(kGlueTag) + "started, track address " + BaseHttpRequestMgr::maskUrl(url));
            });
        });
    });
}

Json::Value RuzAnalyticsGlue::clickProperties(const std::string& page, const std::string& eleName,
                                              const std::string& eleContent)
{
    // The account is read at the moment of the click, so an event queued before a sign-out keeps
    // its user. Without account data, or with an empty id, the key is absent rather than "".
    Json::Value p(Json::objectValue);
    std::string userid;
    if (RuzAccApiDataPtr data = RuzAccMgr::shared()->apiData()) userid = data->accountModel.userid;
    if (!userid.empty()) p["userid"] = userid;
    if (!page.empty()) p["client_page"] = page;
    if (!eleName.empty()) p["action"] = eleName;
    if (!eleContent.empty()) p["value"] = eleContent;
    p["client_name"] = kClientName;
    p["client_version"] = RuzAppBuildInfo::configVersion();
    return p;
}

void RuzAnalyticsGlue::sensorsClickScreen(const std::string& page, const std::string& eleName,
                                          const std::string& eleContent)
{
    // Built once, so the logged text shows the same properties that were queued.
    const Json::Value properties = clickProperties(page, eleName, eleContent);
    reporter_->track(kClickEvent, properties);
    ApiLogDebug(std::string(kGlueTag) + kClickEvent + " " + ruzmqtt::CompactText(properties));
}
