// The test build's inspector: end-to-end scenes drive the real program from
// outside the way a user would, over a local socket in a private folder that
// the scene names in RUZ_TEST_INSPECTOR. Off unless that variable is set; only
// a peer of the program's own user is heard.
//
// One JSON object per line each way. Requests ("cmd" and its members):
//   windows                         the top-level widgets: name, class, title, shown, geometry
//   find    name [window]           whether the named widget exists, is shown and enabled; its text
//   text    name [window]           the widget's text (label, line edit, button, text edit, "text" property)
//   tree    [name] [window]         the named widgets below `name` (or every window), with texts
//   type    name text [clear]       focus and key presses of each character (clear: select all, delete first)
//   key     name key                one key: Return, Enter, Tab, Escape or Backspace
//   click   name [window]           a left click in the middle of the widget (shown and enabled only)
//   actions name                    the actions of a widget or menu: text, name, enabled, checkable, checked
//   trigger name action             triggers the menu action named (or titled) `action`
//   property name property          a Qt or dynamic property of the widget, as JSON
//   grab    [name] [window]         the widget's window (or the widget with "widget": true) as a PNG, Base64
//   close   name [window]           the widget's window closed as its title bar's close button closes it
// Replies: {"ok": true, ...} or {"ok": false, "error": text}.
#pragma once

#include <QJsonObject>
#include <QObject>

#include <map>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;
class QWidget;

class TestInspector : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kVariable = "RUZ_TEST_INSPECTOR";
    static constexpr const char* kSocketName = "inspector.sock";
    static constexpr int kConnectionLimit = 4;
    static constexpr int kLineLimit = 64 * 1024;

    // The inspector of the folder RUZ_TEST_INSPECTOR names; null when the
    // variable is unset or empty, or the folder or socket cannot be set up
    // (logged).
    static std::unique_ptr<TestInspector> StartFromEnvironment();

    // Listens at <folder>/inspector.sock; the folder is made private (0700)
    // and must be a real folder of this user. False with `error` otherwise.
    bool listen(const std::string& folder, std::string* error);
    std::string socketPath() const { return folder_ + "/" + kSocketName; }

    // One request, as a line from a peer would be answered (for tests too).
    QJsonObject handle(const QJsonObject& request);

    ~TestInspector() override;

private:
    void accept();
    void read(QLocalSocket* socket);

    std::string folder_;
    QLocalServer* server_ = nullptr;
    std::map<QLocalSocket*, QByteArray> buffers_;
};

// The widget named `name` among the shown top-level widgets (and, when none
// is shown, the hidden ones), below the top-level widget named `window` when
// that is not empty; a shown widget before a hidden one.
QWidget* FindNamedWidget(const QString& name, const QString& window = {});

// What a user reads on `widget`: a label's, line edit's, button's or text
// edit's text, else a "text" property; empty for none.
QString WidgetText(const QWidget* widget);
