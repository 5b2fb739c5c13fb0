// The plain rows of the member pages (value-1 style): the title on the
// left, the value right-aligned, an optional accessory at the trailing edge.
#pragma once

#include <QColor>
#include <QPointer>

#include <algorithm>

#include "app/uikit/ui_font.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_table_view.h"

class RuzMemberDetailCell : public UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "Cell";

    explicit RuzMemberDetailCell(const QString& reuseIdentifier) : UITableViewCell(reuseIdentifier)
    {
        selectionStyle = SelectionStyle::kNone;
        setBackgroundColor(QColor(Qt::transparent));
        title = new UILabel(contentView());
        title->setObjectName("detailTitle");
        title->setFont(UIFont::systemFontOfSize(13));
        title->setTextColor(RuzMemberDetailCell::whiteAt(0.4));
        value = new UILabel(contentView());
        value->setObjectName("detailValue");
        value->setFont(UIFont::systemFontOfSize(13));
        value->setTextColor(RuzMemberDetailCell::whiteAt(0.8));
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }

    void prepareForReuse() override { setAccessoryView(nullptr); }

    // The cell owns the view from now on; the previous one goes.
    void setAccessoryView(QWidget* view)
    {
        if (accessory) accessory->deleteLater();
        accessory = view;
        if (view) {
            view->setParent(contentView());
            view->show();
        }
        layoutSubviews();
    }
    QWidget* accessoryView() const { return accessory; }

    static QColor whiteAt(double alpha)
    {
        QColor c(255, 255, 255);
        c.setAlphaF(float(alpha));
        return c;
    }

    QPointer<UILabel> title, value;
    // The title's distance from the leading edge (0 for zero layout margins).
    qreal inset = 16;

protected:
    void layoutSubviews() override
    {
        UITableViewCell::layoutSubviews();
        if (!title) return;
        const qreal w = contentView()->width(), h = contentView()->height();
        qreal right = w - inset;
        if (accessory) {
            const QSize s = accessory->size().isEmpty() ? QSize(14, 14) : accessory->size();
            accessory->setGeometry(int(right - s.width()), int((h - s.height()) / 2), s.width(), s.height());
            right -= s.width() + 6;
        }
        title->setFrame(QRectF(inset, 0, std::max<qreal>(0, w / 2 - inset), h));
        value->setFrame(QRectF(w / 2, 0, std::max<qreal>(0, right - w / 2), h));
    }

private:
    QPointer<QWidget> accessory;
};

