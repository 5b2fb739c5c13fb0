// The inspector against a small sign-in form, offscreen: what it types,
// clicks and reads arrives as a user's keys and clicks would; what a user
// could not do (a hidden or disabled control) is refused; over its socket it
// answers only its own user, in a folder only that user can enter.
#include "app/inspector/test_inspector.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QImage>
#include <QJsonDocument>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/inspector/inspector_client.h"
#include "app/testkit/screen.h"

namespace {

// A window as the login screens build theirs: a field inside a row, a
// password field, a button that reports what it was given.
class SignInForm {
public:
    // Each control is there for one case: a lone field inside a row, a masked field, a hidden
    // button, a disabled button and a menu that is never opened.
    SignInForm()
    {
        window.setObjectName("testWindow");
        window.setWindowTitle("Sign in");
        auto* layout = new QVBoxLayout(&window);
        auto* row = new QWidget(&window);
        row->setObjectName("accountRow");
        auto* rowLayout = new QVBoxLayout(row);
        account = new QLineEdit(row);
        account->setObjectName("accountField");
        // The row holds just this one line edit, which is what lets keys typed at the row find it;
        // the window as a whole holds two.
        rowLayout->addWidget(account);
        layout->addWidget(row);
        password = new QLineEdit(&window);
        password->setObjectName("passwordField");
        password->setEchoMode(QLineEdit::Password);
        layout->addWidget(password);
        signIn = new QPushButton("Sign in", &window);
        signIn->setObjectName("signInButton");
        layout->addWidget(signIn);
        status = new QLabel("not signed in", &window);
        status->setObjectName("statusLabel");
        layout->addWidget(status);
        later = new QPushButton("Later", &window);
        later->setObjectName("laterButton");
        // An explicit hide() outlasts the window's show(), so this button stays hidden while its
        // siblings appear.
        later->hide();
        layout->addWidget(later);
        off = new QPushButton("Off", &window);
        off->setObjectName("offButton");
        off->setEnabled(false);
        layout->addWidget(off);
        // The status shows the account and only the length of the password, so one label proves
        // that both fields got their keys: "alice" and "s3cr#t" give "alice/6".
        QObject::connect(signIn, &QPushButton::clicked, [this] {
            status->setText(account->text() + "/" + QString::number(password->text().size()));
        });
        QObject::connect(password, &QLineEdit::returnPressed, [this] { status->setText("return in password"); });
        // The menu has no parent and is a top-level widget of its own, found by name without the
        // window.
        menu.setObjectName("testMenu");
        QAction* open = menu.addAction("Open");
        open->setObjectName("openItem");
        QObject::connect(open, &QAction::triggered, [this] { ++opened; });
        menu.addSeparator();
        QAction* quit = menu.addAction("Quit");
        quit->setObjectName("quitItem");
        quit->setEnabled(false);
        window.resize(320, 240);
        window.show();
    }

    QWidget window;
    QMenu menu;
    // The window owns these through the parent links, so the pointers are valid as long as the
    // form lives.
    QLineEdit* account;
    QLineEdit* password;
    QPushButton* signIn;
    QLabel* status;
    QPushButton* later;
    QPushButton* off;
    int opened = 0;
};

// An empty list gives an empty object, which serves as the request without a command.
QJsonObject Request(std::initializer_list<std::pair<QString, QJsonValue>> members)
{
    QJsonObject o;
    for (const auto& [k, v] : members)
        o[k] = v;
    return o;
}

// Runs the main thread's events until `done` or `ms` have passed.
template <class F>
bool PumpUntil(F done, int ms)
{
    // The inspector answers from this thread's event loop, so a test that waits for a peer has to
    // keep the loop running and cannot simply block.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() returns at once when nothing is pending; the short sleep keeps the wait
        // from spinning.
        QThread::msleep(2);
    }
    // Asked once more, so a condition met in the last round still counts. `done` must therefore
    // give the same answer when called again after it was true.
    return done();
}

