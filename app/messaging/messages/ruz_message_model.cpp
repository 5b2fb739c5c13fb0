/*
 * Converts a message between a pushed dictionary, a table row and JSON by walking the fields by
 * index. fieldNames gives the key or column for an index and fieldRef the member that holds it, so
 * the two must list the fields in the same order. Marking a record read goes through the database
 * class and leaves the record unchanged.
 */
#include "app/messaging/messages/ruz_message_model.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include <QString>

#include "app/messaging/messages/ruz_message_db.h"

const std::array<const char*, RuzMessageModel::kFieldCount>& RuzMessageModel::fieldNames()
{
    static const std::array<const char*, kFieldCount> names{"msgid",   "action", "type",   "member",
                                                            "messageid", "title", "content", "url",
                                                            "isread",  "date",   "btntext", "renewurl"};
    return names;
}

namespace {

// A pushed value as the text the table keeps; none for null and for kinds
// that have no text form. Text is taken as UTF-8, a byte that is none
// replaced as the table's reader replaces it, so a record reads back as filed.
std::optional<std::string> MessagePushText(const Json::Value& v)
{
    if (v.isString()) return QString::fromStdString(v.asString()).toStdString();
    if (v.isBool()) return std::string(v.asBool() ? "1" : "0");
    // A real without a fraction also passes as an integer, so 3.0 becomes "3". Integers above the
    // int64 range take the unsigned branch.
    if (v.isInt64()) return std::to_string(v.asInt64());
    if (v.isUInt64()) return std::to_string(v.asUInt64());
    if (v.isDouble()) {
        const double d = v.asDouble();
        if (!std::isfinite(d)) return std::nullopt;
        char buf[64];
        // Seventeen significant digits are enough to read the same double back, at the price of
        // forms such as 0.10000000000000001 for 0.1.
        std::snprintf(buf, sizeof buf, "%.17g", d);
        return std::string(buf);
    }
    return std::nullopt;
}

}  // namespace

bool RuzStringBoolValue(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    // Nothing but blanks, sign and zeros is false, as in "000" or "-". For " +01" the scan stops
    // at '1' and gives true; for "0x1" it stops at 'x' and gives false.
    if (i >= text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

RuzMessageModel RuzMessageModel::initWithDictionary(const Json::Value& dictionary)
{
    RuzMessageModel m;
    if (!dictionary.isObject()) return m;
    for (size_t i = 0; i < kFieldCount; ++i) {
        // A key that is missing gives null and the field stays absent; keys that name no field are
        // never looked at.
        const Json::Value* v = dictionary.find(fieldNames()[i], fieldNames()[i] + std::char_traits<char>::length(fieldNames()[i]));
        if (!v) continue;
        if (auto text = MessagePushText(*v)) m.fieldRef(i) = std::move(text);
    }
    return m;
}

std::optional<RuzMessageModel> RuzMessageModel::fromRow(const std::vector<std::string>& row)
{
    if (row.size() < kFieldCount) return std::nullopt;
    RuzMessageModel m;
    // Columns past the twelfth are ignored. An empty column sets the field to "", not to absent.
    for (size_t i = 0; i < kFieldCount; ++i) m.fieldRef(i) = row[i];
    return m;
}

bool RuzMessageModel::isRead() const { return isread_ && RuzStringBoolValue(*isread_); }

void RuzMessageModel::read() const
{
    // As the record keeps its isread, a second call on the same unread record runs the update
    // again.
    if (isRead() || !msgid || msgid->empty()) return;
    RuzSQLiteMessageDB().markRead(*msgid);
}

const std::optional<std::string>& RuzMessageModel::field(size_t i) const
{
    // The cast lets const and non-const access share one switch; the result goes out as a const
    // reference.
    return const_cast<RuzMessageModel*>(this)->fieldRef(i);
}

std::optional<std::string>& RuzMessageModel::fieldRef(size_t i)
{
    switch (i) {
        case 0: return msgid;
        case 1: return action;
        case 2: return type;
        case 3: return member;
        case 4: return messageid;
        case 5: return title;
        case 6: return content;
        case 7: return url;
        case 8: return isread_;
        case 9: return date;
        case 10: return btntext;
        // Index 11 and anything beyond it land here, so callers must stay below kFieldCount.
        default: return renewurl;
    }
}

Json::Value RuzMessageModel::toJson() const
{
    Json::Value out(Json::objectValue);
    // Absent fields are left out, while empty ones are written as "".
    for (size_t i = 0; i < kFieldCount; ++i)
        if (const auto& f = field(i)) out[fieldNames()[i]] = *f;
    return out;
}

std::string RuzMessageModel::describe() const
{
    auto show = [](const std::optional<std::string>& f) { return f ? *f : std::string("-"); };
    return "msgid=" + show(msgid) + " member=" + show(member) + " title=" + show(title);
}
