/*
 * Runs a modal sheet that checks a one-time code, sends a push confirmation, or binds an
 * authenticator. ruz_applyModeToUI is the hub: it drops timers, typed codes and errors, reads the
 * scene from the model and shows the matching form, and switching the method goes through it
 * again. Buttons start requests whose answers hop to the main queue with the sheet held weakly,
 * then set a button status, a countdown or an error. An accepted code dismisses the sheet, while
 * closing it logs the account out. The forms stand in OtpSheetStack columns, which must be synced
 * after a change of visibility or spacing.
 */
#include "app/security/ruz_otp_verify_view_controller.h"

#include <QBoxLayout>
#include <QLabel>
#include <QValidator>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/zovo_verification_api.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/timer.h"
#include "app/security/security_ui.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/alert_custom_view.h"
#include "app/widgets/async_load_button.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/ruz_input_view.h"
#include "app/widgets/theme/sqr_code_vendor.h"
#include "app/widgets/theme/ui_image.h"

using namespace securityui;

// The layout has no spacing of its own. The gaps are spacer items that sync() inserts, so they can
// differ from widget to widget and go away with a hidden one.
OtpSheetStack::OtpSheetStack(int spacing, QWidget* parent) : QWidget(parent), spacing_(spacing)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

// Only records the widget: it is not in the layout until the next sync(). The -1 means that no gap
// was set for it, so the stack's default applies. The order of the calls is the order from top to
// bottom.
void OtpSheetStack::add(QWidget* w)
{
    w->setParent(this);
    items_.push_back({w, -1});
}

// Takes effect at the next sync(). A negative value gives the widget back the default gap, and a
// widget that was not added is ignored.
void OtpSheetStack::setSpacingAfter(QWidget* w, int spacing)
{
    for (Item& i : items_)
        if (i.widget == w) i.after = spacing;
}

// Zero is a real gap, and only a negative value falls back. In a stack made with 12, a stored -1
// gives 12, while a stored 0 lets the next widget touch this one.
int OtpSheetStack::spacingAfter(QWidget* w) const
{
    for (const Item& i : items_)
        if (i.widget == w) return i.after < 0 ? spacing_ : i.after;
    return spacing_;
}

// Rebuilds the layout from nothing. Deleting a taken item frees the layout's wrapper or spacer,
// not the widget inside it, so the widgets survive and can be added again in their recorded order.
void OtpSheetStack::sync()
{
    while (QLayoutItem* item = layout_->takeAt(0)) delete item;
    QWidget* previous = nullptr;
    for (const Item& i : items_) {
        // The explicit hidden flag is tested, not isVisible(), which stays false for children
        // until the sheet itself is on screen. The stacks are synced before that, and would come
        // out empty.
        if (i.widget->isHidden()) continue;
        // The gap belongs to the last shown widget above, so a hidden one takes its gap with it.
        // With A (gap 24), B hidden (gap 0) and C, the result is A, 24, C.
        if (previous) layout_->addSpacing(spacingAfter(previous));
        // A widget with an expanding policy gets the stretch and so the spare height. In the
        // column that is otherMethodsGapSpacer, which pushes the row below it down.
        const bool grows = i.widget->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag;
        layout_->addWidget(i.widget, grows ? 1 : 0);
        previous = i.widget;
    }
    // The cached size is dropped here, and updateGeometry() tells the layout around this stack to
    // ask for the new one.
    layout_->invalidate();
    updateGeometry();
}

namespace {

constexpr const char* kOtpLogTag = "[RuzOtpVerifyViewController]";

QColor OtpPanelColor() { return QColor(18, 18, 18); }

// Takes or refuses the whole text after an edit (typing or a paste).
class OtpFieldValidator final : public QValidator {
public:
    OtpFieldValidator(std::function<bool(const QString&)> accepts, QObject* parent)
        : QValidator(parent), accepts_(std::move(accepts))
    {
    }
    // Invalid makes the line edit refuse the edit and keep its former text. Intermediate is not
    // used, so the accepts function must also take partial input, or a code could not be typed
    // digit by digit.
    State validate(QString& input, int&) const override { return accepts_(input) ? Acceptable : Invalid; }

private:
    std::function<bool(const QString&)> accepts_;
};

// The localised text carries a printf-style %ld, which QString::arg() does not know, so the number
// is put in by plain replacement.
QString OtpCount(const char* key, int64_t n)
{
    return QString(NSLocalizedString(key)).replace("%ld", QString::number(n));
}

void OtpLogInfo(const std::string& text) { RuzLogManager::Info(std::string(kOtpLogTag) + " " + text); }
void OtpLogError(const std::string& text) { RuzLogManager::Error(std::string(kOtpLogTag) + " " + text); }

UILabel* OtpLabel(QWidget* parent, const char* name, qreal size, const QColor& color, Qt::Alignment alignment,
                  int lines)
{
    auto* l = new UILabel(parent);
    l->setObjectName(name);
    l->setFont(UIFont::systemFontOfSize(size));
    l->setTextColor(color);
    l->setTextAlignment(alignment);
    l->setNumberOfLines(lines);
    return l;
}

// A 40-high input background holding `field` 12 in from the leading edge.
RuzInputBackgroundView* OtpInputRow(QWidget* parent, const char* name, RuzInputView** field, const char* fieldName)
{
    // The field gets a parent here but no layout. The caller adds one, because the SMS code row
    // puts a button beside the field while the other rows hold the field alone.
    auto* b = new RuzInputBackgroundView(parent);
    b->setObjectName(name);
    b->setFixedHeight(40);
    *field = new RuzInputView(b);
    (*field)->setObjectName(fieldName);
    (*field)->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    (*field)->setFont(UIFont::systemFontOfSize(13));
    return b;
}

AsyncLoadButton* OtpButton(QWidget* parent, const char* name, unsigned style, const QString& title, unsigned status)
{
    auto* b = new AsyncLoadButton(parent);
    b->setObjectName(name);
    b->setButtonStyle(style);
    b->setNormalTitle(title);
    b->setStatus(status);
    return b;
}

// A plain row of `height` with `button` (160 by 32) in its middle.
QWidget* OtpButtonRow(QWidget* parent, const char* name, AsyncLoadButton* button)
{
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    row->setFixedHeight(32);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    // verifyButton and bindOtpButton are made without a parent, and this call gives them their
    // owner.
    button->setParent(row);
    button->setFixedSize(160, 32);
    l->addWidget(button, 0, Qt::AlignCenter);
    return row;
}

}  // namespace

RuzOtpVerifyViewController::RuzOtpVerifyViewController(const Json::Value& payload, QObject* parent)
    : RuzBaseViewController(parent), model_(payload)
{
    modalPresentationStyle = kPresentationOverFullScreen;
}

RuzOtpVerifyViewController::~RuzOtpVerifyViewController()
{
    // Stops the countdowns before the members they work on go away.
    ruz_invalidateTimers();
    // The binding data holds the authenticator's secret: gone with the sheet.
    mergedOtpBindDict_ = Json::Value();
}

