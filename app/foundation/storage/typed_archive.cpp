/*
 * Turns typed fields into compact JSON text and back. For writing, Fields collects the values and
 * Archive wraps them in a record with a version mark. For reading, Open checks size, syntax and
 * version before FromRecord checks the class and hands the fields to a Reader. Nested records go
 * through the same FromRecord when the caller asks for them, each time with the set of classes
 * accepted at that place.
 */
#include "app/foundation/storage/typed_archive.h"

#include <cmath>

#include "base/json_util.h"

namespace typed_archive {

namespace {
Json::Value RecordValue(const std::string& cls, const Fields& fields)
{
    Json::Value r(Json::objectValue);
    r["class"] = cls;
    r["fields"] = fields.value();
    return r;
}
}  // namespace

void Fields::record(const char* key, const std::string& cls, const Fields& fields) { v_[key] = RecordValue(cls, fields); }

void Fields::real(const char* key, double value)
{
    // JSON has no form for NaN or infinity. Skipping the value does not erase the key, so a finite
    // number set earlier under it stays.
    if (std::isfinite(value)) v_[key] = value;
}

void Fields::records(const char* key, const std::vector<std::pair<std::string, Fields>>& list)
{
    Json::Value a(Json::arrayValue);
    for (const auto& [cls, fields] : list) a.append(RecordValue(cls, fields));
    v_[key] = a;
}

void Fields::integerMap(const char* key, const std::map<std::string, int64_t>& map)
{
    Json::Value o(Json::objectValue);
    for (const auto& [k, n] : map) o[k] = static_cast<Json::Int64>(n);
    v_[key] = o;
}

std::string Archive(const std::string& cls, const Fields& fields)
{
    Json::Value r = RecordValue(cls, fields);
    // The version stands beside class and fields in the outermost record only; nested records
    // carry none, and Open looks for it only there.
    r["archive"] = kVersion;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    w["emitUTF8"] = true;
    return Json::writeString(w, r);
}

std::optional<std::string> Reader::text(const char* key) const
{
    // A const lookup yields a null value for a missing key and adds nothing, so the type test also
    // covers absence. It needs fields_ to be an object, which the initializer and FromRecord
    // ensure.
    const Json::Value& v = fields_[key];
    if (!v.isString()) return std::nullopt;
    return v.asString();
}

std::optional<int64_t> Reader::integer(const char* key) const
{
    const Json::Value& v = fields_[key];
    if (v.isBool() || !v.isInt64()) return std::nullopt;
    // A double that is whole and in range counts; jsoncpp says isInt64 for it.
    if (v.isDouble() && std::trunc(v.asDouble()) != v.asDouble()) return std::nullopt;
    return v.asInt64();
}

std::optional<uint64_t> Reader::unsignedInteger(const char* key) const
{
    const Json::Value& v = fields_[key];
    // A negative number fails this test, so -1 reads as missing and does not wrap to a huge value.
    if (v.isBool() || !v.isUInt64()) return std::nullopt;
    if (v.isDouble() && std::trunc(v.asDouble()) != v.asDouble()) return std::nullopt;
    return v.asUInt64();
}

std::optional<bool> Reader::flag(const char* key) const
{
    const Json::Value& v = fields_[key];
    if (!v.isBool()) return std::nullopt;
    return v.asBool();
}

std::optional<int64_t> Reader::date(const char* key) const
{
    const Json::Value& v = fields_[key];
    if (v.isBool() || !v.isNumeric()) return std::nullopt;
    const double d = v.asDouble();
    // Dates beyond a few thousand years are damage, not dates.
    if (!std::isfinite(d) || std::fabs(d) > 1.0e11) return std::nullopt;
    // Rounds toward the earlier second on both sides of 1970: 10.7 gives 10 and -0.5 gives -1,
    // where a bare cast would give 0. The range test above keeps the cast defined.
    return static_cast<int64_t>(std::floor(d));
}

bool Reader::FromRecord(const Json::Value& record, const ClassSet& allowed, Reader& out, std::string& error)
{
    // The object test must come first, since members can be looked up by name only in an object.
    if (!record.isObject() || !record["class"].isString() || !record["fields"].isObject()) {
        error = "no record";
        return false;
    }
    const std::string cls = record["class"].asString();
    if (!allowed.count(cls)) {
        // The name comes from the stored bytes, so it is cut to 64 bytes to keep the message
        // short.
        error = "class not accepted: " + cls.substr(0, 64);
        return false;
    }
    // Written only after all checks have passed; on failure the caller's reader keeps what it
    // held.
    out.class_ = cls;
    out.fields_ = record["fields"];
    return true;
}

bool Reader::record(const char* key, const ClassSet& allowed, std::optional<Reader>& out, std::string& error) const
{
    out.reset();
    const Json::Value& v = fields_[key];
    // Absence is no error here, so a caller that needs the record must test `out` as well as the
    // result.
    if (!v.isObject()) return true;
    Reader r;
    if (!FromRecord(v, allowed, r, error)) return false;
    out = std::move(r);
    return true;
}

std::optional<double> Reader::real(const char* key) const
{
    const Json::Value& v = fields_[key];
    if (v.isBool() || !v.isNumeric()) return std::nullopt;
    const double d = v.asDouble();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

bool Reader::records(const char* key, const ClassSet& allowed, std::optional<std::vector<Reader>>& out,
                     std::string& error) const
{
    out.reset();
    const Json::Value& v = fields_[key];
    if (!v.isArray()) return true;
    // Built aside, so a bad element halfway leaves `out` empty and not partly filled.
    std::vector<Reader> list;
    list.reserve(v.size());
    for (const Json::Value& e : v) {
        Reader r;
        if (!FromRecord(e, allowed, r, error)) return false;
        list.push_back(std::move(r));
    }
    out = std::move(list);
    return true;
}

std::optional<std::map<std::string, int64_t>> Reader::integerMap(const char* key) const
{
    const Json::Value& v = fields_[key];
    if (!v.isObject()) return std::nullopt;
    std::map<std::string, int64_t> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        // One bad entry refuses the whole map: {"a":1,"b":1.5} reads as missing. An empty object
        // gives an empty map instead.
        if (it->isBool() || !it->isInt64()) return std::nullopt;
        if (it->isDouble() && std::trunc(it->asDouble()) != it->asDouble()) return std::nullopt;
        out[it.name()] = it->asInt64();
    }
    return out;
}

bool Open(std::string_view bytes, const ClassSet& allowed, Reader& out, std::string& error)
{
    if (bytes.empty()) {
        error = "no data";
        return false;
    }
    // Tested before parsing, so an oversized text costs no parse; exactly 1048576 bytes still
    // pass.
    if (bytes.size() > kMaxBytes) {
        error = "archive too large";
        return false;
    }
    Json::Value root;
    std::string parse_error;
    if (!ZvParseJson(bytes, root, &parse_error) || !root.isObject()) {
        error = "not an archive";
        return false;
    }
    const Json::Value& version = root["archive"];
    // The type is tested first because asInt throws on a text. A missing version is null and is
    // refused here too.
    if (!version.isInt() || version.asInt() != kVersion) {
        error = "unsupported archive version";
        return false;
    }
    return Reader::FromRecord(root, allowed, out, error);
}

}  // namespace typed_archive
