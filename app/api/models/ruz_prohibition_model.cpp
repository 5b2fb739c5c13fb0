/*
 * Converts a prohibition notice from and to JSON dictionaries and archive bytes. Three tables pair
 * each key with the member it fills, and all four conversions loop over them, so reading and
 * writing agree on the keys. The type, the trigger events and the alert date are handled
 * separately beside the loops. Both readers start from a fresh object, so what the input lacks
 * ends up at its default, and both reduce the type to 0, 1 or 2.
 */
#include "app/api/models/ruz_prohibition_model.h"

#include <cstdlib>

#include "app/api/api_text.h"
#include "app/foundation/storage/typed_archive.h"
#include "base/json_util.h"

namespace {

// The integer value of a number, a flag or a decimal text; none for anything else.
std::optional<int64_t> IntegerOf(const Json::Value& v)
{
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isInt64()) return v.asInt64();
    if (v.isUInt64()) return static_cast<int64_t>(v.asUInt64() > INT64_MAX ? INT64_MAX : v.asUInt64());
    if (v.isDouble()) {
        const double d = v.asDouble();
        // Beyond the int64_t range, which ends near 9.22e18, the cast would be undefined; NaN
        // fails both comparisons and gives none as well. Within the bounds the fraction is cut:
        // 2.7 becomes 2.
        if (d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
        return std::nullopt;
    }
    return std::nullopt;
}

// Fractional numbers, flags, arrays and objects match no branch and leave the text unchanged.
void SetText(const Json::Value& v, std::string& out)
{
    if (v.isNull()) out.clear();
    else if (v.isString()) out = v.asString();
    else if (v.isIntegral()) out = v.isInt64() ? std::to_string(v.asInt64()) : std::to_string(v.asUInt64());
}

void SetInteger(const Json::Value& v, int64_t& out)
{
    if (auto i = IntegerOf(v)) out = *i;
}

void SetFlag(const Json::Value& v, bool& out)
{
    if (auto i = IntegerOf(v)) out = *i != 0;
}

// The type is also accepted as text, which IntegerOf does not read: "2" gives 2 and so does "2x",
// since strtoll stops at the first character that is no digit. The number 3 or a text without
// leading digits gives 0.
int64_t TypeOf(const Json::Value& v)
{
    std::optional<int64_t> i = IntegerOf(v);
    if (!i && v.isString()) {
        const std::string& s = v.asString();
        char* end = nullptr;
        const long long parsed = std::strtoll(s.c_str(), &end, 10);
        if (end != s.c_str()) i = parsed;
    }
    return i && (*i == 1 || *i == 2) ? *i : 0;
}

using Text = std::string RuzProhibitionModel::*;
using Integer = int64_t RuzProhibitionModel::*;
using Flag = bool RuzProhibitionModel::*;

// A row here serves JSON and archive alike, so after renaming a key the value in archives already
// stored is no longer found.
const std::pair<const char*, Text> kTexts[] = {
    {"noticeid", &RuzProhibitionModel::noticeid},       {"prohibitionid", &RuzProhibitionModel::prohibitionid},
    {"title", &RuzProhibitionModel::title},             {"content", &RuzProhibitionModel::content},
    {"linkname", &RuzProhibitionModel::linkname},       {"link", &RuzProhibitionModel::link},
    {"starttime", &RuzProhibitionModel::starttime},     {"endtime", &RuzProhibitionModel::endtime},
    {"createtime", &RuzProhibitionModel::createtime},   {"sofwarename", &RuzProhibitionModel::sofwarename},
};
const std::pair<const char*, Integer> kIntegers[] = {
    {"intervalday", &RuzProhibitionModel::intervalday},
    {"start_timestamp", &RuzProhibitionModel::start_timestamp},
    {"end_timestamp", &RuzProhibitionModel::end_timestamp},
};
const std::pair<const char*, Flag> kFlags[] = {
    {"isupgrade", &RuzProhibitionModel::isupgrade},
    {"ispreview", &RuzProhibitionModel::ispreview},
    {"alertTimeout", &RuzProhibitionModel::alertTimeout},
};

// The integer value of an id text as the server means it (leading digits).
std::optional<long long> IdValue(const std::string& id)
{
    char* end = nullptr;
    // Ids count as numbers, so "7" and "007" are the same notice.
    const long long v = std::strtoll(id.c_str(), &end, 10);
    // Without digits there is no value, and sameNotice then answers false even for two equal texts
    // such as "abc".
    if (end == id.c_str()) return std::nullopt;
    return v;
}

}  // namespace

