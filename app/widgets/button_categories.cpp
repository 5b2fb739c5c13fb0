/*
 * Works out the edge insets that move a button's image and title from side by side into other
 * arrangements, and records underline ranges and a selection flag on buttons. A UIButton receives
 * insets and styled titles through its own setters, while other buttons keep the insets as dynamic
 * properties. The underline range and the flag are properties on both kinds and are read back from
 * there. The geometry counts from the corner of the button's face, so frames must be shifted there
 * first. formatCount stands apart and puts a number into a text.
 */
#include "app/widgets/button_categories.h"

#include <QFontMetricsF>
#include <QTextCharFormat>
#include <QVariant>

#include <algorithm>

namespace {

constexpr const char* kTitleInsets = "ruz_titleInsets";
constexpr const char* kImageInsets = "ruz_imageInsets";
constexpr const char* kUnderline = "ruz_underlineRange";
constexpr const char* kBarSelected = "p_isSelected";

// Opposite insets get opposite signs, so applyInsets shifts a frame by exactly these amounts:
// sym(3, 10) moves it (10 + 10) / 2 = 10 right and 3 down.
EdgeInsets sym(double top, double left) { return {top, left, -top, -left}; }

QVariant toVariant(const EdgeInsets& e) { return QVariantList{e.top, e.left, e.bottom, e.right}; }

}  // namespace

ImageTitleInsets buttonImageTitleInsets(int style, double P, const QRectF& image, const QRectF& title, QSizeF button,
                                        bool hasImage, bool hasTitle)
{
    ImageTitleInsets out;
    if (!hasImage || !hasTitle)
        return out;
    double ix = image.x(), iy = image.y(), iw = image.width(), ih = image.height();
    double tx = title.x(), ty = title.y(), tw = title.width(), th = title.height();
    double bw = button.width(), bh = button.height();
    // The space left above and below image, padding and title stacked as one block: a button 100
    // high with 40, 10 and 20 gives 15. It turns negative when the block is taller than the
    // button, which then sticks out equally at both ends.
    double V = (bh - (ih + P + th)) / 2;
    // The shift that brings the image's centre to the middle of the button's width.
    double c = bw / 2 - ix - iw / 2;
    // The centred styles widen the title's area to the whole button.
    auto centredTitle = [&](double top) { return EdgeInsets{top, -tx, -top, tx + tw - bw}; };
    switch (style) {
    case 0:
        // Both parts move half the padding away from each other: with P = 8 the title goes 4 right
        // and the image 4 left.
        out.title = {0, P / 2, 0, -P / 2};
        out.image = {0, -P / 2, 0, P / 2};
        break;
    case 2:
        // The parts change places: the title crosses the image's width and the image the title's,
        // and the two halves of P open the gap between them.
        out.title = sym(0, -(iw + P / 2));
        out.image = sym(0, tw + P / 2);
        break;
    case 3:
        // Wanted top minus present top gives the shift. With the heights above, the image starts
        // at 15 and the title at 15 + 40 + 10 = 65.
        out.title = centredTitle(V + ih + P - ty);
        out.image = sym(V - iy, c);
        break;
    case 4:
        out.title = centredTitle(V - ty);
        out.image = sym(V + th + P - iy, c);
        break;
    case 5:
        // Styles 5 to 8 keep the image at its height and move the title: P from the button's top,
        // P from its bottom, P above the image, or P below it.
        out.title = EdgeInsets{P - ty, -tx, ty - P, tx + tw - bw};
        out.image = sym(0, c);
        break;
    case 6:
        out.title = centredTitle(bh - P - th - ty);
        out.image = sym(0, c);
        break;
    case 7:
        out.title = EdgeInsets{iy - ty - th - P, -tx, ty + th + P - iy, tx + tw - bw};
        out.image = sym(0, c);
        break;
    case 8:
        out.title = centredTitle(iy + ih + P - ty);
        out.image = sym(0, c);
        break;
    case 9:
        // Styles 9 and 10 send the parts to opposite edges, P in from either side, whatever the
        // gap between them becomes.
        out.title = sym(0, P - tx);
        out.image = sym(0, bw - P - ix - iw);
        break;
    case 10:
        out.title = sym(0, bw - P - tx - tw);
        out.image = sym(0, P - ix);
        break;
    default:  // 1 and above 10: the default placement
        break;
    }
    return out;
}

// The size stays the same; insets only shift the frame here.
QRectF applyInsets(const QRectF& frame, const EdgeInsets& e)
{
    return frame.translated((e.left - e.right) / 2, (e.top - e.bottom) / 2);
}

void defaultImageTitleFrames(const QAbstractButton* button, QRectF* image, QRectF* title)
{
    QSizeF is = button->icon().isNull() ? QSizeF() : QSizeF(button->iconSize());
    QFontMetricsF fm(button->font());
    QSizeF ts(fm.horizontalAdvance(button->text()), fm.height());
    QSizeF bs = faceRect(button).size();
    double x = (bs.width() - is.width() - ts.width()) / 2;
    *image = QRectF(QPointF(x, (bs.height() - is.height()) / 2), is);
    *title = QRectF(QPointF(x + is.width(), (bs.height() - ts.height()) / 2), ts);
}

