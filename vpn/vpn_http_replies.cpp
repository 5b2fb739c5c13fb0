/*
 * Turns the texts of web-API answers into session fields, small structures and result numbers. A
 * reader parses its text with VpnParseJson and copies the members inside a try block, because
 * jsoncpp throws when a value cannot be converted to the wanted type. Failure is usually -1, but
 * DomainList reports 220, while LinkConfig and AuthorizeCredential report 0 whatever happens. Many
 * readers write straight into the caller's object, so a throw midway leaves the earlier fields
 * changed; DomainList and FlowConfig collect the answer aside first. Nothing is remembered between
 * calls, and the small helpers decode Base64, MAC, IPv4 and host texts.
 */
#include "vpn/vpn_http_replies.h"

#include <arpa/inet.h>
#include <strings.h>
#include <json/json.h>

#include <cstdlib>
#include <cstring>

#include "base/base64.h"
#include "base/logger/flogger.h"
#include "vpn/relay/relay_codec.h"
#include "vpn/vpn_json.h"

namespace vpn_reply {

namespace {

// The login types for which Login also reads the body of a failed answer. The comparison is exact,
// so "Mobile" does not match.
bool IsWechatOrMobile(const std::string& logintype) { return logintype == "wechat" || logintype == "mobile"; }

// Decodes a Base64 member into the text up to its first zero byte. The whole
// value is decoded, however long: a cut value would be a wrong value.
bool DecodeBase64Text(const std::string& encoded, std::string& text)
{
    std::string bytes;
    // The text is assigned only after a successful decode, so on failure the caller's value stays
    // as it was.
    if (!Base64Decode(encoded, bytes)) return false;
    text.assign(bytes.c_str());
    return true;
}

// One byte of the MAC text: one or two hexadecimal digits.
bool ParseMacByte(const std::string& part, uint8_t& out)
{
    // Two hexadecimal digits give at most ff, or 255, so limiting the length here lets the value
    // fit the byte cast below.
    if (part.empty() || part.size() > 2) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(part.c_str(), &end, 16);
    // strtoul stops at the first character it cannot use, so the whole part must have been
    // consumed: "1g" stops after the 1 and is refused, and so is "zz", where nothing is read.
    if (end != part.c_str() + part.size()) return false;
    out = static_cast<uint8_t>(v);
    return true;
}

void ReadMac(const Json::Value& value, VpnClientSession& session)
{
    // The bytes go through a local array, so the session keeps its former MAC when the text cannot
    // be read.
    uint8_t mac[6];
    if (SessionMac(value.asString(), mac)) std::memcpy(session.mac, mac, sizeof(mac));
}

// Builds the join credential from the decoded key and session.hostid, so the host id of the same
// answer must already be stored. SessionInfo reads hostid first for this reason.
void ReadJoinKey(const Json::Value& value, VpnClientSession& session)
{
    std::string key;
    if (!DecodeBase64Text(value.asString(), key)) {
        LOG_ERROR("[vpn] session key is not base64, join credential left unchanged");
        return;
    }
    session.join_key = vpnmsg::MakeJoinCredential(static_cast<uint32_t>(session.hostid), key);
}

// The private-deployment marker and the process-identification settings are
// optional; a malformed one is skipped so the members after it still count.
void ReadProcessIdentify(const Json::Value& root, VpnClientSession& session)
{
    if (!root.isMember("process_identify")) return;
    const Json::Value& pi = root["process_identify"];
    // The object test must come first: looking up a name in a text or an array throws, which would
    // end the whole SessionInfo read. The flag must be a real JSON boolean, so 1 is skipped with
    // the warning.
    if (!pi.isObject() || !pi["enabled"].isBool()) {
        LOG_WARN("[vpn] response data(CHttpClientGetIdentifyProcesses) process_identify is not object or enabled is not bool");
        return;
    }
    session.process_identify_enabled = pi["enabled"].asBool();
    const Json::Value& ids = pi["type_ids"];
    // The ids are taken only while identification is switched on, and they are added at the end of
    // the session's list.
    if (session.process_identify_enabled && ids.isArray()) {
        for (const Json::Value& id : ids) session.process_identify_type_ids.push_back(id.asInt());
    }
}

// True only for a complete four-part decimal IPv4 address. A host name, an IPv6 address or an
// empty text gives false.
bool IsDottedIpv4(const std::string& text)
{
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace

// Decodes the Base64 text, splits it at the colons and puts the bytes in their real order. The
// caller's six bytes are written only after every part has been read, so a false result means they
// are unchanged.
bool SessionMac(const std::string& encoded, uint8_t mac[6])
{
    std::string text;
    if (!DecodeBase64Text(encoded, text)) {
        LOG_ERROR("[vpn] session mac is not base64, mac left unchanged");
        return false;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // The part after the last colon is added before the loop ends, so text without a colon gives
    // one part. Two colons in a row give an empty part, which ParseMacByte refuses later.
    while (true) {
        size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // Fewer than six parts would make the indexing below run past the vector. Parts beyond the
    // sixth are ignored.
    if (parts.size() < 6) return false;
    // The server sends the last four bytes in reverse order.
    static const int order[6] = {0, 1, 5, 4, 3, 2};
    uint8_t out[6];
    // Output byte i comes from part order[i]: the decoded text "00:11:22:33:44:55" gives the bytes
    // 00 11 55 44 33 22.
    for (int i = 0; i < 6; ++i) {
        if (!ParseMacByte(parts[order[i]], out[i])) {
            LOG_ERROR("[vpn] session mac part '%s' is not a byte, mac left unchanged", parts[order[i]].c_str());
            return false;
        }
    }
    std::memcpy(mac, out, sizeof(out));
    return true;
}

std::string StripScheme(const std::string& text)
{
    if (text.rfind("http://", 0) == 0) return text.substr(7);
    if (text.rfind("https://", 0) == 0) return text.substr(8);
    return text;
}

std::string AuthorityOf(const std::string& domain)
{
    size_t end = domain.find_first_of("/?#");
    return end == std::string::npos ? domain : domain.substr(0, end);
}

// Compares without regard to letter case, as host names require. Two empty texts do not count as
// equal, so an unset domain matches nothing. A port is part of the comparison: "a.b" and "a.b:443"
// differ.
bool SameAuthority(const std::string& a, const std::string& b)
{
    return !a.empty() && a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

uint32_t Ipv4ToNetwork(const std::string& text)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
    return a.s_addr;
}

// Combines the transport result, the HTTP status and the body into one result. For most login
// types a transport error is final. For "wechat" and "mobile" the body of a failed answer is read
// as well, since its code can replace the transport error and describe an account conflict. The
// session is written before the outcome is judged, so callers must go by the return value and not
// by the token fields.
int Login(int base_result, int status, const std::string& logintype, const std::string& text,
          VpnClientSession& session, LoginConflict* conflict)
{
    const bool reads_failures = IsWechatOrMobile(logintype);
    if (base_result != 0 && !reads_failures) return base_result;

    int result = base_result;
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_ERROR("[vpn] response data(HttpVPNGetToken) parse failed");
        // A transport error says more than an unreadable body, so it is kept; -1 is used only when
        // the transport had succeeded.
        return base_result != 0 ? base_result : -1;
    }
    try {
        const Json::Value& root = parsed;
        session.access_token = root["access_token"].asString();
        session.refresh_token = root["refresh_token"].asString();
        const Json::Value& expires = root["refresh_expires"];
        // The server may send this as a text or as a number, and asInt64 throws on a text. Both
        // "86400" and 86400 end as 86400, and a text that does not start with a number gives 0.
        if (expires.isString())
            session.refresh_expires = std::strtoll(expires.asString().c_str(), nullptr, 10);
        else
            session.refresh_expires = expires.asInt64();
        // The server's own code takes the place of the transport result here. An answer without an
        // integer code becomes -1.
        if (status != 200 && reads_failures) {
            const Json::Value& code = root["code"];
            if (code.isInt()) {
                result = code.asInt();
                // Only these two codes fill the conflict details, and the caller may pass null
                // when it does not want them.
                if (conflict && (result == 409001 || result == 409002)) {
                    // A missing member or one that is not a text becomes an empty text, so an odd
                    // detail cannot throw and hide the conflict code.
                    auto text_of = [&](const char* name) {
                        return root[name].isString() ? root[name].asString() : std::string();
                    };
                    conflict->account = text_of("account");
                    conflict->member = text_of("member");
                    conflict->account_network = text_of("account_network");
                    conflict->member_network = text_of("member_network");
                }
            } else {
                LOG_ERROR("[vpn] parse %s response data error code err", logintype.c_str());
                result = -1;
            }
        }
    } catch (const std::exception& e) {
        // A known transport error is again preferred to the general -1.
        if (base_result != 0 && reads_failures) return base_result;
        LOG_ERROR("[vpn] occur error exception, %s", e.what());
        return -1;
    }

    if (result != 0) return result;
    // A login counts only when the server said so with a 2xx status and a token.
    if (status < 200 || status > 299) {
        LOG_ERROR("[vpn] login answered with http status %d, not a success", status);
        // With a clean transport result the status itself is the error: another login type
        // answered with 302 returns 302. If a failed "mobile" answer carries code 0, the transport
        // error comes back instead.
        return base_result != 0 ? base_result : status;
    }
    if (session.access_token.empty()) {
        LOG_ERROR("[vpn] login answer carries no access_token");
        return -1;
    }
    return 0;
}

// Replaces both tokens and their expiry with those of the answer. `now` is the caller's clock
// reading and is stored last, so the creation time moves only when the members before it could be
// converted.
int RefreshToken(const std::string& text, int64_t now, VpnClientSession& session)
{
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_ERROR("[vpn] response data(HttpVPNRefreshToken) parse failed");
        return -1;
    }
    try {
        const Json::Value& root = parsed;
        session.access_token = root["access_token"].asString();
        session.refresh_token = root["refresh_token"].asString();
        session.refresh_expires = root["refresh_expires"].asInt64();
        session.token_create_time = now;
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] occur error exception, %s", e.what());
        return -1;
    }
}

// A missing member gives an empty token with result 0, so the caller has to test the token as
// well.
int AccountToken(const std::string& text, std::string& token)
{
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_ERROR("[vpn] response data(HttpVPNGetAccountToken) parse failed");
        return -1;
    }
    try {
        const Json::Value& root = parsed;
        token = root["token"].asString();
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] occur error exception, %s", e.what());
        return -1;
    }
}

