// The application's menu bar: the application menu (About, the update
// command, Quit) and Edit; nothing else.
#pragma once

#include <QMenuBar>

#include <functional>

struct AppMenuActions {
    std::function<void()> about;   // opens the About window
    std::function<void()> update;  // the version check with its prompt
    std::function<void()> quit;    // the terminate path
};

// Fills `bar` (the main window's; global where the desktop offers one).
void BuildAppMenuBar(QMenuBar* bar, AppMenuActions actions);
