// How the RPC service's handlers read the "parameters" of an action.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <climits>
#include <stdexcept>
#include <string>

namespace rpc_params {

// Reads the "parameters" of an action: a missing or null key is an empty
// text, false or 0; a value of the wrong JSON type throws, which the handler
// conventions turn into "return" false with the reader's message.
class Params {
public:
    explicit Params(const Json::Value& p) : p_(p)
    {
        if (!p_.isNull() && !p_.isObject()) throw std::runtime_error("parameters is not an object");
    }
    bool Has(const char* key) const { return p_.isObject() && p_.isMember(key) && !p_[key].isNull(); }
    const Json::Value& Raw(const char* key) const
    {
        static const Json::Value null;
        return Has(key) ? p_[key] : null;
    }
    std::string Text(const char* key) const
    {
        if (!Has(key)) return std::string();
        const Json::Value& v = p_[key];
        if (v.isObject() || v.isArray()) throw std::runtime_error(std::string(key) + " is not a text");
        return v.asString();
    }
    bool Bool(const char* key) const
    {
        if (!Has(key)) return false;
        const Json::Value& v = p_[key];
        if (v.isString() || v.isObject() || v.isArray()) throw std::runtime_error(std::string(key) + " is not a bool");
        return v.asBool();
    }
    int64_t Int64(const char* key) const
    {
        if (!Has(key)) return 0;
        const Json::Value& v = p_[key];
        if (!v.isNumeric() && !v.isBool()) throw std::runtime_error(std::string(key) + " is not a number");
        return v.asInt64();
    }
    // A 32-bit integer; a number outside that range throws.
    int Int(const char* key) const
    {
        int64_t v = Int64(key);
        if (v < INT32_MIN || v > INT32_MAX) throw std::runtime_error(std::string(key) + " is out of range");
        return static_cast<int>(v);
    }
    // An unsigned 32-bit number; a negative one throws.
    uint32_t UInt(const char* key) const
    {
        int64_t v = Int64(key);
        if (v < 0 || v > static_cast<int64_t>(UINT32_MAX))
            throw std::runtime_error(std::string(key) + " is out of range");
        return static_cast<uint32_t>(v);
    }
    // A time of a token set: never negative.
    uint64_t Time(const char* key) const
    {
        int64_t v = Int64(key);
        if (v < 0) throw std::runtime_error(std::string(key) + " is negative");
        return static_cast<uint64_t>(v);
    }

private:
    const Json::Value& p_;
};

}  // namespace rpc_params