int RsaPublicKey(const std::string& text, std::string& pem)
{
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_ERROR("[vpn] response data(HttpVPNGetRsaPublicKey) parse failed");
        return -1;
    }
    try {
        const Json::Value& root = parsed;
        std::string encoded = root["publickey"].asString();
        std::string decoded;
        // A key that cannot be decoded does not count as a failed call: pem is emptied and the
        // result is 0. Callers must therefore check pem before using it, and a former key is not
        // kept.
        if (!DecodeBase64Text(encoded, decoded)) {
            LOG_ERROR("[vpn] response data(HttpVPNGetRsaPublicKey) publickey is not base64");
            decoded.clear();
        }
        pem = decoded;
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] occur error exception, %s", e.what());
        return -1;
    }
}

// Copies the session description into s, field by field. A missing member is null in jsoncpp and
// converts to 0, false or an empty text, so plain fields are reset when the answer leaves them
// out. The members tested for null further down behave differently.
int SessionInfo(const std::string& text, VpnClientSession& s)
{
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_ERROR("[vpn] response data(HttpVPNGetInfo) parse failed : %s", text.c_str());
        return -1;
    }
    try {
        const Json::Value& root = parsed;
        // This must stay ahead of ReadJoinKey, which builds the credential from the stored host
        // id.
        s.hostid = root["hostid"].asInt();
        s.ip = Ipv4ToNetwork(root["ip"].asString());
        s.dhcp = Ipv4ToNetwork(root["dhcp"].asString());
        s.type = root["type"].asUInt();
        s.server = root["server"].asString();
        s.p2p_address = root["p2p_address"].asString();
        s.p2p_key = root["p2p_key"].asString();
        s.dev_type = root["dev_type"].asUInt();
        s.expiredate = root["expiredate"].asString();
        s.vpnstatus = root["vpnstatus"].asInt();
        s.type_id = root["typeid"].asInt();
        s.apiaddress = root["apiaddress"].asString();
        s.nat_server = root["nat_server"].asString();
        s.memo = root["memo"].asString();
        s.linename = root["linename"].asString();
        s.speed = root["speed"].asString();
        s.isuploadlink = root["isuploadlink"].asBool();
        s.state = root["state"].asInt();
        s.isdisplaywin = root["isdisplaywin"].asBool();
        s.broadcast = root["broadcast"].asInt();
        s.iscontactsync = root["iscontactsync"].asBool();
        s.is_smart_bypass = root["is_smart_bypass"].asBool();
        s.encrypt_type = root["encrypt_type"].asInt();
        s.is_close_p2p_collide = root["is_close_p2p_collide"].asBool();
        s.quic_port = static_cast<uint16_t>(root["quic_port"].asUInt());
        s.natmask = root["natmask"].asBool();
        s.show_tyro_guide = root["show_tyro_guide"].asBool();
        s.isenterprise = root["isenterprise"].asBool();
        s.isnetworkexceed = root["isnetworkexceed"].asBool();
        s.auto_upgrade = root["auto_upgrade"].asBool();
        s.is_network_export = root["is_network_export"].asBool();
        s.network_export_sn = root["network_export_sn"].asString();

        // The IPv6 address and key fall back to the IPv4 ones, both when the member is missing and
        // when it is sent empty.
        s.p2p_address6 = root.isMember("p2p_address6") ? root["p2p_address6"].asString() : s.p2p_address;
        if (s.p2p_address6.empty()) s.p2p_address6 = s.p2p_address;
        s.p2p_key6 = root.isMember("p2p_key6") ? root["p2p_key6"].asString() : s.p2p_key;
        if (s.p2p_key6.empty()) s.p2p_key6 = s.p2p_key;
        if (!s.p2p_address6.empty() && IsDottedIpv4(s.p2p_address6)) {
            LOG_WARN("[] session.p2p_server6 is %s, not domain or ipv6 address, so clean it(no use it)",
                     s.p2p_address6.c_str());
            s.p2p_address6.clear();
        }

        const Json::Value& servers = root["p2p_servers"];
        if (servers.isArray() && !servers.empty()) {
            for (const Json::Value& e : servers) {
                // Looking up a name in a text or number would throw and lose the rest of the
                // answer, so such an entry is passed over.
                if (!e.isObject()) continue;
                VpnP2PServerLine line{e["host"].asString(), e["key"].asString(), e["line"].asString()};
                s.p2p_servers.emplace(line.host, line);
            }
        }

        s.mask = Ipv4ToNetwork(root["mask"].asString());
        s.userid = root["userid"].asInt();
        s.networkid = root["networkid"].asString();
        s.networkname = root["networkname"].asString();
        s.vpnid = root["vpnid"].asString();
        s.password = root["password"].asString();
        s.mobile = root["mobile"].asString();
        s.defaultnetworkid = root["defaultnetworkid"].asString();
        s.haswechat = root["haswechat"].asBool();
        s.wechatnick = root["wechatnick"].asString();
        const Json::Value& vnc = root["vncmode"];
        // Only the integers 1 and 2 are accepted. A missing value, 3 or the text "2" all become 1.
        s.vncmode = (vnc.isInt() && (vnc.asInt() == 1 || vnc.asInt() == 2)) ? vnc.asInt() : 1;
        LOG_INFO("[vpn] upload link flag is [upload_link=%d]", s.isuploadlink ? 1 : 0);

        // Unlike the plain fields, a missing mac or key leaves the session's present value in
        // place.
        if (!root["mac"].isNull()) ReadMac(root["mac"], s);
        if (!root["key"].isNull()) ReadJoinKey(root["key"], s);

        s.process_upload_enabled = root["process_upload_enabled"].asBool();
        if (s.process_upload_enabled) {
            const Json::Value& freq = root["process_upload_frequency"];
            // The defaults stand in for missing members only, so a 0 from the server stays 0.
            // While uploading is switched off, both settings keep their former values.
            s.process_upload_frequency = freq.isNull() ? 30u : freq.asUInt();
            const Json::Value& reset = root["process_upload_reset_interval"];
            s.process_upload_reset_interval = reset.isNull() ? 1209600u : reset.asUInt();
        }
        ReadProcessIdentify(root, s);
        s.is_private = root["is_private"].asBool();
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] occur error exception, %s", e.what());
        return -1;
    }
}

