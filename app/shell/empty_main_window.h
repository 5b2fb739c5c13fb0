// The main window as it stands before the screens exist: a fixed 800 x 548
// top-level window titled with the application's name, empty.
#pragma once

#include <QWidget>

class EmptyMainWindow : public QWidget {
public:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 548;

    explicit EmptyMainWindow(QWidget* parent = nullptr);
};
