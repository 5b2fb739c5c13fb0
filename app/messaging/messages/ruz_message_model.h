// One message the provider pushed to the signed-in user, as the message
// centre files it: twelve optional texts in the order of the table's
// columns, filled from the push's dictionary key by key or from a table row.
#pragma once

#include <json/json.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

class RuzMessageModel {
public:
    // The field names, in column order (msgid first).
    static constexpr size_t kFieldCount = 12;
    static const std::array<const char*, kFieldCount>& fieldNames();

    RuzMessageModel() = default;
    // Every key that names a field sets it: a text as given, a number as its
    // decimal text, a boolean as "1" or "0"; null leaves the field absent and
    // values of other kinds (arrays, objects) are ignored. Not an object: an
    // empty record.
    static RuzMessageModel initWithDictionary(const Json::Value& dictionary);
    // A table row (each column as text): none when it has fewer than twelve.
    static std::optional<RuzMessageModel> fromRow(const std::vector<std::string>& row);

    std::optional<std::string> msgid, action, type, member, messageid, title, content, url, date, btntext,
        renewurl;

    // Set from a dictionary or a row, or by the message centre's copy of a
    // row it marked read.
    const std::optional<std::string>& isread() const { return isread_; }
    void setIsread(std::optional<std::string> value) { isread_ = std::move(value); }
    // The boolean reading of `isread` (absent, "" and "0" are unread).
    bool isRead() const;
    // Marks the record's row read (nothing when it already counts as read or
    // has no msgid); the record itself keeps its `isread`.
    void read() const;

    // Field i (0: msgid) by index, for the table's column order.
    const std::optional<std::string>& field(size_t i) const;
    // As a JSON object of the fields present (the list notification's form).
    Json::Value toJson() const;
    // Text for a log line: "msgid=.. member=.. title=..".
    std::string describe() const;

private:
    std::optional<std::string>& fieldRef(size_t i);
    std::optional<std::string> isread_;
};

// The platform's string-to-boolean rule: after leading blanks, an optional
// sign and leading zeros, the text begins with Y, y, T, t or a digit 1 to 9.
bool RuzStringBoolValue(const std::string& text);
