/*
 * Builds a two-column grid of buttons from the source list given to the constructor. A click
 * trades the enterprise code and the button's tag for a page address, which is checked and then
 * opened in a web window. The view is disabled from the click until one of the two callbacks runs,
 * so the screen makes one request at a time. Pushed results reach it through a small observer
 * registered in viewDidLoad, while the MQTT session itself is connected on appearing and dropped
 * on disappearing unless a logon is running.
 */
#include "app/login/ui/ruz_logon_user_auth_view_controller.h"

#include <QUrl>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/login/ui/logon_screen_seams.h"
#include "app/login/ui/logon_ui_common.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/button_categories.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/theme/ui_image.h"

using namespace logonui;

namespace {
constexpr int kPanelWidth = 416;
constexpr int kPanelHeight = 300;

// Accepts a value sent either as text or as a whole number: "12" and 12 both give "12". Anything
// else gives an empty string, which makes setupSubviews skip the entry.
std::string TextOf(const Json::Value& v)
{
    if (v.isString()) return v.asString();
    if (v.isIntegral()) return std::to_string(v.asInt64());
    return "";
}
}  // namespace

class RuzLogonUserAuthViewController::MqttObserver : public RuzMqttActionObserver {
public:
    // Passes MQTT actions on to the screen. The guarded pointer is null once the screen is
    // destroyed, so a late action is dropped.
    explicit MqttObserver(RuzLogonUserAuthViewController* screen) : screen_(screen) {}
    void receiveMqttActionWithType(int64_t type, const Json::Value& response) override
    {
        if (screen_) screen_->receiveMqttActionWithType(type, response);
    }

private:
    QPointer<RuzLogonUserAuthViewController> screen_;
};

// A list that isn't an array is replaced by an empty one, so later code can take its size and
// index it without checking; the screen then simply has no buttons.
RuzLogonUserAuthViewController::RuzLogonUserAuthViewController(const std::string& code, const Json::Value& list,
                                                               QObject* parent)
    : RuzBaseViewController(parent), code_(code), list_(list.isArray() ? list : Json::Value(Json::arrayValue))
{
    modalPresentationStyle = kPresentationOverFullScreen;
}

RuzLogonUserAuthViewController::~RuzLogonUserAuthViewController() = default;

void RuzLogonUserAuthViewController::loadView()
{
    auto* v = new UIView;
    v->setObjectName("RuzLogonUserAuthViewController");
    setView(v);  // clear: the backdrop below paints
}

void RuzLogonUserAuthViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    // Held in a member so that the observer lives as long as the screen and doesn't end with this
    // method.
    observer_ = std::make_shared<MqttObserver>(this);
    RuzMqttUtility::shared()->addWeakObserver(observer_);
    setupSubviews();
}

void RuzLogonUserAuthViewController::setupSubviews()
{
    backgroundView_ = new UIView(QRectF(0, 0, 800, 548), view());
    backgroundView_->setObjectName("backgroundView");
    backgroundView_->setBackgroundColor(QColor(18, 18, 18));
    // Centres the panel in the 800 by 548 backdrop: x = (800 - 416) / 2 = 192 and y = (548 - 300)
    // / 2 = 124.
    contentView_ = new UIView(QRectF((800 - kPanelWidth) / 2, (548 - kPanelHeight) / 2, kPanelWidth, kPanelHeight),
                              backgroundView_);
    contentView_->setObjectName("contentView");
    contentView_->setBackgroundColor(QColor(31, 31, 31));
    contentView_->layer()->setCornerRadius(4);

    backButton_ = new UIButton(QRectF(20, 20, 80, 24), contentView_);
    backButton_->setObjectName("backButton");
    backButton_->setImage(UIImage::imageNamed("back_dark", QSizeF(16, 16), 2));
    backButton_->setTitle(L("BACK"));
    backButton_->setTitleColor(White(0.6));
    backButton_->setFont(SystemFont(13));
    setButtonImageTitleStyle(backButton_, 0, 4);
    QPointer<RuzLogonUserAuthViewController> self(this);
    backButton_->addTarget([self](UIButton*) {
        if (self) self->backButtonClickAction();
    });

    titleLabel_ = new UILabel(QRectF(24, 56, kPanelWidth - 48, 26), contentView_);
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setFont(SystemFont(18, true));
    titleLabel_->setTextColor(White(0.8));
    titleLabel_->setText(L("USER_AUTH_CHOOSE_TITLE"));

    itemsBackgroundView_ = new UIView(QRectF(24, 100, kItemsWidth, 150), contentView_);
    itemsBackgroundView_->setObjectName("itemsBackgroundView");

    auto* scroll = new QScrollArea(itemsBackgroundView_);
    scroll->setObjectName("scrollview");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area, its viewport and the content are made transparent so that the panel's
    // colour shows between the buttons.
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    scroll->setGeometry(itemsBackgroundView_->rect());
    scrollview_ = scroll;
    auto* inner = new QWidget;
    inner->setObjectName("scrollContent");
    const int count = int(list_.size());
    // Rounds up so that an odd last button gets its own row. Five sources need 3 rows, 126 high,
    // and fit the 150-high area; seven need 4 rows, 168, and the content scrolls.
    const int rows = (count + 1) / 2;
    inner->resize(itemsBackgroundView_->width(), rows * kRowPitch);
    scroll->setWidget(inner);
    scrollContent_ = inner;

    // Half of 368 less 8 is 176. The second column starts at 176 + 16 = 192 and ends at 368, flush
    // with the right edge.
    const int width = int(itemsBackgroundView_->width() * 0.5 - 8);
    // Sized to the list beforehand, so a button's index equals that of its entry even when others
    // are skipped.
    items_.assign(count, nullptr);
    for (int i = 0; i < count; ++i) {
        const Json::Value& entry = list_[i];
        const std::string type = entry.isObject() ? TextOf(entry["type"]) : "";
        const std::string id = entry.isObject() ? TextOf(entry["id"]) : "";
        if (type.empty() || id.empty()) continue;  // its place stays empty
        const int x = (i % 2 == 0) ? 0 : width + 16;
        auto* b = new MacMouseHightButton(QRectF(x, (i / 2) * kRowPitch, width, kButtonHeight), inner);
        b->setObjectName(Q("user_auth_souce_" + type));
        b->setBackgroundImage(UIImage::imageNamed(Q("user_auth_souce_" + type), QSizeF(width, kButtonHeight), 2));
        bool ok = false;
        // The id travels to itemClick as an int in the tag property and is turned back into text
        // for the request.
        const int tag = Q(id).toInt(&ok);
        b->setProperty("tag", ok ? tag : 0);
        b->addTarget([self](UIButton* sender) {
            if (self) self->itemClick(sender);
        });
        items_[i] = b;
    }

    errorLabel_ = new UILabel(QRectF(24, 258, kPanelWidth - 48, 20), contentView_);
    errorLabel_->setObjectName("errorLabel");
    errorLabel_->setFont(SystemFont(12));
    errorLabel_->setTextColor(QColor(221, 58, 95));
    errorLabel_->setText("");
}

