// The zero-trust strategy store (vpn/zero_trust_strategy.h) behind the
// interface the network core uses; the factory of VpnServices makes one per
// network core unless a test gives its own.
#pragma once

#include "core/services/policy_services.h"
#include "vpn/zero_trust_strategy.h"

class ZeroTrustStrategyStore final : public IZeroTrustStrategy {
public:
    bool parse(const std::string& text) override { return m_store.parse(text); }
    bool parse_resource(const std::string& text, bool resolve) override
    {
        return m_store.parse_resource(text, resolve);
    }
    void get_resource(VpnNetResourceTable& out) override { m_store.get_resource(out); }
    void clear() override { m_store.clear(); }
    // The host and port take no part: resources are judged by the filter.
    bool allow_pass(uint32_t from_member, uint32_t to_member, const char*, uint16_t) override
    {
        return m_store.allow_pass(from_member, to_member);
    }
    std::string get_string() override { return m_store.get_string(); }
    std::string raw_resource() override { return m_store.raw_resource(); }
    void get_strategies(int64_t& server_time, uint64_t& clock_point, std::vector<access_strategy>& out) override
    {
        zero_trust_strategy::ServerClock clock;
        m_store.get_strategies(clock, out);
        server_time = clock.server_time;
        clock_point = clock.clock_point;
    }
    zero_trust_strategy& store() { return m_store; }

private:
    zero_trust_strategy m_store;
};
