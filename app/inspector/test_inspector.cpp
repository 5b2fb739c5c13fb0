/*
 * Answers requests that look up, read and drive the running program's widgets, taken as JSON lines
 * over a local socket. StartFromEnvironment() makes an inspector and has it listen; accept()
 * checks each peer and gives its socket an entry in buffers_, where read() gathers bytes until a
 * line is whole and hands it to handle(). handle() finds the widget with FindNamedWidget() and
 * either describes it or acts on it, mostly by key, mouse or close events. Signals of the Qt event
 * loop drive the socket side, and a reply is written before the next line is taken.
 */
#include "app/inspector/test_inspector.h"

#include <sys/un.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVariant>

#include <cstdlib>

#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/platform/local_peer.h"
#include "app/foundation/platform/paths.h"

namespace {

const char kTag[] = "[TestInspector] ";

// Without a logger the text is dropped, so callers need not care whether one is set up.
void Log(bool warning, const std::string& text)
{
    auto log = Logger::logger();
    if (!log)
        return;
    if (warning)
        log->logWarning(kTag + text);
    else
        log->logInfo(kTag + text);
}

QJsonObject Fail(const QString& error)
{
    return QJsonObject{{"ok", false}, {"error", error}};
}

QJsonObject Geometry(const QWidget* w)
{
    QRect g = w->geometry();
    return QJsonObject{{"x", g.x()}, {"y", g.y()}, {"w", g.width()}, {"h", g.height()}};
}

QJsonObject Describe(const QWidget* w)
{
    QJsonObject o{{"name", w->objectName()},
                  {"class", QString::fromLatin1(w->metaObject()->className())},
                  {"shown", w->isVisible()},
                  {"enabled", w->isEnabled()},
                  {"geometry", Geometry(w)}};
    // An empty text is left out, so a client sees no difference between an empty field and a
    // widget that has no text.
    QString text = WidgetText(w);
    if (!text.isEmpty())
        o["text"] = text;
    return o;
}

// Where typed keys go: the widget itself when it takes text, else its focus
// proxy, else its one line edit (a form field wraps one).
QWidget* InputTarget(QWidget* w)
{
    auto takesText = [](QWidget* x) {
        return qobject_cast<QLineEdit*>(x) || qobject_cast<QTextEdit*>(x) || qobject_cast<QPlainTextEdit*>(x);
    };
    if (takesText(w))
        return w;
    if (w->focusProxy() && takesText(w->focusProxy()))
        return w->focusProxy();
    // findChildren() looks at all depths. A row around one field yields that field; with two
    // fields below `w` there is no telling which is meant, so the keys go to `w` itself.
    QList<QLineEdit*> edits = w->findChildren<QLineEdit*>();
    return edits.size() == 1 ? edits.front() : w;
}

int KeyOf(QChar c)
{
    // Both cases of a letter share the capital's key code: 'c' (0x63) gives Key_A + 2 = 0x43, and
    // 'C' gives 0x43 through the second test. Characters beyond printable ASCII get Key_unknown
    // and travel in the event's text alone.
    ushort u = c.unicode();
    if (u >= 'a' && u <= 'z')
        return Qt::Key_A + (u - 'a');
    // Qt's codes of the printable ASCII characters are the characters themselves.
    if (u >= 0x20 && u < 0x7f)
        return u;
    return Qt::Key_unknown;
}

void SendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    // sendEvent() returns once the event is handled and takes no ownership, so the events can live
    // on the stack and the caller sees their effect at once.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

void Focus(QWidget* target)
{
    // setFocus() gives real focus only in the active window, so the window is activated first.
    target->window()->activateWindow();
    target->setFocus(Qt::OtherFocusReason);
}

struct NamedKeyCode {
    int key;
    const char* text;
};

std::optional<NamedKeyCode> NamedKey(const QString& name)
{
    static const std::pair<const char*, NamedKeyCode> keys[] = {
        {"Return", {Qt::Key_Return, "\r"}}, {"Enter", {Qt::Key_Enter, "\r"}},
        {"Tab", {Qt::Key_Tab, "\t"}},       {"Escape", {Qt::Key_Escape, "\x1b"}},
        {"Backspace", {Qt::Key_Backspace, "\b"}},
    };
    for (const auto& [n, k] : keys)
        if (name == QLatin1String(n))
            return k;
    return std::nullopt;
}

QAction* FindAction(QWidget* w, const QString& action)
{
    // Two passes, so that an object name wins over an equal title of an earlier action. Titles are
    // compared as set, with any '&' mnemonic mark.
    for (QAction* a : w->actions())
        if (a->objectName() == action)
            return a;
    for (QAction* a : w->actions())
        if (!a->isSeparator() && a->text() == action)
            return a;
    return nullptr;
}

void Collect(const QWidget* w, QJsonArray& out, int depth)
{
    // Bounded: a widget tree deeper than this is not a screen a user reads.
    if (depth > 64 || out.size() >= 4000)
        return;
    // An unnamed widget is not listed, but its children are still visited: layouts often put named
    // fields inside unnamed containers. `out` is shared by the whole walk, so its limit holds for
    // the reply and not for each branch.
    if (!w->objectName().isEmpty())
        out.append(Describe(w));
    for (const QObject* c : w->children())
        if (c->isWidgetType())
            Collect(static_cast<const QWidget*>(c), out, depth + 1);
}

}  // namespace

