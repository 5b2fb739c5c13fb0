/*
 * Turns JSON records of members and groups into objects and writes them back as archives. Incoming
 * values are first brought to one text form, then setValue picks the field by key; the address
 * setters also keep a number beside each text. A member's uuid, MAC bytes and business facts are
 * made on first use under lazyMu_, and the last two are published through atomics so that later
 * reads take no lock. A group keeps its tree node under nodeMu_. Archives have their own reader,
 * which takes strings and booleans as they are and converts nothing.
 */
#include "app/api/vpn_member.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/vpn_member_source.h"
#include "app/foundation/platform/vendor_identifier.h"
#include "app/foundation/utils/ruz_verify.h"
#include "base/json_util.h"

// Gives scalars one spelling, so that 1, true and "1" all become "1". JsonCpp counts a
// whole-valued real as an integer, so 5.0 becomes "5"; null, lists and dictionaries give the empty
// text.
std::string VpnTextOf(const Json::Value& v)
{
    if (v.isString()) return v.asString();
    if (v.isBool()) return v.asBool() ? "1" : "0";
    if (v.isInt64()) return std::to_string(v.asInt64());
    if (v.isUInt64()) return std::to_string(v.asUInt64());
    if (v.isDouble()) {
        char text[32];
        // to_chars writes the shortest text that reads back as the same double (0.1 stays "0.1")
        // and adds no NUL, so the string is cut at r.ptr.
        const auto r = std::to_chars(text, text + sizeof text, v.asDouble());
        return r.ec == std::errc() ? std::string(text, r.ptr) : std::string();
    }
    return "";
}

// Saturates instead of wrapping: what does not fit ends at INT64_MIN or INT64_MAX, and what is no
// number gives 0.
int64_t VpnIntegerOf(const Json::Value& v)
{
    if (v.isInt64()) return v.asInt64();
    // Values that fit were returned above, so one arriving here is larger than INT64_MAX.
    if (v.isUInt64()) return INT64_MAX;
    if (v.isDouble()) {
        const double d = v.asDouble();
        if (!std::isfinite(d)) return 0;
        // Casting a double outside the range of int64_t is undefined. 9.2e18 lies a little below
        // 2^63 (about 9.223e18), so whatever passes both tests can be cast; the cast drops the
        // fraction, 3.7 to 3 and -3.7 to -3.
        if (d >= 9.2e18) return INT64_MAX;
        if (d <= -9.2e18) return INT64_MIN;
        return static_cast<int64_t>(d);
    }
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (!v.isString()) return 0;
    return VpnIntegerOfText(v.asString());
}

// Reads the integer at the start of the text and ignores what follows: " 12ab" gives 12, while
// "abc" and the empty text give 0. Device type and status are compared through this, so an unset
// one counts as 0.
int64_t VpnIntegerOfText(const std::string& text)
{
    size_t i = text.find_first_not_of(" \t\n");
    if (i == std::string::npos) return 0;
    bool negative = false;
    // The increment steps over either sign, while the comparison is true for '-' alone.
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    int64_t out = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Too many digits: the nearest end of the range.
        if (out > (INT64_MAX - (text[i] - '0')) / 10) return negative ? INT64_MIN : INT64_MAX;
        // Cannot overflow: the test above lets a digit through exactly when ten times out plus
        // that digit is at most INT64_MAX.
        out = out * 10 + (text[i] - '0');
    }
    // out is never negative here, so negating it cannot overflow. INT64_MIN itself has one more
    // than INT64_MAX as its magnitude and is returned by the saturating branch.
    return negative ? -out : out;
}

