/*
 * Turns campaign records from JSON into structs, and structs into JSON dictionaries or
 * typed-archive bytes and back. One static table per record pairs each scalar key with a pointer
 * to its member, and four template walkers use it to read, write, encode and decode, so both
 * stored forms share their scalar keys. Nested records and lists are handled by each record's own
 * methods, which descend from campaign to advertisement to rules and media. JSON reading skips a
 * bad nested element and goes on; archive decoding gives up on the whole campaign when a nested
 * record fails.
 */
#include "app/api/advertising/zovo_advertising_model.h"

#include <cmath>
#include <limits>
#include <variant>

#include "app/api/api_log.h"

namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

// One scalar field of a record: its key and where it lives.
template <class R>
struct AdField {
    // The same key names the field in JSON and in the archive, so renaming it also loses the value
    // in archives already stored.
    const char* key;
    // The alternative held here picks the conversion. The walkers test for bool and integer and
    // take the rest as text, so a fourth alternative needs a branch in all four, or std::get
    // throws there.
    std::variant<bool R::*, int64_t R::*, std::optional<std::string> R::*> member;
};

// The dictionary must be an object, since jsoncpp's isMember rejects arrays and scalars; the
// callers test this first.
template <class R>
void ReadScalars(R& r, const std::vector<AdField<R>>& table, const Json::Value& d)
{
    for (const AdField<R>& f : table) {
        // An absent key leaves the member as it was, so a second dictionary merges into the
        // record. Without this test a missing key would read as null and overwrite an integer with
        // 0. A key that is present with null is still converted.
        if (!d.isMember(f.key)) continue;
        const Json::Value& v = d[f.key];
        if (auto b = std::get_if<bool R::*>(&f.member))
            r.*(*b) = boolValueFromObject(v);
        else if (auto i = std::get_if<int64_t R::*>(&f.member))
            r.*(*i) = integerValueFromObject(v);
        else
            r.*(std::get<std::optional<std::string> R::*>(f.member)) = stringValueFromObject(v);
    }
}

// Flags and integers are written even at their defaults, while an unset text leaves its key out. A
// fresh media record therefore gives height 0 but no media_url.
template <class R>
void WriteScalars(const R& r, const std::vector<AdField<R>>& table, Json::Value& out)
{
    for (const AdField<R>& f : table) {
        if (auto b = std::get_if<bool R::*>(&f.member))
            out[f.key] = r.*(*b);
        else if (auto i = std::get_if<int64_t R::*>(&f.member))
            out[f.key] = static_cast<Json::Int64>(r.*(*i));
        else if (const auto& s = r.*(std::get<std::optional<std::string> R::*>(f.member)))
            out[f.key] = *s;
    }
}

// Follows the same rule as WriteScalars: an unset text adds no entry, so it stays distinct from an
// empty one.
template <class R>
void EncodeScalars(const R& r, const std::vector<AdField<R>>& table, typed_archive::Fields& out)
{
    for (const AdField<R>& f : table) {
        if (auto b = std::get_if<bool R::*>(&f.member))
            out.flag(f.key, r.*(*b));
        else if (auto i = std::get_if<int64_t R::*>(&f.member))
            out.integer(f.key, r.*(*i));
        else if (const auto& s = r.*(std::get<std::optional<std::string> R::*>(f.member)))
            out.text(f.key, *s);
    }
}

// Unlike ReadScalars this assigns each member of the table, falling back to false or 0 where the
// reader gives no value. An archive written before a field was added to a table therefore still
// decodes.
template <class R>
void DecodeScalars(R& r, const std::vector<AdField<R>>& table, const typed_archive::Reader& in)
{
    for (const AdField<R>& f : table) {
        if (auto b = std::get_if<bool R::*>(&f.member))
            r.*(*b) = in.flag(f.key).value_or(false);
        else if (auto i = std::get_if<int64_t R::*>(&f.member))
            r.*(*i) = in.integer(f.key).value_or(0);
        else
            r.*(std::get<std::optional<std::string> R::*>(f.member)) = in.text(f.key);
    }
}