QWidget* FindNamedWidget(const QString& name, const QString& window)
{
    if (name.isEmpty())
        return nullptr;
    QWidget* hidden = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->objectName() != name)
            continue;
        // A top-level widget is its own window(), so it also matches when `window` repeats its
        // name.
        if (!window.isEmpty() && w->window()->objectName() != window)
            continue;
        if (w->isVisible())
            return w;
        // Only the first hidden match is kept, and the search goes on, since a shown widget of the
        // same name may still follow.
        if (!hidden)
            hidden = w;
    }
    return hidden;
}

QString WidgetText(const QWidget* w)
{
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    // Any echo mode but Normal yields one star per character: "s3cr#t" reads as "******", which
    // tells the length but not the text.
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->echoMode() == QLineEdit::Normal ? e->text() : QString(e->text().size(), QChar('*'));
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (auto* t = qobject_cast<const QTextEdit*>(w))
        return t->toPlainText();
    if (auto* t = qobject_cast<const QPlainTextEdit*>(w))
        return t->toPlainText();
    // A widget without such a property gives an invalid variant, which does not convert and ends
    // as an empty string.
    QVariant v = w->property("text");
    return v.canConvert<QString>() ? v.toString() : QString();
}

std::unique_ptr<TestInspector> TestInspector::StartFromEnvironment()
{
    const char* folder = std::getenv(kVariable);
    if (!folder || !*folder)
        return nullptr;
    auto inspector = std::make_unique<TestInspector>();
    std::string error;
    if (!inspector->listen(folder, &error)) {
        Log(true, "not started: " + error);
        return nullptr;
    }
    Log(false, "listening on " + inspector->socketPath());
    return inspector;
}

TestInspector::~TestInspector()
{
    // server_ has no parent and is freed here; it is null when listen() was not called or failed.
    // Sockets it handed out are its children and go with it, while buffers_ still exists.
    if (server_) {
        server_->close();
        delete server_;
    }
}

bool TestInspector::listen(const std::string& folder, std::string* error)
{
    if (!Paths::EnsurePrivateFolder(folder, error))
        return false;
    folder_ = folder;
    // sun_path also has to hold the closing zero, hence >=: with an array of 108 bytes, a path of
    // 107 still fits.
    if (socketPath().size() >= sizeof(sockaddr_un::sun_path)) {
        *error = socketPath() + ": path too long for a socket";
        return false;
    }
    // The folder is this user's alone, so whatever lies at the name is ours.
    QLocalServer::removeServer(QString::fromStdString(socketPath()));
    server_ = new QLocalServer;
    // The access option is applied when the socket is created, so it must be set before listen().
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(kConnectionLimit);
    if (!server_->listen(QString::fromStdString(socketPath()))) {
        *error = socketPath() + ": " + server_->errorString().toStdString();
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
    return true;
}

void TestInspector::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // A peer whose uid cannot be read is refused like a foreign one. The check comes before
        // any byte is read, so a refused peer's request is never parsed.
        std::optional<uid_t> uid = LocalPeerUid(socket->socketDescriptor());
        bool refused = !uid || *uid != ::geteuid();
        if (refused || buffers_.size() >= size_t(kConnectionLimit)) {
            Log(true, refused ? "refused a connection of uid " + (uid ? std::to_string(*uid) : std::string("unknown"))
                              : std::string("refused a connection: too many at once"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The entry has to exist before read() can run, because read() ignores a socket it does
        // not find here. The number of entries is also what the connection limit counts.
        buffers_[socket] = {};
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            buffers_.erase(socket);
            // The socket is still emitting its signal here, so it is deleted later and not at
            // once.
            socket->deleteLater();
        });
        // Bytes that came before readyRead was connected may bring no further signal.
        if (socket->bytesAvailable() > 0)
            read(socket);
    }
}

