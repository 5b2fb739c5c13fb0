/*
 * Builds the record of services handed to the code under test. A factory in it makes a fake, fills
 * in what it was passed, keeps a shared reference and hands the same object out through its
 * interface. The lists of made fakes are shared by the factories and the accessors at the end, and
 * one mutex guards them. The record holds lambdas bound to this object and plain pointers to its
 * members, so the FakeVpnServices must outlive every copy of the record and whatever uses it.
 */
#include "testing/fakes/fake_services.h"

namespace zv_test {

FakeVpnServices::FakeVpnServices() = default;

VpnServices FakeVpnServices::Services()
{
    VpnServices s;
    s.p2p_manager = [this](INetworkInterface* network, VpnMemberMgr&, CReactor&, IP2PInfoUploadInterface* sink) {
        auto f = std::make_shared<FakeP2PManager>();
        f->network = network;
        f->sink = sink;
        // The setting is read when the factory runs, so changing p2p_run later affects only
        // managers made afterwards; one already made is changed through its own `run`.
        f->run.set(p2p_run.get());
        // The fake joins the list only after its fields are filled, so an accessor on another
        // thread cannot get it half set up.
        std::lock_guard<std::mutex> lock(m_);
        p2p_managers_.push_back(f);
        return std::shared_ptr<IVpnP2PManager>(f);
    };
    s.nat_detect = [this] {
        auto f = std::make_shared<FakeNatDetect>();
        std::lock_guard<std::mutex> lock(m_);
        nat_detects_.push_back(f);
        return std::shared_ptr<INatDetect>(f);
    };
    s.probe_line = [this] {
        auto f = std::make_shared<FakeProbeLine>();
        std::lock_guard<std::mutex> lock(m_);
        probe_lines_.push_back(f);
        return std::shared_ptr<IVpnProbeLine>(f);
    };
    s.zero_trust_strategy = [this] {
        auto f = std::make_shared<FakeZeroTrustStrategy>();
        std::lock_guard<std::mutex> lock(m_);
        zero_trusts_.push_back(f);
        return std::shared_ptr<IZeroTrustStrategy>(f);
    };
    s.filter_mgr = [this](IBypassInterface* bypass, VpnMemberMgr&) {
        auto f = std::make_shared<FakeFilterMgr>();
        f->bypass = bypass;
        std::lock_guard<std::mutex> lock(m_);
        filters_.push_back(f);
        return std::shared_ptr<IVpnFilterMgr>(f);
    };
    s.direriz = [this](VpnClientBase* client) {
        auto f = std::make_shared<FakeDireriz>();
        f->client = client;
        std::lock_guard<std::mutex> lock(m_);
        direriz_.push_back(f);
        return std::shared_ptr<IDirerizModule>(f);
    };
    s.traffic_upload = [this](CReactor& reactor, VpnClientBase* client) {
        auto f = std::make_shared<FakeTrafficUpload>();
        // The reactor comes by reference but is kept as a plain pointer, which does not keep it
        // alive.
        f->reactor = &reactor;
        f->client = client;
        std::lock_guard<std::mutex> lock(m_);
        traffic_.push_back(f);
        return std::shared_ptr<IVpnTrafficUpload>(f);
    };
    s.p2p_info_upload = [this](CReactor& reactor, VpnClientBase* client) {
        auto f = std::make_shared<FakeP2PInfoUpload>();
        f->reactor = &reactor;
        f->client = client;
        std::lock_guard<std::mutex> lock(m_);
        p2p_info_.push_back(f);
        return std::shared_ptr<IVpnP2PInfoUpload>(f);
    };
    // The return type is spelled out because the two returns, a null pointer and a pointer to the
    // fake, would not deduce to one type.
    s.auth_local_service = [this]() -> std::shared_ptr<IAuthLocalWebServerService> {
        // A refused request leaves no trace in the list, so auth_services() holds only fakes that
        // were really made.
        if (!auth_available.get()) return nullptr;
        auto f = std::make_shared<FakeAuthLocalWebServerService>();
        f->state.set(auth_state.get());
        std::lock_guard<std::mutex> lock(m_);
        auth_.push_back(f);
        return f;
    };
    // These four are single objects, not factories: each call of Services() points at the same
    // ones, so their logs and settings are shared between records.
    s.mirror_addrs = &mirror_addrs;
    s.acceptor_links = &acceptor_links;
    s.dump_steps = &dump_steps;
    s.telemetry = &telemetry;
    return s;
}

// The list is passed by reference and first read inside Copy, under the mutex; reading it here
// would race with a factory on another thread.
std::vector<std::shared_ptr<FakeP2PManager>> FakeVpnServices::p2p_managers() { return Copy(p2p_managers_); }
std::vector<std::shared_ptr<FakeNatDetect>> FakeVpnServices::nat_detects() { return Copy(nat_detects_); }
std::vector<std::shared_ptr<FakeProbeLine>> FakeVpnServices::probe_lines() { return Copy(probe_lines_); }
std::vector<std::shared_ptr<FakeZeroTrustStrategy>> FakeVpnServices::zero_trust_strategies()
{
    return Copy(zero_trusts_);
}
std::vector<std::shared_ptr<FakeFilterMgr>> FakeVpnServices::filter_mgrs() { return Copy(filters_); }
std::vector<std::shared_ptr<FakeDireriz>> FakeVpnServices::direriz_modules() { return Copy(direriz_); }
std::vector<std::shared_ptr<FakeTrafficUpload>> FakeVpnServices::traffic_uploads() { return Copy(traffic_); }
std::vector<std::shared_ptr<FakeP2PInfoUpload>> FakeVpnServices::p2p_info_uploads() { return Copy(p2p_info_); }
std::vector<std::shared_ptr<FakeAuthLocalWebServerService>> FakeVpnServices::auth_services() { return Copy(auth_); }
std::shared_ptr<FakeP2PManager> FakeVpnServices::LastP2PManager() { return Last(p2p_managers_); }
std::shared_ptr<FakeNatDetect> FakeVpnServices::LastNatDetect() { return Last(nat_detects_); }
std::shared_ptr<FakeProbeLine> FakeVpnServices::LastProbeLine() { return Last(probe_lines_); }
std::shared_ptr<FakeZeroTrustStrategy> FakeVpnServices::LastZeroTrustStrategy() { return Last(zero_trusts_); }
std::shared_ptr<FakeFilterMgr> FakeVpnServices::LastFilterMgr() { return Last(filters_); }
std::shared_ptr<FakeDireriz> FakeVpnServices::LastDireriz() { return Last(direriz_); }
std::shared_ptr<FakeTrafficUpload> FakeVpnServices::LastTrafficUpload() { return Last(traffic_); }
std::shared_ptr<FakeP2PInfoUpload> FakeVpnServices::LastP2PInfoUpload() { return Last(p2p_info_); }
std::shared_ptr<FakeAuthLocalWebServerService> FakeVpnServices::LastAuthService() { return Last(auth_); }

}  // namespace zv_test
