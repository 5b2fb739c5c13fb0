/*
 * Turns JSON documents of access strategies into a sorted list and answers from it whether one
 * member may reach another right now. A document is parsed record by record into a local vector,
 * merged into a copy of the stored list, sorted, and swapped in under the lock together with its
 * clock. Queries then walk that list from the front, and the first applicable strategy that is not
 * deferred to resources decides; without one the answer is no. The stored raw objects can be
 * written back out as a reset document, so the state can be fed to the parser again.
 */
#include "vpn/zero_trust_strategy.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "base/clock.h"
#include "base/json_util.h"
#include "base/logger/flogger.h"
#include "base/weekly_windows.h"
#include "vpn/policy_json_read.h"

using policy_json::ReadId;
using policy_json::ReadInt;
using policy_json::ReadText;

namespace {

using weekly_windows::kLastSecondOfDay;
constexpr int32_t kEndMinute = 59;  // an end time "17:00" still covers 17:00:59
// Times are held well inside int32 so that adding the end minute cannot overflow.
constexpr int64_t kTimeLimit = 1000000000;

// A time text "hh:mm[:ss]" as seconds of the day; false when it has no colon
// (the time is missing) and for a value that is not text.
bool ReadTime(const Json::Value& object, const char* key, int32_t& seconds, bool& present)
{
    // Absence is not an error: a null value or text without a colon returns true with `present`
    // false, and the caller picks the default. Only a value of another type returns false.
    present = false;
    const Json::Value& v = object[key];
    if (v.isNull()) return true;
    if (!v.isString()) return false;
    const std::string text = v.asString();
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return true;
    const size_t second_colon = text.find(':', colon + 1);
    const std::string hours = text.substr(0, colon);
    // Cutting at the second colon drops the seconds: "17:30:45" gives 17 * 3600 + 30 * 60 = 63000,
    // the same as "17:30".
    const std::string minutes =
        text.substr(colon + 1, second_colon == std::string::npos ? std::string::npos : second_colon - colon - 1);
    const int64_t s = policy_json::AtoiLike(hours) * 3600 + policy_json::AtoiLike(minutes) * 60;
    seconds = static_cast<int32_t>(std::clamp<int64_t>(s, -kTimeLimit, kTimeLimit));
    present = true;
    return true;
}

// A null value counts as an empty list. On failure the ids read before the bad element stay in
// `out`, so the caller must discard it.
bool ReadIdList(const Json::Value& v, std::vector<uint32_t>& out)
{
    if (v.isNull()) return true;
    if (!v.isArray()) return false;
    for (const Json::Value& e : v) {
        uint32_t id = 0;
        if (!ReadId(e, id)) return false;
        out.push_back(id);
    }
    return true;
}

// The object as the store's text will carry it. The writer replaces bytes
// that are not UTF-8, which can reorder the object's keys or make two of them
// one; keeping that form makes the text read back into the same text.
Json::Value AsWritten(const Json::Value& object)
{
    Json::Value written;
    return ZvParseJson(ZvStyledJson(object), written) ? written : object;
}

}  // namespace

int64_t zero_trust_strategy::ServerClock::Now() const
{
    const uint64_t tick = ClockTickMs();
    // A tick at or before the clock point counts as no advance; the unsigned subtraction would
    // otherwise wrap to a huge value. An advance of 1999 ms adds one second.
    const uint64_t advanced = tick > clock_point ? tick - clock_point : 0;
    return server_time + static_cast<int64_t>(advanced / 1000);
}

zero_trust_strategy::zero_trust_strategy()
{
    // Until the first document is accepted, the local Unix time stands in for the server's.
    m_clock.server_time = ClockUnixSeconds();
    m_clock.clock_point = ClockTickMs();
}

