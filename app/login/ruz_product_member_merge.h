// The product-member query's pure steps: the walk over the provider's device
// list that gathers what the state requests ask about, the reading of the SIM
// answer, and the merge of the state answers into the records with the twin
// records dropped and the list ranked. Each is a function of its inputs, so
// tests and the fuzz target run them without a peer.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/api/models/product_member_model.h"
#include "app/api/models/sim_iccid_info.h"

// What the walk gathered.
struct RuzProductMemberWalk {
    // In list order, except that each record of this device goes to the
    // front (so of several, the last one stands first).
    std::vector<RuzProductMemberModel> records;
    bool hasLocal = false;  // records[0] is this device's record
    Json::Value vpnids{Json::arrayValue};    // every non-empty VPN id, in order
    Json::Value visitors{Json::arrayValue};  // {"vpnid", "clientid", "id", "networkid"}, at most 200
    Json::Value sns{Json::arrayValue};       // non-empty serial numbers, at most 500
};

// The state answers as the merge reads them; none: the request failed or
// answered another shape.
struct RuzProductMemberAnswers {
    std::optional<Json::Value> terminal;  // VPN id -> [{"terminal", "is_online"}]
    std::optional<Json::Value> box;       // serial number -> "ONLINE" or another state
    std::optional<Json::Value> member;    // client id -> status text
    std::optional<std::map<std::string, std::vector<RuzSimIccidInfo>>> sims;
};

struct RuzProductMemberResult {
    std::vector<RuzProductMemberModel> members;  // merged, twins dropped, ranked
    std::optional<RuzProductMemberModel> local;  // this device's merged record
};

class RuzProductMemberMerge {
public:
    static constexpr size_t kVisitorLimit = 200;
    static constexpr size_t kSerialLimit = 500;

    // The provider's device list: the answer when it is a list, else the
    // answer's "list"; null when neither is a list.
    static const Json::Value* deviceList(const Json::Value& answer);
    // The walk over deviceList(answer); none when there is no list. Elements
    // that are not objects are skipped.
    static std::optional<RuzProductMemberWalk> walk(const Json::Value& answer, const std::string& accountVpnid);
    // The SIM request's payloads: one {"sn"} per serial number.
    static Json::Value simPayloads(const Json::Value& sns);
    // Serial number -> its cards, from the answer's "list": entries that are
    // not objects or have no serial number are skipped, and so are cards that
    // are not objects; a missing "iccids" gives no cards. Anything else: empty.
    static std::map<std::string, std::vector<RuzSimIccidInfo>> readSimAnswer(const Json::Value& answer);
    // Each record takes what the answers say of it; of exactly two client
    // records of one VPN id the one of lower client rank is dropped (equal
    // ranks keep both); the list is ordered by member rank, highest first,
    // records of equal rank keeping their order.
    static RuzProductMemberResult merge(std::vector<RuzProductMemberModel> records, bool hasLocal,
                                        const RuzProductMemberAnswers& answers, const std::string& accountVpnid);
};