// Writes mobile, from the member bindmobile, and isenterprise, which SessionInfo also sets.
// Whichever of the two runs last decides them.
int ZovoInfo(const std::string& text, VpnClientSession& session)
{
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_ERROR("[vpn] response data(CHttpVPNGetZovoInfo) parse failed");
        return -1;
    }
    try {
        const Json::Value& root = parsed;
        session.mobile = root["bindmobile"].asString();
        session.isenterprise = root["isenterprise"].asBool();
        session.account = root["account"].asString();
        session.avatar = root["avatar"].asString();
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] CHttpVPNGetZovoInfo error exception, %s", e.what());
        return -1;
    }
}

int ZovoWeChat(const std::string& text, VpnClientSession& session)
{
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_ERROR("[vpn] response data(CHttpVPNGetZovoWeChat) parse failed");
        return -1;
    }
    try {
        const Json::Value& root = parsed;
        std::string nick;
        // A nickname that cannot be decoded is logged and the former one kept; the call still
        // returns 0.
        if (DecodeBase64Text(root["nick"].asString(), nick))
            session.wechatnick = nick;
        else
            LOG_ERROR("[vpn] response data(CHttpVPNGetZovoWeChat) nick is not base64");
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] occur error exception(CHttpVPNGetZovoWeChat), %s", e.what());
        return -1;
    }
}