// Skips blanks, one sign and leading zeros, then judges by the next character alone: "007", "yes"
// and "True" are true, while "-0", "no" and the empty text are false. "0.5" is false too, since
// the character after the zero is a point.
bool VpnTextTruth(const std::string& t)
{
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n')) ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    while (i < t.size() && t[i] == '0') ++i;
    if (i >= t.size()) return false;
    const char c = t[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

namespace {

// An empty address or mask is converted as this text, so the number beside an unset field is that
// of all ones.
constexpr const char* kAllOnes = "255.255.255.255";

uint32_t AddressNumber(const std::string& text) { return RuzVerify::_netUInt32Ip(text.empty() ? kAllOnes : text); }

// A text of the value, or none (JSON null); lists and dictionaries have none
// and leave the property alone.
enum class ValueKind { kText, kNone, kIgnored };

// Writes out for kText alone. On kNone the caller's text stays empty, which is how a JSON null
// comes to blank a text field.
ValueKind TextForm(const Json::Value& v, std::string& out)
{
    if (v.isNull()) return ValueKind::kNone;
    if (v.isString() || v.isNumeric() || v.isBool()) {
        out = VpnTextOf(v);
        return ValueKind::kText;
    }
    return ValueKind::kIgnored;
}

// A JSON string of any bytes: quotes, backslashes and control bytes
// escaped, every other byte as it is (texts may hold a NUL).
void Quoted(std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    out += '"';
}

// Appends `"key":value` of the archive, in the order the caller writes them.
void ArchiveText(std::string& out, const char* key, const std::string& value)
{
    // The comma is left out right after the opening brace, so the first entry needs no special
    // call. out must not be empty, since back() reads its last byte.
    if (out.back() != '{') out += ',';
    Quoted(out, key);
    out += ':';
    Quoted(out, value);
}

// Writes a bare true or false, not a quoted text, because ArchivedFlag accepts JSON booleans
// alone.
void ArchiveFlag(std::string& out, const char* key, bool value)
{
    if (out.back() != '{') out += ',';
    Quoted(out, key);
    out += value ? ":true" : ":false";
}

// One number of scanf's "%x": blanks, an optional 0x, hexadecimal digits
// (saturating); false when no digit is there.
bool ScanHex(const std::string& s, size_t& i, unsigned& value)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    // The prefix is skipped only if a digit follows it. In "0xg" the zero itself is the number,
    // and reading stops at the x.
    if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2])))
        i += 2;
    const size_t start = i;
    uint64_t v = 0;
    for (; i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        const unsigned d = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'a' + 10);
        // Once v has passed 32 bits it is left as it is, so a long run of digits cannot wrap the
        // 64-bit sum; the line after the loop brings it down to 0xFFFFFFFF. The loop still
        // consumes the remaining digits, which leaves i behind the whole number.
        v = v > 0xFFFFFFFFull ? v : v * 16 + d;
    }
    value = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(v);
    return i > start;
}

// An archived text: a text as it is, anything else the empty text.
std::string ArchivedText(const Json::Value& archived, const char* key)
{
    // The callers have checked that archived is an object. A missing key then reads as null and
    // gives the empty text.
    const Json::Value& v = archived[key];
    return v.isString() ? v.asString() : std::string();
}

// A missing key or a value of another type reads as false; the text "1" is not converted here,
// unlike in setValue.
bool ArchivedFlag(const Json::Value& archived, const char* key)
{
    const Json::Value& v = archived[key];
    return v.isBool() && v.asBool();
}

}  // namespace

// ---- local facts ----

VpnLocalFacts VpnLocalFacts::current()
{
    // Takes both facts once, so that a caller going through many members can judge them all
    // against the same values.
    return {RuzAccMgr::shared()->localIp(), VYNIPSegmentConfig::deviceIPSegmentError()};
}

// ---- business facts ----

VpnMemberBusinessInfo VpnMemberBusinessInfo::initWithMember(const VpnMember* member)
{
    VpnMemberBusinessInfo info;
    info.updateWithMember(member);
    return info;
}

VpnMemberBusinessInfo VpnMemberBusinessInfo::initWithMember(const VpnMember* member, const VpnLocalFacts& local)
{
    VpnMemberBusinessInfo info;
    info.updateWithMember(member, local);
    return info;
}

// A null member leaves the facts as they were. The twin's MAC and the path are not derived from
// the member, and an update does not touch them.
void VpnMemberBusinessInfo::updateWithMember(const VpnMember* member)
{
    if (!member) return;
    // The segment is read only for an online box, the one member it decides.
    segmentConflict = calculateConfigSegmentConflict(*member);
    localHost = calculateLocalHost(*member, RuzAccMgr::shared()->localIp());
    compareLevel = calculateCompareLevel(*member);
}

void VpnMemberBusinessInfo::updateWithMember(const VpnMember* member, const VpnLocalFacts& local)
{
    if (!member) return;
    segmentConflict = calculateConfigSegmentConflict(*member, local.localSegment);
    localHost = calculateLocalHost(*member, local.localIp);
    compareLevel = calculateCompareLevel(*member);
}

