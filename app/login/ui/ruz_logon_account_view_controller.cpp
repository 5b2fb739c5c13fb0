/*
 * Runs the logon form in three input modes: account and password, mobile number and code, or one
 * enterprise code. setupSubviews builds the input containers and the footer; setLogonType then
 * stores the mode and has reloadTable move the matching containers into new table cells above the
 * footer. refreshForCurrentRegion returns to a starting form: cleared, prefilled from a remembered
 * account, then configured. loginButtonAction passes its guards and sends one request per mode;
 * progress returns through the account state notification, failures through the error line.
 * Configuration changes arrive by SettingsObserver and end in setSetting. Request callbacks that
 * touch the form hold it by QPointer.
 */
#include "app/login/ui/ruz_logon_account_view_controller.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QVariantAnimation>

#include <cmath>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/utils/ruz_login_verify.h"
#include "app/login/ruz_account_history_storage.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/ui/logon_screen_seams.h"
#include "app/login/ui/logon_ui_common.h"
#include "app/login/ui/ruz_logon_conflict_view_controller.h"
#include "app/login/ui/ruz_logon_user_auth_view_controller.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/async_load_button.h"
#include "app/widgets/countdown_button.h"
#include "app/widgets/dl_link_label.h"
#include "app/widgets/ruz_account_choose_alert.h"
#include "app/widgets/ruz_input_view.h"
#include "app/widgets/theme/ui_image.h"

using namespace logonui;

namespace {
constexpr const char* kTag = "[RuzLogonAccountViewController]";

// The log prefix ends in the caller's own line number, so callers pass __LINE__ from the place
// that logs.
std::string Tag(int line) { return std::string(kTag) + " L" + std::to_string(line) + " "; }

// Drops every plain space, inner ones included, so "12 34" becomes "1234". Other white space such
// as tabs stays. The argument is left as it was; the result is a copy.
QString Stripped(const QString& text)
{
    QString s = text;
    s.remove(' ');
    return s;
}

// The chooser's arrow: a chevron turned by `angle` radians.
QImage Chevron(double angle)
{
    // 40 pixels at a ratio of 2 give a 20 by 20 logical image, the size of the chooser button. The
    // ratio is set before the painter opens, so the coordinates below are logical ones and (10,
    // 10) is the centre.
    QImage img(QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(10, 10);
    // QPainter turns in degrees while callers pass radians: 0 leaves the chevron pointing down,
    // M_PI becomes 180 and points it up. The turn is about the centre because the translation
    // comes first.
    p.rotate(angle * 180.0 / M_PI);
    QPen pen(QColor::fromRgbF(1, 1, 1, 0.5f), 1.4);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    path.moveTo(-5, -2.5);
    path.lineTo(0, 2.5);
    path.lineTo(5, -2.5);
    p.drawPath(path);
    return img;
}

// A table cell's content view: hosts one input container.
class RowCell : public QWidget {
public:
    // A plain QWidget subclass does not paint a style sheet background by itself; this attribute
    // makes it do so.
    RowCell() { setAttribute(Qt::WA_StyledBackground); }
};

// Tab and Return of the five fields, reported to the form.
class FieldKeys : public QObject {
public:
    // The form is also the parent, so it owns the filter and the bare form_ pointer needs no null
    // check.
    explicit FieldKeys(RuzLogonAccountViewController* form) : QObject(form), form_(form) {}

protected:
    // Returning true consumes the key. Without that, Qt would do its own Tab focus step as well,
    // and the field would handle Return a second time. Events that are not key presses, and
    // watched objects that are not input views, pass through untouched.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        auto* field = qobject_cast<RuzInputView*>(watched);
        if (!field) return false;
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Shift+Tab takes the same path as Tab. The fields are linked in pairs, so forward and
            // back reach the same partner.
            form_->textFieldShouldChangeCharacters(field, "\t");
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            form_->textFieldShouldReturn(field);
            return true;
        }
        return false;
    }

private:
    RuzLogonAccountViewController* form_;
};
}  // namespace

// Passes configuration changes to the form without keeping it alive. The form pointer turns null
// when the form is deleted, and the button test keeps setSetting, which uses the footer's widgets
// unchecked, from running while they do not exist.
class RuzLogonAccountViewController::SettingsObserver : public RuzConfigurationDelegate {
public:
    explicit SettingsObserver(RuzLogonAccountViewController* form) : form_(form) {}
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model) override
    {
        if (form_ && form_->autoLogonButton()) form_->setSetting(model);
    }

private:
    QPointer<RuzLogonAccountViewController> form_;
};

RuzLogonAccountViewController::RuzLogonAccountViewController(QObject* parent) : RuzBaseViewController(parent) {}

RuzLogonAccountViewController::~RuzLogonAccountViewController()
{
    if (stateToken_) NotificationCenter::Default().RemoveObserver(stateToken_);
}

// Both values belong together: each call through the delegate in this class first tests the
// delegate and its owner object, so passing a null owner turns the delegate off.
void RuzLogonAccountViewController::setChoosedelegate(QObject* owner, RuzLogonAccountViewControllerdelegate* delegate)
{
    choosedelegateObject = owner;
    choosedelegate = delegate;
}

// Read anew on each call, so a changed configuration counts at once. With no model loaded the
// answer is false, meaning the public service.
bool RuzLogonAccountViewController::usePrivateDomain() const
{
    auto model = RuzConfigurationManager::defaultManager()->model();
    return model && model->usePrivateDomain();
}

void RuzLogonAccountViewController::loadView()
{
    auto* v = new UIView;
    v->setObjectName("RuzLogonAccountViewController");
    v->setBackgroundColor(QColor(31, 31, 31));
    v->resize(kWidth, kHeight);
    setView(v);
}

