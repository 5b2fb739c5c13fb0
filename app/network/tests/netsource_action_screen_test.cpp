// The click on a resource through the network layer's factory, as the
// resource panel and the console run it: the four schemes the desktop opens
// (only when it can open them), the two it copies with the 2 s toast, and
// the addresses and schemes that do nothing (with a warning line).
#include "app/network/panels/ruz_netsource_action.h"
#include "app/network/panels/ruz_netsource_list_view_controller.h"
#include "app/network/tests/network_panels_screen.h"
#include "app/shell/ruz_progress_hud.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"

using namespace networktest;

namespace {

// Fixture that clicks resources through the shared panel factory, over a host controller presented
// on the main window. The outcome is read from four places: the workspace for opened addresses,
// the pasteboard for copied ones, the host's progress view for the toast, and the log for refused
// addresses.
class NetsourceClick : public PanelScreenT<ChineseWidgetScreen> {
protected:
    RuzBaseViewController* host()
    {
        // Made on the first click and kept for the later ones, so several clicks in a test share
        // one host and one toast.
        if (!host_) {
            host_ = new RuzBaseViewController(root());
            root()->presentViewController(host_, false);
            drain();
        }
        return host_;
    }
    void clickOn(const VpnNetsourceModel& r) { RuzNetworkPanelFactory::shared()->netsourceClick(host(), r); }
    // The main tab controller is reached through static calls and would outlast the test, so it is
    // reset here, before the base fixture is torn down.
    ~NetsourceClick() override { RuzMacMaintabViewController::resetMain(); }
    RuzBaseViewController* host_ = nullptr;
};

TEST_F(NetsourceClick, FourSchemesOpenWhenTheDesktopCan)
{
    const struct {
        VpnNetsourceModel r;
        const char* opened;
    } rows[] = {
        {PanelResource("1", "web", 1, "10.26.0.3", "8080"), "http://10.26.0.3:8080"},
        {PanelResource("2", "wiki", 2, "10.26.0.3", "8443", "/admin"), "https://10.26.0.3:8443/admin"},
        {PanelResource("3", "files", 3, "10.26.0.3"), "ftp://10.26.0.3"},
        {PanelResource("5", "nas", 5, "10.26.0.3", "", "/share"), "smb://10.26.0.3/share"},
    };
    std::vector<std::string> want;
    for (const auto& row : rows) {
        // Called directly, because the factory's click does not hand back the outcome; opening
        // works without a controller.
        EXPECT_EQ(RuzNetsourceAction::perform(nullptr, row.r), RuzNetsourceAction::Outcome::kOpened) << row.opened;
        want.push_back(row.opened);
    }
    EXPECT_EQ(workspace->Opened(), want);
    // The same rows once more, now refused by the desktop: the list must stay at the first four,
    // and nothing is copied in their place.
    workspace->canOpen = false;
    for (const auto& row : rows) clickOn(row.r);
    EXPECT_EQ(workspace->Opened(), want) << "no handler for the scheme: nothing";
    EXPECT_TRUE(pasteboard->written().empty());
}

TEST_F(NetsourceClick, TcpAndUdpCopyTheAddressWithATwoSecondToast)
{
    clickOn(PanelResource("4", "ssh", 4, "10.26.0.3", "22"));
    drain();
    EXPECT_EQ(pasteboard->written(), std::vector<std::string>{"tcp://10.26.0.3:22"});
    // The toast is the main window's overlay, whoever shows it.
    RuzProgressHUD* hud = host()->progress();
    EXPECT_FALSE(hud->isHidden());
    EXPECT_EQ(hud->detailsText(), QString::fromUtf8("复制成功"));
    advance(300);
    drain();
    SaveScreen(RuzMacMaintabViewController::main()->view(), "network-netsource-copied");
    // With the 300 ms above this makes 1900 ms of the 2000, so the toast must still be there; the
    // 600 ms after it lead to 2500 ms, past its end.
    advance(RuzNetsourceAction::kToastMs - 400);
    drain();
    EXPECT_FALSE(hud->isHidden()) << "still within its 2 s";
    advance(600);
    drain();
    EXPECT_TRUE(hud->isHidden());
    clickOn(PanelResource("6", "dns", 6, "10.26.0.3", "53"));
    EXPECT_EQ(pasteboard->written().back(), "udp://10.26.0.3:53");
    EXPECT_TRUE(workspace->Opened().empty());
}

TEST_F(NetsourceClick, GeneralUnknownAndMalformedAddressesDoNothing)
{
    // Types 0 and 9 have no scheme to open or copy. The other three have one but fail on the
    // address: an empty host, a space inside it, and a bracket that is never closed.
    const VpnNetsourceModel rows[] = {
        PanelResource("g", "printer", 0, "10.26.0.3"),
        PanelResource("u", "unknown", 9, "10.26.0.3"),
        PanelResource("e", "no host", 1, ""),
        PanelResource("s", "a space", 2, "10.26.0.3 evil"),
        PanelResource("b", "a bracket", 3, "[10.26.0.3"),
    };
    for (const VpnNetsourceModel& r : rows) clickOn(r);
    drain();
    EXPECT_TRUE(workspace->Opened().empty());
    EXPECT_TRUE(pasteboard->written().empty());
    // The log line names the resource by its id, which is why the rows have distinct ids.
    EXPECT_EQ(scene.logged("[RuzNetsourceAction] resource e not opened"),
              std::vector<std::string>{"[RuzNetsourceAction] resource e not opened: its address is not a http address"});
    EXPECT_EQ(scene.levelOf("[RuzNetsourceAction] resource s not opened"), "[Warning]");
    EXPECT_EQ(scene.logged("[RuzNetsourceAction] resource b not opened").size(), 1u);
}

}  // namespace