// Compares texts, not numbers. Two empty addresses do not match; otherwise each member without an
// address would be taken for this computer while its own address is unknown.
bool VpnMemberBusinessInfo::calculateLocalHost(const VpnMember& member, const std::string& localIp)
{
    return !member.ip().empty() && !localIp.empty() && member.ip() == localIp;
}

bool VpnMemberBusinessInfo::calculateConfigSegmentConflict(const VpnMember& member,
                                                           const std::optional<std::string>& localSegment)
{
    // Both texts are read as integers, so an empty devType passes as 0, whereas an empty status
    // also reads as 0 and fails the test for 1.
    if (VpnIntegerOfText(member.devType) != 0 || VpnIntegerOfText(member.status()) != 1) return false;
    return VYNIPSegmentConfig::isIPSegmentConflictWithRouterIP(member.lanIp(), member.lanMask(), localSegment);
}

bool VpnMemberBusinessInfo::calculateConfigSegmentConflict(const VpnMember& member)
{
    if (VpnIntegerOfText(member.devType) != 0 || VpnIntegerOfText(member.status()) != 1) return false;
    return VYNIPSegmentConfig::isIPSegmentConflictWithRouterIP(member.lanIp(), member.lanMask());
}

// Ranks the kinds in an order other than their numbers: devType 0 gives 3, 2 gives 2, 1 gives 1,
// and other numbers give 0. A text without leading digits reads as 0 and so ranks 3.
int64_t VpnMemberBusinessInfo::calculateCompareLevel(const VpnMember& member)
{
    switch (VpnIntegerOfText(member.devType)) {
    case 0: return 3;
    case 1: return 1;
    case 2: return 2;
    default: return 0;
    }
}

// The twin is kept as a MAC and looked up on each call, so the answer follows the current member
// list and is null once that MAC has left it.
VpnMemberRef VpnMemberBusinessInfo::twinPlate() const
{
    if (twinPlate_mac.empty()) return nullptr;
    // Kept in a local so that the null check, the search and the comparison with end() all use the
    // same index.
    const VpnMemberMap index = RuzVpnMemberSource::shared()->memberSource_mac();
    if (!index) return nullptr;
    auto it = index->find(twinPlate_mac);
    return it == index->end() ? nullptr : it->second;
}

// Drops one leading backslash and no more: \a\b is shown as a\b.
std::string VpnMemberBusinessInfo::path() const
{
    if (!path_.empty() && path_.front() == '\\') return path_.substr(1);
    return path_;
}

std::string VpnMemberBusinessInfo::description() const
{
    char head[64];
    std::snprintf(head, sizeof head, "<VpnMemberBusinessInfo: %p>", static_cast<const void*>(this));
    return std::string(head) + " segmentConflict:" + std::to_string(segmentConflict ? 1 : 0) +
           " localHost:" + std::to_string(localHost ? 1 : 0) + " compareLevel:" + std::to_string(compareLevel) +
           " isTop:" + std::to_string(isTop() ? 1 : 0) + " path:" + path();
}

// ---- member: copies and lazy parts ----

VpnMember::VpnMember(const VpnMember& other)
    : reset(other.reset), isStatic(other.isStatic), _id(other._id), sn(other.sn), name(other.name),
      devType(other.devType), type(other.type), macAddr(other.macAddr), funcs(other.funcs), nat(other.nat),
      vgrpid(other.vgrpid), platform_type(other.platform_type), force_forward(other.force_forward),
      connect_type(other.connect_type), routeDest(other.routeDest), int_ip_(other.int_ip_),
      int_lanIp_(other.int_lanIp_), int_lanMask_(other.int_lanMask_), ip_(other.ip_), status_(other.status_),
      lanIp_(other.lanIp_), lanMask_(other.lanMask_)
{
    // Needs the source's lock, unlike the plain fields above. These fields are listed by hand
    // here, in the move constructor and in the move assignment, so a new one has to be added to
    // all three or it is lost on a copy or a move.
    copyLazyFrom(other);
}

VpnMember& VpnMember::operator=(const VpnMember& other)
{
    if (this == &other) return *this;
    // The copy is finished before this object changes, so a failed allocation leaves it as it was.
    // Only the source's lock is taken, and it is released again before the move.
    VpnMember copy(other);
    *this = std::move(copy);
    return *this;
}