int GroupList(const std::string& text, VpnGroupItem& group)
{
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_ERROR("[vpn] response data(HttpVPNGetGroupList) parse failed");
        return -1;
    }
    try {
        const Json::Value& root = parsed;
        // One group is filled, and the elements are written into it in turn, so the values of the
        // last one remain. A missing or empty list leaves the group as the caller passed it.
        for (const Json::Value& e : root["network"]) {
            group.networkid = e["networkid"].asUInt();
            group.name = e["name"].asString();
            group.type = e["type"].asUInt();
            group.userid = e["userid"].asUInt();
            group.member = e["member"].asString();
            // Each network's own flags: an element without them supports neither.
            group.multicast = e["multicast"].isBool() && e["multicast"].asBool();
            // asBool throws on a text, so the kind is tested first; "true" sent as a text counts
            // as false.
            group.broadcast = e["broadcast"].isBool() && e["broadcast"].asBool();
            LOG_INFO("[vpn] group %u: %s and %s", group.networkid,
                     group.broadcast ? "support broadcast" : "no support broadcast",
                     group.multicast ? "support multicast" : "no support multicast");
        }
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] occur error exception, %s", e.what());
        return -1;
    }
}

int BypassRoute(const std::string& text, std::vector<BYPASS_ROUTE>& routes)
{
    Json::Value parsed;
    // An object can be iterated too, over its member values, so anything but an array is refused
    // before the loop.
    if (!VpnParseJson(text, parsed) || !parsed.isArray()) {
        LOG_ERROR("[vpn] response data(HttpVPNGetBypassRoute) parse failed");
        return -1;
    }
    try {
        for (const Json::Value& e : parsed) {
            BYPASS_ROUTE r;
            r.sn = e["sn"].asString();
            r.target = e["target"].asString();
            r.netmask = e["netmask"].asString();
            r.gateway = e["virtualip"].asString();
            // An empty text leaves the number as BYPASS_ROUTE starts it, while a malformed one
            // gives 0 through Ipv4ToNetwork.
            if (!r.target.empty()) r.target_ip = Ipv4ToNetwork(r.target);
            if (!r.netmask.empty()) r.netmask_ip = Ipv4ToNetwork(r.netmask);
            if (!r.gateway.empty()) r.gateway_ip = Ipv4ToNetwork(r.gateway);
            routes.push_back(r);
        }
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] occur error exception, %s", e.what());
        return -1;
    }
}

