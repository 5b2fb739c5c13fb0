// How collections read in log lines and how reply fields are read without a
// crash. Replies are jsoncpp values: arrays and objects print in the
// application's multi-line form with quoted strings (what "%@" of a collection
// shows everywhere), and the accessors answer any value, null and the wrong
// kind included, with a number or a text instead of jsoncpp's exceptions.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

// A list the caller means as a set: printed "{(" ... ")}" in its own order.
struct JsonSet {
    const Json::Value& items;
};

// The multi-line text of an array ("[" ... "]") or object ("{" ... "}", keys
// in ascending order); any other value gives its plain text (strings unquoted,
// true 1, false 0, null empty). Nested collections are indented one tab more
// per level; the text is built in one pass, linear in its length.
std::string descriptionWithLocale(const Json::Value& value);
std::string descriptionWithLocale(const JsonSet& set);

// "<type address> text" for arrays, objects and sets, as a collection's own
// description reads; any other value gives its plain text.
std::string description(const Json::Value& value);
std::string description(const JsonSet& set);

// Reply accessors that never throw. Null, arrays and objects give 0, NO or 0.0;
// true is 1 and false 0; a number is converted (clamped to the result's range,
// fractions cut towards zero); a text is read from its start as a decimal
// number, leading blanks skipped, up to the first character that does not fit
// ("12ab" 12, "x" 0), clamped on overflow. A text's boolValue is YES when it
// starts (after blanks, a sign and zeros) with Y, y, T, t or a digit 1-9.
int64_t integerValue(const Json::Value& value);
int32_t intValue(const Json::Value& value);
bool boolValue(const Json::Value& value);
float floatValue(const Json::Value& value);
double doubleValue(const Json::Value& value);
// The text's length in UTF-16 units; 0 for every value that is no text.
uint64_t length(const Json::Value& value);
// The text of a text, "" for null, the plain text of numbers and booleans,
// "" for arrays and objects.
std::string stringValue(const Json::Value& value);