// Only root can switch a child process to another uid, which the two-user test depends on.
bool IsRoot()
{
    return ::geteuid() == 0;
}

}  // namespace

TEST(TestInspector, TypesClicksAndReadsAsAUserWould)
{
    // No socket is used here: handle() is called directly, and its events are delivered before it
    // returns, so each effect can be checked on the next line.
    SignInForm form;
    TestInspector inspector;
    // The row's one line edit takes the keys typed at the row.
    EXPECT_TRUE(inspector.handle(Request({{"cmd", "type"}, {"name", "accountRow"}, {"text", "Alice.1"}}))["ok"].toBool());
    EXPECT_EQ(form.account->text(), "Alice.1");
    // Without `clear` the keys would be added to the text already there, giving "Alice.1alice".
    inspector.handle(Request({{"cmd", "type"}, {"name", "accountField"}, {"text", "alice"}, {"clear", true}}));
    EXPECT_EQ(form.account->text(), "alice");
    inspector.handle(Request({{"cmd", "type"}, {"name", "passwordField"}, {"text", "s3cr#t"}}));
    QJsonObject clicked = inspector.handle(Request({{"cmd", "click"}, {"name", "signInButton"}}));
    EXPECT_TRUE(clicked["ok"].toBool()) << clicked["error"].toString().toStdString();
    // The click has run the button's handler by now: the account text, then the six characters of
    // the password.
    EXPECT_EQ(inspector.handle(Request({{"cmd", "text"}, {"name", "statusLabel"}}))["text"].toString(), "alice/6");
    // What the inspector reads of a password is what a user sees of it.
    EXPECT_EQ(inspector.handle(Request({{"cmd", "text"}, {"name", "passwordField"}}))["text"].toString(), "******");
    // The named key goes to the field as a key press, so the field emits returnPressed and the
    // form's handler changes the status.
    inspector.handle(Request({{"cmd", "key"}, {"name", "passwordField"}, {"key", "Return"}}));
    EXPECT_EQ(form.status->text(), "return in password");
    inspector.handle(Request({{"cmd", "key"}, {"name", "passwordField"}, {"key", "Backspace"}}));
    EXPECT_EQ(form.password->text(), "s3cr#");

    QJsonObject found = inspector.handle(Request({{"cmd", "find"}, {"name", "signInButton"}}));
    EXPECT_TRUE(found["found"].toBool());
    EXPECT_TRUE(found["shown"].toBool());
    EXPECT_EQ(found["window"].toString(), "testWindow");
    EXPECT_EQ(found["text"].toString(), "Sign in");
    // The reply to an unknown name is still "ok"; only `found` is false.
    EXPECT_FALSE(inspector.handle(Request({{"cmd", "find"}, {"name", "nowhere"}}))["found"].toBool());
    // A hidden widget is found and reported as not shown.
    EXPECT_FALSE(inspector.handle(Request({{"cmd", "find"}, {"name", "laterButton"}}))["shown"].toBool());

    QJsonArray windows = inspector.handle(Request({{"cmd", "windows"}}))["windows"].toArray();
    // Other top-level widgets, such as the form's menu, are listed too and in no promised order,
    // so the window is searched for and not taken by index.
    bool listed = false;
    for (const QJsonValue& w : windows)
        listed = listed || (w["name"] == "testWindow" && w["title"] == "Sign in" && w["shown"].toBool());
    EXPECT_TRUE(listed);
    QJsonArray tree = inspector.handle(Request({{"cmd", "tree"}, {"name", "testWindow"}}))["widgets"].toArray();
    QStringList names;
    for (const QJsonValue& w : tree)
        names << w["name"].toString();
    // accountField lies two levels below the window, which shows that the walk descends;
    // laterButton shows that hidden children are listed as well.
    EXPECT_TRUE(names.contains("accountField") && names.contains("statusLabel") && names.contains("laterButton"))
        << names.join(",").toStdString();
    SaveScreen(&form.window, "test_inspector_sign_in_form");
}