// Returns the inner frame, not the row. Callers that need the row, as reloadTable does, reach it
// through parentWidget(). The row has no parent yet; it gets one when reloadTable first places it.
RuzInputBackgroundView* RuzLogonAccountViewController::makeContainer(const char* name)
{
    // The row's container (the table's colour) and the input's frame in it.
    auto* row = new UIView;
    row->setObjectName(name);
    row->setBackgroundColor(QColor(31, 31, 31));
    row->resize(kWidth, kRowHeight);
    auto* frame = new RuzInputBackgroundView(row);
    frame->setObjectName(QString(name) + "_frame");
    frame->setGeometry(0, 0, kWidth, 40);
    return frame;
}

// The field sits 12 in from both sides, hence the width less 24. Callers that need room for a
// button at the right set the geometry again afterwards.
RuzInputView* RuzLogonAccountViewController::makeField(RuzInputBackgroundView* container, int tag,
                                                       const QString& placeholder)
{
    auto* f = new RuzInputView(container);
    f->setProperty("tag", tag);
    f->setPlaceholder(placeholder);
    f->setGeometry(12, 9, container->width() - 24, 22);
    return f;
}

void RuzLogonAccountViewController::buildContainers()
{
    auto* keys = new FieldKeys(this);
    keys->setObjectName("FieldKeys");

    RuzInputBackgroundView* account = makeContainer("accountNameView");
    accountNameView_ = qobject_cast<RuzInputBackgroundView*>(account);
    accountNameBackground_ = account;
    accountTextField_ = makeField(account, 0, L("ACCOUNT_LOGON_VIEW_CONTROLLER_ACCOUNT"));
    accountTextField_->setObjectName("accountTextField");
    accountChooseButton_ = new UIButton(account);
    accountChooseButton_->setObjectName("accountChooseButton");
    accountChooseButton_->setImage(Chevron(0));
    accountChooseButton_->setGeometry(kWidth - 12 - 20, 10, 20, 20);
    accountChooseButton_->setCursor(Qt::PointingHandCursor);
    // The click handlers below are kept by the widgets, so they hold the form weakly and do
    // nothing once it is gone.
    QPointer<RuzLogonAccountViewController> self(this);
    accountChooseButton_->addTarget([self](UIButton*) {
        if (self) self->accountChooseButtonClick();
    });

    RuzInputBackgroundView* password = makeContainer("passWordView");
    passWordView_ = password;
    passWordTextField_ = makeField(password, 1, L("ACCOUNT_LOGON_VIEW_CONTROLLER_PASS_WORD"));
    passWordTextField_->setObjectName("passWordTextField");
    passWordTextField_->setText("");
    passWordTextField_->setEchoMode(QLineEdit::Password);

    RuzInputBackgroundView* mobile = makeContainer("mobileView");
    mobileView_ = mobile;
    mobileTextField_ = makeField(mobile, 2, L("ACCOUNT_LOGON_VIEW_CONTROLLER_MOBILE_PLACEHOLDER"));
    mobileTextField_->setObjectName("mobileTextField");

    RuzInputBackgroundView* code = makeContainer("mobileCodeView");
    mobileCodeView_ = code;
    mobileCodeTextField_ = makeField(code, 3, L("ACCOUNT_LOGON_VIEW_CONTROLLER_MESSAGE_VERIFICATION_CODE"));
    mobileCodeTextField_->setObjectName("mobileCodeTextField");
    // The field stops at kWidth - 112 and the code button starts at kWidth - 108, which leaves a
    // gap of 4 between them.
    mobileCodeTextField_->setGeometry(12, 9, kWidth - 24 - 100, 22);
    mobileCodeButton_ = new RuzCountdownButton(code);
    mobileCodeButton_->setObjectName("mobileCodeButton");
    mobileCodeButton_->setGeometry(kWidth - 12 - 96, 8, 96, 24);
    mobileCodeButton_->setProperty("ruz_contentAlignment", int(Qt::AlignRight));
    RuzCountdownButton* codeButton = mobileCodeButton_;
    // After the button's own handler (connected when it was made).
    connect(codeButton, &QPushButton::clicked, this, [self, codeButton] {
        if (self) self->sendPhoneVerificationCodeButtonClickedAction(codeButton);
    });

    RuzInputBackgroundView* userauth = makeContainer("userauthView");
    userauthView_ = userauth;
    // The enterprise code stands alone in its mode and has a row height of its own. reloadTable
    // applies the same constant when it places the row, so the two must agree.
    userauth->parentWidget()->resize(kWidth, kUserAuthRowHeight);
    userauthTextField_ = makeField(userauth, 4, L("ACCOUNT_LOGON_VIEW_CONTROLLER_USERAUTH_PLACEHOLDER"));
    userauthTextField_->setObjectName("userauthTextField");

    for (RuzInputView* f : {accountTextField_.data(), passWordTextField_.data(), mobileTextField_.data(),
                            mobileCodeTextField_.data(), userauthTextField_.data()}) {
        // One filter object serves the five fields; it tells them apart by the watched object it
        // is handed.
        f->installEventFilter(keys);
        f->setFocusPolicy(Qt::StrongFocus);
    }
}

