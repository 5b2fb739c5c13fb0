/*
 * Carries requests from the service layer to the main window, whichever thread they come from.
 * Calls that show something go through OnMain, which runs them at once on the main queue and posts
 * them there otherwise, so a caller elsewhere returns before anything is visible. The two
 * questions about alerts need an immediate answer and therefore never post.
 */
#include "app/shell/mainwindow/main_window_service_ui_host.h"

#include "app/foundation/runtime/dispatch.h"
#include "app/shell/mainwindow/main_window_services.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/widgets/ruz_alert.h"

namespace {
// Views change on the main queue only.
void OnMain(std::function<void()> job)
{
    // Running at once on the main queue keeps the caller's order: an alert requested there is
    // presented before the next statement.
    if (MainQueue::IsCurrent())
        job();
    else
        MainQueue::Async(std::move(job));
}
}  // namespace

void MainWindowServiceUiHost::presentAlert(const std::string& title, const std::string& message,
                                           const std::string& cancelTitle, const std::string& confirmTitle,
                                           std::function<void()> confirm)
{
    presentAlertWithCancel(title, message, cancelTitle, confirmTitle, std::move(confirm), nullptr);
}

void MainWindowServiceUiHost::presentAlertWithCancel(const std::string& title, const std::string& message,
                                                     const std::string& cancelTitle, const std::string& confirmTitle,
                                                     std::function<void()> confirm, std::function<void()> cancel)
{
    // Captures by value, because the job may run after the caller's strings are gone.
    OnMain([=] {
        RuzAlert::alertWithViewController(
            RuzMacMaintabViewController::main(), QImage(), QString::fromStdString(title),
            QString::fromStdString(message), QString(), QString::fromStdString(cancelTitle),
            QString::fromStdString(confirmTitle),
            [confirm](bool) {
                // The alert passes a bool that the service callback does not take, and confirm may
                // be empty.
                if (confirm) confirm();
            },
            cancel);
    });
}

void MainWindowServiceUiHost::presentMessage(const std::string& title, const std::string& message,
                                             const std::string& confirmTitle)
{
    OnMain([=] {
        RuzAlert::alertWithViewController(RuzMacMaintabViewController::main(), QString::fromStdString(title),
                                          QString::fromStdString(message), QString::fromStdString(confirmTitle),
                                          nullptr);
    });
}

bool MainWindowServiceUiHost::isPresentingAlert()
{
    // Reading the window from another thread would race with its changes, so the base class
    // answers there.
    if (!MainQueue::IsCurrent()) return ServiceUiHost::isPresentingAlert();
    RuzMacMaintabViewController* main = RuzMacMaintabViewController::main();
    return main && qobject_cast<RuzAlert*>(main->presentedViewController()) != nullptr;
}

bool MainWindowServiceUiHost::canPresentAlert()
{
    if (!MainQueue::IsCurrent()) return ServiceUiHost::canPresentAlert();
    RuzMacMaintabViewController* main = RuzMacMaintabViewController::main();
    // A controller whose view is not loaded, or not yet in a window, has nowhere to show an alert.
    return main && main->isViewLoaded() && main->window() != nullptr;
}

void MainWindowServiceUiHost::openAuthServer()
{
    OnMain([] { MainWindowServices::shared()->openAuthServer(); });
}

void MainWindowServiceUiHost::openDnsGuid()
{
    OnMain([] { MainWindowServices::shared()->openDnsGuid(); });
}

void MainWindowServiceUiHost::showProgressWithMessage(const std::string& text)
{
    OnMain([text] { RuzMacMaintabViewController::main()->showProgressWithMessage(QString::fromStdString(text)); });
}

void MainWindowServiceUiHost::hideProgress()
{
    OnMain([] { RuzMacMaintabViewController::main()->hideProgress(); });
}