TEST(TestInspector, ClosesTheWindowAsItsTitleBarWould)
{
    SignInForm form;
    TestInspector inspector;
    bool closeEventSeen = false;
    // Sees the window's events before the window does. Returning false passes them on, so the
    // close still takes its normal course.
    struct CloseWatch : QObject {
        bool* seen;
        explicit CloseWatch(bool* s) : seen(s) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Close)
                *seen = true;
            return false;
        }
    } watch(&closeEventSeen);
    form.window.installEventFilter(&watch);
    // The close command refuses a widget that is not shown, so the window has to be visible first.
    ASSERT_TRUE(form.window.isVisible());
    // Named by any widget inside it; the window gets the close event a user's close sends.
    QJsonObject closed = inspector.handle(Request({{"cmd", "close"}, {"name", "statusLabel"}}));
    EXPECT_TRUE(closed["ok"].toBool()) << closed["error"].toString().toStdString();
    EXPECT_TRUE(closeEventSeen);
    // An accepted close event hides the window, so this also shows that the event was not just
    // delivered but acted on.
    EXPECT_FALSE(form.window.isVisible());
    form.window.removeEventFilter(&watch);
    EXPECT_FALSE(inspector.handle(Request({{"cmd", "close"}, {"name", "nowhere"}}))["ok"].toBool());
}

TEST(TestInspector, RefusesWhatAUserCouldNotDo)
{
    SignInForm form;
    TestInspector inspector;
    // Each row pairs a request with a part of the expected error. A part is enough, since the
    // reply may add the widget's or action's name around it.
    const struct {
        QJsonObject request;
        const char* error;
    } rows[] = {
        {Request({{"cmd", "click"}, {"name", "laterButton"}}), "laterButton is not shown"},
        {Request({{"cmd", "click"}, {"name", "offButton"}}), "offButton is disabled"},
        {Request({{"cmd", "type"}, {"name", "offButton"}, {"text", "x"}}), "offButton is disabled"},
        {Request({{"cmd", "click"}, {"name", "nowhere"}}), "no widget named nowhere"},
        {Request({{"cmd", "click"}, {"name", "signInButton"}, {"window", "otherWindow"}}), "no widget named"},
        {Request({{"cmd", "explode"}}), "unknown command 'explode'"},
        {Request({}), "unknown command ''"},
        {Request({{"cmd", "key"}, {"name", "passwordField"}, {"key", "F13"}}), "unknown key 'F13'"},
        {Request({{"cmd", "trigger"}, {"name", "testMenu"}, {"action", "quitItem"}}), "quitItem is disabled"},
        {Request({{"cmd", "trigger"}, {"name", "testMenu"}, {"action", "nothing"}}), "no action nothing"},
        {Request({{"cmd", "property"}, {"name", "testMenu"}, {"property", "nothing"}}), "has no property 'nothing'"},
        {Request({{"cmd", "property"}, {"name", "testMenu"}}), "has no property ''"},
    };
    for (const auto& row : rows) {
        QJsonObject reply = inspector.handle(row.request);
        EXPECT_FALSE(reply["ok"].toBool()) << row.error;
        EXPECT_TRUE(reply["error"].toString().contains(row.error)) << reply["error"].toString().toStdString();
    }
    // Still the text the form started with, so none of the refused clicks reached the sign-in
    // button.
    EXPECT_EQ(form.status->text(), "not signed in");
}

