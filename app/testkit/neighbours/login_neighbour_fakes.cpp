/*
 * Adds a line to the shared journal as each recorded call arrives, before any answer is queued, so
 * the journal holds the order of calls and not of callbacks. Registering an MQTT observer and
 * dispatching to observers leave no line.
 */
#include "app/testkit/neighbours/login_neighbour_fakes.h"

#include "app/foundation/runtime/dispatch.h"

void RecordingAnalyticsManager::appLaunchConfig()
{
    journal_->push_back("RUZAnalyticsManager appLaunchConfig");
}

void RecordingAnalyticsManager::sensorsClickScreen(const std::string& page, const std::string& eleName,
                                                   const std::string& eleContent)
{
    journal_->push_back("RUZAnalyticsManager click " + page + "|" + eleName + "|" + eleContent);
}

void RecordingMessageDB::createMessageTable()
{
    journal_->push_back("RuzMessageDB createMessageTable");
}

void RecordingMqttUtility::initializeClientidSuccess(ClientIdBlock success, FailedBlock failed)
{
    journal_->push_back("RuzMqttUtility initializeClientid");
    if (failCode) {
        // Copied now, as the answer runs later from the main queue: changing failCode or
        // destroying the fake in between does not affect it.
        const int64_t code = *failCode;
        MainQueue::Async([failed, code] {
            if (failed) failed(code, "mqtt client id failed", Json::Value());
        });
        return;
    }
    // An unset clientId still goes to the success block, as a success without an id; failure takes
    // failCode.
    const std::optional<std::string> id = clientId;
    MainQueue::Async([success, id] {
        if (success) success(id);
    });
}

void RecordingMqttUtility::connectLogonVerifySessionWithAnonymous(bool anonymous)
{
    journal_->push_back(std::string("RuzMqttUtility connectLogonVerifySession anonymous=") + (anonymous ? "1" : "0"));
}

void RecordingMqttUtility::disconnectLogonVerifySession()
{
    journal_->push_back("RuzMqttUtility disconnectLogonVerifySession");
}

void RecordingMqttUtility::addWeakObserver(std::weak_ptr<RuzMqttActionObserver> observer)
{
    observers_.push_back(std::move(observer));
}

void RecordingMqttUtility::dispatch(int64_t type, const Json::Value& response)
{
    // Expired observers are passed over but stay in the list, and one added twice is called twice.
    for (const auto& weak : observers_)
        if (auto o = weak.lock()) o->receiveMqttActionWithType(type, response);
}

void RecordingWebPageRouter::openInExternalBrowser(const std::optional<std::string>& url)
{
    journal_->push_back("RuzWebPageRouter open " + (url ? *url : std::string("-")));
}

void RecordingUpgradeManager::queryVersionUpgrade(const Json::Value&)
{
    journal_->push_back("RuzUpgradeManager queryVersionUpgrade");
}