void TestInspector::read(QLocalSocket* socket)
{
    auto it = buffers_.find(socket);
    if (it == buffers_.end())
        return;
    it->second += socket->readAll();
    for (;;) {
        qsizetype end = it->second.indexOf('\n');
        // The limit applies to the first line, or to all that has come while no newline is there:
        // 65536 bytes pass, 65537 drop the connection. Several short lines may together be longer.
        if ((end < 0 ? it->second.size() : end) > kLineLimit) {
            Log(true, "dropped a connection: request longer than " + std::to_string(kLineLimit) + " bytes");
            // Erased before abort(), which can emit disconnected; that handler erases by key and
            // then finds nothing, while `it` would be left dangling the other way round.
            buffers_.erase(it);
            socket->abort();
            socket->deleteLater();
            return;
        }
        if (end < 0)
            return;
        QByteArray line = it->second.left(end);
        // The line leaves the buffer before handle() runs, so a nested read() of this socket
        // cannot answer it twice.
        it->second.remove(0, end + 1);
        QJsonParseError parsed{};
        QJsonDocument doc = QJsonDocument::fromJson(line, &parsed);
        QJsonObject reply = doc.isObject() ? handle(doc.object()) : Fail("not a JSON object");
        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        // Out at once: a click may end the event loop (Quit) before it runs again.
        socket->flush();
        // handle() may have run the event loop's work (a click opening a
        // window); the socket is still ours until it disconnects.
        it = buffers_.find(socket);
        if (it == buffers_.end())
            return;
    }
}