VpnMember::VpnMember(VpnMember&& other) noexcept
    : reset(other.reset), isStatic(other.isStatic), _id(std::move(other._id)), sn(std::move(other.sn)),
      name(std::move(other.name)), devType(std::move(other.devType)), type(std::move(other.type)),
      macAddr(std::move(other.macAddr)), funcs(std::move(other.funcs)), nat(std::move(other.nat)),
      vgrpid(std::move(other.vgrpid)), platform_type(std::move(other.platform_type)),
      force_forward(std::move(other.force_forward)), connect_type(std::move(other.connect_type)),
      routeDest(std::move(other.routeDest)), int_ip_(other.int_ip_), int_lanIp_(other.int_lanIp_),
      int_lanMask_(other.int_lanMask_), ip_(std::move(other.ip_)), status_(std::move(other.status_)),
      lanIp_(std::move(other.lanIp_)), lanMask_(std::move(other.lanMask_))
{
    // A member being moved from is its owner's alone: no lock is needed.
    memeber_uuid_ = std::move(other.memeber_uuid_);
    macMade_.store(other.macMade_.load());
    macData_ = other.macData_;
    // Ownership of the heap object passes over. The source is left with null, so its destructor
    // does not delete the same object again.
    businessInfo_.store(other.businessInfo_.exchange(nullptr));
}

VpnMember& VpnMember::operator=(VpnMember&& other) noexcept
{
    if (this == &other) return *this;
    // Frees this object's own business facts first; the store near the end would otherwise
    // overwrite the last pointer to them.
    clearLazy();
    reset = other.reset;
    isStatic = other.isStatic;
    _id = std::move(other._id);
    sn = std::move(other.sn);
    name = std::move(other.name);
    devType = std::move(other.devType);
    type = std::move(other.type);
    macAddr = std::move(other.macAddr);
    funcs = std::move(other.funcs);
    nat = std::move(other.nat);
    vgrpid = std::move(other.vgrpid);
    platform_type = std::move(other.platform_type);
    force_forward = std::move(other.force_forward);
    connect_type = std::move(other.connect_type);
    routeDest = std::move(other.routeDest);
    int_ip_ = other.int_ip_;
    int_lanIp_ = other.int_lanIp_;
    int_lanMask_ = other.int_lanMask_;
    ip_ = std::move(other.ip_);
    status_ = std::move(other.status_);
    lanIp_ = std::move(other.lanIp_);
    lanMask_ = std::move(other.lanMask_);
    memeber_uuid_ = std::move(other.memeber_uuid_);
    macMade_.store(other.macMade_.load());
    macData_ = other.macData_;
    businessInfo_.store(other.businessInfo_.exchange(nullptr));
    return *this;
}

VpnMember::~VpnMember() { clearLazy(); }

// Takes no lock, because the destructor and the move assignment call it on a member no other
// thread may be using. References handed out by businessInfo() end here.
void VpnMember::clearLazy()
{
    delete businessInfo_.exchange(nullptr);
    macMade_.store(false);
    memeber_uuid_.clear();
}

// The business facts are cloned, since each member deletes its own. A uuid that exists is shared
// by the copy; if the source has none yet, each of the two later draws its own.
void VpnMember::copyLazyFrom(const VpnMember& other)
{
    std::lock_guard<std::mutex> g(other.lazyMu_);
    memeber_uuid_ = other.memeber_uuid_;
    macData_ = other.macData_;
    macMade_.store(other.macMade_.load());
    if (const VpnMemberBusinessInfo* info = other.businessInfo_.load(std::memory_order_acquire))
        businessInfo_.store(new VpnMemberBusinessInfo(*info), std::memory_order_release);
}

// Empty stands for "not made yet", so clearing the uuid makes the next read draw a new one. The
// text is returned by value because another thread may replace it once the lock is gone.
std::string VpnMember::memeber_uuid() const
{
    std::lock_guard<std::mutex> g(lazyMu_);
    if (memeber_uuid_.empty()) memeber_uuid_ = RandomVendorIdentifier();
    return memeber_uuid_;
}

void VpnMember::setMemeber_uuid(std::string uuid)
{
    std::lock_guard<std::mutex> g(lazyMu_);
    memeber_uuid_ = std::move(uuid);
}

