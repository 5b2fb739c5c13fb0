/*
 * Gives four kinds of button their look and their answer to the pointer. AddHover is the shared
 * path: it puts a hover recogniser on a button and passes its events to that class's own hover(),
 * which changes the selected state, the image or the border colour. CustomConfirmButton also picks
 * its colours by model, fades when disabled and takes no clicks for a short time after an action.
 */
#include "app/widgets/custom_confirm_button.h"

#include <QPointer>

#include "app/foundation/runtime/dispatch.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/theme/ui_color.h"
#include "app/widgets/ui_hover_gesture_recognizer.h"
#include "app/widgets/theme/ui_image.h"

namespace {

// The fill of a control state is set as an image, so a plain colour is wrapped in one of 1 by 1.
QImage Pixel(const QColor& c)
{
    return UIImage::imageWithColor(c, QSizeF(1, 1));
}

template <typename B>
void AddHover(B* button)
{
    // The pointer leaves a button that is being destroyed: by then it is no
    // longer a B, and the cast says so.
    QPointer<QObject> weak(button);
    auto* r = new UIHoverGestureRecognizer([weak](UIHoverGestureRecognizer* g) {
        if (auto* b = qobject_cast<B*>(weak.data()))
            b->hover(g);
    });
    r->addToView(button);
}

bool HasHover(const QWidget* view)
{
    return !UIHoverGestureRecognizer::recognizersOf(view).isEmpty();
}

}  // namespace

CustomConfirmButton::CustomConfirmButton(QWidget* parent) : UIButton(parent)
{
    customConfirmButtonUISetting();
}

CustomConfirmButton::CustomConfirmButton(const QRectF& frame, QWidget* parent) : UIButton(frame, parent)
{
    customConfirmButtonUISetting();
}

void CustomConfirmButton::customConfirmButtonUISetting()
{
    model_ = 0;
    // Clips the square background fill to the rounded corners set below.
    layer()->setMasksToBounds(true);
    customConfirmButtonResetButtonType();
    setFont(UIFont::systemFontOfSize(13));
    layer()->setCornerRadius(4);
}

void CustomConfirmButton::setBackgroundModel(int32_t model)
{
    // model_ already starts at 0, so the set-up calls customConfirmButtonResetButtonType itself;
    // going through here would return before the first look was applied.
    if (model == model_)
        return;
    model_ = model;
    customConfirmButtonResetButtonType();
}

void CustomConfirmButton::customConfirmButtonResetButtonType()
{
    if (model_ == 0) {
        setTitleColor(QColor(Qt::white), UIControlStateNormal);
        setTitleColor(QColor(Qt::white), UIControlStateSelected);
        setTitleColor(QColor(Qt::white), UIControlStateHighlighted);
        setTitleColor(UIColor::white(0.4), UIControlStateDisabled);
        setBackgroundImage(Pixel(UIColor::accent()), UIControlStateNormal);
        // Selected is the hover look: hover() selects the button while the pointer is on it.
        setBackgroundImage(Pixel(UIColor::accentHover()), UIControlStateSelected);
        setBackgroundImage(Pixel(UIColor::accentPressed()), UIControlStateHighlighted);
        QColor disabled = UIColor::accent();
        disabled.setAlphaF(0.4f);
        setBackgroundImage(Pixel(disabled), UIControlStateDisabled);
        AddHover(this);
    } else if (model_ == 1) {
        // The four states get the same colours, so the selected state that hover() still sets
        // shows no change, and the transparent images replace the fills of model 0.
        for (unsigned s : {unsigned(UIControlStateNormal), unsigned(UIControlStateSelected),
                           unsigned(UIControlStateHighlighted), unsigned(UIControlStateDisabled)}) {
            setTitleColor(UIColor::white(0.8), s);
            setBackgroundImage(Pixel(Qt::transparent), s);
        }
        setBackgroundColor(DynamicColor());
        layer()->setBorderWidth(1);
        layer()->setBorderColor(UIColor::white(0.1));
    } else {
        return;
    }
    customConfirmButtonResetUI();
}