void RuzLogonAccountViewController::buildFooter()
{
    auto* foot = new QWidget;
    foot->setObjectName("footview");
    // A provisional height for two ordinary rows. reloadTable sets the real one from the rows it
    // has placed.
    foot->resize(kWidth, kHeight - 2 * kRowHeight);
    footview_ = foot;
    QPointer<RuzLogonAccountViewController> self(this);

    errorLabel_ = new DLLinkLabel(foot);
    errorLabel_->setObjectName("errorLabel");

    autoLogonButton_ = new UIButton(foot);
    autoLogonButton_->setObjectName("autoLogonButton");
    autoLogonButton_->setImage(UIImage::imageNamed("clickbox0_alert", QSizeF(12, 12), 2), UIControlStateNormal);
    autoLogonButton_->setImage(UIImage::imageNamed("clickbox1_alert", QSizeF(12, 12), 2), UIControlStateSelected);
    autoLogonButton_->addTarget([self](UIButton* b) {
        if (self) self->autoButtonClick(b);
    });

    regitsterButton_ = new UIButton(foot);
    regitsterButton_->setObjectName("regitsterButton");
    regitsterButton_->addTarget([self](UIButton*) {
        if (self) self->registerButtonClick();
    });
    forgetPwdButton_ = new UIButton(foot);
    forgetPwdButton_->setObjectName("forgetPwdButton");
    forgetPwdButton_->addTarget([self](UIButton*) {
        if (self) self->forgetPwdButtonClick();
    });
    for (UIButton* b : {regitsterButton_.data(), forgetPwdButton_.data()}) {
        b->setFont(SystemFont(12));
        b->setTitleColor(White(0.6));
        b->setTitleColor(White(0.8), UIControlStateHighlighted);
        b->setCursor(Qt::PointingHandCursor);
    }

    logonActionView_ = new AsyncLoadButton(foot);
    logonActionView_->setObjectName("logonActionView");

    logonChangeButton_ = new UIButton(foot);
    logonChangeButton_->setObjectName("logonChangeButton");
    logonChangeButton_->addTarget([self](UIButton*) {
        if (self) self->loginChange();
    });
    loginWXButton_ = new UIButton(foot);
    loginWXButton_->setObjectName("loginWXButton");
    loginWXButton_->setImage(UIImage::imageNamed("login_wechat", QSizeF(24, 24), 2));
    loginWXButton_->addTarget([self](UIButton*) {
        if (self) self->wxLoginAction();
    });
    logonAuthButton_ = new UIButton(foot);
    logonAuthButton_->setObjectName("logonAuthButton");
    logonAuthButton_->setImage(UIImage::imageNamed("login_userauth", QSizeF(24, 24), 2));
    logonAuthButton_->addTarget([self](UIButton*) {
        if (self) self->loginAuthButtonAction();
    });
    for (UIButton* b : {logonChangeButton_.data(), loginWXButton_.data(), logonAuthButton_.data()}) {
        b->setCursor(Qt::PointingHandCursor);
        // Half of the 36 button size used in layoutFooter, which makes the buttons round. Change
        // the two together.
        b->layer()->setCornerRadius(18);
        b->setBackgroundColor(White(0.06));
    }
}

// Sets the footer's fixed vertical positions and the widths that depend on titles. It has to run
// again after a title, a hidden flag or the button placement changes; setLogonType and setSetting
// both end with it.
void RuzLogonAccountViewController::layoutFooter()
{
    if (!footview_) return;
    // error line; automatic logon; the logon button; the links; the icons.
    errorLabel_->setGeometry(0, 0, kWidth, 18);
    // The extra 4 keeps the caption from being cut by rounding the fitted width down to an
    // integer. The cap keeps a long translation inside the form.
    const int autoW = std::min(kWidth, int(autoLogonButton_->sizeThatFits({}).width()) + 4);
    autoLogonButton_->setGeometry(0, 22, autoW, 20);
    logonActionView_->setGeometry(0, 50, kWidth, 40);
    const int registerW = int(regitsterButton_->sizeThatFits({}).width()) + 4;
    const int forgetW = int(forgetPwdButton_->sizeThatFits({}).width()) + 4;
    // Each link may take at most half the width, one from the left and one from the right edge, so
    // long translations cannot overlap.
    regitsterButton_->setGeometry(0, 96, std::min(registerW, kWidth / 2), 18);
    forgetPwdButton_->setGeometry(kWidth - std::min(forgetW, kWidth / 2), 96, std::min(forgetW, kWidth / 2), 18);
    // Two placements of the icons: all three centred (buttonCenter1), or the
    // enterprise entry alone (buttonCenter0, a private server).
    std::vector<UIButton*> shown;
    // The two values are only compared here, never used as positions. setSetting stores 750 and
    // 800 for the public service, which takes this branch, and 800 and 750 for a private server,
    // which takes the other.
    if (buttonCenter1_ > buttonCenter0_) {
        for (UIButton* b : {logonChangeButton_.data(), loginWXButton_.data(), logonAuthButton_.data()})
            if (!b->isHidden()) shown.push_back(b);
    } else {
        shown.push_back(logonAuthButton_);
    }
    const int size = 36, gap = 28;
    // Three icons need 3 * 36 + 2 * 28 = 164, two need 100 and one needs 36. The row is then
    // centred by halving what is left of kWidth.
    const int total = int(shown.size()) * size + (int(shown.size()) - 1) * gap;
    int x = (kWidth - total) / 2;
    for (UIButton* b : shown) {
        b->setGeometry(x, 120, size, size);
        x += size + gap;
    }
}

// Places the account field alone, with its right edge accountPadding_ short of the form's edge.
// The padding comes from updateAccountChooseButtonVisibility, which calls this after changing it.
void RuzLogonAccountViewController::layoutAccountRow()
{
    if (!accountTextField_) return;
    accountTextField_->setGeometry(12, 9, kWidth - 12 - accountPadding_, 22);
}

