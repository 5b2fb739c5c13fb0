/*
 * Keeps the members and net groups of a virtual network, filled from XML documents and looked up
 * by id, MAC, virtual address or LAN subnet. A text is parsed into doc_ first; ParseNetGroupXml
 * and the second ParseXML then walk that tree until ResetXmlDoc drops it. Inserts, removals and
 * replacements go through InsertLocked, RemoveLocked and ReplaceLocked, which keep the id table,
 * MAC index, address indexes, one-entry MAC cache and online count in step under member_lock_.
 * Listener events are raised after that lock is released. Net groups and forwarding options have
 * locks of their own.
 */
#include "core/network/vpn_member_mgr.h"

#include <arpa/inet.h>
#include <strings.h>
#include <tinyxml.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <unordered_set>

#include "base/logger/flogger.h"
#include "platform/route/route_system.h"
#include "netlibs/xml/xml_text.h"

namespace {

using member_ptr = VpnMemberMgr::member_ptr;

// Case is ignored, so "ADD" equals "add"; a null op matches nothing.
bool same_op(const char* op, const char* name) { return op && ::strcasecmp(op, name) == 0; }

// A whole decimal text (blanks around it and a sign allowed), or false.
bool read_decimal(const char* text, int64_t& out)
{
    // An absent attribute arrives here as null and counts as "not a number".
    if (!text) return false;
    const char* b = text;
    const char* e = text + std::strlen(text);
    while (b < e && std::isspace(static_cast<unsigned char>(*b))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(e[-1]))) --e;
    // std::from_chars takes a leading minus but no plus, so one plus is skipped by hand. The next
    // test then refuses an empty text, a lone "+" and "++5".
    if (b < e && *b == '+') ++b;
    if (b == e || *b == '+') return false;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(b, e, v);
    // Trailing characters are refused: "12abc" stops at the "a", short of the end. `out` is
    // written only on success, so a caller's preset value survives a failure.
    if (ec != std::errc() || end != e) return false;
    out = v;
    return true;
}

// An integer attribute; `fallback` when it is absent or not a 32-bit integer.
int int_attribute(const TiXmlElement* e, const char* name, int fallback)
{
    int64_t v = 0;
    // The range is tested on the 64-bit value, before the cast could wrap it: "4294967296" gives
    // the fallback, not 0.
    if (!read_decimal(e->Attribute(name), v) || v < INT32_MIN || v > INT32_MAX) return fallback;
    return static_cast<int>(v);
}

// An id of 0 to 0xFFFFFFFF; false for anything else.
bool id_attribute(const TiXmlElement* e, const char* name, uint32_t& id)
{
    int64_t v = 0;
    // "-1" is refused here instead of turning into the id 0xFFFFFFFF, while "4294967295" is a
    // valid id.
    if (!read_decimal(e->Attribute(name), v) || v < 0 || v > UINT32_MAX) return false;
    id = static_cast<uint32_t>(v);
    return true;
}

// A number of a member element's text, as its low 32 bits; 0 when the text is
// not a number that fits 32 bits (signed or not).
uint32_t number_text(const char* text)
{
    int64_t v = 0;
    // Both spellings of a 32-bit pattern are taken: "-1" and "4294967295" give 0xFFFFFFFF, and
    // "4294967296" gives 0.
    if (!read_decimal(text, v) || v < INT32_MIN || v > UINT32_MAX) return 0;
    return static_cast<uint32_t>(v);
}

// Dotted IPv4 text to network byte order. Anything else gives 0 and a log
// line: a bad text must not become 255.255.255.255 and claim broadcasts.
uint32_t address_text(const char* text, uint32_t id, const char* what)
{
    in_addr a{};
    if (::inet_pton(AF_INET, text, &a) == 1) return a.s_addr;
    LOG_WARN("[VpnMemberMgr] member(%u) %s is not an IPv4 address: %s", id, what, text);
    // The address indexes skip 0, so a member with a bad text is still stored but cannot be found
    // by that address.
    return 0;
}

// Keeps the list sorted and free of duplicates: adding 5 to {3, 9} gives {3, 5, 9}, adding 9 again
// changes nothing. The address lookups take front() as the lowest id and CheckIndexes searches by
// halves, so both rely on this order.
void id_list_add(std::vector<uint32_t>& list, uint32_t id)
{
    auto it = std::lower_bound(list.begin(), list.end(), id);
    if (it == list.end() || *it != id) list.insert(it, id);
}

// True when the list became empty.
bool id_list_remove(std::vector<uint32_t>& list, uint32_t id)
{
    auto it = std::lower_bound(list.begin(), list.end(), id);
    if (it != list.end() && *it == id) list.erase(it);
    // The callers erase the map key on true, so an index key never stays behind with an empty
    // list.
    return list.empty();
}

uint64_t lan_key(uint32_t net, uint32_t mask) { return (static_cast<uint64_t>(net) << 32) | mask; }

// Longer prefixes (more mask bits) first; equal ones by value, so the order is fixed.
bool mask_before(uint32_t a, uint32_t b)
{
    int pa = std::popcount(ntohl(a)), pb = std::popcount(ntohl(b));
    return pa != pb ? pa > pb : ntohl(a) > ntohl(b);
}

// What the relay's complete list and the login/modify messages leave of the
// stored record: its runtime state.
void copy_runtime(const MyVPNGrpMbr& old, MyVPNGrpMbr& now, bool listed)
{
    // `now` is the record shown to the listener, not the stored one, which ModifyLocked has
    // already put in place.
    now.connect_type = old.connect_type;
    now.nat = old.nat;
    now.delay = old.delay;
    now.force_forward = old.force_forward;
    now.fwd_id = old.fwd_id;
    now.fwd_id_tcp = old.fwd_id_tcp;
    now.p2p_id = old.p2p_id;
    now.relay_p2p_id = old.relay_p2p_id;
    now.traffic = old.traffic;
    // Only a member of a complete list takes these two over; for the other operations the event
    // shows what the element's own record holds.
    if (listed) {
        now.direriz_id = old.direriz_id;
        now.direriz_name = old.direriz_name;
    }
}

