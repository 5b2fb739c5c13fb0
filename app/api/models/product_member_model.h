// One product member (a device of the maker account's networks) as the
// member lists answer it; the fields the bindable-hardware count reads.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "app/api/models/ruz_user_info_base_model.h"

class RuzProductMemberModel : public RuzUserInfoBaseModel {
public:
    // By key: "devicetype" and "networkid" as integers (a whole decimal text
    // too), "islocal" as a flag, "sn" and "vpnid" as texts.
    static RuzProductMemberModel fromJson(const Json::Value& dict);

    int64_t devicetype = 0;
    int64_t networkid = 0;
    bool islocal = false;
    std::string sn, vpnid;
};
