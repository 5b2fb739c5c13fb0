// A contact sheet of a suite's screens: each state's image with its caption
// under it, in a grid on the dark screen colour, saved as one PNG beside the
// single screens, so a person sees every state of a widget family at once.
#pragma once

#include <QImage>
#include <QString>

#include <string>
#include <vector>

class QWidget;

class ContactSheet {
public:
    explicit ContactSheet(int columns = 3, int cellWidth = 420);

    // A shot of `widget` as SaveScreen takes it (shown and laid out first).
    void add(QWidget* widget, const QString& caption);
    void add(const QImage& image, const QString& caption);
    size_t size() const { return cells_.size(); }

    // The sheet as an image: cells scaled down to the cell width where wider.
    QImage render() const;
    // Writes <screens>/<name>.png; the path, or "" when it could not be written.
    std::string save(const std::string& name) const;

private:
    struct Cell {
        QImage image;
        QString caption;
    };
    int columns_;
    int cell_width_;
    std::vector<Cell> cells_;
};

// The sheets of a screen library (one test program's suites, each run in a
// process of its own): every screen a suite saves is noted with the language
// the bundle reads at that moment, and at the program's end
// <screens>/sheets/<library>-en.png and <library>-zh.png are drawn again from
// all the screens noted so far by the library's suites.
void NoteSavedScreen(const std::string& name);
void WriteLibrarySheets();
