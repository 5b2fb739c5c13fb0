// The service's configuration record and its built-in document. Keys are
// matched without regard to letter case, unknown keys are ignored and a value
// of the wrong type is an error naming its key. The built-in document holds
// no provider value (no URL, key or key pair): those come from the daemon's
// configuration file, whose `settings` section also carries the values the
// provider's pages and client API share with the service.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace localauth {

struct HttpSection {
    std::string network;
    std::string listen;
    std::string prefix;
    int64_t timeout = 0;  // milliseconds, 0: none
    int64_t read_timeout = 0;
    int64_t write_timeout = 0;
    bool keepalive = false;
    int64_t keepalive_bucket_size = 0;
    int64_t keepalive_check_interval = 0;
    int64_t keepalive_timeout = 0;
    int64_t keepalive_touch_interval = 0;
    int64_t max_connection_age = 0;
    int64_t max_connection_idle = 0;

    std::chrono::milliseconds IdleTimeout() const { return std::chrono::milliseconds(timeout); }
    std::chrono::milliseconds ReadTimeout() const { return std::chrono::milliseconds(read_timeout); }
    std::chrono::milliseconds WriteTimeout() const { return std::chrono::milliseconds(write_timeout); }
};

struct TlsSection {
    std::string cert_pem;  // may hold a chain, leaf first
    std::string key_pem;
};

struct ServerSection {
    HttpSection http;
    std::optional<TlsSection> tls;
};

struct PortsSection {
    std::vector<std::string> http_ports;  // host:port, tried in order
};

struct ServiceSection {
    struct Addr {
        std::string addr;
    };
    struct UserAuth {
        std::string addr;
        std::string redirect;
    };
    struct ClientApi {
        std::string addr;
        std::string publickey;  // PEM, SubjectPublicKeyInfo
    };
    UserAuth userauth;
    Addr stdglowdesk;
    Addr localhost;
    ClientApi clientapi;
};

struct RotateSection {
    int64_t max_size = 0;  // megabytes; 0 or less: kDefaultRotateMegabytes
    int64_t max_backups = 0;
};

struct LogOutput {
    std::string type;  // "stdout", "stderr" or "file"
    std::string path;  // a folder
    std::string level;
    std::optional<RotateSection> rotate;
};

struct LoggerEntry {
    std::string name;
    std::vector<LogOutput> output;
};

// Values the provider's pages and client API share with the service, and
// where the service keeps its files.
struct SettingsSection {
    std::string page_key;          // HMAC key of the pages' timestamp signature
    std::string sign_word;         // the fixed word of the signature key
    std::string clientapi_secret;  // 32 characters; the bundle key's AES-256 key
    std::string default_redirect;  // the provider's OAuth2 callback URL
    std::vector<std::string> host_patterns;    // "*.domain" or exact hosts
    std::vector<std::string> allowed_origins;  // CORS origins, "https://*.domain"
    std::string state_dir;  // empty: kDefaultStateDir
    // The loopback server's threads, requests per kept-alive connection and
    // largest request body in bytes; 0: the server's defaults.
    int64_t http_threads = 0;
    int64_t http_keepalive_requests = 0;
    int64_t http_body_limit = 0;

    const std::string& StateDir() const;
};

constexpr const char* kDefaultStateDir = "/var/lib/vynent/localauth";

constexpr int64_t kDefaultRotateMegabytes = 100;

struct Config {
    ServerSection server;
    std::optional<PortsSection> ports;
    ServiceSection service;
    std::vector<LoggerEntry> log;
    SettingsSection settings;

    // The built-in document as text, and decoded.
    static std::string BuiltInDocument();
    static Config BuiltIn();
    // Decodes `text` into a fresh record: a caller's document replaces the
    // built-in one as a whole, so what it lacks is empty or zero. False with `error` for text that is not JSON, is not
    // an object, or holds a value of the wrong type (the error names its key).
    static bool Parse(std::string_view text, Config& out, std::string& error);
};

}  // namespace localauth
