/*
 * Shows one member's details as a table of keyed rows, with a second section for its twin when
 * both are up. Picking a member starts one or two requests; when the last answer is in, updateUI
 * rebuilds the section key lists, the footer and the table, and the cells are then filled by key.
 * A generation counter ties answers, queued rebuilds and bubble set-up to the pick that started
 * them, so late work for an earlier member is dropped. Presses go to a weakly held delegate, and
 * each section keeps its own help bubble anchored at its question icon.
 */
#include "app/console/members/ruz_member_member_view_controller.h"

#include <QFontMetricsF>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <map>

#include "app/console/console_services.h"
#include "app/console/members/ruz_member_detail_cell.h"
#include "app/console/members/ruz_memberchild_list_view_controller.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/neighbours/network_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/theme/ui_image.h"

namespace {

QColor DetailWhiteAt(double alpha)
{
    QColor c(255, 255, 255);
    c.setAlphaF(float(alpha));
    return c;
}

QString DetailText(const char* key)
{
    return NSLocalizedString(key);
}

QString DetailText(const std::string& key)
{
    return NSLocalizedString(key.c_str());
}

QString DetailText(const QString& key)
{
    return NSLocalizedString(key.toUtf8().constData());
}

bool DetailIsDirect(int64_t connectType)
{
    // These three numbers show the P2P text on the connection row; any other number takes the
    // relay branch in configureConnectTypeCell.
    return connectType == 1 || connectType == 4 || connectType == 5;
}

bool DetailTrueText(const std::string& text)
{
    // The words are matched with their exact case, and a text whose number is not 0 also counts as
    // true, so \"2\" passes as well as \"1\".
    return text == "1" || text == "true" || text == "YES" || VpnIntegerOfText(text) != 0;
}

// The help text of the bubble: a tap anywhere on it calls the block.
class RuzTapLabel final : public UILabel {
public:
    using UILabel::UILabel;
    // May be empty, in which case a tap does nothing.
    std::function<void()> tapped;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release must be the left button and still inside the label, so a press dragged off
        // the text is cancelled.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && tapped) {
            // The block is copied before it runs because it can close the bubble or replace
            // tapped, which would otherwise destroy the function while it is executing.
            auto block = tapped;
            block();
        }
    }
};

std::shared_ptr<RuzMemberDetailServices>& InstalledDetailServices()
{
    // Returned by reference so that Install can replace the instance; it stays null until shared()
    // or Install fills it.
    static std::shared_ptr<RuzMemberDetailServices> installed;
    return installed;
}

}  // namespace

std::shared_ptr<RuzMemberDetailServices> RuzMemberDetailServices::shared()
{
    auto& installed = InstalledDetailServices();
    // The default services are made on first use, and again after Install was given null.
    if (!installed) installed = std::make_shared<RuzMemberDetailServices>();
    return installed;
}

std::shared_ptr<RuzMemberDetailServices> RuzMemberDetailServices::Install(
    std::shared_ptr<RuzMemberDetailServices> services)
{
    // The old instance is handed back so that the caller can install it again later. It is null if
    // nothing had been installed or asked for yet.
    auto previous = InstalledDetailServices();
    InstalledDetailServices() = std::move(services);
    return previous;
}

void RuzMemberDetailServices::requestRouterSambaWithSN(const std::string& sn, RuzApiSuccessBlock success,
                                                       RuzApiFailureBlock failure)
{
    RuzApiMgr::requestRouterSambaWithSN(sn, std::move(success), std::move(failure));
}

void RuzMemberDetailServices::requestRouterSubDeviceWithSN(const std::string& sn, RuzApiSuccessBlock success,
                                                           RuzApiFailureBlock failure)
{
    RuzApiMgr::requestRouterSubDeviceWithSN(sn, std::move(success), std::move(failure));
}

int64_t RuzMemberDetailServices::netGroupType()
{
    const auto group = ConsoleServices::shared()->netGroupModel();
    // Without a group model the type reads as 0, so the role rows, which need type 1, are left
    // out.
    return group ? group->_type : 0;
}

VpnMemberRef RuzMemberDetailServices::currVpn()
{
    return ConsoleServices::shared()->currVpn();
}

void RuzMemberDetailServices::getShortLinkURL(int64_t type,
                                              std::function<void(const std::optional<std::string>& url)> completion)
{
    ConsoleServices::shared()->getShortLinkURL(type, std::move(completion));
}

void RuzMemberDetailServices::openInExternalBrowser(const std::string& url)
{
    RuzWebPageRouter::shared()->openInExternalBrowser(url);
}

