// One SIM card of a hardware box as the device-SIM answer lists it: its
// operator, package and traffic figures, and whether the box's owner may be
// offered a gift package or a trial for it.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

class RuzSimIccidInfo {
public:
    // From one SIM entry: texts (missing or null give none, numbers their
    // decimal text, other values their JSON text) and 64-bit numbers
    // (numbers as their integer, texts by their leading digits, anything
    // else 0). A value that is no dictionary leaves every field empty.
    static RuzSimIccidInfo initWithDictionary(const Json::Value& dict);

    // The card belongs to another user than the signed-in one: the entry
    // named a non-zero user id and the account's user id reads as another
    // number. The first form asks the account manager for its user id.
    bool isClaimTrialDisabled() const;
    bool isClaimTrialDisabled(const std::string& accountUserId) const;
    // A waiting package with none active, or a gift package the card's mode
    // allows to a card of the signed-in user.
    bool shouldShowSimGiftOffer() const;
    bool shouldShowSimGiftOffer(const std::string& accountUserId) const;

    // The mode in which no gift is offered.
    static constexpr int64_t kModeWithoutGift = 5;

    bool isGivePackage = false;
    // The entry carried "user_id" (not null), so `userId` is the card's.
    bool hasUserIdField = false;
    std::string iccid;
    int64_t userId = 0;
    int64_t type = 0;
    int64_t operatorType = 0;
    int64_t statusId = 0;
    int64_t realnameStatusId = 0;
    std::string usageFlow;
    std::string packageName;
    int64_t mode = 0;
    int64_t packageStartTime = 0;
    int64_t packageEndTime = 0;
    std::string totalFlow;
    int64_t pendingPackageCount = 0;

    bool operator==(const RuzSimIccidInfo&) const = default;
};
