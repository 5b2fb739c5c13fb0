#include "app/shell/mainwindow/main_window_service_ui_host.h"

#include "app/foundation/runtime/dispatch.h"
#include "app/shell/mainwindow/main_window_services.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/widgets/ruz_alert.h"

namespace {
// Views change on the main queue only.
void OnMain(std::function<void()> job)
{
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
    OnMain([=] {
        RuzAlert::alertWithViewController(
            RuzMacMaintabViewController::main(), QImage(), QString::fromStdString(title),
            QString::fromStdString(message), QString(), QString::fromStdString(cancelTitle),
            QString::fromStdString(confirmTitle),
            [confirm](bool) {
                if (confirm) confirm();
            },
            nullptr);
    });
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
