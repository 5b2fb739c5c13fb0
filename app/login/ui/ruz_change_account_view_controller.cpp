/*
 * Lists the remembered accounts in a panel and runs switching, deleting and adding through the
 * shared LogonScreenAccounts and LogonScreenService. _reloadData copies the account list into
 * dataSource_ and builds a cell for each entry; the cell's row number leads back to the entry,
 * through its selected closure to didSelectRow and through the delegate to _deleteClick. Those two
 * and addAccountClick ask through confirm, which hides the panel while the alert is up. The
 * closures hold the sheet by QPointer, because it may be gone when an alert or the preparation for
 * a switch finishes.
 */
#include "app/login/ui/ruz_change_account_view_controller.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStandardItemModel>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/login/ui/logon_screen_seams.h"
#include "app/login/ui/logon_ui_common.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/theme/ui_image.h"
#include "app/widgets/ui_hover_gesture_recognizer.h"

using namespace logonui;

namespace {
constexpr const char* kTag = "[RuzChangeAccountViewController]";
QColor Blue(double alpha) { return QColor::fromRgbF(55 / 255.0, 115 / 255.0, 245 / 255.0, alpha); }
}  // namespace

// ---- cell ----

RuzChangeAccountCell::RuzChangeAccountCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("RuzChangeAccountCell");
    setCursor(Qt::PointingHandCursor);
    contentBG_ = new UIView(this);
    contentBG_->setObjectName("contentBG");
    contentBG_->layer()->setCornerRadius(8);
    contentBG_->setBackgroundColor(QColor(18, 18, 18));
    contentBG_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    leftImage_ = new UIImageView(contentBG_);
    leftImage_->setObjectName("leftImage");
    titleLabel_ = new UILabel(contentBG_);
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setFont(SystemFont(15, true));
    subTitleLabel_ = new UILabel(contentBG_);
    subTitleLabel_->setObjectName("subTitleLabel");
    subTitleLabel_->setFont(SystemFont(12));
    blueTag_ = new UIImageView(UIImage::imageNamed("change_account_current", QSizeF(20, 20), 2), contentBG_);
    blueTag_->setObjectName("blueTag");
    rigmtButton_ = new UIButton(contentBG_);
    rigmtButton_->setObjectName("rigmtButton");
    rigmtButton_->setImage(UIImage::imageNamed("close_gray", QSizeF(16, 16), 2));
    rigmtButton_->addTarget([this](UIButton*) { click(); });
    // Images and labels let the mouse through to contentBG_, so hovering works over the whole row.
    // The button is left out of the list because it takes its own clicks.
    for (QWidget* w : {static_cast<QWidget*>(leftImage_), static_cast<QWidget*>(titleLabel_),
                       static_cast<QWidget*>(subTitleLabel_), static_cast<QWidget*>(blueTag_)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    (new UIHoverGestureRecognizer([this](UIHoverGestureRecognizer* r) { hover(r); }))->addToView(contentBG_);
    // Gives a new cell a defined look, with the button shown and the tag hidden, until _reloadData
    // knows whether it is the current account.
    setCurrentCell(false);
}

void RuzChangeAccountCell::resizeEvent(QResizeEvent*)
{
    // A cell of 424 x 80 gets a 384 x 72 background, labels 264 wide (384 - 68 - 52), the tag at x
    // 348 and the button at x 344. Tag and button overlap on purpose: setCurrentCell shows one of
    // them at a time.
    contentBG_->setGeometry(20, 4, width() - 40, height() - 8);
    const int w = contentBG_->width(), h = contentBG_->height();
    leftImage_->setGeometry(16, (h - 40) / 2, 40, 40);
    titleLabel_->setGeometry(68, 14, w - 68 - 52, 22);
    subTitleLabel_->setGeometry(68, 40, w - 68 - 52, 18);
    blueTag_->setGeometry(w - 36, (h - 20) / 2, 20, 20);
    rigmtButton_->setGeometry(w - 40, (h - 28) / 2, 28, 28);
}

void RuzChangeAccountCell::setCurrentCell(bool current)
{
    currentCell_ = current;
    blueTag_->setHidden(!current);
    // The current account's row offers no delete button; its place goes to the tag.
    rigmtButton_->setHidden(current);
    contentBG_->setBackgroundColor(current ? Blue(0.16) : QColor(41, 41, 41));
}

void RuzChangeAccountCell::hover(UIHoverGestureRecognizer* r)
{
    if (r->state() == UIGestureRecognizer::kBegan)
        contentBG_->setBackgroundColor(currentCell_ ? Blue(0.25) : White(0.06));
    else if (r->state() == UIGestureRecognizer::kEnded)
        contentBG_->setBackgroundColor(currentCell_ ? Blue(0.16) : QColor(41, 41, 41));
}

void RuzChangeAccountCell::click()
{
    if (delegate) delegate->rightButtonClick(this);
}

void RuzChangeAccountCell::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the cell before release selects nothing. The whole cell counts,
    // including the margin around contentBG_.
    if (rect().contains(event->position().toPoint()) && selected) selected();
}