bool RuzMemberDetailSupportsSamba(const Json::Value& reply)
{
    // The shape is checked before indexing because JsonCpp rejects a lookup by name on a value
    // such as an array or a string. A reply of the wrong shape counts as no support.
    if (!reply.isObject()) return false;
    const Json::Value& modules = reply["modules"];
    if (!modules.isArray()) return false;
    for (const Json::Value& m : modules)
        if (m.isString() && m.asString() == "samba") return true;
    return false;
}

std::vector<vpnChildMember> RuzMemberDetailOnlineChildren(const Json::Value& reply)
{
    std::vector<vpnChildMember> out;
    if (!reply.isObject()) return out;
    const Json::Value& value = reply["value"];
    if (!value.isArray()) return out;
    // An entry counts as online only when the field is a JSON boolean and true; a 1 or the text
    // \"true\" is left out, as is an entry without the field.
    for (const Json::Value& one : value)
        if (one.isObject() && one["online"].isBool() && one["online"].asBool())
            out.push_back(vpnChildMember::initWithDictionary(one));
    return out;
}


RuzMemberMemberViewController::RuzMemberMemberViewController(QObject* parent) : RuzBaseViewController(parent) {}

RuzMemberMemberViewController::~RuzMemberMemberViewController()
{
    // The bubbles cover the window, not the page: they go with the page.
    for (auto* b : {bubbleView_.data(), bubbleView_twin_.data()})
        if (b) b->deleteLater();
    // Content that still sits in a bubble is destroyed with that bubble. Content that removeBubble
    // has detached has no parent, so it must be deleted here or it would leak.
    for (auto* c : {bubbleContnetView_.data(), bubbleContnetView_twin_.data()})
        if (c && !c->parent()) c->deleteLater();
}

void RuzMemberMemberViewController::loadView()
{
    auto* root = new UIView;
    root->setObjectName("RuzMemberMemberViewController");
    root->resize(560, 548);
    headView_ = new UIView(root);
    headView_->setObjectName("memberDetailHead");
    nameTitleLbael_ = new UILabel(headView_);
    nameTitleLbael_->setObjectName("memberNameTitle");
    nameTitleLbael_->setTextColor(DetailWhiteAt(0.9));
    tableview_ = new UITableView(QRectF(), UITableView::Style::kPlain, root);
    tableview_->setObjectName("memberDetailTable");
    // Made without a parent because updateUI moves it in and out of footer holders.
    footerView_ = new UIView;
    footerView_->setObjectName("memberDetailFooter");
    footerView_->resize(560, 72);
    checkChildButton_ = new UIButton(footerView_);
    checkChildButton_->setObjectName("checkChildButton");
    checkChildButton_->setTitleColor(QColor(255, 255, 255));
    checkChildButton_->setBackgroundColor(QColor(55, 115, 245));
    checkChildButton_->layer()->setCornerRadius(4);
    checkChildButton_->setFont(UIFont::systemFontOfSize(13));
    QPointer<RuzMemberMemberViewController> self(this);
    checkChildButton_->addTarget([self](UIButton*) {
        if (self) self->checkChildButtonClick();
    });
    // The footer belongs to the page while the table does not show it.
    connect(root, &QObject::destroyed, footerView_, [f = footerView_] {
        // Inside a holder the footer is destroyed by its parent; this covers the case where it has
        // none when the root view goes.
        if (f && !f->parent()) f->deleteLater();
    });
    setView(root);
}

void RuzMemberMemberViewController::viewDidLoad()
{
    tableview_->dataSource = this;
    tableview_->delegate = this;
    tableview_->setTableFooterView(new UIView);
    tableview_->setBackgroundColor(QColor(Qt::transparent));
    tableview_->showsVerticalScrollIndicator = false;
    tableview_->registerClass<RuzMemberIPCell>(RuzMemberIPCell::kReuseIdentifier);
    tableview_->registerClass<RuzMemberDetailCell>(RuzMemberDetailCell::kReuseIdentifier);
    // The title is set before the layout call below, which measures it to find the button's width.
    checkChildButton_->setTitle(DetailText("CONNECTIVITY_TEST"));
    nameTitleLbael_->setFont(UIFont::systemFontOfSize(24));
    viewDidLayoutSubviews();
}

