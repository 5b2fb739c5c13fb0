// The campaign records of the provider's advert service: one reply describes
// the campaign of one advert position (slot), with its candidate
// advertisements, their usage rules, their media and their hour timings.
// Reading is lenient: a value of the wrong kind becomes its field's default,
// a nested element of the wrong kind is skipped, and a factory given anything
// but a dictionary makes nothing. Each record has a typed-archive form that
// accepts only the expected classes per key, and a dictionary form (all
// fields) for callers that still take JSON.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/storage/typed_archive.h"

// The lenient conversions the advert records read with (the boolean and the
// text ones are the dynamic-domain models' own).
bool boolValueFromObject(const Json::Value& v);
std::optional<std::string> stringValueFromObject(const Json::Value& v);
// A number's integer part, a text's leading decimal integer (leading blanks
// and a sign allowed, 0 without digits), 0 for anything else; both saturate
// at the 64-bit limits.
int64_t integerValueFromObject(const Json::Value& v);

struct ZovoAdvertisingMediasModel;
struct ZovoAdvertisingRulesModel;
struct ZovoAdvertisingAdvertisementsModel;
struct ZovoAdvertisingPositionModel;
struct ZovoAdvertisingModel;
using ZovoAdvertisingMediasModelPtr = std::shared_ptr<ZovoAdvertisingMediasModel>;
using ZovoAdvertisingRulesModelPtr = std::shared_ptr<ZovoAdvertisingRulesModel>;
using ZovoAdvertisingAdvertisementsModelPtr = std::shared_ptr<ZovoAdvertisingAdvertisementsModel>;
using ZovoAdvertisingPositionModelPtr = std::shared_ptr<ZovoAdvertisingPositionModel>;
using ZovoAdvertisingModelPtr = std::shared_ptr<ZovoAdvertisingModel>;

struct ZovoAdvertisingMediasModel {
    static constexpr const char* kArchiveClass = "ZovoAdvertisingMediasModel";
    static ZovoAdvertisingMediasModelPtr modelWithDictionary(const Json::Value& v);
    void setPropertiesWithDictionary(const Json::Value& d);
    Json::Value toDictionary() const;
    static constexpr bool supportsSecureCoding() { return true; }
    void encodeWithCoder(typed_archive::Fields& out) const;
    static ZovoAdvertisingMediasModelPtr initWithCoder(const typed_archive::Reader& in, std::string& error);

    int64_t media_id = 0;
    std::optional<std::string> content_type;
    int64_t height = 0;
    int64_t banner_id = 0;
    int64_t width = 0;
    std::optional<std::string> media_url;
    int64_t position_id = 0;
};

// One usage rule; rules nest through `child`. Nesting deeper than
// kMaxRuleDepth is not read (a warning line), so no reply exhausts the stack.
struct ZovoAdvertisingRulesModel {
    static constexpr const char* kArchiveClass = "ZovoAdvertisingRulesModel";
    static constexpr int kMaxRuleDepth = 32;
    static ZovoAdvertisingRulesModelPtr modelWithDictionary(const Json::Value& v, int depth = 1);
    void setPropertiesWithDictionary(const Json::Value& d, int depth = 1);
    Json::Value toDictionary() const;
    static constexpr bool supportsSecureCoding() { return true; }
    void encodeWithCoder(typed_archive::Fields& out) const;
    static ZovoAdvertisingRulesModelPtr initWithCoder(const typed_archive::Reader& in, std::string& error,
                                                      int depth = 1);

    std::optional<std::string> condition;
    std::optional<std::string> value;
    std::optional<std::string> column;
    std::optional<std::string> type;
    std::vector<ZovoAdvertisingRulesModelPtr> child;
};

struct ZovoAdvertisingAdvertisementsModel {
    static constexpr const char* kArchiveClass = "ZovoAdvertisingAdvertisementsModel";
    static ZovoAdvertisingAdvertisementsModelPtr modelWithDictionary(const Json::Value& v);
    void setPropertiesWithDictionary(const Json::Value& d);
    Json::Value toDictionary() const;
    static constexpr bool supportsSecureCoding() { return true; }
    void encodeWithCoder(typed_archive::Fields& out) const;
    static ZovoAdvertisingAdvertisementsModelPtr initWithCoder(const typed_archive::Reader& in, std::string& error);

