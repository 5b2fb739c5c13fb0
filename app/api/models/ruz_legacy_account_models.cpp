/*
 * Reads account records archived under older class names into the legacy types, field by field.
 * The account decoder hands each nested token record to the token decoder and stops at the first
 * one that is refused.
 */
#include "app/api/models/ruz_legacy_account_models.h"

#include "app/api/models/ruz_acc_logon_model.h"

RuzUserTokenModel RuzUserTokenModel::decode(const typed_archive::Reader& in)
{
    RuzUserTokenModel t;
    t.access_token = in.text("access_token");
    t.refresh_token = in.text("refresh_token");
    t.refresh_expires = in.text("refresh_expires");
    t.token_creattime = in.text("token_creattime");
    return t;
}

bool RuzUserLogonModel::decode(const typed_archive::Reader& in, RuzUserLogonModel& m, std::string& error)
{
    static const typed_archive::ClassSet kTokens{RuzUserTokenModel::kArchiveClass};
    m.accountName = in.text("accountName");
    m.accountPwd = in.text("accountPwd");
    m.mobile = in.text("mobile");
    m.logonSuccess = in.flag("logonSuccess").value_or(false);
    m.logonType = in.unsignedInteger("logonType").value_or(1);
    // A slot stays empty when r does, and accountType() relies on that: a zovo_token held makes
    // the account type 1. On a false return m is only partly filled, since the fields below are
    // not yet read.
    for (auto [key, slot] : {std::pair{"token", &m.token}, std::pair{"zovo_token", &m.zovo_token}}) {
        std::optional<typed_archive::Reader> r;
        if (!in.record(key, kTokens, r, error)) return false;
        if (r) *slot = RuzUserTokenModel::decode(*r);
    }
    m.logonSuccessDate = in.date("logonSuccessDate");
    // 0 stands for no stored state; uistatus() then derives one from accountType().
    m.uistatus_ = in.unsignedInteger("uistatus").value_or(0);
    m.account_identity = in.text("account_identity");
    m.oauth_code = in.text("oauth_code");
    m.memo = in.text("memo");
    m.thirdPlform_memo = in.text("thirdPlform_memo");
    m.accountLevel = RuzAccLogonModel::mapAccountLevel(in.unsignedInteger("accountLevel").value_or(0));
    m.networkName = in.text("networkName");
    return true;
}