// The subviews come first because the configuration observer and the state handler both work on
// them. The notification token is kept so that the destructor can remove the observer.
void RuzLogonAccountViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    setupSubviews();
    observer_ = std::make_shared<SettingsObserver>(this);
    RuzConfigurationManager::addObserver(observer_);
    QPointer<RuzLogonAccountViewController> self(this);
    stateToken_ = NotificationCenter::Default().AddObserver(RuzAccMgrAccountStateDidChangeNotification, nullptr,
                                                            [self](const Notification& n) {
                                                                if (self) self->_onAccountStateDidChange(n);
                                                            });
    // A logon may already be running when the view loads. Its change to state 1 was announced
    // before this form listened, so the spinner has to be set from the current state.
    if (LogonScreenAccounts::shared()->accountState() == 1) logonActionView_->setStatus(AsyncLoadButtonStatusLoading);
}

// Builds the widgets, then the table, and calls refreshForCurrentRegion last: that call reaches
// reloadTable and layoutFooter, which need the table, its model, the footer and the containers in
// place.
void RuzLogonAccountViewController::setupSubviews()
{
    buildContainers();
    buildFooter();
    const bool priv = usePrivateDomain();
    logonChangeButton_->setHidden(priv);
    loginWXButton_->setHidden(priv);

    errorLabel_->setStyleSheet("color: rgb(221, 58, 95);");
    QPalette pal = errorLabel_->palette();
    pal.setColor(QPalette::WindowText, QColor(221, 58, 95));
    errorLabel_->setPalette(pal);
    errorLabel_->setFont(SystemFont(12));

    QTableView* t = MakeRowTable(view(), "tableview", "rgb(31, 31, 31)", &model_);
    t->setGeometry(0, 0, kWidth, kHeight);
    tableview_ = t;
    // The footer follows the rows (outside the table, whose style sheet
    // would recolour the footer's texts).
    footview_->setParent(view());

    logonActionView_->setNormalTitle(L("ACCOUNT_LOGON_VIEW_CONTROLLER_LOGON"));
    logonActionView_->setStatus(AsyncLoadButtonStatusNormal);
    QPointer<RuzLogonAccountViewController> self(this);
    logonActionView_->click = [self] {
        if (self) self->loginButtonAction();
        return false;  // the account state drives the spinner
    };
    regitsterButton_->setTitle(L("REGISTER_NOW"));
    forgetPwdButton_->setTitle(L("FORGET_PASSWORD"));
    autoLogonButton_->setFont(SystemFont(12));
    autoLogonButton_->setTitleColor(White(0.4));
    autoLogonButton_->setTitleColor(White(0.4), UIControlStateSelected);
    autoLogonButton_->setTitle(Fill("  %@", {L("AUTOLOGON")}), UIControlStateNormal);
    autoLogonButton_->setTitle(Fill("  %@", {L("AUTOLOGON")}), UIControlStateSelected);
    refreshForCurrentRegion();
}

// Rebuilds the row identifiers from the current mode, in display order. An unlisted mode leaves
// the previous rows in the list. The reference is to a member, so the next call can change what an
// earlier caller still holds.
const QStringList& RuzLogonAccountViewController::dataSource()
{
    switch (logonType_) {
    case RuzLogonTypeMobile:
        dataSource_ = {"Cellid_account_mobile", "Cellid_account_code"};
        break;
    case RuzLogonTypeAccount:
        dataSource_ = {"Cellid_account_name", "Cellid_account_password"};
        break;
    case RuzLogonTypeAuthSource:
        dataSource_ = {"Cellid_user_auth"};
        break;
    default:
        break;
    }
    return dataSource_;
}

// Finds the container shown in a row by taking the cell's first child widget. The result is null
// for a row out of range, for a row without a cell and for an empty cell.
QWidget* RuzLogonAccountViewController::containerAt(int row) const
{
    if (!tableview_ || row < 0 || row >= model_->rowCount()) return nullptr;
    QWidget* cell = tableview_->indexWidget(model_->index(row, 0));
    if (!cell) return nullptr;
    for (QObject* c : cell->children())
        if (auto* w = qobject_cast<QWidget*>(c)) return w;
    return nullptr;
}

// Swaps the visible rows in three steps: take the containers out of the old cells, reset the
// model, then build new cells and move the wanted containers into them. Text typed into a field
// survives a change of mode because the containers are moved, not made again.
void RuzLogonAccountViewController::reloadTable()
{
    if (!tableview_) return;
    // The containers outlive the cells that show them.
    for (QWidget* row : {accountNameView_ ? accountNameView_->parentWidget() : nullptr,
                         passWordView_ ? passWordView_->parentWidget() : nullptr,
                         mobileView_ ? mobileView_->parentWidget() : nullptr,
                         mobileCodeView_ ? mobileCodeView_->parentWidget() : nullptr,
                         userauthView_ ? userauthView_->parentWidget() : nullptr}) {
        if (!row) continue;
        row->hide();
        // Must happen before the model is cleared. Clearing resets the table, which deletes its
        // cell widgets together with their children, and a container still inside would be lost
        // with its field.
        row->setParent(view());
    }
    const QStringList& rows = dataSource();
    const int height = logonType_ == RuzLogonTypeAuthSource ? kUserAuthRowHeight : kRowHeight;
    model_->clear();
    model_->setColumnCount(1);
    model_->setRowCount(int(rows.size()));
    int y = 0;
    for (int i = 0; i < int(rows.size()); ++i) {
        QWidget* container = nullptr;
        const QString& id = rows[i];
        // The identifiers are matched by text with those in dataSource(); a new row needs an entry
        // in both places. An identifier without a match would give an empty cell.
        if (id == "Cellid_account_name") container = accountNameView_->parentWidget();
        if (id == "Cellid_account_password") container = passWordView_->parentWidget();
        if (id == "Cellid_account_mobile") container = mobileView_->parentWidget();
        if (id == "Cellid_account_code") container = mobileCodeView_->parentWidget();
        if (id == "Cellid_user_auth") container = userauthView_->parentWidget();
        auto* cell = new RowCell;
        cell->setObjectName(id);
        if (container) {
            container->setParent(cell);
            container->setGeometry(0, 0, kWidth, height);
            // A widget is hidden when it gets a new parent, so it has to be shown again.
            // Containers that are not wanted in this mode stay hidden under the form's view.
            container->show();
        }
        // The table takes over the cell, and the container moves with it until the next reload
        // takes it out.
        tableview_->setIndexWidget(model_->index(i, 0), cell);
        tableview_->setRowHeight(i, height);
        y += height;
    }
    // The table shrinks to its rows and the footer gets the rest: two rows put the footer at 2 *
    // kRowHeight, the enterprise mode at kUserAuthRowHeight. raise() keeps the footer above the
    // table.
    tableview_->setGeometry(0, 0, kWidth, y);
    footview_->setGeometry(0, y, kWidth, kHeight - y);
    footview_->show();
    footview_->raise();
}

