// A tab-style button with a coloured line along its bottom edge: the
// selected colour while selected, the default colour otherwise, and no line
// until the first setSelected.
#pragma once

#include <QColor>
#include <QPushButton>

#include <optional>

class RuzSelectionButton : public QPushButton {
    Q_OBJECT
public:
    explicit RuzSelectionButton(QWidget* parent = nullptr);

    QColor selectedLineColor{55, 115, 245};
    QColor defaultLineColor{255, 255, 255, 102};
    // The title's colours: normal, selected and pressed.
    QColor normalTitleColor{255, 255, 255, 102};
    QColor selectedTitleColor{55, 115, 245};
    QColor highlightedTitleColor{64, 128, 255};

    void setSelected(bool selected);
    bool isSelected() const { return isChecked(); }
    // The line's colour now; none before the first setSelected.
    std::optional<QColor> bottomLineColor() const { return line_; }
    QRect bottomLineFrame() const { return QRect(0, height() - 2, width(), 2); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUI();
    std::optional<QColor> line_;
};
