/*
 * Forwards pop-up requests to the dialog queue and feeds it the home pop-up advert. The fetch is
 * asynchronous: its answer is checked against the account and the clearing count taken at the
 * request, then turned into a type 4 request. That request's "id" carries the jump link and the
 * campaign as JSON, and the same value comes back on a click, so nothing about a shown advert is
 * kept here. The click rebuilds the campaign, records it and then opens the link. Pending
 * callbacks reach the object only through a weak handle on alive_.
 */
#include "app/messaging/dialog/ruz_dialog_ad_business.h"

#include "app/messaging/advert/advert_log.h"
#include "app/api/ruz_acc_mgr.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/messaging/advert/ruz_advert_link.h"
#include "app/shell/ruz_new_scence_manager.h"

namespace {

std::string AdTag() { return RuzDialogAdBusiness::kTag; }

}  // namespace

RuzDialogAdBusiness::RuzDialogAdBusiness()
    : dialog_(std::make_unique<CustomDialog>()),
      domainSource_([](int64_t type) { return ZovoDynamicDomainService::sharedInstance().getDomainForType(type); })
{
}

// alive_ is declared last and so destroyed first: a pending callback's lock() already fails when
// dialog_ goes.
RuzDialogAdBusiness::~RuzDialogAdBusiness() = default;

void RuzDialogAdBusiness::configureWithSuperView(QWidget* superView, QWidget* contentViewForInset)
{
    dialog_->configureWithSuperView(superView, this, contentViewForInset);
}

void RuzDialogAdBusiness::addDialogWithType(int64_t type, const Json::Value& args)
{
    dialog_->enqueueWithType(type, args);
}

void RuzDialogAdBusiness::clearDialogQueue()
{
    ++generation_;
    dialog_->clearQueue();
    // The window clears its pop-ups at sign-out and at a change of account:
    // the account's notice pop-up goes with them.
    if (RuzNewScenceManager::_findWindowSceneByIdentifier(kNoticeWindow)) RuzNewScenceManager::_closeWindow(kNoticeWindow);
}

bool RuzDialogAdBusiness::isInsetHtml5Showing() const { return dialog_->isInsetHtml5Showing(); }
void RuzDialogAdBusiness::onTabSwitch() { dialog_->onTabSwitch(); }

void RuzDialogAdBusiness::fetchAndShowMacHomePuwAdWithShouldFetch(std::function<bool()> shouldShow)
{
    // Asked once, before the request, and not again when the answer comes; an empty function
    // counts as a refusal.
    if (!shouldShow || !shouldShow()) return;
    auto acc = RuzAccMgr::shared();
    const std::string name = acc->accountName();
    const std::string token = acc->uidToken();
    if (!acc->isLogon() || name.empty() || token.empty()) return;
    const std::string host = domainSource_ ? domainSource_(kClientApiDomainType) : std::string();
    std::weak_ptr<RuzDialogAdBusiness*> weak = alive_;
    // Taken now and compared in showHomePuw: a clearDialogQueue in between makes the two numbers
    // differ.
    const uint64_t generation = generation_;
    ZovoAdvertisingMgr::shared()->getAdvWithKeyType(
        kHomePuwKeyType, name, token, host.empty() ? std::nullopt : std::optional<std::string>(host),
        [weak, name, generation](ZovoAdvertisingModelPtr campaign) {
            auto self = weak.lock();
            if (!self) return;
            (*self)->showHomePuw(campaign, name, generation);
        });
}

