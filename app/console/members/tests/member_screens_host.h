// What the member and devops screen suites share: a recording host of
// 800 x 548 (a left pane of the tab's lists and a right pane of its pages)
// that implements the screens' four delegate protocols and journals each
// call as "<call> <argument>"; recorded console services that hold the
// facade's and the watcher's observers and send them the facade's reports;
// the account manager, analytics, DNS entry and connected index as the test
// scripts them; the bundle's texts in a chosen language and the scroll
// animations on the manual runtime's clock.
#pragma once

#include <QApplication>
#include <QCursor>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/api/fake_acc_mgr.h"
#include "app/api/vpn_member_source.h"
#include "app/console/console_services.h"
#include "app/console/devops/ruz_devop_mbr_list_view_controller.h"
#include "app/console/members/member_screen_services_fake.h"
#include "app/console/devops/ruz_devop_root_view_controller.h"
#include "app/console/members/ruz_member_list_view_controller.h"
#include "app/console/members/ruz_member_root_view_controller.h"
#include "app/console/members/ruz_member_search_view_controller.h"
#include "app/console/tests/member_network.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/dns_settings_manager.h"
#include "app/foundation/platform/seam.h"
#include "app/service/vpn/vpn_data_integrator.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/shell/tests/shell_fixture.h"
#include "app/testkit/animation_driver.h"
#include "app/testkit/screen.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_color.h"

// The tab hosts as the screens see them: every delegate call journaled.
class MemberScreensHost : public UIViewController,
                          public RuzMemberListDelegate,
                          public RuzMemberSearchViewControllerDelegate,
                          public RuzMemberRootViewControllerDelegate,
                          public RuzDevopMbrListDelegate {
public:
    static constexpr int kWidth = 800, kHeight = 548, kLeftWidth = 260;

    explicit MemberScreensHost(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}

    void loadView() override
    {
        auto* v = new UIView(QRectF(0, 0, kWidth, kHeight));
        v->setObjectName("memberScreensHost");
        v->setBackgroundColor(QColor(18, 18, 18));
        left_ = new UIView(QRectF(0, 0, kLeftWidth, kHeight), v);
        left_->setObjectName("hostLeft");
        left_->setBackgroundColor(QColor(24, 24, 24));
        right_ = new UIView(QRectF(kLeftWidth, 0, kWidth - kLeftWidth, kHeight), v);
        right_->setObjectName("hostRight");
        setView(v);
    }
    // Puts `child`'s view into the left or the right pane.
    void placeLeft(UIViewController* child) { place(child, left_); }
    void placeRight(UIViewController* child) { place(child, right_); }

    void chooseMember(const VpnMemberRef& m) override { add("chooseMember " + (m ? m->name : "-")); }
    void chooseGroup(const VgroupRef& g) override { add("chooseGroup " + (g ? g->name : "-")); }
    void chooseRoot(const std::shared_ptr<RuzMemerRootModel>& r) override { add("chooseRoot " + (r ? r->name : "-")); }
    // As the member tab does: the chosen hit is focused in the list.
    void selectSearchMember(const VpnMemberRef& m) override
    {
        add("selectSearchMember " + (m ? m->name : "-"));
        if (focusList) focusList->focuseMember(m);
    }
    QPointer<RuzMemberListViewController> focusList;
    void selectSearchDrvop(const RuzDevopsModel& m) override { add("selectSearchDrvop " + m.member()); }
    void searchCancel() override { add("searchCancel"); }
    void networkNoticeButtonClick() override { add("networkNoticeButtonClick"); }
    void networkSourceButtonClick() override { add("networkSourceButtonClick"); }
    void staticRouterClick() override { add("staticRouterClick"); }
    void dnsButtonClick() override { add("dnsButtonClick"); }
    void chooseDevopMember(const RuzDevopsModel& m) override { add("chooseDevopMember " + m.member()); }
    void chooseDevopHardwareSubgroup(const RuzDevopsDeviceGroupModel& g) override
    {
        add("chooseDevopHardwareSubgroup " + g.name);
    }
    void chooseDevopSoftwareSubgroup(const RuzDevopsVpnidGroupModel& g) override
    {
        add("chooseDevopSoftwareSubgroup " + g.name);
    }
    void chooseDevopHardwareSectionRoot() override { add("chooseDevopHardwareSectionRoot"); }
    void chooseDevopSoftwareSectionRoot() override { add("chooseDevopSoftwareSectionRoot"); }

private:
    void add(const std::string& line) { journal_->push_back(line); }
    void place(UIViewController* child, UIView* pane)
    {
        view();
        addChildViewController(child);
        QWidget* v = child->view();
        v->setParent(pane);
        v->setGeometry(pane->rect());
        v->show();
    }
    std::shared_ptr<NeighbourJournal> journal_;
    QPointer<UIView> left_, right_;
};

using MemberScreenNetwork = MemberNetworkSpec;
inline RuzMemberListContext PublishMemberScreenNetwork(const MemberScreenNetwork& n)
{
    return PublishMemberNetwork(n, "alice-net");
}