// The addresses and MAC an element did not carry stay as stored; the update
// event shows them as they are.
void keep_absent(const MyVPNGrpMbr& stored, MyVPNGrpMbr& m, unsigned has)
{
    if (!(has & VpnMemberMgr::kHasMac)) m.mac = stored.mac;
    // Text and number are taken as a pair from the same record, so the event never shows one
    // address as text and another as number.
    if (!(has & VpnMemberMgr::kHasIp)) {
        m.ip = stored.ip;
        m.vip = stored.vip;
    }
    if (!(has & VpnMemberMgr::kHasLanIp)) {
        m.lan_ip = stored.lan_ip;
        m.lan_ip_addr = stored.lan_ip_addr;
    }
    if (!(has & VpnMemberMgr::kHasLanMask)) {
        m.lan_mask = stored.lan_mask;
        m.lan_mask_addr = stored.lan_mask_addr;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// macaddr_indexer

bool macaddr_indexer::add(const _MACADDR& mac, const member_ptr& member, bool replace)
{
    // True means the MAC leads to `member` afterwards. A zero MAC stands for "none" and is not
    // indexed, as members without a MAC would otherwise all fight for one key.
    if (mac.is_zero() || !member) return false;
    if (member_ptr* held = by_mac_.find(mac)) {
        // This compares records, not ids: a new record of the same member is a different pointer
        // and goes on to the replacement below.
        if (*held == member) return true;
        if (!replace) return false;
        // When the MAC changes its owner it must leave the old owner's list too. If it moved from
        // member 5 to 7 but stayed in the list of 5, removing 5 later would erase the mapping that
        // now belongs to 7.
        if ((*held)->id != member->id) {
            const uint32_t old_id = (*held)->id;
            auto& old = by_id_[old_id];
            std::erase(old, mac);
            if (old.empty()) by_id_.erase(old_id);
            by_id_[member->id].push_back(mac);
        }
        *held = member;
        return true;
    }
    by_mac_[mac] = member;
    by_id_[member->id].push_back(mac);
    return true;
}

// Hands out a shared pointer of its own, so the result stays valid when the index changes
// afterwards; an unknown MAC gives null.
macaddr_indexer::member_ptr macaddr_indexer::find(const _MACADDR& mac) const
{
    const member_ptr* m = by_mac_.find(mac);
    return m ? *m : member_ptr();
}

// Removes the MAC only while it still belongs to `id`. ReplaceLocked drops a member's former MAC
// through here, and if another member has taken that MAC in the meantime its mapping must stay.
void macaddr_indexer::remove(const _MACADDR& mac, uint32_t id)
{
    const member_ptr* m = by_mac_.find(mac);
    if (!m || (*m)->id != id) return;
    by_mac_.erase(mac);
    auto list = by_id_.find(id);
    if (list == by_id_.end()) return;
    std::erase(list->second, mac);
    if (list->second.empty()) by_id_.erase(list);
}

// A member can hold several MACs, its own and those added by AttachMacToMbr. The list by id finds
// them all without a scan of the MAC table.
void macaddr_indexer::remove_member(uint32_t id)
{
    auto list = by_id_.find(id);
    if (list == by_id_.end()) return;
    for (const _MACADDR& mac : list->second) by_mac_.erase(mac);
    by_id_.erase(list);
}

// Lets each MAC of the member lead to its new record after a replacement; the list by id is
// unchanged because the id is the same. Without this, lookups by MAC would keep returning the
// superseded record.
void macaddr_indexer::repoint(uint32_t id, const member_ptr& member)
{
    auto list = by_id_.find(id);
    if (list == by_id_.end()) return;
    for (const _MACADDR& mac : list->second) by_mac_[mac] = member;
}

void macaddr_indexer::clear()
{
    by_mac_.clear();
    by_id_.clear();
}

// ---------------------------------------------------------------------------
// VpnMemberMgr: construction and the member XML

VpnMemberMgr::VpnMemberMgr(IMemEventListener* listener) : listener_(listener) {}

VpnMemberMgr::~VpnMemberMgr() = default;

// The first step of reading a document: it only parses. After a failure doc_ is empty, so both
// walks return false instead of reading half a tree. doc_ is used without a lock, so parsing,
// walking and ResetXmlDoc must not overlap.
bool VpnMemberMgr::ParseXML(const char* text)
{
    auto doc = std::make_shared<TiXmlDocument>();
    doc_ = doc;
    const char* error = nullptr;
    if (!text) {
        error = "no text";
    } else if (!XmlNestingWithin(text, kMaxXmlDepth)) {
        // The parser recurses once per level; a hostile document must not run it out of stack.
        error = "elements nested too deep";
    } else {
        ParseXmlText(*doc, text);
        if (doc->Error()) error = doc->ErrorDesc();
    }
    if (error) {
        LOG_ERROR("[VpnMemberMgr] parse vpn group xml error occurred: %s", error);
        LOG_ERROR("[VpnMemberMgr] vpn net group parse xml occur exception: %s", "xml parse error");
        doc_.reset();
        return false;
    }
    return true;
}

void VpnMemberMgr::ResetXmlDoc() { doc_.reset(); }

// Applies the net group part of the parsed document. `reset` comes back non-zero when the groups
// were a complete list rather than changes. A document without a vgrps element is a success with
// nothing to do; only a missing document gives false.
bool VpnMemberMgr::ParseNetGroupXml(int& reset)
{
    reset = 0;
    const TiXmlElement* root = doc_ ? doc_->RootElement() : nullptr;
    if (!root) {
        LOG_ERROR("[VpnMemberMgr] no member document to read net groups from");
        return false;
    }
    const TiXmlElement* vgrps = root->FirstChildElement("vgrps");
    if (!vgrps) {
        LOG_INFO("[VpnMemberMgr] vpn has no net group data");
        return true;
    }
    reset = int_attribute(vgrps, "reset", 0);
    // A complete list starts from an empty table, so groups it no longer names disappear.
    if (reset != 0) ClearNetGroup();
    for (const TiXmlElement* e = vgrps->FirstChildElement("vgrp"); e; e = e->NextSiblingElement()) {
        VpnNetGroup g;
        if (!id_attribute(e, "id", g.id)) continue;
        g.pid = int_attribute(e, "parent", -1);
        if (const char* name = e->Attribute("name")) g.name = name;
        const char* op = e->Attribute("op");
        // Worked out anew for each element, because an element without an op sets `reset` to 1:
        // from the next element on, no single events are raised.
        const bool report = listener_ && reset == 0;
        if (!op) {
            reset = 1;
            VpnNetGroup found;
            // Elements without an op carry no hint whether the group is known, so it is looked up
            // first; a plain insert would store a known group twice.
            if (FindNetGroup(g.id, found)) {
                ModifyNetGroup(g.id, g);
            } else {
                InsertNetGroup(g);
            }
        } else if (same_op(op, "add")) {
            InsertNetGroup(g);
            if (report) listener_->OnNetGroupInsertEvent(g);
        } else if (same_op(op, "del")) {
            // A del element cannot remove group 0; it is passed over without an event.
            if (g.id != 0) {
                DeleteNetGroup(g.id);
                if (report) listener_->OnNetGroupDeleteEvent(g);
            }
        } else if (same_op(op, "modified")) {
            VpnNetGroup old = ModifyNetGroup(g.id, g);
            const bool changed = old.pid != g.pid;
            // The former parent is passed on only for a move: a group going from parent 1 to 2
            // reports 1 and true, a mere renaming reports 0xFFFFFFFF and false.
            if (report) listener_->OnNetGroupUpdateEvent(g, changed ? static_cast<unsigned>(old.pid) : 0xFFFFFFFFu, changed);
        }
        // The text below is put together only when debug logging is on, which spares the string
        // work for each group otherwise.
        if (!(flogger::GetInitance()->GetFlag() & LOG_LEVEL_DEBUG)) continue;
        std::string line = "<vgrp> id:" + std::to_string(g.id) + ", name:" + g.name + ", parent:" +
                           std::to_string(g.pid) + ", access_list:" + g.access_groups + ", op:" + (op ? op : "");
        LOG_DEBUG("[VpnMemberMgr] %s", line.c_str());
    }
    return true;
}

// Fills a fresh record from the child elements. m.id must be set before the call, since the option
// lookups and the log lines use it. `has` tells which addresses and MAC the element really
// carried: the record alone cannot show whether a zero was sent or simply left out, and
// ModifyLocked and keep_absent need to know.
bool VpnMemberMgr::FillMember(const TiXmlElement* e, MyVPNGrpMbr& m, unsigned probe_count, unsigned& has)
{
    has = 0;
    m.vgrpid = 0;
    m.connect_type = ECONNECT_TCP_FORWARD;
    // The forwarding options are kept by id apart from the members, so an option set before the
    // member was known takes effect here.
    m.force_forward = IsForceForward(static_cast<int>(m.id));
    m.kcp = IsKcp(static_cast<int>(m.id));
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const char* name = c->Value();
        const char* text = c->GetText();
        // An empty element counts as absent: with an empty "ip" the kHasIp bit stays clear and a
        // known member keeps its stored address.
        if (!name || !text || !*text) continue;
        if (!std::strcmp(name, "sn")) {
            m.sn = text;
        } else if (!std::strcmp(name, "name")) {
            m.name = text;
        } else if (!std::strcmp(name, "dev_type")) {
            m.dev_type = text;
        } else if (!std::strcmp(name, "type")) {
            m.type = text;
        } else if (!std::strcmp(name, "macaddr")) {
            m.mac = _MACADDR(text);
            has |= kHasMac;
        } else if (!std::strcmp(name, "ip")) {
            m.ip = text;
            m.vip = address_text(text, m.id, "ip");
            // The bit is set even when the text did not parse. A known member then gets the
            // address 0 and leaves the address index.
            has |= kHasIp;
        } else if (!std::strcmp(name, "status")) {
            // Any text other than "0" means online. A login or logout op overrides this
            // afterwards.
            m.online = std::strcmp(text, "0") != 0;
        } else if (!std::strcmp(name, "lan_ip")) {
            m.lan_ip = text;
            m.lan_ip_addr = address_text(text, m.id, "lan_ip");
            has |= kHasLanIp;
        } else if (!std::strcmp(name, "lan_mask")) {
            m.lan_mask = text;
            m.lan_mask_addr = address_text(text, m.id, "lan_mask");
            has |= kHasLanMask;
        } else if (!std::strcmp(name, "version")) {
            m.version = text;
        } else if (!std::strcmp(name, "nat")) {
            m.nat = static_cast<nat_type_t>(number_text(text));
        } else if (!std::strcmp(name, "vgrpid")) {
            m.vgrpid = static_cast<int32_t>(number_text(text));
        } else if (!std::strcmp(name, "platform_type")) {
            m.platform_type = static_cast<uint8_t>(number_text(text));
        } else if (!std::strcmp(name, "client_type")) {
            m.client_type = static_cast<uint8_t>(number_text(text));
        } else if (!std::strcmp(name, "funcs")) {
            m.funcs = number_text(text);
            if (m.funcs & 0x10) {
                LOG_DEBUG("[VpnMemberMgr] member(%u) support link diagnosis", m.id);
                // Each parsed element with this bit makes a new object, and ModifyLocked puts it
                // in place of the member's previous one. Whoever still holds the old one keeps it
                // alive.
                m.link_diag = std::make_shared<link_diagnosis>(probe_count, 0, 10000);
            } else {
                m.link_diag.reset();
            }
        } else if (!std::strcmp(name, "hide")) {
            m.hide = std::strcmp(text, "1") == 0;
        }
    }
    if (!(flogger::GetInitance()->GetFlag() & LOG_LEVEL_DEBUG)) return true;
    std::string line = "<member> sn:" + m.sn + ", name:" + m.name + ", dev_type:" + m.dev_type + ", type" + m.type +
                       ", macaddr:" + m.mac.to_string() + ", ip:" + m.ip + ", lan_ip:" + m.lan_ip +
                       ", lan_mask:" + m.lan_mask;
    LOG_DEBUG("[VpnMemberMgr] %s , vgrpid:%d, online:%u", line.c_str(), m.vgrpid, m.online ? 1u : 0u);
    return true;
}

// The second step: sorts the member elements by operation, then applies deletions, additions,
// modifications and the complete list in that order, whatever their order in the document. `reset`
// comes back as the document's own value, 0 when it has none.
bool VpnMemberMgr::ParseXML(int& reset, unsigned probe_count)
{
    reset = 0;
    const TiXmlElement* root = doc_ ? doc_->RootElement() : nullptr;
    const TiXmlElement* members = nullptr;
    // The root may itself be the members element, in upper or lower case, or hold it as a child,
    // which must be spelled exactly "members".
    if (root) members = ::strcasecmp(root->Value(), "members") == 0 ? root : root->FirstChildElement("members");
    if (!members) {
        LOG_ERROR("[VpnMemberMgr] Parse XML Data fails, not find <members> node");
        LOG_ERROR("[VpnMemberMgr] Invalid XML Data.[errorCode: %d]", 2);
        return false;
    }
    reset = int_attribute(members, "reset", 0);

    std::vector<Parsed> added, deleted, modified, listed;
    for (const TiXmlElement* e = members->FirstChildElement("member"); e; e = e->NextSiblingElement()) {
        uint32_t id = 0;
        // Id 0 is not a member id here; such an element is skipped like one with an unreadable id.
        if (!id_attribute(e, "id", id) || id < 1) continue;
        Parsed p{std::make_shared<MyVPNGrpMbr>(), 0};
        p.m->id = id;
        FillMember(e, *p.m, probe_count, p.has);
        const char* op = e->Attribute("op");
        if (!op) {
            // An element without an op counts only as part of a complete list. Either the document
            // says reset="1", or the document says 0 and the element carries reset="1" itself;
            // with a document value of 2 it is ignored.
            if (reset == 1 || (reset == 0 && int_attribute(e, "reset", 0) == 1)) listed.push_back(std::move(p));
        } else if (same_op(op, "add")) {
            added.push_back(std::move(p));
        } else if (same_op(op, "del")) {
            deleted.push_back(std::move(p));
        } else if (same_op(op, "modified")) {
            modified.push_back(std::move(p));
        } else if (same_op(op, "logout")) {
            // A logout is treated as a modification, so it never creates an unknown member. A
            // login is treated as an addition and does create one.
            p.m->online = false;
            modified.push_back(std::move(p));
        } else if (same_op(op, "login")) {
            p.m->online = true;
            added.push_back(std::move(p));
        }
    }

    // Deletions come first, so a document that both deletes and adds member 7 ends with 7 present,
    // and the listener sees the deletion before the insertion.
    for (const Parsed& p : deleted) {
        member_ptr stored;
        {
            CAutoLock guard(member_lock_);
            stored = RemoveLocked(p.m->id);
        }
        // The listener removes routes and links by what the table held, not by what the element said.
        if (stored) RaiseDelete(*stored, reset);
    }
    for (Parsed& p : added) ApplyUpsert(p, reset, Upsert::kAdd);
    for (Parsed& p : modified) ApplyUpsert(p, reset, Upsert::kModifyOnly);
    for (Parsed& p : listed) ApplyUpsert(p, reset, Upsert::kList);

    // Members missing from a complete list are removed, but only if the list named at least one:
    // an empty list with reset 1 deletes nobody.
    if (reset == 1 && !listed.empty()) {
        std::unordered_set<uint32_t> keep;
        keep.reserve(listed.size());
        for (const Parsed& p : listed) keep.insert(p.m->id);
        std::vector<member_ptr> gone;
        {
            CAutoLock guard(member_lock_);
            // The ids are collected first because RemoveLocked erases from members_, which would
            // invalidate the iterator of a loop still running over it.
            std::vector<uint32_t> ids;
            for (const auto& [id, m] : members_)
                if (!keep.count(id)) ids.push_back(id);
            for (uint32_t id : ids) gone.push_back(RemoveLocked(id));
        }
        for (const member_ptr& m : gone) RaiseDelete(*m, 1);
    }
    UpdateOnlineMemberCount();
    // Set last, with release order: a thread that reads the flag with acquire order and finds it
    // true also sees the table changes made before. ClearMemeber takes it back.
    members_finished_.store(true, std::memory_order_release);
    return true;
}

// Must be called without member_lock_, as both callers do; a missing listener is allowed.
void VpnMemberMgr::RaiseDelete(const MyVPNGrpMbr& m, int reset)
{
    if (listener_) listener_->OnMemerDeleteEvent(m, reset);
}

// A known member is modified and reported with its old record; an unknown one
// is inserted (added, logged-in and listed members) or passed over (modified
// and logged-out ones).
void VpnMemberMgr::ApplyUpsert(Parsed& p, int reset, Upsert how)
{
    member_ptr old;
    MyVPNGrpMbr inserted;
    bool was_inserted = false;
    {
        CAutoLock guard(member_lock_);
        // Lookup and change share one lock scope, so no other thread can remove or insert the
        // member between the two.
        if (FindLocked(p.m->id)) {
            member_ptr now;
            old = ModifyLocked(p.m->id, *p.m, p.has, &now);
            // Done while the lock is still held, because `now` is the shared record in the table.
            keep_absent(*now, *p.m, p.has);
        } else if (how != Upsert::kModifyOnly) {
            // The listener gets its own copy: the stored record is shared with other threads from here on.
            inserted = *p.m;
            InsertLocked(p.m);
            was_inserted = true;
        }
    }
    if (was_inserted) {
        if (listener_) listener_->OnMemerInsertEvent(inserted, reset);
        return;
    }
    // Reached with null only for a modification of an unknown member, which raises no event.
    if (!old) return;
    copy_runtime(*old, *p.m, how == Upsert::kList);
    if (listener_) listener_->OnMemerUpdateEvent(*old, *p.m, reset);
}

// ---------------------------------------------------------------------------
// Member table (helpers run with the member lock held)

member_ptr VpnMemberMgr::FindLocked(uint32_t id) const
{
    // The caller shares ownership, so the record outlives its removal from the table. It may be
    // superseded by then, so look it up again rather than keep it.
    auto it = members_.find(id);
    return it == members_.end() ? member_ptr() : it->second;
}

// Must be balanced by one UnindexAddressesLocked with the same address values, since lan_masks_
// counts the members per mask. Zero addresses and masks are left out of the indexes.
void VpnMemberMgr::IndexAddressesLocked(const MyVPNGrpMbr& m)
{
    if (m.vip != 0) id_list_add(by_vip_[m.vip], m.id);
    if (m.lan_ip_addr != 0 && m.lan_mask_addr != 0) {
        id_list_add(by_lan_[lan_key(m.lan_ip_addr & m.lan_mask_addr, m.lan_mask_addr)], m.id);
        auto it = std::find_if(lan_masks_.begin(), lan_masks_.end(),
                               [&](const auto& e) { return e.first == m.lan_mask_addr; });
        if (it != lan_masks_.end()) {
            ++it->second;
        } else {
            // Finds the first mask that belongs after the new one: a /20 goes between /24 and /16.
            // IdByIPLocked relies on this order to try the longest prefix first.
            auto pos = std::find_if(lan_masks_.begin(), lan_masks_.end(),
                                    [&](const auto& e) { return mask_before(m.lan_mask_addr, e.first); });
            lan_masks_.insert(pos, {m.lan_mask_addr, 1});
        }
    }
}

// Needs the record as it was indexed. Called with addresses already changed, it would look under
// the new keys and leave the id behind under the old ones.
void VpnMemberMgr::UnindexAddressesLocked(const MyVPNGrpMbr& m)
{
    if (m.vip != 0) {
        auto it = by_vip_.find(m.vip);
        if (it != by_vip_.end() && id_list_remove(it->second, m.id)) by_vip_.erase(it);
    }
    if (m.lan_ip_addr != 0 && m.lan_mask_addr != 0) {
        auto it = by_lan_.find(lan_key(m.lan_ip_addr & m.lan_mask_addr, m.lan_mask_addr));
        if (it != by_lan_.end() && id_list_remove(it->second, m.id)) by_lan_.erase(it);
        auto mask = std::find_if(lan_masks_.begin(), lan_masks_.end(),
                                 [&](const auto& e) { return e.first == m.lan_mask_addr; });
        // A mask goes when its last member does, so address lookups do not try masks nobody uses.
        if (mask != lan_masks_.end() && --mask->second == 0) lan_masks_.erase(mask);
    }
}

// Reads the cached MAC again from the index after a change. If it leads nowhere now, the cache
// becomes empty; the MAC left in cache_mac_ does no harm, as readers test cache_mbr_ first.
void VpnMemberMgr::RefreshCacheLocked()
{
    if (cache_mbr_) cache_mbr_ = macs_.find(cache_mac_);
}

void VpnMemberMgr::FillCacheLocked(const member_ptr& m)
{
    // The cache mirrors the MAC index: a member whose MAC leads elsewhere (or nowhere) is not cached.
    if (m->mac.is_zero() || macs_.find(m->mac) != m) return;
    cache_mac_ = m->mac;
    cache_mbr_ = m;
}

// An older record with the same id is removed in full first, with its MACs, addresses and online
// count; otherwise an online member inserted twice would count as two. If another member holds the
// new member's MAC, the new one takes it over.
void VpnMemberMgr::InsertLocked(const member_ptr& m)
{
    if (FindLocked(m->id)) RemoveLocked(m->id);
    members_[m->id] = m;
    macs_.add(m->mac, m, true);
    IndexAddressesLocked(*m);
    if (m->online) online_count_.fetch_add(1, std::memory_order_acq_rel);
    RefreshCacheLocked();
}

member_ptr VpnMemberMgr::RemoveLocked(uint32_t id)
{
    auto it = members_.find(id);
    if (it == members_.end()) return nullptr;
    // Held before the erase, which destroys the map's own pointer; the steps below still need the
    // record's addresses and online state.
    member_ptr m = it->second;
    members_.erase(it);
    macs_.remove_member(id);
    UnindexAddressesLocked(*m);
    if (m->online) online_count_.fetch_sub(1, std::memory_order_acq_rel);
    // Compared by id and not by MAC, because the cached MAC may be an attached one and differ from
    // the member's own.
    if (cache_mbr_ && cache_mbr_->id == id) cache_mbr_.reset();
    return m;
}

// Puts `now` in the place of `old`. Both must have the same id, and `old` must be the unaltered
// record from the table, since the differences between the two decide which indexes are touched.
void VpnMemberMgr::ReplaceLocked(const member_ptr& old, const member_ptr& now)
{
    if (old->vip != now->vip || old->lan_ip_addr != now->lan_ip_addr || old->lan_mask_addr != now->lan_mask_addr) {
        UnindexAddressesLocked(*old);
        IndexAddressesLocked(*now);
    }
    members_[now->id] = now;
    // All MACs are moved to the new record first, then the member's own MAC is exchanged. With own
    // MAC A, attached MAC B and new MAC C, A and B are repointed, A is dropped and C added; B
    // stays attached.
    macs_.repoint(now->id, now);
    if (!(old->mac == now->mac)) {
        macs_.remove(old->mac, old->id);
        macs_.add(now->mac, now, true);
    }
    // The counter moves only when the online state changes, so replacing an online record by
    // another online one leaves it as it is.
    if (old->online != now->online) {
        if (now->online) {
            online_count_.fetch_add(1, std::memory_order_acq_rel);
        } else {
            online_count_.fetch_sub(1, std::memory_order_acq_rel);
        }
    }
    // Must follow the MAC changes above, or the cache would pick up a mapping that is about to
    // change.
    RefreshCacheLocked();
}

// Returns a copy of the record as it was. An unknown id gives a blank record, not null, so a
// caller that must tell the cases apart looks the id up first, as ApplyUpsert does. `now_out`
// receives the record now in the table.
member_ptr VpnMemberMgr::ModifyLocked(uint32_t id, const MyVPNGrpMbr& m, unsigned has, member_ptr* now_out)
{
    member_ptr stored = FindLocked(id);
    if (!stored) return std::make_shared<MyVPNGrpMbr>();
    auto old = std::make_shared<MyVPNGrpMbr>(*stored);
    // A new record takes the stored one's place, so holders of the old one never see its texts change.
    auto now = std::make_shared<MyVPNGrpMbr>(*stored);
    // Only the fields named from here on come from `m`. Others, such as the connect type, the
    // forwarding and P2P ids and the traffic counters, carry over through the copy above.
    now->name = m.name;
    now->sn = m.sn;
    now->dev_type = m.dev_type;
    now->type = m.type;
    now->vgrpid = m.vgrpid;
    now->online = m.online;
    now->funcs = m.funcs;
    now->platform_type = m.platform_type;
    now->hide = m.hide;
    now->link_diag = m.link_diag;
    now->version = m.version;
    now->client_type = m.client_type;
    now->delay = m.delay;
    now->force_forward = m.force_forward;
    // Address and MAC change with their indexes; an element that lacks them keeps the stored ones.
    if (has & kHasMac) now->mac = m.mac;
    if (has & kHasIp) {
        now->ip = m.ip;
        now->vip = m.vip;
    }
    if (has & kHasLanIp) {
        now->lan_ip = m.lan_ip;
        now->lan_ip_addr = m.lan_ip_addr;
    }
    if (has & kHasLanMask) {
        now->lan_mask = m.lan_mask;
        now->lan_mask_addr = m.lan_mask_addr;
    }
    ReplaceLocked(stored, now);
    if (now_out) *now_out = now;
    return old;
}

bool VpnMemberMgr::IdByIPLocked(uint32_t ip, bool exact, uint32_t& id) const
{
    auto vip = by_vip_.find(ip);
    if (vip != by_vip_.end()) {
        // front() is valid because emptied lists are erased with their key. When several members
        // share an address, the lowest id wins.
        id = vip->second.front();
        return true;
    }
    if (exact) return false;
    for (const auto& [mask, count] : lan_masks_) {
        auto lan = by_lan_.find(lan_key(ip & mask, mask));
        if (lan != by_lan_.end()) {
            id = lan->second.front();
            return true;
        }
    }
    return false;
}

member_ptr VpnMemberMgr::ByIPLocked(uint32_t ip, bool exact) const
{
    uint32_t id;
    return IdByIPLocked(ip, exact, id) ? FindLocked(id) : nullptr;
}

member_ptr VpnMemberMgr::GetterLocked(int id)
{
    // Ids above 0x7FFFFFFF reach the int parameter as negative numbers; the cast restores them, so
    // -1 finds member 0xFFFFFFFF.
    const uint32_t key = static_cast<uint32_t>(id);
    if (cache_mbr_ && cache_mbr_->id == key) return cache_mbr_;
    member_ptr m = FindLocked(key);
    if (m) FillCacheLocked(m);
    return m;
}

// Changes the stored record in place while other threads may hold pointers to it. Use it only for
// plain fields written with mbr_store. Texts, addresses, the MAC and the online flag must go
// through ReplaceLocked, because nothing here updates the indexes or the count. An unknown id
// gives false.
template <class F>
bool VpnMemberMgr::SetLocked(int id, F&& set)
{
    CAutoLock guard(member_lock_);
    member_ptr m = FindLocked(static_cast<uint32_t>(id));
    if (!m) return false;
    set(*m);
    return true;
}

// The callback runs with the lock held, so it should be short. It must not add or remove members,
// which would break the loop, and the limits of SetLocked on what may be changed apply here too.
template <class F>
void VpnMemberMgr::ForEachLocked(F&& f)
{
    CAutoLock guard(member_lock_);
    for (auto& [id, m] : members_) f(*m);
}

// ---------------------------------------------------------------------------
// Member table (public)

void VpnMemberMgr::InsertMemeber(member_ptr m)
{
    // The table keeps this very record, not a copy, so the caller must not change its texts or
    // addresses afterwards. No listener event is raised.
    if (!m) return;
    CAutoLock guard(member_lock_);
    InsertLocked(m);
}

member_ptr VpnMemberMgr::ModifyMemeber(unsigned id, member_ptr m)
{
    if (!m) return std::make_shared<MyVPNGrpMbr>();
    CAutoLock guard(member_lock_);
    // kHasAll takes MAC and addresses from `m` even where they are zero, unlike an XML element,
    // which can leave them out.
    return ModifyLocked(id, *m, kHasAll, nullptr);
}

void VpnMemberMgr::DeleteMemeber(unsigned id)
{
    CAutoLock guard(member_lock_);
    RemoveLocked(id);
}

// The table, its indexes, the cache and the count must be emptied under one lock, or a lookup
// could find an id whose member is gone. The listener is not told of the members removed.
void VpnMemberMgr::ClearMemeber()
{
    CAutoLock guard(member_lock_);
    members_.clear();
    macs_.clear();
    cache_mbr_.reset();
    cache_mac_ = _MACADDR();
    by_vip_.clear();
    by_lan_.clear();
    lan_masks_.clear();
    online_count_.store(0, std::memory_order_release);
    members_finished_.store(false, std::memory_order_release);
}

unsigned VpnMemberMgr::GetMemberCount()
{
    CAutoLock guard(member_lock_);
    return static_cast<unsigned>(members_.size());
}

void VpnMemberMgr::GetMbrs(std::list<MyVPNGrpMbr>& out)
{
    // Appends copies to `out` without emptying it first.
    ForEachLocked([&](const MyVPNGrpMbr& m) { out.push_back(m); });
}

bool VpnMemberMgr::MemberIsOnline(unsigned id)
{
    CAutoLock guard(member_lock_);
    member_ptr m = FindLocked(id);
    return m && m->online;
}

void VpnMemberMgr::UpdateOnlineMemberCount()
{
    // Inserts, removals and replacements change the counter under the same lock, so none of them
    // can fall between counting and storing.
    CAutoLock guard(member_lock_);
    uint32_t n = 0;
    for (const auto& [id, m] : members_)
        if (m->online) ++n;
    online_count_.store(n, std::memory_order_release);
}

bool VpnMemberMgr::AttachMacToMbr(const _MACADDR& mac, unsigned id)
{
    CAutoLock guard(member_lock_);
    member_ptr m = FindLocked(id);
    if (!m) return false;
    // Another member's own MAC cannot be taken away, but one that was merely attached can. If
    // member 7 has MAC A as its own, attaching A to 5 fails; if A was only attached to 7, it moves
    // to 5.
    if (member_ptr holder = macs_.find(mac); holder && holder->id != id && holder->mac == mac) return false;
    macs_.add(mac, m, true);
    // The cache may still lead from this MAC to its former holder.
    if (cache_mbr_ && cache_mac_ == mac) cache_mbr_ = macs_.find(mac);
    return true;
}

void VpnMemberMgr::GetTrafficData(long long& recv, long long& sent)
{
    ForEachLocked([&](const MyVPNGrpMbr& m) {
        // Adds to what the caller passes in, so the caller has to set its starting values.
        recv += m.traffic.recv_bytes;
        sent += m.traffic.sent_bytes;
    });
}

void VpnMemberMgr::ClearTrafficData()
{
    ForEachLocked([](MyVPNGrpMbr& m) {
        mbr_store(m.traffic.recv_bytes, 0);
        mbr_store(m.traffic.sent_bytes, 0);
        mbr_store(m.traffic.recv_packets, 0);
        mbr_store(m.traffic.sent_packets, 0);
        mbr_store(m.traffic.scale, 1);
    });
}

bool VpnMemberMgr::AddMbrTraffic(unsigned id, long long recv, long long sent)
{
    CAutoLock guard(member_lock_);
    // Found by id alone: counting a frame leaves the MAC cache to the frames
    // going out, and costs no look-up in the MAC index.
    member_ptr m = FindLocked(id);
    if (!m) return false;
    // Adding is a read and a separate store; the lock keeps two callers from losing each other's
    // bytes.
    if (recv) mbr_store(m->traffic.recv_bytes, m->traffic.recv_bytes + recv);
    if (sent) mbr_store(m->traffic.sent_bytes, m->traffic.sent_bytes + sent);
    return true;
}

// The options go as well, so members read afterwards start with 0 for both. Each step takes its
// own lock, so another thread can see the tables partly cleared.
void VpnMemberMgr::ClearAll()
{
    ClearMemeber();
    ClearNetGroup();
    ClearFFwd();
    ClearKcp();
}

// ---------------------------------------------------------------------------
// Lookups

member_ptr VpnMemberMgr::GetMbrByID(unsigned id)
{
    CAutoLock guard(member_lock_);
    return FindLocked(id);
}

bool VpnMemberMgr::GetSNByID(unsigned id, std::string& sn)
{
    CAutoLock guard(member_lock_);
    member_ptr m = FindLocked(id);
    if (!m) return false;
    sn = m->sn;
    return true;
}

bool VpnMemberMgr::GetLinkDiagByID(unsigned id, std::shared_ptr<link_diagnosis>& out)
{
    CAutoLock guard(member_lock_);
    member_ptr m = FindLocked(id);
    if (!m) return false;
    // True with a null `out` is possible: the member is known but has no link diagnosis.
    out = m->link_diag;
    return true;
}

// Repeated lookups of the same MAC are answered from the cache without touching the index. The
// cached MAC is the one asked for, which may be an attached MAC and not the member's own. A miss
// leaves the cache as it was.
member_ptr VpnMemberMgr::GetMbrByMac(const _MACADDR& mac)
{
    if (mac.is_zero()) return nullptr;
    CAutoLock guard(member_lock_);
    if (cache_mbr_ && cache_mac_ == mac) return cache_mbr_;
    member_ptr m = macs_.find(mac);
    if (m) {
        cache_mac_ = mac;
        cache_mbr_ = m;
    }
    return m;
}

bool VpnMemberMgr::GetIDByMac(const _MACADDR& mac, unsigned& id)
{
    member_ptr m = GetMbrByMac(mac);
    if (!m) return false;
    // The lock is already released here; the shared pointer keeps the record alive for the read.
    id = m->id;
    return true;
}

member_ptr VpnMemberMgr::GetMbrByIP(unsigned ip, bool exact)
{
    CAutoLock guard(member_lock_);
    return ByIPLocked(ip, exact);
}

bool VpnMemberMgr::GetMacByIP(unsigned ip, _MACADDR& mac, bool exact)
{
    CAutoLock guard(member_lock_);
    uint32_t id;
    if (!IdByIPLocked(ip, exact, id)) return false;
    auto it = members_.find(id);
    if (it == members_.end()) return false;
    // The MAC may be zero although the result is true, since a member without a MAC is still found
    // by its address.
    mac = it->second->mac;
    return true;
}

bool VpnMemberMgr::GetMacBySN(const std::string& sn, _MACADDR& mac)
{
    CAutoLock guard(member_lock_);
    if (cache_mbr_ && cache_mbr_->sn == sn) {
        mac = cache_mbr_->mac;
        return true;
    }
    // Serial numbers have no index, so this walks the whole table unless the cached member already
    // matches.
    for (const auto& [id, m] : members_) {
        if (m->sn == sn) {
            mac = m->mac;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Per-member getters and setters

#define ZV_MEMBER_GETTER(NAME, TYPE, FIELD)        \
    bool VpnMemberMgr::NAME(int id, TYPE& out)     \
    {                                              \
        CAutoLock guard(member_lock_);             \
        member_ptr m = GetterLocked(id);           \
        if (!m) return false;                      \
        out = m->FIELD;                            \
        return true;                               \
    }

// Each line makes a getter that returns false and leaves `out` alone for an unknown id.
// GetterLocked puts the member into the MAC cache when its own MAC leads to it, so a run of
// getters for one id costs a single table lookup.
ZV_MEMBER_GETTER(GetNatType, nat_type_t, nat)
ZV_MEMBER_GETTER(GetMbrP2PID, unsigned, p2p_id)
ZV_MEMBER_GETTER(GetMbrP2PIDTcp, unsigned, p2p_id_tcp)
ZV_MEMBER_GETTER(GetMbrRelayP2PID, unsigned, relay_p2p_id)
ZV_MEMBER_GETTER(GetMbrDelay, unsigned, delay)
ZV_MEMBER_GETTER(GetMbrFunction, unsigned, funcs)
#undef ZV_MEMBER_GETTER

bool VpnMemberMgr::SetConnectType(int id, EConnectType type)
{
    return SetLocked(id, [&](MyVPNGrpMbr& m) { mbr_store(m.connect_type, type); });
}
bool VpnMemberMgr::SetForceForward(int id, int value)
{
    // Changes the member only, not the option table. The next add, modified or listed element for
    // this member brings back the table's value through FillMember and ModifyLocked.
    return SetLocked(id, [&](MyVPNGrpMbr& m) { mbr_store(m.force_forward, static_cast<uint8_t>(value)); });
}
bool VpnMemberMgr::SetNatType(int id, nat_type_t nat)
{
    return SetLocked(id, [&](MyVPNGrpMbr& m) { mbr_store(m.nat, nat); });
}
bool VpnMemberMgr::SetMbrFwdID(int id, unsigned fid)
{
    return SetLocked(id, [&](MyVPNGrpMbr& m) { mbr_store(m.fwd_id, fid); });
}
bool VpnMemberMgr::SetMbrFwdID6(int id, unsigned fid)
{
    return SetLocked(id, [&](MyVPNGrpMbr& m) { mbr_store(m.fwd_id6, fid); });
}
bool VpnMemberMgr::SetMbrFwdIDTcp(int id, unsigned fid)
{
    return SetLocked(id, [&](MyVPNGrpMbr& m) { mbr_store(m.fwd_id_tcp, fid); });
}
bool VpnMemberMgr::SetMbrFwdIDTcp6(int id, unsigned fid)
{
    return SetLocked(id, [&](MyVPNGrpMbr& m) { mbr_store(m.fwd_id_tcp6, fid); });
}
bool VpnMemberMgr::SetMbrKcp(int id, unsigned kcp)
{
    // ModifyLocked does not take kcp over, so a value set here outlasts later updates of the
    // member from XML.
    return SetLocked(id, [&](MyVPNGrpMbr& m) { mbr_store(m.kcp, static_cast<uint8_t>(kcp)); });
}
bool VpnMemberMgr::SetMbrWeak(int id, bool weak)
{
    return SetLocked(id, [&](MyVPNGrpMbr& m) { mbr_store(m.weak, weak); });
}
bool VpnMemberMgr::SetMbrP2PID(int id, unsigned p2p_id)
{
    return SetLocked(id, [&](MyVPNGrpMbr& m) { mbr_store(m.p2p_id, p2p_id); });
}
bool VpnMemberMgr::SetMbrP2PIDTcp(int id, unsigned p2p_id)
{
    return SetLocked(id, [&](MyVPNGrpMbr& m) { mbr_store(m.p2p_id_tcp, p2p_id); });
}
bool VpnMemberMgr::SetDirerizID(int id, unsigned direriz_id, int state)
{
    // These are two separate stores, so a reader without the lock can see the new id together with
    // the old state.
    return SetLocked(id, [&](MyVPNGrpMbr& m) {
        mbr_store(m.direriz_id, direriz_id);
        mbr_store(m.direriz_state, state);
    });
}
bool VpnMemberMgr::SetMbrRelayP2PID(int id, unsigned p2p_id)
{
    return SetLocked(id, [&](MyVPNGrpMbr& m) { mbr_store(m.relay_p2p_id, p2p_id); });
}
bool VpnMemberMgr::SetMbrDelay(int id, unsigned delay)
{
    return SetLocked(id, [&](MyVPNGrpMbr& m) { mbr_store(m.delay, delay); });
}
bool VpnMemberMgr::SetP2PPort(int id, unsigned short port, unsigned short port2)
{
    return SetLocked(id, [&](MyVPNGrpMbr& m) {
        mbr_store(m.p2p_port, port);
        mbr_store(m.p2p_port2, port2);
    });
}

bool VpnMemberMgr::SetDirerizName(int id, const std::string& name)
{
    CAutoLock guard(member_lock_);
    member_ptr stored = FindLocked(static_cast<uint32_t>(id));
    if (!stored) return false;
    // A text cannot be changed in place while holders of the record may be reading it, so a copy
    // with the new name replaces the record.
    auto now = std::make_shared<MyVPNGrpMbr>(*stored);
    now->direriz_name = name;
    ReplaceLocked(stored, now);
    return true;
}

bool VpnMemberMgr::SetMbrVirtualIP(int id, unsigned ip)
{
    CAutoLock guard(member_lock_);
    member_ptr stored = FindLocked(static_cast<uint32_t>(id));
    if (!stored) return false;
    auto now = std::make_shared<MyVPNGrpMbr>(*stored);
    // Number and text change together, and ReplaceLocked moves the member to the new key of the
    // address index. An `ip` of 0 takes it out of that index.
    now->vip = ip;
    now->ip = zv::platform::Ipv4Text(ip);
    ReplaceLocked(stored, now);
    return true;
}

void VpnMemberMgr::ClearAllP2PID()
{
    // P2P ids are cleared to 0xFFFFFFFF, while the forwarding ids below are cleared to 0; a test
    // for "none" must use the matching value.
    ForEachLocked([](MyVPNGrpMbr& m) { mbr_store(m.p2p_id, 0xFFFFFFFFu); });
}
void VpnMemberMgr::ClearAllFwdIDUDP4()
{
    ForEachLocked([](MyVPNGrpMbr& m) { mbr_store(m.fwd_id, 0u); });
}
void VpnMemberMgr::ClearAllFwdIDUDP6()
{
    ForEachLocked([](MyVPNGrpMbr& m) { mbr_store(m.fwd_id6, 0u); });
}
void VpnMemberMgr::ClearAllFwdIDTCP4()
{
    ForEachLocked([](MyVPNGrpMbr& m) { mbr_store(m.fwd_id_tcp, 0u); });
}
void VpnMemberMgr::ClearFwdIDUDP4(unsigned fid)
{
    ForEachLocked([&](MyVPNGrpMbr& m) {
        // Only members that use this forwarding id are touched; those that have since moved to
        // another id keep it.
        if (m.fwd_id == fid) mbr_store(m.fwd_id, 0u);
    });
}
void VpnMemberMgr::ClearFwdIDUDP6(unsigned fid)
{
    ForEachLocked([&](MyVPNGrpMbr& m) {
        if (m.fwd_id6 == fid) mbr_store(m.fwd_id6, 0u);
    });
}
void VpnMemberMgr::ClearFwdIDTCP4(unsigned fid)
{
    ForEachLocked([&](MyVPNGrpMbr& m) {
        if (m.fwd_id_tcp == fid) mbr_store(m.fwd_id_tcp, 0u);
    });
}

// ---------------------------------------------------------------------------
// Net groups

void VpnMemberMgr::InsertNetGroup(VpnNetGroup& g)
{
    CAutoLock guard(group_lock_);
    // Appends without looking for the id; the methods below work on the first group that carries
    // it.
    groups_.push_back(g);
}

// Only the group itself goes: groups that name it as their parent keep that pid.
void VpnMemberMgr::DeleteNetGroup(unsigned id)
{
    CAutoLock guard(group_lock_);
    auto it = std::find_if(groups_.begin(), groups_.end(), [&](const VpnNetGroup& g) { return g.id == id; });
    if (it != groups_.end()) groups_.erase(it);
}

VpnNetGroup VpnMemberMgr::ModifyNetGroup(unsigned id, VpnNetGroup& g)
{
    CAutoLock guard(group_lock_);
    auto it = std::find_if(groups_.begin(), groups_.end(), [&](const VpnNetGroup& x) { return x.id == id; });
    if (it == groups_.end()) {
        VpnNetGroup none;
        // An unknown group is answered with parent 0, and nothing is stored.
        none.pid = 0;
        return none;
    }
    VpnNetGroup old = *it;
    it->id = g.id;
    it->pid = g.pid;
    it->name = g.name;
    it->access_groups = g.access_groups;
    return old;
}

bool VpnMemberMgr::FindNetGroup(unsigned id, VpnNetGroup& out)
{
    CAutoLock guard(group_lock_);
    auto it = std::find_if(groups_.begin(), groups_.end(), [&](const VpnNetGroup& g) { return g.id == id; });
    if (it == groups_.end()) return false;
    out = *it;
    return true;
}

int VpnMemberMgr::GetNetGroupCount()
{
    CAutoLock guard(group_lock_);
    return static_cast<int>(groups_.size());
}

void VpnMemberMgr::GetNetGroupList(std::vector<VpnNetGroup>& out)
{
    CAutoLock guard(group_lock_);
    out = groups_;
}

bool VpnMemberMgr::SetGroupName(unsigned id, const std::string& name)
{
    CAutoLock guard(group_lock_);
    auto it = std::find_if(groups_.begin(), groups_.end(), [&](const VpnNetGroup& g) { return g.id == id; });
    if (it != groups_.end()) it->name = name;
    return true;
}

void VpnMemberMgr::ClearNetGroup()
{
    CAutoLock guard(group_lock_);
    groups_.clear();
}

// ---------------------------------------------------------------------------
// Forwarding options

void VpnMemberMgr::OptionTable::Set(int32_t id, uint8_t v)
{
    CAutoLock guard(lock_);
    values_[id] = v;
}
void VpnMemberMgr::OptionTable::Erase(int32_t id)
{
    CAutoLock guard(lock_);
    values_.erase(id);
}
uint8_t VpnMemberMgr::OptionTable::Get(int32_t id)
{
    CAutoLock guard(lock_);
    auto it = values_.find(id);
    // An id without an entry reads as 0, so a stored 0 and a missing entry look the same to the
    // caller.
    return it == values_.end() ? 0 : it->second;
}
void VpnMemberMgr::OptionTable::Clear()
{
    CAutoLock guard(lock_);
    values_.clear();
}

// An option is stored by id and needs no member. A member already in the table keeps its current
// value until an XML element for it is read, and removing a member leaves its options in place.
void VpnMemberMgr::InsertFFwd(int id, unsigned char v) { ffwd_.Set(id, v); }
void VpnMemberMgr::DeleteFFwd(int id) { ffwd_.Erase(id); }
unsigned char VpnMemberMgr::IsForceForward(int id) { return ffwd_.Get(id); }
void VpnMemberMgr::ClearFFwd() { ffwd_.Clear(); }
void VpnMemberMgr::InsertKcp(int id, unsigned char v) { kcp_.Set(id, v); }
void VpnMemberMgr::DeleteKcp(int id) { kcp_.Erase(id); }
unsigned char VpnMemberMgr::IsKcp(int id) { return kcp_.Get(id); }
void VpnMemberMgr::ClearKcp() { kcp_.Clear(); }

// ---------------------------------------------------------------------------
// Self-check

bool VpnMemberMgr::CheckIndexes(std::string* why)
{
    // Checks the tables against the id table and stops at the first fault, described in `why` if
    // that is not null. Each member must be found in the indexes it belongs to, and the totals
    // must then agree, which uncovers leftovers. A member whose own MAC leads to someone else is
    // no fault, because a later insert may take a MAC over.
    auto fail = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    CAutoLock guard(member_lock_);
    uint32_t online = 0;
    size_t vip_entries = 0, lan_entries = 0;
    std::map<uint32_t, uint32_t> masks;
    for (const auto& [id, m] : members_) {
        if (!m || m->id != id) return fail("id table entry " + std::to_string(id) + " holds another id");
        if (m->online) ++online;
        if (m->vip != 0) {
            auto it = by_vip_.find(m->vip);
            if (it == by_vip_.end() || !std::binary_search(it->second.begin(), it->second.end(), id))
                return fail("member " + std::to_string(id) + " missing from the address index");
            ++vip_entries;
        }
        if (m->lan_ip_addr != 0 && m->lan_mask_addr != 0) {
            auto it = by_lan_.find(lan_key(m->lan_ip_addr & m->lan_mask_addr, m->lan_mask_addr));
            if (it == by_lan_.end() || !std::binary_search(it->second.begin(), it->second.end(), id))
                return fail("member " + std::to_string(id) + " missing from the LAN index");
            ++lan_entries;
            ++masks[m->lan_mask_addr];
        }
    }
    size_t n = 0;
    for (const auto& [vip, ids] : by_vip_) n += ids.size();
    // Each expected entry was found above, so a larger total means stale ids: 3 members with an
    // address but 4 ids in the index leave one too many.
    if (n != vip_entries) return fail("address index holds members it should not");
    n = 0;
    for (const auto& [key, ids] : by_lan_) n += ids.size();
    if (n != lan_entries) return fail("LAN index holds members it should not");
    // Equal sizes, and below a matching count for each stored mask, prove that both tables hold
    // the same masks. The strict order test also catches a mask stored twice.
    if (masks.size() != lan_masks_.size()) return fail("LAN mask table out of step");
    for (size_t i = 0; i < lan_masks_.size(); ++i) {
        auto it = masks.find(lan_masks_[i].first);
        if (it == masks.end() || it->second != lan_masks_[i].second) return fail("LAN mask count out of step");
        if (i > 0 && !mask_before(lan_masks_[i - 1].first, lan_masks_[i].first)) return fail("LAN masks out of order");
    }
    std::string mac_fault;
    macs_.for_each([&](const _MACADDR& mac, const member_ptr& m) {
        // The walk cannot be stopped from inside, so later entries are skipped once a fault is
        // noted. Comparing the record and not just the id also catches a MAC that still leads to a
        // superseded record.
        if (!mac_fault.empty()) return;
        if (mac.is_zero())
            mac_fault = "zero MAC indexed";
        else if (!m || FindLocked(m->id) != m)
            mac_fault = "MAC " + mac.to_string() + " leads outside the id table";
    });
    if (!mac_fault.empty()) return fail(mac_fault);
    if (cache_mbr_) {
        if (cache_mac_.is_zero()) return fail("zero MAC cached");
        // An occupied cache must give exactly what the index gives for its MAC; an empty one needs
        // no check.
        if (macs_.find(cache_mac_) != cache_mbr_) return fail("cache disagrees with the MAC index");
    }
    if (online != online_count_.load()) return fail("online count " + std::to_string(online_count_.load()) +
                                                     " but " + std::to_string(online) + " members online");
    return true;
}
