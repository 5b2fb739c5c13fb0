// What the member detail suites share: the widgets' screen environment in
// Chinese (manual runtime, 800 x 548 window), a host that puts the page in
// the right-hand pane beside a member list as the member tab does, the
// page's services scripted (each box request waits for the test's answer),
// a recording delegate, and recording analytics, browser, card factory and
// pasteboard, all on one journal.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/vpn_member_source.h"
#include "app/console/members/ruz_member_member_view_controller.h"
#include "app/console/members/ruz_memberchild_list_view_controller.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/testkit/neighbours/network_neighbour_fakes.h"
#include "app/uikit/pasteboard.h"
#include "app/widgets/tests/widget_screen.h"

namespace detailtest {

// Plain values for one test member, in the string forms the model uses. The defaults describe an
// online client: devType "0" would make it a box and status "0" would put it offline. A test
// changes only the fields its case is about.
struct MemberSpec {
    std::string id, name, sn, devType = "1", status = "1", connect = "1", ip, lanIp, platform = "2";
    std::string type = "0", force = "0", twinMac;
    bool local = false, conflict = false;
};

// Builds a new object on each call, so two calls with one spec give two separate members, and a
// later change to the spec does not reach a member already made. Status and both addresses go in
// through setters, while the business flags are gathered in one struct and set together.
inline std::shared_ptr<VpnMember> Make(const MemberSpec& s)
{
    auto m = std::make_shared<VpnMember>();
    m->_id = s.id;
    m->name = s.name;
    m->sn = s.sn;
    m->devType = s.devType;
    m->type = s.type;
    m->setStatus(s.status);
    m->connect_type = s.connect;
    m->setIp(s.ip);
    m->setLanIp(s.lanIp);
    m->platform_type = s.platform;
    m->force_forward = s.force;
    VpnMemberBusinessInfo info;
    info.localHost = s.local;
    info.segmentConflict = s.conflict;
    info.twinPlate_mac = s.twinMac;
    m->setBusinessInfo(info);
    return m;
}

// The box requests wait for the test: "Detail samba <sn>", "Detail children <sn>".
class ScriptedDetailServices final : public RuzMemberDetailServices {
public:
    explicit ScriptedDetailServices(std::shared_ptr<NeighbourJournal> j) : journal(std::move(j)) {}
    // One parked request: `what` is "samba" or "children", and both callbacks stay here until
    // answer() takes the entry out.
    struct Pending {
        std::string what, sn;
        RuzApiSuccessBlock ok;
        RuzApiFailureBlock fail;
    };
    // Writes the journal line and parks the callbacks without calling either, so the test decides
    // when, and in which order, the page hears back.
    void requestRouterSambaWithSN(const std::string& sn, RuzApiSuccessBlock ok, RuzApiFailureBlock fail) override
    {
        journal->push_back("Detail samba " + sn);
        pending.push_back({"samba", sn, std::move(ok), std::move(fail)});
    }
    void requestRouterSubDeviceWithSN(const std::string& sn, RuzApiSuccessBlock ok, RuzApiFailureBlock fail) override
    {
        journal->push_back("Detail children " + sn);
        pending.push_back({"children", sn, std::move(ok), std::move(fail)});
    }
    int64_t netGroupType() override { return netType; }
    VpnMemberRef currVpn() override { return own; }
    // Unlike the box requests this one answers inside the call, with whatever `shortLink` holds at
    // that moment.
    void getShortLinkURL(int64_t type, std::function<void(const std::optional<std::string>&)> done) override
    {
        journal->push_back("Detail shortLink " + std::to_string(type));
        if (done) done(shortLink);
    }
    // Answers the oldest waiting request of `what` about `sn` ("" any):
    // with `reply`, or as a failure when it is null.
    bool answer(const std::string& what, const std::string& reply, const std::string& sn = "")
    {
        // Walks from the front, where the oldest request stands. Naming a serial number lets a
        // test answer a later pick before an earlier one.
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->what != what || (!sn.empty() && it->sn != sn)) continue;
            // The entry is moved out and erased before its callback runs: a callback that sends a
            // new request appends to `pending`, which would invalidate the iterator.
            Pending p = std::move(*it);
            pending.erase(it);
            Json::Value v;
            // An empty string is the failure: the page gets code 500, a message and a null JSON
            // value.
            if (reply.empty()) {
                if (p.fail) p.fail(500, "no answer", v);
            } else {
                Json::Reader().parse(reply, v);
                if (p.ok) p.ok(0, v);
            }
            // The request counts as answered even if the callback concerned was empty, so the
            // loops in answerAll() still move on.
            return true;
        }
        return false;
    }
    // Answers every waiting samba request first, then the children requests. Each loop runs until
    // answer() finds nothing, so a request of the same kind sent from within a callback is
    // answered too. With nothing waiting it does nothing.
    void answerAll(const std::string& samba, const std::string& children)
    {
        while (answer("samba", samba)) {
        }
        while (answer("children", children)) {
        }
    }

    std::shared_ptr<NeighbourJournal> journal;
    std::deque<Pending> pending;
    // A test sets this before the pick; with 1 the page adds the MEMBER_ROLE row.
    int64_t netType = 0;
    // The member currVpn() reports; null until a test sets it.
    VpnMemberRef own;
    std::optional<std::string> shortLink = std::string("https://s.test/46");
};