// ---- sheet ----

RuzChangeAccountViewController::RuzChangeAccountViewController(QObject* parent) : RuzBaseViewController(parent)
{
    modalPresentationStyle = kPresentationOverFullScreen;
}

void RuzChangeAccountViewController::loadView()
{
    auto* v = new UIView;
    v->setObjectName("RuzChangeAccountViewController");
    // The screen below stays visible through this dimming, which is also why confirm can ask for
    // an alert with a clear backdrop.
    v->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6f));
    setView(v);
}

void RuzChangeAccountViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    // Has to come first: _reloadData uses the table, its model and the add button without checking
    // them.
    setupSubviews();
    _reloadData();
}

void RuzChangeAccountViewController::setupSubviews()
{
    QPointer<RuzChangeAccountViewController> self(this);
    contentBackground_ = new UIView(view());
    contentBackground_->setObjectName("contentBackground");
    contentBackground_->layer()->setCornerRadius(4);
    contentBackground_->setBackgroundColor(QColor(31, 31, 31));
    titleLabel_ = new UILabel(QRectF(20, 20, kPanelWidth - 80, 24), contentBackground_);
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setFont(SystemFont(16, true));
    titleLabel_->setTextColor(White(0.8));
    titleLabel_->setText(L("RUZ_CHANGEACCOUNT_SHEET_TITLE"));
    closeButton_ = new UIButton(QRectF(kPanelWidth - 44, 16, 28, 28), contentBackground_);
    closeButton_->setObjectName("closeButton");
    closeButton_->setImage(UIImage::imageNamed("close_gray", QSizeF(16, 16), 2));
    closeButton_->setCursor(Qt::PointingHandCursor);
    closeButton_->addTarget([self](UIButton*) {
        if (self) self->closeButtonClick();
    });

    // Also fills in model_, which supplies the rows that the cells are later attached to.
    QTableView* t = MakeRowTable(contentBackground_, "tableView", "transparent", &model_);
    tableView_ = t;

    footer_ = new QWidget(contentBackground_);
    footer_->setObjectName("footer");
    footer_->resize(384, 84);
    addAccountBtn_ = new UIButton(footer_);
    addAccountBtn_->setObjectName("addAccountBtn");
    addAccountBtn_->setFont(SystemFont(14));
    addAccountBtn_->setTitleColor(QColor(55, 115, 245));
    addAccountBtn_->setTitleColor(QColor(64, 128, 255), UIControlStateDisabled);
    addAccountBtn_->setTitle(L("RUZ_CHANGEACCOUNT_ACTION_ADDACCOUNT"));
    addAccountBtn_->setCursor(Qt::PointingHandCursor);
    // The button is only as wide as its title plus 8, so the empty rest of the footer doesn't
    // react to clicks. Font and title must be set before this measurement.
    const int w = QFontMetrics(addAccountBtn_->font()).horizontalAdvance(addAccountBtn_->currentTitle()) + 8;
    addAccountBtn_->setGeometry(20, 12, w, 22);
    addAccountBtn_->addTarget([self](UIButton*) {
        if (self) self->addAccountClick();
    });
}

void RuzChangeAccountViewController::layoutPanel()
{
    const int rows = int(dataSource_.size());
    const int tableH = rows * kRowHeight;
    // isHidden() reads the button's own flag, so it is right even before the sheet is on screen;
    // isVisible() would be false then.
    const int footerH = addAccountBtn_->isHidden() ? 20 : 84;
    const int h = 60 + tableH + footerH;
    // Centres the panel in a sheet of 800 x 548. Two accounts give 60 + 160 + 84 = 304, placed at
    // x 188, y 122; three hide the add button and give 60 + 240 + 20 = 320 at y 114. The footer
    // keeps its 84 and the panel cuts off what sticks out.
    contentBackground_->setGeometry((800 - kPanelWidth) / 2, (548 - h) / 2, kPanelWidth, h);
    tableView_->setGeometry(0, 60, kPanelWidth, tableH);
    footer_->setGeometry(0, 60 + tableH, kPanelWidth, 84);
}

bool RuzChangeAccountViewController::_currentAccount(const RuzAccLogonModel& model) const
{
    RuzAccLogonModelPtr held = LogonScreenAccounts::shared()->logonModel();
    // Accounts are matched by name alone. With no logon model held, no row is current, so each one
    // can be picked and shows its delete button.
    return held && model.accountName == held->accountName;
}