void RuzMemberMemberViewController::viewDidLayoutSubviews()
{
    if (!isViewLoaded()) return;
    const QWidget* root = view();
    const int w = root->width();
    headView_->setFrame(QRectF(0, 0, w, kHeadHeight));
    nameTitleLbael_->setFrame(QRectF(16, 20, std::max(0, w - 32), 36));
    tableview_->setFrame(QRectF(0, kHeadHeight, w, std::max(0, root->height() - kHeadHeight)));
    footerView_->resize(w, 72);
    // 100 points, or wider where the title needs it (English).
    const qreal titleWidth = QFontMetricsF(checkChildButton_->font()).horizontalAdvance(checkChildButton_->currentTitle());
    // With a minimum of 100, a title 90.4 wide gives 91 + 24 = 115, while a title of up to 76
    // keeps the button at 100.
    checkChildButton_->setFrame(QRectF(16, 24, std::max<qreal>(kJoinButtonWidth, std::ceil(titleWidth) + 24), 32));
}

VpnMemberDetailDelegate* RuzMemberMemberViewController::detailDelegate() const
{
    // Null when the delegate is gone or does not implement the interface; callers test for both at
    // once.
    return dynamic_cast<VpnMemberDetailDelegate*>(delegate_.data());
}

void RuzMemberMemberViewController::reloadWithMembers(const VpnMemberRef& member)
{
    // The member changes at once, but the rows follow only when the requests have been answered
    // and updateUI runs.
    member_ = member;
    // A later pick supersedes this one: its answers and rebuild are dropped,
    // so a slow reply about A never lands on B's page.
    const uint64_t generation = ++generation_;
    // A null member has already raised the generation, so answers still on their way are dropped;
    // no new request starts and updateUI is not queued.
    if (!member) return;
    // Gathers the answers of one pick and is shared by its callbacks. The count has no lock, so
    // the callbacks must arrive on one thread.
    struct Join {
        int pending = 0;
        bool samba = false;
        std::vector<vpnChildMember> children;
    };
    auto join = std::make_shared<Join>();
    QPointer<RuzMemberMemberViewController> self(this);
    auto done = [self, generation, join] {
        // Runs once per answer and goes on only for the last: with two requests pending goes from
        // 2 to 1 and returns, then to 0 and applies the result. A dead page or a newer pick also
        // ends it here.
        if (--join->pending > 0 || !self || self->generation_ != generation) return;
        self->supportSamba_ = join->samba;
        self->childMembers_ = std::move(join->children);
        MainQueue::Async([self, generation] {
            // The generation is tested again because another member may be picked between queueing
            // this block and running it.
            if (self && self->generation_ == generation) self->updateUI();
        });
    };
    auto services = RuzMemberDetailServices::shared();
    const bool box = VpnIntegerOfText(member->devType) == 0;
    // Sub-devices are asked for only when the device type is 0 and the status is 1; otherwise the
    // child list stays empty and its row is left out.
    const bool askChildren = box && VpnIntegerOfText(member->status()) == 1;
    // The count is set before either request starts. If it were raised per request, a first answer
    // that came back at once would bring it to 0 and build the page without the second.
    join->pending = askChildren ? 2 : 1;
    services->requestRouterSambaWithSN(
        member->sn,
        [join, done](int64_t, const Json::Value& reply) {
            join->samba = RuzMemberDetailSupportsSamba(reply);
            done();
        },
        [join, done](int64_t, const std::string&, const Json::Value&) {
            // A failure counts as an answer too; without done() here the page would never be
            // rebuilt for this member.
            join->samba = false;
            done();
        });
    if (askChildren)
        services->requestRouterSubDeviceWithSN(
            member->sn,
            [join, done](int64_t, const Json::Value& reply) {
                join->children = RuzMemberDetailOnlineChildren(reply);
                done();
            },
            [join, done](int64_t, const std::string&, const Json::Value&) {
                join->children.clear();
                done();
            });
}

