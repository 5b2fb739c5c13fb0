// What the service layer shows through the shell: the main window's alert,
// the local-authorisation window, the DNS guide and the main window's progress
// indicator.
// The shell installs its host; until then nothing is shown (a line is logged).
#pragma once

#include <functional>
#include <memory>
#include <string>

class ServiceUiHost {
public:
    virtual ~ServiceUiHost() = default;

    static std::shared_ptr<ServiceUiHost> shared();
    static std::shared_ptr<ServiceUiHost> Install(std::shared_ptr<ServiceUiHost> host);

    // The standard two-button alert over the main window (no image, no check
    // box); on the main queue. Titles are texts already localised.
    virtual void presentAlert(const std::string& title, const std::string& message, const std::string& cancelTitle,
                              const std::string& confirmTitle, std::function<void()> confirm);
    // The same alert, `cancel` run when the user cancels it. A host that
    // does not override this shows the alert above and drops `cancel`.
    virtual void presentAlertWithCancel(const std::string& title, const std::string& message,
                                        const std::string& cancelTitle, const std::string& confirmTitle,
                                        std::function<void()> confirm, std::function<void()> cancel);
    // The one-button alert over the main window; its button only closes it.
    virtual void presentMessage(const std::string& title, const std::string& message, const std::string& confirmTitle);
    // Whether the main window presents an alert now. A host that cannot tell
    // answers true: an alert then counts as shown until its own buttons end it.
    virtual bool isPresentingAlert();
    // Whether the main window's view is loaded and in a window, so that an
    // alert can be shown over it.
    virtual bool canPresentAlert();
    // The local-authorisation window (the window manager's openAuthServer).
    virtual void openAuthServer();
    // The DNS guide window (the scene manager's openDnsGuid).
    virtual void openDnsGuid();
    virtual void showProgressWithMessage(const std::string& text);
    virtual void hideProgress();
};
