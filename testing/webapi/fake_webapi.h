// The provider's web API as the daemon meets it, for tests and local runs:
// accounts, passwords, tokens, networks and answers come from a fixture file;
// each endpoint answers the way the provider's servers do and every request
// received is recorded. Transport-free: an HTTPS server hands requests to
// Handle() and sends back its reply.
#pragma once

#include <json/json.h>
#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv_test {

struct WebRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;    // without the query
    std::string query;   // the text after "?", or empty
    std::vector<std::pair<std::string, std::string>> headers;  // as received
    std::string body;

    // The value of the first header of that name (letter case ignored).
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
    // The query's members, URL-decoded.
    std::map<std::string, std::string> query_params() const;
    // The body as JSON (null when it is not JSON).
    Json::Value json() const;
};

struct WebReply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::string location;  // a Location header when not empty
    // Not empty: the request is a WebSocket upgrade, answered by switching
    // the connection to the channel of this name (see FakeWebApi).
    std::string websocket;
};

// Compact JSON text, and a reply carrying it.
std::string CompactJson(const Json::Value& v);
WebReply JsonWebReply(int status, const Json::Value& v);

class LocalAuthApi;
class ClientApi;

class FakeWebApi {
public:
    FakeWebApi();
    ~FakeWebApi();
    FakeWebApi(const FakeWebApi&) = delete;
    FakeWebApi& operator=(const FakeWebApi&) = delete;

    bool LoadFixture(const std::string& path, std::string& error);
    bool LoadFixtureText(const std::string& text, std::string& error);
    // The address (host:port) under which clients reach this server: it
    // replaces "{self}" in the fixture's texts and is the "ser" of its tokens.
    void SetSelfAddress(const std::string& authority);
    // The test relay's address (host:port): what "{relay}" becomes. While
    // none is set, "{relay}" names this server, as "{self}" does.
    void SetRelayAddress(const std::string& authority);
    // The Base64 session key of a fixture account: its "key", else the
    // encoding of "key-" and the account name.
    static std::string AccountKey(const Json::Value& account);
    // Unix seconds; the system clock unless a test sets its own.
    void SetClock(std::function<int64_t()> now);
    // Appends every request received as one JSON line to this file.
    void SetRecordFile(const std::string& path);

    WebReply Handle(const WebRequest& request);

    std::vector<WebRequest> Received() const;
    // The requests received on one path, in order.
    std::vector<WebRequest> ReceivedOn(const std::string& path) const;
    void ClearReceived();

    // Answers of one method and path replaced: `status` and `body` (status 0
    // keeps the usual answer), sent `delay_ms` later (at most a minute). A
    // fixture may list them under "overrides" as {method, path, status,
    // body, delay_ms}.
    void SetOverride(const std::string& method, const std::string& path, int status, const std::string& body,
                     int delay_ms = 0, const std::string& location = std::string());
    void ClearOverrides();

    // The upgrade package the version check offers: served under
    // "/downloads/<its file name>", with "<file>.sig" beside it (404 when
    // there is none); the check's "{package_url}" names it and
    // "{package_md5}" is `md5` or, when empty, the file's own digest.
    // Read from disk at each request. For before serving starts.
    void SetUpgradePackage(const std::string& path, const std::string& md5 = std::string());

    // The MQTT broker the configuration request ("apply_token") hands out,
    // with the fixture's "mqtt" section: its host, plain port, TLS port (0:
    // none) and CA certificates (PEM, may be empty). Until it is set the
    // answer names no broker (the client id alone). For before serving starts.
    void SetMqttBroker(const std::string& host, uint32_t port, uint32_t tls_port, const std::string& ca_pem);

    // The local authorization service's servers (the fixture's "local_auth").
    // Its setters are for before serving starts.
    LocalAuthApi& local_auth() { return *local_auth_; }