void RuzLogonAccountViewController::_cleanErrorMessage() { showError(QString()); }

void RuzLogonAccountViewController::showError(const QString& text)
{
    if (errorLabel_) errorLabel_->setText(text);
}

// The order matters. Fields are cleared before the prefill writes to them, and the configuration
// comes last because on a private server setSetting overrules the mode that the prefill has
// chosen.
void RuzLogonAccountViewController::refreshForCurrentRegion()
{
    RuzLogManager::Debug(Tag(__LINE__) + "区域切换，刷新登录页");
    _cleanErrorMessage();
    for (RuzInputView* f : {accountTextField_.data(), mobileTextField_.data(), userauthTextField_.data(),
                            passWordTextField_.data(), mobileCodeTextField_.data()})
        if (f) f->clear();
    setupInputModeForCurrentAccount();
    updateAccountChooseButtonVisibility();
    setSetting(RuzConfigurationManager::defaultManager()->model());
}

// Looks for an account to prefill from, in falling order: the model held in memory, the stored
// current account, the first entry of this region's history. A model is usable if it has an
// account name, a mobile number or an enterprise code. A stored account also becomes the held
// model; a history entry does not.
RuzAccLogonModelPtr RuzLogonAccountViewController::_effectiveDomesticPrefillModel()
{
    auto accounts = LogonScreenAccounts::shared();
    auto usable = [](const RuzAccLogonModel& m) {
        return !m.accountName.empty() || !m.mobile.empty() || !m.oauth_code.empty();
    };
    RuzAccLogonModelPtr held = accounts->logonModel();
    if (held && usable(*held)) return held;
    if (auto stored = RuzCurrentAccountStorage::loadCurrentAccount(); stored && usable(*stored)) {
        accounts->setLogonModel(stored);
        return stored;
    }
    auto history = RuzAccountHistoryStorage::accountsForCurrentRegion();
    if (!history.empty()) return history.front();
    // Can be null, or a model without identifiers. In the second case the caller still takes the
    // logon mode from it and fills in an empty text.
    return held;
}

// Picks the mode from the remembered account and fills that mode's identifier. Passwords and
// message codes are not prefilled here. With no model, or a type the form has no rows for, it
// falls back to account logon with empty fields.
void RuzLogonAccountViewController::setupInputModeForCurrentAccount()
{
    RuzAccLogonModelPtr m = _effectiveDomesticPrefillModel();
    if (!m) {
        RuzLogManager::Info(Tag(__LINE__) + "无历史账号，默认使用账号登录");
        setLogonType(RuzLogonTypeAccount);
        return;
    }
    const uint64_t type = m->logonType;
    const std::string typeText = std::to_string(type);
    auto configured = [&](int line) {
        RuzLogManager::Debug(Tag(line) + "配置输入方式，type=" + typeText + ", account=" + m->accountName);
    };
    switch (type) {
    case RuzLogonTypeMobile:
        configured(__LINE__);
        mobileTextField_->setText(Q(m->mobile));
        setLogonType(RuzLogonTypeMobile);
        break;
    case RuzLogonTypeAccount:
        configured(__LINE__);
        accountTextField_->setText(Q(m->accountName));
        setLogonType(RuzLogonTypeAccount);
        break;
    case RuzLogonTypeAuthSource:
        configured(__LINE__);
        userauthTextField_->setText(Q(m->oauth_code));
        setLogonType(RuzLogonTypeAuthSource);
        break;
    case RuzLogonTypeScan:
    case RuzLogonTypeQuick:
        configured(__LINE__);
        RuzLogManager::Debug(Tag(__LINE__) + "未知的国内登录类型 " + typeText + "，默认使用账号登录");
        setLogonType(RuzLogonTypeAccount);
        break;
    default:
        RuzLogManager::Info(Tag(__LINE__) + "当前历史登录类型 " + typeText + " 非国内登录类型，跳过预填充，默认使用账号登录");
        setLogonType(RuzLogonTypeAccount);
        break;
    }
}

// With no remembered names there is nothing to choose from, so the arrow disappears and the
// account field takes over its space.
void RuzLogonAccountViewController::updateAccountChooseButtonVisibility()
{
    const bool any = !RuzAccountHistoryStorage::accountNamesForCurrentRegion().empty();
    accountChooseButton_->setHidden(!any);
    accountPadding_ = any ? kChooserPadding : kPlainPadding;
    layoutAccountRow();
}

