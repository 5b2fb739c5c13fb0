/*
 * Shows and changes an account's bindings: a card with rows for the mobile number, WeChat, Apple
 * ID and password, above a table of login devices. viewDidLoad() builds the views, fills them from
 * the account manager and subscribes to later changes; the setters each store a model and redraw
 * the part that depends on it. A click leads through a network check, a question or code sheet and
 * a request to an alert or message. Maker accounts are sent to browser pages for the number,
 * WeChat and password. Asynchronous callbacks hold the page through a QPointer, because they may
 * run after it is gone.
 */
#include "app/security/ruz_account_safety_view_controller.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/security/ruz_entry_history.h"
#include "app/security/ruz_entry_list_view_controller.h"
#include "app/security/ruz_pad_bind_mobile_alert_view.h"
#include "app/security/ruz_reset_password_view_controller.h"
#include "app/security/security_answers.h"
#include "app/security/security_services.h"
#include "app/security/security_ui.h"
#include "app/shell/neighbours/acc_third_auth_mgr.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/common_remind_view.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/theme/ui_image.h"

using namespace securityui;

namespace {
constexpr int kPageMargin = 24;
// The margin is taken off both sides, so the card is 48 narrower than the page.
constexpr int kPageCardWidth = RuzAccountSafetyViewController::kWidth - 2 * kPageMargin;
constexpr int kPageRowHeight = 44;
constexpr int kPageButtonWidth = 64;
constexpr int kPageDeviceRowHeight = RuzSafetyCell::kHeight;

// Maker-account pages behind the short links.
constexpr int64_t kPageMobilePageLink = 44;
constexpr int64_t kPageWechatPageLink = 43;
constexpr int64_t kPagePasswordPageLink = 42;
// The one result code of a browser page on which openZovoPage() logs the account out.
constexpr int64_t kPageSessionGone = 600002;

// The kinds of the account manager's unbind question.
constexpr uint64_t kPageUnbindWechat = 0;
constexpr uint64_t kPageUnbindMobile = 1;

}  // namespace

// Stands between the configuration manager and the page: addObserver() is given a shared_ptr, so
// this small object is registered in place of the page. Its QPointer turns a change that arrives
// after the page is gone into a no-op.
class RuzAccountSafetyViewController::Observers : public RuzConfigurationDelegate {
public:
    explicit Observers(RuzAccountSafetyViewController* page) : page_(page) {}
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model) override
    {
        if (page_) page_->onConfigurationChanged(model);
    }

private:
    QPointer<RuzAccountSafetyViewController> page_;
};

RuzAccountSafetyViewController::RuzAccountSafetyViewController(QObject* parent) : RuzBaseViewController(parent) {}

RuzAccountSafetyViewController::~RuzAccountSafetyViewController()
{
    // The tokens come from viewDidLoad(), so a page whose view never loaded has nothing to remove
    // here.
    for (const NotificationToken& t : tokens_) NotificationCenter::Default().RemoveObserver(t);
}

void RuzAccountSafetyViewController::loadView()
{
    // The root is only an empty panel of fixed size; setupViews() adds its children from
    // viewDidLoad().
    auto* v = new UIView;
    v->setObjectName("RuzAccountSafetyViewController");
    v->setBackgroundColor(QColor(18, 18, 18));
    v->resize(kWidth, kHeight);
    setView(v);
}

// Builds one row of the bindings card and hands the new button, and the value label if asked for,
// back through the pointers. `button` must not be null; `valueLabel` is null for rows without a
// value, such as Apple ID and password. The row and its button get no geometry here, since
// relayout() places them according to which rows are hidden.
UIView* RuzAccountSafetyViewController::makeRow(const char* name, const char* titleKey, UILabel** valueLabel,
                                                UIButton** button)
{
    auto* row = new UIView(bindingsCard_);
    row->setObjectName(name);
    auto* title = new UILabel(QRectF(16, 0, 120, kPageRowHeight), row);
    title->setObjectName(QString(name) + "_title");
    title->setFont(UIFont::systemFontOfSize(13));
    title->setTextColor(White(0.8));
    title->setText(L(titleKey));
    if (valueLabel) {
        // The label ends 88 before the card's right edge, which is exactly where the button begins
        // once its padding is 8 (16 + 8 + 64), so a bound value never runs under "UNBIND".
        auto* value = new UILabel(QRectF(140, 0, kPageCardWidth - 140 - kPageButtonWidth - 24, kPageRowHeight), row);
        value->setFont(UIFont::systemFontOfSize(13));
        value->setTextColor(White(0.4));
        *valueLabel = value;
    }
    auto* b = new UIButton(row);
    b->setFont(UIFont::systemFontOfSize(13));
    b->setTitleColor(LinkBlue());
    // Selected stands for "bound" on these buttons, not for a highlight, so both states share one
    // colour.
    b->setTitleColor(LinkBlue(), UIControlStateSelected);
    *button = b;
    return row;
}

