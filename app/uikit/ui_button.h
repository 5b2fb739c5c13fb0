// The thin UIButton over QAbstractButton: a title, a title colour, an image
// and a background image per control state (normal, highlighted = pressed,
// disabled, selected), looked up as the platform does (the exact state, then
// normal); the image and title centred side by side, each movable by its edge
// insets; the layer look of UIView; actions added per control event.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QMarginsF>

#include <functional>
#include <map>
#include <vector>

#include "app/uikit/ns_attributed_string.h"
#include "app/uikit/ui_view.h"

// Flags, as the platform numbers them.
enum UIControlState : unsigned {
    UIControlStateNormal = 0,
    UIControlStateHighlighted = 1u << 0,
    UIControlStateDisabled = 1u << 1,
    UIControlStateSelected = 1u << 2,
};

enum class UIControlEvents { kTouchDown, kTouchUpInside };

class UIButton : public QAbstractButton {
    Q_OBJECT
public:
    using Action = std::function<void(UIButton*)>;

    explicit UIButton(QWidget* parent = nullptr);
    explicit UIButton(const QRectF& frame, QWidget* parent = nullptr);
    ~UIButton() override;

    void setTitle(const QString& title, unsigned state = UIControlStateNormal);
    QString titleForState(unsigned state) const;
    void setTitleColor(const DynamicColor& color, unsigned state = UIControlStateNormal);
    DynamicColor titleColorForState(unsigned state) const;
    void setImage(const QImage& image, unsigned state = UIControlStateNormal);
    QImage imageForState(unsigned state) const;
    void setBackgroundImage(const QImage& image, unsigned state = UIControlStateNormal);
    QImage backgroundImageForState(unsigned state) const;
    // Styled title: shown in place of the plain one of that state; formats
    // its runs leave out come from the button's font and title colour.
    void setAttributedTitle(const NSAttributedString& title, unsigned state = UIControlStateNormal);
    NSAttributedString attributedTitleForState(unsigned state) const;

    // The current state's title, colour and images.
    unsigned state() const;
    QString currentTitle() const { return titleForState(state()); }
    DynamicColor currentTitleColor() const { return titleColorForState(state()); }
    QImage currentImage() const { return imageForState(state()); }
    QImage currentBackgroundImage() const { return backgroundImageForState(state()); }
    NSAttributedString currentAttributedTitle() const { return attributedTitleForState(state()); }

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    bool isHighlighted() const { return isDown(); }

    UILayer* layer() { return &layer_; }
    const UILayer* layer() const { return &layer_; }
    void setBackgroundColor(const DynamicColor& color) { layer_.setBackgroundColor(color); }
    const DynamicColor& backgroundColor() const { return layer_.backgroundColor(); }
    // The button's own translucency (what it paints).
    void setAlpha(qreal alpha);
    qreal alpha() const { return alpha_; }
    void setUserInteractionEnabled(bool enabled);
    bool isUserInteractionEnabled() const;
    void setHidden(bool hidden) { setVisible(!hidden); }

    QRectF frame() const { return QRectF(geometry()); }
    void setFrame(const QRectF& frame) { setGeometry(frame.toRect()); }

    UIEdgeInsets contentEdgeInsets, titleEdgeInsets, imageEdgeInsets;
    void setTitleEdgeInsets(const UIEdgeInsets& insets);
    void setImageEdgeInsets(const UIEdgeInsets& insets);

    // `action` runs on every such event, in the order added.
    void addTarget(Action action, UIControlEvents events = UIControlEvents::kTouchUpInside);
    void removeAllTargets();
    // Runs the actions of `events` through sendAction.
    void sendActionsForControlEvents(UIControlEvents events);

    // The size of image and title with the content insets.
    virtual QSizeF sizeThatFits(const QSizeF& size) const;
    void sizeToFit();
    QSize sizeHint() const override;
    // Where the current image and title are drawn, in the button's coordinates.
    QRectF imageRect() const;
    QRectF titleRect() const;

protected:
    // Sends one action; subclasses may add to how every action is sent.
    virtual void sendAction(const Action& action);
    // Called after the enabled, highlighted or selected state changed.
    virtual void stateDidChange() {}
    // Drawn over the layer look and background image, under image and title.
    virtual void drawRect(QPainter& painter, const QRectF& rect);
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Hidden, transparent or non-interactive buttons take no click.
    bool hitButton(const QPoint& pos) const override;

private:
    struct Look {
        std::map<unsigned, QString> titles;
        std::map<unsigned, DynamicColor> colors;
        std::map<unsigned, QImage> images;
        std::map<unsigned, QImage> backgrounds;
        std::map<unsigned, NSAttributedString> attributed;
    };
    template <typename T>
    static T lookup(const std::map<unsigned, T>& m, unsigned state);
    void layoutContent(QRectF* image, QRectF* title) const;
    // The text drawn now: the styled title's string, else the plain title.
    QString shownTitle() const;
    void changed();

    Look look_;
    UILayer layer_;
    qreal alpha_ = 1;
    bool selected_ = false;
    std::vector<std::pair<UIControlEvents, Action>> actions_;
};

// The size in points of an image (its pixels over its device pixel ratio).
QSizeF UIImageSize(const QImage& image);

// The click area grows by the margins: the widget itself is made larger by
// them (a widget hears no click outside itself), and its drawn face stays
// where it was.
void setEnlargeEdgeWithTop(QAbstractButton* button, double top, double right, double bottom, double left);
// The margins in force (zero when never set).
QMarginsF enlargeEdge(const QAbstractButton* button);
// The face's rectangle grown by the margins, in the face's coordinates.
QRectF enlargedRect(const QAbstractButton* button);
// The face's rectangle inside the grown widget.
QRect faceRect(const QAbstractButton* button);
// Whether a click at `point` (the widget's coordinates) belongs to the
// button: never for a hidden, transparent or disabled button.
bool buttonTakesClick(const QAbstractButton* button, QPointF point);