// The one place that changes the mode. logonType_ has to be stored before reloadTable runs, since
// dataSource() and the row height are derived from it. The footer is laid out last, after the
// hidden flags and titles are settled.
void RuzLogonAccountViewController::setLogonType(uint64_t type)
{
    logonType_ = type;
    _cleanErrorMessage();
    const bool priv = usePrivateDomain();
    switch (type) {
    case RuzLogonTypeMobile:
        // For this button, selected means account mode and unselected means mobile mode;
        // loginChange relies on that. The icon shows the mode a click leads to, not the current
        // one.
        logonChangeButton_->setSelected(false);
        logonChangeButton_->setImage(UIImage::imageNamed("login_account", QSizeF(24, 24), 2));
        logonActionView_->setNormalTitle(L("ACCOUNT_LOGON_VIEW_CONTROLLER_LOGON"));
        forgetPwdButton_->setHidden(true);
        regitsterButton_->setHidden(true);
        break;
    case RuzLogonTypeAccount:
        logonChangeButton_->setSelected(true);
        logonChangeButton_->setImage(UIImage::imageNamed("login_mobile", QSizeF(24, 24), 2));
        logonChangeButton_->setImage(UIImage::imageNamed("login_mobile", QSizeF(24, 24), 2), UIControlStateSelected);
        logonActionView_->setNormalTitle(L("ACCOUNT_LOGON_VIEW_CONTROLLER_LOGON"));
        forgetPwdButton_->setHidden(priv);
        regitsterButton_->setHidden(priv);
        break;
    // The change button keeps its selected flag here, so it still remembers which of the other two
    // modes was used last.
    case RuzLogonTypeAuthSource:
        logonActionView_->setNormalTitle(L("NEXT_STEP"));
        forgetPwdButton_->setHidden(true);
        regitsterButton_->setHidden(true);
        break;
    default:
        forgetPwdButton_->setHidden(true);
        regitsterButton_->setHidden(true);
        break;
    }
    reloadTable();
    layoutFooter();
}

// The argument is only stored; the values applied come from the manager's current model. A missing
// model counts as no automatic logon and no private server.
void RuzLogonAccountViewController::setSetting(const std::shared_ptr<RuzConfigurationModel>& setting)
{
    setting_ = setting;
    auto current = RuzConfigurationManager::defaultManager()->model();
    autoLogonButton_->setSelected(current && current->autoLogon());
    const bool priv = current && current->usePrivateDomain();
    if (priv) {
        for (UIButton* b : {logonChangeButton_.data(), loginWXButton_.data(), forgetPwdButton_.data(),
                            regitsterButton_.data()})
            b->setHidden(true);
        // Set before setLogonType, which already lays out the footer and would otherwise place the
        // icons by the old values.
        buttonCenter0_ = 800;
        buttonCenter1_ = 750;
        // A private server puts the form back to account rows each time the setting is applied,
        // whatever mode was shown before.
        setLogonType(RuzLogonTypeAccount);
        accountTextField_->setPlaceholder(L("ACCOUNT_LOGON_VIEW_CONTROLLER_ACCOUNT_PRIVATE"));
    } else {
        // The links for registering and for a forgotten password belong to account mode, so on the
        // public service they follow the mode and not just the configuration.
        const bool account = logonType_ == RuzLogonTypeAccount;
        forgetPwdButton_->setHidden(!account);
        regitsterButton_->setHidden(!account);
        logonChangeButton_->setHidden(false);
        loginWXButton_->setHidden(false);
        buttonCenter0_ = 750;
        buttonCenter1_ = 800;
        accountTextField_->setPlaceholder(L("ACCOUNT_LOGON_VIEW_CONTROLLER_ACCOUNT"));
    }
    layoutFooter();
    view()->update();
}

// Flips the flag first and derives the mode from it. Coming from the enterprise mode, this gives
// the opposite of the mode used before it: account, then enterprise, then a click here leads to
// mobile.
void RuzLogonAccountViewController::loginChange()
{
    logonChangeButton_->setSelected(!logonChangeButton_->isSelected());
    const uint64_t type = logonChangeButton_->isSelected() ? RuzLogonTypeAccount : RuzLogonTypeMobile;
    setLogonType(type);
    if (choosedelegate && choosedelegateObject) choosedelegate->changeLogonType(type);
}

// On a private server this button works as a switch between the enterprise and account modes,
// because the change button is hidden there. On the public service it leads to the enterprise mode
// only, and loginChange leads out again.
void RuzLogonAccountViewController::loginAuthButtonAction()
{
    const uint64_t type =
        (logonType_ == RuzLogonTypeAuthSource && usePrivateDomain()) ? RuzLogonTypeAccount : RuzLogonTypeAuthSource;
    setLogonType(type);
    if (choosedelegate && choosedelegateObject) choosedelegate->changeLogonType(type);
}