TEST(TestInspector, ListsAndTriggersMenuActions)
{
    SignInForm form;
    TestInspector inspector;
    QJsonArray actions = inspector.handle(Request({{"cmd", "actions"}, {"name", "testMenu"}}))["actions"].toArray();
    // Open, the separator and Quit. The check is fatal because the lines below index into the
    // array.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0].toObject()["name"].toString(), "openItem");
    EXPECT_EQ(actions[0].toObject()["text"].toString(), "Open");
    EXPECT_TRUE(actions[1].toObject()["separator"].toBool());
    EXPECT_FALSE(actions[2].toObject()["enabled"].toBool());
    // By name or by title.
    EXPECT_TRUE(inspector.handle(Request({{"cmd", "trigger"}, {"name", "testMenu"}, {"action", "openItem"}}))["ok"].toBool());
    EXPECT_TRUE(inspector.handle(Request({{"cmd", "trigger"}, {"name", "testMenu"}, {"action", "Open"}}))["ok"].toBool());
    // One count for the trigger by object name and one for the trigger by title, both on a menu
    // that was never shown.
    EXPECT_EQ(form.opened, 2);
    // What a menu carries beside its items (the tray's icon name), and a Qt property.
    form.menu.setProperty("statusIcon", "icon_menu_logo_off");
    // A dynamic property, set on the object at run time, is read in the same way as a declared
    // one.
    EXPECT_EQ(inspector.handle(Request({{"cmd", "property"}, {"name", "testMenu"}, {"property", "statusIcon"}}))["value"],
              "icon_menu_logo_off");
    // The value keeps its JSON type: a boolean false, not the text "false".
    EXPECT_EQ(inspector.handle(Request({{"cmd", "property"}, {"name", "offButton"}, {"property", "enabled"}}))["value"],
              false);
}

TEST(TestInspector, AnswersItsOwnUserOverItsSocket)
{
    SignInForm form;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder does not exist yet, so listen() has to create it with the right mode.
    std::string folder = dir.path().toStdString() + "/inspector";
    TestInspector inspector;
    std::string error;
    ASSERT_TRUE(inspector.listen(folder, &error)) << error;
    struct stat st {};
    // lstat() looks at the entry itself, so a symbolic link could not pass for the folder or the
    // socket.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(inspector.socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Neither the group nor others have any access to the socket.
    EXPECT_EQ(st.st_mode & 077, 0u);

    // `done` is the only variable both threads use at the same time, hence atomic; the replies are
    // plain objects and are read only after join().
    std::atomic<bool> done{false};
    QJsonObject typed, grabbed, badLine;
    bool longLineDropped = false;
    // The client blocks until its reply comes, while the inspector answers from this thread's
    // loop. Called from here, the client would wait for a reply that cannot be sent, so it gets a
    // thread of its own.
    std::thread peer([&] {
        InspectorClient client;
        std::string e;
        if (client.open(inspector.socketPath(), &e) == InspectorClient::Open::kOpen) {
            client.call(Request({{"cmd", "type"}, {"name", "accountField"}, {"text", "bob"}}), &typed, 10000);
            client.call(Request({{"cmd", "grab"}, {"name", "signInButton"}}), &grabbed, 10000);
            QByteArray line;
            // A line that cannot be parsed is answered with an error and the connection stays
            // open, so the next call can use it.
            client.call(QByteArray("{not json"), &line, 10000);
            badLine = QJsonDocument::fromJson(line).object();
            // A request without end is cut off once it outgrows the limit.
            longLineDropped = !client.call(QByteArray(TestInspector::kLineLimit + 100, 'x'), &line, 10000);
        }
        // Set outside the branch, so a failed open() also ends the wait below.
        done = true;
    });
    bool finished = PumpUntil([&] { return done.load(); }, 20000);
    // Joined before the first fatal check: returning from the test with a joinable thread would
    // terminate the program.
    peer.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(typed["ok"].toBool());
    EXPECT_EQ(form.account->text(), "bob");
    ASSERT_TRUE(grabbed["ok"].toBool());
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray::fromBase64(grabbed["png"].toString().toLatin1()), "PNG"));
    // The button's window, not the button alone.
    EXPECT_EQ(image.size(), form.window.grab().size());
    EXPECT_EQ(badLine["error"].toString(), "not a JSON object");
    EXPECT_TRUE(longLineDropped);
}

