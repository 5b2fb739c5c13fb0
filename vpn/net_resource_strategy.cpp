/*
 * Turns resource documents into a table keyed by member id and writes that table back as text.
 * parse first checks the root, then ReadItems builds a local list through parse_resource,
 * parse_rule fills in addresses and rules, and the finished list is applied under m_lock. Since
 * the key is the member and not the resource id, removing an id means walking the whole table.
 */
#include "vpn/net_resource_strategy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

#include "base/json_util.h"
#include "base/logger/flogger.h"
#include "netbase/nethelpers.h"
#include "vpn/policy_json_read.h"

using policy_json::ReadId;
using policy_json::ReadInt;
using policy_json::ReadText;

namespace {

using Rule = net_resource_strategy::VpnNetResourceRule;
using Resource = net_resource_strategy::VpnNetResource;

constexpr uint8_t kIcmp = 1;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;

// Drops exact duplicates only. Overlapping ranges both stay, so 80 to 80 and 80 to 90 give two
// rules.
void AddRule(std::vector<Rule>& rules, uint8_t protocol, uint16_t lowest, uint16_t highest)
{
    const Rule r{protocol, lowest, highest};
    if (std::find(rules.begin(), rules.end(), r) == rules.end()) rules.push_back(r);
}

// Empty pieces are kept: "80,,443" gives "80", "" and "443", and an empty text gives one empty
// piece. The result therefore has at least one element, which push_rule relies on when it reads
// ends[0].
std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

uint16_t Port(const std::string& text) { return static_cast<uint16_t>(policy_json::AtoiLike(text)); }

// One item of a document, read whole before anything is applied.
struct Item {
    uint32_t host_id = 0;
    std::vector<Resource> resources;
};

// On failure the items read so far remain in `out`, so the caller must discard it.
bool ReadItems(const Json::Value& array, std::vector<Item>& out)
{
    for (const Json::Value& item : array) {
        if (!item.isObject()) return false;
        Item it;
        const Json::Value& host = item["hostid"];
        // An absent or null host id leaves the member id at 0. It is read before the resources
        // because each of them takes a copy of it.
        if (!host.isNull() && !ReadId(host, it.host_id)) return false;
        const Json::Value& res = item["res"];
        if (!res.isNull() && !res.isArray()) return false;
        for (const Json::Value& object : res) {
            Resource r;
            // Resolving is off here: no lookup should start before the whole document has passed
            // its checks.
            if (!net_resource_strategy::parse_resource(object, r, it.host_id, false)) return false;
            it.resources.push_back(std::move(r));
        }
        out.push_back(std::move(it));
    }
    return true;
}

}  // namespace

bool net_resource_strategy::parse_resource(const Json::Value& object, VpnNetResource& r, uint32_t host_id,
                                           bool resolve)
{
    if (!object.isObject()) return false;
    // Clears whatever a reused record held. A failure further down leaves `r` partly filled, so
    // use it only after true.
    r = VpnNetResource{};
    r.host_id = host_id;
    if (!ReadInt(object, "id", r.id) || !ReadText(object, "name", r.name) || !ReadText(object, "ip", r.address) ||
        !ReadInt(object, "scheme", r.scheme))
        return false;
    // "multiport" wins when both keys are present. ReadText also takes numbers, so a "port" of
    // 8080 arrives as the text "8080".
    if (!ReadText(object, object["multiport"].isNull() ? "port" : "multiport", r.ports)) return false;
    // parse_rule recognises a missing port list by the empty text. Only these two exact spellings
    // are converted; "0,80" stays as it is.
    if (r.ports == "0" || r.ports == "0-0") r.ports.clear();
    // get_string writes the key "uri", so this fallback is needed to read the table's own text
    // back.
    if (!ReadText(object, object["url"].isNull() ? "uri" : "url", r.url)) return false;
    const Json::Value& icmp = object["isopenicmp"];
    // A number counts as true unless it is 0; an absent or null value keeps the default false.
    if (icmp.isBool() || icmp.isIntegral())
        r.open_icmp = icmp.asBool();
    else if (!icmp.isNull())
        return false;
    const Json::Value& ids = object["strategyids"];
    if (!ids.isNull() && !ids.isArray()) return false;
    for (const Json::Value& id : ids) {
        if (!id.isInt()) return false;
        r.strategy_ids.insert(id.asInt());
    }
    if (resolve) parse_rule(r);
    return true;
}

void net_resource_strategy::push_rule(std::vector<VpnNetResourceRule>& rules, uint8_t protocol,
                                      const std::string& list)
{
    for (const std::string& piece : Split(list, ',')) {
        // An empty list splits into one empty piece. Without this test it would add a rule for
        // port 0, and parse_rule passes empty lists here.
        if (piece.empty()) continue;
        // "22" has one end and gives 22 to 22; "5900-5910" has two and gives 5900 to 5910.
        const std::vector<std::string> ends = Split(piece, '-');
        if (ends.size() == 1)
            AddRule(rules, protocol, Port(ends[0]), Port(ends[0]));
        else
            AddRule(rules, protocol, Port(ends[0]), Port(ends[1]));
    }
}

