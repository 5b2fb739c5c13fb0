// The main window's pop-up business object: it owns the window's dialog
// queue, configures it with the window's views, is its delegate, and
// forwards every request of the application to it. After a sign-in it
// fetches the home pop-up advert and queues its image (type 4); a click on
// an advert overlay is counted for the account and opens the advert's link,
// signed in as the inset page or in the browser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/api/advertising/zovo_advertising_model.h"
#include "app/messaging/dialog/custom_dialog.h"
#include "app/shell/neighbours/window_neighbours.h"

class RuzDialogAdBusiness final : public CustomDialogAdBusiness, public CustomDialogDelegate {
public:
    static constexpr const char* kTag = "[CustomDialogAdBusiness]";
    // The home pop-up's position ("RUZ_MAC_HOME_PUW").
    static constexpr int64_t kHomePuwKeyType = 7;
    // The client API's host kind of the dynamic domains.
    static constexpr int64_t kClientApiDomainType = 2;
    // The notice pop-up's window, closed with the queue.
    static constexpr const char* kNoticeWindow = "RuzMacAccountAdvViewController";

    RuzDialogAdBusiness();
    ~RuzDialogAdBusiness() override;

    void configureWithSuperView(QWidget* superView, QWidget* contentViewForInset) override;
    void addDialogWithType(int64_t type, const Json::Value& args) override;
    // Also forgets every home-advert fetch still in flight and closes the
    // notice pop-up.
    void clearDialogQueue() override;
    bool isInsetHtml5Showing() const override;
    void onTabSwitch() override;
    void fetchAndShowMacHomePuwAdWithShouldFetch(std::function<bool()> shouldShow) override;

    void customDialogDidClose(QWidget* view) override;
    void customDialog(QWidget* view, const Json::Value& didClickWith) override;

    CustomDialog* dialog() const { return dialog_.get(); }
    // The host of a region's client API (tests give their own).
    void setDomainSource(std::function<std::string(int64_t type)> source) { domainSource_ = std::move(source); }

    // The click information of a type 4 request and back.
    static Json::Value clickInfo(const std::string& jumpUrl, bool internal, const ZovoAdvertisingModelPtr& campaign);
    static ZovoAdvertisingModelPtr campaignFromClickInfo(const Json::Value& adModel);

private:
    void showHomePuw(const ZovoAdvertisingModelPtr& campaign, const std::string& account, uint64_t generation);

    std::unique_ptr<CustomDialog> dialog_;
    std::function<std::string(int64_t type)> domainSource_;
    // Moves on at every clearing: a fetch that answers later queues nothing.
    uint64_t generation_ = 0;
    std::shared_ptr<RuzDialogAdBusiness*> alive_ = std::make_shared<RuzDialogAdBusiness*>(this);
};
