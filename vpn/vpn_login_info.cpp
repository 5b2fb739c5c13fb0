/*
 * Turns the caller's login inputs into the matching LoginInfo record, returned through the common
 * base pointer. Nothing is checked, hashed or sent here; the login manager does that when it
 * builds the request from the record. The concrete class made here fixes the record's type number,
 * by which the manager later picks its builder.
 */
#include "vpn/vpn_login_info.h"

// The password is stored as given. password_is_md5 tells the manager whether it still has to hash
// it: true means the text already is the digest, and a wrong flag leads to a double hash or to
// none.
std::shared_ptr<LoginInfoBase> VpnLoginFactory::LoginByAccount(const std::string& account,
                                                               const std::string& password, bool password_is_md5,
                                                               const std::string& sn)
{
    auto r = std::make_shared<LoginInfoAccount>();
    r->account = account;
    r->password = password;
    r->password_is_md5 = password_is_md5;
    r->sn = sn;
    return r;
}

std::shared_ptr<LoginInfoBase> VpnLoginFactory::LoginByPhone(const std::string& phone, const std::string& code,
                                                             const std::string& account_identity)
{
    auto r = std::make_shared<LoginInfoPhone>();
    r->phone = phone;
    r->code = code;
    r->account_identity = account_identity;
    return r;
}

// Either pair may have an empty strToken; the manager skips such a pair. This is the one record
// that leads to no login request.
std::shared_ptr<LoginInfoBase> VpnLoginFactory::LoginByToken(const VpnTokenInfo& token, const VpnTokenInfo& zovo_token)
{
    auto r = std::make_shared<LoginInfoToken>();
    r->token = token;
    r->zovo_token = zovo_token;
    return r;
}

// There is no account text here: the manager sends an empty account, and the code alone stands for
// the user.
std::shared_ptr<LoginInfoBase> VpnLoginFactory::LoginByWechat(const std::string& code,
                                                              const std::string& account_identity)
{
    auto r = std::make_shared<LoginInfoWechat>();
    r->code = code;
    r->account_identity = account_identity;
    return r;
}

std::shared_ptr<LoginInfoBase> VpnLoginFactory::LoginByAuthSource(const std::string& code)
{
    auto r = std::make_shared<LoginInfoAuthSource>();
    r->code = code;
    return r;
}

std::shared_ptr<LoginInfoBase> VpnLoginFactory::LoginByCustom(const std::string& account,
                                                              const std::string& package_key, const std::string& sn)
{
    auto r = std::make_shared<LoginInfoCustom>();
    r->account = account;
    r->package_key = package_key;
    r->sn = sn;
    return r;
}

std::shared_ptr<LoginInfoBase> VpnLoginFactory::LoginByRegisterZovoAccount(const std::string& first,
                                                                           const std::string& account,
                                                                           const std::string& third,
                                                                           const std::string& digest_key)
{
    auto r = std::make_shared<LoginInfoRegisterZovoAccount>();
    r->first = first;
    r->account = account;
    r->third = third;
    r->digest_key = digest_key;
    return r;
}

// login_type is sent to the server as the login type, so the caller's text has to be one the
// server knows.
std::shared_ptr<LoginInfoBase> VpnLoginFactory::LoginByExplorer(const std::string& login_type,
                                                                const std::string& code)
{
    auto r = std::make_shared<LoginInfoExplorer>();
    r->login_type = login_type;
    r->code = code;
    return r;
}