RuzChangeAccountCell* RuzChangeAccountViewController::cellAt(int row) const
{
    // Asking before the view is loaded, or for a row outside the list, gives null. The table check
    // comes first because model_ is set together with the table.
    if (!tableView_ || row < 0 || row >= model_->rowCount()) return nullptr;
    return qobject_cast<RuzChangeAccountCell*>(tableView_->indexWidget(model_->index(row, 0)));
}

void RuzChangeAccountViewController::_reloadData()
{
    dataSource_ = LogonScreenAccounts::shared()->cacheAccounts();
    // Two remembered accounts still leave room for another; from three on the button goes.
    // layoutPanel reads this flag, so it has to run after this line.
    addAccountBtn_->setHidden(dataSource_.size() > 2);
    // clear() drops rows and columns alike, so both counts are set again before index() can give
    // valid cells. Rebuilding all the rows keeps each cell's number equal to its place in
    // dataSource_, which a deletion shifts.
    model_->clear();
    model_->setColumnCount(1);
    model_->setRowCount(int(dataSource_.size()));
    QPointer<RuzChangeAccountViewController> self(this);
    for (int i = 0; i < int(dataSource_.size()); ++i) {
        const RuzAccLogonModel& m = *dataSource_[i];
        auto* cell = new RuzChangeAccountCell;
        // Each row is named after its account, so a row can be found by it.
        cell->setObjectName(Q("changeAccountCell_" + m.accountName));
        cell->row = i;
        cell->delegate = this;
        // Type 1 gets the zovo picture and label; any other type is shown as uid.
        const bool zovo = m.accountType() == 1;
        cell->leftImage()->setImage(UIImage::imageNamed(zovo ? "choose_avater_zovo" : "choose_avater_uid",
                                                        QSizeF(40, 40), 2));
        cell->titleLabel()->setTextColor(White(0.8));
        cell->subTitleLabel()->setTextColor(White(0.4));
        cell->subTitleLabel()->setText(L(zovo ? "CHOOSE_ACCOUNT_TYPE_ZOVO" : "CHOOSE_ACCOUNT_TYPE_UID") +
                                       Q(m.accountName));
        cell->titleLabel()->setText(m.networkName.empty() ? L("NETWORK_EMPTY")
                                                          : Fill("%@: %@", {L("NETWORK_NAME"), Q(m.networkName)}));
        cell->setCurrentCell(_currentAccount(m));
        cell->selected = [self, i] {
            if (self) self->didSelectRow(i);
        };
        // The table takes ownership of the cell here.
        tableView_->setIndexWidget(model_->index(i, 0), cell);
        tableView_->setRowHeight(i, kRowHeight);
    }
    layoutPanel();
}

void RuzChangeAccountViewController::click(const std::string& element)
{
    // The screen name is fixed and the third argument stays empty. Callers pass the action, and
    // add a suffix once the user has answered the question.
    RUZAnalyticsManager::shared()->sensorsClickScreen("导航栏", element, "");
}

void RuzChangeAccountViewController::confirm(const QString& title, const QString& message, bool clearBackdrop,
                                             std::function<void()> yes, std::function<void()> no)
{
    // The panel makes way for the alert. A no brings it back here, before the caller's no runs;
    // after a yes it stays hidden, since the progress display may follow, and the caller's yes has
    // to show it again.
    contentBackground_->setHidden(true);
    QPointer<RuzChangeAccountViewController> self(this);
    auto showPanel = [self] {
        if (self && self->contentBackground_) self->contentBackground_->setHidden(false);
    };
    RuzAlert* alert = RuzAlert::alertWithViewController(
        this, QImage(), title, message, QString(), L("ALERT_CANCEL"), L("ALERT_SURE"),
        [yes](bool) {
            if (yes) yes();
        },
        [showPanel, no] {
            showPanel();
            if (no) no();
        });
    // The sheet dims the window already.
    if (alert && clearBackdrop) alert->setBackdropColor(Qt::transparent);
}

