// The eight ways the client logs in, each a record of what that login sends,
// made by VpnLoginFactory. The login manager turns the current record into a
// client token pair.
#pragma once

#include <memory>
#include <string>

#include "core/other/config.h"

// Describes a login as a small record: the base holds a type number, and each derived class adds
// the inputs of its kind. The manager reads the number to choose a builder and then casts the
// record to the class it expects, so number and class have to agree; the kType constants passed to
// the base constructor ensure that. LoginTypeString gives a name for the kind, which is not
// necessarily the login type sent to the server. Records are shared by pointer and have public,
// unlocked fields, so they should not be changed once handed to the manager.
class LoginInfoBase {
public:
    explicit LoginInfoBase(int32_t login_type) : type(login_type) {}
    virtual ~LoginInfoBase() = default;
    virtual std::string LoginTypeString() const = 0;

    int32_t type;
};

// Goes to the server with login type "normal", not "account". This login needs the server's public
// key first, because the password travels encrypted.
class LoginInfoAccount : public LoginInfoBase {
public:
    static constexpr int32_t kType = 0;
    LoginInfoAccount() : LoginInfoBase(kType) {}
    std::string LoginTypeString() const override { return "account"; }

    std::string account;
    std::string password;
    // False makes the manager take the MD5 of password before encrypting it; true makes it encrypt
    // the text as it stands.
    bool password_is_md5 = false;
    std::string sn;
};

class LoginInfoPhone : public LoginInfoBase {
public:
    static constexpr int32_t kType = 1;
    LoginInfoPhone() : LoginInfoBase(kType) {}
    std::string LoginTypeString() const override { return "mobile"; }

    std::string phone;
    std::string code;
    // Passed on with the code; it is separate from phone, which fills the request's account field.
    std::string account_identity;
};

// Holds token pairs from earlier, so the login ends without an exchange: the manager parses the
// pairs and reports them to its listener.
class LoginInfoToken : public LoginInfoBase {
public:
    static constexpr int32_t kType = 2;
    LoginInfoToken() : LoginInfoBase(kType) {}
    std::string LoginTypeString() const override { return "token"; }

    VpnTokenInfo token;
    // Handled before token; if it is present but does not parse, the login fails and token is not
    // looked at.
    VpnTokenInfo zovo_token;
};

class LoginInfoWechat : public LoginInfoBase {
public:
    static constexpr int32_t kType = 3;
    LoginInfoWechat() : LoginInfoBase(kType) {}
    std::string LoginTypeString() const override { return "wechat"; }

    std::string code;
    std::string account_identity;
};

class LoginInfoAuthSource : public LoginInfoBase {
public:
    static constexpr int32_t kType = 4;
    LoginInfoAuthSource() : LoginInfoBase(kType) {}
    std::string LoginTypeString() const override { return "user_auth_code"; }

    std::string code;
};

// Also sent as "normal", but with a package token in place of a password. The manager fetches that
// token from account and package_key before it builds the login.
class LoginInfoCustom : public LoginInfoBase {
public:
    static constexpr int32_t kType = 5;
    LoginInfoCustom() : LoginInfoBase(kType) {}
    std::string LoginTypeString() const override { return "custom"; }

    std::string account;
    // Used twice: to obtain the package token, and as the package key of the login itself.
    std::string package_key;
    std::string sn;
};

class LoginInfoRegisterZovoAccount : public LoginInfoBase {
public:
    // The numbers are not consecutive: no record here has type 6.
    static constexpr int32_t kType = 7;
    LoginInfoRegisterZovoAccount() : LoginInfoBase(kType) {}
    std::string LoginTypeString() const override { return "register_zovo_account"; }

    std::string account;     // the registration account
    std::string digest_key;  // mixed into the login's "code"
    // Kept with the record, never sent.
    std::string first;
    std::string third;
};

class LoginInfoExplorer : public LoginInfoBase {
public:
    static constexpr int32_t kType = 8;
    LoginInfoExplorer() : LoginInfoBase(kType) {}
    std::string LoginTypeString() const override { return "explorer"; }

    // The login type sent to the server, in contrast to the fixed "explorer" that LoginTypeString
    // returns.
    std::string login_type;
    std::string code;
};

// Only fills records; a failure such as an unusable password shows up later, when the manager
// builds the request.
class VpnLoginFactory {
public:
    static std::shared_ptr<LoginInfoBase> LoginByAccount(const std::string& account, const std::string& password,
                                                         bool password_is_md5, const std::string& sn);
    static std::shared_ptr<LoginInfoBase> LoginByPhone(const std::string& phone, const std::string& code,
                                                       const std::string& account_identity);
    static std::shared_ptr<LoginInfoBase> LoginByToken(const VpnTokenInfo& token, const VpnTokenInfo& zovo_token);
    static std::shared_ptr<LoginInfoBase> LoginByWechat(const std::string& code, const std::string& account_identity);
    static std::shared_ptr<LoginInfoBase> LoginByAuthSource(const std::string& code);
    static std::shared_ptr<LoginInfoBase> LoginByCustom(const std::string& account, const std::string& package_key,
                                                        const std::string& sn);
    // The second text is the registration account, the fourth the digest key.
    static std::shared_ptr<LoginInfoBase> LoginByRegisterZovoAccount(const std::string& first,
                                                                     const std::string& account,
                                                                     const std::string& third,
                                                                     const std::string& digest_key);
    static std::shared_ptr<LoginInfoBase> LoginByExplorer(const std::string& login_type, const std::string& code);
};