// Turns each delegate call into one "Tab ..." line. Sharing the journal with the other recorders
// keeps the order between their calls and these.
class RecordingDetailDelegate final : public QObject, public VpnMemberDetailDelegate {
public:
    explicit RecordingDetailDelegate(std::shared_ptr<NeighbourJournal> j) : journal(std::move(j)) {}
    void pingClick(const VpnMemberRef& m) override { add("pingClick", m); }
    void copyIPClick(const VpnMemberRef& m) override { add("copyIPClick", m); }
    void segmentConflictButtonClick() override { journal->push_back("Tab segmentConflictButtonClick"); }
    void memberEnterShareClick(const VpnMemberRef& m) override { add("memberEnterShareClick", m); }
    void add(const std::string& call, const VpnMemberRef& m)
    {
        // The name and the address together tell a main member from its twin; a null member is
        // written as "-".
        journal->push_back("Tab " + call + " " + (m ? m->name + "|" + m->ip() : std::string("-")));
    }
    std::shared_ptr<NeighbourJournal> journal;
};

// The member tab's frame: the list on the left, the page on the right.
class DetailHost final : public RuzBaseViewController {
public:
    // Leaves 560 of the window's 800 points for the page.
    static constexpr int kListWidth = 240;
    explicit DetailHost(RuzMemberMemberViewController* page) : page_(page) {}
    void loadView() override
    {
        auto* v = new UIView;
        v->setObjectName("DetailHost");
        v->setBackgroundColor(QColor(18, 18, 18));
        auto* list = new UIView(QRectF(0, 0, kListWidth, 548), v);
        list->setBackgroundColor(QColor(24, 24, 24));
        const char* rows[] = {"我的网络", "  bob", "  box one", "  carol", "  dave"};
        for (int i = 0; i < 5; ++i) {
            auto* l = new UILabel(QRectF(16, 16 + i * 36, 200, 24), list);
            l->setTextColor(QColor(255, 255, 255, i == 0 ? 204 : 153));
            l->setText(QString::fromUtf8(rows[i]));
        }
        addChildViewController(page_);
        // Asking for the view makes the page load it if it has not done so yet.
        QWidget* pv = page_->view();
        pv->setParent(v);
        pv->setGeometry(kListWidth, 0, 800 - kListWidth, 548);
        // Qt hides a widget when its parent changes, so the page's view has to be shown again
        // explicitly.
        pv->show();
        setView(v);
    }

private:
    RuzMemberMemberViewController* page_;
};

