/*
 * Paints a flat checkable button as a title over a 2-pixel line, without the base class's
 * painting.
 */
#include "app/widgets/ruz_selection_button.h"

#include <QPainter>

RuzSelectionButton::RuzSelectionButton(QWidget* parent) : QPushButton(parent) { setupUI(); }

void RuzSelectionButton::setupUI()
{
    setCheckable(true);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

void RuzSelectionButton::setSelected(bool selected)
{
    setChecked(selected);
    // A click changes the checked state but not the line, so the owner calls setSelected to keep
    // them in step.
    line_ = selected ? selectedLineColor : defaultLineColor;
    update();
}

void RuzSelectionButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Title colours: normal white 0.4, selected accent, pressed the hover accent (unless set).
    QColor text = isDown() ? highlightedTitleColor : isChecked() ? selectedTitleColor : normalTitleColor;
    p.setPen(text);
    p.setFont(font());
    p.drawText(rect().adjusted(0, 0, 0, -2), Qt::AlignCenter, this->text());
    if (line_)
        p.fillRect(bottomLineFrame(), *line_);
}