// Returns a copy with the coordinator's latest logon context filled in at the moment of the call,
// so a context that arrives later is picked up by the next call. A setter used on the result does
// not reach the sheet, which is why ruz_switchToServerOtpType writes to model_ itself.
OtpSheetModel RuzOtpVerifyViewController::model() const
{
    OtpSheetModel m = model_;
    m.setContext(ShellLoginFlowCoordinator::shared()->lastLogonCheckContext());
    return m;
}

QSize RuzOtpVerifyViewController::preferredContentSize() const
{
    // Follows panelHeight_, which ruz_applyModeToUI sets from the scene: the bind panel asks for a
    // height of 594, the other scenes for 548.
    return QSize(800, panelHeight_ == kBindPanelHeight ? 594 : 548);
}

// Before the views are built the image view is null, and that counts as having no image.
bool RuzOtpVerifyViewController::hasQrImage() const { return bindQRImageView && !bindQRImageView->image().isNull(); }

void RuzOtpVerifyViewController::loadView()
{
    auto* v = new UIView;
    v->setObjectName("RuzOtpVerifyViewController");
    v->setBackgroundColor(QColor(0, 0, 0, 0));
    setView(v);
}

void RuzOtpVerifyViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    static_cast<UIView*>(view())->setBackgroundColor(QColor(0, 0, 0, 0));
    // The order is fixed: ruz_applyModeToUI fills the views made by ruz_buildHierarchy and returns
    // without doing anything while panelView is null.
    ruz_buildHierarchy();
    ruz_applyModeToUI();
}

void RuzOtpVerifyViewController::viewDidAppear(bool animated)
{
    RuzBaseViewController::viewDidAppear(animated);
    // viewDidDisappear sets the coordinator's verify type to -1, so a sheet that appears again has
    // to publish its own type once more.
    ruz_syncLoginOtpAuthorizeVerifyType();
}

void RuzOtpVerifyViewController::viewDidDisappear(bool animated)
{
    RuzBaseViewController::viewDidDisappear(animated);
    ShellLoginFlowCoordinator::shared()->setLoginOtpAuthorizeVerifyType(-1);
}

void RuzOtpVerifyViewController::viewDidLayoutSubviews()
{
    RuzBaseViewController::viewDidLayoutSubviews();
    ruz_layoutPanel();
}

void RuzOtpVerifyViewController::ruz_layoutPanel()
{
    // A layout pass that comes before ruz_buildHierarchy has nothing to place yet.
    if (!panelView) return;
    const QRect bounds = view()->rect();
    dimView->setGeometry(bounds);
    // The panel is centred 28 to the right of the middle. In a view 800 wide its centre is at 400
    // + 28 = 428, and its left edge is half of kPanelWidth before that.
    const int x = bounds.width() / 2 + 28 - kPanelWidth / 2;
    const int y = (bounds.height() - panelHeight_) / 2;
    panelView->setGeometry(x, y, kPanelWidth, panelHeight_);
    contentView->setGeometry(0, 0, kPanelWidth, panelHeight_);
    // The button shares contentView with the header and the column. Raising it keeps it on top, so
    // neither of them can take its clicks.
    closeButton->raise();
}

// ---- Building the views ----

void RuzOtpVerifyViewController::ruz_buildHierarchy()
{
    // The click handlers keep the sheet as a QPointer, which turns null when the sheet is deleted,
    // so a late click does nothing instead of using a dead object.
    QPointer<RuzOtpVerifyViewController> self(this);
    dimView = new UIView(view());
    dimView->setObjectName("dimView");
    dimView->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.45f));
    panelView = new UIView(view());
    panelView->setObjectName("panelView");
    panelView->setBackgroundColor(OtpPanelColor());
    panelView->layer()->setCornerRadius(4);
    // contentView covers the whole panel with the same colour, so without clipping its square
    // corners would paint over the rounded ones.
    panelView->layer()->setMasksToBounds(true);
    contentView = new UIView(panelView);
    contentView->setObjectName("contentView");
    contentView->setBackgroundColor(OtpPanelColor());

    headerTitleLabel = OtpLabel(contentView, "headerTitleLabel", 18, White(0.8), Qt::AlignHCenter, 0);
    QFont medium = UIFont::systemFontOfSize(18);
    medium.setWeight(QFont::Medium);
    headerTitleLabel->setFont(medium);

    columnStackView = new OtpSheetStack(12, contentView);
    columnStackView->setObjectName("columnStackView");
    columnStackView->setFixedWidth(kColumnWidth);

    contentLayout_ = new QVBoxLayout(contentView);
    contentLayout_->setContentsMargins(24, 36, 24, 0);
    contentLayout_->setSpacing(0);
    contentLayout_->addWidget(headerTitleLabel);
    contentLayout_->addSpacing(16);
    contentLayout_->addWidget(columnStackView);
    // The filler takes the spare height below the column, and the fixed 24 under it keeps the
    // bottom margin. The layout owns both items. The filler is also kept as a member because
    // ruz_refreshOtherMethodsVisibility changes its size policy when the column has to stretch
    // instead.
    bottomFiller_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
    contentLayout_->addItem(bottomFiller_);
    bottomMargin_ = new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Fixed);
    contentLayout_->addItem(bottomMargin_);

    closeButton = new CloseSytstemButton(QRectF(12, 12, 24, 24), contentView);
    closeButton->setObjectName("closeButton");
    closeButton->addTarget([self](UIButton*) {
        if (self) self->ruz_onCloseTapped();
    });

    ruz_buildFormStack();
}