bool zero_trust_strategy::parse_strategy(const Json::Value& object, access_strategy& out)
{
    // Starting from a fresh record keeps nothing of an earlier use. When false is returned, `out`
    // may be partly filled and must not be stored.
    out = access_strategy{};
    if (!object.isObject()) {
        LOG_ERROR("[zero_trust strategy] strategy is not an object");
        return false;
    }
    out.raw = AsWritten(object);
    if (!ReadInt(object, "strategyid", out.strategy_id) || !ReadInt(object, "orderid", out.order_id) ||
        !ReadText(object, "name", out.name)) {
        LOG_ERROR("[zero_trust strategy] strategy ids or name of the wrong type");
        return false;
    }
    const Json::Value& weeks = object["weeks"];
    if (!weeks.isNull() && !weeks.isArray()) {
        LOG_ERROR("[zero_trust strategy] weeks of strategy %d is not an array", out.strategy_id);
        return false;
    }
    // A null value iterates zero times, so missing weeks leave all seven flags 0. A repeated
    // weekday just sets its flag again.
    for (const Json::Value& w : weeks) {
        if (!w.isInt()) {
            LOG_ERROR("[zero_trust strategy] parse week error, weekIndex is not a number");
            return false;
        }
        const int index = w.asInt();
        if (index < 0 || index > 6) {
            LOG_ERROR("[zero_trust strategy] parse week error, weekIndex=[%d]", index);
            return false;
        }
        out.weeks[index] = 1;
    }
    const Json::Value& targets = object["targets"];
    // "hostids" is consulted only when "targets" is missing or null; an empty "targets" array is
    // taken as it is.
    if (!ReadIdList(targets.isNull() ? object["hostids"] : targets, out.targets)) {
        LOG_ERROR("[zero_trust strategy] targets of strategy %d are not member ids", out.strategy_id);
        return false;
    }
    const Json::Value& action = object["action"];
    if (!action.isNull() && !action.isString()) {
        LOG_ERROR("[zero_trust strategy] action of strategy %d is not text", out.strategy_id);
        return false;
    }
    std::string a = action.isString() ? action.asString() : std::string();
    std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Anything but "allow" in any letter case, a missing action included, becomes a deny.
    out.action = a == "allow" ? 1 : 0;

    const Json::Value& times = object["times"];
    if (!times.isNull() && !times.isArray()) {
        LOG_ERROR("[zero_trust strategy] times of strategy %d is not an array", out.strategy_id);
        return false;
    }
    // A non-empty "times" list takes precedence: the single starttime and endtime of the object
    // are then not read, even if each entry was skipped for lacking a time.
    if (times.isArray() && !times.empty()) {
        for (const Json::Value& t : times) {
            int32_t s = 0, e = 0;
            bool has_s = false, has_e = false;
            if (!t.isObject() || !ReadTime(t, "starttime", s, has_s) || !ReadTime(t, "endtime", e, has_e)) {
                LOG_ERROR("[zero_trust strategy] time window of strategy %d of the wrong type", out.strategy_id);
                return false;
            }
            if (!has_s || !has_e) continue;
            // 00:00 to 00:00 means the whole day and must be tested first, or the last branch
            // would split it at midnight.
            if (s == 0 && e == 0) {
                out.day_windows.emplace_back(0, kLastSecondOfDay);
            } else if (e > s) {
                // 09:00 to 17:00 becomes 32400 to 61259.
                out.day_windows.emplace_back(s, e + kEndMinute);
            } else {
                // An end at or before the start crosses midnight and is split in two: 22:00 to
                // 06:00 gives 79200 to the day's last second, plus 0 to 21659 for the following
                // day.
                out.day_windows.emplace_back(s, kLastSecondOfDay);
                out.overnight_windows.emplace_back(0, e + kEndMinute);
            }
        }
        return true;
    }
    int32_t s = 0, e = 0;
    bool has_s = false, has_e = false;
    if (!ReadTime(object, "starttime", s, has_s) || !ReadTime(object, "endtime", e, has_e)) {
        LOG_ERROR("[zero_trust strategy] time window of strategy %d of the wrong type", out.strategy_id);
        return false;
    }
    // In the single form a missing start means midnight. A start of 09:00 without an end compares
    // 0 with 32400, so no window is stored, yet the strategy is still accepted.
    if (!has_s) s = 0;
    e = has_e ? e + kEndMinute : 0;
    if (e > s) out.day_windows.emplace_back(s, e);
    return true;
}

void zero_trust_strategy::sort_strategy_vec(std::vector<access_strategy>& list)
{
    // Evaluation stops at the first deciding strategy, so a higher order id wins. std::sort is not
    // stable; the id tie-break keeps equal order ids in a fixed order.
    std::sort(list.begin(), list.end(), [](const access_strategy& a, const access_strategy& b) {
        if (a.order_id != b.order_id) return a.order_id > b.order_id;
        return a.strategy_id < b.strategy_id;
    });
}

void zero_trust_strategy::add_strategy(std::vector<access_strategy>& list, access_strategy record)
{
    // Replacing a record with the same id keeps ids unique in the list; if a document repeats an
    // id, its last record stays.
    for (access_strategy& s : list) {
        if (s.strategy_id != record.strategy_id) continue;
        s = std::move(record);
        return;
    }
    list.push_back(std::move(record));
}

void zero_trust_strategy::del_strategy(std::vector<access_strategy>& list, int32_t strategy_id)
{
    // An id that is not in the list is no error; the list simply stays as it was.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [strategy_id](const access_strategy& s) { return s.strategy_id == strategy_id; }),
               list.end());
}