TEST(TestInspector, ItsFolderMustBeThisUsersOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    const std::string real = base + "/real";
    // Created open to others on purpose, since the last part of the test expects listen() to
    // narrow it.
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(real.c_str(), (base + "/link").c_str()), 0);
    int fd = ::open((base + "/file").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string error;
    // The link is refused although it leads to a folder of this same user: the name itself must be
    // a real folder.
    EXPECT_FALSE(TestInspector().listen(base + "/link", &error));
    EXPECT_FALSE(TestInspector().listen(base + "/file", &error));
    // A folder of this user that others could enter is closed to them first.
    TestInspector inspector;
    ASSERT_TRUE(inspector.listen(real, &error)) << error;
    struct stat st {};
    // 0755 has become 0700, and the folder was kept and not refused.
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(TestInspector, ListensOnlyWhenTheVariableIsSet)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ::unsetenv(TestInspector::kVariable);
    // Unset and empty are treated alike: no inspector and no error.
    EXPECT_EQ(TestInspector::StartFromEnvironment(), nullptr);
    ::setenv(TestInspector::kVariable, "", 1);
    EXPECT_EQ(TestInspector::StartFromEnvironment(), nullptr);
    const std::string folder = dir.path().toStdString() + "/run";
    ::setenv(TestInspector::kVariable, folder.c_str(), 1);
    std::unique_ptr<TestInspector> inspector = TestInspector::StartFromEnvironment();
    ::unsetenv(TestInspector::kVariable);
    ASSERT_NE(inspector, nullptr);
    EXPECT_EQ(inspector->socketPath(), folder + "/inspector.sock");
    // The socket is there as soon as the call returns, before any event loop has run.
    EXPECT_EQ(::access(inspector->socketPath().c_str(), F_OK), 0);
}

// Another user reaches neither side: the inspector drops that user's
// connection unanswered even when the socket's modes would let it in, and the
// client tells nothing to another user's listener.
TEST(TestInspector, AnotherUserIsNeitherHeardNorTold)
{
    // As an ordinary user there is no way to act as a second one, so the test is skipped and not
    // failed.
    if (!IsRoot())
        GTEST_SKIP() << "needs root (a second user's process)";
    SignInForm form;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString() + "/inspector";
    TestInspector inspector;
    std::string error;
    ASSERT_TRUE(inspector.listen(folder, &error)) << error;
    // Modes opened by mistake: only the peer check stands in the way.
    ASSERT_EQ(::chmod(dir.path().toStdString().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(inspector.socketPath().c_str(), 0777), 0);

    // Filled in before the fork, because the child should make nothing but system calls and must
    // not build strings. The structure starts zeroed and the copy leaves its last byte alone, so
    // the path is always terminated.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, inspector.socketPath().c_str(), sizeof addr.sun_path - 1);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The group is changed first, since a process that has given up root may no longer change it.
    // The exit codes tell a failed setup (10, 11) from an answer received (12), and _exit() skips
    // the parent's cleanup handlers.
    if (child == 0) {
        // Only system calls from here on: the parent has threads.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(11);
        // Were this request heard, the account field would read "mallory"; it is checked to be
        // empty further down. The - 1 in the write leaves out the string's closing zero.
        const char request[] = "{\"cmd\":\"type\",\"name\":\"accountField\",\"text\":\"mallory\"}\n";
        if (::write(fd, request, sizeof request - 1) < 0) {
            // Dropped before it could write: refused all the same.
        }
        char byte;
        // Waits for the inspector's decision: end of file or an error means the connection was
        // dropped, while a single byte means that it answered.
        ssize_t n = ::read(fd, &byte, 1);
        ::_exit(n == 0 || n < 0 ? 0 : 12);
    }
    int status = -1;
    bool reaped = false;
    // The loop has to run so that the inspector can refuse the child. waitpid() reports a child
    // only once, and PumpUntil() asks again at the end, so `reaped` remembers the result.
    bool ended = PumpUntil([&] { return reaped = reaped || ::waitpid(child, &status, WNOHANG) == child; }, 20000);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: the child could not start or connect, 12: it got an answer";
    EXPECT_EQ(form.account->text(), "");

    // Another user's listener.
    const std::string open = dir.path().toStdString() + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    // mkdir() is subject to the umask, so the mode is set again; the other user must be able to
    // create a socket in here.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const std::string foreign = open + "/foreign.sock";
    // The child writes one byte once it is listening. Without this the client could come too early
    // and find no listener instead of a foreign one.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    sockaddr_un faddr{};
    faddr.sun_family = AF_UNIX;
    std::strncpy(faddr.sun_path, foreign.c_str(), sizeof faddr.sun_path - 1);
    pid_t listener = ::fork();
    ASSERT_GE(listener, 0);
    if (listener == 0) {
        ::close(ready[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&faddr), sizeof faddr) != 0 || ::listen(fd, 4) != 0)
            ::_exit(11);
        char go = 1;
        if (::write(ready[1], &go, 1) != 1)
            ::_exit(12);
        // Up to 20 s, then gone; the parent ends it sooner.
        ::sleep(20);
        ::_exit(0);
    }
    ::close(ready[1]);
    char go = 0;
    // This process's write end is closed by now, so a child that failed its setup makes the read
    // return 0 instead of waiting forever.
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    InspectorClient client;
    EXPECT_EQ(client.open(foreign, &error), InspectorClient::Open::kForeignListener);
    // The error names the uid that was expected, which is 0 because this test runs only as root.
    EXPECT_NE(error.find("is not of uid 0: nothing sent"), std::string::npos) << error;
    ::kill(listener, SIGKILL);
    ::waitpid(listener, &status, 0);
}