// Creates the views once, in an order that matters: bindingsCard_ has to exist before makeRow()
// parents rows to it, and relayout() comes last because it touches the rows, the buttons, the
// device captions and the table.
void RuzAccountSafetyViewController::setupViews()
{
    // The button targets capture this guarded pointer, so a click handled after the page is gone
    // does nothing.
    QPointer<RuzAccountSafetyViewController> self(this);
    titleLabel_ = new UILabel(QRectF(kPageMargin, 20, kPageCardWidth, 26), view());
    titleLabel_->setObjectName("safetyTitleLabel");
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(16));
    titleLabel_->setTextColor(White(0.8));
    titleLabel_->setText(L("VYNSAFETY_VIEW_TITLE"));

    bindingsCaption_ = new UILabel(QRectF(kPageMargin, 58, kPageCardWidth, 20), view());
    bindingsCaption_->setObjectName("bindingsCaption");
    bindingsCaption_->setFont(UIFont::systemFontOfSize(12));
    bindingsCaption_->setTextColor(White(0.4));
    bindingsCaption_->setText(L("VYNSAFETY_VIEW_BINDINGS"));

    bindingsCard_ = new UIView(view());
    bindingsCard_->setObjectName("bindingsCard");
    bindingsCard_->setBackgroundColor(QColor(31, 31, 31));
    bindingsCard_->layer()->setCornerRadius(6);

    mobileBackgroundView = makeRow("mobileBackgroundView", "VYNSAFETY_VIEW_MOBILE", &mobileLabel, &bindMobileButton);
    mobileLabel->setObjectName("mobileLabel");
    bindMobileButton->setObjectName("bindMobileButton");
    bindMobileButton->addTarget([self](UIButton* b) {
        if (self) self->bindButtonActionClick(b);
    });
    wxBackgroundView = makeRow("wxBackgroundView", "VYNSAFETY_VIEW_WECHAT", &wxLabel, &bindWxButton);
    wxLabel->setObjectName("wxLabel");
    bindWxButton->setObjectName("bindWxButton");
    bindWxButton->addTarget([self](UIButton* b) {
        if (self) self->bindWxButtonActionClick(b);
    });
    appleBackgroundView = makeRow("appleBackgroundView", "VYNSAFETY_VIEW_APPLEID", nullptr, &bindAppleButton);
    bindAppleButton->setObjectName("bindAppleButton");
    bindAppleButton->addTarget([self](UIButton* b) {
        if (self) self->bindAppleButtonActionClick(b);
    });
    passwordBackgroundView =
        makeRow("passwordBackgroundView", "VYNSAFETY_VIEW_PASSWORD", nullptr, &resetPwdButton);
    resetPwdButton->setObjectName("resetPwdButton");
    resetPwdButton->setTitle(L("RESET"));
    resetPwdButton->addTarget([self](UIButton*) {
        if (self) self->resetPwdButtonActionClick();
    });

    // Made without a rectangle, unlike the captions above, because its position depends on how
    // many binding rows are visible.
    devicesCaption_ = new UILabel(view());
    devicesCaption_->setObjectName("devicesCaption");
    devicesCaption_->setFont(UIFont::systemFontOfSize(12));
    devicesCaption_->setTextColor(White(0.4));
    devicesCaption_->setText(L("VYNSAFETY_VIEW_MYDEVICE"));

    // The column heads of the device list.
    devicesHeader_ = new UIView(view());
    devicesHeader_->setObjectName("devicesHeader");
    struct Head {
        const char* key;
        int x, w;
    };
    // The x values count from the header's own left edge: the columns run from 40 to 260, 272 to
    // 422 and 432 to 592.
    for (const Head& h : {Head{"VYNSAFETY_VIEW_DEVICE_NAME", 40, 220}, Head{"VYNSAFETY_VIEW_LAST_LOGIN", 272, 150},
                          Head{"VYNSAFETY_VIEW_LOGIN_IP", 432, 160}}) {
        auto* l = new UILabel(QRectF(h.x, 0, h.w, 24), devicesHeader_);
        l->setFont(UIFont::systemFontOfSize(12));
        l->setTextColor(White(0.4));
        l->setText(L(h.key));
    }

    tableview = MakeRowTable(view(), "tableview", kPageDeviceRowHeight, &model_);
    // One column is enough, since reloadDevices() covers each row with a single cell widget.
    model_->setColumnCount(1);
    relayout();
}

