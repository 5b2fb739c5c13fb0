/*
 * Turns the provider's device list and the later state answers into one ranked list of device
 * records. The walk parses the list and gathers the ids, visitors and serial numbers for the
 * follow-up requests; two helpers shape the SIM request and read its answer; the merge then lays
 * the answers over the walked records. The steps share no state, so the caller carries records and
 * hasLocal from walk to merge in their order: merge takes this device's record from the front,
 * where walk put it.
 */
#include "app/login/ruz_product_member_merge.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "app/api/models/ruz_user_info_base_model.h"

namespace {

// A state flag as the provider sends it: a boolean, or a number (non-zero).
bool ProductMemberFlag(const Json::Value& v)
{
    // Text and null count as off: true, 1 and -1 give true, while 0, the text "1" and a missing
    // value give false.
    if (v.isBool()) return v.asBool();
    if (v.isNumeric()) return v.asDouble() != 0;
    return false;
}

}  // namespace

const Json::Value* RuzProductMemberMerge::deviceList(const Json::Value& answer)
{
    // The pointer refers into the answer, so the answer has to outlive it.
    if (answer.isArray()) return &answer;
    // Indexing a const value by a missing name yields null and inserts nothing, so an object
    // without "list" falls through to the null return.
    if (answer.isObject() && answer["list"].isArray()) return &answer["list"];
    return nullptr;
}

std::optional<RuzProductMemberWalk> RuzProductMemberMerge::walk(const Json::Value& answer,
                                                                const std::string& accountVpnid)
{
    const Json::Value* list = deviceList(answer);
    if (!list) return std::nullopt;
    RuzProductMemberWalk w;
    // Local records are held apart so that they can go in front without shifting the list: A, L1,
    // B, L2 with L1 and L2 local becomes L2, L1, A, B.
    std::vector<RuzProductMemberModel> locals;
    std::vector<RuzProductMemberModel> others;
    for (const Json::Value& entry : *list) {
        if (!entry.isObject()) continue;
        RuzProductMemberModel m = RuzProductMemberModel::initWithDictionary(entry);
        if (!m.vpnid.empty()) w.vpnids.append(m.vpnid);
        // The limit bounds the request, not the result: of 201 records with a client id, all 201
        // stay in records and 200 go into visitors.
        if (!m.clientid.empty() && w.visitors.size() < kVisitorLimit) {
            Json::Value v(Json::objectValue);
            v["vpnid"] = m.vpnid;
            v["clientid"] = m.clientid;
            v["id"] = m.memberid;
            v["networkid"] = m.networkid;
            w.visitors.append(std::move(v));
        }
        if (!m.sn.empty() && w.sns.size() < kSerialLimit) w.sns.append(m.sn);
        (m.islocal(accountVpnid) ? locals : others).push_back(std::move(m));
    }
    // Each local record was put in front of the ones before it.
    w.hasLocal = !locals.empty();
    w.records.reserve(locals.size() + others.size());
    std::move(locals.rbegin(), locals.rend(), std::back_inserter(w.records));
    std::move(others.begin(), others.end(), std::back_inserter(w.records));
    return w;
}

Json::Value RuzProductMemberMerge::simPayloads(const Json::Value& sns)
{
    Json::Value out(Json::arrayValue);
    if (!sns.isArray()) return out;
    for (const Json::Value& sn : sns) {
        // ["S1", "", 7, "S2"] gives payloads for S1 and S2: a number is not turned into text here.
        if (!sn.isString() || sn.asString().empty()) continue;
        Json::Value one(Json::objectValue);
        one["sn"] = sn;
        out.append(std::move(one));
    }
    return out;
}

std::map<std::string, std::vector<RuzSimIccidInfo>> RuzProductMemberMerge::readSimAnswer(const Json::Value& answer)
{
    std::map<std::string, std::vector<RuzSimIccidInfo>> out;
    if (!answer.isObject() || !answer["list"].isArray()) return out;
    for (const Json::Value& entry : answer["list"]) {
        if (!entry.isObject()) continue;
        const std::string sn = RuzUserInfoBaseModel::textOf(entry["sn"]);
        if (sn.empty()) continue;
        // The entry is made before the cards are looked at, so a serial number without "iccids"
        // still appears, with no cards. A serial number listed twice collects the cards of both
        // entries.
        std::vector<RuzSimIccidInfo>& cards = out[sn];
        const Json::Value& iccids = entry["iccids"];
        if (!iccids.isArray()) continue;
        for (const Json::Value& card : iccids)
            if (card.isObject()) cards.push_back(RuzSimIccidInfo::initWithDictionary(card));
    }
    return out;
}

