// links: vpn
// Strategy and resource documents from the relay server: the input is a
// strategy document and a resource document separated by a zero byte, applied
// to a store that already holds strategies and resources. A refused document
// must leave the store's text as it was; the decisions must answer without
// harm; what get_string and raw_resource write must be taken again by a fresh
// store and give the same text back. Names resolve through a scripted
// resolver that knows none, so nothing leaves the process; the process clock
// stands still, so the server clock the texts carry cannot move between two
// of them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "base/manual_clock.h"
#include "netbase/resolve/fake_resolver.h"
#include "vpn/zero_trust_strategy.h"

namespace {

const char kStrategies[] =
    R"({"oper":"reset","servertime":1765800000,"strategies":[)"
    R"({"strategyid":1,"orderid":9,"action":"deny","targets":[8],"weeks":[1,2],)"
    R"("times":[{"starttime":"22:00","endtime":"06:00"}]},)"
    R"({"strategyid":2,"orderid":1,"action":"allow","hostids":[8,9],"weeks":[0,1,2,3,4,5,6],)"
    R"("starttime":"08:00","endtime":"17:00"}]})";
const char kResources[] =
    R"({"oper":0,"resource":[{"hostid":8,"res":[{"id":4,"ip":"10.0.0.5","scheme":3,"port":"2121",)"
    R"("strategyids":[1]}]}]})";

void Check(bool ok)
{
    if (!ok) std::abort();
}

// The JSON writer mends bytes that are not UTF-8, so such a text does not
// come back byte for byte; only that it was there is compared.
std::string Text(const std::string& t)
{
    for (unsigned char c : t)
        if (c >= 0x80 || c < 0x20) return "(not plain text)";
    return t;
}

// The stored resources as text, in an order that does not depend on the table's.
std::vector<std::string> Canonical(zero_trust_strategy& store)
{
    net_resource_strategy::Table table;
    store.get_resource(table);
    std::vector<std::string> out;
    for (const auto& [host, r] : table) {
        std::string line = std::to_string(host) + "|" + std::to_string(r.id) + "|" + Text(r.name) + "|" +
                           Text(r.address) + "|" + Text(r.ports) + "|" + std::to_string(r.scheme) + "|" + Text(r.url);
        for (int32_t id : r.strategy_ids) line += "|" + std::to_string(id);
        out.push_back(std::move(line));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (flogger::GetInitance()->Flag(0), true);
    (void)quiet;
    static netbase::FakeResolver resolver;
    static netbase::ScopedSystemResolver scope(&resolver);
    static ManualClock clock;
    static CScopedProcessClock clock_scope(clock);

    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string strategies = input.substr(0, zero);
    const std::string resources = zero == std::string::npos ? std::string() : input.substr(zero + 1);

    zero_trust_strategy store;
    Check(store.parse(kStrategies));
    Check(store.parse_resource(kResources, true));
    const std::string strategies_before = store.get_string();
    const std::string resources_before = store.raw_resource();
    if (!store.parse(strategies)) Check(store.get_string() == strategies_before);
    if (!store.parse_resource(resources, true)) Check(store.raw_resource() == resources_before);

    for (uint32_t from : {1u, 8u})
        for (uint32_t to : {1u, 8u, 9u, 0u, 0xFFFFFFFFu}) {
            const bool pass = store.allow_pass(from, to);
            if (from == to) Check(pass);
        }

    const std::string text = store.get_string();
    zero_trust_strategy again;
    // A store with no strategy writes no list, which a document may not be.
    if (text.find("\"strategies\"") != std::string::npos) {
        Check(again.parse(text));
        Check(again.get_string() == text);
    }
    // Likewise an empty table writes no "resource", which a document needs.
    const std::string raw = store.raw_resource();
    if (raw.find("\"resource\"") != std::string::npos) {
        Check(again.parse_resource(raw, false));
        Check(Canonical(again) == Canonical(store));
    }
    store.clear();
    return 0;
}