// Stacks the visible rows and moves the device section up or down to follow them. With all four
// rows the card is 176 high, the device caption sits at 278 and the table at 328; with the mobile
// and WeChat rows hidden the card is 88 high and the table starts at 240. Call it after any change
// to a row's visibility or a button's padding, as neither takes effect on the layout before that.
void RuzAccountSafetyViewController::relayout()
{
    int y = 0;
    for (UIView* row : {mobileBackgroundView, wxBackgroundView, appleBackgroundView, passwordBackgroundView}) {
        if (row->isHidden()) continue;
        row->setGeometry(0, y, kPageCardWidth, kPageRowHeight);
        y += kPageRowHeight;
    }
    auto placeButton = [](UIButton* b, int padding) {
        // The button stays 16 from the right edge plus its padding, and is 32 high at 6, which
        // centres it in the 44 high row.
        b->setGeometry(kPageCardWidth - 16 - padding - kPageButtonWidth, 6, kPageButtonWidth, kPageRowHeight - 12);
    };
    placeButton(bindMobileButton, bindMobileButton_rightPadding);
    placeButton(bindWxButton, bindWxButton_rightPadding);
    placeButton(bindAppleButton, 0);
    placeButton(resetPwdButton, 0);
    bindingsCard_->setGeometry(kPageMargin, 82, kPageCardWidth, y);
    const int devicesTop = 82 + y + 20;
    devicesCaption_->setGeometry(kPageMargin, devicesTop, kPageCardWidth, 20);
    devicesHeader_->setGeometry(kPageMargin, devicesTop + 24, kPageCardWidth, 24);
    const int tableTop = devicesTop + 50;
    // The table takes what is left above a bottom margin of 16; the maximum with 0 keeps the
    // height from going negative.
    tableview->setGeometry(kPageMargin, tableTop, kPageCardWidth, std::max(0, kHeight - 16 - tableTop));
}

void RuzAccountSafetyViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    // Has to come before the setters below, since they write into the labels, the buttons and the
    // device table made here.
    setupViews();
    setSetting(RuzConfigurationManager::defaultManager()->model());
    auto acc = RuzAccMgr::shared();
    // Both branches set the same three models, so the rows get their titles even when there is no
    // account data: they then read as unbound and the device list is empty.
    if (auto data = acc->apiData()) {
        setAccountModel(data->hasAccountModel ? std::optional<RuzUserAccountModel>(data->accountModel) : std::nullopt);
        setDataArr(data->deviceList());
        setZovoAccountModel(data->authModel);
    } else {
        setAccountModel(std::nullopt);
        setDataArr({});
        setZovoAccountModel(std::nullopt);
    }
    // The page holds the relay in a member, so it lives at least as long as the page keeps it.
    observers_ = std::make_shared<Observers>(this);
    RuzConfigurationManager::addObserver(observers_);
    QPointer<RuzAccountSafetyViewController> self(this);
    // Registered with the account manager as the sender, so the handler is tied to that object's
    // notification; the token is kept for the destructor.
    tokens_.push_back(NotificationCenter::Default().AddObserver(
        RuzAccMgrPostLoginDataReadyNotification, acc.get(), [self](const Notification&) {
            if (self) self->_onPostLoginDataReady();
        }));
    _refreshUI();
}

void RuzAccountSafetyViewController::_onPostLoginDataReady() { _refreshUI(); }

// Takes over only the parts the account manager actually has. A missing account, maker record or
// device list leaves the page's current one in place, unlike viewDidLoad(), which sets missing
// parts to empty. Without any data the page stays as it is.
void RuzAccountSafetyViewController::_refreshUI()
{
    auto data = RuzAccMgr::shared()->apiData();
    if (!data) return;
    if (data->authModel) setZovoAccountModel(data->authModel);
    if (data->hasAccountModel) setAccountModel(data->accountModel);
    if (data->devices) setDataArr(*data->devices);
}

void RuzAccountSafetyViewController::onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model)
{
    // Goes through the setter, so rows appear or vanish while the page is open.
    setSetting(model);
}

// Stores the configuration and shows or hides the rows it governs. The bare view() call comes
// first because the rows do not exist until setupViews() has run; the other setters do the same.
void RuzAccountSafetyViewController::setSetting(std::shared_ptr<RuzConfigurationModel> setting)
{
    setting_ = std::move(setting);
    (void)view();
    // The mobile and WeChat rows are hidden in the "global" region or on a private domain; the
    // Apple ID and password rows are not affected. A null setting counts as no private domain.
    const bool hidden = SecurityServices::shared()->currentRegion() == "global" ||
                        (setting_ && setting_->usePrivateDomain());
    mobileBackgroundView->setHidden(hidden);
    wxBackgroundView->setHidden(hidden);
    // Hiding a row does not close the gap it leaves, so the rows are stacked anew.
    relayout();
}

