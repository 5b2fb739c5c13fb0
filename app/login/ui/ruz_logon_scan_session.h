// What the QR-code login does with the server's words, without any widget:
// the QR reply (image text, the status socket's address and the code's
// lifetime, the cancel address), the socket's messages and its close, and
// the lifetime's ticks. The screen applies the outcomes to its views. The
// socket carries the account's tokens, so only a "wss://" address on a
// trusted service domain is opened, and a code is cancelled only over https.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>

class RuzLogonScanSession {
public:
    // The process-wide one-flight flag of the QR request.
    static bool fetchInFlight();
    static void setFetchInFlight(bool inFlight);

    struct ReplyOutcome {
        bool showImage = false;     // "qrdata" present: render it, status 0
        std::string qrdata;
        bool openSocket = false;    // "wss" usable and "ttl" present
        bool refusedSocket = false; // "wss" given but not a trusted wss address: overlay 3
        std::string wss;
        int64_t ttl = 0;
    };
    // Keeps the reply (a non-object keeps {}).
    ReplyOutcome setSqrDic(const Json::Value& reply);
    const Json::Value& sqrDic() const { return sqrDic_; }

    struct MessageOutcome {
        int64_t statusCode = 0;
        bool logon = false;  // 200: log on with the whole message
        enum class Reason { kNone, kVisitorLink, kText } reason = Reason::kNone;
        std::string reasonText;
    };
    // `visitorReason` is the localized text of the reason that gets the link.
    MessageOutcome handleMessage(const Json::Value& message, const std::string& visitorReason);
    // The socket closed: the lifetime is over at the next tick; true when the
    // last status was 403 (a new code is due at once).
    bool handleClose();
    // One second passed; true when the lifetime just ran out (status 504).
    bool tick();
    // Counting: the screen is on the one-second timer.
    bool counting() const { return counting_; }
    void stopCounting() { counting_ = false; }

    // The cancel request's domain and key: both non-empty and the domain not
    // plain http; none otherwise.
    std::optional<std::pair<std::string, std::string>> cancelTarget() const;

    int64_t socketStatusCode = 0;
    int64_t sqrTimeout = 0;

    // A "wss://" URL with a host that the request layer counts as the provider's.
    static bool isTrustedSocketUrl(const std::string& url);
    // The integer of a JSON number or of a text of digits; none otherwise.
    static std::optional<int64_t> integerOf(const Json::Value& v);
    static std::string textOf(const Json::Value& v);

private:
    Json::Value sqrDic_{Json::objectValue};
    bool counting_ = false;
};