std::shared_ptr<RuzProhibitionModel> RuzProhibitionModel::initWithDictionary(const Json::Value& dict)
{
    if (!dict.isObject()) return nullptr;
    auto m = std::make_shared<RuzProhibitionModel>();
    for (const auto& [key, field] : kTexts)
        if (dict.isMember(key)) SetText(dict[key], (*m).*field);
    for (const auto& [key, field] : kIntegers)
        if (dict.isMember(key)) SetInteger(dict[key], (*m).*field);
    for (const auto& [key, field] : kFlags)
        if (dict.isMember(key)) SetFlag(dict[key], (*m).*field);
    if (dict.isMember("type")) m->ruzProhibitionType = TypeOf(dict["type"]);
    // A missing key reads as null on a const value, so the empty array from the member's
    // initializer stays.
    if (dict["triggerevents"].isArray()) m->triggerevents = dict["triggerevents"];
    return m;
}

Json::Value RuzProhibitionModel::dictionary() const
{
    Json::Value d(Json::objectValue);
    for (const auto& [key, field] : kTexts) d[key] = this->*field;
    for (const auto& [key, field] : kIntegers) d[key] = static_cast<Json::Int64>(this->*field);
    for (const auto& [key, field] : kFlags) d[key] = this->*field;
    d["type"] = static_cast<Json::Int64>(ruzProhibitionType);
    d["triggerevents"] = triggerevents;
    // Left out while unset. initWithDictionary does not read this key; the archive is what carries
    // the date from one object to the next.
    if (alertDate) d["alertDate"] = static_cast<Json::Int64>(*alertDate);
    return d;
}

bool RuzProhibitionModel::sameNotice(const RuzProhibitionModel& other) const
{
    const auto a = IdValue(noticeid);
    const auto b = IdValue(other.noticeid);
    return a && b && *a == *b;
}

std::string RuzProhibitionModel::archive() const
{
    typed_archive::Fields f;
    for (const auto& [key, field] : kTexts) f.text(key, this->*field);
    for (const auto& [key, field] : kIntegers) f.integer(key, this->*field);
    for (const auto& [key, field] : kFlags) f.flag(key, this->*field);
    // The archive's key for the type differs from the dictionary's "type"; initWithData must ask
    // for this same name.
    f.integer("ruzProhibitionType", ruzProhibitionType);
    // The events are kept as their JSON text: an archive holds no lists.
    f.text("triggerevents", CompactJson(triggerevents.isArray() ? triggerevents : Json::Value(Json::arrayValue)));
    if (alertDate) f.date("alertDate", *alertDate);
    return typed_archive::Archive(kArchiveClass, f);
}

std::shared_ptr<RuzProhibitionModel> RuzProhibitionModel::initWithData(const std::string& bytes)
{
    static const typed_archive::ClassSet kTypes{kArchiveClass};
    typed_archive::Reader in;
    std::string error;
    if (!typed_archive::Open(bytes, kTypes, in, error) || in.className() != kArchiveClass) return nullptr;
    auto m = std::make_shared<RuzProhibitionModel>();
    for (const auto& [key, field] : kTexts) (*m).*field = in.text(key).value_or("");
    for (const auto& [key, field] : kIntegers) (*m).*field = in.integer(key).value_or(0);
    for (const auto& [key, field] : kFlags) (*m).*field = in.flag(key).value_or(false);
    const int64_t type = in.integer("ruzProhibitionType").value_or(0);
    // Any other archived number reads as 0, the same set of values that TypeOf allows.
    m->ruzProhibitionType = type == 1 || type == 2 ? type : 0;
    Json::Value events;
    // A text that does not parse or holds no array leaves the default empty array, and the notice
    // is still returned.
    if (auto text = in.text("triggerevents"); text && ZvParseJson(*text, events) && events.isArray())
        m->triggerevents = events;
    m->alertDate = in.date("alertDate");
    return m;
}