// Redraws all three binding rows, as each of them can read the account record. An empty optional
// is valid and makes the rows that read it show as unbound.
void RuzAccountSafetyViewController::setAccountModel(std::optional<RuzUserAccountModel> model)
{
    accountModel_ = std::move(model);
    (void)view();
    _reloadMobileviewStatus();
    _reloadWxviewStatus();
    _reloadAppleStatus();
}

// Leaves the Apple ID row alone, because _reloadAppleStatus() reads only the account record.
void RuzAccountSafetyViewController::setZovoAccountModel(std::optional<ZovoAuthModel> model)
{
    zovoAccountModel_ = std::move(model);
    (void)view();
    _reloadMobileviewStatus();
    _reloadWxviewStatus();
}

void RuzAccountSafetyViewController::setDataArr(std::vector<RuzDeviceModel> devices)
{
    dataArr_ = std::move(devices);
    (void)view();
    reloadDevices();
}

bool RuzAccountSafetyViewController::isZovoAccount() const { return RuzAccMgr::shared()->isZovoAccount(); }

// Draws a row as bound or unbound from one text: a non-empty value is shown masked with "UNBIND",
// an empty one clears the label and offers "BIND". The selected flag set here is more than looks:
// the click handlers read it to choose between unbinding and binding, so it has to agree with the
// title.
void RuzAccountSafetyViewController::reloadRow(UILabel* label, UIButton* button, int* padding,
                                               const std::string& value)
{
    if (!value.empty()) {
        label->setText(Q(RuzVerify::_maskName(value)));
        button->setTitle(L("UNBIND"));
        // The title is set for the selected state too, so the same word shows whichever way the
        // flag stands.
        button->setTitle(L("UNBIND"), UIControlStateSelected);
        *padding = 8;
        button->setSelected(true);
    } else {
        label->setText(QString());
        button->setTitle(L("BIND"));
        button->setTitle(L("BIND"), UIControlStateSelected);
        *padding = 0;
        button->setSelected(false);
    }
    // The new padding of 8 or 0 moves the button only when relayout() runs.
    relayout();
}

// The kind of account picks the record: `bindmobile` of the maker record or `mobile` of the
// account record. The other record is ignored even when it has a number, and a missing one gives
// an empty text, hence "BIND".
void RuzAccountSafetyViewController::_reloadMobileviewStatus()
{
    const bool zovo = isZovoAccount();
    const std::string value = zovo ? (zovoAccountModel_ ? zovoAccountModel_->bindmobile : "")
                                   : (accountModel_ ? accountModel_->mobile : "");
    reloadRow(mobileLabel, bindMobileButton, &bindMobileButton_rightPadding, value);
}

// The nickname stands in for the binding itself, so an empty nickname is drawn as unbound.
void RuzAccountSafetyViewController::_reloadWxviewStatus()
{
    const bool zovo = isZovoAccount();
    const std::string value = zovo ? (zovoAccountModel_ ? zovoAccountModel_->wxnick : "")
                                   : (accountModel_ ? accountModel_->wechatnick : "");
    reloadRow(wxLabel, bindWxButton, &bindWxButton_rightPadding, value);
}

void RuzAccountSafetyViewController::_reloadAppleStatus()
{
    // The account record's Apple nickname tells whether an Apple ID is bound.
    const bool bound = accountModel_ && !accountModel_->applenick.empty();
    // This row has no value label and a fixed padding of 0, so it bypasses reloadRow() and needs
    // no relayout().
    bindAppleButton->setTitle(L(bound ? "UNBIND" : "BIND"));
    bindAppleButton->setTitle(L(bound ? "UNBIND" : "BIND"), UIControlStateSelected);
    bindAppleButton->setSelected(bound);
}

void RuzAccountSafetyViewController::reloadDevices()
{
    // Emptying the model first drops the old rows together with their cell widgets; going straight
    // to the new count would keep the rows that remain, with their old cells.
    model_->setRowCount(0);
    model_->setRowCount(int(dataArr_.size()));
    const std::string uuid = SecurityServices::shared()->deviceUUID();
    for (int row = 0; row < int(dataArr_.size()); ++row) {
        auto* cell = new RuzSafetyCell;
        // Each row's views named after the row too, so one can be found by name.
        const QString name = QString("RuzSafetyCell_%1").arg(row);
        cell->setObjectName(name);
        for (QWidget* v : std::initializer_list<QWidget*>{cell->bindButton, cell->localImg, cell->deviceName, cell->ipLabel})
            v->setObjectName(name + "_" + v->objectName());
        cell->setLocalDeviceUUID(uuid);
        cell->setModel(dataArr_[size_t(row)]);
        cell->delegate = this;
        // The table takes ownership of the cell, so it is not deleted here; it goes when its row
        // does.
        tableview->setIndexWidget(model_->index(row, 0), cell);
    }
}

