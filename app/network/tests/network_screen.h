// What the network screens' suites share: the widgets' screen environment
// (manual runtime with the animations on its clock, the bundle's texts in a
// chosen language, the 800 x 548 main window), recording analytics and web
// router, scripted network services (short links, region, settings, the
// service's diagnosis), a scripted ping bridge for every card, and a
// tracking object in place of the desktop bridge's for hover bubbles.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/network/icmp/ruz_icmp_ping_bridge.h"
#include "app/network/network_screen_services.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/uikit/desk_bridge_loader.h"
#include "app/widgets/tests/widget_screen.h"

namespace networktest {

// Builds a member whose serial number derives from its name ("bob" gives "SN-bob") and whose
// status is always "1". Each call makes a new object, so tests can compare the shared pointers to
// check that the very same member was handed on.
inline std::shared_ptr<const VpnMember> Member(const std::string& name, const std::string& devType,
                                               const std::string& ip, const std::string& lanIp = "",
                                               const std::string& connectType = "1",
                                               const std::string& platform = "1")
{
    VpnMember m;
    m.name = name;
    m.sn = "SN-" + name;
    m.devType = devType;
    m.setIp(ip);
    m.setLanIp(lanIp);
    m.connect_type = connectType;
    m.platform_type = platform;
    m.setStatus("1");
    return std::make_shared<const VpnMember>(m);
}

// Takes the delays as sum, maximum, minimum, in that order; swapping the last two compiles without
// a word. testCount stays 10 whatever was sent, so Result(4, 3, 60, 30, 10) describes a run that
// sent 4 of 10 and got 3 answers.
inline std::shared_ptr<RuzIcmpPingResult> Result(int64_t sent, int64_t received, uint64_t sum, uint64_t max,
                                                 uint64_t min)
{
    auto r = std::make_shared<RuzIcmpPingResult>();
    r->domain = r->ip = "10.26.0.3";
    r->testCount = 10;
    r->actualCount = sent;
    r->successCount = received;
    r->totalDelay = sum;
    r->maxDelay = max;
    r->minDelay = min;
    return r;
}

// A bridge whose tests end when the test says.
class ScriptedPingBridge : public RuzIcmpPingBridge {
public:
    // Shares the journal with the other fakes, so a test can check the order of calls across all
    // of them.
    explicit ScriptedPingBridge(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}
    void startPingWithHost(const std::string& host, int64_t count, int64_t interval, int64_t timeout) override
    {
        journal_->push_back("Bridge start " + host + " " + std::to_string(count) + " " + std::to_string(interval) +
                            " " + std::to_string(timeout));
    }
    void startPing6WithHost(const std::string& host, int64_t, int64_t, int64_t) override
    {
        journal_->push_back("Bridge start6 " + host);
    }
    // Only noted; no result or error is delivered, so a test that wants one after a cancel must
    // send it itself.
    void cancel() override { journal_->push_back("Bridge cancel"); }
    // Goes through the base class's own notification, so the listener is reached the same way as
    // with any other bridge.
    void finish(const std::shared_ptr<RuzIcmpPingResult>& r) { _notifySuccess(r); }
    void fail(uint32_t code) { _notifyError(_errorWithCode(code, "Ping failed with error code: 0x7de007")); }

private:
    std::shared_ptr<NeighbourJournal> journal_;
};

// Stands in for the services behind the network screens. Questions are answered from public fields
// that a test may change at any time, short link and diagnosis requests are journaled, and the
// post methods play the facade reporting a change to its observers.
class ScriptedNetworkServices : public RuzNetworkScreenServices {
public:
    explicit ScriptedNetworkServices(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}
    void getShortLinkURL(int64_t type, URLBlock completion) override
    {
        journal_->push_back("Services shortLink " + std::to_string(type));
        std::optional<std::string> url =
            region == "mainland" ? std::optional<std::string>("https://s.test/" + std::to_string(type)) : std::nullopt;
        if (holdShortLinks) {
            // The closure holds its own copies of the completion and the URL, so it can run long
            // after this call has returned and the caller is gone.
            heldLinks.push_back([completion, url] {
                if (completion) completion(url);
            });
            return;
        }
        // Unless links are held, the completion runs before getShortLinkURL returns.
        if (completion) completion(url);
    }
    // Short links wait for the test when set.
    bool holdShortLinks = false;
    // Run by the test, by index. Running one does not remove it, so the indices stay put.
    std::vector<std::function<void()>> heldLinks;
    std::string currentRegion() override { return region; }
    bool usePrivateDomain() override { return privateDomain; }
    std::string providerSetting(const std::string& key, const std::string& fallback) override
    {
        auto it = settings.find(key);
        // The fallback applies only to a missing key; a key set to an empty string returns that
        // empty string.
        return it == settings.end() ? fallback : it->second;
    }
    // Each type answers from `dumpAnswers` (true: passed) when the test
    // releases it with answerDump, in the order asked.
    void dumpWithType(int32_t type, TextBlock succeed, TextBlock failed) override
    {
        journal_->push_back("Services dump " + std::to_string(type));
        // Neither block is called here. The question waits in line, which lets a test look at the
        // screen while a check is still running.
        pending.push_back({type, std::move(succeed), std::move(failed)});
    }
    // Answers the oldest question; false when none waits.
    bool answerDump()
    {
        if (pending.empty()) return false;
        // The question leaves the queue before its block runs, so a block that asks the next
        // question at once appends to a queue that is already up to date.
        Pending p = std::move(pending.front());
        pending.pop_front();
        auto it = dumpAnswers.find(p.type);
        // Looked up when the answer is released, not when the question was asked, so a test can
        // still decide in between. A type without an entry counts as passed.
        const bool passed = it == dumpAnswers.end() ? true : it->second;
        if (passed && p.succeed) p.succeed(std::string("ok"));
        if (!passed && p.failed) p.failed(std::string("no answer"));
        return true;
    }
    VpnMemberRef currVpn() override { return curr; }
    std::vector<VpnMemberRef> originalMembers() override { return members; }
    VpnNetsourceList resource() override { return resources; }
    VpnBypassList bypass_routes() override { return routes; }
    void addVpnObserver(const std::shared_ptr<RuzVpnObserverDelegate>& observer) override
    {
        // Kept weakly and without a check for duplicates: an observer added twice is told twice.
        observers.push_back(observer);
    }
    // The facade's reports to every living observer.
    void postResources(std::vector<VpnNetsourceModel> list)
    {
        // The new list is stored before anyone is told, so an observer that calls resource() from
        // its callback sees the same list it was handed. Lists given out earlier are constant and
        // stay as they were.
        resources = std::make_shared<const std::vector<VpnNetsourceModel>>(std::move(list));
        for (auto& w : observers)
            if (auto o = w.lock()) o->vynvpnNetsoureModify(resources);
    }
    void postRoutes(std::vector<VpnBypassRoute> list)
    {
        routes = std::make_shared<const std::vector<VpnBypassRoute>>(std::move(list));
        // lock() keeps the observer alive for the length of its callback and skips those already
        // freed.
        for (auto& w : observers)
            if (auto o = w.lock()) o->vynvpnBypassModify(routes);
    }
    size_t livingObservers() const
    {
        size_t n = 0;
        // Expired entries remain in the list and count as 0.
        for (auto& w : observers) n += w.expired() ? 0 : 1;
        return n;
    }