void RuzMemberMemberViewController::updateUI()
{
    if (!member_) return;
    // Called for its effect: the label and the table filled below exist only once the view is
    // loaded.
    view();
    // Names come from the daemon and from boxes: shown as plain text.
    QString title = QString::fromStdString(member_->name);
    if (title.isEmpty()) {
        const bool box = VpnIntegerOfText(member_->devType) == 0;
        // A member without a name is titled by its serial number, which is masked when the device
        // type is 0 and shown in full otherwise.
        title = QString::fromStdString(box ? RuzVerify::formatterMask(member_->sn) : member_->sn);
    }
    nameTitleLbael_->setText(title);
    dataSource_.clear();
    // The main member's rows must come first: memberOfSection treats section 1 as the twin and
    // everything else as the main member.
    dataSource_.push_back(buildFirstSectionForMember(member_));
    std::vector<std::string> second = buildSecondSectionForMember(member_);
    if (!second.empty()) dataSource_.push_back(std::move(second));
    const VpnMemberBusinessInfo& info = member_->businessInfo();
    // The test button is left out for this device itself and for a member whose status is 0.
    const bool showsTest = !info.localHost && VpnIntegerOfText(member_->status()) != 0;
    // The table drops the footer it is given next; the test button's view
    // lives on with the page, so it always sits in a holder of its own.
    if (footerView_->parentWidget()) footerView_->setParent(nullptr);
    auto* holder = new UIView;
    holder->setObjectName(showsTest ? "memberDetailFooterHolder" : "memberDetailEmptyFooter");
    if (showsTest) {
        holder->resize(footerView_->size());
        footerView_->setParent(holder);
        footerView_->move(0, 0);
        footerView_->show();
    }
    tableview_->setTableFooterView(holder);
    // A row without its icon now has no bubble either; a row with one arms
    // a new bubble once it is shown.
    questionIcon_ = nullptr;
    // Both anchors are cleared before the reload because configureConnectTypeCell accepts a new
    // icon only while its section has none.
    questionIcon_twin_ = nullptr;
    removeBubble(false);
    removeBubble(true);
    tableview_->reloadData();
}

std::vector<std::string> RuzMemberMemberViewController::buildFirstSectionForMember(const VpnMemberRef& member) const
{
    std::vector<std::string> rows;
    if (!member) return rows;
    const bool typeOne = RuzMemberDetailServices::shared()->netGroupType() == 1;
    // The address must stay at index 0: the table gives row 0 of each section the address cell,
    // whatever its key says. The other rows are recognised by key and may move.
    rows = {"MEMBER_IP", "MEMBER_TYPE"};
    if (typeOne) rows.push_back("MEMBER_ROLE");
    if (!member->businessInfo().localHost && VpnIntegerOfText(member->status()) != 0) rows.push_back("connectType");
    if (supportSamba_) rows.push_back("memberEnterShare");
    if (!childMembers_.empty()) rows.push_back("childDevice");
    return rows;
}

std::vector<std::string> RuzMemberMemberViewController::buildSecondSectionForMember(const VpnMemberRef& member) const
{
    if (!member) return {};
    const VpnMemberBusinessInfo& info = member->businessInfo();
    // The second section needs a twin address and status 1 on both members. A main member with
    // status 2 still gets its own connection row but no twin section.
    if (info.twinPlate_mac.empty() || VpnIntegerOfText(member->status()) != 1) return {};
    const VpnMemberRef twin = info.twinPlate();
    if (!twin || VpnIntegerOfText(twin->status()) != 1) return {};
    if (RuzMemberDetailServices::shared()->netGroupType() == 1)
        return {"MEMBER_IP", "MEMBER_TYPE", "MEMBER_ROLE", "connectType"};
    return {"MEMBER_IP", "MEMBER_TYPE", "connectType"};
}

VpnMemberRef RuzMemberMemberViewController::twinMember() const
{
    // The twin is looked up afresh on each call and only while a second section is shown. It can
    // be null even then, so callers check it.
    if (dataSource_.size() < 2 || !member_) return nullptr;
    return member_->businessInfo().twinPlate();
}

VpnMemberRef RuzMemberMemberViewController::memberOfSection(int64_t section) const
{
    return section == 1 ? twinMember() : member_;
}

std::string RuzMemberMemberViewController::keyAt(int64_t section, int64_t row) const
{
    // An index out of range gives an empty key, which matches no row type and no action.
    if (section < 0 || row < 0 || size_t(section) >= dataSource_.size()) return {};
    const auto& rows = dataSource_[size_t(section)];
    return size_t(row) < rows.size() ? rows[size_t(row)] : std::string();
}

UITableViewCell* RuzMemberMemberViewController::cellAt(int64_t section, int64_t row) const
{
    return tableview_ ? tableview_->cellForRowAtIndexPath(NSIndexPath{section, row}) : nullptr;
}

int64_t RuzMemberMemberViewController::numberOfSectionsInTableView(UITableView*)
{
    return int64_t(dataSource_.size());
}

int64_t RuzMemberMemberViewController::numberOfRowsInSection(UITableView*, int64_t section)
{
    return section >= 0 && size_t(section) < dataSource_.size() ? int64_t(dataSource_[size_t(section)].size()) : 0;
}

qreal RuzMemberMemberViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath& indexPath)
{
    return indexPath.row == 0 ? kFirstRowHeight : kRowHeight;
}

