// The one-program-per-user guard over real local sockets: a later start hands
// over "reopen" and its addresses and is told to end; a dead start's socket is
// taken over; another user is neither heard nor told anything.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/foundation/logger/logger_protocol.h"
#include "app/shell/single_instance.h"

namespace {

// Runs SingleInstance over real AF_UNIX sockets in a temporary folder made anew for each test. A
// guard on the test's thread answers only while that thread processes Qt events, so later starts
// and raw clients run in a second thread or a forked child, and the test pumps the loop when it
// wants an answer. Results come back through atomics or the child's exit code, and the captured
// log lines show which path the guard took. The two cases with another user need root and are
// skipped without it.
constexpr uid_t kNobody = 65534;

// Gathers messages of all levels into one text. The logger is process-wide and starts on other
// threads share it, so appending and reading both take the mutex.
class Lines final : public LoggerProtocol {
public:
    void logInfo(const std::string& m) override { add(m); }
    void logError(const std::string& m) override { add(m); }
    void logDebug(const std::string& m) override { add(m); }
    void logWarning(const std::string& m) override { add(m); }
    void logMessage(const std::string& m, uint64_t) override { add(m); }
    // Returns a copy made under the lock, so a test can search it while another thread still logs.
    std::string all()
    {
        std::lock_guard lock(mu_);
        return text_;
    }

private:
    void add(const std::string& m)
    {
        std::lock_guard lock(mu_);
        text_ += m + "\n";
    }
    std::mutex mu_;
    std::string text_;
};

// The address of a local socket at `path` (usable in a forked child: no allocation).
sockaddr_un AddressOf(const std::string& path)
{
    // Zero-filled first: strncpy copies at most the size less one, so the last byte stays null and
    // the path is terminated even when it is cut.
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

// Connects to `addr`, sends `message` and tells whether any reply came within 3 s.
bool SendAndHearBack(const sockaddr_un& addr, const char* message, bool* connected)
{
    // Plain blocking system calls without Qt, so the same helper serves a thread and a forked
    // child.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    *connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    bool heard = false;
    if (*connected) {
        (void)!::write(fd, message, std::strlen(message));
        char reply[8];
        pollfd p{fd, POLLIN, 0};
        // A peer that closes the connection also makes it readable, but read then returns 0.
        // Asking for more than 0 bytes makes a dropped connection count as no reply.
        heard = ::poll(&p, 1, 3000) == 1 && ::read(fd, reply, sizeof reply) > 0;
    }
    ::close(fd);
    return heard;
}

class Instance : public ::testing::Test {
protected:
    Instance() : lines_(std::make_shared<Lines>())
    {
        // Qt allows one application object per process, so the first test creates it and later
        // ones reuse it. It keeps referring to argc and argv, hence the statics.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "single_instance_test";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        char pattern[] = "/tmp/zv_instance_XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array. Only the
        // root is created here; the folder below it is left for the guard to make.
        root_ = mkdtemp(pattern);
        folder_ = root_ + "/Razeduzo";
        Logger::setLogger(lines_);
    }
    ~Instance() override
    {
        // The guards are locals of the test body and are gone by now, so nothing still uses the
        // lock or socket when the folder is removed.
        Logger::setLogger(nullptr);
        std::filesystem::remove_all(root_);
    }
    // Runs the event loop until `done` holds or 5 s pass.
    template <class F>
    bool pumpUntil(F done)
    {
        // The predicate runs many times, and once more after the deadline so that a result from
        // the last turn still counts. It must therefore tolerate being called again after it has
        // returned true.
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    std::string root_, folder_;
    std::shared_ptr<Lines> lines_;
};

TEST_F(Instance, LaterStartHandsOverReopenAndItsAddresses)
{
    SingleInstance first(folder_);
    std::vector<InstanceMessage> got;
    first.onMessage = [&got](const InstanceMessage& m) { got.push_back(m); };
    ASSERT_EQ(first.start({kInstanceReopen, {}}), SingleInstance::Start::kPrimary);
    struct stat st {};
    ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
    // The folder did not exist before start(). The mask 07777 includes the setuid, setgid and
    // sticky bits, so the mode must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Holds -1 until the thread has stored its result, which is what the pump below tests for.
    std::atomic<int> second{-1};
    std::thread later([&] {
        SingleInstance instance(folder_);
        second = int(instance.start({kInstanceReopen, {"x-zudadizudid-auth://oauth?code=s3cr3t&state=1"}}));
    });
    // Waits for both ends, since the later start's result and the first one's callback can arrive
    // in either order.
    ASSERT_TRUE(pumpUntil([&] { return second.load() >= 0 && !got.empty(); }));
    later.join();
    EXPECT_EQ(second.load(), int(SingleInstance::Start::kDelivered));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, "reopen");
    EXPECT_EQ(got[0].urls, std::vector<std::string>{"x-zudadizudid-auth://oauth?code=s3cr3t&state=1"});
    // The logged address stops before the "?", so the query with its code and state is left out.
    EXPECT_NE(lines_->all().find("reopen from a later start, 1 address(es) x-zudadizudid-auth://oauth"), std::string::npos);
    EXPECT_EQ(lines_->all().find("s3cr3t"), std::string::npos) << "the sign-in code is never logged";
}

TEST_F(Instance, OneFirstAmongTwoAndADeadStartsSocketIsTakenOver)
{
    std::filesystem::create_directories(folder_);
    ::chmod(folder_.c_str(), 0700);
    // A socket file that nobody listens on any more (a start that was killed).
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = AddressOf(folder_ + "/" + SingleInstance::kSocketName);
    // bind creates the socket file and close leaves it on disk. A plain bind to the same path
    // would now fail with EADDRINUSE, so the guard has to deal with the leftover to become
    // primary.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    SingleInstance first(folder_);
    ASSERT_EQ(first.start({kInstanceReopen, {}}), SingleInstance::Start::kPrimary);
    // The lock is held: a second guard in the same moment is not first, and
    // without an answer (nobody runs this loop) it gives up in time.
    std::atomic<int> second{-1};
    // Joining at once keeps this thread from processing events. The 300 ms limit is the figure the
    // log line below repeats.
    std::thread later([&] { second = int(SingleInstance(folder_).start({kInstanceReopen, {}}, 300)); });
    later.join();
    EXPECT_EQ(second.load(), int(SingleInstance::Start::kUnanswered)) << "never a second instance";
    EXPECT_NE(lines_->all().find("the running instance did not answer in 300 ms"), std::string::npos);
}

TEST_F(Instance, APeerThatSendsWhatNoStartSendsIsDropped)
{
    SingleInstance first(folder_);
    int messages = 0;
    first.onMessage = [&messages](const InstanceMessage&) { ++messages; };
    ASSERT_EQ(first.start({kInstanceReopen, {}}), SingleInstance::Start::kPrimary);
    // Starts as true, so a false afterwards can only come from the peer's own run.
    std::atomic<bool> acked{true};
    std::atomic<bool> finished{false};
    std::thread peer([&] {
        bool connected = false;
        // The message is well formed, with a command line, one address line and an empty line to
        // end it; just the scheme of the address is wrong.
        acked = SendAndHearBack(AddressOf(first.socketPath()), "reopen\nhttps://example.test/\n\n", &connected);
        finished = true;
    });
    // The peer waits at most 3 s for a reply, which fits in the pump's 5 s.
    ASSERT_TRUE(pumpUntil([&] { return finished.load(); }));
    peer.join();
    EXPECT_FALSE(acked.load());
    EXPECT_EQ(messages, 0);
    // This line also proves that the message arrived, which a missing reply alone would not.
    EXPECT_NE(lines_->all().find("refused a message: not an address of the application's scheme"), std::string::npos);
}

// Root switches a child to another user for the two cases below.
bool Root()
{
    return ::geteuid() == 0;
}

TEST_F(Instance, AnotherUsersPeerIsNotHeard)
{
    if (!Root())
        GTEST_SKIP() << "needs root to act as another user";
    SingleInstance first(folder_);
    int messages = 0;
    first.onMessage = [&messages](const InstanceMessage&) { ++messages; };
    ASSERT_EQ(first.start({kInstanceReopen, {}}), SingleInstance::Start::kPrimary);
    // Open the way on purpose, so that only the peer check stands between them.
    ::chmod(root_.c_str(), 0755);
    ::chmod(folder_.c_str(), 0755);
    ::chmod(first.socketPath().c_str(), 0777);
    // Built before the fork, so the child has no string work left to do.
    sockaddr_un addr = AddressOf(first.socketPath());
    pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. _exit ends the child without running the parent's exit handlers or test code.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            _exit(3);
        bool connected = false;
        bool acked = SendAndHearBack(addr, "reopen\n\n", &connected);
        _exit(!connected ? 4 : acked ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    bool reaped = false;
    // WNOHANG lets the loop keep turning so that the guard can handle the connection. The flag
    // remembers success, because a second waitpid on a reaped child fails and the pump asks again.
    ASSERT_TRUE(pumpUntil([&] { return reaped || (reaped = ::waitpid(child, &status, WNOHANG) == child); }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: acknowledged, 3: no switch of user, 4: no connection";
    EXPECT_EQ(messages, 0);
    EXPECT_NE(lines_->all().find("refused a connection of another user (uid 65534)"), std::string::npos);
}

TEST_F(Instance, AnotherUsersSocketIsToldNothing)
{
    if (!Root())
        GTEST_SKIP() << "needs root to act as another user";
    std::string open = root_ + "/open";
    std::filesystem::create_directories(open);
    ::chmod(root_.c_str(), 0755);
    ::chmod(open.c_str(), 0777);
    std::string path = open + "/" + SingleInstance::kSocketName;
    // The child writes one byte once it is listening, so the parent never connects too early. With
    // the parent's write end closed, a child that exits early makes the read return 0 and the test
    // fails without hanging.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            _exit(3);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = AddressOf(path);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
            _exit(4);
        ::chmod(path.c_str(), 0777);
        (void)!::write(ready[1], "r", 1);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            _exit(5);
        int peer = ::accept(fd, nullptr, nullptr);
        char buf[64];
        pollfd q{peer, POLLIN, 0};
        // A client that closes without writing gives 0 here, and so does a wait of 2 s without
        // data; only received bytes lead to exit code 1.
        ssize_t n = ::poll(&q, 1, 2000) == 1 ? ::read(peer, buf, sizeof buf) : 0;
        _exit(n > 0 ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    // The return value shows that the sender recognised the foreign owner, and the child's exit
    // code shows that it did so before writing the address.
    EXPECT_EQ(SingleInstance::sendTo(path, {kInstanceReopen, {"x-zudadizudid-auth://oauth?code=1"}}, 2000),
              SingleInstance::Send::kForeignServer);
    int status = -1;
    // A blocking wait is enough here, as no guard in this process has to answer the child.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the other user's socket got bytes";

    // A runtime folder of another user is not used at all.
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(::chown(folder_.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(SingleInstance(folder_).start({kInstanceReopen, {}}), SingleInstance::Start::kAlone);
    EXPECT_NE(lines_->all().find("no private runtime folder, running without the instance guard"), std::string::npos);
}

}  // namespace