    std::string region = "mainland";
    bool privateDomain = false;
    std::map<std::string, std::string> settings{{"customer_service_url", "https://cs.test/chat"}};
    std::map<int32_t, bool> dumpAnswers;
    VpnMemberRef curr;
    std::vector<VpnMemberRef> members;
    // Starts as an empty list rather than a null pointer, so there is a list to read before
    // anything has been posted.
    VpnNetsourceList resources = std::make_shared<const std::vector<VpnNetsourceModel>>();
    VpnBypassList routes = std::make_shared<const std::vector<VpnBypassRoute>>();
    std::vector<std::weak_ptr<RuzVpnObserverDelegate>> observers;
    struct Pending {
        int32_t type;
        TextBlock succeed, failed;
    };
    std::deque<Pending> pending;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};

// Ignores all requests to track views; hover happens only when a test calls report(), which passes
// it straight to the delegate.
class RecordingTrackArea final : public AppKitTrackArea {
public:
    void setDelegate(AppKitTrackAreaDelegate* d) override { delegate = d; }
    void setupTrackingForView(QWidget*) override {}
    void removeTrackingForView(QWidget*) override {}
    void removeAllTracking() override {}
    void report(int64_t kind, QWidget* view)
    {
        // Does nothing while no delegate is set. The delegate is not owned here.
        if (delegate) delegate->appKitTrackArea(this, kind, {}, view);
    }
    AppKitTrackAreaDelegate* delegate = nullptr;
};

class TrackingFactory final : public DeskBridgeFactory {
public:
    int version() const override { return kVersion; }
    void setHost(DeskBridgeHost*) override {}
    std::unique_ptr<DeskBridge> createDeskBridge() override { return std::make_unique<FallbackDeskBridge>(); }
    std::unique_ptr<AppKitTrackArea> createTrackArea() override
    {
        auto area = std::make_unique<RecordingTrackArea>();
        // The caller owns the area; `last` merely points to the newest one and is valid only while
        // that caller keeps it.
        last = area.get();
        return area;
    }
    std::unique_ptr<RuzMacOSWifiProvider> createWifiProvider() override { return nullptr; }
    RecordingTrackArea* last = nullptr;
};

// Puts the recording fakes in place of the shared services for the length of one test. Each
// Install call returns what was there before, which the destructor puts back so that no fake leaks
// into the next test.
template <typename Base>
class NetworkScreenBase : public Base {
protected:
    NetworkScreenBase()
        : journal(std::make_shared<NeighbourJournal>()),
          services(std::make_shared<ScriptedNetworkServices>(journal)),
          analytics_(RUZAnalyticsManager::Install(std::make_shared<RecordingAnalyticsManager>(journal))),
          router_(RuzWebPageRouter::Install(std::make_shared<RecordingWebPageRouter>(journal))),
          services_(RuzNetworkScreenServices::Install(services))
    {
        // The factory captures `this`, so it must not outlive the fixture. Each bridge it makes is
        // also kept in `bridges`, which lets a test end the run of a chosen card.
        previousBridges_ = RuzIcmpPingBridge::InstallFactory([this] {
            auto b = std::make_shared<ScriptedPingBridge>(journal);
            bridges.push_back(b);
            return b;
        });
        DeskBridgeLoader::setFactoryForTesting(&tracking);
    }
    ~NetworkScreenBase() override
    {
        // The loader holds the plain address of the `tracking` member, so it is cleared here while
        // that member still exists.
        DeskBridgeLoader::setFactoryForTesting(nullptr);
        RuzIcmpPingBridge::InstallFactory(previousBridges_);
        RuzNetworkScreenServices::Install(services_);
        RuzWebPageRouter::Install(router_);
        RUZAnalyticsManager::Install(analytics_);
    }
    std::vector<std::string> lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        // rfind with position 0 matches only at the start of a line. It is a plain prefix test, so
        // "Bridge start" also picks up the "Bridge start6" lines.
        for (const std::string& l : *journal)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    // Members are initialised in the order they are declared, and the fakes built for the ones
    // below take the journal, so it has to stay first.
    std::shared_ptr<NeighbourJournal> journal;
    std::shared_ptr<ScriptedNetworkServices> services;
    std::vector<std::shared_ptr<ScriptedPingBridge>> bridges;
    TrackingFactory tracking;

private:
    std::shared_ptr<RUZAnalyticsManager> analytics_;
    std::shared_ptr<RuzWebPageRouter> router_;
    std::shared_ptr<RuzNetworkScreenServices> services_;
    RuzIcmpPingBridge::Factory previousBridges_;
};

using NetworkScreen = NetworkScreenBase<WidgetScreen>;
using ChineseNetworkScreen = NetworkScreenBase<ChineseWidgetScreen>;

}  // namespace networktest
