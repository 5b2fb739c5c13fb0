// The network layer as the shell meets it: the window registry makes the
// self-diagnosis window, and the member screens' card factory presents the
// test card and the chooser, whose choice reaches the caller's block.
#include <QApplication>

#include "app/network/dump/ruz_dump_view_controller.h"
#include "app/network/icmp/ruz_icmp_test_choose_view_controller.h"
#include "app/network/icmp/ruz_icmp_test_view_controller.h"
#include "app/network/network_screens.h"
#include "app/network/tests/network_screen.h"
#include "app/shell/root_controller_registry.h"

using namespace networktest;

namespace {

// Saves the installed card factory, leaves none in its place, then registers the network layer as
// the shell would. The saved factory returns in the destructor, so other suites are not affected.
class NetworkScreens : public NetworkScreen {
protected:
    NetworkScreens() : previous_(RuzIcmpCardFactory::Install(nullptr)) { RegisterNetworkScreens(); }
    ~NetworkScreens() override { RuzIcmpCardFactory::Install(previous_); }
    std::shared_ptr<RuzIcmpCardFactory> previous_;
};

TEST_F(NetworkScreens, TheRegistryMakesTheDiagnosisWindowInPlaceOfThePlaceholder)
{
    // Placeholders are added after the network layer has registered, so this also checks that they
    // do not displace a window already there.
    RootControllerRegistry::shared().addPlaceholders();
    std::unique_ptr<RuzNewSceneBaseViewController> c(
        RootControllerRegistry::shared().make("RuzDumpViewController", Json::Value(Json::objectValue)));
    ASSERT_NE(dynamic_cast<RuzDumpViewController*>(c.get()), nullptr);
    EXPECT_EQ(c->view()->objectName(), "RuzDumpViewController");
    // One line only: the fake has not answered question 0, so no further one is expected.
    EXPECT_EQ(lines("Services dump"), std::vector<std::string>{"Services dump 0"});
}

TEST_F(NetworkScreens, TheFactoryPresentsTheCardForAMemberAndForANamedAddress)
{
    auto factory = RuzIcmpCardFactory::shared();
    auto* card = dynamic_cast<RuzIcmpTestViewController*>(
        factory->presentIcmpTestCard(root(), Member("alice-pc", "1", "10.26.0.2"), Member("bob", "1", "10.26.0.3")));
    ASSERT_TRUE(card);
    drain();
    EXPECT_EQ(root()->presentedViewController(), card);
    advance(RuzIcmpTestViewController::kLaunchDelayMs);
    EXPECT_EQ(lines("Bridge start"), std::vector<std::string>{"Bridge start 10.26.0.3 10 500 2000"});
    card->cancelButtonClick();
    drain();
    auto* child = dynamic_cast<RuzIcmpTestViewController*>(factory->presentIcmpTestCard(
        root(), Member("alice-pc", "1", "10.26.0.2"), std::string("printer"), std::string("192.168.1.30")));
    ASSERT_TRUE(child);
    drain();
    advance(RuzIcmpTestViewController::kLaunchDelayMs);
    // The first card's line is still in the journal, so only the last one belongs to this card.
    EXPECT_EQ(lines("Bridge start").back(), "Bridge start 192.168.1.30 10 500 2000");
    // Without a controller to present over, the factory returns null instead of a card.
    EXPECT_EQ(factory->presentIcmpTestCard(nullptr, nullptr, Member("bob", "1", "10.26.0.3")), nullptr);
}

TEST_F(NetworkScreens, TheChoosersChoiceReachesTheCallersBlock)
{
    auto twin = Member("box-twin", "0", "10.26.0.8", "192.168.1.1");
    std::vector<VpnMemberRef> chosen;
    auto* chooser = dynamic_cast<RuzIcmpTestChooseViewController*>(RuzIcmpCardFactory::shared()->presentIcmpTestChooser(
        root(), Member("box", "0", "10.26.0.7"), twin, [&](const VpnMemberRef& m) { chosen.push_back(m); }));
    ASSERT_TRUE(chooser);
    drain();
    click(chooser->ipview1());
    click(chooser->confirmButton());
    drain();
    ASSERT_EQ(chosen.size(), 1u);
    // Compares shared pointers: the block must receive the very member passed in as the twin, not
    // an equal copy.
    EXPECT_EQ(chosen[0], twin);
    EXPECT_EQ(root()->presentedViewController(), nullptr);
}

}  // namespace