std::optional<std::array<uint8_t, 6>> VpnMember::macAddrData() const
{
    // The fast path: seeing true with acquire guarantees that the bytes written before the release
    // store are visible. The flag is tested again under the lock, as another thread may have
    // finished in between.
    if (macMade_.load(std::memory_order_acquire)) return macData_;
    std::lock_guard<std::mutex> g(lazyMu_);
    if (macMade_.load(std::memory_order_relaxed)) return macData_;
    // Nothing is marked as made for an empty address, so a later call tries again once the address
    // is known.
    if (macAddr.empty()) return std::nullopt;
    // "%x-%x-%x-%x-%x-%x": a part stops at the first byte that is no
    // hexadecimal digit; once one part fails, it and all after it are 0.
    std::array<uint8_t, 6> bytes{};
    size_t i = 0;
    for (size_t part = 0; part < bytes.size(); ++part) {
        if (part > 0) {
            // Parts must be joined by '-'. "1-2-zz-4" gives 01 02 00 00 00 00, because the third
            // part fails and the loop ends; "1A:2B" yields 1A and then zeros.
            if (i >= macAddr.size() || macAddr[i] != '-') break;
            ++i;
        }
        unsigned value = 0;
        if (!ScanHex(macAddr, i, value)) break;
        // A part of more than two digits keeps its low byte: "1ff" gives ff.
        bytes[part] = static_cast<uint8_t>(value & 0xFF);
    }
    macData_ = bytes;
    // Must come after macData_ is written, since readers who see the flag use the bytes without
    // the lock.
    macMade_.store(true, std::memory_order_release);
    return macData_;
}

const VpnMemberBusinessInfo& VpnMember::businessInfo() const
{
    if (const VpnMemberBusinessInfo* info = businessInfo_.load(std::memory_order_acquire)) return *info;
    std::lock_guard<std::mutex> g(lazyMu_);
    if (const VpnMemberBusinessInfo* info = businessInfo_.load(std::memory_order_relaxed)) return *info;
    // Runs with lazyMu_ held, and a std::mutex cannot be locked twice by one thread. Nothing in
    // the calculation may therefore ask this member for its uuid, its MAC bytes or its business
    // facts.
    auto* made = new VpnMemberBusinessInfo(VpnMemberBusinessInfo::initWithMember(this));
    businessInfo_.store(made, std::memory_order_release);
    return *made;
}

// The given facts count only if this call is the one that makes the object; when it exists
// already, it is returned as it is and local is ignored.
const VpnMemberBusinessInfo& VpnMember::businessInfo(const VpnLocalFacts& local) const
{
    if (const VpnMemberBusinessInfo* info = businessInfo_.load(std::memory_order_acquire)) return *info;
    std::lock_guard<std::mutex> g(lazyMu_);
    if (const VpnMemberBusinessInfo* info = businessInfo_.load(std::memory_order_relaxed)) return *info;
    auto* made = new VpnMemberBusinessInfo(VpnMemberBusinessInfo::initWithMember(this, local));
    businessInfo_.store(made, std::memory_order_release);
    return *made;
}

// Makes the facts first if needed. The object was created non-const, so the cast is valid, but
// writes through the reference are not covered by lazyMu_ and the caller has to keep other threads
// away.
VpnMemberBusinessInfo& VpnMember::mutableBusinessInfo()
{
    return const_cast<VpnMemberBusinessInfo&>(businessInfo());
}

void VpnMember::setBusinessInfo(VpnMemberBusinessInfo info)
{
    std::lock_guard<std::mutex> g(lazyMu_);
    // The old facts are deleted at once, so a reference taken from businessInfo() before this call
    // must not be used after it.
    delete businessInfo_.exchange(new VpnMemberBusinessInfo(std::move(info)), std::memory_order_acq_rel);
}

// ---- member: filling ----

VpnMember VpnMember::fromDictionary(const Json::Value& dict)
{
    VpnMember m;
    m.setValuesForKeysWithDictionary(dict);
    return m;
}

void VpnMember::setValuesForKeysWithDictionary(const Json::Value& dict)
{
    if (!dict.isObject()) return;
    // JsonCpp walks an object in key order, so when two names of one field are present the later
    // one wins: "id" over "_id", "ip_address" over "ip". "memeber_uuid" also comes before
    // "status", and a status of 0 in the same record clears it again.
    for (auto it = dict.begin(); it != dict.end(); ++it) setValue(it.name(), *it);
}

