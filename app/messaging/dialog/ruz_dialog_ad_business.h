// The main window's pop-up business object: it owns the window's dialog
// queue, configures it with the window's views, is its delegate, and
// forwards every request of the application to it. The home pop-up advert
// and the advert click counting join it with the advertising views.
#pragma once

#include <memory>

#include "app/messaging/dialog/custom_dialog.h"
#include "app/shell/neighbours/window_neighbours.h"

class RuzDialogAdBusiness final : public CustomDialogAdBusiness, public CustomDialogDelegate {
public:
    RuzDialogAdBusiness();
    ~RuzDialogAdBusiness() override;

    void configureWithSuperView(QWidget* superView, QWidget* contentViewForInset) override;
    void addDialogWithType(int64_t type, const Json::Value& args) override;
    void clearDialogQueue() override;
    bool isInsetHtml5Showing() const override;
    void onTabSwitch() override;
    void fetchAndShowMacHomePuwAdWithShouldFetch(std::function<bool()> shouldShow) override;

    void customDialogDidClose(QWidget* view) override;
    void customDialog(QWidget* view, const Json::Value& didClickWith) override;

    CustomDialog* dialog() const { return dialog_.get(); }

private:
    std::unique_ptr<CustomDialog> dialog_;
};