// A devops member record: "member:name:type:online[:device group[:vpnid groups,...]]".
inline RuzDevopsModel MemberScreenDevop(const std::string& spec)
{
    std::vector<std::string> p;
    std::istringstream in(spec);
    for (std::string s; std::getline(in, s, ':');) p.push_back(s);
    p.resize(6);
    Json::Value v(Json::objectValue);
    v["member"] = p[0];
    v["name"] = p[1];
    v["member_type_id"] = p[2].empty() ? 1 : std::stoi(p[2]);
    v["is_online"] = p[3] == "1";
    v["model"] = "RZ-" + p[0];
    if (!p[4].empty()) v["device_group_id"] = std::stoi(p[4]);
    Json::Value ids(Json::arrayValue);
    std::istringstream g(p[5]);
    for (std::string s; std::getline(g, s, ',');) ids.append(std::stoi(s));
    if (!p[5].empty()) v["member_group_ids"] = ids;
    return RuzDevopsModel::fromJson(v);
}

class MemberScreensFixture : public ShellFixture {
protected:
    explicit MemberScreensFixture(const char* locale = "zh_CN.UTF-8")
        : journal_(std::make_shared<NeighbourJournal>()),
          services_(std::make_shared<MemberScreenServices>()),
          acc_(std::make_shared<FakeAccMgr>()),
          analytics_(std::make_shared<RecordingAnalyticsManager>(journal_)),
          dns_(std::make_shared<FakeDnsSettingsManager>()),
          connected_(std::make_shared<FakeVpnMemberSource>())
    {
        bundle_ = std::make_unique<ScopedSeam<Bundle>>(BundleForLocale(locale));
        DynamicColor::setAppearanceOverrideForTesting(DynamicColor::Appearance::kDark);
        ConsoleServices::Install(services_);
        prevAcc_ = RuzAccMgr::install(acc_);
        RUZAnalyticsManager::Install(analytics_);
        prevDns_ = DnsSettingsManager::Install(dns_);
        prevSource_ = RuzVpnMemberSource::install(connected_);
        acc_->signIn("uid-token");
        auto data = std::make_shared<RuzAccApiData>();
        data->accountModel.networkname = "alice-net";
        data->accountModel.networkid = "5001";
        acc_->setApiData(data);
        host_ = new MemberScreensHost(journal_);
        host_->view();
        parkPointer();
    }
    ~MemberScreensFixture() override
    {
        delete host_;
        run();
        RuzVpnMemberSource::install(prevSource_);
        DnsSettingsManager::Install(prevDns_);
        RUZAnalyticsManager::Install(nullptr);
        RuzAccMgr::install(prevAcc_);
        ConsoleServices::Install(nullptr);
        DynamicColor::setAppearanceOverrideForTesting(std::nullopt);
    }
    // Runs the main queue and Qt's events; `ms` of virtual time on for the animations.
    void run(int64_t ms = 0)
    {
        rt_->RunUntilIdle();
        QApplication::processEvents();
        if (ms > 0) driver_.advance(*rt_, ms);
        rt_->RunUntilIdle();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void show()
    {
        QWidget* top = host_->view();
        if (!top->isVisible()) {
            top->show();
            (void)QTest::qWaitForWindowExposed(top);
        }
        run();
    }
    // A click through the window system at `at` of `widget` (its centre when null).
    void click(QWidget* widget, QPoint at = QPoint())
    {
        ASSERT_NE(widget, nullptr);
        show();
        QWidget* top = widget->window();
        const QPoint local = at.isNull() ? widget->rect().center() : at;
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(top, local));
        run();
        parkPointer();
    }
    // The offscreen pointer outside every window: the hover a widget that
    // moves under it would get is not what a user sees after a click.
    static void parkPointer()
    {
        QCursor::setPos(QPoint(4000, 4000));
        QApplication::processEvents();
    }
    // The pointer enters and leaves a widget (the hover recognisers' events).
    static void hoverEnter(QWidget* widget)
    {
        QEnterEvent enter(QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), widget->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(widget, &enter);
    }
    static void hoverLeave(QWidget* widget)
    {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
    bool has(const std::string& line) const
    {
        return std::find(journal_->begin(), journal_->end(), line) != journal_->end();
    }
    size_t count(const std::string& line) const { return size_t(std::count(journal_->begin(), journal_->end(), line)); }
    std::vector<std::string> take()
    {
        std::vector<std::string> out = *journal_;
        journal_->clear();
        return out;
    }
    void png(const std::string& name)
    {
        show();
        run(40);
        EXPECT_FALSE(SaveScreen(host_->view(), name).empty());
    }
    QWidget* find(const QString& objectName) const { return host_->view()->findChild<QWidget*>(objectName); }

    std::shared_ptr<NeighbourJournal> journal_;
    std::shared_ptr<MemberScreenServices> services_;
    std::shared_ptr<FakeAccMgr> acc_;
    std::shared_ptr<RuzAccMgr> prevAcc_;
    std::shared_ptr<RecordingAnalyticsManager> analytics_;
    std::shared_ptr<FakeDnsSettingsManager> dns_;
    std::shared_ptr<DnsSettingsManager> prevDns_;
    std::shared_ptr<FakeVpnMemberSource> connected_;
    std::shared_ptr<RuzVpnMemberSource> prevSource_;
    std::unique_ptr<ScopedSeam<Bundle>> bundle_;
    VirtualAnimationDriver driver_;
    MemberScreensHost* host_ = nullptr;
};
