// links: vpn
// Every web-API reply decoder, from any body text: a malformed reply is an
// error code, never a crash or an unbounded record.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "vpn/vpn_http_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    VpnClientSession session;
    std::string s1, s2, s3;
    bool b = false;
    switch (data[0] % 18) {
    case 0: vpn_reply::Login(0, 200, "account", text, session); break;
    case 1: vpn_reply::Login(0, 400, "mobile", text, session); break;
    case 2: vpn_reply::RefreshToken(text, 1800000000, session); break;
    case 3: vpn_reply::AccountToken(text, s1); break;
    case 4: vpn_reply::RsaPublicKey(text, s1); break;
    case 5: vpn_reply::SessionInfo(text, session); break;
    case 6: vpn_reply::ZovoInfo(text, session); break;
    case 7: vpn_reply::ZovoWeChat(text, session); break;
    case 8: {
        VpnGroupItem g;
        vpn_reply::GroupList(text, g);
        break;
    }
    case 9: {
        std::vector<BYPASS_ROUTE> routes;
        vpn_reply::BypassRoute(text, routes);
        if (routes.size() > size) std::abort();
        break;
    }
    case 10: {
        VersionClosureInfo info;
        vpn_reply::VersionClosure(text, info);
        break;
    }
    case 11: {
        std::map<std::string, std::string> domains;
        vpn_reply::DomainList(text, s1, domains);
        if (domains.size() > size) std::abort();
        break;
    }
    case 12: {
        _LINK_DIAGNOSIS_CONFIG c{};
        vpn_reply::LinkConfig(text, c);
        break;
    }
    case 13: {
        VpnFlowConfig c;
        vpn_reply::FlowConfig(text, c);
        break;
    }
    case 14: vpn_reply::CheckConnectFailure(text); break;
    case 15: vpn_reply::SupportMobilePushLogin(text, s1, b); break;
    case 16: vpn_reply::AuthorizeCredential(text, s1, s2, s3); break;
    case 17: {
        VpnDirerizInfo info;
        vpn_reply::DirerizInfo(text, info);
        break;
    }
    }
    vpn_reply::StripScheme(text);
    vpn_reply::Ipv4ToNetwork(text);
    return 0;
}
