// The glue between the screens and the analytics reporting package: the
// launch starts the package with the track server's address (the request
// layer's host for "/track"), and each click a screen reports goes out as one
// "$ClientClick" event with the common properties ("userid" of the signed-in
// account, "client_name", "client_version"); empty parts are left out.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>

#include "app/messaging/analytics/ruz_analytics_reporter.h"
#include "app/shell/neighbours/messaging_neighbours.h"

class RuzAnalyticsGlue final : public RUZAnalyticsManager {
public:
    static constexpr const char* kClickEvent = "$ClientClick";
    static constexpr const char* kClientName = "TeskcnVyncnmacOS";
    static constexpr const char* kTrackPath = "/track";

    // The program's glue over the process-wide package.
    static std::shared_ptr<RuzAnalyticsGlue> defaultManager();
    // A glue over `reporter` (tests).
    static std::shared_ptr<RuzAnalyticsGlue> create(std::shared_ptr<RuzAnalyticsReporter> reporter);

    void appLaunchConfig() override;
    void sensorsClickScreen(const std::string& page, const std::string& eleName,
                            const std::string& eleContent) override;

    // The click's properties as they are sent.
    static Json::Value clickProperties(const std::string& page, const std::string& eleName,
                                       const std::string& eleContent);
    const std::shared_ptr<RuzAnalyticsReporter>& reporter() const { return reporter_; }

private:
    explicit RuzAnalyticsGlue(std::shared_ptr<RuzAnalyticsReporter> reporter) : reporter_(std::move(reporter)) {}
    std::shared_ptr<RuzAnalyticsReporter> reporter_;
};
