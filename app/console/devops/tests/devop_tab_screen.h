// What the devops tab's screen suites share: the console's screen
// environment (the real main window, recorded facade and shell) with the
// devops tab registered as the program registers it; a devops account (plan
// 13, network 5001) signed in with tab 3 open; the facade's index of
// connected devops members as the test sets it; the channel requests, the
// box's child-device requests, the short links and the connectivity cards
// recorded on the journal.
#pragma once

#include <deque>

#include "app/api/vpn_member_source.h"
#include "app/console/devops/devop_screens.h"
#include "app/console/devops/ruz_devop_view_controller.h"
#include "app/console/members/ruz_member_member_view_controller.h"
#include "app/console/members/ruz_memberchild_list_view_controller.h"
#include "app/console/tests/console_screen.h"
#include "app/testkit/neighbours/network_neighbour_fakes.h"
#include "app/shell/ruz_progress_hud.h"

// "Devop channel <sn> <1|0>"; fails as scripted, else never answers (the
// facade has no success answer for the page).
class RecordingDevopServices final : public RuzDevopDetailServices {
public:
    explicit RecordingDevopServices(std::shared_ptr<NeighbourJournal> j) : journal(std::move(j)) {}
    bool hasMemberSource() override { return membersListed; }
    void devopchannelWithSN(const std::string& sn, bool connect, Failure failure) override
    {
        journal->push_back("Devop channel " + sn + (connect ? " 1" : " 0"));
        if (fail && failure) failure(400, failMessage, failResult);
    }
    std::shared_ptr<NeighbourJournal> journal;
    bool membersListed = false;
    bool fail = false;
    std::string failMessage;
    Json::Value failResult;
};

// "Devop children <sn>" waits for answerChildren; short links answer at once.
class DevopChildServices final : public RuzMemberDetailServices {
public:
    explicit DevopChildServices(std::shared_ptr<NeighbourJournal> j) : journal(std::move(j)) {}
    void requestRouterSubDeviceWithSN(const std::string& sn, RuzApiSuccessBlock ok, RuzApiFailureBlock fail) override
    {
        journal->push_back("Devop children " + sn);
        pending.push_back({std::move(ok), std::move(fail)});
    }
    VpnMemberRef currVpn() override { return own; }
    void getShortLinkURL(int64_t type, std::function<void(const std::optional<std::string>&)> done) override
    {
        journal->push_back("Devop shortLink " + std::to_string(type));
        if (done) done(shortLink);
    }
    void openInExternalBrowser(const std::string& url) override { journal->push_back("Devop browser " + url); }
    // The oldest request answers `reply`, or fails with `message` when the reply is empty.
    bool answerChildren(const std::string& reply, const std::string& message = "box unreachable")
    {
        if (pending.empty()) return false;
        auto p = std::move(pending.front());
        pending.pop_front();
        Json::Value v;
        if (reply.empty()) {
            if (p.second) p.second(500, message, v);
        } else {
            Json::Reader().parse(reply, v);
            if (p.first) p.first(0, v);
        }
        return true;
    }
    std::shared_ptr<NeighbourJournal> journal;
    std::deque<std::pair<RuzApiSuccessBlock, RuzApiFailureBlock>> pending;
    VpnMemberRef own;
    std::optional<std::string> shortLink = std::string("https://s.example.test/25");
};

// A devops record: serial, name, type, online, LAN IP, virtual IP.
inline RuzDevopsModel DevopTabMember(const std::string& sn, const std::string& name, int64_t type, bool online,
                                     const std::string& lanIp = "", const std::string& virtualIp = "")
{
    Json::Value v(Json::objectValue);
    v["member"] = sn;
    v["name"] = name;
    v["member_type_id"] = Json::Int64(type);
    v["is_online"] = online;
    v["lan_ip"] = lanIp;
    v["virtual_ip"] = virtualIp;
    v["network_id"] = 5001;
    v["device_group_id"] = 0;
    return RuzDevopsModel::fromJson(v);
}

class DevopTabScreen : public ConsoleScreen {
protected:
    explicit DevopTabScreen(const char* locale = "zh_CN.UTF-8")
        : ConsoleScreen(locale),
          icmp_(std::make_shared<RecordingIcmpCardFactory>(journal_)),
          devopServices_(std::make_shared<RecordingDevopServices>(journal_)),
          children_(std::make_shared<DevopChildServices>(journal_)),
          connected_(std::make_shared<FakeVpnMemberSource>())
    {
        RegisterDevopScreensWithMainWindow();
        prevIcmp_ = RuzIcmpCardFactory::Install(icmp_);
        prevDevop_ = RuzDevopDetailServices::Install(devopServices_);
        prevChildren_ = RuzMemberDetailServices::Install(children_);
        prevSource_ = RuzVpnMemberSource::install(connected_);
        auto own = std::make_shared<VpnMember>();
        own->name = "alice-linux";
        children_->own = own;
    }
    ~DevopTabScreen() override
    {
        UIApplication::sharedApplication()->destroyAllSessions();
        RuzMacMaintabViewController::resetMain();
        rt_->RunUntilIdle();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        RuzVpnMemberSource::install(prevSource_);
        RuzMemberDetailServices::Install(prevChildren_);
        RuzDevopDetailServices::Install(prevDevop_);
        RuzIcmpCardFactory::Install(prevIcmp_);
    }