bool zero_trust_strategy::parse(const std::string& text)
{
    Json::Value root;
    if (!ZvParseJson(text, root) || !root.isObject()) {
        LOG_ERROR("[zero_trust strategy] parse data fail, data=[%s]", text.c_str());
        return false;
    }
    const Json::Value& oper_value = root["oper"];
    const std::string oper = oper_value.isString() ? oper_value.asString() : std::string();
    if (oper != "reset" && oper != "add" && oper != "del" && oper != "modify") {
        LOG_ERROR("[zero_trust strategy] oper key error, oper=[%s]",
                  oper_value.isString() ? oper.c_str() : "(not text)");
        return false;
    }
    const Json::Value& list = root["strategies"];
    // This holds for "reset" too, so an empty list cannot be used to remove all strategies;
    // clear() does that.
    if (!list.isArray() || list.empty()) {
        LOG_ERROR("[zero_trust strategy] strategy count is 0");
        return false;
    }
    const Json::Value& server_time = root["servertime"];
    if (!server_time.isNull() && !server_time.isInt64()) {
        LOG_ERROR("[zero_trust strategy] servertime is not a number, document refused");
        return false;
    }
    // Every record is read before anything changes: one that cannot be read
    // would otherwise replace a stored strategy (a deny, say) by one that
    // never matches.
    std::vector<access_strategy> records(list.size());
    // Records of a "del" must be fully readable as well, although only their strategy id is used.
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        if (!parse_strategy(list[i], records[i])) {
            LOG_ERROR("[zero_trust strategy] strategy %u of the document unusable, document refused", i);
            return false;
        }
    }

    ServerClock clock;
    clock.clock_point = ClockTickMs();
    clock.server_time = server_time.isNull() ? ClockUnixSeconds() : server_time.asInt64();

    CAutoLockEx<CMutexLock> guard(m_lock);
    // "reset" starts from nothing, the other operations from the stored list. "add" and "modify"
    // act alike: both insert or replace by id.
    std::vector<access_strategy> next = oper == "reset" ? std::vector<access_strategy>() : m_strategies;
    for (access_strategy& r : records) {
        if (oper == "del")
            del_strategy(next, r.strategy_id);
        else
            add_strategy(next, std::move(r));
    }
    sort_strategy_vec(next);
    m_strategies.swap(next);
    // Each accepted document restarts the clock, whatever its operation, and does so under the
    // same lock so that list and clock stay paired.
    m_clock = clock;
    return true;
}

bool zero_trust_strategy::allow_pass(uint32_t from, uint32_t to)
{
    // Strategies name only destinations, so `from` matters in this comparison alone.
    if (from == to) return true;
    CAutoLockEx<CMutexLock> guard(m_lock);
    if (m_strategies.empty()) return false;
    std::tm tm{};
    ClockLocalTime(m_clock.Now(), tm);
    // Seconds of the day, the unit of the stored windows: 17:30:05 gives 63005.
    const int32_t t = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    for (const access_strategy& s : m_strategies) {
        if (std::find(s.targets.begin(), s.targets.end(), to) == s.targets.end()) continue;
        if (!weekly_windows::InTime(tm.tm_wday, t, s.weeks, s.day_windows, s.overnight_windows)) continue;
        if (s.action == 1) return true;
        // A deny whose strategy governs resources is judged flow by flow in
        // the packet filter; the member as a whole is decided further down.
        if (m_resources.find_strategy(s.strategy_id)) continue;
        return false;
    }
    return false;
}

std::string zero_trust_strategy::get_string()
{
    Json::Value root(Json::objectValue);
    root["oper"] = "reset";
    {
        CAutoLockEx<CMutexLock> guard(m_lock);
        root["servertime"] = static_cast<Json::Int64>(m_clock.Now());
        for (const access_strategy& s : m_strategies) root["strategies"].append(s.raw);
    }
    // Formatting works on the local copy, after the lock has been released.
    return ZvStyledJson(root);
}

void zero_trust_strategy::clear()
{
    {
        CAutoLockEx<CMutexLock> guard(m_lock);
        m_strategies.clear();
    }
    // The strategy lock is already released here, so the two stores are emptied one after the
    // other, not in one step.
    m_resources.clear();
}

void zero_trust_strategy::get_strategies(ServerClock& clock, std::vector<access_strategy>& out)
{
    CAutoLockEx<CMutexLock> guard(m_lock);
    // Copies let the caller evaluate without holding the lock; the copied clock keeps advancing,
    // since Now() reads the current tick.
    clock = m_clock;
    out = m_strategies;
}