UITableViewCell* RuzMemberMemberViewController::cellForRowAtIndexPath(UITableView* tableView,
                                                                      const NSIndexPath& indexPath)
{
    if (indexPath.row == 0) {
        auto* cell = static_cast<RuzMemberIPCell*>(
            tableView->dequeueReusableCellWithIdentifier(RuzMemberIPCell::kReuseIdentifier, indexPath));
        configureIPCellForIndexPath(cell, indexPath);
        return cell;
    }
    auto* cell = static_cast<RuzMemberDetailCell*>(
        tableView->dequeueReusableCellWithIdentifier(RuzMemberDetailCell::kReuseIdentifier, indexPath));
    const std::string key = keyAt(indexPath.section, indexPath.row);
    // The same key can appear in both sections, so the twin's names get a suffix: its connection
    // row is named \"detailRow:connectType:twin\".
    const std::string tag = key + (indexPath.section == 1 ? ":twin" : "");
    cell->setObjectName(QString::fromStdString("detailRow:" + tag));
    cell->title->setObjectName(QString::fromStdString("detailTitle:" + tag));
    cell->value->setObjectName(QString::fromStdString("detailValue:" + tag));
    // The cell may be a reused one, so its accessory and value are cleared first; a row that sets
    // neither would otherwise show an old arrow or text.
    cell->setAccessoryView(nullptr);
    cell->value->setText(QString());
    if (key == "MEMBER_TYPE" || key == "MEMBER_ROLE") {
        cell->title->setText(DetailText(key));
        // Type and role are the main member's, in both sections.
        const QString valueKey = key == "MEMBER_TYPE" ? memberTypeKey(VpnIntegerOfText(member_->devType))
                                                      : memberRoleKey(VpnIntegerOfText(member_->type));
        // A type or role outside the known range has an empty key and leaves the value blank.
        cell->value->setText(valueKey.isEmpty() ? QString() : DetailText(valueKey));
    } else if (key == "connectType") {
        configureConnectTypeCell(cell, indexPath);
    } else if (key == "memberEnterShare" || key == "childDevice") {
        cell->title->setText(DetailText(key == "memberEnterShare" ? "FILE_SHARE" : "CHECK_CHILD_DEVICE_LIST"));
        cell->value->setText(key == "memberEnterShare" ? DetailText("VISIT") : QString());
        auto* arrow = new UIImageView(UIImage::imageNamed("arrow_lightgray", QSizeF(12, 12)));
        arrow->resize(12, 12);
        cell->setAccessoryView(arrow);
    }
    return cell;
}

void RuzMemberMemberViewController::configureIPCellForIndexPath(RuzMemberIPCell* cell, const NSIndexPath& indexPath)
{
    const VpnMemberRef member = memberOfSection(indexPath.section);
    cell->setObjectName(indexPath.section == 1 ? "memberIpCell:twin" : "memberIpCell");
    cell->selectionStyle = UITableViewCell::SelectionStyle::kNone;
    cell->setDelegate(this);
    cell->setBackgroundColor(QColor(Qt::transparent));
    cell->copyButton()->setObjectName(indexPath.section == 1 ? "memberIpCopyButton:twin" : "memberIpCopyButton");
    cell->ipLabel()->setObjectName(indexPath.section == 1 ? "memberIpLabel:twin" : "memberIpLabel");
    if (!member) return;
    // The LAN address is shown when there is one, else the member's other address.
    const std::string& address = member->lanIp().empty() ? member->ip() : member->lanIp();
    cell->ipLabel()->setText(QString::fromStdString(address));
    cell->ipLabel()->setFont(UIFont::systemFontOfSize(13));
    cell->ipLabel()->setTextColor(DetailWhiteAt(0.6));
    UIButton* icon = cell->iconButton();
    // A segment conflict takes the place of the platform icon. The button is enabled only in this
    // case, so a press on it means a request for help.
    if (member->businessInfo().segmentConflict) {
        icon->setEnabled(true);
        icon->setHidden(false);
        // An offset of 40 is enough for the cell to put the icon before the address; without an
        // icon the text starts at 16.
        cell->ipLabelLeftConstraint = 40;
    } else {
        icon->setEnabled(false);
        const QString image = platformImageNameForType(VpnIntegerOfText(member->platform_type));
        if (!image.isEmpty()) {
            // The platform picture is set for the disabled state only, so the conflict picture
            // from the cell's constructor is still there when a reused cell needs it.
            icon->setImage(UIImage::imageNamed(image, QSizeF(16, 16)), UIControlStateDisabled);
            icon->setHidden(false);
            cell->ipLabelLeftConstraint = 40;
        } else {
            icon->setHidden(true);
            cell->ipLabelLeftConstraint = 16;
        }
    }
    // The left offset is a plain field and triggers nothing, so the layout has to be asked for
    // here.
    cell->layoutSubviews();
}

