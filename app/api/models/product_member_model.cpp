#include "app/api/models/product_member_model.h"

RuzProductMemberModel RuzProductMemberModel::fromJson(const Json::Value& dict)
{
    RuzProductMemberModel m;
    const Json::Value& d = objectOrEmpty(dict);
    m.originalData = d;
    fillInteger(d, "devicetype", m.devicetype);
    fillInteger(d, "networkid", m.networkid);
    fillFlag(d, "islocal", m.islocal);
    fillText(d, "sn", m.sn);
    fillText(d, "vpnid", m.vpnid);
    return m;
}
