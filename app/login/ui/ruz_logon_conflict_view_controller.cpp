/*
 * Builds a modal panel with two identity cards and repeats the staged logon with the identity the
 * user taps. The static entry point stores the credentials as the account manager's current model,
 * and a tap later reads them back from there, so the two steps meet only through that shared
 * model. The server's answer supplies the card texts, the card order, the badge and the prefill
 * name. A tap locks the panel until the request ends: success dismisses the screen, failure
 * unlocks it and shows an alert.
 */
#include "app/login/ui/ruz_logon_conflict_view_controller.h"

#include <QHBoxLayout>

#include "app/login/ruz_account_history_storage.h"
#include "app/login/ui/logon_screen_seams.h"
#include "app/login/ui/logon_ui_common.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/theme/ui_image.h"
#include "app/widgets/ui_hover_gesture_recognizer.h"
#include "app/widgets/view_categories.h"

using namespace logonui;

namespace {
constexpr int kCardWidth = 352;
constexpr int kCardHeight = 72;
constexpr int kPanelWidth = 400;
constexpr int kPanelHeight = 316;

// Gives the field as text whether the server sent a string or a number: "42" and 42 both become
// "42". A missing key, null, an array or an object gives an empty string. The object test comes
// first because JsonCpp rejects a member lookup on an array or a plain value.
std::string Text(const Json::Value& v, const char* key)
{
    if (!v.isObject() || !v.isMember(key)) return "";
    const Json::Value& x = v[key];
    if (x.isString()) return x.asString();
    if (x.isNumeric() || x.isBool()) return x.asString();
    return "";
}

QColor CardIdle() { return White(0.04); }
QColor CardHover() { return QColor::fromRgbF(55 / 255.0, 115 / 255.0, 245 / 255.0, 0.16); }
}  // namespace

RuzLogonConflictViewController* RuzLogonConflictViewController::presentFromViewController(
    UIViewController* presenter, uint64_t conflictType, const Json::Value& apiResult, uint64_t stagingLogonType,
    const std::string& account, const std::string& passwordOrOAuthCode)
{
    // Checked before anything is staged, so a call without a presenter leaves the account
    // manager's current model as it was.
    if (!presenter) return nullptr;
    auto staging = std::make_shared<RuzAccLogonModel>();
    staging->logonType = stagingLogonType;
    staging->accountName = account;
    staging->accountPwd = passwordOrOAuthCode;
    // Must be in place before the user can tap a card: _logonWithDenitrify takes the type, account
    // and password or code from this model and not from the screen.
    LogonScreenAccounts::shared()->setLogonModel(staging);
    // An answer that is not an object is replaced by a null value, which makes effectiveApiResult
    // fall back to the last logon-check context.
    auto* screen = new RuzLogonConflictViewController(conflictType, apiResult.isObject() ? apiResult : Json::Value(),
                                                      presenter);
    presenter->presentViewController(screen, true);
    return screen;
}

RuzLogonConflictViewController::RuzLogonConflictViewController(uint64_t conflictType, const Json::Value& apiResult,
                                                               QObject* parent)
    : RuzBaseViewController(parent), conflictType_(conflictType), conflictApiResult_(apiResult)
{
    modalPresentationStyle = kPresentationOverFullScreen;
    // Relies on conflictApiResult_ being set by the initializer list already. The preference is
    // worked out once here, and both the card order and the badges use it later.
    preferred_ = RuzAccountHistoryStorage::preferredAccountIdentityForLogonConflictFromAPIResult(effectiveApiResult());
}

// Without an answer of its own, the screen takes its data from the last logon-check context.
RuzLogonConflictViewController::RuzLogonConflictViewController(uint64_t conflictType, QObject* parent)
    : RuzLogonConflictViewController(conflictType, Json::Value(), parent)
{
}

