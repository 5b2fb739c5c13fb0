// The access strategies of a zero-trust network: which member may reach which
// other member on which weekdays and in which time windows, sorted by
// priority, with the server's clock of the last document (kept on the steady
// clock, so a change of the local wall clock does not move it). Embeds the
// network-resource store, whose resources can defer a deny to the packet
// filter's per-flow judgement.
//
// Threads: documents, member events and resets on the network core's reactor;
// get_string and raw_resource on the RPC service's thread; the filter reads the
// list with its clock as one snapshot. A document is read and checked whole
// before the strategy lock is taken, then applied under it in one step: no
// reader sees half a document. The strategy lock may be held while the
// resource store's lock is taken, never the reverse.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "vpn/net_resource_strategy.h"

class zero_trust_strategy {
public:
    // One strategy. Windows are seconds of the day, both ends inclusive;
    // weekday index 0 is Sunday, as in struct tm.
    struct access_strategy {
        int32_t strategy_id = 0;
        int32_t order_id = 0;
        std::string name;
        std::vector<uint32_t> targets;
        int32_t action = 0;  // 1 allow, 0 deny
        uint8_t weeks[7] = {};
        std::vector<std::pair<int32_t, int32_t>> day_windows;
        // The part after midnight of a window that crosses it: it applies on
        // the day after a flagged weekday.
        std::vector<std::pair<int32_t, int32_t>> overnight_windows;
        Json::Value raw;  // the object as received
    };

    // The server clock of a document: `server_time` (Unix seconds) was the
    // server's time at `clock_point` (ms on the process clock's monotonic tick).
    struct ServerClock {
        int64_t server_time = 0;
        uint64_t clock_point = 0;
        // Server seconds now: whole seconds the tick has advanced added on.
        int64_t Now() const;
    };

    zero_trust_strategy();
    virtual ~zero_trust_strategy() = default;
    zero_trust_strategy(const zero_trust_strategy&) = delete;
    zero_trust_strategy& operator=(const zero_trust_strategy&) = delete;

    // Applies one strategy document ("reset", "add", "del" or "modify" a
    // non-empty "strategies" list). False, and nothing changed, for bad JSON,
    // another "oper", an empty list, a weekday outside 0..6 or a value of the
    // wrong type anywhere in the document.
    bool parse(const std::string& text);
    // Whether `from` may reach `to` now (a member always reaches itself).
    bool allow_pass(uint32_t from, uint32_t to);
    // The stored strategies as styled JSON: {"oper": "reset", "servertime": now,
    // "strategies": [raw objects]}; no "strategies" key when there are none.
    std::string get_string();
    // Empties strategies and resources; the server clock stays.
    void clear();

    bool parse_resource(const std::string& text, bool resolve) { return m_resources.parse(text, resolve); }
    void get_resource(net_resource_strategy::Table& out) { m_resources.copy_table(out); }
    std::string raw_resource() { return m_resources.get_string(); }
    net_resource_strategy& resources() { return m_resources; }

    // The sorted list and its clock, read together under the strategy lock.
    void get_strategies(ServerClock& clock, std::vector<access_strategy>& out);

    // Reads one strategy object; false (logged) for a bad weekday or a value
    // of the wrong type.
    static bool parse_strategy(const Json::Value& object, access_strategy& out);
    // Order id descending, then strategy id ascending.
    static void sort_strategy_vec(std::vector<access_strategy>& list);

private:
    static void add_strategy(std::vector<access_strategy>& list, access_strategy record);
    static void del_strategy(std::vector<access_strategy>& list, int32_t strategy_id);

    CMutexLock m_lock{"zero trust strategy"};
    std::vector<access_strategy> m_strategies;
    ServerClock m_clock;
    net_resource_strategy m_resources;
};