void RuzMemberMemberViewController::configureConnectTypeCell(UITableViewCell* base, const NSIndexPath& indexPath)
{
    auto* cell = static_cast<RuzMemberDetailCell*>(base);
    const VpnMemberRef member = memberOfSection(indexPath.section);
    cell->title->setText(DetailText("CONNECT_TYPE"));
    if (!member) return;
    if (DetailIsDirect(VpnIntegerOfText(member->connect_type))) {
        cell->value->setText(DetailText("CONNECT_TYPE_P2P"));
        return;
    }
    cell->value->setText(DetailText("RUZ_DETAIL_TRAN_MODE_CONSTRAINT"));
    // A forced relay has nothing to explain: no question mark, no bubble.
    if (DetailTrueText(member->force_forward)) return;
    auto* icon = new UIImageView(UIImage::imageNamed("question", QSizeF(14, 14)));
    icon->setObjectName(indexPath.section == 1 ? "questionIcon:twin" : "questionIcon");
    icon->resize(14, 14);
    cell->setAccessoryView(icon);
    // Each section's bubble is anchored at the icon of the row shown now,
    // armed on the next turn, once the row is in the window.
    const bool twin = indexPath.section == 1;
    QPointer<UIImageView>& anchor = twin ? questionIcon_twin_ : questionIcon_;
    // While the section's anchor icon is alive it is kept. The weak pointer turns null when that
    // icon is destroyed, so a rebuilt row can arm a bubble again.
    if (anchor) return;
    anchor = icon;
    QPointer<RuzMemberMemberViewController> self(this);
    QPointer<UIImageView> armed(icon);
    const uint64_t generation = generation_;
    MainQueue::Async([self, armed, twin, generation] {
        if (!self || !armed || self->generation_ != generation) return;
        // By the time this runs the row may have been rebuilt or scrolled away, so the icon must
        // still be the section's anchor and sit in a window.
        if ((twin ? self->questionIcon_twin_ : self->questionIcon_) != armed || !armed->window()) return;
        if (twin) {
            self->setupHoverBubble_twin();
        } else {
            self->setupHoverBubble();
        }
    });
}

void RuzMemberMemberViewController::didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath)
{
    // The pause after an action holds for every way a selection arrives.
    if (tableView && !tableView->isUserInteractionEnabled()) return;
    // The address row acts through its own buttons, not through selection.
    if (indexPath.row == 0) return;
    const std::string key = keyAt(indexPath.section, indexPath.row);
    if (key == "childDevice") {
        RUZAnalyticsManager::shared()->sensorsClickScreen(kScreen, "成员列表_查看子设备", "");
        auto* list = new RuzMemberchildListViewController(childMembers_, this);
        // The presentation is over the page and the list's background is translucent, so the page
        // stays visible, dimmed, behind it.
        list->modalPresentationStyle = kPresentationOverFullScreen;
        if (auto* v = qobject_cast<UIView*>(list->view())) v->setBackgroundColor(QColor(0, 0, 0, 153));
        presentViewController(list, false);
        return;
    }
    // "<key>Click:" of the delegate; of the row keys only the file share has one.
    using Action = void (VpnMemberDetailDelegate::*)(const VpnMemberRef&);
    static const std::map<std::string, Action> kActions = {
        {"memberEnterShare", &VpnMemberDetailDelegate::memberEnterShareClick},
    };
    const auto it = kActions.find(key);
    VpnMemberDetailDelegate* d = detailDelegate();
    const VpnMemberRef member = memberOfSection(indexPath.section);
    // Rows without an action, such as type or role, leave here and so do not start the pause
    // below.
    if (it == kActions.end() || !d || !member) return;
    (d->*(it->second))(member);
    // The action runs code outside the page, so the table is tested again before it is touched.
    if (!tableview_) return;
    tableview_->setUserInteractionEnabled(false);
    QPointer<UITableView> table(tableview_);
    // The table is held weakly: it may be gone when the pause ends. Until then the test at the top
    // of this method turns further selections away.
    MainQueue::After(kSelectionPauseMs, [table] {
        if (table) table->setUserInteractionEnabled(true);
    });
}