void CustomConfirmButton::customConfirmButtonResetUI()
{
    setAlpha(isEnabled() ? 1.0 : 0.4);
}

void CustomConfirmButton::stateDidChange()
{
    customConfirmButtonResetUI();
}

void CustomConfirmButton::resizeEvent(QResizeEvent* event)
{
    UIButton::resizeEvent(event);
    update();
}

void CustomConfirmButton::hover(UIHoverGestureRecognizer* recognizer)
{
    // The selected state belongs to the hover here: a value set by the owner is overwritten when
    // the pointer enters or leaves.
    if (recognizer->state() == UIGestureRecognizer::kBegan)
        setSelected(true);
    else if (recognizer->state() == UIGestureRecognizer::kEnded)
        setSelected(false);
}

void CustomConfirmButton::sendAction(const Action& action)
{
    // The base call comes first, so the guard counts from its return: with 800 ms, a second click
    // 500 ms later does nothing and one after 900 ms is taken.
    UIButton::sendAction(action);
    // A second click within the guard is lost; the button may be gone by then.
    setUserInteractionEnabled(false);
    QPointer<CustomConfirmButton> self(this);
    MainQueue::After(kClickGuardMs, [self] {
        if (self)
            self->setUserInteractionEnabled(true);
    });
}

void HoverLightButton::setHoverImage(const QImage& image)
{
    hover_ = image;
    // The normal image has to be set before this call. The copy taken here comes back when the
    // pointer leaves, so a normal image set later is replaced by it.
    original_ = imageForState(UIControlStateNormal);
    AddHover(this);
}

void HoverLightButton::hover(UIHoverGestureRecognizer* recognizer)
{
    // Both images are needed, one to show and one to put back; otherwise the button keeps what it
    // has.
    if (hover_.isNull() || original_.isNull())
        return;
    if (recognizer->state() == UIGestureRecognizer::kBegan)
        setImage(hover_, UIControlStateNormal);
    else if (recognizer->state() == UIGestureRecognizer::kEnded)
        setImage(original_, UIControlStateNormal);
}

CloseSytstemButton::CloseSytstemButton(QWidget* parent) : CloseSytstemButton(QRectF(), parent) {}

CloseSytstemButton::CloseSytstemButton(const QRectF& frame, QWidget* parent) : UIButton(frame, parent)
{
    ruz_closeSetupChrome();
}

void CloseSytstemButton::ruz_closeSetupChrome()
{
    setImage(UIImage::imageNamed("cancel_red"), UIControlStateNormal);
    // The constructor has already been through here when awakeFromNib calls it again; two
    // recognisers would run hover() twice for one event.
    if (!HasHover(this))
        AddHover(this);
}

void CloseSytstemButton::hover(UIHoverGestureRecognizer* recognizer)
{
    if (recognizer->state() == UIGestureRecognizer::kBegan)
        setImage(UIImage::imageNamed("cancel_red_hover"), UIControlStateNormal);
    else if (recognizer->state() == UIGestureRecognizer::kEnded)
        setImage(UIImage::imageNamed("cancel_red"), UIControlStateNormal);
}

QColor MacMouseHightButton::idleBorderColor()
{
    return UIColor::white(0.12);
}

MacMouseHightButton::MacMouseHightButton(QWidget* parent) : UIButton(parent)
{
    layer()->setCornerRadius(4);
    layer()->setBorderWidth(0.5);
    layer()->setBorderColor(idleBorderColor());
    AddHover(this);
}

MacMouseHightButton::MacMouseHightButton(const QRectF& frame, QWidget* parent) : UIButton(frame, parent) {}

void MacMouseHightButton::hover(UIHoverGestureRecognizer* recognizer)
{
    // The idle colour comes from the function the constructor uses, so a leave restores the first
    // look exactly.
    if (recognizer->state() == UIGestureRecognizer::kBegan)
        layer()->setBorderColor(UIColor::accent());
    else if (recognizer->state() == UIGestureRecognizer::kEnded)
        layer()->setBorderColor(idleBorderColor());
}