int VersionClosure(const std::string& text, VersionClosureInfo& info)
{
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_ERROR("[vpn] response data(CHttpVersionClosure) parse failed");
        return -1;
    }
    try {
        const Json::Value& root = parsed;
        info.version = root["version"].asString();
        // Stands in for the first notice when there is none. Each conversion from null gives 0,
        // false or an empty text, so details of an earlier notice do not survive in info. Being
        // static, it is a lasting object that the reference can bind to without a copy.
        static const Json::Value none;
        const Json::Value& notices = root["notices"];
        const Json::Value& n = notices.empty() ? none : notices[0];
        info.type = n["type"].asInt();
        info.title = n["title"].asString();
        info.content = n["content"].asString();
        info.linkname = n["linkname"].asString();
        info.link = n["link"].asString();
        info.intervalday = n["intervalday"].asInt();
        info.start_timestamp = n["start_timestamp"].asUInt64();
        info.end_timestamp = n["end_timestamp"].asUInt64();
        info.isupgrade = n["isupgrade"].asBool();
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] occur error exception(CHttpVersionClosure), %s", e.what());
        return -1;
    }
}

// Merges the answer into the known region and domains. On 220 both are unchanged, because every
// conversion that can throw happens before the first assignment to them.
int DomainList(const std::string& text, std::string& region, std::map<std::string, std::string>& domains)
{
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_INFO("[vpn] response data(CHttpClientGetDomainList) parse failed");
        return 220;
    }
    try {
        const Json::Value& root = parsed;
        std::string answer_region;
        if (!root["region"].isNull()) answer_region = root["region"].asString();
        const Json::Value& service = root["service"];
        // Without the services there is nothing to replace the known list with.
        if (!service.isObject()) {
            LOG_ERROR("[vpn] response data(CHttpClientGetDomainList) has no service object");
            return 220;
        }
        std::map<std::string, std::string> found;
        for (const std::string& name : service.getMemberNames()) found[name] = StripScheme(service[name].asString());
        if (!root["region"].isNull()) region = answer_region;
        // Services the answer does not name keep the domain already known.
        for (auto& [name, domain] : found) domains[name] = domain;
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] occur error exception(CHttpClientGetDomainList), %s", e.what());
        return 220;
    }
}