void RuzChangeAccountViewController::didSelectRow(int row)
{
    click("切换账号_切换");
    // Comes after the click is recorded, so a tap that leads nowhere is still counted, as is one
    // on the current account.
    if (row < 0 || row >= int(dataSource_.size())) return;
    auto model = dataSource_[row];
    if (_currentAccount(*model)) return;
    auto accounts = LogonScreenAccounts::shared();
    auto service = LogonScreenService::shared();
    // The devops wording needs both conditions: devops members present and a VPN status of 2.
    // Otherwise the plain question is asked.
    const bool devops = accounts->hasDevopsMembers() && service->getVpnConnectStatus() == 2;
    const QString message = Fill(L(devops ? "DEVOP_CHANGE_ACCOUNT" : "RUZ_CHANGEACCOUNT_ACTION_CHANGE"),
                                 {Q(model->accountName)});
    QPointer<RuzChangeAccountViewController> self(this);
    // The callbacks carry the name, not the row, because the list may have been reloaded by the
    // time the user answers.
    const std::string name = model->accountName;
    confirm(
        L("RUZ_CHANGEACCOUNT_TITLE"), message, true,
        [self, name] {
            if (!self) return;
            RuzLogManager::Info(std::string(kTag) + " L" + std::to_string(__LINE__) + " 确认切换账号 target=" +
                                (name.empty() ? std::string("-") : name));
            self->showProgressWithMessage(L("RELOGIN_MESSAGE"));
            LogonScreenService::shared()->prepareForAccountSwitchWithComplete([self, name] {
                // Runs before the check on self: once the preparation is done, the switch goes
                // through even if the sheet has been closed meanwhile. Only the progress display,
                // the panel and the click record depend on the sheet.
                LogonScreenAccounts::shared()->logonWithChangeAccount(name, nullptr);
                if (!self) return;
                self->hideProgress();
                if (self->contentBackground_) self->contentBackground_->setHidden(false);
                self->click("切换账号_切换_确认");
            });
        },
        [self] {
            if (self) self->click("切换账号_切换_取消");
        });
}

void RuzChangeAccountViewController::rightButtonClick(RuzChangeAccountCell* cell)
{
    if (cell) _deleteClick(cell->row);
}

void RuzChangeAccountViewController::_deleteClick(int row)
{
    click("切换账号_删除");
    if (row < 0 || row >= int(dataSource_.size())) return;
    auto model = dataSource_[row];
    const std::string name = model->accountName;
    // Decided when the question is asked, not when it is answered.
    const bool current = _currentAccount(*model);
    QPointer<RuzChangeAccountViewController> self(this);
    confirm(
        L("RUZ_CHANGEACCOUNT_ACTION_DELETE"), Fill(L("RUZ_CHANGEACCOUNT_ACTION_DELETE_CONTENT"), {Q(name)}), false,
        [self, name, current] {
            auto accounts = LogonScreenAccounts::shared();
            if (current) {
                // The account in use is logged out before its entry is deleted, and the list is
                // not reloaded on this path. Any other account is just deleted, and the reload
                // renumbers the remaining rows. Both deletions happen even when the sheet is
                // already gone.
                accounts->logoutWithCleanCache(true);
                accounts->deleteAccount(name);
            } else {
                accounts->deleteAccount(name);
                if (self) self->_reloadData();
            }
            if (!self) return;
            if (self->contentBackground_) self->contentBackground_->setHidden(false);
            self->click("切换账号_删除_确认");
        },
        [self] {
            if (self) self->click("切换账号_删除_取消");
        });
}

void RuzChangeAccountViewController::addAccountClick()
{
    click("切换账号_添加");
    // Same test as in didSelectRow, with the texts for adding an account.
    const bool devops =
        LogonScreenAccounts::shared()->hasDevopsMembers() && LogonScreenService::shared()->getVpnConnectStatus() == 2;
    QPointer<RuzChangeAccountViewController> self(this);
    confirm(
        L("RUZ_CHANGEACCOUNT_ACTION_ADDACCOUNT_TITLE"),
        L(devops ? "NETWORK_VPN_DEVOPS_ADDACCOUNT" : "RUZ_CHANGEACCOUNT_ACTION_ADDACCOUNT_CONTENT"), false,
        [self] {
            if (!self) return;
            RuzLogManager::Info(std::string(kTag) + " L" + std::to_string(__LINE__) + " 确认添加新账号");
            self->showProgressWithMessage(L("RELOGIN_MESSAGE"));
            LogonScreenService::shared()->prepareForAccountSwitchWithComplete([self] {
                // Adding an account means logging out after the same preparation as a switch, with
                // no target name. As there, it doesn't depend on the sheet still being open.
                LogonScreenAccounts::shared()->logout();
                if (!self) return;
                self->hideProgress();
                if (self->contentBackground_) self->contentBackground_->setHidden(false);
                self->click("切换账号_添加_确定");
            });
        },
        [self] {
            if (self) self->click("切换账号_添加_取消");
        });
}

void RuzChangeAccountViewController::closeButtonClick()
{
    click("切换账号_关闭");
    // Stays last, so that nothing touches the sheet after it has been handed over for dismissal.
    DismissAndRelease(this, true);
}
