// links: app_shell
// A page's script message as the bridge hands it over (name, body as JSON
// text, the frame's origin, its top flag; fields split at NUL bytes) through
// the dispatcher's parsing, the opening messages' URL rules, the reply
// script and the trusted-origin check: no crash, only registered names, only
// https addresses outside, a reply that stays one string literal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/web/ruz_web_bridge_protocol.h"

namespace {

std::vector<std::string> Fields(const uint8_t* data, size_t size)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && out.size() < 4)
            out.emplace_back();
        else
            out.back().push_back(static_cast<char>(data[i]));
    }
    out.resize(4);
    return out;
}

void CheckOutside(const std::optional<std::string>& url)
{
    if (!url)
        return;
    if (const auto outside = ruzweb::ExternalHttpsUrl(*url); outside && outside->rfind("https://", 0) != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> f = Fields(data, size);
    const auto message = ruzweb::ParseScriptMessage(f[0], f[1], f[2], !f[3].empty() && f[3][0] == '1');
    if (message && !ruzweb::IsRegisteredName(message->name))
        __builtin_trap();
    Json::Value body = message ? message->body : Json::Value(f[1]);
    CheckOutside(ruzweb::OpenUrlFromBody(body));
    bool jsonFailed = false;
    CheckOutside(ruzweb::JumpUrlFromBody(body, &jsonFailed));
    CheckOutside(f[1]);

    // The reply holds the value as one string literal: no quote, line end
    // or script end gets out of it.
    const std::string reply = ruzweb::ReplyScript("setToken", f[1]);
    const std::string literal = reply.substr(std::string("triggerClientEvent('setToken', {content:").size());
    for (size_t i = 1; i + 3 < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '\n' || c == '\r' || c == '<' || c == '\'' || (c == '"' && literal[i - 1] != '\\'))
            __builtin_trap();
    }
    const auto origin = ruzweb::NormalizedHttpsOrigin(f[2]);
    if (origin && origin->rfind("https://", 0) != 0)
        __builtin_trap();
    if (ruzweb::IsTrustedOrigin(f[2], {"https://web.test:8443"}) && origin != "https://web.test:8443")
        __builtin_trap();
    (void)ruzweb::LoggedAddress(f[2]);
    return 0;
}