using Media = ZovoAdvertisingMediasModel;
using Rule = ZovoAdvertisingRulesModel;
using Ad = ZovoAdvertisingAdvertisementsModel;
using Position = ZovoAdvertisingPositionModel;
using Campaign = ZovoAdvertisingModel;

// Each table is a function-local static, built once on first use even with several threads, and
// free of initialization order problems between source files.
const std::vector<AdField<Media>>& MediaFields()
{
    static const std::vector<AdField<Media>> t = {
        {"media_id", &Media::media_id}, {"content_type", &Media::content_type}, {"height", &Media::height},
        {"banner_id", &Media::banner_id}, {"width", &Media::width}, {"media_url", &Media::media_url},
        {"position_id", &Media::position_id}};
    return t;
}

// `child` is missing here because a list of records fits none of AdField's alternatives; the
// rule's own methods carry it.
const std::vector<AdField<Rule>>& RuleFields()
{
    static const std::vector<AdField<Rule>> t = {
        {"condition", &Rule::condition}, {"value", &Rule::value}, {"column", &Rule::column}, {"type", &Rule::type}};
    return t;
}

// `rules`, `timings`, `medias` and `media` are handled in the methods. A new scalar member needs
// only a line here to take part in all four conversions. The two members ending in _ts are texts,
// not integers.
const std::vector<AdField<Ad>>& AdFields()
{
    static const std::vector<AdField<Ad>> t = {
        {"root_id", &Ad::root_id},
        {"title", &Ad::title},
        {"expire_time", &Ad::expire_time},
        {"is_external", &Ad::is_external},
        {"campaign_id", &Ad::campaign_id},
        {"group_id", &Ad::group_id},
        {"is_expired", &Ad::is_expired},
        {"effective_time", &Ad::effective_time},
        {"parent_id", &Ad::parent_id},
        {"track_url", &Ad::track_url},
        {"area_type_id", &Ad::area_type_id},
        {"effective_time_ts", &Ad::effective_time_ts},
        {"expire_time_ts", &Ad::expire_time_ts},
        {"target", &Ad::target},
        {"advertisement_id", &Ad::advertisement_id},
        {"landing_url", &Ad::landing_url},
        {"level", &Ad::level},
        {"track_id", &Ad::track_id},
        {"timing_type_id", &Ad::timing_type_id},
        {"is_valid", &Ad::is_valid}};
    return t;
}

const std::vector<AdField<Position>>& PositionFields()
{
    static const std::vector<AdField<Position>> t = {{"position_name", &Position::position_name},
                                                     {"position_key", &Position::position_key},
                                                     {"position_id", &Position::position_id}};
    return t;
}

// The reply's fields; `userid` and `vpnid` are the manager's own and are
// added to the stored and dictionary forms only.
const std::vector<AdField<Campaign>>& CampaignFields()
{
    static const std::vector<AdField<Campaign>> t = {
        {"is_valid", &Campaign::is_valid},
        {"effective_time_ts", &Campaign::effective_time_ts},
        {"title", &Campaign::title},
        {"expire_time_ts", &Campaign::expire_time_ts},
        {"sort", &Campaign::sort},
        {"type", &Campaign::type},
        {"effective_time", &Campaign::effective_time},
        {"interval_value", &Campaign::interval_value},
        {"expire_time", &Campaign::expire_time},
        {"interval_unit", &Campaign::interval_unit},
        {"campaign_id", &Campaign::campaign_id},
        {"position_id", &Campaign::position_id},
        {"is_loop", &Campaign::is_loop}};
    return t;
}

// Kept apart so that setPropertiesWithDictionary, which walks only CampaignFields, cannot take
// these two from a reply. As a result, feeding a toDictionary result back into modelWithDictionary
// drops them, while an archive keeps them.
const std::vector<AdField<Campaign>>& CampaignOwnFields()
{
    static const std::vector<AdField<Campaign>> t = {{"userid", &Campaign::userid}, {"vpnid", &Campaign::vpnid}};
    return t;
}