RuzSafetyCell* RuzAccountSafetyViewController::cellAt(int row) const
{
    // Gives null before the table is made and for a row out of range, so callers must check the
    // result.
    if (!model_ || row < 0 || row >= model_->rowCount()) return nullptr;
    return qobject_cast<RuzSafetyCell*>(tableview->indexWidget(model_->index(row, 0)));
}

// ---- alerts and messages ----

void RuzAccountSafetyViewController::alert(const char* image, const char* titleKey, const QString& message,
                                           bool withCancel, const char* confirmKey, std::function<void()> confirm,
                                           std::function<void()> cancel)
{
    // Leaves a line for tests in the form "alert titleKey|message|buttons". With a cancel button
    // and "ALERT_SURE" the last part reads "ALERT_CANCEL+ALERT_SURE"; without one it is the
    // confirm key alone.
    shownForTesting.push_back("alert " + std::string(titleKey) + "|" + S(message) + "|" +
                              (withCancel ? "ALERT_CANCEL+" : "") + confirmKey);
    // Copies of both callbacks are kept, so a test can answer the question without the alert; the
    // next alert replaces them.
    lastConfirmForTesting = confirm;
    lastCancelForTesting = cancel;
    // A null image becomes an empty picture, and without a cancel button its title is left empty.
    // The wrapper drops the alert's bool and tolerates a null `confirm`, which plain notices pass.
    RuzAlert::alertWithViewController(
        this, image ? UIImage::imageNamed(image, QSizeF(48, 48)) : QImage(), L(titleKey), message, QString(),
        withCancel ? L("ALERT_CANCEL") : QString(), L(confirmKey),
        [confirm](bool) {
            if (confirm) confirm();
        },
        cancel);
}

void RuzAccountSafetyViewController::message(const QString& text)
{
    // Recorded before it is shown, in the same list as the alerts, so the list keeps the order in
    // which things appeared.
    shownForTesting.push_back("message " + S(text));
    showMessage(text);
}

// On failure this has already told the user, so callers simply return without a message of their
// own.
bool RuzAccountSafetyViewController::_checkNetWork()
{
    if (SecurityServices::shared()->checkNetWorkReachable()) return true;
    alert("redwarrning", "NETWORK_ERROR_TITLE", L("NETWORK_ERROR_DESTRIBUTION"), false, "OK", nullptr);
    return false;
}

// ---- the maker account's pages ----

void RuzAccountSafetyViewController::openZovoPage(int64_t shortLinkType, const char* analyticsElement)
{
    // Works in two asynchronous steps: fetch the short link of the given type, then open it in the
    // external browser. The page may disappear during either, so the pointer is checked in both
    // callbacks.
    QPointer<RuzAccountSafetyViewController> self(this);
    SecurityServices::shared()->getShortLinkURL(shortLinkType, [self](const std::optional<std::string>& url) {
        // A missing or empty link ends the attempt silently, and no browser is opened.
        if (!self || !url || url->empty()) return;
        RuzWebPageRouter::shared()->openZovoAuthInExternalBrowser(
            *url, [self](int64_t code, const std::string& message) {
                // Other result codes are ignored; this one ends the session and passes the page's
                // message on to the logout.
                if (self && code == kPageSessionGone) RuzAccMgr::shared()->logoutWithCleanCache(true, message);
            });
    });
    // Runs right after the link is asked for, so the click is counted even if no link arrives.
    SendClick(analyticsElement);
}

// ---- the mobile number ----

void RuzAccountSafetyViewController::bindButtonActionClick(UIButton* sender)
{
    // Maker accounts leave before the network check and the selected flag matter, since their
    // number is changed on the web page.
    if (isZovoAccount()) return openZovoPage(kPageMobilePageLink, "安全中心_修改手机绑定_跳转平台");
    if (!_checkNetWork()) return;
    // A null sender counts as unbound and goes on to binding.
    if (sender && sender->isSelected()) {
        // A number that syncs the contacts stays: refused before any check.
        if (accountModel_ && accountModel_->iscontactsync) {
            // The null confirm callback makes this a plain notice: either button just closes it.
            alert(nullptr, "RUZ_SETTING_UNBIND_MOBILE", L("RUZ_SETTING_UNBIND_MOBILE_DISAGREE"), true, "ALERT_SURE",
                  nullptr);
            return;
        }
        QPointer<RuzAccountSafetyViewController> self(this);
        // Unbinding needs a code first: the sheet is opened with status 4 and hands the code to
        // _unbindMobile(), which then asks for confirmation.
        RuzResetPasswordViewController::alertRPVWithStatus(4, this, [self](const std::string& code) {
            if (self) self->_unbindMobile(code);
        });
        return;
    }
    _bindMobile();
}

