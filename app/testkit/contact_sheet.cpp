/*
 * Gathers images as captioned cells, lays them out in a grid and writes the grid as a PNG. A
 * widget is shown, grabbed and put through the screen checks before its shot joins the cells, and
 * rendering measures every row before it allocates the sheet. The second half keeps a process-wide
 * map of saved screen names and their languages. At the end that map is emptied into an index file
 * shared between processes under a file lock, and one sheet per language is redrawn from the PNG
 * files the index names.
 */
#include "app/testkit/contact_sheet.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/foundation/platform/bundle.h"
#include "app/testkit/screen.h"
#include "app/testkit/screen_checks.h"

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
    // Handling one event can post others (show, layout, paint), so one pass may leave the widget
    // half laid out when it is grabbed.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    QImage shot = widget->grab().toImage();
    ApplyScreenChecks(widget, shot, caption.toStdString());
    add(shot, caption);
}

void ContactSheet::add(const QImage& image, const QString& caption)
{
    cells_.push_back({image, caption});
}

QImage ContactSheet::render() const
{
    // A null image stands for "no cells": save turns it into an empty path, and WriteLibrarySheets
    // removes the old sheet on it.
    if (cells_.empty())
        return {};
    QFontMetrics fm(CaptionFont());
    // Rounds up: 7 cells in 3 columns give (7 + 2) / 3 = 3 rows. The constructor keeps columns_ at
    // 1 or more, so the division holds.
    int rows = int((cells_.size() + columns_ - 1) / columns_);
    std::vector<int> rowHeight(size_t(rows), 0);
    std::vector<QImage> scaled;
    std::vector<int> captionHeight;
    for (size_t i = 0; i < cells_.size(); ++i) {
        QImage img = cells_[i].image;
        if (img.width() > cell_width_)
            img = img.scaledToWidth(cell_width_, Qt::SmoothTransformation);
        // Measured with the font, width and wrapping that drawText uses below, so the stored
        // height fits the wrapped caption.
        QRect text = fm.boundingRect(QRect(0, 0, cell_width_, 1000), Qt::TextWordWrap, cells_[i].caption);
        scaled.push_back(img);
        captionHeight.push_back(text.height());
        int& h = rowHeight[i / size_t(columns_)];
        h = std::max(h, img.height() + kCaptionGap + text.height());
    }
    // One pad on the left and one after each column: 3 columns of 420 give 16 + 3 * 436 = 1324
    // pixels.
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
            // Images narrower than the cell are not enlarged but centred: 320 pixels in a 420 cell
            // start 50 to the right.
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

namespace {
std::mutex g_noted_mutex;
std::map<std::string, std::string> g_noted;  // screen name -> "en" or "zh"

std::string LibraryName()
{
    std::string name = program_invocation_short_name;
    const std::string suffix = "_screen_tests";
    // Strictly longer, so the name never becomes empty: "login_screen_tests" gives "login", while
    // a program called just "_screen_tests" keeps its name.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

std::string CurrentLanguage()
{
    std::shared_ptr<Bundle> bundle = Bundle::Current();
    if (!bundle)
        return "en";
    std::vector<std::string> languages = bundle->PreferredLanguages();
    // Matches by prefix, so "zh-Hans" counts as "zh"; any other first language, or an empty list,
    // counts as "en".
    return !languages.empty() && languages.front().rfind("zh", 0) == 0 ? "zh" : "en";
}
}  // namespace

void NoteSavedScreen(const std::string& name)
{
    std::string language = CurrentLanguage();
    std::lock_guard<std::mutex> lock(g_noted_mutex);
    g_noted[name] = language;
}

void WriteLibrarySheets()
{
    std::map<std::string, std::string> noted;
    {
        std::lock_guard<std::mutex> lock(g_noted_mutex);
        // Swapping empties the shared map, so a second call draws again only if more screens were
        // noted in between.
        noted.swap(g_noted);
    }
    if (noted.empty())
        return;
    const QString dir = QString::fromStdString(ScreensDirectory()) + QStringLiteral("/sheets");
    QDir().mkpath(dir);
    const QString base = dir + QLatin1Char('/') + QString::fromStdString(LibraryName());
    // The library's suites run side by side: one at a time reads, adds to
    // and draws from the index.
    int lockFd = ::open((base + QStringLiteral(".lock")).toLocal8Bit().constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lockFd < 0)
        return;
    // The lock has a file of its own because committing the index renames a new file over the old
    // one, and a lock held on the index would stay with the replaced file.
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::map<std::string, std::string> all;
    QFile index(base + QStringLiteral(".index"));
    if (index.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QByteArray& line : index.readAll().split('\n')) {
            int tab = line.indexOf('\t');
            if (tab > 0)
                all[line.mid(tab + 1).toStdString()] = line.left(tab).toStdString();
        }
        index.close();
    }
    // This run's notes win over the index, so a screen saved again in the other language moves to
    // that language's sheet.
    for (auto& [name, language] : noted)
        all[name] = language;
    QSaveFile out(index.fileName());
    if (out.open(QIODevice::WriteOnly | QIODevice::Text)) {
        for (auto& [name, language] : all)
            out.write(QByteArray::fromStdString(language + "\t" + name + "\n"));
        out.commit();
    }
    for (const char* language : {"en", "zh"}) {
        ContactSheet sheet(5, 320);
        for (auto& [name, lang] : all) {
            if (lang != language)
                continue;
            QImage image(QString::fromStdString(ScreensDirectory() + "/" + name + ".png"));
            // A screen whose PNG is gone or unreadable is left off the sheet but keeps its line in
            // the index.
            if (!image.isNull())
                sheet.add(image, QString::fromStdString(name));
        }
        const QString file = base + QLatin1Char('-') + QLatin1String(language) + QStringLiteral(".png");
        QImage drawn = sheet.render();
        if (drawn.isNull()) {
            QFile::remove(file);
            continue;
        }
        QSaveFile png(file);
        // Without commit the QSaveFile is discarded, and the previous sheet stays in place.
        if (png.open(QIODevice::WriteOnly) && drawn.save(&png, "PNG"))
            png.commit();
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
}
