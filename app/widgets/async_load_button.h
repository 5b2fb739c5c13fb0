// A button-like view for actions that finish later (signing in, sending a
// code): its click block answers whether an operation started, and then it
// spins in place of its title and takes no clicks until its owner sets
// another status. Three looks (solid, outline, text), each with a hover look.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

class QVariantAnimation;
class UIHoverGestureRecognizer;

enum AsyncLoadButtonStatus : unsigned {
    AsyncLoadButtonStatusNone = 0,
    AsyncLoadButtonStatusNormal = 1,
    AsyncLoadButtonStatusLoading = 2,
    AsyncLoadButtonStatusDisabled = 3,
};

enum AsyncLoadButtonStyle : unsigned {
    AsyncLoadButtonStylePrimary = 0,
    AsyncLoadButtonStyleOutline = 1,
    AsyncLoadButtonStyleText = 2,
};

// The spinner: its image turned by the rotation's angle.
class AsyncLoadSpinnerView : public QWidget {
    Q_OBJECT
public:
    explicit AsyncLoadSpinnerView(QWidget* parent);
    void setImage(const QImage& image);
    QImage image() const { return image_; }
    void setAngle(double degrees);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    double angle_ = 0;
};

class AsyncLoadButton : public QWidget {
    Q_OBJECT
public:
    explicit AsyncLoadButton(QWidget* parent = nullptr);

    unsigned status() const { return status_; }
    void setStatus(unsigned status);
    unsigned buttonStyle() const { return style_; }
    void setButtonStyle(unsigned style);
    void setLeftImage(const QImage& image);
    QImage leftImage() const { return leftImage_; }
    void setLoadingImage(const QImage& image);
    void setNormalTitle(const QString& title);
    QString normalTitle() const { return normalTitle_; }
    void setDisenableTitle(const QString& title);
    QString disenableTitle() const { return disenableTitle_; }
    std::function<bool()> click;
    bool isHovering() const { return isHovering_; }

    AsyncLoadSpinnerView* animationImageView() const { return spinner_; }
    QLabel* contentLabel() const { return label_; }
    QLabel* leftImageView() const { return leftImageView_; }
    // The rotation, made on first use; running while the spinner turns.
    QVariantAnimation* animation();
    bool isSpinning() const;
    bool takesClicks() const;

    // Width -1 for style 0 (its width comes from the layout around it).
    QSize sizeHint() const override;
    void clickAction();
    void ruz_applyBaseChromeForCurrentStyleHover(bool hovering);
    void ruz_applyLoadingChrome();
    // What the look applies now.
    QColor backgroundColor() const { return background_; }
    QColor borderColor() const { return border_; }
    double borderWidth() const { return borderWidth_; }
    QColor titleColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void configSubviews();
    void hoverChanged(UIHoverGestureRecognizer* r);
    void setTakesClicks(bool on);
    void layoutContent();
    void stopSpinner();
    void setLook(const QColor& background, double borderWidth, const QColor& border);

    unsigned status_ = AsyncLoadButtonStatusNone;
    unsigned style_ = AsyncLoadButtonStylePrimary;
    QImage leftImage_;
    QString normalTitle_;
    QString disenableTitle_;
    bool isHovering_ = false;
    bool takesClicks_ = true;
    AsyncLoadSpinnerView* spinner_ = nullptr;
    QLabel* label_ = nullptr;
    QLabel* leftImageView_ = nullptr;
    QVariantAnimation* animation_ = nullptr;
    QColor background_;
    QColor border_;
    double borderWidth_ = 0;
};