void RuzAccountSafetyViewController::_bindMobile()
{
    // The alert runs the binding itself and reports in one of two ways: JSON text for
    // _bindMobileElsewhere() or the bound number for _bindMobileSuccess().
    QPointer<RuzAccountSafetyViewController> self(this);
    RuzAlert::alertBindMobileWithViewController(
        this,
        [self](const QVariant& info) {
            if (!self) return;
            Json::Value v;
            Json::CharReaderBuilder b;
            std::string errors;
            const std::string text = S(info.toString());
            std::unique_ptr<Json::CharReader> r(b.newCharReader());
            // Text that is not valid JSON is dropped without a message.
            if (!r->parse(text.data(), text.data() + text.size(), &v, &errors)) return;
            self->_bindMobileElsewhere(v);
        },
        [self](const QVariant& mobile) {
            if (self) self->_bindMobileSuccess(S(mobile.toString()));
        });
}

// Ends both ways of binding, the direct one and the one confirmed in _bindMobileElsewhere(). It
// only shows the alert; accountModel_ and the row are not touched here.
void RuzAccountSafetyViewController::_bindMobileSuccess(const std::string& mobile)
{
    alert("alert_greencheck", "RUZ_SETTING_BIND_MOBILE",
          NSStringWithTexts("%@ %@ %@!", {L("MOBILE_NUMBER"), Q(mobile), L("BIND_SUCCESS")}), false, "I_KNOW",
          nullptr);
}

// Asks whether a number held by another account should be bound here anyway, naming that account
// by its masked `vpnid`. Consent sends the bind request again with the token and code taken from
// the refusal.
void RuzAccountSafetyViewController::_bindMobileElsewhere(const Json::Value& info)
{
    // The callback may bring other answers too; those end here without a question.
    if (!security_answers::IsBoundElsewhere(info)) return;
    const std::string mobile = security_answers::TextOf(info, "mobile");
    const std::string token = security_answers::TextOf(info, "token");
    // The refusal's code goes back as it came.
    const Json::Value code = info["code"];
    // The request takes a text, so a numeric code is turned into its decimal form and a null one
    // into an empty text.
    const std::string codeText = code.isNull() ? std::string() : code.asString();
    QPointer<RuzAccountSafetyViewController> self(this);
    alert("alert_warrning", "RUZ_SETTING_BIND_MOBILE",
          NSStringWithText(L("BINDED_MOBILEWITHUID"), Q(RuzVerify::_maskName(security_answers::TextOf(info, "vpnid")))), true,
          "ALERT_SURE",
          [self, mobile, token, codeText] {
              // The lambda has its own copies of the number, token and code, because `info` is a
              // reference that may be gone by the time the user answers.
              SendClick("安全中心_绑定手机_确认");
              RuzApiMgr::bindMobile(
                  mobile, codeText, token,
                  [self, mobile](int64_t, const Json::Value&) {
                      if (self) self->_bindMobileSuccess(mobile);
                  },
                  [self](int64_t, const std::string& message, const Json::Value&) {
                      if (self) self->message(Q(message));
                  });
          },
          [] { SendClick("安全中心_绑定手机_取消"); });
}

// Asks for confirmation with the code already in hand, and sends the unbind request only after
// "ALERT_SURE". A failed request changes nothing on the page and shows the server's message.
void RuzAccountSafetyViewController::_unbindMobile(const std::string& code)
{
    QPointer<RuzAccountSafetyViewController> self(this);
    alert("alert_warrning", "RUZ_SETTING_UNBIND_MOBILE_TITLE", L("RUZ_SETTING_UNBIND_MOBILE_DESTRIBUTION"), true,
          "ALERT_SURE",
          [self, code] {
              SendClick("安全中心_解绑手机_确定");
              RuzApiMgr::unbindWithCode(
                  code,
                  [self](int64_t, const Json::Value&) {
                      if (!self) return;
                      auto acc = RuzAccMgr::shared();
                      // When this returns true the rest is skipped: no local clearing and no
                      // reminder.
                      if (acc->logoutIfNeededAfterThirdPartyUnbind(kPageUnbindMobile, acc->isZovoAccount())) return;
                      acc->clearAccountMobile();
                      // The page holds its own copy of the record besides the account manager's.
                      // It has to be cleared before the reload below, which reads it to draw the
                      // row.
                      if (self->accountModel_) self->accountModel_->mobile.clear();
                      self->_reloadMobileviewStatus();
                      const QString text = L("RUZ_SETTING_UNBIND_MOBILE_SUCCEED");
                      // The reminder goes through neither alert() nor message(), so it is recorded
                      // for tests by hand.
                      self->shownForTesting.push_back("remind " + S(text));
                      self->commonRemindDialogView()->displayWithContentString(text);
                  },
                  [self](int64_t, const std::string& message, const Json::Value&) {
                      if (self) self->message(Q(message));
                  });
          },
          [] { SendClick("安全中心_解绑手机_取消"); });
}