// Evaluated afresh for the preference, for the card texts and again on a tap. When the screen has
// no answer of its own, each of these sees the context as it stands at that moment.
Json::Value RuzLogonConflictViewController::effectiveApiResult() const
{
    if (conflictApiResult_.isObject() && !conflictApiResult_.empty()) return conflictApiResult_;
    Json::Value context = LogonScreenAccounts::shared()->lastLogonCheckContext();
    if (context.isObject()) return context;
    return Json::Value(Json::objectValue);
}

void RuzLogonConflictViewController::loadView()
{
    auto* v = new UIView;
    v->setObjectName("RuzLogonConflictViewController");
    // The presenter shows through, dimmed.
    v->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6f));
    setView(v);
}

// Creates one card under contentBg_, which must exist by then, and hands its inner views back
// through the three out parameters. Texts, colours of the text and badge visibility are left to
// viewDidLoad, since they depend on the answer.
UIView* RuzLogonConflictViewController::makeCard(const char* name, UILabel** line0, UILabel** line1,
                                                 UIImageView** badge)
{
    auto* card = new UIView(contentBg_);
    card->setObjectName(name);
    card->setFixedSize(kCardWidth, kCardHeight);
    card->layer()->setCornerRadius(4);
    card->setBackgroundColor(CardIdle());
    card->setCursor(Qt::PointingHandCursor);
    // The first line gives up 60 pixels for the badge: it spans x 16 to 276, while the badge
    // starts at 352 - 56 - 8 = 288. The second line sits at y 38, below the badge's bottom edge at
    // 28, and can use the full width.
    auto* l0 = new UILabel(QRectF(16, 14, kCardWidth - 32 - 60, 20), card);
    l0->setFont(SystemFont(13));
    l0->setObjectName(QString(name) + "_label0");
    auto* l1 = new UILabel(QRectF(16, 38, kCardWidth - 32, 22), card);
    l1->setFont(SystemFont(15, true));
    l1->setObjectName(QString(name) + "_label1");
    auto* b = new UIImageView(UIImage::imageNamed("recent_logon_badge", QSizeF(56, 20), 2), card);
    b->setObjectName(QString(name) + "_badge");
    b->setGeometry(kCardWidth - 56 - 8, 8, 56, 20);
    // The labels and the badge cover much of the card. Letting the mouse through them makes clicks
    // and hovering reach the card itself, which carries both handlers.
    for (QWidget* w : {static_cast<QWidget*>(l0), static_cast<QWidget*>(l1), static_cast<QWidget*>(b)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    *line0 = l0;
    *line1 = l1;
    *badge = b;
    return card;
}

void RuzLogonConflictViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    const Json::Value answer = effectiveApiResult();

    contentBg_ = new UIView(view());
    contentBg_->setObjectName("contentBg");
    contentBg_->setBackgroundColor(QColor(41, 41, 41));
    contentBg_->layer()->setCornerRadius(4);
    // Centres the panel in an 800 by 548 window: x = (800 - 400) / 2 = 200 and y = (548 - 316) / 2
    // = 116. The position is computed once and does not follow a resize.
    contentBg_->setGeometry((800 - kPanelWidth) / 2, (548 - kPanelHeight) / 2, kPanelWidth, kPanelHeight);

    titleLabel_ = new UILabel(QRectF(24, 24, kPanelWidth - 72, 24), contentBg_);
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setFont(SystemFont(16, true));
    titleLabel_->setText(L("CHOOSE_ACCOUNT_LOGIN_TITLE"));
    titleLabel_->setTextColor(White(0.8));

    descrLabel_ = new UILabel(QRectF(24, 54, kPanelWidth - 48, 40), contentBg_);
    descrLabel_->setObjectName("descrLabel");
    descrLabel_->setFont(SystemFont(12));
    descrLabel_->setNumberOfLines(2);
    descrLabel_->setText(L(conflictType_ == 1 ? "CHOOSE_ACCOUNT_LOGIN_WECHAT" : "CHOOSE_ACCOUNT_LOGIN_MOBILE"));
    descrLabel_->setTextColor(White(0.4));

    closeButton_ = new UIButton(QRectF(kPanelWidth - 40, 20, 24, 24), contentBg_);
    closeButton_->setObjectName("closeButton");
    closeButton_->setImage(UIImage::imageNamed("close_gray", QSizeF(16, 16), 2));
    // The handlers below capture this guarded pointer, which turns null when the screen is
    // destroyed, so a late event does nothing.
    QPointer<RuzLogonConflictViewController> self(this);
    closeButton_->addTarget([self](UIButton*) {
        if (self) self->closeAction();
    });

    // makeCard needs plain pointers to fill, so locals take the results first and the guarded
    // members are assigned from them.
    UILabel *z0, *z1, *u0, *u1;
    UIImageView *zb, *ub;
    content_zovo_ = makeCard("content_zovo", &z0, &z1, &zb);
    content_uid_ = makeCard("content_uid", &u0, &u1, &ub);
    content_zovo_label0_ = z0;
    content_zovo_label1_ = z1;
    content_uid_label0_ = u0;
    content_uid_label1_ = u1;
    zovoBadge_ = zb;
    uidBadge_ = ub;

    const QString memberNet = Q(Text(answer, "member_network"));
    const QString accountNet = Q(Text(answer, "account_network"));
    u0->setText(L("CHOOSE_ACCOUNT_TYPE_UID") + Q(Text(answer, "member")));
    u0->setTextColor(White(0.3));
    u1->setText(memberNet.isEmpty() ? L("NETWORK_EMPTY") : Fill("%@: %@", {L("NETWORK_NAME"), memberNet}));
    u1->setTextColor(White(0.8));
    z0->setText(L("CHOOSE_ACCOUNT_TYPE_ZOVO") + Q(Text(answer, "account")));
    z0->setTextColor(White(0.4));
    z1->setText(accountNet.isEmpty() ? L("NETWORK_EMPTY") : Fill("%@: %@", {L("NETWORK_NAME"), accountNet}));
    z1->setTextColor(White(0.8));

    addTarget(content_uid_, [self] {
        if (self) self->chooseVpn();
    });
    addTarget(content_zovo_, [self] {
        if (self) self->chooseAccount();
    });
    (new UIHoverGestureRecognizer([self](UIHoverGestureRecognizer* r) {
        if (self) self->hover0(r);
    }))->addToView(content_uid_);
    (new UIHoverGestureRecognizer([self](UIHoverGestureRecognizer* r) {
        if (self) self->hover1(r);
    }))->addToView(content_zovo_);

    // The stack: maker-account card first unless the member's side is the
    // only one with a network, or neither or both have one and the member id
    // was used last.
    auto* holder = new QWidget(contentBg_);
    holder->setObjectName("cardStack");
    // Two cards of 72 and a gap of 16 need 160 pixels. From y 108 the stack ends at 268, inside
    // the panel's 316.
    holder->setGeometry(24, 108, kCardWidth, kCardHeight * 2 + 16);
    stack_ = new QVBoxLayout(holder);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(16);
    content_zovo_->setParent(holder);
    content_uid_->setParent(holder);
    const bool a = !accountNet.isEmpty();
    const bool b = !memberNet.isEmpty();
    // A lone network outweighs the last choice: with only an account network the account card
    // leads even if the preference is "vpnid". With two networks and "vpnid" the member card
    // leads; with no preference at all the account card does. The preference is tested for a value
    // before it is read.
    const bool memberFirst = (!a && b) || (a == b && preferred_ && *preferred_ == "vpnid");
    stack_->addWidget(memberFirst ? content_uid_.data() : content_zovo_.data());
    stack_->addWidget(memberFirst ? content_zovo_.data() : content_uid_.data());
    // Qt hides a widget when its parent changes, so both cards have to be shown again after the
    // move into the holder.
    content_zovo_->show();
    content_uid_->show();

    // At most one badge is visible, and none when no preference was found.
    zb->setVisible(preferred_ && *preferred_ == "zovo");
    ub->setVisible(preferred_ && *preferred_ == "vpnid");
}

// Reads the order from the layout, so it reflects what is on screen. Before viewDidLoad there is
// no layout and the result is empty.
std::vector<UIView*> RuzLogonConflictViewController::cardOrder() const
{
    std::vector<UIView*> out;
    if (!stack_) return out;
    for (int i = 0; i < stack_->count(); ++i)
        if (auto* v = qobject_cast<UIView*>(stack_->itemAt(i)->widget())) out.push_back(v);
    return out;
}

// Serves the member card, while hover1 serves the account card. Only entering and leaving change
// the colour; other recognizer states keep it.
void RuzLogonConflictViewController::hover0(UIHoverGestureRecognizer* r)
{
    if (r->state() == UIGestureRecognizer::kBegan) content_uid_->setBackgroundColor(CardHover());
    if (r->state() == UIGestureRecognizer::kEnded) content_uid_->setBackgroundColor(CardIdle());
}

void RuzLogonConflictViewController::hover1(UIHoverGestureRecognizer* r)
{
    if (r->state() == UIGestureRecognizer::kBegan) content_zovo_->setBackgroundColor(CardHover());
    if (r->state() == UIGestureRecognizer::kEnded) content_zovo_->setBackgroundColor(CardIdle());
}

// The two identity strings are the same ones compared with the stored preference, so they have to
// change together.
void RuzLogonConflictViewController::chooseVpn() { _logonWithDenitrify("vpnid"); }
void RuzLogonConflictViewController::chooseAccount() { _logonWithDenitrify("zovo"); }
void RuzLogonConflictViewController::closeAction() { DismissAndRelease(this, true); }

void RuzLogonConflictViewController::_logonWithDenitrify(const std::string& identity)
{
    // Drops a second tap while a request is running. The flag is cleared only on failure, because
    // success closes the screen.
    if (isProcessingLogon_) return;
    isProcessingLogon_ = true;
    // Locks the whole panel, including the close button, which is a child of it.
    if (contentBg_) contentBg_->setUserInteractionEnabled(false);

    auto accounts = LogonScreenAccounts::shared();
    RuzAccLogonModelPtr staging = accounts->logonModel();
    const uint64_t type = staging ? staging->logonType : RuzLogonTypeAccount;
    // Type, name and password are copied before the request starts. Without a staged model they
    // become the account type and empty strings.
    const std::string name = staging ? staging->accountName : "";
    const std::string pwd = staging ? staging->accountPwd : "";
    const std::string prefill =
        RuzAccountHistoryStorage::conflictPrefillAccountNameForIdentity(identity, effectiveApiResult()).value_or("");

    QPointer<RuzLogonConflictViewController> self(this);
    auto success = [self](RuzAccLogonModelPtr) {
        if (self) DismissAndRelease(self, true);
    };
    // Unlocks the panel before the alert appears, so the user can pick a card again. An empty
    // server message is replaced by the general network error text.
    auto failed = [self](int64_t, const std::string& message, const Json::Value&) {
        if (!self) return;
        self->isProcessingLogon_ = false;
        if (self->contentBg_) self->contentBg_->setUserInteractionEnabled(true);
        const QString text = message.empty() ? L("NETWORK_ERROR_DESTRIBUTION") : Q(message);
        RuzAlert::alertWithViewController(self, UIImage::imageNamed("redwarrning", QSizeF(48, 48), 2),
                                          L("WARM_PROMPT"), text, QString(), QString(), L("OK"), nullptr, nullptr);
    };
    // The staged pair means different things by type: a quick logon carries its token in the
    // account name, a WeChat logon its code in the password, and a mobile logon uses both.
    switch (type) {
    case RuzLogonTypeQuick:
        accounts->logonWithQuickLoginPlatformToken(name, identity, prefill, success, failed);
        break;
    case RuzLogonTypeWechat:
        accounts->logonWithWechatCode(pwd, identity, prefill, success, failed);
        break;
    case RuzLogonTypeMobile:
        accounts->logonWithMobile(name, pwd, identity, prefill, success, failed);
        break;
    default:
        accounts->logonWithAccount(name, pwd, success, failed);
        break;
    }
}