// The base supplies the window, the clock and the language, so the same setup serves the Chinese
// and the English suites. Because the base is a template parameter, its methods are reached
// through `this->`.
template <class Base>
class DetailScreenIn : public Base {
protected:
    // Swaps the program's shared services for recorders. This is done before page() creates the
    // page, so the page never meets the real ones.
    DetailScreenIn()
        : journal(std::make_shared<NeighbourJournal>()),
          services(std::make_shared<ScriptedDetailServices>(journal)),
          cards(std::make_shared<RecordingIcmpCardFactory>(journal)),
          pasteboard(std::make_shared<RecordingPasteboard>()),
          members(std::make_shared<FakeVpnMemberSource>()),
          delegate(journal)
    {
        // Install() hands back what was there before, and the destructor needs it to leave the
        // next test the same state.
        prevServices_ = RuzMemberDetailServices::Install(services);
        prevCards_ = RuzIcmpCardFactory::Install(cards);
        prevPasteboard_ = Pasteboard::Install(pasteboard);
        prevMembers_ = RuzVpnMemberSource::install(members);
        RUZAnalyticsManager::Install(std::make_shared<RecordingAnalyticsManager>(journal));
        RuzWebPageRouter::Install(std::make_shared<RecordingWebPageRouter>(journal));
    }
    // Undoes the installs in reverse order. Analytics and the page router go back to null, since
    // their earlier values are not kept.
    ~DetailScreenIn() override
    {
        RuzWebPageRouter::Install(nullptr);
        RUZAnalyticsManager::Install(nullptr);
        RuzVpnMemberSource::install(prevMembers_);
        Pasteboard::Install(prevPasteboard_);
        RuzIcmpCardFactory::Install(prevCards_);
        RuzMemberDetailServices::Install(prevServices_);
    }

    // The page in its pane, shown in the main window.
    RuzMemberMemberViewController* page()
    {
        // Created on first use, so a test can still set up the services beforehand. Later picks
        // reuse the same page, which means anything left over from an earlier member would show up
        // in the checks.
        if (!page_) {
            page_ = new RuzMemberMemberViewController;
            // The delegate is set before the host loads the page's view.
            page_->setDelegate(&delegate);
            this->mainWindow()->setRootViewController(new DetailHost(page_));
            this->drain();
        }
        return page_;
    }
    // Picks `m` and lets the page's rebuild run.
    void show(const VpnMemberRef& m, const std::string& samba = R"({"modules":[]})",
              const std::string& children = R"({"value":[]})")
    {
        // The order matters: the pick queues the requests, the answers run the callbacks, and the
        // drain lets the rebuild happen. The default replies mean no share and no devices.
        page()->reloadWithMembers(m);
        services->answerAll(samba, children);
        this->drain();
    }
    std::vector<std::string> lines(const std::string& prefix) const
    {
        // Keeps the journal's order; rfind() with position 0 matches only at the start of a line.
        std::vector<std::string> out;
        for (const std::string& l : *journal)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // Files `m` under `mac` in the member source. A member whose twinMac holds the same text then
    // gets it as its twin.
    void twin(const VpnMemberRef& m, const std::string& mac) { members->setMac({{mac, m}}); }
    std::string save(const std::string& name) { return SaveScreen(this->mainWindow(), name); }

    // Declared first because members are initialised in the order of declaration, and the
    // services, the cards and the delegate all take the journal.
    std::shared_ptr<NeighbourJournal> journal;
    std::shared_ptr<ScriptedDetailServices> services;
    std::shared_ptr<RecordingIcmpCardFactory> cards;
    std::shared_ptr<RecordingPasteboard> pasteboard;
    std::shared_ptr<FakeVpnMemberSource> members;
    RecordingDetailDelegate delegate;

private:
    // Null until page() first runs.
    RuzMemberMemberViewController* page_ = nullptr;
    std::shared_ptr<RuzMemberDetailServices> prevServices_;
    std::shared_ptr<RuzIcmpCardFactory> prevCards_;
    std::shared_ptr<Pasteboard> prevPasteboard_;
    std::shared_ptr<RuzVpnMemberSource> prevMembers_;
};

using DetailScreen = DetailScreenIn<ChineseWidgetScreen>;

}  // namespace detailtest
