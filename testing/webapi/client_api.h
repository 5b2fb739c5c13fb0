// The application's endpoint groups as the test peer serves them: sign-in
// extras and the second factor, account security, the maker account's
// WeChat, registration codes and identity items, product networks and
// members, hardware boxes, and the client's own service data. A request of
// a group whose client checks the token must carry a live bearer token;
// proofs (SMS-code key, checksums, notify and survey keys) are checked with
// the fixture's "proof_markers"; the second-factor binding, WeChat binding,
// box binding, member states and QR codes keep state per peer; every other
// answer comes from the fixture's "client_api" (an account's own entry
// first), keyed by method and path.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "testing/webapi/fake_webapi.h"

namespace zv_test {

class ClientApi {
public:
    struct Context {
        const Json::Value& fixture;
        const Json::Value* bearer;  // the fixture entry of the bearer token's account, or null
        int64_t now;
        std::function<bool(const std::string&, std::string&)> decrypt;  // the login key's decryption
        std::function<Json::Value(const Json::Value&)> substitute;      // "{self}" and the like
        std::function<Json::Value(const std::string&)> issue;          // a sign-in answer for an account
        // A text queued on a WebSocket channel; `close` ends the channel after it.
        std::function<void(const std::string& channel, const std::string& text, bool close)> push;
    };

    static bool Serves(const WebRequest& r);
    WebReply Handle(const WebRequest& r, const Context& c);
    void Reset();

    // Account security's changes, kept for the run: the password an account
    // set (else `fixture`), what its session answer shows now (the bound
    // mobile number, the WeChat nickname, the initial-password prompt), and
    // the device a sign-in came from (its "deviceid", "memo" and "os").
    std::string PasswordFor(const std::string& account, const std::string& fixture) const;
    void SessionChanges(const std::string& account, Json::Value& session) const;
    void NoteSignIn(const std::string& account, const std::string& deviceid, const std::string& memo,
                    const std::string& os, int64_t now);

    // The proofs as the peer checks them.
    static std::string SmsKey(const std::string& service, const std::string& mobile, const std::string& marker,
                              const std::string& r);
    static std::string RegisterChecksum(const std::string& key, const std::string& mobile, const std::string& time);
    static std::string VerifyChecksum(const std::string& key, const std::string& method, const std::string& target,
                                      const std::string& time);

private:
    WebReply Serve(const WebRequest& r, const Context& c, const std::string& account);

    // A second factor answered: the verification's (or binding's) answer,
    // a "change-device" question first when the script asks for one.
    WebReply OtpPassed(const Json::Value& bearer, const Json::Value& body, const Context& c, const std::string& account);

    std::map<std::string, bool> otp_bound_;                // account -> dynamic token bound
    std::map<std::string, bool> otp_passed_;               // account -> scripted second factor passed
    std::map<std::string, std::string> change_token_;      // account -> one-time token of a "change-device" answer
    std::map<std::string, bool> change_asked_;             // account -> "change-device" answered once
    std::map<std::string, std::string> otp_pending_;       // account -> authstring registered
    std::map<std::string, bool> wechat_bound_;             // account -> official account bound
    std::map<std::string, std::string> wechat_qr_;         // one-time QR code id -> account
    uint64_t wechat_qr_serial_ = 0;
    std::map<std::string, std::set<std::string>> boxes_;   // account -> bound serial numbers
    std::map<std::string, std::string> member_state_;      // member id -> "on" / "off"
    std::map<std::string, std::string> qr_;                // QR code -> "waiting", "approved", "denied"
    uint64_t qr_serial_ = 0;

    // Account security.
    struct SignInDevice {
        std::string deviceid, memo, os, time;
    };
    struct MoveGrant {
        std::string mobile, owner, to;
    };
    // The mobile number an account's session shows now.
    std::string BoundMobile(const Json::Value& account) const;
    std::string WechatNick(const Json::Value& account) const;
    // The account's devices as the device list answers them: the fixture's
    // entries, then the device it signed in from.
    Json::Value DeviceList(const Json::Value& answer, const Json::Value& account) const;
    std::map<std::string, std::string> security_code_;     // account -> one-time code of a passed check
    std::map<std::string, std::string> password_;          // account -> password set in this run
    std::map<std::string, std::string> mobile_;            // account -> mobile number bound now ("" none)
    std::map<std::string, std::string> wechat_;            // account -> WeChat nickname bound now ("" none)
    std::map<std::string, std::string> wechat_holder_;     // WeChat code -> account it is bound to now ("" none)
    std::set<std::string> initial_replaced_;               // accounts whose initial password was replaced
    std::map<std::string, std::string> bind_codes_;        // mobile number -> code sent for binding it
    std::map<std::string, MoveGrant> move_grants_;         // token of a 400037 refusal -> the move it allows
    std::map<std::string, SignInDevice> sign_in_device_;   // account -> the device of its last sign-in
    uint64_t security_serial_ = 0;
};

}  // namespace zv_test
