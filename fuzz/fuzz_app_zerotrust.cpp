// links: app_service
// Strategy updates as the application's store receives them: the input is
// one update, then, after a zero byte, member ids and strategy ids separated
// by commas, asked of the store after the update. The store already holds
// strategies; a refused update must leave them and the clock as they were, an
// accepted one must leave a list sorted by order, and the decisions must
// answer without harm.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/foundation/platform/system_log.h"
#include "app/service/zerotrust/zerotrust_mgr.h"

namespace {

const char kHeld[] =
    R"({"oper":"reset","servertime":1704081600,"strategies":[)"
    R"({"strategyid":1,"orderid":9,"action":"deny","hostids":[8],"weeks":[1,2],)"
    R"("times":[{"starttime":"22:00","endtime":"06:00"}]},)"
    R"({"strategyid":2,"orderid":1,"action":"allow","hostids":[8,"9"],"weeks":[0,1,2,3,4,5,6],)"
    R"("starttime":"08:00","endtime":"17:00"}]})";

void Check(bool ok)
{
    if (!ok) std::abort();
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size() && out.size() < 64) {
        const size_t comma = text.find(',', start);
        out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        SystemLog::Install(std::make_shared<RecordingSystemLog>());
        return true;
    }();
    (void)quiet;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string update = input.substr(0, zero);
    const std::string asked = zero == std::string::npos ? std::string() : input.substr(zero + 1);

    ZerotrustMgr mgr([] { return int64_t{4000}; }, [] { return int64_t{1704081600}; });
    Check(mgr.receiveZerotrustData(kHeld));
    const auto before = mgr.strategies();
    const int64_t clockBefore = mgr.currentTimestamp();
    if (!mgr.receiveZerotrustData(update)) {
        Check(mgr.strategies() == before);
        Check(mgr.currentTimestamp() == clockBefore);
    }
    const auto after = mgr.strategies();
    for (size_t i = 1; i < after.size(); ++i) Check(after[i - 1]->orderid() >= after[i]->orderid());

    const std::vector<std::string> ids = Split(asked);
    for (const std::string& id : ids) (void)mgr.allowPassWithDstid(id);
    (void)mgr.alllPassWithStrategyids(ids);
    for (const auto& s : after) {
        (void)s->duringAvailableTime(mgr.currentTimestamp());
        (void)s->duringAvailableTime(INT64_MIN);
        (void)s->duringAvailableTime(INT64_MAX);
    }
    return 0;
}