// Returns 0 on every path, so the caller cannot see a failure from the result. Empty or unparsable
// text leaves the configuration untouched.
int LinkConfig(const std::string& text, _LINK_DIAGNOSIS_CONFIG& c)
{
    if (text.empty()) {
        LOG_ERROR("[upload link] get upload link config is empty");
        return 0;
    }
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_ERROR("[upload link] get upload link config error");
        return 0;
    }
    try {
        const Json::Value& root = parsed;
        c.submit_frequency = root["submit_frequency"].asInt();
        c.packet_lost_rate = root["packet_lost_rate"].asInt();
        c.transfer = root["transfer"].asInt();
        c.no_transfer = root["no_transfer"].asInt();
        c.calc_packet_quantity = root["calc_packet_quantity"].asInt();
        c.delayed = root["delayed"].asInt();
    } catch (const std::exception&) {
        LOG_ERROR("[upload link] get upload link config error");
        return 0;
    }
    // Both values are held to at least 10: a missing member reads as 0 and becomes 10, 9 becomes
    // 10, and 11 stays. The failure paths return before this step.
    if (c.submit_frequency <= 9) c.submit_frequency = 10;
    if (c.no_transfer <= 9) c.no_transfer = 10;
    LOG_INFO("[upload link] get upload link config, submit_frequency=%d, packet_lost_rate=%d, transfer=%d, "
             "no_transfer=%d, calc_packet_quantity=%d, delayed=%d,",
             c.submit_frequency, c.packet_lost_rate, c.transfer, c.no_transfer, c.calc_packet_quantity, c.delayed);
    return 0;
}

namespace {

// Keeps a missing value apart from a 0 that was sent. A text or a negative number throws, which
// FlowConfig catches.
std::optional<uint32_t> Seconds(const Json::Value& v)
{
    if (v.isNull()) return std::nullopt;
    return v.asUInt();
}

// Reads one member section. If the section is missing or not an object, the result keeps its
// defaults and `present` is not set, which tells the caller that the server sent none.
VpnFlowConfig::Members FlowMembers(const Json::Value& v, bool with_threshold)
{
    VpnFlowConfig::Members m;
    if (!v.isObject()) return m;
    m.present = true;
    // Kept as text, unlike the top-level switch: true becomes "true" and 1 becomes "1".
    m.switch_text = v["switch"].asString();
    m.frequency = Seconds(v["frequency"]);
    // Read only for member_traffic; for member_connectivity the field keeps its default.
    if (with_threshold) m.threshold = v["threshold"].asUInt();
    const Json::Value& list = v["members"];
    // Entries that are not texts are left out, and the remaining ones keep their order.
    if (list.isArray())
        for (const Json::Value& e : list)
            if (e.isString()) m.members.push_back(e.asString());
    return m;
}

}  // namespace