// ---- WeChat ----

void RuzAccountSafetyViewController::bindWxButtonActionClick(UIButton* sender)
{
    if (isZovoAccount()) return openZovoPage(kPageWechatPageLink, "安全中心_修改微信_跳转平台");
    if (!_checkNetWork()) return;
    if (sender && sender->isSelected()) {
        QPointer<RuzAccountSafetyViewController> self(this);
        // The same path as for the number, with status 5 and without the contact sync refusal.
        RuzResetPasswordViewController::alertRPVWithStatus(5, this, [self](const std::string& code) {
            if (self) self->_unbindWX(code);
        });
        return;
    }
    _bindWX(false);
}

// Only opens the WeChat authorisation; no result comes back to this method. The code it yields is
// handled by bindWechatRequest(), which takes the force flag as its own argument.
void RuzAccountSafetyViewController::_bindWX(bool force)
{
    SecurityServices::shared()->openBindWechat(force);
    SendClick("安全中心_绑定微信");
}

void RuzAccountSafetyViewController::bindWechatRequest(const std::string& code, bool force)
{
    QPointer<RuzAccountSafetyViewController> self(this);
    // The second argument is empty here; the Apple ID path passes the credential's user in that
    // place.
    RuzApiMgr::authorizeCreateWithCode(
        code, "", force, "wechat",
        [self](int64_t, const Json::Value& result) {
            if (!self) return;
            // If the WeChat account belongs to someone else and the user insists, the
            // authorisation starts over with force set, instead of this code being sent again.
            self->bindAnswered(result, "BIND_WX", "RUZ_SETTING_BIND_WX_SUCCEED", "BINDED_WXWITHUID", [self] {
                if (self) self->_bindWX(true);
            });
        },
        [self](int64_t, const std::string& message, const Json::Value&) {
            if (self) self->message(Q(message));
        });
}

// Shared ending of the WeChat and Apple ID bind requests. The answer is classified against the
// page's own `vpnid`, or an empty text without an account record, and gives a success alert, a
// question or nothing. `forceAgain` runs only if the user confirms the question, and the callers
// pass a lambda that repeats their binding with force.
void RuzAccountSafetyViewController::bindAnswered(const Json::Value& result, const char* titleKey,
                                                  const char* successKey, const char* forceKey,
                                                  std::function<void()> forceAgain)
{
    using security_answers::BindAnswer;
    switch (security_answers::ClassifyBindAnswer(result, accountModel_ ? accountModel_->vpnid : "")) {
    case BindAnswer::kBound: alert("alert_greencheck", titleKey, L(successKey), false, "ALERT_SURE", nullptr); return;
    case BindAnswer::kBoundElsewhere:
        alert("alert_warrning", titleKey,
              NSStringWithText(L(forceKey), Q(RuzVerify::_maskName(security_answers::TextOf(result, "vpnid")))), true,
              "ALERT_SURE", std::move(forceAgain));
        return;
    // An answer that fits neither case ends silently.
    case BindAnswer::kNothing: return;
    }
}

void RuzAccountSafetyViewController::_unbindWX(const std::string& code)
{
    QPointer<RuzAccountSafetyViewController> self(this);
    // The question comes after the code sheet, so cancelling here discards the code and sends no
    // request.
    alert(nullptr, "UNBIND_WX", L("UNBIND_WX_DESTR"), true, "ALERT_SURE",
          [self, code] {
              SendClick("安全中心_解绑微信_确定");
              RuzApiMgr::authorizeDestroyWithType(
                  "wechat", code,
                  [self](int64_t, const Json::Value&) {
                      if (!self) return;
                      auto acc = RuzAccMgr::shared();
                      // As with the number, a true result skips the success alert. Unlike there,
                      // no local record is cleared and the row is not redrawn here.
                      if (acc->logoutIfNeededAfterThirdPartyUnbind(kPageUnbindWechat, acc->isZovoAccount())) return;
                      self->alert("alert_greencheck", "BIND_WX", L("RUZ_SETTING_UNBIND_WX_SUCCEED"), false,
                                  "ALERT_SURE", nullptr);
                  },
                  [self](int64_t, const std::string& message, const Json::Value&) {
                      if (self) self->message(Q(message));
                  });
          },
          [] { SendClick("安全中心_解绑微信_取消"); });
}

// ---- Apple ID ----

