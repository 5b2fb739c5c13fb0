// links: localauth
// What a page's request hands the loopback server: the query, the POST body,
// the Origin and the Host. Each becomes a request, a refusal or an error
// answer, never a crash.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "localauth/authorize_service.h"
#include "localauth/http_server.h"

namespace {

const std::vector<std::string>& Allowed()
{
    // Three shapes of entry: a wildcard subdomain, an exact origin and a bare star.
    static const std::vector<std::string> a = {"https://*.vynent.test", "https://exact.vynent.example", "*"};
    return a;
}

// Cuts at each '&', then at the first '=' of a pair, with no percent-decoding. "a=1&b&a=2" yields
// a twice, since the multimap keeps duplicates, and b with an empty value.
std::multimap<std::string, std::string> SplitQuery(const std::string& q)
{
    std::multimap<std::string, std::string> out;
    size_t at = 0;
    // At most 64 pairs are taken. The <= allows one more round after a trailing '&', so "a=1&"
    // also yields an empty key, as does an empty query; a last pair moves at to size + 1, which
    // ends the loop.
    for (int i = 0; i < 64 && at <= q.size(); ++i) {
        size_t end = q.find('&', at);
        if (end == std::string::npos) end = q.size();
        const std::string pair = q.substr(at, end - at);
        const size_t eq = pair.find('=');
        out.emplace(pair.substr(0, eq), eq == std::string::npos ? std::string() : pair.substr(eq + 1));
        at = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0: {
        localauth::GenSignatureKeyRequest r;
        localauth::DecodeQuery(SplitQuery(text), r);
        int64_t ts = 0;
        localauth::ParseTimestamp(r.timestamp, ts);
        break;
    }
    case 1: {
        localauth::LoginAuthorizeRequest r;
        localauth::Status st = localauth::DecodeLoginAuthorize(text, r);
        // A successful decode passes null, so the answer must have a body for that case as well as
        // for a real error.
        localauth::ErrorAnswer a = localauth::ErrorToAnswer(st ? &*st : nullptr);
        if (a.body.empty()) __builtin_trap();
        break;
    }
    case 2: {
        // The parity of the length picks the method, so no input byte is spent on it: an odd
        // length is a preflight, an even one a plain GET.
        const std::string method = text.size() % 2 ? "OPTIONS" : "GET";
        localauth::CorsVerdict v = localauth::StrictCORSHandler(&text, method, Allowed());
        if (v.kind != localauth::CorsVerdict::kForbidden && v.headers.size() != 5) __builtin_trap();
        (void)localauth::isOriginAllowed(text, {"https://*.vynent.test"});
        break;
    }
    default: {
        (void)localauth::isValidHost(text);
        const size_t cut = text.find('\n');
        const std::string host = text.substr(0, cut);
        // With a newline the input controls both sides: "a.b\n*.b" tries host a.b against *.b.
        // Without one the fixed pattern is used.
        const std::string pattern = cut == std::string::npos ? "*.vynent.test" : text.substr(cut + 1);
        (void)localauth::matchDomainPattern(host, pattern);
        localauth::RequestContext ctx{host, "https://www.vynent.test/"};
        (void)localauth::PublicFiltering(ctx, {"*.vynent.test", pattern});
        break;
    }
    }
    return 0;
}