void RuzDialogAdBusiness::showHomePuw(const ZovoAdvertisingModelPtr& campaign, const std::string& account,
                                      uint64_t generation)
{
    if (!campaign) return;
    // The answer may come after a sign-out or a change of account: the
    // advert is only for the account it was asked for, while it is signed in.
    auto acc = RuzAccMgr::shared();
    // The number also catches a sign-out followed by a sign-in to the same account, where the
    // names would compare equal.
    if (generation != generation_ || !acc->isLogon() || acc->accountName() != account) {
        AdvertLogDebug(AdTag() + " 首页弹窗广告返回时账号已变更或已退出, 不展示 | userId=" + account);
        return;
    }
    const auto ad = campaign->advertisement();
    if (!ad || !ad->media) return;
    const std::string image = ad->media->media_url.value_or("");
    if (image.empty()) return;
    const std::string target = ad->target.value_or("");
    // A target other than the two below leaves the link empty: the image is still shown, but
    // customDialog ignores its click.
    bool internal = true;
    std::string jump;
    if (target == "_self") {
        jump = ad->track_url.value_or("");
    } else if (target == "_blank") {
        internal = false;
        jump = ad->track_url.value_or("");
    }
    Json::Value args(Json::objectValue);
    args["url"] = image;
    // Sizes go as text in image pixels, which a type 4 request shows at half: "720" x "380" gives
    // a 360 x 190 panel.
    args["width"] = std::to_string(ad->media->width);
    args["height"] = std::to_string(ad->media->height);
    args["id"] = clickInfo(jump, internal, campaign);
    dialog_->enqueueWithType(webAdv, args);
    AdvertLogDebug(AdTag() + " 首页弹窗广告加入弹窗队列 | image=" + image);
}

Json::Value RuzDialogAdBusiness::clickInfo(const std::string& jumpUrl, bool internal,
                                           const ZovoAdvertisingModelPtr& campaign)
{
    Json::Value id(Json::objectValue);
    id["jumpUrl"] = jumpUrl;
    id["internal"] = internal;
    // Without a campaign the key is missing, and customDialog then opens the link without
    // recording a click.
    if (campaign) id["adModel"] = campaign->toDictionary();
    return id;
}

ZovoAdvertisingModelPtr RuzDialogAdBusiness::campaignFromClickInfo(const Json::Value& adModel)
{
    ZovoAdvertisingModelPtr campaign = ZovoAdvertisingModel::modelWithDictionary(adModel);
    if (!campaign) return nullptr;
    // Not part of a reply, but of the record the request carried.
    campaign->userid = stringValueFromObject(adModel["userid"]);
    campaign->vpnid = stringValueFromObject(adModel["vpnid"]);
    return campaign;
}

void RuzDialogAdBusiness::customDialogDidClose(QWidget*) { AdvertLogDebug(AdTag() + " 弹窗已关闭"); }

void RuzDialogAdBusiness::customDialog(QWidget*, const Json::Value& didClickWith)
{
    // A request queued without an "id" arrives as null and ends here. The const lookups below give
    // null for a missing key, so each value's type is tested before use.
    if (!didClickWith.isObject()) return;
    const Json::Value& jump = didClickWith["jumpUrl"];
    const std::string jumpUrl = jump.isString() ? jump.asString() : std::string();
    if (jumpUrl.empty()) {
        AdvertLogInfo(AdTag() + " 广告点击忽略: jumpUrl 为空，不记录、不跳转");
        return;
    }
    const Json::Value& in = didClickWith["internal"];
    const bool internal = in.isBool() ? in.asBool() : true;
    const Json::Value& camp = didClickWith["campaign"];
    const bool pushed = camp.isBool() && camp.asBool();
    const std::string name = RuzAccMgr::shared()->accountName();
    // A click is recorded only if the request is not marked "campaign": true, carries its campaign
    // and an account name is known; the link opens either way.
    if (!pushed && didClickWith["adModel"].isObject() && !name.empty()) {
        if (ZovoAdvertisingModelPtr campaign = campaignFromClickInfo(didClickWith["adModel"])) {
            ZovoAdvertisingMgr::shared()->recordAdvertisementClick(campaign, name);
            AdvertLogDebug(AdTag() + " 广告点击已记录 | userId=" + name);
        }
    }
    std::weak_ptr<RuzDialogAdBusiness*> weak = alive_;
    RuzOpenAdvertLink(AdTag(), jumpUrl, internal, [weak](const Json::Value& args) {
        if (auto self = weak.lock()) (*self)->dialog_->enqueueWithType(insetHtml5, args);
    });
}
