// The record of one account as the application knows it: who it is, how it
// logged on, its UID token (`token`) and maker-account token (`zovo_token`),
// whether and when its logon completed, its network and the UI state shown
// for it. The account manager holds the signed-in account's model as an
// immutable snapshot (a change is a copy, changed, put in its place); the
// same record is archived as the current account and in the account history.
// The password or code of a logon in preparation is never archived.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/api/models/ruz_acc_token_model.h"

enum RuzLogonType : uint64_t {
    RuzLogonTypeMobile = 0,
    RuzLogonTypeAccount = 1,
    RuzLogonTypeWechat = 2,
    RuzLogonTypeScan = 4,
    RuzLogonTypeQuick = 5,
    RuzLogonTypeAuthSource = 6,
    RuzLogonTypeOverseasOAuth = 7,
    RuzLogonTypeGlobalAccount = 8,
};

class RuzAccLogonModel {
public:
    static constexpr const char* kArchiveClass = "RuzAccLogonModel";

    std::string accountName;
    std::string accountPwd;  // only while a logon is prepared; archived as ""
    std::string mobile;
    bool logonSuccess = false;
    uint64_t logonType = RuzLogonTypeAccount;
    std::shared_ptr<const RuzAccTokenModel> token;       // the UID token
    std::shared_ptr<const RuzAccTokenModel> zovo_token;  // the maker-account token
    std::optional<int64_t> logonSuccessDate;             // seconds since 1970
    std::optional<std::string> account_identity;         // "zovo" or "vpnid" after a logon conflict
    std::string oauth_code;
    std::string memo;
    std::string thirdPlform_memo;
    uint64_t accountLevel = 0;
    std::string networkName;

    // YES also stamps now as the logon date and forgets the password; NO
    // changes nothing else.
    void setLogonSuccess(bool success);
    // 1 for a maker account (a maker token, or the identity "zovo"), else 2.
    int64_t accountType() const;
    // The stored UI state, else 2 for a maker account and 1 for a member.
    uint64_t uistatus() const;
    uint64_t storedUistatus() const { return uistatus_; }
    void setUistatus(uint64_t s) { uistatus_ = s; }
    // The maker access token when non-empty, else the UID access token, else "".
    std::string tokenString() const;
    const std::string& uidAccessToken() const;
    const std::string& zovoAccessToken() const;
    // "username:<name>,uid_token:<masked>,zovo_token:<masked>".
    std::string description() const;
    // Which tokens are held and the logon flags, without a character of a
    // token: for lines about a token that did not match.
    std::string tokenStateDescription() const;

    // Archived values 1000 to 1003 of the service plan's type mean 0 to 3.
    static uint64_t mapAccountLevel(uint64_t v) { return v >= 1000 && v <= 1003 ? v - 1000 : v; }

    // The archive bytes (the password written as "").
    std::string archive() const;
    // A current or legacy archive; null (and one warning line) for bytes that
    // are neither, null for no bytes.
    static std::shared_ptr<RuzAccLogonModel> initWithData(const std::optional<std::string>& bytes);

private:
    uint64_t uistatus_ = 0;
};

using RuzAccLogonModelPtr = std::shared_ptr<const RuzAccLogonModel>;
