/*
 * Runs the small advert window: the user info supplies an image and a jump address, the image
 * fills the view, and a click on it goes to selectAdv. That counts the click where the rules of
 * countClick allow it, then hands the link to RuzOpenAdvertLink. An internal link that gets its
 * signed-on address comes back through a callback, which uses the installed presenter or else the
 * main window.
 */
#include "app/messaging/advert/ruz_mac_account_adv_view_controller.h"

#include "app/api/advertising/zovo_advertising_model.h"
#include "app/messaging/advert/advert_log.h"
#include "app/api/ruz_acc_mgr.h"
#include "app/messaging/advert/ruz_advert_link.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/widgets/view_categories.h"
#include "app/widgets/web_image_view.h"

namespace {

// One presenter shared by all these windows, returned by reference so that setInsetPresenter can
// replace it. While it is empty, inset pages go to the main window.
RuzAdvertInsetPresenter& InsetPresenter()
{
    static RuzAdvertInsetPresenter presenter;
    return presenter;
}

std::string TextOf(const Json::Value& v) { return v.isString() ? v.asString() : std::string(); }

std::string Tagged(int line, const std::string& text)
{
    return std::string(RuzMacAccountAdvViewController::kTag) + " L" + std::to_string(line) + " " + text;
}

}  // namespace

RuzMacAccountAdvViewController::RuzMacAccountAdvViewController(const Json::Value& userInfo)
    : RuzNewSceneBaseViewController(userInfo)
{
    // Looking up a key in a JSON value that is neither object nor null is an error in JsonCpp, so
    // other input is read as null and each field gets its fallback.
    const Json::Value& info = userInfo.isObject() ? userInfo : Json::Value::nullSingleton();
    url_ = TextOf(info["url"]);
    jumpUrl_ = TextOf(info["jumpUrl"]);
    const Json::Value& internal = info["internal"];
    // Accepts true or a non-zero number: 1 is internal, while 0, the string "1" and a missing
    // member all mean the browser.
    internal_ = internal.isBool() ? internal.asBool() : (internal.isNumeric() && internal.asDouble() != 0);
    adKeyType_ = integerValueFromObject(info["adKeyType"]);
}

RuzMacAccountAdvViewController* RuzMacAccountAdvViewController::initWithUserInfo(const Json::Value& userInfo)
{
    return new RuzMacAccountAdvViewController(userInfo);
}

void RuzMacAccountAdvViewController::viewDidLoad()
{
    RuzNewSceneBaseViewController::viewDidLoad();
    view()->setObjectName("RuzMacAccountAdvViewController");
    webImage_ = new WebImageView(view());
    webImage_->setObjectName("advNoticeImage");
    webImage_->setCursor(Qt::PointingHandCursor);
    webImage_->setGeometry(view()->rect());
    webImage_->show();
    webImage_->loadUrl(url_, true, true, nullptr);
    // The click handler holds a guarded pointer, so a click after this controller is gone does
    // nothing.
    QPointer<RuzMacAccountAdvViewController> self(this);
    addTarget(webImage_, [self] {
        if (self) self->selectAdv();
    });
}

void RuzMacAccountAdvViewController::viewDidLayoutSubviews()
{
    RuzNewSceneBaseViewController::viewDidLayoutSubviews();
    if (webImage_) webImage_->setGeometry(view()->rect());
}

void RuzMacAccountAdvViewController::catchNSWindowSuccess()
{
    RuzNewSceneBaseViewController::catchNSWindowSuccess();
    deskBridge()->hiddenWindowButton(kDeskButtonZoom);
    deskBridge()->hiddenWindowButton(kDeskButtonMinimise);
    deskBridge()->alertLocate(kDeskLocateLowerRight);
}

void RuzMacAccountAdvViewController::selectAdv()
{
    if (jumpUrl_.empty()) {
        AdvertLogInfo(Tagged(__LINE__, "广告点击忽略: jumpUrl 为空，不记录、不跳转"));
        return;
    }
    // Counting can give up for several reasons, but the link opens regardless. An advert without a
    // jump address has already returned, so it is never counted.
    countClick();
    // The presenter captures nothing of this window, as the sign-on answer may come after it has
    // closed.
    RuzOpenAdvertLink(kTag, jumpUrl_, internal_, [](const Json::Value& args) {
        if (InsetPresenter()) {
            InsetPresenter()(args);
            return;
        }
        // The inset page lives in the main window's content area: none before it is built.
        RuzMacMaintabViewController* main = RuzMacMaintabViewController::main();
        if (main->isViewLoaded())
            main->presentPromptDialogWithType(2, args);
        else
            AdvertLogWarning(std::string(kTag) + " 主窗口尚未加载, 内嵌页面不打开");
    });
}

void RuzMacAccountAdvViewController::setInsetPresenter(RuzAdvertInsetPresenter presenter)
{
    InsetPresenter() = std::move(presenter);
}

void RuzMacAccountAdvViewController::countClick()
{
    // Clicks are counted only for the notice position and only with an account name, since the
    // cached advert is looked up by both.
    if (adKeyType_ != kNoticeKeyType) return;
    const std::string name = RuzAccMgr::shared()->accountName();
    if (name.empty()) return;
    ZovoAdvertisingModelPtr cached =
        ZovoAdvertisingMgr::shared()->getCachedAdvertisingForKeyType(kNoticeKeyType, name, true);
    if (!cached) return;
    // The cached read picks again, and may have moved on since the pop-up
    // opened: only the advertisement whose image this window shows is counted.
    const auto ad = cached->advertisement();
    // A missing advert, media or media address becomes an empty string here. If the window shows
    // image A and the cache has moved on to B, the addresses differ and nothing is recorded, so B
    // doesn't gain a click made on A.
    const std::string shown = ad && ad->media && ad->media->media_url ? *ad->media->media_url : std::string();
    if (shown != url_) {
        AdvertLogDebug(Tagged(__LINE__, "MacNotice 广告已轮换, 点击不计: 当前广告的图片不是弹窗的图片"));
        return;
    }
    ZovoAdvertisingMgr::shared()->recordAdvertisementClick(cached, name);
    AdvertLogDebug(Tagged(__LINE__, "MacNotice 广告点击已记录"));
}
