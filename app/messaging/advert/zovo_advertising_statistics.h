// The per-account advert counters: for each advertisement how often it was
// picked for showing, how often it was clicked and when it was last shown.
// They live in the standard defaults suite under
// "ZovoAdvertisingStatistics_<user>", a dictionary from the decimal
// advertisement id to the typed archive of that advertisement's record, and
// survive restarts. An empty dictionary is never stored (its key goes).
// Called on the main queue; no lock of its own (the suite is thread-safe).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/storage/typed_archive.h"

struct ZovoAdvertisingStatisticsModel {
    static constexpr const char* kArchiveClass = "ZovoAdvertisingStatisticsModel";

    ZovoAdvertisingStatisticsModel() = default;
    ZovoAdvertisingStatisticsModel(const std::optional<std::string>& userId, int64_t advertisementId)
        : user_id(userId.value_or("")), advertisement_id(advertisementId)
    {
    }
    static constexpr bool supportsSecureCoding() { return true; }
    void encodeWithCoder(typed_archive::Fields& out) const;
    // A missing user id reads as "".
    static ZovoAdvertisingStatisticsModel initWithCoder(const typed_archive::Reader& in);
    std::string archive() const;
    // Nothing (with `error`) for bytes that are no such record.
    static std::optional<ZovoAdvertisingStatisticsModel> unarchive(const std::string& bytes, std::string& error);

    std::string user_id;
    int64_t advertisement_id = 0;
    int64_t views_num = 0;
    int64_t clicks_num = 0;
    double last_show_time = 0;  // Unix seconds; 0: never shown
};

class Defaults;

class ZovoAdvertisingStatistics {
public:
    static constexpr const char* kKeyPrefix = "ZovoAdvertisingStatistics_";

    // The suite the counters live in: the standard one unless another is set
    // (a benchmark's suite in memory); null puts the standard one back.
    static void useDefaults(std::shared_ptr<Defaults> suite);
    static std::shared_ptr<Defaults> defaults();

    // Nothing for an empty user id.
    static std::optional<std::string> storageKeyForUser(const std::string& userId);
    // The stored dictionary; empty when none (or not a dictionary).
    static Json::Value loadUserStatisticsDictionary(const std::string& userId);
    // False for an empty user id; an empty dictionary removes the key.
    static bool saveUserStatisticsDictionary(const Json::Value& dictionary, const std::string& userId);

    static void incrementViewsForAdvertisement(int64_t advertisementId, const std::string& userId);
    static void incrementClicksForAdvertisement(int64_t advertisementId, const std::string& userId);
    static std::optional<ZovoAdvertisingStatisticsModel> statisticsForAdvertisement(int64_t advertisementId,
                                                                                    const std::string& userId);
    // The same lookup in a dictionary loaded once (a selection over many
    // advertisements); a damaged entry goes through the lookup above, which
    // clears it.
    static std::optional<ZovoAdvertisingStatisticsModel> statisticsForAdvertisementInDictionary(
        const Json::Value& dictionary, int64_t advertisementId, const std::string& userId);
    static std::vector<ZovoAdvertisingStatisticsModel> allStatisticsModelsForUser(const std::string& userId);
    static void clearStatisticsForAdvertisement(int64_t advertisementId, const std::string& userId);
    static void clearAllStatisticsForUser(const std::string& userId);
    // Every user's key; other keys stay.
    static void clearAllStatistics();
    // The list's numbers above 0; other elements are skipped.
    static void clearStatisticsForAdvertisementIds(const Json::Value& ids, const std::string& userId);
    // Fresh records (counters 0, last shown now) for the list's numbers above 0.
    static void clearStatisticsAndResetLastShowTimeForAdvertisementIds(const Json::Value& ids,
                                                                      const std::string& userId);
    static void clearStatisticsAndResetLastShowTimeForAdvertisementIds(const std::vector<int64_t>& ids,
                                                                      const std::string& userId);
};
