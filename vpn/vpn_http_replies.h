// Decoding of the web API's reply bodies into the client's records. Each
// function takes the body text of an exchange that the request base already
// judged and returns the request's result code; a reply of the wrong shape is
// a logged error, never a crash. The request classes call these after the
// exchange; tests call them with reply texts alone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vpn/vpn_records.h"

namespace vpn_reply {

// The two identities a "mobile" or "wechat" login may match (answer codes
// 409001 and 409002): the server asks which one to sign in.
struct LoginConflict {
    std::string account;
    std::string member;
    std::string account_network;
    std::string member_network;
};

// Login. `base_result` and `status` are the exchange's result and HTTP status;
// the "wechat" and "mobile" login types read a failed answer's "code", and
// for 409001 and 409002 its identities into `conflict` (when given).
// Success needs a 2xx status and a non-empty access token.
int Login(int base_result, int status, const std::string& logintype, const std::string& text,
          VpnClientSession& session, LoginConflict* conflict = nullptr);
// Token refresh; `now` is the Unix time stored as the token creation time.
int RefreshToken(const std::string& text, int64_t now, VpnClientSession& session);
int AccountToken(const std::string& text, std::string& token);
int RsaPublicKey(const std::string& text, std::string& pem);

int SessionInfo(const std::string& text, VpnClientSession& session);
int ZovoInfo(const std::string& text, VpnClientSession& session);
int ZovoWeChat(const std::string& text, VpnClientSession& session);
int GroupList(const std::string& text, VpnGroupItem& group);
int BypassRoute(const std::string& text, std::vector<BYPASS_ROUTE>& routes);
int VersionClosure(const std::string& text, VersionClosureInfo& info);
// 220 for a reply that does not name the region's services; `region` and
// `domains` are written only on success.
int DomainList(const std::string& text, std::string& region, std::map<std::string, std::string>& domains);

int LinkConfig(const std::string& text, _LINK_DIAGNOSIS_CONFIG& config);
// Every key of the upload configuration; -1 when the text is no JSON or a key
// has the wrong type, and `config` is then left as it was.
int FlowConfig(const std::string& text, VpnFlowConfig& config);
void CheckConnectFailure(const std::string& text);
int SupportMobilePushLogin(const std::string& text, std::string& memo, bool& need);
int AuthorizeCredential(const std::string& text, std::string& code, std::string& error, std::string& message);
int DirerizInfo(const std::string& text, VpnDirerizInfo& info);

// The session's "mac" member (Base64 of "a:b:c:d:e:f", whose last four
// bytes the server sends in reverse order) as the six bytes of the address.
// False, and `mac` untouched, for a text that is not such an address.
bool SessionMac(const std::string& encoded, uint8_t mac[6]);

// Helpers shared with the domain managers.
// Removes one leading "http://" or, failing that, "https://".
std::string StripScheme(const std::string& text);
// The host (and port) of a domain or of a URL without its scheme: the text
// before the first "/", "?" or "#".
std::string AuthorityOf(const std::string& domain);
// Two non-empty host texts that are equal without regard to letter case.
bool SameAuthority(const std::string& a, const std::string& b);
// A dotted IPv4 text as a number in network byte order; 0 for anything else.
uint32_t Ipv4ToNetwork(const std::string& text);

}  // namespace vpn_reply
