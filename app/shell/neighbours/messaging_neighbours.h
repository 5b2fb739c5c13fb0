// What the shell asks of the messaging and advertising layer: the analytics
// reporting (the launch configuration and one click event per user action)
// and the message table of the message database. That layer installs its
// managers here, the program before its first window (nothing is installed
// until then); tests get the stand-ins and the recording fakes of
// app/testkit/neighbours/.
#pragma once

#include <memory>
#include <string>

class RUZAnalyticsManager {
public:
    virtual ~RUZAnalyticsManager() = default;
    static std::shared_ptr<RUZAnalyticsManager> shared();
    static std::shared_ptr<RUZAnalyticsManager> Install(std::shared_ptr<RUZAnalyticsManager> manager);

    // Starts the reporting package (the endpoint's "/track" address).
    virtual void appLaunchConfig() = 0;
    // One "ClientClick" event; empty parts are left out of it.
    virtual void sensorsClickScreen(const std::string& page, const std::string& eleName,
                                    const std::string& eleContent) = 0;
};

class RuzMessageDB {
public:
    virtual ~RuzMessageDB() = default;
    static std::shared_ptr<RuzMessageDB> shared();
    static std::shared_ptr<RuzMessageDB> Install(std::shared_ptr<RuzMessageDB> db);

    // Creates the message table when it does not exist.
    virtual void createMessageTable() = 0;
};
