// What the service layer shows goes to the main window: its alert and
// progress indicator, the local-authorisation window and the DNS guide.
#pragma once

#include "app/service/seams/service_ui_host.h"

class MainWindowServiceUiHost final : public ServiceUiHost {
public:
    void presentAlert(const std::string& title, const std::string& message, const std::string& cancelTitle,
                      const std::string& confirmTitle, std::function<void()> confirm) override;
    void presentAlertWithCancel(const std::string& title, const std::string& message, const std::string& cancelTitle,
                                const std::string& confirmTitle, std::function<void()> confirm,
                                std::function<void()> cancel) override;
    void presentMessage(const std::string& title, const std::string& message, const std::string& confirmTitle) override;
    // Both answer from the main window's state on the main queue; elsewhere
    // they cannot look, and answer as a host that cannot tell.
    bool isPresentingAlert() override;
    bool canPresentAlert() override;
    void openAuthServer() override;
    void openDnsGuid() override;
    void showProgressWithMessage(const std::string& text) override;
    void hideProgress() override;
};