// Gives 0 until setupSubviews has created the content.
int RuzLogonUserAuthViewController::contentHeight() const { return scrollContent_ ? scrollContent_->height() : 0; }

void RuzLogonUserAuthViewController::viewDidAppear(bool animated)
{
    RuzBaseViewController::viewDidAppear(animated);
    // Done on every appearance, since viewDidDisappear may have closed the session in between.
    RuzMqttUtility::shared()->connectLogonVerifySessionWithAnonymous(true);
}

void RuzLogonUserAuthViewController::viewDidDisappear(bool animated)
{
    RuzBaseViewController::viewDidDisappear(animated);
    // A running logon keeps the session: its outcome comes back on it.
    if (LogonScreenAccounts::shared()->accountState() != 1) RuzMqttUtility::shared()->disconnectLogonVerifySession();
}

void RuzLogonUserAuthViewController::itemClick(UIButton* sender)
{
    errorLabel_->setText("");
    // Disabling the root view disables its children too, so neither another source nor the back
    // button can be clicked until a callback enables it again.
    view()->setEnabled(false);
    QPointer<RuzLogonUserAuthViewController> self(this);
    const std::string sourceid = std::to_string(sender->property("tag").toInt());
    LogonScreenAccounts::shared()->getUserAuthPageWithCode(
        code_, sourceid,
        [self](const Json::Value& page) {
            if (!self) return;
            self->view()->setEnabled(true);
            // A reply without a string under "goto" gives an empty address, which fails the check
            // below and ends in the same error as a bad one.
            const std::string url = page.isObject() && page["goto"].isString() ? page["goto"].asString() : "";
            // The page signs the user in: only an https address is opened.
            const QUrl parsed(Q(url), QUrl::StrictMode);
            // Requiring a host rejects text that has the scheme but names no server. The scheme
            // comparison still accepts capitals, because QUrl stores schemes in lower case.
            if (!parsed.isValid() || parsed.scheme() != "https" || parsed.host().isEmpty()) {
                RuzLogManager::Warning("[RuzLogonUserAuthViewController] 认证页地址不是 https，未打开");
                self->errorLabel_->setText(L("USER_AUTH_LOGON_ERROR"));
                return;
            }
            // This screen stays open behind the web window; a failed sign-in is reported later
            // through receiveMqttActionWithType.
            LogonScreenService::shared()->openWeb(url);
        },
        [self](int64_t, const std::string& message, const Json::Value&) {
            if (!self) return;
            self->view()->setEnabled(true);
            self->errorLabel_->setText(Q(message));
        });
}

void RuzLogonUserAuthViewController::backButtonClickAction() { DismissAndRelease(this, false); }

void RuzLogonUserAuthViewController::receiveMqttActionWithType(int64_t type, const Json::Value&)
{
    // Other action types are ignored here. The label is tested because the observer is registered
    // before setupSubviews creates it.
    if (type == 24 && errorLabel_) errorLabel_->setText(L("USER_AUTH_LOGON_ERROR"));
}