    int64_t root_id = 0;
    std::vector<ZovoAdvertisingRulesModelPtr> rules;
    std::optional<std::string> title;
    std::optional<std::string> expire_time;
    bool is_external = false;
    int64_t campaign_id = 0;
    int64_t group_id = 0;
    bool is_expired = false;
    // Day key -> 24-bit hour mask, as the reply gave it (null: none).
    Json::Value timings;
    std::optional<std::string> effective_time;
    int64_t parent_id = 0;
    std::optional<std::string> track_url;
    int64_t area_type_id = 0;
    std::optional<std::string> effective_time_ts;
    std::optional<std::string> expire_time_ts;
    std::optional<std::string> target;
    int64_t advertisement_id = 0;
    std::optional<std::string> landing_url;
    int64_t level = 0;
    int64_t track_id = 0;
    std::vector<ZovoAdvertisingMediasModelPtr> medias;
    ZovoAdvertisingMediasModelPtr media;
    int64_t timing_type_id = 0;
    bool is_valid = false;
};

struct ZovoAdvertisingPositionModel {
    static constexpr const char* kArchiveClass = "ZovoAdvertisingPositionModel";
    static ZovoAdvertisingPositionModelPtr modelWithDictionary(const Json::Value& v);
    void setPropertiesWithDictionary(const Json::Value& d);
    Json::Value toDictionary() const;
    static constexpr bool supportsSecureCoding() { return true; }
    void encodeWithCoder(typed_archive::Fields& out) const;
    static ZovoAdvertisingPositionModelPtr initWithCoder(const typed_archive::Reader& in, std::string& error);

    std::optional<std::string> position_name;
    std::optional<std::string> position_key;
    int64_t position_id = 0;
};

// Kept for the reply's shape: no fields, and nothing uses it.
struct ZovoAdvertisingTimingsModel {
    static std::shared_ptr<ZovoAdvertisingTimingsModel> modelWithDictionary(const Json::Value& v);
};

struct ZovoAdvertisingModel {
    static constexpr const char* kArchiveClass = "ZovoAdvertisingModel";
    // Accepts the misspelt key "postition" when "position" is missing.
    static ZovoAdvertisingModelPtr modelWithDictionary(const Json::Value& v);
    void setPropertiesWithDictionary(const Json::Value& d);
    // Every field, `userid` and `vpnid` included, and "advertisement".
    Json::Value toDictionary() const;
    static constexpr bool supportsSecureCoding() { return true; }
    void encodeWithCoder(typed_archive::Fields& out) const;
    static ZovoAdvertisingModelPtr initWithCoder(const typed_archive::Reader& in, std::string& error);
    std::string archive() const;
    // Null (with `error`) for bytes that are no campaign archive.
    static ZovoAdvertisingModelPtr unarchive(std::string_view bytes, std::string& error);

    // The first of `advertisements` (after a selection, the chosen one); null
    // when there are none.
    ZovoAdvertisingAdvertisementsModelPtr advertisement() const;

    bool is_valid = false;
    std::optional<std::string> effective_time_ts;
    ZovoAdvertisingPositionModelPtr position;
    std::optional<std::string> title;
    std::optional<std::string> expire_time_ts;
    std::vector<ZovoAdvertisingAdvertisementsModelPtr> advertisements;
    int64_t sort = 0;
    std::optional<std::string> type;
    std::optional<std::string> effective_time;
    int64_t interval_value = 0;
    std::optional<std::string> expire_time;
    std::optional<std::string> interval_unit;
    int64_t campaign_id = 0;
    int64_t position_id = 0;
    bool is_loop = false;
    // Not read from a reply: the account the campaign was fetched for, and
    // the unverified "uid" claim of the token of that request (it labels the
    // analytics events and nothing else).
    std::optional<std::string> userid;
    std::optional<std::string> vpnid;
};