void RuzAccountSafetyViewController::bindAppleButtonActionClick(UIButton* sender)
{
    // There is no maker account branch: both kinds of account bind and unbind their Apple ID here.
    // Unbinding asks for no code, only for confirmation.
    if (!_checkNetWork()) return;
    if (sender && sender->isSelected()) return _unbindAppleid();
    _bindAppleid(false);
}

// Signs in with Apple first, then sends the identity token as the code together with the
// credential's user. `force` is carried through both steps to the request.
void RuzAccountSafetyViewController::_bindAppleid(bool force)
{
    QPointer<RuzAccountSafetyViewController> self(this);
    AccThirdAuthMgr::shared()->signInWithAppleIDSucceed(
        [self, force](const AccAppleIdCredential& credential) {
            if (!self) return;
            RuzApiMgr::authorizeCreateWithCode(
                credential.identityToken, credential.user, force, "apple",
                [self](int64_t, const Json::Value& result) {
                    if (!self) return;
                    self->bindAnswered(result, "BIND_APPLEID", "RUZ_SETTING_BIND_APPLEID_SUCCEED",
                                       "BINDED_APPLEIDWITHUID", [self] {
                                           // Insisting starts again from the sign-in, so the
                                           // forced request carries a new credential and not the
                                           // one captured here.
                                           if (self) self->_bindAppleid(true);
                                       });
                },
                [self](int64_t, const std::string& message, const Json::Value&) {
                    if (self) self->message(Q(message));
                });
        },
        [](int64_t, const std::string&) {});
}

void RuzAccountSafetyViewController::_unbindAppleid()
{
    QPointer<RuzAccountSafetyViewController> self(this);
    alert(nullptr, "UNBIND_APPLEID", L("UNBIND_APPLEID_DESTR"), true, "ALERT_SURE", [self] {
        // This overload takes no code, in contrast to the WeChat request, and its success leads
        // straight to the alert with no logout check.
        RuzApiMgr::authorizeDestroyWithType(
            "apple",
            [self](int64_t, const Json::Value&) {
                if (self)
                    self->alert("alert_greencheck", "BIND_APPLEID", L("RUZ_SETTING_UNBIND_APPLEID_SUCCEED"), false,
                                "ALERT_SURE", nullptr);
            },
            [self](int64_t, const std::string& message, const Json::Value&) {
                if (self) self->message(Q(message));
            });
    });
}

// ---- the password and the devices ----

void RuzAccountSafetyViewController::resetPwdButtonActionClick()
{
    // The network is checked before the account kind here, so a maker account also gets the alert
    // when offline, unlike on the number and WeChat buttons.
    if (!_checkNetWork()) return;
    // openZovoPage() records its own click, so returning here keeps the one below from being
    // counted as well.
    if (isZovoAccount()) return openZovoPage(kPagePasswordPageLink, "安全中心_修改密码_跳转平台");
    SendClick("安全中心_修改密码");
    // Status 0 comes with a null callback, because the page has nothing left to do once the sheet
    // is open.
    RuzResetPasswordViewController::alertRPVWithStatus(0, this, nullptr);
}

// Called by a device cell through its delegate pointer. Loads that device's login history and
// presents it as a list titled with the device's name.
void RuzAccountSafetyViewController::buttonClick(const RuzDeviceModel& device)
{
    if (!_checkNetWork()) return;
    SendClick("安全中心_历史登录设备_查看");
    // Checked before showProgress(), so this early return leaves no progress display behind.
    if (device.deviceid <= 0) {
        // The history is asked for by the device's number; a device without one has none to ask for.
        message(L("VYNSAFETY_HISTORY_BAD_DEVICE"));
        return;
    }
    showProgress();
    QPointer<RuzAccountSafetyViewController> self(this);
    // Built before the request, because `device` is a reference and the list it came from may be
    // replaced while the answer is on its way.
    const QString title =
        NSStringWithTexts("%@ %@", {Q(device.devicename), L("VYNSAFETY_VIEW_MYDEVICE_DEVICES")});
    RuzApiMgr::getEntryListWithDeviceid(
        std::to_string(device.deviceid),
        [self, title](int64_t, const Json::Value& reply) {
            if (!self) return;
            // Both callbacks hide the progress shown above; a new way out of either one must do so
            // too.
            self->hideProgress();
            // The list controller gets the page as its parent, so it does not outlive the page.
            auto* list = new RuzEntryListViewController(RuzEntryHistory::listFromReply(reply), self);
            (void)list->view();
            self->presentViewController(list, true);
            // The label is reached only after the list's view() has been called, and the device
            // title is written last.
            list->titleLabel()->setText(title);
        },
        [self](int64_t, const std::string& text, const Json::Value&) {
            if (!self) return;
            self->hideProgress();
            self->message(Q(text));
        });
}
