#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/neighbours/neighbour_stand_ins.h"

#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/platform/seam.h"

namespace {

void Skipped(const std::string& what)
{
    if (auto log = Logger::logger())
        log->logInfo(what + ": no messaging layer in this build, skipped");
}

class InertAnalytics final : public RUZAnalyticsManager {
public:
    void appLaunchConfig() override { Skipped("[RUZAnalyticsManager] appLaunchConfig"); }
    void sensorsClickScreen(const std::string&, const std::string&, const std::string&) override {}
};

class InertMessageDB final : public RuzMessageDB {
public:
    void createMessageTable() override { Skipped("[RuzMessageDB] createMessageTable"); }
};

SeamSlot<RUZAnalyticsManager>& AnalyticsSlot()
{
    static SeamSlot<RUZAnalyticsManager> slot([] { return std::make_shared<InertAnalytics>(); });
    return slot;
}

SeamSlot<RuzMessageDB>& MessageDBSlot()
{
    static SeamSlot<RuzMessageDB> slot([] { return std::make_shared<InertMessageDB>(); });
    return slot;
}

}  // namespace

std::shared_ptr<RUZAnalyticsManager> RUZAnalyticsManager::shared() { return AnalyticsSlot().Get(); }
std::shared_ptr<RUZAnalyticsManager> RUZAnalyticsManager::Install(std::shared_ptr<RUZAnalyticsManager> m)
{
    return AnalyticsSlot().Install(std::move(m));
}

std::shared_ptr<RuzMessageDB> RuzMessageDB::shared() { return MessageDBSlot().Get(); }
std::shared_ptr<RuzMessageDB> RuzMessageDB::Install(std::shared_ptr<RuzMessageDB> db)
{
    return MessageDBSlot().Install(std::move(db));
}

void AppendMessagingNeighbourStandIns(std::vector<std::string>& out)
{
    if (dynamic_cast<InertAnalytics*>(RUZAnalyticsManager::shared().get())) out.push_back("RUZAnalyticsManager");
    if (dynamic_cast<InertMessageDB*>(RuzMessageDB::shared().get())) out.push_back("RuzMessageDB");
}