void RuzMemberMemberViewController::checkChildButtonClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kScreen, "成员列表_PING", "");
    if (!member_) return;
    const VpnMemberBusinessInfo& info = member_->businessInfo();
    const VpnMemberRef twin = info.twinPlate();
    // The same conditions as for the twin section: when both members are up the user chooses which
    // one to test, otherwise the main member is tested directly.
    if (twin && !info.twinPlate_mac.empty() && VpnIntegerOfText(twin->status()) == 1 &&
        VpnIntegerOfText(member_->status()) == 1) {
        QPointer<RuzMemberMemberViewController> self(this);
        RuzIcmpCardFactory::shared()->presentIcmpTestChooser(this, member_, twin, [self](const VpnMemberRef& chosen) {
            if (self) self->icmpTestChooseViewController(chosen);
        });
        return;
    }
    if (auto* d = detailDelegate()) d->pingClick(member_);
}

void RuzMemberMemberViewController::icmpTestChooseViewController(const VpnMemberRef& member)
{
    // A null choice starts no test.
    if (auto* d = detailDelegate(); d && member) d->pingClick(member);
}

void RuzMemberMemberViewController::copyButtonClick(RuzMemberIPCell* cell)
{
    if (!cell || !tableview_) return;
    // The cell's place is looked up at the press, because a reused cell can have moved between
    // sections; the section then decides whose address is copied.
    const auto path = tableview_->indexPathForCell(cell);
    if (!path) return;
    const VpnMemberRef member = memberOfSection(path->section);
    if (auto* d = detailDelegate(); d && member) d->copyIPClick(member);
}

void RuzMemberMemberViewController::segmentConflictButtonClick(RuzMemberIPCell*)
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kScreen, "成员列表_ip冲突_查看帮助", "");
    if (auto* d = detailDelegate()) d->segmentConflictButtonClick();
}

void RuzMemberMemberViewController::copyButtonClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kScreen, "成员列表_拷贝ip", "");
    if (auto* d = detailDelegate(); d && member_) d->copyIPClick(member_);
}

void RuzMemberMemberViewController::segmentConflictButtonClick()
{
    segmentConflictButtonClick(nullptr);
}

void RuzMemberMemberViewController::setupHoverBubble()
{
    armBubble(false);
}

void RuzMemberMemberViewController::setupHoverBubble_twin()
{
    armBubble(true);
}

void RuzMemberMemberViewController::armBubble(bool twin)
{
    // The old bubble goes first, and its content is detached and kept for the new one. If the icon
    // turns out not to be visible, the section is left without a bubble.
    removeBubble(twin);
    QPointer<CustomPositionBubbleView>& bubble = twin ? bubbleView_twin_ : bubbleView_;
    QPointer<QWidget>& content = twin ? bubbleContnetView_twin_ : bubbleContnetView_;
    UIImageView* icon = twin ? questionIcon_twin_ : questionIcon_;
    if (!icon || !icon->window() || !icon->isVisible()) return;
    if (!content) content = createBubbleContentView();
    auto* b = new CustomPositionBubbleView;
    b->setObjectName(twin ? "memberDetailBubble:twin" : "memberDetailBubble");
    b->showOverlay = false;
    b->showShadow = true;
    b->showArrow = true;
    b->bubbleBackgroundColor = QColor(41, 41, 41);
    bubble = b;
    if (auto* label = content->findChild<RuzTapLabel*>()) {
        // A tap on the help closes the bubble it was tapped in.
        QPointer<RuzMemberMemberViewController> self(this);
        // Replaces the tap block set when the content was made, since that one does not know its
        // section. openHelpURL closes the main section's bubble itself; the explicit dismissal is
        // what closes the twin's.
        label->tapped = [self, twin] {
            if (!self) return;
            self->openHelpURL();
            self->dismissBubble(twin);
        };
    }
    // Comes last so that the appearance and the tap block are in place before the bubble is
    // attached to the icon.
    b->setupHoverBubbleWith(content, icon, BubbleDirection::left);
}

void RuzMemberMemberViewController::removeBubble(bool twin)
{
    QPointer<CustomPositionBubbleView>& bubble = twin ? bubbleView_twin_ : bubbleView_;
    QPointer<QWidget>& content = twin ? bubbleContnetView_twin_ : bubbleContnetView_;
    if (!bubble) return;
    // The content is kept for the next bubble of this section.
    if (content && bubble->isAncestorOf(content)) {
        // Qt deletes children with their parent, so the content must leave the bubble before the
        // bubble goes. It is hidden first because a widget without a parent becomes a window of
        // its own.
        content->hide();
        content->setParent(nullptr);
    }
    bubble->hide();
    bubble->setParent(nullptr);
    // Deletion waits for the event loop, as this can be reached while the bubble is still handling
    // an event. The pointer is cleared now so that a new bubble can take the slot at once.
    bubble->deleteLater();
    bubble = nullptr;
}

