// The process-wide slots of the service layer's seams and their stand-ins.
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/seam.h"
#include "app/service/seams/ruz_devop_channel_api.h"
#include "app/service/seams/ruz_tesksafe_utility.h"
#include "app/service/seams/service_ui_host.h"

namespace {

// A function-local static is built on first use, so a maker can be installed during another file's
// static initialisation without depending on the order of the two.
std::function<std::shared_ptr<RuzTesksafeUtility>()>& TesksafeMaker()
{
    static std::function<std::shared_ptr<RuzTesksafeUtility>()> maker;
    return maker;
}

SeamSlot<RuzTesksafeUtility>& TesksafeSlot()
{
    static SeamSlot<RuzTesksafeUtility> slot([] {
        // The maker is read when this lambda runs, not when the slot is built, so creating the
        // slot does not yet fix which client is made.
        const auto& maker = TesksafeMaker();
        std::shared_ptr<RuzTesksafeUtility> made = maker ? maker() : nullptr;
        // A missing maker and a maker that returns null end alike: the base class is used, whose
        // `checkSafeStatus()` answers true.
        return made ? made : std::make_shared<RuzTesksafeUtility>();
    });
    return slot;
}

SeamSlot<ServiceUiHost>& UiSlot()
{
    static SeamSlot<ServiceUiHost> slot([] { return std::make_shared<ServiceUiHost>(); });
    return slot;
}

SeamSlot<RuzDevopChannelApi>& DevopSlot()
{
    // Unlike the other two defaults this one is not inert: the base class passes the call on to
    // the request pipeline, so a test must install its fake before the first call.
    static SeamSlot<RuzDevopChannelApi> slot([] { return std::make_shared<RuzDevopChannelApi>(); });
    return slot;
}

}  // namespace

std::shared_ptr<RuzTesksafeUtility> RuzTesksafeUtility::defaultManager() { return TesksafeSlot().Get(); }
void RuzTesksafeUtility::InstallMaker(std::function<std::shared_ptr<RuzTesksafeUtility>()> maker)
{
    // Assigned without a lock, so it has to be done before another thread can reach
    // `defaultManager()`.
    TesksafeMaker() = std::move(maker);
}
std::shared_ptr<RuzTesksafeUtility> RuzTesksafeUtility::Install(std::shared_ptr<RuzTesksafeUtility> u)
{
    return TesksafeSlot().Install(std::move(u));
}

std::shared_ptr<ServiceUiHost> ServiceUiHost::shared() { return UiSlot().Get(); }
std::shared_ptr<ServiceUiHost> ServiceUiHost::Install(std::shared_ptr<ServiceUiHost> h)
{
    return UiSlot().Install(std::move(h));
}

// The confirm callback is dropped and never run, so a caller must not count on an answer while no
// host is installed.
void ServiceUiHost::presentAlert(const std::string& title, const std::string&, const std::string&,
                                 const std::string&, std::function<void()>)
{
    RuzLogManager::Info("[ServiceUiHost] no main window for the alert: " + title);
}
void ServiceUiHost::presentAlertWithCancel(const std::string& title, const std::string& message,
                                           const std::string& cancelTitle, const std::string& confirmTitle,
                                           std::function<void()> confirm, std::function<void()>)
{
    // `presentAlert` is virtual, so a host that overrides only that one still shows this alert
    // through its own version, with its confirm action intact.
    presentAlert(title, message, cancelTitle, confirmTitle, std::move(confirm));
}
void ServiceUiHost::presentMessage(const std::string& title, const std::string&, const std::string&)
{
    RuzLogManager::Info("[ServiceUiHost] no main window for the message: " + title);
}
bool ServiceUiHost::isPresentingAlert() { return true; }
bool ServiceUiHost::canPresentAlert() { return true; }
void ServiceUiHost::openAuthServer() { RuzLogManager::Info("[ServiceUiHost] no window manager for openAuthServer"); }
void ServiceUiHost::openDnsGuid() { RuzLogManager::Info("[ServiceUiHost] no scene manager for openDnsGuid"); }
// Does nothing and logs nothing, so progress calls need not be paired while no host is installed.
void ServiceUiHost::showProgressWithMessage(const std::string&) {}
void ServiceUiHost::hideProgress() {}

std::shared_ptr<RuzDevopChannelApi> RuzDevopChannelApi::shared() { return DevopSlot().Get(); }
std::shared_ptr<RuzDevopChannelApi> RuzDevopChannelApi::Install(std::shared_ptr<RuzDevopChannelApi> a)
{
    return DevopSlot().Install(std::move(a));
}
