/*
 * Fills the menu bar with the application menu and the Edit menu. Add makes each item from a text
 * key and an action; the application items run the caller's functions, while the Edit items look
 * for the focused text widget when they are triggered.
 */
#include "app/shell/app_menu_bar.h"

#include <QApplication>
#include <QLineEdit>
#include <QTextEdit>

#include "app/foundation/platform/bundle.h"

namespace {

QString Text(const char* key)
{
    return QString::fromStdString(LocalizedString(key));
}

QAction* Add(QMenu* menu, const char* key, QKeySequence keys, std::function<void()> action)
{
    QAction* a = menu->addAction(Text(key));
    // The key doubles as the object name, so an item can be found whatever the language.
    a->setObjectName(key);
    a->setShortcut(keys);
    // The menu is the connection's context, so the connection ends with it. An empty action leaves
    // an item that does nothing.
    QObject::connect(a, &QAction::triggered, menu, [action] {
        if (action)
            action();
    });
    return a;
}

// Edit commands go to the focused text widget.
template <typename Fn>
std::function<void()> OnFocused(Fn fn)
{
    // Focus is looked up at the click, not when the menu is built. fn must accept both widget
    // types, hence the generic lambdas below; with any other widget focused the command does
    // nothing.
    return [fn] {
        QWidget* w = QApplication::focusWidget();
        if (auto* line = qobject_cast<QLineEdit*>(w))
            fn(line);
        else if (auto* text = qobject_cast<QTextEdit*>(w))
            fn(text);
    };
}

}  // namespace

void BuildAppMenuBar(QMenuBar* bar, AppMenuActions actions)
{
    // Dropping the old entries first lets the bar be filled again without doubling them.
    bar->clear();
    bar->setObjectName("appMenuBar");
    QMenu* app = bar->addMenu(QString::fromStdString(LocalizedString("APPNAME")));
    app->setObjectName("applicationMenu");
    Add(app, "UICCONNAND_ABOUT", {}, actions.about);
    app->addSeparator();
    Add(app, "UICCONNAND_UPDRAGE", {}, actions.update);
    app->addSeparator();
    Add(app, "MENU_kQuit", QKeySequence(Qt::CTRL | Qt::Key_Q), actions.quit);

    QMenu* edit = bar->addMenu(Text("MENU_EDIT"));
    edit->setObjectName("editMenu");
    Add(edit, "MENU_EDIT_UNDO", QKeySequence::Undo, OnFocused([](auto* w) { w->undo(); }));
    Add(edit, "MENU_EDIT_REDO", QKeySequence::Redo, OnFocused([](auto* w) { w->redo(); }));
    edit->addSeparator();
    Add(edit, "MENU_EDIT_CUT", QKeySequence::Cut, OnFocused([](auto* w) { w->cut(); }));
    Add(edit, "MENU_EDIT_COPY", QKeySequence::Copy, OnFocused([](auto* w) { w->copy(); }));
    Add(edit, "MENU_EDIT_PASTE", QKeySequence::Paste, OnFocused([](auto* w) { w->paste(); }));
    Add(edit, "MENU_EDIT_SELECT_ALL", QKeySequence::SelectAll, OnFocused([](auto* w) { w->selectAll(); }));
}