    // PEM text of the login public key (SubjectPublicKeyInfo).
    std::string PublicKeyPem() const;
    // A fresh token pair for an account of the fixture, as a login would give;
    // empty texts for an unknown account.
    std::pair<std::string, std::string> IssueTokens(const std::string& account);
    // Makes an issued access token run out.
    void ExpireAccessToken(const std::string& access_token);
    // The account the passport's browser page ("/global/login/oauth") signs
    // in: it answers 302 to the redirect address with a one-time "code"
    // (taken once by the "web_oauth" login) and the "state" as sent.
    void SetOAuthUser(const std::string& account);
    // The WebSocket channels that replies name. What the client sends on one
    // is recorded as a request of method "WS" on `path` with the text as its
    // body (the QR code's heartbeats); the texts queued for the channel go
    // out in order; a channel marked closing closes after them.
    void WebSocketReceived(const std::string& path, const std::string& channel, const std::string& text);
    // The texts to send now; false when the channel is to close.
    bool WebSocketOutgoing(const std::string& channel, std::vector<std::string>& texts);
    void WebSocketPush(const std::string& channel, const std::string& text, bool close);
    // The plain text of an RSA-encrypted (Base64) login password, with the login key.
    bool DecryptLoginPassword(const std::string& sent, std::string& plain) const;

private:
    struct Account;
    struct Grant {
        std::string account;
        std::string refresh_token;
        int64_t expires = 0;
    };

    WebReply Dispatch(const WebRequest& r);
    WebReply MqttConfig(const WebRequest& r);
    void PushLocked(const std::string& channel, const std::string& text, bool close);
    WebReply Login(const WebRequest& r);
    // A login that matches a maker account and a member id alike (409001/409002).
    WebReply Conflict(const Json::Value& identities);
    WebReply Refresh(const WebRequest& r);
    WebReply OAuthPage(const WebRequest& r);
    // A sign-in answer for the account (null for an unknown one).
    Json::Value TokenAnswerLocked(const std::string& account);
    WebReply AccountToken(const WebRequest& r);
    WebReply DomainList(const WebRequest& r);
    WebReply SessionInfo(const Account& a);
    // A new token pair for the account, as the login and the refresh answer it.
    WebReply TokenReply(const Account& a);

    const Account* FindAccount(const std::string& name) const;
    const Account* BearerAccount(const WebRequest& r) const;
    std::pair<std::string, std::string> IssueTokensLocked(const Account& a);
    bool PasswordMatches(const Account& a, const std::string& sent, bool isrsa) const;
    std::string MakeToken(const Account& a, int64_t lifetime);
    Json::Value Substitute(const Json::Value& v) const;
    std::string Text(const Json::Value& v) const;
    int64_t Now() const;
    void Record(const WebRequest& r, int status);

    struct Override {
        int status = 0;
        std::string body;
        int delay_ms = 0;
        std::string location;
    };
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Override> overrides_;  // (method, path)
    Json::Value fixture_;
    std::vector<Account> accounts_;
    std::string self_;
    std::string relay_;
    std::function<int64_t()> now_;
    std::string record_path_;
    std::string upgrade_package_;
    struct MqttBrokerAddress {
        std::string host;
        uint32_t port = 0;
        uint32_t tls_port = 0;
        std::string ca_pem;
    } mqtt_;
    std::string upgrade_md5_;
    std::vector<WebRequest> received_;
    std::map<std::string, Grant> grants_;                 // access token -> grant
    std::map<std::string, std::string> custom_tokens_;    // custom token -> account
    uint64_t serial_ = 0;
    std::string oauth_user_;
    std::map<std::string, std::string> oauth_codes_;  // one-time code -> account
    std::set<std::string> captcha_tokens_;             // captcha answers issued, each taken once
    struct Channel {
        std::vector<std::string> queued;
        bool closing = false;
    };
    std::map<std::string, Channel> channels_;
    std::unique_ptr<LocalAuthApi> local_auth_;
    std::unique_ptr<ClientApi> client_api_;
};

}  // namespace zv_test
