// Toasts. CommonRemindView: the screens' short notice over their content
// (text, optional icon at the left), sized to its text between minWidth and
// maxWidth, hidden by itself after a time; clicks pass through it.
// RemindDialogView: a label toast that pops in with a scale and centres itself.
#pragma once

#include <QImage>
#include <QPointer>

#include <cstdint>
#include <functional>

#include "app/uikit/ns_attributed_string.h"
#include "app/uikit/ui_label.h"

class UIImageView;
class QPropertyAnimation;

class CommonRemindView : public UIView {
    Q_OBJECT
public:
    static constexpr double kDefaultSeconds = 3;

    // A toast of width 0 and `height` at `superView`'s origin, added to it.
    CommonRemindView(QWidget* superView, qreal height);
    explicit CommonRemindView(const QRectF& frame, QWidget* parent = nullptr);
    ~CommonRemindView() override;

    UILabel* label();
    UIImageView* imageView();
    std::function<void()> completion;

    void setType(int32_t type) { type_ = type; }
    int32_t type() const { return type_; }
    void setFontSize(double points);
    double fontSize() const { return font_size_; }
    void setMinWidth(double w) { min_width_ = w; }
    double minWidth() const { return min_width_; }
    void setMaxWidth(double w) { max_width_ = w; }
    double maxWidth() const { return max_width_; }

    // 3 seconds, no completion; nothing for an empty text.
    void displayWithContentString(const QString& text);
    void displayWithContentString(const QString& text, double seconds, std::function<void()> didComplete);
    void displayContentString(const QString& text, const QImage& image, double seconds);
    // The general form: a time of 0 or less keeps the toast up until a hide call.
    void displayAttributedString(const NSAttributedString& text, const QImage& image, double seconds,
                                 std::function<void()> completion);
    // Hides at once; the completion is dropped.
    void hideRemindView();
    // Hides at once and runs the completion once.
    void hideRemindViewAndCompletion();

    bool hidePending() const { return pending_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyLook();
    void cancelPendingHide();
    void clearAndHide();
    NSAttributedString styled(const QString& text) const;

    QPointer<UILabel> label_;
    QPointer<UIImageView> image_view_;
    int32_t type_ = 0;
    double font_size_ = 15;
    double min_width_ = 0;
    double max_width_ = 300;
    uint64_t hide_generation_ = 0;
    bool pending_ = false;
    QSize super_size_;
    qreal base_height_ = 0;  // the height it was made with
};

class RemindDialogView : public UILabel {
    Q_OBJECT
    Q_PROPERTY(qreal scale READ scale WRITE setScale)
public:
    static constexpr int kWidth = 260;
    static constexpr int kHeight = 60;
    static constexpr double kDefaultSeconds = 2;

    // Centred on `superView`'s origin, shown, added to it.
    explicit RemindDialogView(QWidget* superView);
    ~RemindDialogView() override;

    std::function<void()> completeBlock;

    // Pops in (1.3 back to 1 in 0.1 s), centred on the display, for 2 seconds.
    void displayWithContentString(const QString& text);
    // Centred in the super view, for `seconds` (2 when not positive), then the completion.
    void displayWithContentString(const QString& text, double seconds, std::function<void()> didComplete);
    // Shrinks to 0.8 in 0.15 s, then empties, hides and goes to the back.
    void hideRemindDialog();
    void hideRemindDialogAndComplete();

    qreal scale() const { return scale_; }
    void setScale(qreal scale);

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    void cancelPendingHides();
    // Shows `text` at once, any running animation or hide cancelled; false
    // (nothing shown) for no text or no super view.
    bool beginShowing(const QString& text);
    void scheduleHide(double seconds, bool complete);
    void placeCentre(QPointF centre);

    qreal scale_ = 1;
    QRectF base_;  // the frame at scale 1
    uint64_t hide_generation_ = 0;
    QPointer<QPropertyAnimation> animation_;
};
