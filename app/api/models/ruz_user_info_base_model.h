// The base of the web-API result models. Each model has one explicit
// from-JSON function; they all fill their fields by the same key rules
// through the helpers here: a key without a field is ignored, JSON null
// clears a text, array or dictionary and leaves a number or flag as it was,
// a text field keeps a JSON number as given (its decimal text), a number
// field takes a JSON number or a whole decimal text, a flag a JSON boolean or
// number (non-zero is true). A value of any other type leaves the field as it
// was. No input makes a helper fail.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

class RuzUserInfoBaseModel {
public:
    virtual ~RuzUserInfoBaseModel() = default;

    // A copy of the object the model was built from (null when none is kept).
    Json::Value originalData;

    // The object itself, or an empty object when `value` is no object.
    static const Json::Value& objectOrEmpty(const Json::Value& value);

    static void fillText(const Json::Value& dict, const char* key, std::string& field);
    static void fillInteger(const Json::Value& dict, const char* key, int64_t& field);
    static void fillFlag(const Json::Value& dict, const char* key, bool& field);
    // Arrays or objects as they are; null clears.
    static void fillArray(const Json::Value& dict, const char* key, Json::Value& field);
    static void fillObject(const Json::Value& dict, const char* key, Json::Value& field);
    // Numbers kept as they are (JSON), whole decimal texts as numbers; null clears.
    static void fillNumber(const Json::Value& dict, const char* key, Json::Value& field);

    // A value's text form: a text as is, a number's decimal text, "" otherwise.
    static std::string textOf(const Json::Value& value);
    // The integer of a JSON number (finite, in range) or of a whole decimal
    // text (optional sign, digits only); none otherwise.
    static std::optional<int64_t> integerOf(const Json::Value& value);
    // The integer value the provider's own clients read from any value: a
    // number's (cut toward zero, saturated), a flag's 1 or 0, a text's leading
    // decimal integer after blanks and a sign (saturated; 0 when it has no
    // digits), 0 for anything else.
    static int64_t integerValueOf(const Json::Value& value);
};