int FlowConfig(const std::string& text, VpnFlowConfig& config)
{
    Json::Value root;
    if (!VpnParseJson(text, root) || !root.isObject()) {
        LOG_ERROR("[vpn] response data(CHttpVPNGetFlowConfig) parse failed");
        return -1;
    }
    try {
        // The answer is built in a local object and moved over at the end, so config is replaced
        // as a whole or, on -1, not at all. Settings from an earlier answer do not mix with new
        // ones.
        VpnFlowConfig c;
        c.traffic_switch = root["switch"].asBool();
        c.frequency = Seconds(root["frequency"]);
        c.threshold = root["threshold"].asUInt();
        c.quality_switch = root["quality_switch"].asBool();
        c.quality_frequency = Seconds(root["quality_frequency"]);
        c.member_traffic = FlowMembers(root["member_traffic"], true);
        c.member_connectivity = FlowMembers(root["member_connectivity"], false);
        config = std::move(c);
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] occur error exception(CHttpVPNGetFlowConfig), %s", e.what());
        return -1;
    }
}

void CheckConnectFailure(const std::string& text)
{
    Json::Value parsed;
    // Only writes the log. A value that cannot be converted is caught and ends in the same line as
    // text that is not JSON.
    try {
        if (VpnParseJson(text, parsed)) {
            const Json::Value& root = parsed;
            std::string error = root["error"].asString();
            std::string message = root["message"].asString();
            LOG_ERROR("[vpn] check-connect is filed, error is %s, errormessage is %s", error.c_str(), message.c_str());
            return;
        }
    } catch (const std::exception&) {
    }
    LOG_ERROR("[vpn] response data(CHttpCheckConnect) parse failed");
}

int SupportMobilePushLogin(const std::string& text, std::string& memo, bool& need)
{
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_INFO("[vpn] response data(CHttpSupportMobilePushLogin) parse failed");
        return -1;
    }
    try {
        const Json::Value& root = parsed;
        LOG_INFO("[vpn] (CHttpSupportMobilePushLogin) SUCCESS!!!");
        // The answer's mca member decides `need`; a missing one reads as false and the call still
        // succeeds.
        need = root["mca"].asBool();
        memo = root["memo"].asString();
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] occur error exception(CHttpSupportMobilePushLogin), %s", e.what());
        return -1;
    }
}

// The result is 0 even when the text cannot be parsed, so callers must judge by the three texts.
// An output whose member is missing or not a text is left unchanged, which means its starting
// value shows whether anything arrived.
int AuthorizeCredential(const std::string& text, std::string& code, std::string& error, std::string& message)
{
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_INFO("[vpn] response data(CHttpGeAuthorizeCredential) parse failed");
        return 0;
    }
    try {
        const Json::Value& root = parsed;
        if (root["code"].isString()) code = root["code"].asString();
        if (root["error"].isString()) error = root["error"].asString();
        if (root["message"].isString()) message = root["message"].asString();
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] occur error exception(CHttpGeAuthorizeCredential), %s", e.what());
    }
    return 0;
}

int DirerizInfo(const std::string& text, VpnDirerizInfo& info)
{
    Json::Value parsed;
    if (!VpnParseJson(text, parsed)) {
        LOG_INFO("[vpn] response data(CHttpDirerizInfo) parse failed");
        return -1;
    }
    try {
        const Json::Value& root = parsed;
        LOG_INFO("[vpn] (CHttpDirerizInfo) SUCCESS!!!");
        info.share_bandwidth = root["share_bandwidth"].asInt();
        info.is_enabled = root["is_enabled"].asBool();
        info.is_join_public = root["is_join_public"].asBool();
        const Json::Value& config = root["config"];
        // The connection settings are optional. Without them the earlier host, ports and token
        // stay in info, while the three values above are replaced by each answer.
        if (!config.isNull()) {
            info.host = config["host"].asString();
            info.push_host = config["push_host"].asString();
            info.ws_port = config["ws_port"].asInt();
            info.push_port = config["push_port"].asInt();
            info.token = config["token"].asString();
            info.udp_port1 = config["udp_port1"].asInt();
            info.udp_port2 = config["udp_port2"].asInt();
            info.if_config_port1 = config["if_config_port1"].asInt();
            info.if_config_port2 = config["if_config_port2"].asInt();
        }
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("[vpn] occur error exception(CHttpDirerizInfo), %s", e.what());
        return -1;
    }
}

}  // namespace vpn_reply