    // bob-vpn (a client), the boxes ZV0001 (online) and ZV0002 (offline),
    // a nameless server SV0003, a second record of ZV0001 last.
    static std::vector<RuzDevopsModel> Members()
    {
        return {DevopTabMember("ZV0001", "old-box", 0, false),
                DevopTabMember("bob-vpn", "bob", 1, true, "", "10.26.0.2"),
                DevopTabMember("ZV0002", "lab-box", 0, false, "192.168.20.1"),
                DevopTabMember("SV0003", "", 2, true, "", "10.26.0.3"),
                DevopTabMember("ZV0001", "office-box", 0, true, "192.168.10.1", "10.26.0.1")};
    }
    static std::shared_ptr<RuzAccApiData> DevopsData()
    {
        auto d = Data();
        d->serviceModel.typeId = 13;
        d->accountModel.networkid = "5001";
        d->accountModel.inGroup = false;
        auto channel = std::make_shared<RuzAccDevopsChannelData>();
        channel->setMembers(Members());
        d->devopsChannelData = channel;
        return d;
    }
    RuzDevopViewController* openTab()
    {
        logIn(DevopsData());
        acc_->devops = Members();
        NotificationCenter::Default().Post(RuzAccMgrPostLoginDataReadyNotification, RuzAccMgr::shared().get());
        drain();
        RuzMacMaintabViewController::main()->chooseTarbarIndex(3);
        run();
        return tab();
    }
    RuzDevopViewController* tab()
    {
        auto* m = RuzMacMaintabViewController::main();
        return m ? qobject_cast<RuzDevopViewController*>(m->childOfClass("RuzDevopViewController")) : nullptr;
    }
    RuzDevopMbrDetailViewController* detail() { return tab()->devopDetailViewController(); }
    // The facade now counts these serials as connected and says so.
    void connect(const std::vector<std::string>& sns, const std::string& connectType = "1")
    {
        std::map<std::string, VpnMember> index;
        for (const auto& sn : sns) {
            VpnMember m;
            m.sn = sn;
            m.connect_type = connectType;
            index[sn] = m;
        }
        connected_->set(index);
        console_->send([](RuzVpnObserverDelegate& o) { o.devopMemberModify(); });
        run();
    }
    void choose(const std::string& sn)
    {
        for (const RuzDevopsModel& m : acc_->devops)
            if (m.member() == sn) {
                tab()->chooseDevopMember(m);
                break;
            }
        run();
    }
    // The rows as the user reads them: "title=value" joined by "; ".
    std::string rows()
    {
        std::string out;
        UITableView* t = detail()->tableView();
        for (int64_t r = 0; r < t->numberOfRowsInSection(0); ++r) {
            auto* c = t->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(r, 0));
            if (!out.empty()) out += "; ";
            out += c ? c->readableText().toStdString() : "?";
        }
        return out;
    }
    // The footer's buttons the user sees, by object name.
    std::vector<std::string> footerButtons()
    {
        std::vector<std::string> out;
        QWidget* f = detail()->tableView()->tableFooterView();
        if (!f) return out;
        for (UIButton* b : f->findChildren<UIButton*>())
            if (b->isVisibleTo(f)) out.push_back(b->objectName().toStdString());
        return out;
    }
    QString hudText() { return detail()->progress()->detailsText(); }
    bool hudShown() { return detail()->progress()->isVisible(); }
    void tabPng(const std::string& name)
    {
        run(RuzAlert::kFadeMs + 40);
        EXPECT_FALSE(SaveScreen(window_ ? static_cast<QWidget*>(window_) : RuzMacMaintabViewController::main()->view(),
                                "devop-tab-" + name)
                         .empty());
    }
    std::vector<std::string> lines(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const auto& l : *journal_)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    std::shared_ptr<RecordingIcmpCardFactory> icmp_;
    std::shared_ptr<RuzIcmpCardFactory> prevIcmp_;
    std::shared_ptr<RecordingDevopServices> devopServices_;
    std::shared_ptr<RuzDevopDetailServices> prevDevop_;
    std::shared_ptr<DevopChildServices> children_;
    std::shared_ptr<RuzMemberDetailServices> prevChildren_;
    std::shared_ptr<FakeVpnMemberSource> connected_;
    std::shared_ptr<RuzVpnMemberSource> prevSource_;
};