void RuzMemberMemberViewController::dismissBubble(bool twin)
{
    CustomPositionBubbleView* b = twin ? bubbleView_twin_ : bubbleView_;
    // Unlike removeBubble, this asks the bubble to close and leaves the section's pointer and
    // content alone.
    if (b) b->dismissBubble();
}

QWidget* RuzMemberMemberViewController::createBubbleContentView()
{
    // Made without a parent: the bubble takes it in when armed, and the page's destructor deletes
    // it if it is detached at the end.
    auto* content = new UIView;
    content->setObjectName("memberDetailBubbleContent");
    content->setAttribute(Qt::WA_TranslucentBackground);
    const QString text = DetailText("RUZ_P2P_CONNECTION_HELP_TEXT");
    NSAttributedString rich(text, UIFont::systemFontOfSize(13), DetailWhiteAt(0.6));
    rich.paragraphStyle().lineSpacing = 6;
    const QString help = DetailText("CHECK_HELP");
    // The link is found by searching the localized text for the help phrase. If the phrase is
    // empty or does not occur, no part is styled as a link, but a tap on the label still opens the
    // help.
    const qsizetype at = help.isEmpty() ? -1 : text.indexOf(help);
    if (at >= 0) {
        QTextCharFormat link;
        link.setForeground(QColor(55, 115, 245));
        link.setFontUnderline(true);
        rich.addAttributes(link, int(at), int(help.size()));
    }
    auto* label = new RuzTapLabel(QRectF(12, 12, 256, 100), content);
    label->setObjectName("memberDetailBubbleText");
    label->setNumberOfLines(0);
    label->setAttributedText(rich);
    // The width is fixed at 256 and the height is left practically open, so the result is the
    // height of the wrapped text.
    const QSizeF fit = label->sizeThatFits(QSizeF(256, 10000));
    label->setFrame(QRectF(12, 12, 256, std::ceil(fit.height())));
    // The 24 is the 12-point margin above and below: a fitted height of 83.2 gives a label of 84
    // and a content height of 108.
    content->resize(kBubbleWidth, int(std::ceil(fit.height())) + 24);
    QPointer<RuzMemberMemberViewController> self(this);
    label->tapped = [self] {
        if (self) self->openHelpURL();
    };
    return content;
}

void RuzMemberMemberViewController::openHelpURL()
{
    // The completion captures nothing from the page, so the link still opens if the page is gone
    // when the answer comes. A missing or empty address opens nothing.
    RuzMemberDetailServices::shared()->getShortLinkURL(kHelpShortLink, [](const std::optional<std::string>& url) {
        if (url && !url->empty()) RuzMemberDetailServices::shared()->openInExternalBrowser(*url);
    });
    // The bubble closes at once, without waiting for the address.
    if (bubbleView_) bubbleView_->dismissBubble();
}

QString RuzMemberMemberViewController::platformImageNameForType(int64_t type)
{
    static const char* const kImages[] = {"win", "linux", "android", "IOS", "OX"};
    // Types count from 1, so 1 gives \"win\" and 5 gives \"OX\". Any other value, 0 included,
    // gives an empty name, and the address row then hides its icon.
    return type >= 1 && type <= 5 ? QString(kImages[type - 1]) : QString();
}

QString RuzMemberMemberViewController::memberTypeKey(int64_t devType)
{
    static const char* const kKeys[] = {"RUZ_DETAIL_MEMBER_HARDWARE", "RUZ_DETAIL_MEMBER_VISIT",
                                        "RUZ_DETAIL_MEMBER_SERVICE"};
    // The type is the index itself: 0 gives the hardware key, in line with the tests for 0
    // elsewhere on the page, and 3 gives an empty string.
    return devType >= 0 && devType <= 2 ? QString(kKeys[devType]) : QString();
}

QString RuzMemberMemberViewController::memberRoleKey(int64_t type)
{
    static const char* const kKeys[] = {"RUZ_DETAIL_MEMBER_NORMAL", "RUZ_DETAIL_MEMBER_CENTER",
                                        "RUZ_DETAIL_MEMBER_GROUP"};
    // Works like memberTypeKey, with 0 to 2 as the valid range; the range test keeps a number from
    // outside from reading past the array.
    return type >= 0 && type <= 2 ? QString(kKeys[type]) : QString();
}
