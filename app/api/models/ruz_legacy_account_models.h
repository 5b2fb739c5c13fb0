// The account records of older versions, kept only so that their stored
// archives can still be read and converted to the current records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/foundation/storage/typed_archive.h"

class RuzUserTokenModel {
public:
    static constexpr const char* kArchiveClass = "RuzUserTokenModel";
    std::optional<std::string> access_token, refresh_token, refresh_expires, token_creattime;
    static RuzUserTokenModel decode(const typed_archive::Reader& in);
};

class RuzUserLogonModel {
public:
    static constexpr const char* kArchiveClass = "RuzUserLogonModel";
    std::optional<std::string> accountName, accountPwd, mobile;
    bool logonSuccess = false;
    uint64_t logonType = 1;
    std::optional<RuzUserTokenModel> token, zovo_token;
    std::optional<int64_t> logonSuccessDate;
    std::optional<std::string> account_identity, oauth_code, memo, thirdPlform_memo;
    uint64_t accountLevel = 0;
    std::optional<std::string> networkName;

    int64_t accountType() const { return zovo_token || account_identity.value_or("") == "zovo" ? 1 : 2; }
    uint64_t uistatus() const { return uistatus_ ? uistatus_ : (accountType() == 1 ? 2 : 1); }

    // False (with `error`) when a nested record is of a class not accepted.
    static bool decode(const typed_archive::Reader& in, RuzUserLogonModel& out, std::string& error);

private:
    uint64_t uistatus_ = 0;
};