// Lists and dictionaries leave the field alone, null empties a text field, and unknown keys are
// dropped. A daemon's "is_online": true arrives as the text "1" and becomes the status.
void VpnMember::setValue(const std::string& key, const Json::Value& value)
{
    std::string text;
    const ValueKind kind = TextForm(value, text);
    if (kind == ValueKind::kIgnored) return;
    if (key == "reset") {
        // No value for a flag changes nothing.
        if (kind == ValueKind::kText) reset = VpnTextTruth(text);
        return;
    }
    // The record's own names, then the daemon's snake-case ones.
    if (key == "_id" || key == "id") _id = std::move(text);
    else if (key == "sn") sn = std::move(text);
    else if (key == "name") name = std::move(text);
    else if (key == "devType" || key == "dev_type") devType = std::move(text);
    else if (key == "type") type = std::move(text);
    else if (key == "macAddr" || key == "mac" || key == "macaddr") macAddr = std::move(text);
    else if (key == "ip" || key == "ip_address") setIp(std::move(text));
    else if (key == "status" || key == "is_online") setStatus(std::move(text));
    else if (key == "lanIp" || key == "lan_ip") setLanIp(std::move(text));
    else if (key == "lanMask" || key == "lan_mask") setLanMask(std::move(text));
    else if (key == "funcs") funcs = std::move(text);
    else if (key == "nat") nat = std::move(text);
    else if (key == "vgrpid" || key == "net_group_id") vgrpid = std::move(text);
    else if (key == "platform_type") platform_type = std::move(text);
    else if (key == "force_forward") force_forward = std::move(text);
    else if (key == "connect_type") connect_type = std::move(text);
    else if (key == "memeber_uuid") setMemeber_uuid(std::move(text));
    else if (key == "routeDest") routeDest = std::move(text);
}

// The address setters keep a text and its number in step, so these fields have to be changed
// through them and not directly.
void VpnMember::setIp(std::string ip)
{
    ip_ = std::move(ip);
    // Reads the field and not the parameter, which has just been moved from.
    int_ip_ = AddressNumber(ip_);
}

void VpnMember::setLanIp(std::string ip)
{
    lanIp_ = std::move(ip);
    int_lanIp_ = AddressNumber(lanIp_);
}

void VpnMember::setLanMask(std::string mask)
{
    lanMask_ = std::move(mask);
    int_lanMask_ = AddressNumber(lanMask_);
}

void VpnMember::setStatus(std::string status)
{
    status_ = std::move(status);
    // A status that reads as 0, the empty text included, drops the uuid, so a member that comes
    // back later gets a new one. The uuid setter locks lazyMu_, so this must not be called with
    // that lock held.
    if (VpnIntegerOfText(status_) == 0) setMemeber_uuid("");
}

bool VpnMember::in_range(uint32_t address) const
{
    const uint32_t network = int_lanIp();
    return network != 0 && (address & int_lanMask_) == network;
}

// Makes an online member of device type 0 from a name and an address. A missing name becomes "-",
// but a name given as empty stays empty.
VpnMember VpnMember::memberWithName(const std::optional<std::string>& name, const std::optional<std::string>& ip)
{
    VpnMember m;
    m.name = name ? *name : "-";
    m.setIp(ip ? *ip : "");
    m.devType = "0";
    m.setStatus("1");
    m.type = "0";
    m.setMemeber_uuid(RandomVendorIdentifier());
    return m;
}

// Prints where the MAC bytes lie, or 0x0 while they are not made; describing a member does not
// make them.
std::string VpnMember::description() const
{
    const bool made = macMade_.load(std::memory_order_acquire);
    char bytes[32] = "0x0";
    if (made) std::snprintf(bytes, sizeof bytes, "%p", static_cast<const void*>(macData_.data()));
    return "id=" + _id + ",sn=" + sn + ",status=" + status_ + ",ip=" + ip_ + ",lanIp=" + lanIp_ +
           ",lanMask=" + lanMask_ + ",mac=" + macAddr + ",macData=" + bytes;
}

// ---- member: archive ----

Json::Value VpnMember::encodeWithCoder() const
{
    // Holds the same keys as dataWithMembers, and initWithCoder reads them back, so a new archived
    // field belongs in all three. force_forward, connect_type, the uuid and the business facts are
    // not stored.
    Json::Value v(Json::objectValue);
    v["id"] = _id;
    v["reset"] = reset;
    v["sn"] = sn;
    v["name"] = name;
    v["devType"] = devType;
    v["type"] = type;
    v["macAddr"] = macAddr;
    v["ip"] = ip_;
    v["status"] = status_;
    v["lanIp"] = lanIp_;
    v["lanMask"] = lanMask_;
    v["funcs"] = funcs;
    v["nat"] = nat;
    v["vgrpid"] = vgrpid;
    v["platform_type"] = platform_type;
    v["isStatic"] = isStatic;
    v["routeDest"] = routeDest;
    return v;
}

