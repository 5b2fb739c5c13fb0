// The DNS guide window as the window manager opens it with the network
// layer's controller registered: its fixed size, the buttons and placement
// it asks of the desktop bridge, the raise of the open window on a second
// opening, and its button's guide page (short link 2, no single sign-on).
#include <QApplication>

#include "app/network/dnsguide/ruz_macatalyst_dns_controller.h"
#include "app/network/network_screens.h"
#include "app/network/tests/network_screen.h"
#include "app/shell/root_controller_registry.h"
#include "app/shell/ruz_new_scence_manager.h"
#include "app/shell/neighbours/wifi_neighbours.h"
#include "app/shell/scene_delegate.h"
#include "app/testkit/screen.h"
#include "app/uikit/ui_window.h"

using namespace networktest;

namespace {

// The base decides the screen's language, so the same fixture serves the Chinese and the English
// tests below.
template <typename Base>
class DnsGuideT : public NetworkScreenBase<Base> {
protected:
    DnsGuideT()
    {
        // Set before a window opens, so that the guide's bridge is one that records its calls for
        // calls() to read.
        DeskBridgeLoader::setFactoryForTesting(&bridges);
        RootControllerRegistry::shared().clear();
        RegisterNetworkScreens();
        RootControllerRegistry::shared().addPlaceholders();
        UIApplication::sharedApplication()->setSceneDelegate(std::make_shared<SceneDelegate>());
    }
    ~DnsGuideT() override
    {
        // Sessions go first and the queue is drained while the registry and scene delegate are
        // still in place; only then are those taken away, leaving nothing for the next test.
        UIApplication::sharedApplication()->destroyAllSessions();
        this->drain();
        RuzNewScenceManager::_windowSceneCache().clear();
        UIApplication::sharedApplication()->setSceneDelegate(nullptr);
        RootControllerRegistry::shared().clear();
        RuzNetworkPanelFactory::Install(nullptr);
        RuzIcmpCardFactory::Install(nullptr);
        RuzWifiManager::InstallMaker(nullptr);
    }
    // Picks windows by their root controller's type, so other open windows don't count.
    std::vector<UIWindow*> guides()
    {
        std::vector<UIWindow*> out;
        for (UIWindow* w : UIApplication::sharedApplication()->windows())
            if (qobject_cast<RuzMacatalystDNSController*>(w->rootViewController())) out.push_back(w);
        return out;
    }
    // Goes through the window manager, as the app does, and drains before and after moving the
    // clock. Gives null when no guide window is open.
    UIWindow* open()
    {
        RuzNewScenceManager::openDnsGuid();
        this->drain();
        this->advance(250);
        this->drain();
        auto all = guides();
        return all.empty() ? nullptr : all.front();
    }
    static RuzMacatalystDNSController* guide(UIWindow* w)
    {
        return qobject_cast<RuzMacatalystDNSController*>(w->rootViewController());
    }
    // Returns a copy, so a list taken earlier doesn't grow with later calls. It is empty when the
    // bridge isn't the recording one.
    static std::vector<std::string> calls(UIWindow* w)
    {
        auto* b = dynamic_cast<RecordingDeskBridge*>(guide(w)->deskBridge());
        return b ? b->logForTesting()->calls : std::vector<std::string>{};
    }
    static size_t countOf(const std::vector<std::string>& v, const std::string& s)
    {
        return size_t(std::count(v.begin(), v.end(), s));
    }
    RecordingDeskBridgeFactory bridges;
};

using DnsGuide = DnsGuideT<ChineseWidgetScreen>;
using EnglishDnsGuide = DnsGuideT<WidgetScreen>;

TEST_F(DnsGuide, AFixedCentredWindowWithoutZoomOrMinimiseRaisedWhenOpenedAgain)
{
    UIWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size(), QSize(330, 396));
    EXPECT_EQ(w->minimumSize(), QSize(330, 396));
    EXPECT_EQ(w->maximumSize(), QSize(330, 396)) << "cannot be resized";
    RuzMacatalystDNSController* c = guide(w);
    EXPECT_EQ(c->confirmButton()->currentTitle(), QString::fromUtf8("查看开启方法"));
    const std::vector<std::string> first = calls(w);
    // Whole strings are compared, argument included, and a count of exactly one also catches a
    // repeated request.
    EXPECT_EQ(countOf(first, "hiddenWindowButton 2"), 1u);
    EXPECT_EQ(countOf(first, "hiddenWindowButton 1"), 1u);
    EXPECT_EQ(countOf(first, "alertLocate 0"), 1u);
    SaveScreen(w, "network-dns-guide");

    // The first opening may already have raised the window, so the test asks for more raises than
    // before rather than a fixed number.
    const size_t raisesBefore = countOf(first, "makeKeyAndOrderFront");
    UIWindow* again = open();
    EXPECT_EQ(again, w);
    EXPECT_EQ(guides().size(), 1u) << "the open window, not a second";
    EXPECT_GT(countOf(calls(w), "makeKeyAndOrderFront"), raisesBefore) << "brought to the front";
}

TEST_F(DnsGuide, ItsButtonOpensTheGuidePageWithoutSignIn)
{
    UIWindow* w = open();
    ASSERT_NE(w, nullptr);
    // Drops what opening the window recorded, so the comparison sees the click's calls alone.
    journal->clear();
    this->click(guide(w)->confirmButton());
    drain();
    // The whole journal is compared in order: the short link is fetched, then its page opened. A
    // sign-in call anywhere between would fail the test.
    EXPECT_EQ(*journal, (NeighbourJournal{"Services shortLink 2", "RuzWebPageRouter open https://s.test/2"}));
    advance(1000);
    drain();
    journal->clear();
    // In this region the test service has no address for the link: the request is still recorded,
    // but no page opens after it.
    services->region = "global";
    guide(w)->button0Click();
    drain();
    EXPECT_EQ(*journal, NeighbourJournal{"Services shortLink 2"}) << "no address: nothing opens";
}

// Checks the button's text under the other base and saves a second picture under its own name.
TEST_F(EnglishDnsGuide, InEnglish)
{
    UIWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(guide(w)->confirmButton()->currentTitle(), "See how to switch it on");
    SaveScreen(w, "network-en-dns-guide");
}

}  // namespace