QJsonObject TestInspector::handle(const QJsonObject& request)
{
    // Missing members read as empty strings. The branches are in order of need: first commands
    // that work without a name, then those that only need the widget to exist, then those that
    // need it shown and enabled.
    const QString cmd = request.value("cmd").toString();
    const QString name = request.value("name").toString();
    const QString window = request.value("window").toString();

    if (cmd == "windows") {
        QJsonArray list;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            QJsonObject o = Describe(w);
            o["title"] = w->windowTitle();
            list.append(o);
        }
        return QJsonObject{{"ok", true}, {"windows", list}};
    }
    if (cmd == "tree") {
        QJsonArray list;
        if (name.isEmpty()) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    Collect(w, list, 0);
        } else if (QWidget* w = FindNamedWidget(name, window)) {
            Collect(w, list, 0);
        } else {
            return Fail("no widget named " + name);
        }
        return QJsonObject{{"ok", true}, {"widgets", list}};
    }
    if (cmd == "grab" && name.isEmpty()) {
        // With no active window, the first shown top-level widget that is not a menu is taken.
        QWidget* w = QApplication::activeWindow();
        if (!w)
            for (QWidget* t : QApplication::topLevelWidgets())
                if (t->isVisible() && !qobject_cast<QMenu*>(t)) {
                    w = t;
                    break;
                }
        if (!w)
            return Fail("no window is shown");
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        w->grab().save(&png, "PNG");
        return QJsonObject{{"ok", true}, {"png", QString::fromLatin1(png.data().toBase64())}};
    }

    // Checked before the lookup, so a misspelt command is reported as such and not as a missing
    // widget. A new command on a named widget needs an entry here and a branch below; one without
    // a branch would run to the end and be treated as "type".
    static const char* const kNamed[] = {"find",    "text",    "type", "key",      "click",
                                         "actions", "trigger", "grab", "property", "close"};
    bool known = false;
    for (const char* c : kNamed)
        known = known || cmd == QLatin1String(c);
    if (!known)
        return Fail("unknown command '" + cmd.left(40) + "'");
    QWidget* w = FindNamedWidget(name, window);
    if (cmd == "find") {
        // A missing widget is an answer here, not an error, so a scene can ask again until it
        // appears.
        if (!w)
            return QJsonObject{{"ok", true}, {"found", false}};
        QJsonObject o = Describe(w);
        o["ok"] = true;
        o["found"] = true;
        o["window"] = w->window()->objectName();
        return o;
    }
    if (!w)
        return Fail("no widget named " + name);
    if (cmd == "text")
        return QJsonObject{{"ok", true}, {"text", WidgetText(w)}};
    if (cmd == "property") {
        const QString property = request.value("property").toString();
        QVariant v = property.isEmpty() ? QVariant() : w->property(property.toLatin1().constData());
        if (!v.isValid())
            return Fail(name + " has no property '" + property.left(40) + "'");
        return QJsonObject{{"ok", true}, {"value", QJsonValue::fromVariant(v)}};
    }
    if (cmd == "actions") {
        QJsonArray list;
        for (QAction* a : w->actions()) {
            list.append(QJsonObject{{"name", a->objectName()},
                                    {"text", a->text()},
                                    {"separator", a->isSeparator()},
                                    {"enabled", a->isEnabled()},
                                    {"checkable", a->isCheckable()},
                                    {"checked", a->isChecked()},
                                    {"menu", a->menu() != nullptr}});
        }
        return QJsonObject{{"ok", true}, {"actions", list}};
    }
    if (cmd == "trigger") {
        // This comes before the test for being shown, so an action can be triggered while its menu
        // is closed; only the action itself must be enabled.
        QAction* a = FindAction(w, request.value("action").toString());
        if (!a)
            return Fail("no action " + request.value("action").toString() + " in " + name);
        if (!a->isEnabled())
            return Fail("action " + a->objectName() + " is disabled");
        a->trigger();
        return QJsonObject{{"ok", true}};
    }
    if (cmd == "grab") {
        QWidget* shot = request.value("widget").toBool() ? w : w->window();
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        shot->grab().save(&png, "PNG");
        return QJsonObject{{"ok", true}, {"png", QString::fromLatin1(png.data().toBase64())}};
    }
    // What a user acts on must be in front of them.
    if (!w->isVisible())
        return Fail(name + " is not shown");
    if (!w->isEnabled())
        return Fail(name + " is disabled");
    if (cmd == "close") {
        // A close event, as the window manager sends for the title bar's button.
        w->window()->close();
        return QJsonObject{{"ok", true}};
    }
    if (cmd == "click") {
        // At the widget's centre, or at the point given in its own coordinates.
        QPoint centre = w->rect().center();
        // A coordinate left out keeps the centre's value: on a widget of 200 by 40 the centre is
        // (99, 19), so x = 12 alone clicks at (12, 19).
        if (request.contains("x") || request.contains("y")) {
            const QPoint at(request.value("x").toInt(centre.x()), request.value("y").toInt(centre.y()));
            if (!w->rect().contains(at))
                return Fail("the point lies outside " + name);
            centre = at;
        }
        // As with a real mouse, the innermost child under the point gets the click.
        QWidget* target = w->childAt(centre);
        if (!target)
            target = w;
        // One point in three frames. For a widget at (10, 10) in its window and the point (12,
        // 20), `scene` is (22, 30); `local` is (12, 20) when no child covers the point.
        QPointF local = target->mapFrom(w, centre);
        QPointF scene = w->mapTo(w->window(), centre);
        QPointF global = w->mapToGlobal(centre);
        QMouseEvent press(QEvent::MouseButtonPress, local, scene, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        // The buttons argument is the state after the event, so the release reports none held.
        QMouseEvent release(QEvent::MouseButtonRelease, local, scene, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        return QJsonObject{{"ok", true}};
    }
    QWidget* target = InputTarget(w);
    Focus(target);
    if (cmd == "key") {
        std::optional<NamedKeyCode> key = NamedKey(request.value("key").toString());
        if (!key)
            return Fail("unknown key '" + request.value("key").toString().left(20) + "'");
        SendKey(target, key->key, Qt::NoModifier, QString::fromLatin1(key->text));
        return QJsonObject{{"ok", true}};
    }
    // type
    if (request.value("clear").toBool()) {
        // Clearing goes through the widget's own key handling, so its signals fire as they do for
        // a user's edit.
        SendKey(target, Qt::Key_A, Qt::ControlModifier, {});
        SendKey(target, Qt::Key_Delete, Qt::NoModifier, {});
    }
    const QString text = request.value("text").toString();
    for (QChar c : text)
        SendKey(target, KeyOf(c), c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
    // Counts the characters sent; a field with a length limit or a validator may have taken fewer.
    return QJsonObject{{"ok", true}, {"typed", int(text.size())}};
}