RuzProductMemberResult RuzProductMemberMerge::merge(std::vector<RuzProductMemberModel> records, bool hasLocal,
                                                    const RuzProductMemberAnswers& answers,
                                                    const std::string& accountVpnid)
{
    static const Json::Value kNull;
    std::unordered_map<std::string, std::vector<size_t>> byVpnid;
    for (size_t i = 0; i < records.size(); ++i) {
        RuzProductMemberModel& r = records[i];
        // Without a member answer the status from the device list stays. With one, it is
        // overwritten, even when the answer does not name the client id.
        if (!r.clientid.empty() && answers.member) {
            const Json::Value& status = answers.member->isObject() ? (*answers.member)[r.clientid] : kNull;
            r.status = RuzUserInfoBaseModel::textOf(status);
        }
        // Kind 0 is looked up by serial number in the box answer, other kinds by VPN id in the
        // terminal answer, where one id can have several entries.
        const int64_t kind = r.deviceKind();
        if (kind != 0) {
            const Json::Value& entries =
                answers.terminal && answers.terminal->isObject() ? (*answers.terminal)[r.vpnid] : kNull;
            if (entries.isArray())
                for (const Json::Value& e : entries) {
                    if (!e.isObject()) continue;
                    const int64_t terminal = RuzUserInfoBaseModel::integerValueOf(e["terminal"]);
                    // Entries for another platform under the same VPN id are passed over, and a
                    // record without a platform adopts the entry's. Of several entries that pass,
                    // the last decides is_online.
                    if (!r.platform().empty() && r.platformType() != terminal) continue;
                    if (r.platform().empty()) r.setPlatformType(terminal);
                    r.is_online = ProductMemberFlag(e["is_online"]);
                }
        } else if (!r.sn.empty() && answers.box) {
            // Once there is a box answer it overrides the earlier state: a serial number it lacks
            // reads as null and therefore as offline.
            const Json::Value& state = answers.box->isObject() ? (*answers.box)[r.sn] : kNull;
            r.is_online = state.isString() && state.asString() == RuzProductMemberModel::kStatusOnline;
        }
        if (kind == RuzProductMemberModel::kKindClient && !r.vpnid.empty()) byVpnid[r.vpnid].push_back(i);
        if (answers.sims && !r.sn.empty()) {
            // An answer that lacks the serial number clears the cards; no answer at all leaves
            // them as they were.
            auto it = answers.sims->find(r.sn);
            r.simIccids = it == answers.sims->end() ? std::vector<RuzSimIccidInfo>{} : it->second;
        }
    }

    RuzProductMemberResult out;
    // Copied before the ranking below moves the records out. It also survives when the twin rule
    // drops this record from members.
    if (hasLocal && !records.empty()) out.local = records.front();

    std::vector<bool> dropped(records.size(), false);
    for (const auto& [vpnid, at] : byVpnid) {
        // Levels 3 and 1 drop the second record, 2 and 2 drop neither. Three or more records of
        // one VPN id are all kept.
        if (at.size() != 2) continue;
        const int64_t a = records[at[0]].clientLevel(accountVpnid);
        const int64_t b = records[at[1]].clientLevel(accountVpnid);
        if (a < b) dropped[at[0]] = true;
        if (b < a) dropped[at[1]] = true;
    }
    // The rank is read once per record, not once per comparison.
    std::vector<std::pair<int64_t, size_t>> ranked;
    ranked.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        if (!dropped[i]) ranked.emplace_back(records[i].memberLevel(accountVpnid), i);
    // Comparing the level alone lets the stable sort keep list order among equals: A 1, B 3, C 3
    // becomes B, C, A.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    out.members.reserve(ranked.size());
    for (const auto& [level, i] : ranked) out.members.push_back(std::move(records[i]));
    return out;
}
