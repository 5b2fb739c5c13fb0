// How each answer of the post-logon information changes the post-logon data:
// pure functions over any JSON, so the pipeline's merges and the fuzz target
// share them. An answer of the wrong kind changes nothing, except that a list
// field whose answer holds no list becomes empty and a pending login approval
// that is no dictionary with keys becomes none. Nothing here throws.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>

#include "app/api/models/ruz_acc_api_data.h"

struct RuzInfoQueryMerge {
    static void serviceInfo(RuzAccApiData& d, const Json::Value& answer);
    // The devops plan's members and groups; each creates the channel data
    // when there is none. A failed query leaves its list empty.
    static void devopsMembers(RuzAccApiData& d, const Json::Value& answer);
    static void devopsDeviceGroups(RuzAccApiData& d, const Json::Value& answer);
    static void devopsVpnidGroups(RuzAccApiData& d, const Json::Value& answer);
    static void devopsMembersFailed(RuzAccApiData& d);
    static void devopsDeviceGroupsFailed(RuzAccApiData& d);
    static void devopsVpnidGroupsFailed(RuzAccApiData& d);
    static void accountInfo(RuzAccApiData& d, const Json::Value& answer);
    // The maker user's record, none for an answer that is no dictionary.
    static std::optional<ZovoAuthModel> zovoAuth(const Json::Value& answer);
    // Kept only under a known account name (the read state is keyed by it).
    static void notice(RuzAccApiData& d, const Json::Value& answer, const std::string& accountName);
    static void dnsInfo(RuzAccApiData& d, const Json::Value& answer);
    // Devices named by the local network (".local", ".lan") are dropped.
    static void historyDevices(RuzAccApiData& d, const Json::Value& answer);
    static void otherClientLogonStatus(RuzAccApiData& d, const Json::Value& answer);
    static void expiryWarning(RuzAccApiData& d, const Json::Value& answer);
    static void networkList(RuzAccApiData& d, const Json::Value& answer);
    static void zovoService(RuzAccApiData& d, const Json::Value& answer);
    static void wechatBinding(RuzAccApiData& d, const Json::Value& answer);
    static void promotion(RuzAccApiData& d, const Json::Value& answer);
    static void networkGroup(RuzAccApiData& d, const Json::Value& answer);
    static void recommend(RuzAccApiData& d, const Json::Value& answer);
    // The merge of the query `name` (the notice read under `accountName`);
    // false for a name without one here.
    static bool byName(const std::string& name, const Json::Value& answer, const std::string& accountName,
                       RuzAccApiData& d);
};
