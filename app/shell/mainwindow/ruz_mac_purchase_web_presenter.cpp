/*
 * Turns a service domain into page addresses and opens the purchase page among them. The address
 * builders are plain string functions without shared state; the other addresses are only returned
 * to the caller. Opening runs in steps: the domain arrives through a callback, becomes an address
 * there, and the main window's controller loads it on the main queue.
 */
#include "app/shell/mainwindow/ruz_mac_purchase_web_presenter.h"

#include <QByteArray>

#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/shell/mainwindow/main_window_services.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/uikit/ns_localized.h"

std::string RuzMacPurchaseWebPresenter::normalisedDomain(const std::string& domain)
{
    std::string out = domain;
    if (out.rfind("http://", 0) != 0 && out.rfind("https://", 0) != 0)
        out = "https://" + out;
    // The page paths begin with "/", so a slash kept here would double it.
    if (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

std::string RuzMacPurchaseWebPresenter::personalCentreAddress(const std::string& domain,
                                                              std::optional<bool> subscribed)
{
    std::string address = normalisedDomain(domain) + "/clientH5/userInfo";
    // Tests whether a value is present, not whether it is true: false still adds
    // "?subscribed=false".
    if (subscribed)
        address += std::string("?subscribed=") + (*subscribed ? "true" : "false");
    return address;
}

std::string RuzMacPurchaseWebPresenter::purchaseAddress(const std::string& domain, bool renew)
{
    std::string address = normalisedDomain(domain) + "/clientH5/purchase";
    if (renew)
        address += "?openType=renew";
    return address;
}

std::optional<std::string> RuzMacPurchaseWebPresenter::recommendationAddress(const std::string& host,
                                                                             bool zovoAccount,
                                                                             const std::string& token)
{
    if (token.empty())
        return std::nullopt;
    // The token goes percent-encoded, so no character of it reads as a query separator.
    const QByteArray encoded = QByteArray::fromStdString(token).toPercentEncoding();
    // The host is joined as given, without normalisedDomain, so it must already carry its scheme
    // and no trailing slash. A token "a+b&c" is sent as "a%2Bb%26c".
    return host + "/clientH5/appPcHomePage?" + (zovoAccount ? "zovoToken=" : "uidToken=") + encoded.toStdString();
}

void RuzMacPurchaseWebPresenter::presentPurchasePageRenew(bool renew)
{
    MainWindowServices::shared()->getDomainSafeForType(
        kPersonalSdwanDomainType, [renew](const std::optional<std::string>& domain) {
            auto log = Logger::logger();
            if (!domain || domain->empty()) {
                if (log)
                    log->logWarning(std::string(kTag) + " L" + std::to_string(__LINE__) + " personal-sdwan 域名获取失败");
                MainQueue::Async([] { RuzMacMaintabViewController::main()->showMessage(NSLocalizedString("DOMAIN_FETCH_FAILED")); });
                return;
            }
            // Built before queuing because the block below outlives the borrowed domain reference;
            // it captures its own copy of the address.
            const std::string address = purchaseAddress(*domain, renew);
            if (log)
                log->logDebug(std::string(kTag) + " L" + std::to_string(__LINE__) + " 打开购买 H5 isRenew=" +
                              (renew ? "1" : "0") + " url=" + address);
            MainQueue::Async([address] { RuzMacMaintabViewController::main()->presentFullScreenH5WithURLString(address); });
        });
}
