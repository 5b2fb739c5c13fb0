// The dark theme's buttons: CustomConfirmButton, the primary (filled) and
// secondary (outlined) push button with hover, disabled look and a guard
// against double clicks; HoverLightButton, an image button with a hover
// image; CloseSytstemButton, the red close glyph; MacMouseHightButton, a
// bordered button whose border turns blue under the pointer.
#pragma once

#include <QImage>

#include <cstdint>

#include "app/uikit/ui_button.h"

class UIHoverGestureRecognizer;

class CustomConfirmButton : public UIButton {
    Q_OBJECT
public:
    static constexpr int64_t kClickGuardMs = 800;

    explicit CustomConfirmButton(QWidget* parent = nullptr);
    explicit CustomConfirmButton(const QRectF& frame, QWidget* parent = nullptr);

    // 0 filled (the default), 1 outlined; other values apply nothing.
    void setBackgroundModel(int32_t model);
    int32_t backgroundModel() const { return model_; }

    void customConfirmButtonUISetting();
    void customConfirmButtonResetButtonType();
    void customConfirmButtonResetUI();
    void hover(UIHoverGestureRecognizer* recognizer);

protected:
    void sendAction(const Action& action) override;
    void stateDidChange() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int32_t model_ = 0;
};

class HoverLightButton : public UIButton {
    Q_OBJECT
public:
    using UIButton::UIButton;

    // Also keeps the current normal image as originalImage, and adds a hover
    // recogniser (one more on every call).
    void setHoverImage(const QImage& image);
    const QImage& hoverImage() const { return hover_; }
    const QImage& originalImage() const { return original_; }
    void hover(UIHoverGestureRecognizer* recognizer);

private:
    QImage hover_, original_;
};

class CloseSytstemButton : public UIButton {
    Q_OBJECT
public:
    explicit CloseSytstemButton(QWidget* parent = nullptr);  // a zero frame
    explicit CloseSytstemButton(const QRectF& frame, QWidget* parent = nullptr);
    // The set-up after a layout built the button; a second call adds no second recogniser.
    void awakeFromNib() { ruz_closeSetupChrome(); }
    void ruz_closeSetupChrome();
    void hover(UIHoverGestureRecognizer* recognizer);
};

class MacMouseHightButton : public UIButton {
    Q_OBJECT
public:
    // Rounded with a thin border and the hover recogniser.
    explicit MacMouseHightButton(QWidget* parent = nullptr);
    // Nothing of the look: a frame alone.
    explicit MacMouseHightButton(const QRectF& frame, QWidget* parent = nullptr);
    void hover(UIHoverGestureRecognizer* recognizer);

    static QColor idleBorderColor();
};
