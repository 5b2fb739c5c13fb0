// A prohibition notice of the provider: a forced block of this client (type
// 2: the login is refused and the notice shown) or an announced one (type 1:
// shown after the login as an advance warning), with the alert's texts, the
// action button's link, when it applies and how often it is shown again.
// Archived as a typed archive; the per-user cache is RuzProhibition.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class RuzProhibitionModel {
public:
    static constexpr const char* kArchiveClass = "RuzProhibitionModel";

    std::string noticeid;
    std::string prohibitionid;
    std::string title;
    std::string content;
    std::string linkname;
    std::string link;
    int64_t ruzProhibitionType = 0;  // 1 announced, 2 forced, 0 anything else
    bool isupgrade = false;
    bool ispreview = false;
    int64_t intervalday = 0;
    int64_t start_timestamp = 0;  // seconds since 1970; 0 none
    int64_t end_timestamp = 0;    // seconds since 1970; 0 none
    std::string starttime, endtime, createtime;
    std::string sofwarename;
    Json::Value triggerevents{Json::arrayValue};
    std::optional<int64_t> alertDate;  // seconds since 1970: last shown
    bool alertTimeout = false;

    // The server's notice: keys named like a field set it ("type" sets the
    // type: 2, 1, else 0); null empties a text and leaves a number or flag;
    // a whole number for a text becomes its decimal text, a flag or number
    // for a number or flag its value; unknown keys and values of another
    // kind are ignored. A non-object gives null.
    static std::shared_ptr<RuzProhibitionModel> initWithDictionary(const Json::Value& dict);
    // The notice as a dictionary of its fields ("type" for the type).
    Json::Value dictionary() const;
    // Two notices are the same when the integer values of their ids are equal.
    bool sameNotice(const RuzProhibitionModel& other) const;

    std::string archive() const;
    // Null for bytes that are no archive of this class.
    static std::shared_ptr<RuzProhibitionModel> initWithData(const std::string& bytes);
};

using RuzProhibitionModelPtr = std::shared_ptr<const RuzProhibitionModel>;
