// Records that outlive the process (the accounts in the keychain and the
// defaults) are kept as typed archives: one JSON object
//   {"archive":1,"class":C,"fields":{...}}
// with nested records as {"class":C,"fields":{...}} and dates as seconds
// since 1970. A reader names the classes it accepts and reads each field by
// its own typed getter, so stored bytes can only become the records the
// caller asked for: there is no decoding of objects by the names they carry.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace typed_archive {

constexpr int kVersion = 1;
// Larger stored bytes are refused unread.
constexpr size_t kMaxBytes = 1 << 20;

using ClassSet = std::set<std::string, std::less<>>;

class Fields {
public:
    void text(const char* key, const std::string& value) { v_[key] = value; }
    void integer(const char* key, int64_t value) { v_[key] = static_cast<Json::Int64>(value); }
    void unsignedInteger(const char* key, uint64_t value) { v_[key] = static_cast<Json::UInt64>(value); }
    void flag(const char* key, bool value) { v_[key] = value; }
    void date(const char* key, int64_t unix_seconds) { v_[key] = static_cast<Json::Int64>(unix_seconds); }
    void record(const char* key, const std::string& cls, const Fields& fields);
    // A number that is not finite is not stored (it reads as missing).
    void real(const char* key, double value);
    // A list of records, each with its own class.
    void records(const char* key, const std::vector<std::pair<std::string, Fields>>& list);
    // Text keys to whole numbers.
    void integerMap(const char* key, const std::map<std::string, int64_t>& map);
    const Json::Value& value() const { return v_; }

private:
    Json::Value v_{Json::objectValue};
};

// The archive bytes of one record.
std::string Archive(const std::string& cls, const Fields& fields);

// The fields of one record. A field of another JSON type than the getter's
// reads as missing, as does a number outside the getter's range.
class Reader {
public:
    Reader() = default;
    const std::string& className() const { return class_; }
    bool has(const char* key) const { return fields_.isMember(key); }
    std::optional<std::string> text(const char* key) const;
    std::optional<int64_t> integer(const char* key) const;
    std::optional<uint64_t> unsignedInteger(const char* key) const;
    std::optional<bool> flag(const char* key) const;
    std::optional<int64_t> date(const char* key) const;
    // A nested record: false (with `error`) when it names a class outside
    // `allowed` or is no record; `out` is left empty for a missing field or
    // one of another JSON type.
    bool record(const char* key, const ClassSet& allowed, std::optional<Reader>& out, std::string& error) const;
    std::optional<double> real(const char* key) const;
    // A list of records: false (with `error`) when an element names a class
    // outside `allowed` or is no record; `out` is left empty for a missing
    // field or one that is no list.
    bool records(const char* key, const ClassSet& allowed, std::optional<std::vector<Reader>>& out,
                 std::string& error) const;
    // Missing for a field that is no object or holds a value that is no
    // whole number.
    std::optional<std::map<std::string, int64_t>> integerMap(const char* key) const;

private:
    friend bool Open(std::string_view, const ClassSet&, Reader&, std::string&);
    static bool FromRecord(const Json::Value& record, const ClassSet& allowed, Reader& out, std::string& error);
    std::string class_;
    Json::Value fields_{Json::objectValue};
};

// Opens archive bytes: false with `error` for bytes that are no archive, of
// another version, or of a class outside `allowed`.
bool Open(std::string_view bytes, const ClassSet& allowed, Reader& out, std::string& error);

}  // namespace typed_archive
