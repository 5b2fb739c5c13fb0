/*
 * Reads login entries out of a JSON answer, testing the type of a value before it is used, so
 * malformed parts are left out of the result.
 */
#include "app/security/ruz_entry_history.h"

void RuzEntryHistory::initWithDictionary(const Json::Value& dictionary)
{
    // jsoncpp refuses a key lookup on a string, a number or an array.
    if (!dictionary.isObject()) return;
    auto take = [&dictionary](const char* key, std::string& field) {
        const Json::Value& v = dictionary[key];
        if (v.isString()) field = v.asString();
    };
    take("member", member);
    take("clientip", clientip);
    take("logintime", logintime);
    take("location", location);
}

std::vector<RuzEntryHistory> RuzEntryHistory::listFromReply(const Json::Value& reply)
{
    std::vector<RuzEntryHistory> out;
    if (!reply.isObject() || !reply["list"].isArray()) return out;
    for (const Json::Value& e : reply["list"])
        if (e.isObject()) out.emplace_back(e);
    return out;
}