// Rebuilds both derived fields from scratch, so it may run again on the same record. When the
// lookup gives nothing, addresses stays empty but the rules are still built.
void net_resource_strategy::parse_rule(VpnNetResource& r)
{
    r.addresses.clear();
    std::vector<talk_base::IPAddress> answers;
    if (r.address.find('\0') != std::string::npos)
        // The lookup would see only the text before the zero byte: an address
        // that neither the stored nor the reported name says.
        LOG_WARN("[net_resource_strategy] address of resource %d holds a zero byte, not resolved", r.id);
    else if (!r.address.empty())
        talk_base::ResolveHostname(r.address, 0, &answers);
    LOG_INFO("[net_resource_strategy] ResolveHostname[%s], count=%d", r.address.c_str(),
             static_cast<int>(answers.size()));
    for (const talk_base::IPAddress& a : answers) {
        LOG_INFO("[net_resource_strategy] ResolveHostname hostname:[%s],ip:[%s]", r.address.c_str(),
                 a.ToString().c_str());
        // s_addr is already in network byte order. IPv6 answers are passed over, and the set
        // merges repeated ones.
        if (a.family() == AF_INET) r.addresses.insert(a.ipv4_address().s_addr);
    }

    r.rules.clear();
    const bool no_ports = r.ports.empty();
    // Protocol 0 already covers everything, so the port list is not consulted and no ICMP rule is
    // added.
    if (r.scheme == 0) {
        AddRule(r.rules, 0, 0, 0);
        return;
    }
    // Every scheme other than 0 gets ICMP; one without a case below ends up with this rule alone.
    AddRule(r.rules, kIcmp, 0, 0);
    switch (r.scheme) {
    case 1:
    case 2:
        // The scheme supplies only the default, 80 for 1 and 443 for 2. A port list replaces that
        // default and does not add to it.
        if (no_ports)
            AddRule(r.rules, kTcp, r.scheme == 1 ? 80 : 443, r.scheme == 1 ? 80 : 443);
        else
            push_rule(r.rules, kTcp, r.ports);
        break;
    case 3:
        if (no_ports) {
            AddRule(r.rules, kTcp, 20, 21);
        } else {
            // The port below the given one is opened too, as in the default pair: "2121" gives
            // 2120 to 2121. Only the leading number of the text counts.
            const uint16_t n = Port(r.ports);
            AddRule(r.rules, kTcp, static_cast<uint16_t>(n - 1), n);
        }
        break;
    case 4:
        // This port is opened whatever the list says. With "5000" the rules after ICMP are TCP
        // 62111, TCP 5000 and UDP 5000.
        AddRule(r.rules, kTcp, 62111, 62111);
        if (!no_ports) {
            push_rule(r.rules, kTcp, r.ports);
            push_rule(r.rules, kUdp, r.ports);
        }
        break;
    case 5:
        // The fixed ports stay and the list adds to them for both protocols. A listed "445" brings
        // a new UDP rule, while AddRule drops the second TCP one.
        AddRule(r.rules, kUdp, 137, 138);
        push_rule(r.rules, kUdp, r.ports);
        for (uint16_t p : {139, 445, 389, 901}) AddRule(r.rules, kTcp, p, p);
        push_rule(r.rules, kTcp, r.ports);
        break;
    case 6:
        // There is no default port here, so an empty list leaves only the ICMP rule.
        push_rule(r.rules, kUdp, r.ports);
        break;
    default:
        break;
    }
}