// Builds the widgets of all scenes at once, the bind container included. Changing the method later
// only shows, hides and refills them, so pointers and signal connections stay valid for the life
// of the sheet.
void RuzOtpVerifyViewController::ruz_buildFormStack()
{
    QPointer<RuzOtpVerifyViewController> self(this);
    formStackView = new OtpSheetStack(12, columnStackView);
    formStackView->setObjectName("formStackView");

    bodySubtitleLabel = OtpLabel(formStackView, "bodySubtitleLabel", 12, White(0.4), Qt::AlignHCenter, 0);
    primaryReadonlyBackground =
        OtpInputRow(formStackView, "primaryReadonlyBackground", &primaryReadonlyField, "primaryReadonlyField");
    secondaryReadonlyBackground =
        OtpInputRow(formStackView, "secondaryReadonlyBackground", &secondaryReadonlyField, "secondaryReadonlyField");
    for (RuzInputBackgroundView* b : {primaryReadonlyBackground, secondaryReadonlyBackground}) {
        auto* l = new QHBoxLayout(b);
        l->setContentsMargins(12, 0, 12, 0);
        l->addWidget(b == primaryReadonlyBackground ? primaryReadonlyField : secondaryReadonlyField);
    }
    primaryReadonlyField->setRuz_readOnly(true);
    secondaryReadonlyField->setRuz_readOnly(true);

    codeRowWrapper = new QWidget(formStackView);
    codeRowWrapper->setObjectName("codeRowWrapper");
    codeRowWrapper->setFixedHeight(40);
    codeBackgroundView = OtpInputRow(codeRowWrapper, "codeBackgroundView", &codeField, "codeField");
    smsButtonDefaultTitle = NSLocalizedString("RUZ_OTP_V2_SEND_CODE");
    smsButton = OtpButton(codeBackgroundView, "smsButton", AsyncLoadButtonStyleText, smsButtonDefaultTitle,
                          AsyncLoadButtonStatusNormal);
    smsButton->setMinimumWidth(72);
    smsButton->setFixedHeight(32);
    // The result tells the button whether to turn to loading. It is false here because
    // ruz_sendSmsRequest sets the status itself, and leaves it alone when there is no mobile
    // number.
    smsButton->click = [self] {
        if (self) self->ruz_sendSmsRequest();
        return false;
    };
    {
        auto* l = new QHBoxLayout(codeBackgroundView);
        l->setContentsMargins(12, 0, 8, 0);
        l->setSpacing(8);
        l->addWidget(codeField, 1);
        l->addWidget(smsButton, 0, Qt::AlignVCenter);
        auto* w = new QVBoxLayout(codeRowWrapper);
        w->setContentsMargins(0, 0, 0, 0);
        w->addWidget(codeBackgroundView);
    }
    codeField->setInputMethodHints(Qt::ImhDigitsOnly);
    // The rule is asked of model_ at each edit, so it follows setServerType without a new
    // validator. The field is the validator's parent and deletes it, as setValidator() does not
    // take ownership.
    codeField->setValidator(new OtpFieldValidator(
        [self](const QString& text) {
            return !self || self->model_.accepts(OtpSheetModel::Field::kCode, text.toStdU16String());
        },
        codeField));
    connect(codeField, &QLineEdit::textChanged, this, [this] { ruz_codeFieldEditingChanged(); });

    errorLabel = OtpLabel(formStackView, "errorLabel", 12, ErrorRed(), Qt::AlignLeft, 2);
    errorLabel->setLineBreakMode(NSLineBreakMode::kByTruncatingTail);
    // The height stays the same when the text is empty, so the button below does not jump when an
    // error of up to two lines appears.
    errorLabel->setFixedHeight(28);

    verifyButton = OtpButton(nullptr, "verifyButton", AsyncLoadButtonStylePrimary, NSLocalizedString("RUZ_OTP_V2_VERIFY"),
                             AsyncLoadButtonStatusDisabled);
    verifyButtonRow = OtpButtonRow(formStackView, "verifyButtonRow", verifyButton);
    verifyButton->click = [self] {
        if (!self) return false;
        // Push has no code to submit, so the same button sends the push, and
        // ruz_sendMobilePushRequest looks after its status. For the code types the true below asks
        // for the loading state, which lasts until the answer arrives.
        if (self->model_.serverType() == OtpSheetModel::kTypePush) {
            self->ruz_sendMobilePushRequest();
            return false;
        }
        self->ruz_submitVerifyAuthorize();
        return true;
    };

    for (QWidget* w : std::initializer_list<QWidget*>{bodySubtitleLabel, primaryReadonlyBackground,
                                                      secondaryReadonlyBackground, codeRowWrapper, errorLabel,
                                                      verifyButtonRow})
        formStackView->add(w);
    // These are starting gaps. ruz_syncFormStackCustomSpacing sets them again whenever a mode is
    // applied.
    formStackView->setSpacingAfter(bodySubtitleLabel, 24);
    formStackView->setSpacingAfter(errorLabel, 12);

    ruz_buildBindTokenContainer();

    // The gap is an empty widget and not a layout spacer because sync() places widgets and skips
    // hidden ones. It can therefore be switched on and off together with the row of other methods.
    otherMethodsGapSpacer = new QWidget(columnStackView);
    otherMethodsGapSpacer->setObjectName("otherMethodsGapSpacer");
    otherMethodsGapSpacer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    otherMethodsGapSpacer->hide();

    otherMethodsButtonRow = new QWidget(columnStackView);
    otherMethodsButtonRow->setObjectName("otherMethodsButtonRow");
    otherMethodsButtonRow->setFixedHeight(32);
    otherMethodsStackView = new QWidget(otherMethodsButtonRow);
    otherMethodsStackView->setObjectName("otherMethodsStackView");
    otherMethodsStackView->setFixedHeight(32);
    otherMethodsStackView->setMaximumWidth(kColumnWidth);
    otherMethodsLayout_ = new QHBoxLayout(otherMethodsStackView);
    otherMethodsLayout_->setContentsMargins(0, 0, 0, 0);
    otherMethodsLayout_->setSpacing(12);
    struct Method {
        AsyncLoadButton** button;
        const char* name;
        const char* image;
        const char* title;
        int64_t type;
    };
    for (const Method& m : {Method{&otherSmsButton, "otherSmsButton", "message_otp_verify", "RUZ_OTP_MAC_OTHER_SMS",
                                   OtpSheetModel::kTypeSms},
                            Method{&pushVerifyButton, "pushVerifyButton", "device_otp_verify",
                                   "RUZ_OTP_V2_PUSH_VERIFY", OtpSheetModel::kTypePush},
                            Method{&tokenVerifyButton, "tokenVerifyButton", "token_otp_verify",
                                   "RUZ_OTP_V2_TOKEN_VERIFY", OtpSheetModel::kTypeToken}}) {
        auto* b = OtpButton(otherMethodsStackView, m.name, AsyncLoadButtonStyleOutline, NSLocalizedString(m.title),
                            AsyncLoadButtonStatusNormal);
        b->setLeftImage(UIImage::imageNamed(m.image, QSizeF(14, 14), 2));
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        b->setFixedHeight(32);
        // The handler keeps its own copy of the type, since m refers to an element of a temporary
        // list that is gone when the loop ends.
        const int64_t type = m.type;
        b->click = [self, type] {
            if (self) self->ruz_switchToServerOtpType(type);
            return false;
        };
        otherMethodsLayout_->addWidget(b);
        *m.button = b;
    }
    auto* rowLayout = new QHBoxLayout(otherMethodsButtonRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(otherMethodsStackView, 0, Qt::AlignCenter);

    for (QWidget* w : std::initializer_list<QWidget*>{formStackView, bindTokenContainer, otherMethodsGapSpacer,
                                                      otherMethodsButtonRow})
        columnStackView->add(w);
    // The inner stacks are filled before the column that measures them.
    formStackView->sync();
    bindTokenContainer->sync();
    columnStackView->sync();
}

void RuzOtpVerifyViewController::ruz_buildBindTokenContainer()
{
    QPointer<RuzOtpVerifyViewController> self(this);
    bindTokenContainer = new OtpSheetStack(8, columnStackView);
    bindTokenContainer->setObjectName("bindTokenContainer");
    bindTokenContainer->hide();

    bindQRWrapper = new QWidget(bindTokenContainer);
    bindQRWrapper->setObjectName("bindQRWrapper");
    bindQRWrapper->setFixedHeight(kQrSide + 4);
    bindQRImageView = new UIImageView(bindQRWrapper);
    bindQRImageView->setObjectName("bindQRImageView");
    bindQRImageView->setBackgroundColor(QColor(255, 255, 255));
    bindQRImageView->layer()->setCornerRadius(4);
    bindQRImageView->layer()->setMasksToBounds(true);
    bindQRImageView->setContentMode(UIViewContentMode::kScaleAspectFit);
    // The image is placed by hand in the middle of the column. Its wrapper is 4 higher than the
    // code itself, which leaves a strip of 4 below the image.
    bindQRImageView->setGeometry((kColumnWidth - kQrSide) / 2, 0, kQrSide, kQrSide);

    bindInstructionTextView = new QLabel(bindTokenContainer);
    bindInstructionTextView->setObjectName("bindInstructionTextView");
    bindInstructionTextView->setTextFormat(Qt::RichText);
    bindInstructionTextView->setWordWrap(true);
    bindInstructionTextView->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // A clicked link is reported through linkActivated and not opened by the label, so
    // textViewShouldInteractWithURL decides what happens.
    bindInstructionTextView->setOpenExternalLinks(false);
    bindInstructionTextView->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByMouse);
    bindInstructionTextView->setContentsMargins(0, 0, 0, 0);
    bindInstructionTextView->setFont(UIFont::systemFontOfSize(12));
    bindInstructionTextView->setStyleSheet("QLabel { background: transparent; color: rgba(255, 255, 255, 102); }");
    bindInstructionTextView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    connect(bindInstructionTextView, &QLabel::linkActivated, this, [this](const QString& url) {
        textViewShouldInteractWithURL(bindInstructionTextView, url);
    });

    bindCodeRowWrapper = new QWidget(bindTokenContainer);
    bindCodeRowWrapper->setObjectName("bindCodeRowWrapper");
    bindCodeRowWrapper->setFixedHeight(40);
    bindCodeBackgroundView = OtpInputRow(bindCodeRowWrapper, "bindCodeBackgroundView", &bindOtpCodeField,
                                         "bindOtpCodeField");
    {
        auto* l = new QHBoxLayout(bindCodeBackgroundView);
        l->setContentsMargins(12, 0, 12, 0);
        l->addWidget(bindOtpCodeField);
        auto* w = new QVBoxLayout(bindCodeRowWrapper);
        w->setContentsMargins(0, 0, 0, 0);
        w->addWidget(bindCodeBackgroundView);
    }
    bindOtpCodeField->setPlaceholder(NSLocalizedString("OTP_VERIFYCODE_PLACEHOLDER"));
    bindOtpCodeField->setInputMethodHints(Qt::ImhDigitsOnly);
    // This rule is a static check with a fixed 0 and reads no state of the sheet, so unlike the
    // validator of codeField it needs no pointer back.
    bindOtpCodeField->setValidator(new OtpFieldValidator(
        [](const QString& text) {
            return OtpSheetModel::Accepts(OtpSheetModel::Field::kBindCode, 0, text.toStdU16String());
        },
        bindOtpCodeField));
    connect(bindOtpCodeField, &QLineEdit::textChanged, this, [this] { ruz_bindOtpCodeFieldEditingChanged(); });

    bindFlowErrorLabel = OtpLabel(bindTokenContainer, "bindFlowErrorLabel", 12, ErrorRed(), Qt::AlignLeft, 2);
    bindFlowErrorLabel->setLineBreakMode(NSLineBreakMode::kByTruncatingTail);
    bindFlowErrorLabel->setFixedHeight(28);

    bindOtpButton = OtpButton(nullptr, "bindOtpButton", AsyncLoadButtonStylePrimary, NSLocalizedString("BIND"),
                              AsyncLoadButtonStatusDisabled);
    bindButtonRow = OtpButtonRow(bindTokenContainer, "bindButtonRow", bindOtpButton);
    bindOtpButton->click = [self] {
        if (!self) return false;
        // The status is read after the call because ruz_submitBindOtp can give up before sending,
        // when it finds no authstring. A fixed true would leave the button loading with no answer
        // on its way to end that.
        self->ruz_submitBindOtp();
        // Loading only when a request went out.
        return self->bindOtpButton->status() == AsyncLoadButtonStatusLoading;
    };

    for (QWidget* w : std::initializer_list<QWidget*>{bindQRWrapper, bindInstructionTextView, bindCodeRowWrapper,
                                                      bindFlowErrorLabel, bindButtonRow})
        bindTokenContainer->add(w);
    bindTokenContainer->setSpacingAfter(bindInstructionTextView, 8);
    // No extra gap is needed here, since the error line below keeps its own height even when it is
    // empty.
    bindTokenContainer->setSpacingAfter(bindCodeRowWrapper, 0);
    bindTokenContainer->setSpacingAfter(bindFlowErrorLabel, 12);
}