// Dictionaries of an array made records by `make`; anything else skipped.
template <class T, class Make>
std::vector<std::shared_ptr<T>> ReadList(const Json::Value& a, Make make)
{
    std::vector<std::shared_ptr<T>> out;
    // Anything but an array gives an empty list. Callers that want to keep their old list must
    // test isArray themselves.
    if (!a.isArray()) return out;
    // Order is kept and rejected elements leave no gap: an object, the number 5 and another object
    // give two records, because `make` returns null for the 5.
    for (const Json::Value& e : a)
        if (auto r = make(e)) out.push_back(std::move(r));
    return out;
}

// An empty list comes out as an empty array, not as a missing key, and null entries are passed
// over.
template <class T>
Json::Value ListDictionary(const std::vector<std::shared_ptr<T>>& list)
{
    Json::Value a(Json::arrayValue);
    for (const auto& r : list)
        if (r) a.append(r->toDictionary());
    return a;
}

// Each element is stored under its class name, which DecodeList asks for when reading. Changing a
// kArchiveClass therefore makes lists already stored unreadable.
template <class T>
std::vector<std::pair<std::string, typed_archive::Fields>> ListFields(const std::vector<std::shared_ptr<T>>& list)
{
    std::vector<std::pair<std::string, typed_archive::Fields>> out;
    for (const auto& r : list) {
        if (!r) continue;
        typed_archive::Fields f;
        r->encodeWithCoder(f);
        out.emplace_back(T::kArchiveClass, std::move(f));
    }
    return out;
}

// The decoded list under `key`; false (with `error`) when an element is of
// another class or does not decode.
template <class T, class Decode>
bool DecodeList(const typed_archive::Reader& in, const char* key, std::vector<std::shared_ptr<T>>& out,
                std::string& error, Decode decode)
{
    std::optional<std::vector<typed_archive::Reader>> readers;
    if (!in.records(key, {T::kArchiveClass}, readers, error)) return false;
    out.clear();
    // No list under the key is no error: the result is an empty list.
    if (!readers) return true;
    for (const typed_archive::Reader& r : *readers) {
        std::shared_ptr<T> m = decode(r, error);
        // One bad element fails the list, unlike in ReadList. `out` may then hold the elements
        // before it, which is harmless because the callers drop the whole record.
        if (!m) return false;
        out.push_back(std::move(m));
    }
    return true;
}

}  // namespace

