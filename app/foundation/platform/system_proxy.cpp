/*
 * Works out the desktop's proxy settings as a JSON object. CopySystemProxySettings asks the
 * environment variables first and turns to GNOME's GSettings only when none of them is set; the
 * two are not merged. Both sources write their entries through SetKind, and a kind that is not
 * configured has no keys at all.
 */
#include "app/foundation/platform/system_proxy.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <charconv>

namespace {

SeamSlot<SystemProxy>& Slot()
{
    static SeamSlot<SystemProxy> s([] { return std::make_shared<DesktopSystemProxy>(); });
    return s;
}

constexpr const char* kSchema = "org.gnome.system.proxy";

// For "HTTP", "box" and 3128 this writes HTTPEnable 1, HTTPProxy "box" and HTTPPort 3128.
void SetKind(Json::Value& out, const char* kind, const std::string& host, int port)
{
    const std::string k(kind);
    out[k + "Enable"] = 1;
    out[k + "Proxy"] = host;
    out[k + "Port"] = port;
}

// Matches the start only, so socks4 and socks5h count too. Expects lower case, which ParseProxyUrl
// provides.
bool IsSocks(const std::string& scheme) { return scheme.rfind("socks", 0) == 0; }

}  // namespace

std::shared_ptr<SystemProxy> SystemProxy::Current() { return Slot().Get(); }
std::shared_ptr<SystemProxy> SystemProxy::Install(std::shared_ptr<SystemProxy> p) { return Slot().Install(std::move(p)); }

DesktopSystemProxy::DesktopSystemProxy(EnvLookup env, std::string keyfile)
    : env_(std::move(env)), keyfile_(std::move(keyfile))
{
}

DesktopSystemProxy::~DesktopSystemProxy()
{
    if (settings_) g_object_unref(static_cast<GSettings*>(settings_));
}

// Splits off the scheme, then the path, then the login, and reads host and port from what is left.
// From "u:p@box:3128/x" come host "box" and port 3128. The scheme is empty when the text has none,
// and the port is 1080 when none is given. The outputs are overwritten even when the result is
// false.
bool DesktopSystemProxy::ParseProxyUrl(std::string_view text, std::string& scheme, std::string& host, int& port)
{
    scheme.clear();
    host.clear();
    port = 1080;
    const size_t sep = text.find("://");
    if (sep != std::string_view::npos) {
        for (char c : text.substr(0, sep)) scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        text.remove_prefix(sep + 3);
    }
    text = text.substr(0, text.find_first_of("/?#"));
    // The last '@' ends the login, so "u:p@q@box" still gives "box".
    if (const size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
    std::string_view port_text;
    // Brackets allow colons in the host: "[a:b]:80" gives "a:b" and 80. Without them the first
    // colon starts the port, so "a:b:80" fails on the port text "b:80".
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(text.substr(1, close - 1));
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port_text = rest.substr(1);
        }
    } else {
        const size_t colon = text.find(':');
        host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) port_text = text.substr(colon + 1);
    }
    if (host.empty()) return false;
    // Refuses spaces and control characters. The cast keeps bytes from 0x80 up from turning
    // negative and being refused as well.
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
    if (!port_text.empty()) {
        int p = 0;
        auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), p);
        // The digits must fill the whole port text: "80x" fails, as do 0 and 70000.
        if (ec != std::errc() || end != port_text.data() + port_text.size() || p < 1 || p > 65535) return false;
        port = p;
    }
    return true;
}

// Null means that no variable is set; an empty object means that some are set but gave no proxy.
// The caller depends on this difference.
Json::Value DesktopSystemProxy::FromEnvironment() const
{
    Json::Value out(Json::objectValue);
    bool any = false;
    auto read = [&](const char* lower, const char* upper) -> std::string {
        // The lower-case name wins, and an empty value counts as unset.
        for (const char* name : {lower, upper}) {
            const char* v = env_ ? env_(name) : nullptr;
            if (v && *v) {
                any = true;
                return v;
            }
        }
        return "";
    };
    std::string scheme, host;
    int port = 0;
    if (const std::string v = read("http_proxy", "HTTP_PROXY"); !v.empty() && ParseProxyUrl(v, scheme, host, port))
        SetKind(out, "HTTP", host, port);
    if (const std::string v = read("https_proxy", "HTTPS_PROXY"); !v.empty() && ParseProxyUrl(v, scheme, host, port))
        SetKind(out, "HTTPS", host, port);
    if (const std::string v = read("all_proxy", "ALL_PROXY"); !v.empty() && ParseProxyUrl(v, scheme, host, port)) {
        if (IsSocks(scheme)) {
            SetKind(out, "SOCKS", host, port);
        } else {
            // A general proxy only fills gaps: with http_proxy "a:3128" and all_proxy "b:8080",
            // HTTP stays at a and HTTPS gets b.
            if (!out.isMember("HTTPEnable")) SetKind(out, "HTTP", host, port);
            if (!out.isMember("HTTPSEnable")) SetKind(out, "HTTPS", host, port);
        }
    }
    // A variable that is set but unreadable still means the environment decides.
    if (!any) return Json::Value();
    return out;
}

Json::Value DesktopSystemProxy::FromGSettings()
{
    Json::Value out(Json::objectValue);
    if (!looked_up_) {
        // Set before the lookup, so a missing schema is not searched for on each call; settings_
        // then stays null and the result is empty.
        looked_up_ = true;
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        // Looked up by hand because g_settings_new would abort the program if the schema were not
        // installed.
        GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
        if (!schema) return out;
        if (!keyfile_.empty()) {
            GSettingsBackend* backend = g_keyfile_settings_backend_new(keyfile_.c_str(), "/", nullptr);
            settings_ = g_settings_new_full(schema, backend, nullptr);
            // The settings object holds its own reference to the backend.
            g_object_unref(backend);
        } else {
            settings_ = g_settings_new_full(schema, nullptr, nullptr);
        }
        g_settings_schema_unref(schema);
    }
    auto* settings = static_cast<GSettings*>(settings_);
    if (!settings) return out;
    gchar* mode = g_settings_get_string(settings, "mode");
    // Other modes give an empty object, even if hosts are still filled in.
    const bool manual = mode && std::string_view(mode) == "manual";
    g_free(mode);
    if (!manual) return out;
    for (auto [child_name, kind] : {std::pair{"http", "HTTP"}, {"https", "HTTPS"}, {"socks", "SOCKS"}}) {
        GSettings* child = g_settings_get_child(settings, child_name);
        if (!child) continue;
        gchar* host = g_settings_get_string(child, "host");
        const int port = g_settings_get_int(child, "port");
        // An empty host or a port of 0 leaves this kind out.
        if (host && *host && port > 0 && port <= 65535) SetKind(out, kind, host, port);
        g_free(host);
        g_object_unref(child);
    }
    return out;
}

Json::Value DesktopSystemProxy::CopySystemProxySettings()
{
    Json::Value env = FromEnvironment();
    if (!env.isNull()) return env;
    // Guards the lazily made settings_ and looked_up_; the environment pass above uses neither.
    std::lock_guard<std::mutex> l(mu_);
    return FromGSettings();
}
