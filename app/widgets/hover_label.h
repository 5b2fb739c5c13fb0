// A label that, when its text does not fit, shows the whole text in a small
// dark tip beside it while the pointer rests on it; a window shows one tip
// at a time.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <optional>

class UIHoverGestureRecognizer;

enum class HoverViewPostion : int { top = 0, bottom = 1, left = 2, right = 3 };
std::optional<HoverViewPostion> hoverViewPostionFromRaw(int raw);

// The tip: marks itself so that a window can find and remove every tip.
class HoverView : public QWidget {
    Q_OBJECT
public:
    explicit HoverView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class HoverLabel : public QLabel {
    Q_OBJECT
public:
    explicit HoverLabel(QWidget* parent = nullptr);
    ~HoverLabel() override;

    HoverViewPostion hoverPostion = HoverViewPostion::bottom;
    QLabel* tmplabel() const { return tmplabel_; }
    HoverView* hoverBackground() const { return hoverBackground_; }

    // Plain text; the first text that does not fit makes the tip.
    void setText(const QString& text);
    bool isTextTruncated() const;
    virtual void layoutHoverTip();
    virtual void prepareHoverTip();
    virtual void onHoverWithGestureRecognizer(UIHoverGestureRecognizer* r);
    // Every tip among the window's direct children goes.
    static void removeTips(QWidget* window);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // Text that does not fit ends with an ellipsis on its last shown line.
    void paintEvent(QPaintEvent* event) override;

private:
    // Laying out the text is the costly part of the check; the answer holds
    // until the text, the font or the width changes.
    struct Measured {
        QString text;
        QFont font;
        int width = -1;
        double height = 0;
    };
    double measuredHeight() const;
    QString shownText() const;

    mutable Measured measured_;
    QPointer<QLabel> tmplabel_;
    QPointer<HoverView> hoverBackground_;
};
