#include "app/messaging/dialog/ruz_dialog_ad_business.h"

#include "app/foundation/logger/logger_protocol.h"

RuzDialogAdBusiness::RuzDialogAdBusiness() : dialog_(std::make_unique<CustomDialog>()) {}
RuzDialogAdBusiness::~RuzDialogAdBusiness() = default;

void RuzDialogAdBusiness::configureWithSuperView(QWidget* superView, QWidget* contentViewForInset)
{
    dialog_->configureWithSuperView(superView, this, contentViewForInset);
}

void RuzDialogAdBusiness::addDialogWithType(int64_t type, const Json::Value& args)
{
    dialog_->enqueueWithType(type, args);
}

void RuzDialogAdBusiness::clearDialogQueue() { dialog_->clearQueue(); }
bool RuzDialogAdBusiness::isInsetHtml5Showing() const { return dialog_->isInsetHtml5Showing(); }
void RuzDialogAdBusiness::onTabSwitch() { dialog_->onTabSwitch(); }

void RuzDialogAdBusiness::fetchAndShowMacHomePuwAdWithShouldFetch(std::function<bool()>)
{
    if (auto l = Logger::logger()) l->logDebug("[CustomDialogAdBusiness] no home pop-up advert in this build");
}

void RuzDialogAdBusiness::customDialogDidClose(QWidget*)
{
    if (auto l = Logger::logger()) l->logDebug("[CustomDialogAdBusiness] dialog closed");
}

void RuzDialogAdBusiness::customDialog(QWidget*, const Json::Value& didClickWith)
{
    if (auto l = Logger::logger())
        l->logDebug("[CustomDialogAdBusiness] advert clicked, id " + didClickWith.toStyledString());
}