// ---- Scenes ----

void RuzOtpVerifyViewController::ruz_applyModeToUI()
{
    // Without the views there is nothing to apply, and viewDidLoad runs this again once they
    // exist.
    if (!panelView) return;
    setErrorMessage(QString());
    // The countdowns must stop before the buttons are set up for the new mode. A tick of the old
    // one would otherwise write its count or its end title over them.
    ruz_invalidateTimers();
    // Clearing a field that had text fires its textChanged handler, which may set a button status
    // from the length. The statuses set further down come later and win.
    codeField->clear();
    bindOtpCodeField->clear();

    const OtpSheetModel m = model();
    const int64_t scene = m.scene();
    const int64_t type = m.serverType();
    const QString mobile = Q(m.mobile());
    const QString account = Q(m.account());

    const bool bind = scene == OtpSheetModel::kSceneBind;
    panelHeight_ = bind ? kBindPanelHeight : kPanelHeight;
    const int rowHeight = bind ? 24 : 32;
    otherMethodsButtonRow->setFixedHeight(rowHeight);
    otherMethodsStackView->setFixedHeight(rowHeight);
    for (AsyncLoadButton* b : {otherSmsButton, pushVerifyButton, tokenVerifyButton}) b->setFixedHeight(rowHeight);

    // Binding data and QR image of an earlier pass are dropped together. hasQrImage() then answers
    // false until ruz_fetchOtpTokenInfoForBindUI brings a new image.
    mergedOtpBindDict_ = Json::Value();
    bindQRImageView->setImage(QImage());
    if (bind) {
        formStackView->hide();
        bindTokenContainer->show();
        headerTitleLabel->setText(NSLocalizedString("RUZ_OTP_MAC_BIND_TITLE"));
        ruz_updateBindInstructionAttributedWithAccount(m.account());
        bindOtpButton->setStatus(AsyncLoadButtonStatusDisabled);
    } else {
        formStackView->show();
        bindTokenContainer->hide();
        // Push shows two read-only rows, device and account, and no code field. SMS and token show
        // one read-only row, the mobile number or the account, with the code field below it.
        secondaryReadonlyBackground->setHidden(type != OtpSheetModel::kTypePush);
        codeRowWrapper->setHidden(type == OtpSheetModel::kTypePush);
        // A scene that is neither push nor SMS falls through to the token texts.
        const char* title = scene == OtpSheetModel::kScenePush ? "RUZ_OTP_MAC_TITLE_MOBILE"
                            : scene == OtpSheetModel::kSceneSms ? "RUZ_OTP_MAC_TITLE_SMS"
                                                                : "RUZ_OTP_MAC_TITLE_TOKEN";
        const char* hint = scene == OtpSheetModel::kScenePush ? "RUZ_OTP_MAC_MOBILE_HINT"
                           : scene == OtpSheetModel::kSceneSms ? "RUZ_OTP_MAC_SMS_INTRO"
                                                               : "RUZ_OTP_MAC_TOKEN_HINT";
        headerTitleLabel->setText(NSLocalizedString(title));
        bodySubtitleLabel->setText(NSLocalizedString(hint));
        bodySubtitleLabel->show();
        if (scene == OtpSheetModel::kScenePush) {
            primaryReadonlyField->setText(
                NSStringWithText(NSLocalizedString("OTP_LOGON_DEVICE_NAME"), Q(m.resolvedMobileAuthDeviceLabel())));
            secondaryReadonlyField->setText(NSStringWithText(NSLocalizedString("OTP_LOGON_ACCOUNT"), account));
            smsButton->hide();
            verifyButton->setNormalTitle(NSLocalizedString("RUZ_OTP_MAC_SEND_PUSH"));
            // Nothing has to be typed for a push, so the button can be used at once.
            verifyButton->setStatus(AsyncLoadButtonStatusNormal);
        } else {
            primaryReadonlyField->setText(scene == OtpSheetModel::kSceneSms ? mobile : account);
            codeField->setPlaceholder(NSLocalizedString(scene == OtpSheetModel::kSceneSms
                                                            ? "RUZ_OTP_V2_CODE_PLACEHOLDER"
                                                            : "OTP_LOGON_DYNAMIC_TOKEN_PLACEHOLDER"));
            smsButton->setHidden(scene != OtpSheetModel::kSceneSms);
            smsButton->setNormalTitle(smsButtonDefaultTitle);
            smsButton->setStatus(AsyncLoadButtonStatusNormal);
            verifyButton->setNormalTitle(NSLocalizedString("RUZ_OTP_V2_VERIFY"));
            // The status is set to normal first because ruz_updateVerifyButtonForCodeLength
            // returns early on a loading button. If the method was switched during a request, the
            // button would otherwise stay loading.
            verifyButton->setStatus(AsyncLoadButtonStatusNormal);
            ruz_updateVerifyButtonForCodeLength();
        }
    }
    // The order matters. Visibility is settled first, the gaps are then chosen from what is shown,
    // the inner stacks are rebuilt before the column, and at the end the panel takes its new
    // height and the layout is applied at once.
    ruz_refreshOtherMethodsVisibility();
    ruz_syncFormStackCustomSpacing();
    bindTokenContainer->sync();
    columnStackView->sync();
    ruz_layoutPanel();
    contentLayout_->activate();
    ruz_syncLoginOtpAuthorizeVerifyType();
    // The fetch comes last: without an authstring it reports its error immediately, and the reset
    // at the top would wipe that message if it ran afterwards.
    if (bind) ruz_fetchOtpTokenInfoForBindUI();
}