VpnMember VpnMember::initWithCoder(const Json::Value& archived)
{
    VpnMember m;
    // What is no object gives a member with its default values, not an error.
    if (!archived.isObject()) return m;
    m._id = ArchivedText(archived, "id");
    m.reset = ArchivedFlag(archived, "reset");
    m.sn = ArchivedText(archived, "sn");
    m.name = ArchivedText(archived, "name");
    m.devType = ArchivedText(archived, "devType");
    m.type = ArchivedText(archived, "type");
    m.macAddr = ArchivedText(archived, "macAddr");
    // Through the setters, so the numbers follow the texts (an archive
    // has one text for "never set" and "empty": both read as empty).
    m.setIp(ArchivedText(archived, "ip"));
    m.setStatus(ArchivedText(archived, "status"));
    m.setLanIp(ArchivedText(archived, "lanIp"));
    m.setLanMask(ArchivedText(archived, "lanMask"));
    m.funcs = ArchivedText(archived, "funcs");
    m.nat = ArchivedText(archived, "nat");
    m.vgrpid = ArchivedText(archived, "vgrpid");
    m.platform_type = ArchivedText(archived, "platform_type");
    m.isStatic = ArchivedFlag(archived, "isStatic");
    m.routeDest = ArchivedText(archived, "routeDest");
    return m;
}

std::optional<std::string> VpnMember::dataWithMembers(const std::vector<VpnMemberRef>& members)
{
    // No members means no archive at all, whereas a list of nothing but null references still
    // gives one with an empty array.
    if (members.empty()) return std::nullopt;
    // Written by hand: the archive keeps its keys in their order, which
    // the JSON library's writer would sort.
    std::string out = "{\"members\":[";
    bool first = true;
    for (const VpnMemberRef& m : members) {
        if (!m) continue;
        if (!first) out += ',';
        // Cleared after the null check, so skipped references at the front leave no stray comma.
        first = false;
        out += '{';
        ArchiveText(out, "id", m->_id);
        ArchiveFlag(out, "reset", m->reset);
        ArchiveText(out, "sn", m->sn);
        ArchiveText(out, "name", m->name);
        ArchiveText(out, "devType", m->devType);
        ArchiveText(out, "type", m->type);
        ArchiveText(out, "macAddr", m->macAddr);
        ArchiveText(out, "ip", m->ip_);
        ArchiveText(out, "status", m->status_);
        ArchiveText(out, "lanIp", m->lanIp_);
        ArchiveText(out, "lanMask", m->lanMask_);
        ArchiveText(out, "funcs", m->funcs);
        ArchiveText(out, "nat", m->nat);
        ArchiveText(out, "vgrpid", m->vgrpid);
        ArchiveText(out, "platform_type", m->platform_type);
        ArchiveFlag(out, "isStatic", m->isStatic);
        ArchiveText(out, "routeDest", m->routeDest);
        out += '}';
    }
    out += "]}";
    return out;
}

// Tells unreadable data from an empty list: no value for the first, an empty vector for an archive
// without entries. Entries that are not objects are skipped.
std::optional<std::vector<VpnMemberRef>> VpnMember::membersWithData(std::string_view data)
{
    if (data.empty()) return std::nullopt;
    Json::Value root;
    if (!ZvParseJson(data, root) || !root.isObject()) return std::nullopt;
    // On a root without this key, the lookup yields null, and the array test below turns it away.
    const Json::Value& list = root["members"];
    if (!list.isArray()) return std::nullopt;
    std::vector<VpnMemberRef> out;
    out.reserve(list.size());
    for (const Json::Value& e : list)
        if (e.isObject()) out.push_back(std::make_shared<const VpnMember>(initWithCoder(e)));
    return out;
}

// ---- group ----

Vgroup::Vgroup(const Vgroup& other)
    : _id(other._id), name(other.name), parent(other.parent), accessArray(other.accessArray)
{
    // The copy shares the node itself, so both groups see one set of rows and one selection,
    // unlike a member's business facts, which are cloned.
    std::lock_guard<std::mutex> g(other.nodeMu_);
    dataIntegrator_ = other.dataIntegrator_;
}

