#include "app/testkit/contact_sheet.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include <algorithm>

#include "app/testkit/screen.h"

namespace {
constexpr int kPad = 16;
constexpr int kCaptionGap = 6;
constexpr int kCaptionPixels = 13;

QFont CaptionFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(kCaptionPixels);
    return f;
}
}  // namespace

ContactSheet::ContactSheet(int columns, int cellWidth) : columns_(std::max(1, columns)), cell_width_(cellWidth) {}

void ContactSheet::add(QWidget* widget, const QString& caption)
{
    if (!widget)
        return;
    if (!widget->isVisible())
        widget->show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    add(widget->grab().toImage(), caption);
}

void ContactSheet::add(const QImage& image, const QString& caption)
{
    cells_.push_back({image, caption});
}

QImage ContactSheet::render() const
{
    if (cells_.empty())
        return {};
    QFontMetrics fm(CaptionFont());
    int rows = int((cells_.size() + columns_ - 1) / columns_);
    std::vector<int> rowHeight(size_t(rows), 0);
    std::vector<QImage> scaled;
    std::vector<int> captionHeight;
    for (size_t i = 0; i < cells_.size(); ++i) {
        QImage img = cells_[i].image;
        if (img.width() > cell_width_)
            img = img.scaledToWidth(cell_width_, Qt::SmoothTransformation);
        QRect text = fm.boundingRect(QRect(0, 0, cell_width_, 1000), Qt::TextWordWrap, cells_[i].caption);
        scaled.push_back(img);
        captionHeight.push_back(text.height());
        int& h = rowHeight[i / size_t(columns_)];
        h = std::max(h, img.height() + kCaptionGap + text.height());
    }
    int width = kPad + columns_ * (cell_width_ + kPad);
    int height = kPad;
    for (int h : rowHeight)
        height += h + kPad;
    QImage sheet(width, height, QImage::Format_RGB32);
    sheet.fill(QColor(12, 12, 12));
    QPainter p(&sheet);
    p.setFont(CaptionFont());
    int y = kPad;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns_; ++c) {
            size_t i = size_t(r * columns_ + c);
            if (i >= cells_.size())
                break;
            int x = kPad + c * (cell_width_ + kPad);
            const QImage& img = scaled[i];
            p.drawImage(QPoint(x + (cell_width_ - img.width()) / 2, y), img);
            p.setPen(QColor(255, 255, 255, 200));
            p.drawText(QRect(x, y + img.height() + kCaptionGap, cell_width_, captionHeight[i]),
                       Qt::AlignHCenter | Qt::TextWordWrap, cells_[i].caption);
        }
        y += rowHeight[size_t(r)] + kPad;
    }
    return sheet;
}

std::string ContactSheet::save(const std::string& name) const
{
    QImage sheet = render();
    std::string path = ScreensDirectory() + "/" + name + ".png";
    if (sheet.isNull() || !sheet.save(QString::fromStdString(path), "PNG"))
        return {};
    return path;
}