void RuzOtpVerifyViewController::ruz_refreshOtherMethodsVisibility()
{
    const OtpSheetModel::Methods shown = model().otherMethods();
    otherSmsButton->setHidden(!shown.sms);
    pushVerifyButton->setHidden(!shown.push);
    tokenVerifyButton->setHidden(!shown.token);
    const bool any = shown.count() > 0;
    otherMethodsButtonRow->setHidden(!any);
    otherMethodsGapSpacer->setHidden(!any);
    // At least one other method is offered, so the column is stretched and the filler below gives
    // up its height. With none, the roles are swapped.
    bottomPinned_ = any;
    // Pinned: the column reaches 24 above the bottom and its gap spacer
    // pushes the row down; else its content sits right under the header.
    contentLayout_->setStretchFactor(columnStackView, any ? 1 : 0);
    columnStackView->setSizePolicy(QSizePolicy::Fixed, any ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    bottomFiller_->changeSize(0, 0, QSizePolicy::Minimum, any ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    otherMethodsLayout_->setSpacing(shown.count() > 1 ? 12 : 0);
    // Qt does not notice changeSize() on a spacer that is already in a layout, so the layout has
    // to be invalidated by hand.
    contentLayout_->invalidate();
}

void RuzOtpVerifyViewController::ruz_syncFormStackCustomSpacing()
{
    if (!formStackView) return;
    // An earlier mode may have left a gap of 0 on a different row, so all three rows go back to
    // the default before the new last row is chosen.
    for (QWidget* w : std::initializer_list<QWidget*>{primaryReadonlyBackground, secondaryReadonlyBackground,
                                                      codeRowWrapper})
        formStackView->setSpacingAfter(w, -1);
    // Finds the lowest row that is shown, which must touch the error line. For SMS and token that
    // is the code row. For push the code row is hidden, so the account row gets 0 and the device
    // row above it keeps the default of 12.
    QWidget* last = !codeRowWrapper->isHidden()                ? codeRowWrapper
                    : !secondaryReadonlyBackground->isHidden() ? static_cast<QWidget*>(secondaryReadonlyBackground)
                                                               : static_cast<QWidget*>(primaryReadonlyBackground);
    formStackView->setSpacingAfter(bodySubtitleLabel, 24);
    formStackView->setSpacingAfter(last, 0);
    formStackView->setSpacingAfter(errorLabel, 12);
    formStackView->sync();
}

void RuzOtpVerifyViewController::ruz_switchToServerOtpType(int64_t type)
{
    OtpLogInfo("切换验证方式 -> type " + std::to_string(type));
    ruz_invalidateTimers();
    // The error is cleared while model_ still has the old type. setErrorMessage resets the
    // background of the code field only for SMS and token, so after a change to push the call in
    // ruz_applyModeToUI would skip it.
    setErrorMessage(QString());
    model_.setServerType(type);
    ruz_applyModeToUI();
}

void RuzOtpVerifyViewController::ruz_syncLoginOtpAuthorizeVerifyType()
{
    auto flow = ShellLoginFlowCoordinator::shared();
    // Outside phase 3 the coordinator's value is left as it is.
    if (flow->currentPhase() != 3) return;
    flow->setLoginOtpAuthorizeVerifyType(model().authorizeVerifyTypeForMqtt());
}

// ---- Errors ----

QString RuzOtpVerifyViewController::ruz_localizedOtpErrorMessage(int64_t code, const std::string& message) const
{
    // The model answers either with a localisation key or with text to show as it stands, and
    // isKey tells which. Looking up plain text as a key would be wrong.
    const OtpSheetModel::ErrorText e = OtpSheetModel::ErrorFor(code, message);
    return e.isKey ? NSLocalizedString(e.text.c_str()) : Q(e.text);
}

void RuzOtpVerifyViewController::setErrorMessage(const QString& message)
{
    // Before the form is built there is no label to write to.
    if (!errorLabel) return;
    // An empty message clears both labels, whichever scene is shown. A real one goes to the label
    // of the current scene and empties the other, so no old text waits in the hidden form.
    if (message.isEmpty()) {
        errorLabel->setText(QString());
        bindFlowErrorLabel->setText(QString());
        const int64_t type = model_.serverType();
        if (type == OtpSheetModel::kTypeSms || type == OtpSheetModel::kTypeToken) codeBackgroundView->setInputType(0);
        bindCodeBackgroundView->setInputType(0);
        return;
    }
    const bool bind = inBindScene();
    (bind ? bindFlowErrorLabel : errorLabel)->setText(message);
    (bind ? errorLabel : bindFlowErrorLabel)->setText(QString());
}

// ---- Timers ----

void RuzOtpVerifyViewController::ruz_invalidateTimers()
{
    // Resetting the pointers matters as much as stopping the timers: smsTick and pushTick take a
    // null pointer as "stopped" and return.
    if (smsCountdownTimer_) smsCountdownTimer_->Invalidate();
    smsCountdownTimer_.reset();
    if (mobilePushCountdownTimer_) mobilePushCountdownTimer_->Invalidate();
    mobilePushCountdownTimer_.reset();
}

// Shared by both countdowns, with tick naming the member function to run. The caller has to store
// the result, since the timer lives no longer than the returned pointer.
std::unique_ptr<Timer> RuzOtpVerifyViewController::makeCountdownTimer(void (RuzOtpVerifyViewController::*tick)())
{
    // Every second on the main queue, the first tick at once; the sheet held weakly.
    QPointer<RuzOtpVerifyViewController> self(this);
    auto timer = std::make_unique<Timer>(MainQueue::Get(), 1000, true, [self, tick] {
        if (self) (self.data()->*tick)();
    });
    timer->Wake();
    return timer;
}

void RuzOtpVerifyViewController::ruz_beginSmsCountdown()
{
    // A countdown that is still running is stopped first, so two timers cannot lower the same
    // counter.
    if (smsCountdownTimer_) smsCountdownTimer_->Invalidate();
    smsCountdownRemaining = kSmsSeconds;
    smsButton->setStatus(AsyncLoadButtonStatusDisabled);
    smsButton->setNormalTitle(OtpCount("OTP_LOGON_VERIFY_CODE_COUNTDOWN", smsCountdownRemaining));
    smsCountdownTimer_ = makeCountdownTimer(&RuzOtpVerifyViewController::smsTick);
}

void RuzOtpVerifyViewController::smsTick()
{
    // The countdown was stopped before this tick got its turn, and the button may already belong
    // to another mode.
    if (!smsCountdownTimer_) return;
    // The count is lowered first and shown afterwards. With 3 left, the ticks go to 2, 1 and 0,
    // and the tick that reaches 0 also gives the button back its status and title.
    if (smsCountdownRemaining > 0) {
        --smsCountdownRemaining;
        smsButton->setNormalTitle(OtpCount("OTP_LOGON_VERIFY_CODE_COUNTDOWN", smsCountdownRemaining));
    }
    if (smsCountdownRemaining < 1) {
        smsCountdownTimer_->Invalidate();
        smsCountdownTimer_.reset();
        smsButton->setStatus(AsyncLoadButtonStatusNormal);
        smsButton->setNormalTitle(smsButtonDefaultTitle);
    }
}

void RuzOtpVerifyViewController::ruz_beginMobilePushCountdown()
{
    if (mobilePushCountdownTimer_) mobilePushCountdownTimer_->Invalidate();
    mobilePushCountdownRemaining = kPushSeconds;
    // The button stays disabled while the count runs, so a second push cannot be sent from it
    // before pushTick restores it.
    verifyButton->setStatus(AsyncLoadButtonStatusDisabled);
    verifyButton->setNormalTitle(OtpCount("OTP_LOGON_MOBILE_AUTH_SENDED", mobilePushCountdownRemaining));
    mobilePushCountdownTimer_ = makeCountdownTimer(&RuzOtpVerifyViewController::pushTick);
}

void RuzOtpVerifyViewController::pushTick()
{
    if (!mobilePushCountdownTimer_) return;
    // Here the count is shown first and lowered afterwards, the other way round from smsTick.
    // Starting from 3, the ticks show 3, 2 and 1, and the fourth finds 0 and restores the button.
    if (mobilePushCountdownRemaining < 1) {
        mobilePushCountdownTimer_->Invalidate();
        mobilePushCountdownTimer_.reset();
        verifyButton->setStatus(AsyncLoadButtonStatusNormal);
        verifyButton->setNormalTitle(NSLocalizedString("RUZ_OTP_MAC_SEND_PUSH"));
        return;
    }
    verifyButton->setNormalTitle(OtpCount("OTP_LOGON_MOBILE_AUTH_SENDED", mobilePushCountdownRemaining));
    --mobilePushCountdownRemaining;
}

// ---- Requests ----

void RuzOtpVerifyViewController::ruz_sendSmsRequest()
{
    // Without a number no request is made, and the button keeps its status.
    if (model_.mobile().empty()) {
        setErrorMessage(NSLocalizedString("MOBILE_EMPTY"));
        return;
    }
    setErrorMessage(QString());
    smsButton->setStatus(AsyncLoadButtonStatusLoading);
    QPointer<RuzOtpVerifyViewController> self(this);
    // The common end of a failed send: it frees the button and shows the reason. It touches views,
    // so it has to be called on the main queue.
    auto smsFailed = [self](int64_t code, const std::string& message) {
        if (!self) return;
        OtpLogError("发送短信失败 code=" + std::to_string(code) + " msg=" + message);
        self->smsButton->setStatus(AsyncLoadButtonStatusNormal);
        self->setErrorMessage(self->ruz_localizedOtpErrorMessage(code, message));
    };
    // Two requests in a row: the logon tokens are refreshed first, so that the request for the
    // code carries the access token from that answer. A failure of either one ends the loading
    // state.
    RuzAccMgr::shared()->refreshLogonTokens(
        [self, smsFailed](RuzAccLogonModelPtr logon) {
            // Both the logon model and its token may be null. The request then goes out with an
            // empty token, and its own answer decides what is shown.
            const std::string token = logon && logon->token ? logon->token->access_token : "";
            RuzCustomVerificationApi::sendVerificationCodeWithPlanAlias(
                kSmsPlanAlias, token,
                [self](const Json::Value&) {
                    // The answer may come when the sheet is gone, so the weak pointer is tested on
                    // the main queue, right before the views are used.
                    MainQueue::Async([self] {
                        if (!self) return;
                        OtpLogInfo("短信验证码已发送");
                        self->smsButton->setStatus(AsyncLoadButtonStatusDisabled);
                        self->showMessage(NSLocalizedString("RUZ_OTP_V2_SMS_SENT"));
                        self->ruz_beginSmsCountdown();
                    });
                },
                [smsFailed](const Json::Value& reply, int64_t status, const std::string& message) {
                    // The code is worked out before the hop, so the queued block carries a number
                    // and a text and not the whole reply.
                    const int64_t code = OtpSheetModel::FailureCode(status, reply);
                    MainQueue::Async([smsFailed, code, message] { smsFailed(code, message); });
                });
        },
        [self](int64_t given, const std::string& message, const Json::Value& reply) {
            const int64_t code = OtpSheetModel::FailureCode(given, reply);
            MainQueue::Async([self, code, message] {
                if (!self) return;
                OtpLogError("刷新 token 失败 code=" + std::to_string(code));
                self->smsButton->setStatus(AsyncLoadButtonStatusNormal);
                // An empty message is replaced by a text about the token refresh. The result still
                // passes through ruz_localizedOtpErrorMessage, which can choose another text from
                // the code.
                const std::string shown =
                    message.empty() ? S(NSLocalizedString("RUZ_OTP_V2_TOKEN_REFRESH_FAILED")) : message;
                self->setErrorMessage(self->ruz_localizedOtpErrorMessage(code, shown));
            });
        });
}

void RuzOtpVerifyViewController::ruz_sendMobilePushRequest()
{
    setErrorMessage(QString());
    verifyButton->setStatus(AsyncLoadButtonStatusLoading);
    QPointer<RuzOtpVerifyViewController> self(this);
    // Success here means that the message went out, not that it was confirmed: it starts the
    // countdown and leaves the sheet open.
    RuzAccMgr::shared()->sendOtpVerifyMessageWithType(
        "2fa",
        [self](int64_t, const Json::Value&) {
            MainQueue::Async([self] {
                if (!self) return;
                self->verifyButton->setStatus(AsyncLoadButtonStatusDisabled);
                self->ruz_beginMobilePushCountdown();
            });
        },
        [self](int64_t given, const std::string& message, const Json::Value& reply) {
            const int64_t code = OtpSheetModel::FailureCode(given, reply);
            MainQueue::Async([self, code, message] {
                if (!self) return;
                OtpLogError("移动验证推送失败 code=" + std::to_string(code) + " msg=" + message);
                self->verifyButton->setStatus(AsyncLoadButtonStatusNormal);
                // The title is set again together with the status, so the button offers the push
                // afresh.
                self->verifyButton->setNormalTitle(NSLocalizedString("RUZ_OTP_MAC_SEND_PUSH"));
                self->setErrorMessage(self->ruz_localizedOtpErrorMessage(code, message));
            });
        });
}

void RuzOtpVerifyViewController::showChangeDeviceCard(const std::string& device, std::function<void()> confirm)
{
    // Without a name the card still asks, for "another device": the request
    // would otherwise wait for good.
    const QString name = device.empty() ? NSLocalizedString("OTP_LOGON_OTHER_DEVICE") : Q(device);
    // Confirming runs the continuation handed in with the request. Cancelling logs the account out
    // instead of resuming it.
    AlertCustomView::alertWithShit(name, view(), std::move(confirm), [] { RuzAccMgr::shared()->logout(); });
}

// Makes the callback that both submit methods hand to RuzAccMgr. When it is called with a device
// name, it moves to the main queue and shows the card there. If the sheet is gone by then, neither
// the continuation nor the logout runs.
RuzAccMgr::OtpCheckBlock RuzOtpVerifyViewController::changeDeviceCheck()
{
    QPointer<RuzOtpVerifyViewController> self(this);
    return [self](std::function<void()> continueBlock, const std::string& device) {
        MainQueue::Async([self, continueBlock, device] {
            if (self) self->showChangeDeviceCard(device, continueBlock);
        });
    };
}

void RuzOtpVerifyViewController::ruz_submitVerifyAuthorize()
{
    const std::string code = S(codeField->text());
    // The type is read once and captured, so the success log names the method that was submitted
    // even if model_ has changed since.
    const int64_t verifyType = model_.codeVerifyType();
    QPointer<RuzOtpVerifyViewController> self(this);
    // The loading state comes from the click handler, which returns true after this call. Success
    // ends it by dismissing the sheet, failure by resetting the button.
    RuzAccMgr::shared()->verifyOtpAuthorizeWithType(
        verifyType, code,
        changeDeviceCheck(),
        [self, verifyType] {
            MainQueue::Async([self, verifyType] {
                if (!self) return;
                OtpLogInfo("OTP 校验成功 type=" + std::to_string(verifyType));
                DismissAndRelease(self, true);
            });
        },
        [self](int64_t given, const std::string& message, const Json::Value& reply) {
            const int64_t errorCode = OtpSheetModel::FailureCode(given, reply);
            MainQueue::Async([self, errorCode, message] {
                if (!self) return;
                OtpLogError("OTP 校验失败 code=" + std::to_string(errorCode) + " msg=" + message);
                // Leaving the loading state comes first, or the length check in the next line
                // would return without doing anything.
                self->verifyButton->setStatus(AsyncLoadButtonStatusNormal);
                self->ruz_updateVerifyButtonForCodeLength();
                self->setErrorMessage(self->ruz_localizedOtpErrorMessage(errorCode, message));
            });
        });
}

void RuzOtpVerifyViewController::ruz_updateVerifyButtonForCodeLength()
{
    // A request is on its way, and its answer will set the status. Typing in the meantime must not
    // enable the button for a second submit.
    if (verifyButton->status() == AsyncLoadButtonStatusLoading) return;
    // The model decides from the length of the text. When it gives no status, the button keeps the
    // one it has.
    const auto status = model().verifyButtonStatus(size_t(codeField->text().size()));
    if (status) verifyButton->setStatus(*status);
}

void RuzOtpVerifyViewController::ruz_codeFieldEditingChanged()
{
    // An emptied field does not clear the error, so a message stays readable when the user deletes
    // the refused code and goes away with the first new digit.
    if (!codeField->text().isEmpty()) setErrorMessage(QString());
    ruz_updateVerifyButtonForCodeLength();
}

void RuzOtpVerifyViewController::ruz_onCloseTapped()
{
    OtpLogInfo("用户关闭 OTP 校验页并退出登录");
    ruz_invalidateTimers();
    // The logout waits for the end of the dismissal. Its block captures nothing of the sheet, so
    // it does not depend on the sheet still being there.
    DismissAndRelease(this, false, [] { RuzAccMgr::shared()->logout(); });
}

// ---- Binding an authenticator ----

void RuzOtpVerifyViewController::ruz_updateBindInstructionAttributedWithAccount(const std::string& account)
{
    const QString appName = NSLocalizedString("RUZ_OTP_MAC_BIND_APP_NAME");
    const QString text = NSStringWithTexts(NSLocalizedString("RUZ_OTP_MAC_BIND_INSTRUCTION"), {appName, Q(account)});
    // Every part is escaped, so no text of the server's makes markup or a
    // link; only the app name's first occurrence links.
    QString html;
    // indexOf() finds an empty string at 0, which would make an empty link, so an empty name is
    // treated like one that does not occur. In both cases the text is shown without a link.
    const int at = appName.isEmpty() ? -1 : text.indexOf(appName);
    if (at < 0) {
        html = text.toHtmlEscaped();
    } else {
        // The position was found in the raw text, so the parts are cut there and escaped one by
        // one afterwards. For "Scan with App, then App" and the name "App", at is 10: "Scan with "
        // stays plain, "App" becomes the link, and ", then App" stays plain.
        html = text.left(at).toHtmlEscaped() + "<a href=\"" + kBindAppLink +
               "\" style=\"color:#3773F5; text-decoration:none;\">" + appName.toHtmlEscaped() + "</a>" +
               text.mid(at + appName.size()).toHtmlEscaped();
    }
    bindInstructionTextView->setText("<div style=\"text-align:center;\">" + html + "</div>");
    bindInstructionTextView->updateGeometry();
}

bool RuzOtpVerifyViewController::textViewShouldInteractWithURL(QObject* textView, const QString& url)
{
    // Both the label and the exact link must match. The screen is then presented over this sheet,
    // which stays open, and other links do nothing.
    if (textView == bindInstructionTextView && url == kBindAppLink) {
        MainScreenRegistry::shared().present(MainScreens::kBindOtpAlert, this);
    }
    // Nothing is handed to the desktop's opener from here.
    return false;
}

void RuzOtpVerifyViewController::ruz_fetchOtpTokenInfoForBindUI()
{
    // Taken from model(), not model_, so the latest logon context is part of the search.
    const std::string authstring = model().resolvedBindAuthstring();
    if (authstring.empty()) {
        setErrorMessage(NSLocalizedString("RUZ_OTP_V2_UNKNOWN_ERROR"));
        return;
    }
    // The button is held back until the answer has brought something to bind.
    bindOtpButton->setStatus(AsyncLoadButtonStatusDisabled);
    QPointer<RuzOtpVerifyViewController> self(this);
    RuzAccMgr::shared()->getOtpTokenInfoWithAuthstring(
        authstring,
        [self, authstring](int64_t, const Json::Value& reply) {
            // A reply that is not an object is replaced by an empty one, since jsoncpp cannot
            // store a key in a text, a number or an array.
            Json::Value merged = reply.isObject() ? reply : Json::Value(Json::objectValue);
            // The authstring is kept beside the data it fetched, so ruz_submitBindOtp sends the
            // same one even if the logon context has changed in between.
            merged["bind_authstring"] = authstring;
            MainQueue::Async([self, merged] {
                // The user may have switched to another method while the request ran. A late
                // answer must not put back the data that ruz_applyModeToUI dropped, nor write an
                // error into another form.
                if (!self || !self->inBindScene()) return;
                self->mergedOtpBindDict_ = merged;
                const QString url = Q(OtpSheetModel::Describe(merged["url"]));
                const QImage qr =
                    url.isEmpty() ? QImage() : SQRCodeVendor::creatQRImageWithMessage(url, QSizeF(kQrSide, kQrSide));
                // A missing url gives a null image just as a failed drawing does, and both end in
                // the same error.
                if (!qr.isNull()) {
                    self->bindQRImageView->setImage(qr);
                    self->setErrorMessage(QString());
                } else {
                    self->setErrorMessage(NSLocalizedString("RUZ_OTP_V2_UNKNOWN_ERROR"));
                }
                // The code may have been typed before the image arrived, so the button is worked
                // out again now.
                self->ruz_updateBindOtpButtonEnabled();
            });
        },
        [self](int64_t given, const std::string& message, const Json::Value& reply) {
            const int64_t code = OtpSheetModel::FailureCode(given, reply);
            MainQueue::Async([self, code, message] {
                if (!self || !self->inBindScene()) return;
                self->bindQRImageView->setImage(QImage());
                self->mergedOtpBindDict_ = Json::Value();
                OtpLogError("getOtpTokenInfo 失败 code=" + std::to_string(code) + " msg=" + message);
                self->setErrorMessage(self->ruz_localizedOtpErrorMessage(code, message));
                self->ruz_updateBindOtpButtonEnabled();
            });
        });
}

void RuzOtpVerifyViewController::ruz_updateBindOtpButtonEnabled()
{
    // In another scene the button is not on show, and during a request the answer sets its status.
    if (!inBindScene() || bindOtpButton->status() == AsyncLoadButtonStatusLoading) return;
    bindOtpButton->setStatus(OtpSheetModel::BindButtonStatus(hasQrImage(), size_t(bindOtpCodeField->text().size())));
}

void RuzOtpVerifyViewController::ruz_bindOtpCodeFieldEditingChanged()
{
    // Works as in ruz_codeFieldEditingChanged: the reset of the field in ruz_applyModeToUI does
    // not count as an edit that clears the error.
    if (!bindOtpCodeField->text().isEmpty()) setErrorMessage(QString());
    ruz_updateBindOtpButtonEnabled();
}

void RuzOtpVerifyViewController::ruz_submitBindOtp()
{
    const std::string code = S(bindOtpCodeField->text());
    std::string authstring = mergedOtpBindDict_.isObject() ? OtpSheetModel::Describe(mergedOtpBindDict_["bind_authstring"])
                                                           : std::string();
    // Without fetched data, after a failed fetch for example, the authstring is looked up again in
    // the current logon context.
    if (authstring.empty()) authstring = model().resolvedBindAuthstring();
    if (authstring.empty()) {
        setErrorMessage(NSLocalizedString("RUZ_OTP_V2_UNKNOWN_ERROR"));
        return;
    }
    bindOtpButton->setStatus(AsyncLoadButtonStatusLoading);
    QPointer<RuzOtpVerifyViewController> self(this);
    RuzAccMgr::shared()->verifyBindOtpWithVerifycode(
        code, authstring,
        changeDeviceCheck(),
        [self] {
            MainQueue::Async([self] {
                if (!self) return;
                OtpLogInfo("绑定 OTP 成功");
                DismissAndRelease(self, true);
            });
        },
        [self](int64_t given, const std::string& message, const Json::Value& reply) {
            const int64_t errorCode = OtpSheetModel::FailureCode(given, reply);
            MainQueue::Async([self, errorCode, message] {
                if (!self) return;
                // The loading status is taken off first, because ruz_updateBindOtpButtonEnabled
                // leaves a loading button alone.
                self->bindOtpButton->setStatus(AsyncLoadButtonStatusNormal);
                self->ruz_updateBindOtpButtonEnabled();
                if (errorCode == 401002) {
                    // The binding data expired: the sheet goes, the toast
                    // says why, and the sign-in ends as closing ends it
                    // (nothing would be left on screen otherwise).
                    QPointer<RuzOtpVerifyViewController> sheet(self);
                    self->ruz_invalidateTimers();
                    // The other ways out use DismissAndRelease. Here the sheet is dismissed by
                    // itself and deleted in a later turn of the main queue, because it still has
                    // to show the toast.
                    self->dismissViewController(false, [sheet] {
                        if (!sheet) return;
                        // The toast is queued first, so the sheet outlives it.
                        sheet->showMessage(NSLocalizedString("OTP_TOKEN_TIMOUT"));
                        RuzAccMgr::shared()->logout();
                        MainQueue::Async([sheet] {
                            if (sheet) sheet->deleteLater();
                        });
                    });
                    // The sheet is on its way out, so no error is written into its form.
                    return;
                }
                self->setErrorMessage(self->ruz_localizedOtpErrorMessage(errorCode, message));
            });
        });
}