bool net_resource_strategy::parse(const std::string& text, bool resolve)
{
    Json::Value root;
    if (!ZvParseJson(text, root) || !root.isObject()) {
        LOG_ERROR("[net_resource_strategy] parse network all resource data fail, data=[%s]", text.c_str());
        return false;
    }
    const Json::Value& oper_value = root["oper"];
    if (!oper_value.isNull() && !oper_value.isInt()) {
        LOG_ERROR("[net_resource_strategy] oper network resource key error, oper is not a number");
        return false;
    }
    // A document without "oper" counts as 0 and so replaces the whole table.
    const int oper = oper_value.isNull() ? 0 : oper_value.asInt();
    if (oper < 0 || oper > 3) {
        LOG_ERROR("[net_resource_strategy] oper network resource key error, oper=[%d]", oper);
        return false;
    }

    Json::Value items;
    const Json::Value& resource = root["resource"];
    // The resource list may come as JSON text inside a string or directly as an array; both end up
    // in `items`.
    if (resource.isString()) {
        const std::string inner = resource.asString();
        if (inner.empty()) {
            // An empty text is a valid document without items: it empties the table for 0 and
            // changes nothing for the other values.
            if (oper == 0) clear();
            LOG_WARN("[net_resource_strategy] network resource data is empty");
            return true;
        }
        if (!ZvParseJson(inner, items) || !items.isArray()) {
            LOG_ERROR("[net_resource_strategy] parse network noly resource data fail, data=[%s]", inner.c_str());
            return false;
        }
    } else if (resource.isArray()) {
        items = resource;
    } else {
        LOG_ERROR("[net_resource_strategy] parse network data error");
        return false;
    }

    std::vector<Item> parsed;
    if (!ReadItems(items, parsed)) {
        LOG_ERROR("[net_resource_strategy] network resource document refused: a value has the wrong type");
        return false;
    }
    // Only what is added is resolved, and before the lock: a lookup may take
    // seconds and readers must not wait for it.
    if (resolve && oper != 3)
        for (Item& it : parsed)
            for (Resource& r : it.resources) parse_rule(r);

    CAutoLockEx<CMutexLock> guard(m_lock);
    // Comes before the test for an empty list, so that a replacing document with an empty array
    // still empties the table.
    if (oper == 0) m_table.clear();
    if (parsed.empty()) {
        LOG_INFO("[net_resource_strategy] resource count is 0");
        return true;
    }
    // Does the work of del_resource without taking the lock, which `guard` already holds.
    auto erase_id = [this](int32_t id) {
        for (auto it = m_table.begin(); it != m_table.end();) it = it->second.id == id ? m_table.erase(it) : ++it;
    };
    // Items apply in document order. With "oper" 1 or 2, id 7 under member 5 and then under member
    // 9 leaves only the entry of member 9.
    for (Item& it : parsed) {
        if (oper == 3) {
            // Ids are removed under whichever member they are stored; the item's own host id plays
            // no part.
            for (const Resource& r : it.resources) erase_id(r.id);
            continue;
        }
        if (it.resources.empty()) continue;
        // Every id the item carries goes before the item's resources come in,
        // so no stale copy of one of them stays beside its new form. A whole
        // table is taken as it stands: its items must not erase one another,
        // or the table's own text (one item per entry) would not read back
        // into the same table when an id is stored twice or under two members.
        if (oper != 0)
            for (const Resource& r : it.resources) erase_id(r.id);
        for (Resource& r : it.resources) m_table.emplace(it.host_id, std::move(r));
    }
    return true;
}

bool net_resource_strategy::find_strategy(int32_t strategy_id)
{
    CAutoLockEx<CMutexLock> guard(m_lock);
    for (const auto& [host, r] : m_table)
        if (r.strategy_ids.count(strategy_id)) return true;
    return false;
}

// The key comes from `host_id` and the resource is stored as given: nothing is resolved, and
// entries with the same id stay beside it.
void net_resource_strategy::add_resource(const VpnNetResource& resource, uint32_t host_id)
{
    CAutoLockEx<CMutexLock> guard(m_lock);
    m_table.emplace(host_id, resource);
}

void net_resource_strategy::del_resource(int32_t resource_id)
{
    CAutoLockEx<CMutexLock> guard(m_lock);
    // erase returns the following entry, so the loop must not advance after a removal.
    for (auto it = m_table.begin(); it != m_table.end();)
        it = it->second.id == resource_id ? m_table.erase(it) : ++it;
}

void net_resource_strategy::clear()
{
    CAutoLockEx<CMutexLock> guard(m_lock);
    m_table.clear();
}

// Addresses and rules are not written; parse with `resolve` builds them again from the address,
// scheme and ports.
std::string net_resource_strategy::get_string()
{
    Json::Value root(Json::objectValue);
    root["oper"] = 0;
    {
        CAutoLockEx<CMutexLock> guard(m_lock);
        for (const auto& [host, r] : m_table) {
            Json::Value res(Json::objectValue);
            res["id"] = r.id;
            res["name"] = r.name;
            res["ip"] = r.address;
            res["multiport"] = r.ports;
            res["scheme"] = r.scheme;
            res["uri"] = r.url;
            Json::Value ids(Json::arrayValue);
            for (int32_t id : r.strategy_ids) ids.append(id);
            res["strategyids"] = ids;
            Json::Value item(Json::objectValue);
            item["hostid"] = host;
            // append turns the still null member into an array, so each item carries exactly one
            // resource.
            item["res"].append(res);
            root["resource"].append(item);
        }
    }
    return ZvStyledJson(root);
}

void net_resource_strategy::copy_table(Table& out)
{
    CAutoLockEx<CMutexLock> guard(m_lock);
    out = m_table;
}

size_t net_resource_strategy::size()
{
    CAutoLockEx<CMutexLock> guard(m_lock);
    return m_table.size();
}
