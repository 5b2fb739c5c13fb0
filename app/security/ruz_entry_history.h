// One login of a device, as the login-device history answers it, and the
// reading of a whole answer: a missing or non-list "list" is no entries, a
// non-object element is skipped, a field that is not text stays empty.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

class RuzEntryHistory {
public:
    RuzEntryHistory() = default;
    // Every key with a field of that name and a text value sets it; other
    // keys and other values are ignored.
    explicit RuzEntryHistory(const Json::Value& dictionary) { initWithDictionary(dictionary); }
    void initWithDictionary(const Json::Value& dictionary);

    std::string member, clientip, logintime, location;

    // The entries of the answer's "list", in order.
    static std::vector<RuzEntryHistory> listFromReply(const Json::Value& reply);
};
