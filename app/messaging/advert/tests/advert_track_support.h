// The analytics events the provider's test peer received at its track
// server, for the advert tests.
#pragma once

#include <json/json.h>

#include <vector>

#include "testing/webapi/fake_webapi.h"

// Every event of every batch, in order.
inline std::vector<Json::Value> AdvertTrackedEvents(const zv_test::FakeWebApi& api)
{
    std::vector<Json::Value> out;
    for (const auto& r : api.ReceivedOn("/track")) {
        const Json::Value body = r.json();
        for (const Json::Value& e : body["events"]) out.push_back(e);
    }
    return out;
}