// Tries the kinds in turn: boolean, integer, real, text. Out-of-range input is clamped to the
// nearer limit instead of wrapping.
int64_t integerValueFromObject(const Json::Value& v)
{
    if (v.isBool()) return v.asBool() ? 1 : 0;
    // jsoncpp also counts a real without a fraction as integral, so 3.0 ends here while 3.7 goes
    // on to the real branch.
    if (v.isIntegral()) {
        if (v.isInt64()) return v.asInt64();
        return kMax64;  // an unsigned value above the signed limit
    }
    if (v.isDouble()) {
        const double d = v.asDouble();
        // NaN compares false with both limits below and would otherwise reach the cast, which is
        // undefined for it.
        if (std::isnan(d)) return 0;
        // As a double this constant rounds up to 2^63, one more than int64_t holds, so the test
        // must be >= for the cast to stay defined.
        if (d >= 9223372036854775807.0) return kMax64;
        if (d <= -9223372036854775808.0) return kMin64;
        // The cast drops the fraction towards zero: 3.7 gives 3 and -3.7 gives -3.
        return static_cast<int64_t>(d);
    }
    if (!v.isString()) return 0;
    const char* b = nullptr;
    const char* e = nullptr;
    // The begin and end pointers bound the scan, so it neither copies the text nor depends on a
    // terminating zero.
    if (!v.getString(&b, &e) || !b) return 0;
    const char* p = b;
    while (p < e && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
    bool negative = false;
    // At most one sign is taken; "+-5" finds no digit after the plus and gives 0.
    if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // Accumulated as a negative number, which reaches the lower limit too.
    int64_t n = 0;
    bool saturated = false;
    // Stops at the first character that is no digit: "12abc" gives 12 and "abc" gives 0.
    for (; p < e && *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        if (saturated) continue;
        // Tests before multiplying, as signed overflow is undefined. With n at
        // -922337203685477580, the digit 8 has the bound -922337203685477580 and passes, giving
        // exactly the lower limit; the digit 9 has the bound -922337203685477579 and saturates.
        if (n < (kMin64 + digit) / 10) {
            saturated = true;
            continue;
        }
        n = n * 10 - digit;
    }
    if (saturated) return negative ? kMin64 : kMax64;
    if (negative) return n;
    // The lower limit has no positive counterpart, so "9223372036854775808" without a minus
    // becomes the upper limit instead of overflowing in the negation.
    return n == kMin64 ? kMax64 : -n;
}

// ---- media ----

ZovoAdvertisingMediasModelPtr ZovoAdvertisingMediasModel::modelWithDictionary(const Json::Value& v)
{
    // The null result is what makes ReadList skip the element; the other factories here follow the
    // same convention.
    if (!v.isObject()) return nullptr;
    auto m = std::make_shared<ZovoAdvertisingMediasModel>();
    m->setPropertiesWithDictionary(v);
    return m;
}

void ZovoAdvertisingMediasModel::setPropertiesWithDictionary(const Json::Value& d)
{
    if (d.isObject()) ReadScalars(*this, MediaFields(), d);
}

Json::Value ZovoAdvertisingMediasModel::toDictionary() const
{
    Json::Value out(Json::objectValue);
    WriteScalars(*this, MediaFields(), out);
    return out;
}

void ZovoAdvertisingMediasModel::encodeWithCoder(typed_archive::Fields& out) const
{
    EncodeScalars(*this, MediaFields(), out);
}

// Nothing here can fail, so the error text stays unused and the result is never null. The
// advertisement's decoder relies on that for its single `media`.
ZovoAdvertisingMediasModelPtr ZovoAdvertisingMediasModel::initWithCoder(const typed_archive::Reader& in, std::string&)
{
    auto m = std::make_shared<ZovoAdvertisingMediasModel>();
    DecodeScalars(*m, MediaFields(), in);
    return m;
}

// ---- rules ----

ZovoAdvertisingRulesModelPtr ZovoAdvertisingRulesModel::modelWithDictionary(const Json::Value& v, int depth)
{
    if (!v.isObject()) return nullptr;
    auto r = std::make_shared<ZovoAdvertisingRulesModel>();
    r->setPropertiesWithDictionary(v, depth);
    return r;
}

// `depth` is this rule's own level, counted from 1 at the top of the tree, and each level passes
// depth + 1 to its children.
void ZovoAdvertisingRulesModel::setPropertiesWithDictionary(const Json::Value& d, int depth)
{
    if (!d.isObject()) return;
    ReadScalars(*this, RuleFields(), d);
    if (!d.isMember("child")) return;
    // A rule at level 32 keeps its scalars but loses its children, so a chain of 40 nested rules
    // comes out as 32.
    if (depth >= kMaxRuleDepth) {
        // Warns only when something is really dropped; an empty or malformed `child` at the limit
        // loses nothing.
        if (d["child"].isArray() && !d["child"].empty())
            ApiLogWarning("[ZovoAdvertising.Validation] 规则嵌套过深，子规则未读取: depth=" + std::to_string(depth));
        return;
    }
    // There is no isArray test, so a `child` of another kind empties the list, whereas the
    // advertisement keeps its old lists in that case.
    child = ReadList<ZovoAdvertisingRulesModel>(
        d["child"], [depth](const Json::Value& e) { return ZovoAdvertisingRulesModel::modelWithDictionary(e, depth + 1); });
}

// Recurses through ListDictionary without a depth test of its own; the depth is bounded by the
// limit in the two readers. A leaf still gets an empty `child` array.
Json::Value ZovoAdvertisingRulesModel::toDictionary() const
{
    Json::Value out(Json::objectValue);
    WriteScalars(*this, RuleFields(), out);
    out["child"] = ListDictionary(child);
    return out;
}

void ZovoAdvertisingRulesModel::encodeWithCoder(typed_archive::Fields& out) const
{
    EncodeScalars(*this, RuleFields(), out);
    out.records("child", ListFields(child));
}

ZovoAdvertisingRulesModelPtr ZovoAdvertisingRulesModel::initWithCoder(const typed_archive::Reader& in,
                                                                      std::string& error, int depth)
{
    auto r = std::make_shared<ZovoAdvertisingRulesModel>();
    DecodeScalars(*r, RuleFields(), in);
    // The same limit as in the JSON reader, so a tree read from a reply loses no level on its way
    // through an archive.
    if (depth >= kMaxRuleDepth) return r;
    // A failure at some depth returns null through each level above it, with the error text set
    // where it arose.
    if (!DecodeList<ZovoAdvertisingRulesModel>(in, "child", r->child, error,
                                               [depth](const typed_archive::Reader& c, std::string& e) {
                                                   return ZovoAdvertisingRulesModel::initWithCoder(c, e, depth + 1);
                                               }))
        return nullptr;
    return r;
}

// ---- advertisement ----

ZovoAdvertisingAdvertisementsModelPtr ZovoAdvertisingAdvertisementsModel::modelWithDictionary(const Json::Value& v)
{
    if (!v.isObject()) return nullptr;
    auto a = std::make_shared<ZovoAdvertisingAdvertisementsModel>();
    a->setPropertiesWithDictionary(v);
    return a;
}

// `rules`, `timings` and `medias` are replaced only by a value of the right kind; a wrong kind
// leaves the earlier content in place.
void ZovoAdvertisingAdvertisementsModel::setPropertiesWithDictionary(const Json::Value& d)
{
    if (!d.isObject()) return;
    ReadScalars(*this, AdFields(), d);
    if (d.isMember("rules") && d["rules"].isArray())
        rules = ReadList<ZovoAdvertisingRulesModel>(
            d["rules"], [](const Json::Value& e) { return ZovoAdvertisingRulesModel::modelWithDictionary(e); });
    // Copied as it came, without a look at its values; they become integers only when the record
    // is encoded.
    if (d.isMember("timings") && d["timings"].isObject()) timings = d["timings"];
    if (d.isMember("medias") && d["medias"].isArray()) {
        medias = ReadList<ZovoAdvertisingMediasModel>(d["medias"], [](const Json::Value& e) {
            return ZovoAdvertisingMediasModel::modelWithDictionary(e);
        });
        // Derived from the list, as a "media" key in the dictionary is not read. Both pointers
        // share one object, so a change through `media` shows in `medias` too.
        media = medias.empty() ? nullptr : medias.front();
    }
}

Json::Value ZovoAdvertisingAdvertisementsModel::toDictionary() const
{
    Json::Value out(Json::objectValue);
    WriteScalars(*this, AdFields(), out);
    out["rules"] = ListDictionary(rules);
    // Null timings leave the key out, while an empty object is written as such.
    if (timings.isObject()) out["timings"] = timings;
    out["medias"] = ListDictionary(medias);
    if (media) out["media"] = media->toDictionary();
    return out;
}

void ZovoAdvertisingAdvertisementsModel::encodeWithCoder(typed_archive::Fields& out) const
{
    EncodeScalars(*this, AdFields(), out);
    out.records("rules", ListFields(rules));
    if (timings.isObject()) {
        std::map<std::string, int64_t> m;
        // The archive holds whole numbers only, so values go through the lenient conversion: the
        // text "7" is stored as 7 and a nested object as 0.
        for (auto it = timings.begin(); it != timings.end(); ++it) m[it.name()] = integerValueFromObject(*it);
        out.integerMap("timings", m);
    }
    out.records("medias", ListFields(medias));
    // Stored separately from `medias`, so it survives even when it is not the first of the list.
    if (media) {
        typed_archive::Fields f;
        media->encodeWithCoder(f);
        out.record("media", ZovoAdvertisingMediasModel::kArchiveClass, f);
    }
}

ZovoAdvertisingAdvertisementsModelPtr ZovoAdvertisingAdvertisementsModel::initWithCoder(
    const typed_archive::Reader& in, std::string& error)
{
    auto a = std::make_shared<ZovoAdvertisingAdvertisementsModel>();
    DecodeScalars(*a, AdFields(), in);
    // The lambda supplies the default depth of 1, which a pointer to the function would not carry.
    auto rule = [](const typed_archive::Reader& r, std::string& e) { return ZovoAdvertisingRulesModel::initWithCoder(r, e); };
    auto media = [](const typed_archive::Reader& r, std::string& e) { return ZovoAdvertisingMediasModel::initWithCoder(r, e); };
    if (!DecodeList<ZovoAdvertisingRulesModel>(in, "rules", a->rules, error, rule)) return nullptr;
    if (!DecodeList<ZovoAdvertisingMediasModel>(in, "medias", a->medias, error, media)) return nullptr;
    // There are three outcomes: a readable map is copied, a key holding anything else is an error,
    // and a missing key leaves `timings` null.
    if (auto m = in.integerMap("timings")) {
        // Made an object first, so an empty map comes back as an empty object and not as null.
        a->timings = Json::Value(Json::objectValue);
        for (const auto& [k, n] : *m) a->timings[k] = static_cast<Json::Int64>(n);
    } else if (in.has("timings")) {
        error = "timings is no map of whole numbers";
        return nullptr;
    }
    std::optional<typed_archive::Reader> m;
    if (!in.record("media", {ZovoAdvertisingMediasModel::kArchiveClass}, m, error)) return nullptr;
    // After decoding, `media` is an object of its own, no longer shared with the front of `medias`
    // as it is after reading JSON.
    if (m) a->media = ZovoAdvertisingMediasModel::initWithCoder(*m, error);
    return a;
}

// ---- position ----

ZovoAdvertisingPositionModelPtr ZovoAdvertisingPositionModel::modelWithDictionary(const Json::Value& v)
{
    if (!v.isObject()) return nullptr;
    auto p = std::make_shared<ZovoAdvertisingPositionModel>();
    p->setPropertiesWithDictionary(v);
    return p;
}

void ZovoAdvertisingPositionModel::setPropertiesWithDictionary(const Json::Value& d)
{
    if (d.isObject()) ReadScalars(*this, PositionFields(), d);
}

Json::Value ZovoAdvertisingPositionModel::toDictionary() const
{
    Json::Value out(Json::objectValue);
    WriteScalars(*this, PositionFields(), out);
    return out;
}

void ZovoAdvertisingPositionModel::encodeWithCoder(typed_archive::Fields& out) const
{
    EncodeScalars(*this, PositionFields(), out);
}

// Like the media decoder this cannot fail, so the campaign's decoder needs no null test on its
// result.
ZovoAdvertisingPositionModelPtr ZovoAdvertisingPositionModel::initWithCoder(const typed_archive::Reader& in,
                                                                            std::string&)
{
    auto p = std::make_shared<ZovoAdvertisingPositionModel>();
    DecodeScalars(*p, PositionFields(), in);
    return p;
}

// Any dictionary gives the same empty record; the hour data lives in the advertisement's
// `timings`.
std::shared_ptr<ZovoAdvertisingTimingsModel> ZovoAdvertisingTimingsModel::modelWithDictionary(const Json::Value& v)
{
    if (!v.isObject()) return nullptr;
    return std::make_shared<ZovoAdvertisingTimingsModel>();
}

// ---- campaign ----

ZovoAdvertisingModelPtr ZovoAdvertisingModel::modelWithDictionary(const Json::Value& v)
{
    if (!v.isObject()) return nullptr;
    // Works on a copy, because the alias below adds a key and the caller's value must stay as it
    // is.
    Json::Value d = v;
    // The correct spelling wins when both are there, even if its value is null.
    // setPropertiesWithDictionary called directly knows nothing of the misspelt key.
    if (d.isMember("postition") && !d.isMember("position")) d["position"] = d["postition"];
    auto c = std::make_shared<ZovoAdvertisingModel>();
    c->setPropertiesWithDictionary(d);
    return c;
}

// Merges like the other records: a `position` or `advertisements` of the wrong kind keeps what the
// campaign already had.
void ZovoAdvertisingModel::setPropertiesWithDictionary(const Json::Value& d)
{
    if (!d.isObject()) return;
    ReadScalars(*this, CampaignFields(), d);
    if (d.isMember("position") && d["position"].isObject())
        position = ZovoAdvertisingPositionModel::modelWithDictionary(d["position"]);
    if (d.isMember("advertisements") && d["advertisements"].isArray())
        advertisements = ReadList<ZovoAdvertisingAdvertisementsModel>(d["advertisements"], [](const Json::Value& e) {
            return ZovoAdvertisingAdvertisementsModel::modelWithDictionary(e);
        });
}

// Computed on each call, so it follows a reordering of the list. It returns the shared object, not
// a copy.
ZovoAdvertisingAdvertisementsModelPtr ZovoAdvertisingModel::advertisement() const
{
    return advertisements.empty() ? nullptr : advertisements.front();
}

Json::Value ZovoAdvertisingModel::toDictionary() const
{
    Json::Value out(Json::objectValue);
    WriteScalars(*this, CampaignFields(), out);
    WriteScalars(*this, CampaignOwnFields(), out);
    if (position) out["position"] = position->toDictionary();
    out["advertisements"] = ListDictionary(advertisements);
    // Written for readers of the dictionary only; no reader here takes the key back.
    if (auto a = advertisement()) out["advertisement"] = a->toDictionary();
    return out;
}

// "advertisement" is not stored, because it follows from the first list entry after decoding.
void ZovoAdvertisingModel::encodeWithCoder(typed_archive::Fields& out) const
{
    EncodeScalars(*this, CampaignFields(), out);
    EncodeScalars(*this, CampaignOwnFields(), out);
    if (position) {
        typed_archive::Fields f;
        position->encodeWithCoder(f);
        out.record("position", ZovoAdvertisingPositionModel::kArchiveClass, f);
    }
    out.records("advertisements", ListFields(advertisements));
}

ZovoAdvertisingModelPtr ZovoAdvertisingModel::initWithCoder(const typed_archive::Reader& in, std::string& error)
{
    auto c = std::make_shared<ZovoAdvertisingModel>();
    DecodeScalars(*c, CampaignFields(), in);
    DecodeScalars(*c, CampaignOwnFields(), in);
    std::optional<typed_archive::Reader> p;
    // A missing position is accepted and stays null; only a record the reader refuses ends the
    // decoding.
    if (!in.record("position", {ZovoAdvertisingPositionModel::kArchiveClass}, p, error)) return nullptr;
    if (p) c->position = ZovoAdvertisingPositionModel::initWithCoder(*p, error);
    if (!DecodeList<ZovoAdvertisingAdvertisementsModel>(
            in, "advertisements", c->advertisements, error,
            [](const typed_archive::Reader& r, std::string& e) { return ZovoAdvertisingAdvertisementsModel::initWithCoder(r, e); }))
        return nullptr;
    return c;
}

std::string ZovoAdvertisingModel::archive() const
{
    typed_archive::Fields f;
    encodeWithCoder(f);
    return typed_archive::Archive(kArchiveClass, f);
}

// The outermost record must be a campaign. An error from Open or from a nested decoder reaches the
// caller through the same `error`.
ZovoAdvertisingModelPtr ZovoAdvertisingModel::unarchive(std::string_view bytes, std::string& error)
{
    typed_archive::Reader r;
    if (!typed_archive::Open(bytes, {kArchiveClass}, r, error)) return nullptr;
    return initWithCoder(r, error);
}