ImageTitleInsets setButtonImageTitleStyle(QAbstractButton* button, int style, double padding)
{
    if (auto* ui = qobject_cast<UIButton*>(button)) {
        // The frames of the default placement, read with both insets at zero.
        ui->setTitleEdgeInsets({});
        ui->setImageEdgeInsets({});
        QRectF face(faceRect(ui));
        // The rectangles are moved to the face's corner because the calculation measures from 0 to
        // the button's width and height.
        QRectF image = ui->imageRect().translated(-face.topLeft());
        QRectF title = ui->titleRect().translated(-face.topLeft());
        bool hasTitle = !ui->currentTitle().isNull() || !ui->currentAttributedTitle().isEmpty();
        ImageTitleInsets out =
            buttonImageTitleInsets(style, padding, image, title, face.size(), !ui->currentImage().isNull(), hasTitle);
        ui->setTitleEdgeInsets(out.title);
        ui->setImageEdgeInsets(out.image);
        return out;
    }
    QRectF image, title;
    defaultImageTitleFrames(button, &image, &title);
    ImageTitleInsets out = buttonImageTitleInsets(style, padding, image, title, faceRect(button).size(),
                                                  !button->icon().isNull(), !button->text().isNull());
    // A button of another class only carries the insets as properties, and setting a dynamic
    // property does not repaint, hence the update.
    button->setProperty(kTitleInsets, toVariant(out.title));
    button->setProperty(kImageInsets, toVariant(out.image));
    button->update();
    return out;
}

void SLAddBottomLine(QAbstractButton* button)
{
    auto* ui = qobject_cast<UIButton*>(button);
    SLAddBottomLineForRange(button, 0, int((ui ? ui->currentTitle() : button->text()).size()));
}

void SLAddBottomLineForRange(QAbstractButton* button, int start, int length)
{
    auto* ui = qobject_cast<UIButton*>(button);
    QString current = ui ? ui->currentTitle() : button->text();
    int n = int(current.size());
    // Lengths count UTF-16 units. A length above the whole title's is refused, not shortened: for
    // 5 characters, start 3 with length 4 becomes 2, but length 6 changes nothing.
    if (n == 0 || length <= 0 || length > n || start < 0 || start >= n)
        return;
    // A range that starts inside the title and runs past its end stops there.
    length = std::min(length, n - start);
    button->setProperty(kUnderline, QVariantList{start, length});
    if (ui) {
        // The normal title becomes styled: the range underlined in the current
        // title colour and the button's font, the rest as it was.
        NSAttributedString styled(current);
        QTextCharFormat line;
        line.setFontUnderline(true);
        line.setForeground(ui->currentTitleColor().resolve(ui));
        // Only properties set explicitly on the font are copied; copying them all would overwrite
        // the underline switched on above.
        line.setFont(ui->font(), QTextCharFormat::FontPropertiesSpecifiedOnly);
        styled.addAttributes(line, start, length);
        ui->setAttributedTitle(styled, UIControlStateNormal);
        return;
    }
    // A plain button has one font for its whole text, so the font can underline only a full range.
    // A partial one is just recorded for underlineRange.
    if (start == 0 && length == n) {
        QFont f = button->font();
        f.setUnderline(true);
        button->setFont(f);
    }
    button->update();
}

std::pair<int, int> underlineRange(const QAbstractButton* button)
{
    // A property that was never set reads as an empty list and so gives the zero range.
    QVariantList r = button->property(kUnderline).toList();
    if (r.size() != 2)
        return {0, 0};
    return {r[0].toInt(), r[1].toInt()};
}

void setP_isSelected(QAbstractButton* item, bool selected) { item->setProperty(kBarSelected, selected); }
bool p_isSelected(const QAbstractButton* item) { return item->property(kBarSelected).toBool(); }

// Copies the format character by character and replaces the first placeholder; later ones stay as
// text. "%02ld/%d" with 7 becomes "07/%d", and a lone or unknown "%" is kept.
QString formatCount(const QString& format, long count)
{
    QString out;
    bool used = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        QChar ch = format[i];
        if (ch != '%') {
            out += ch;
            continue;
        }
        QStringView rest = QStringView(format).mid(i + 1);
        if (rest.startsWith(u'%')) {
            out += '%';
            ++i;
            continue;
        }
        bool two = rest.startsWith(u"02");
        QStringView spec = two ? rest.mid(2) : rest;
        int len = spec.startsWith(u"ld") ? 2 : spec.startsWith(u'd') ? 1 : 0;
        if (len == 0 || used) {
            out += ch;
            continue;
        }
        used = true;
        out += two ? QStringLiteral("%1").arg(count, 2, 10, QChar('0')) : QString::number(count);
        // Skips the rest of the placeholder, 4 characters for "%02ld"; the loop's own step passes
        // the percent sign.
        i += (two ? 2 : 0) + len;
    }
    return out;
}