namespace {

// Records where presses land, in its own coordinates.
class PressPad : public QWidget {
public:
    std::vector<QPoint> presses;

protected:
    // The base class is not called, so the press counts as accepted and is not passed on to the
    // parent.
    void mousePressEvent(QMouseEvent* e) override { presses.push_back(e->position().toPoint()); }
};

}  // namespace

// A click may name a point of the widget (the switch at the start of a line);
// a point outside it is refused.
TEST(TestInspector, ClickAtAPointOfTheWidget)
{
    QWidget window;
    window.setObjectName("padWindow");
    auto* pad = new PressPad;
    pad->setParent(&window);
    pad->setObjectName("pad");
    // Set off from the window's corner, so that a mix-up of window and widget coordinates would
    // show: the pad's (12, 20) is the window's (22, 30).
    pad->setGeometry(10, 10, 200, 40);
    window.resize(240, 80);
    window.show();
    TestInspector inspector;
    EXPECT_TRUE(inspector.handle(Request({{"cmd", "click"}, {"name", "pad"}, {"x", 12}, {"y", 20}}))["ok"].toBool());
    EXPECT_TRUE(inspector.handle(Request({{"cmd", "click"}, {"name", "pad"}}))["ok"].toBool());
    // x = 500 is beyond the pad's width of 200, although y = 20 lies within its height of 40.
    QJsonObject outside = inspector.handle(Request({{"cmd", "click"}, {"name", "pad"}, {"x", 500}, {"y", 20}}));
    EXPECT_FALSE(outside["ok"].toBool());
    EXPECT_EQ(outside["error"].toString(), "the point lies outside pad");
    // Two presses from three requests: the refused click sent no event at all.
    ASSERT_EQ(pad->presses.size(), 2u);
    EXPECT_EQ(pad->presses[0], QPoint(12, 20));
    // Without a point the click lands at the centre, (99, 19) for a pad of 200 by 40.
    EXPECT_EQ(pad->presses[1], pad->rect().center());
}