// Reads the selected flag as the state before the change, so callers must animate first and set
// the flag afterwards. An unselected button turns from 0 to pi as the list opens; a selected one
// turns back as it closes.
void RuzLogonAccountViewController::_animationSender(UIButton* sender)
{
    const double from = sender->isSelected() ? M_PI : 0;
    const double to = sender->isSelected() ? 0 : M_PI;
    auto* a = new QVariantAnimation(this);
    a->setStartValue(from);
    a->setEndValue(to);
    a->setDuration(150);
    QPointer<UIButton> b(sender);
    connect(a, &QVariantAnimation::valueChanged, this, [this, b](const QVariant& v) {
        arrowAngle_ = v.toDouble();
        if (b) b->setImage(Chevron(arrowAngle_));
    });
    // The animation deletes itself when it ends, so each click can start a new one without piling
    // them up under the form.
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void RuzLogonAccountViewController::accountChooseButtonClick()
{
    _cleanErrorMessage();
    _animationSender(accountChooseButton_);
    QStringList names;
    for (const std::string& n : RuzAccountHistoryStorage::accountNamesForCurrentRegion()) names << Q(n);
    QPointer<RuzLogonAccountViewController> self(this);
    auto* alert = new RuzAccountChooseAlert(
        names, accountNameBackground_, RuzAccountChooseAlert::kChoosePlain, [](const QString&, int) {},
        [self](const QString& name, int) {
            if (!self) return;
            self->accountTextField_->setText(name);
            // The password belonged to the account shown before, so choosing another name clears
            // it.
            self->passWordTextField_->clear();
        },
        [self] {
            if (!self) return;
            self->_animationSender(self->accountChooseButton_);
            self->accountChooseButton_->setSelected(false);
        });
    alert->alertWithViewController(this);
    accountChooseButton_->setSelected(true);
}

// Brings the form in line with the account state: 0 resets it, 1 shows a running logon, 2 returns
// the button to normal. Other values are ignored, and a notification without the state key counts
// as 0.
void RuzLogonAccountViewController::_onAccountStateDidChange(const Notification& note)
{
    if (!logonActionView_) return;  // the view is gone with its window
    const int64_t state = note.userInfo.get(RuzAccMgrAccountStateUserInfoKey, 0).asInt64();
    if (state == 0) {
        refreshForCurrentRegion();
        return;
    }
    if (state == 1) {
        logonActionView_->setStatus(AsyncLoadButtonStatusLoading);
        // A logon can run without a typed password. The filler then makes the field look filled;
        // text that is already there is left alone.
        if (passWordTextField_->text().isEmpty()) passWordTextField_->setText(kPasswordFiller);
        RuzAccLogonModelPtr m = LogonScreenAccounts::shared()->logonModel();
        if (m && !m->accountName.empty() && m->logonType != RuzLogonTypeMobile)
            accountTextField_->setText(Q(m->accountName));
        return;
    }
    if (state == 2) {
        logonActionView_->setStatus(AsyncLoadButtonStatusNormal);
        // Only the filler is taken out. A password the user typed stays, so the logon can be tried
        // again without typing it once more.
        if (passWordTextField_->text() == kPasswordFiller) passWordTextField_->clear();
    }
}

// Only a tab has an effect: it moves the focus to the partner field, account with password and
// mobile with code. The enterprise field has no partner, so the focus stays there. The result is
// true in every case.
bool RuzLogonAccountViewController::textFieldShouldChangeCharacters(RuzInputView* field, const QString& replacement)
{
    if (replacement != "\t") return true;
    RuzInputView* next = nullptr;
    if (field == accountTextField_) next = passWordTextField_;
    if (field == passWordTextField_) next = accountTextField_;
    if (field == mobileTextField_) next = mobileCodeTextField_;
    if (field == mobileCodeTextField_) next = mobileTextField_;
    if (next) next->setFocus(Qt::TabFocusReason);
    return true;
}

// Decides by the current mode, not by the field that sent the key. Account and mobile modes need
// both of their fields filled, otherwise Return does nothing. The enterprise mode always goes on,
// and an empty code is reported by _loginWithUserauth.
bool RuzLogonAccountViewController::textFieldShouldReturn(RuzInputView*)
{
    bool go = false;
    if (logonType_ == RuzLogonTypeAccount)
        go = !accountTextField_->text().isEmpty() && !passWordTextField_->text().isEmpty();
    else
        go = (!mobileTextField_->text().isEmpty() && !mobileCodeTextField_->text().isEmpty()) ||
             logonType_ == RuzLogonTypeAuthSource;
    if (go) loginButtonAction();
    return true;
}

void RuzLogonAccountViewController::sendClick(const std::string& element, const std::string& content)
{
    RUZAnalyticsManager::shared()->sensorsClickScreen("登录", element, content);
}

// Guards run from the general to the particular: running logon, network, consent, then the fields
// of the mode. Each failed field check shows its message and leaves before a request is sent.
void RuzLogonAccountViewController::loginButtonAction()
{
    auto accounts = LogonScreenAccounts::shared();
    // A logon is running: the fields may hold the masked filler, never a password.
    if (accounts->accountState() == 1) return;
    if (!checkNetwork()) {
        showError(L("NETWORK_ERROR_DESTRIBUTION"));
        return;
    }
    if (!usePrivateDomain()) {
        // The consent question is asked through the delegate, so on the public service a logon
        // needs one; without it the click has no effect.
        if (!choosedelegate || !choosedelegateObject) return;
        QPointer<RuzLogonAccountViewController> self(this);
        // A false answer ends this attempt. The callback starts the whole method again rather than
        // resuming here, so the state, the network and the fields are checked afresh after the
        // user has agreed.
        if (!choosedelegate->loginAgreePrivicy([self] {
                if (self) self->loginButtonAction();
            }))
            return;
    }
    _cleanErrorMessage();
    if (logonType_ == RuzLogonTypeAuthSource) {
        _loginWithUserauth();
        return;
    }
    QPointer<RuzLogonAccountViewController> self(this);
    if (logonType_ == RuzLogonTypeMobile) {
        const QString mobile = mobileTextField_->text();
        const QString code = mobileCodeTextField_->text();
        if (mobile.isEmpty()) return showError(L("MOBILE_EMPTY"));
        if (code.isEmpty()) return showError(L("VERIFYCODE_EMPTY"));
        // A returned message means the number was rejected. The check sees the text as typed; the
        // spaces are removed afterwards, for the request.
        if (auto msg = RuzLoginVerify::verifyPhoneNumberErrorMessageWithPhoneNumber(S(mobile))) return showError(Q(*msg));
        sendClick("登录_登录", "手机");
        // Copies of what is sent are captured by the callback, so the conflict screen works with
        // the same number and code even if the fields have been edited since.
        const std::string sentMobile = S(Stripped(mobile));
        const std::string sentCode = S(Stripped(code));
        accounts->logonWithMobile(sentMobile, sentCode, "", "", nullptr,
                                  [self, sentMobile, sentCode](int64_t c, const std::string& m, const Json::Value& r) {
                                      if (!self) return;
                                      // Code 409 opens the conflict screen, which gets the
                                      // answer's data, instead of the error line. The spinner is
                                      // stopped first. Every other call of this callback is shown
                                      // as an error, with the network text when the message is
                                      // empty.
                                      if (c == 409) {
                                          self->logonActionView_->setStatus(AsyncLoadButtonStatusNormal);
                                          RuzLogonConflictViewController::presentFromViewController(
                                              self, 0, r, RuzLogonTypeMobile, sentMobile, sentCode);
                                          return;
                                      }
                                      self->showError(m.empty() ? L("NETWORK_ERROR_DESTRIBUTION") : Q(m));
                                  });
        return;
    }
    const QString account = accountTextField_->text();
    const QString password = passWordTextField_->text();
    if (account.isEmpty()) return showError(L("ACCOUNT_EMPTY"));
    if (password.isEmpty()) return showError(L("PASSWORD_EMPTY"));
    sendClick("登录_登录", "账号");
    // A password goes as typed: its spaces are part of it.
    accounts->logonWithAccount(S(Stripped(account)), S(password), nullptr,
                               [self](int64_t, const std::string& m, const Json::Value&) {
                                   if (self) self->showError(m.empty() ? L("NETWORK_ERROR_DESTRIBUTION") : Q(m));
                               });
}

// Fetches the list that belongs to the code and lets the user choose from it. This step sets the
// spinner itself instead of leaving it to the account state, so both callbacks have to set it back
// to normal.
void RuzLogonAccountViewController::_loginWithUserauth()
{
    const QString code = userauthTextField_->text();
    if (code.isEmpty()) return showError(L("USER_AUTH_EMPTY"));
    logonActionView_->setStatus(AsyncLoadButtonStatusLoading);
    QPointer<RuzLogonAccountViewController> self(this);
    const std::string sent = S(code);
    LogonScreenAccounts::shared()->getUserAuthListWithCode(
        sent,
        [self, sent](const Json::Value& list) {
            if (!self) return;
            self->logonActionView_->setStatus(AsyncLoadButtonStatusNormal);
            // An answer that is not an array is treated like an empty list, so the chooser is
            // opened with at least one entry.
            if (!list.isArray() || list.empty()) return self->showError(L("USER_AUTH_LIST_EMPTY"));
            auto* chooser = new RuzLogonUserAuthViewController(sent, list, self);
            self->presentViewController(chooser, false);
        },
        [self](int64_t, const std::string& m) {
            if (!self) return;
            self->logonActionView_->setStatus(AsyncLoadButtonStatusNormal);
            self->showError(Q(m));
        });
}

// Opens the WeChat logon either at once, when consent is already given, or later from the
// callback. The callback captures nothing, so it does not depend on the form still existing. The
// click is reported in both cases.
void RuzLogonAccountViewController::wxLoginAction()
{
    _cleanErrorMessage();
    if (choosedelegate && choosedelegateObject) {
        if (choosedelegate->loginAgreePrivicy([] { LogonScreenService::shared()->openWechatLogin(); }))
            LogonScreenService::shared()->openWechatLogin();
    }
    sendClick("登录_登录", "微信");
}

void RuzLogonAccountViewController::sendPhoneVerificationCodeButtonClickedAction(RuzCountdownButton* sender)
{
    _cleanErrorMessage();
    const QString mobile = mobileTextField_->text();
    if (auto msg = RuzLoginVerify::verifyPhoneNumberErrorMessageWithPhoneNumber(S(mobile))) {
        // The button's own click handler has run before this one, so a countdown it may have begun
        // is stopped for a rejected number.
        sender->stopCountdown();
        showError(Q(*msg));
        return;
    }
    // The countdown starts with the request, not with its answer, which keeps a second code from
    // being asked for meanwhile. A failed request stops it again, so the user can retry at once.
    sender->startCountdown();
    QPointer<RuzLogonAccountViewController> self(this);
    // The button is held apart from the form, and each is tested by itself before it is used.
    QPointer<RuzCountdownButton> button(sender);
    LogonScreenService::shared()->sendVerifyCodeWithMobile(
        S(mobile), 5,
        [self](int64_t, const Json::Value&) {
            if (self) self->showMessage(L("CODE_SEND_SUCCEED"));
        },
        [self, button](int64_t, const std::string& m, const Json::Value&) {
            if (self) self->showError(Q(m));
            if (button) button->stopCountdown();
        });
}

// Asks for the address that belongs to the type and opens it in the external browser. Without an
// address, or with an empty one, nothing opens and no message is shown. The form is not captured
// and may be gone by then.
void RuzLogonAccountViewController::openShortLink(int64_t type)
{
    LogonScreenService::shared()->getShortLinkURL(type, [](const std::optional<std::string>& url) {
        if (url && !url->empty()) RuzWebPageRouter::shared()->openInExternalBrowser(url);
    });
}

void RuzLogonAccountViewController::registerButtonClick()
{
    sendClick("登录_立即注册");
    openShortLink(27);
}

void RuzLogonAccountViewController::forgetPwdButtonClick()
{
    sendClick("登录_忘记密码");
    openShortLink(26);
}

// The flag is flipped first, and its new value is both reported and saved. setSetting later sets
// the button from the saved configuration, so the two must stay in step.
void RuzLogonAccountViewController::autoButtonClick(UIButton* sender)
{
    sender->setSelected(!sender->isSelected());
    const bool on = sender->isSelected();
    sendClick("登录_扫码登录_自动登录", on ? "开启" : "关闭");
    RuzConfigurationManager::setAutoLogon(on);
}