Vgroup& Vgroup::operator=(const Vgroup& other)
{
    if (this == &other) return *this;
    _id = other._id;
    name = other.name;
    parent = other.parent;
    accessArray = other.accessArray;
    std::shared_ptr<VpnGroupDataIntegrator> node;
    {
        // The two groups' locks are taken one after the other and never together, so two threads
        // assigning a pair of groups to each other cannot deadlock.
        std::lock_guard<std::mutex> g(other.nodeMu_);
        node = other.dataIntegrator_;
    }
    std::lock_guard<std::mutex> g(nodeMu_);
    dataIntegrator_ = std::move(node);
    return *this;
}

Vgroup Vgroup::fromDictionary(const Json::Value& dict)
{
    Vgroup g;
    g.setValuesForKeysWithDictionary(dict);
    return g;
}

void Vgroup::setValuesForKeysWithDictionary(const Json::Value& dict)
{
    if (!dict.isObject()) return;
    for (auto it = dict.begin(); it != dict.end(); ++it) setValue(it.name(), *it);
}

void Vgroup::setValue(const std::string& key, const Json::Value& value)
{
    std::string text;
    const ValueKind kind = TextForm(value, text);
    // Has to come before the test for kIgnored, which would turn the array away. Scalars are
    // stored as texts, 3 as "3"; null and nested entries are left out.
    if (key == "accessArray" && value.isArray()) {
        accessArray.clear();
        for (const Json::Value& e : value)
            if (TextForm(e, text) == ValueKind::kText) accessArray.push_back(text);
        return;
    }
    if (kind == ValueKind::kIgnored) return;
    if (key == "_id" || key == "id") _id = std::move(text);
    else if (key == "name") name = std::move(text);
    else if (key == "parent" || key == "pid") parent = std::move(text);
    else if (key == "access_list" || key == "access_groups") {
        // An empty text or null keeps the current list, while an empty accessArray array clears
        // it.
        if (text.empty()) return;
        accessArray.clear();
        size_t start = 0;
        for (;;) {
            const size_t comma = text.find(',', start);
            // Pieces are neither trimmed nor dropped when empty: "1,,3" gives "1", "" and "3", and
            // "1," ends with an empty entry.
            accessArray.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
}

// Releases only the group's own hold. Others who keep the node go on using it, and the next
// dataIntegrator() call makes a fresh one.
void Vgroup::resetDataIntegrator()
{
    std::lock_guard<std::mutex> g(nodeMu_);
    dataIntegrator_.reset();
}

std::string Vgroup::description() const
{
    std::string access = "(";
    for (size_t i = 0; i < accessArray.size(); ++i) access += (i ? "," : "") + accessArray[i];
    access += ")";
    return "id = " + _id + ", name = " + name + ", parent = " + parent + ", accessArray = " + access;
}

std::optional<std::string> Vgroup::dataWithGroups(const std::vector<VgroupRef>& groups)
{
    if (groups.empty()) return std::nullopt;
    std::string out = "{\"groups\":[";
    bool first = true;
    for (const VgroupRef& g : groups) {
        if (!g) continue;
        if (!first) out += ',';
        first = false;
        out += '{';
        ArchiveText(out, "id", g->_id);
        ArchiveText(out, "name", g->name);
        ArchiveText(out, "parent", g->parent);
        // The comma is written outright because the three texts always come before it.
        out += ",\"accessArray\":[";
        for (size_t i = 0; i < g->accessArray.size(); ++i) {
            if (i) out += ',';
            Quoted(out, g->accessArray[i]);
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

// Follows membersWithData in what it rejects and skips. A missing accessArray leaves the list
// empty, and entries in it that are not texts are dropped, not converted as setValue does.
std::optional<std::vector<VgroupRef>> Vgroup::groupsWithData(std::string_view data)
{
    if (data.empty()) return std::nullopt;
    Json::Value root;
    if (!ZvParseJson(data, root) || !root.isObject()) return std::nullopt;
    const Json::Value& list = root["groups"];
    if (!list.isArray()) return std::nullopt;
    std::vector<VgroupRef> out;
    for (const Json::Value& e : list) {
        if (!e.isObject()) continue;
        auto g = std::make_shared<Vgroup>();
        g->_id = ArchivedText(e, "id");
        g->name = ArchivedText(e, "name");
        g->parent = ArchivedText(e, "parent");
        if (e["accessArray"].isArray())
            for (const Json::Value& a : e["accessArray"])
                if (a.isString()) g->accessArray.push_back(a.asString());
        out.push_back(std::move(g));
    }
    return out;
}
