/*
 * Starts of the program race for an exclusive lock on a file in the runtime folder; the winner
 * listens on a local socket, and a loser connects to it and sends one encoded message. On the
 * listening side accept() opens an entry in pending_ for the connection, read() gathers bytes
 * there until the parser decides, then acknowledges and passes the message to onMessage. An entry
 * in pending_ means the message is still awaited: the finished message, the disconnect or the
 * deadline erases it, and whichever comes later finds nothing to do. Listening needs the Qt event
 * loop to run after start() returns.
 */
#include "app/shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/platform/local_peer.h"
#include "app/foundation/platform/paths.h"

namespace {

const char kTag[] = "[SingleInstance] ";
const char kAck[] = "ok\n";

void Log(int level, const std::string& text)
{
    auto log = Logger::logger();
    if (!log)
        return;
    if (level == 0)
        log->logInfo(kTag + text);
    else if (level == 1)
        log->logWarning(kTag + text);
    else
        log->logError(kTag + text);
}

// The user id of the process at the other end of a connected local socket.
bool PeerUid(qintptr fd, uid_t* uid)
{
    // On failure *uid keeps the caller's value, so the result must be tested before the uid is
    // compared.
    std::optional<uid_t> peer = LocalPeerUid(fd);
    if (!peer)
        return false;
    *uid = *peer;
    return true;
}

}  // namespace

SingleInstance::SingleInstance(std::string folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance()
{
    // The server goes before the lock. Closing it removes the socket file; were the lock released
    // first, a new start could already listen under that name and lose its file here.
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::string SingleInstance::DefaultFolder()
{
    return Paths::Current()->Temporary();
}

SingleInstance::Start SingleInstance::start(const InstanceMessage& message, int waitMs)
{
    std::string error;
    if (folder_.empty() || !Paths::EnsurePrivateFolder(folder_, &error)) {
        Log(1, "no private runtime folder, running without the instance guard: " + error);
        return Start::kAlone;
    }
    // size() leaves out the terminating zero, so >= keeps a byte for it: with Linux's 108-byte
    // sun_path, 107 characters pass and 108 do not.
    if (socketPath().size() >= sizeof(sockaddr_un::sun_path)) {
        Log(1, "runtime folder path too long for a socket, running without the instance guard");
        return Start::kAlone;
    }
    std::string lockPath = folder_ + "/" + kLockName;
    // O_NOFOLLOW makes the open fail when the name is a symbolic link. O_CLOEXEC keeps an executed
    // child from inheriting the descriptor, which would hold the lock after this process ended.
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        Log(1, "cannot open " + lockPath + ", running without the instance guard");
        return Start::kAlone;
    }
    // The lock, not the file's existence, decides. The kernel drops it when its holder dies, so a
    // file left on disk blocks nobody, and holding it is what allows removing the old socket.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        // First: a socket file left by a start that died goes before listening.
        QLocalServer::removeServer(QString::fromStdString(socketPath()));
        server_ = new QLocalServer;
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        server_->setMaxPendingConnections(kConnectionLimit);
        if (!server_->listen(QString::fromStdString(socketPath()))) {
            Log(1, "cannot listen on " + socketPath() + ": " + server_->errorString().toStdString());
            delete server_;
            server_ = nullptr;
            return Start::kAlone;
        }
        QObject::connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
        return Start::kPrimary;
    }
    ::close(lockFd_);
    // Reset so that the destructor does not close the same number again, which may belong to
    // another file by then.
    lockFd_ = -1;
    // Another start holds the lock: it answers once it listens.
    QElapsedTimer clock;
    clock.start();
    Send sent = Send::kNoServer;
    do {
        // At least 1 ms, so a waitMs of 0 still gives one try and a passed deadline never becomes
        // -1, Qt's wait without limit.
        int left = std::max(1, waitMs - int(clock.elapsed()));
        sent = sendTo(socketPath(), message, left);
        if (sent == Send::kDelivered)
            return Start::kDelivered;
        if (sent == Send::kForeignServer)
            break;
        // A refused connection returns at once while the winner is between locking and listening;
        // the pause keeps this loop from spinning.
        QThread::msleep(50);
    } while (clock.elapsed() < waitMs);
    if (sent == Send::kForeignServer) {
        Log(2, "the instance socket is another user's: nothing sent, running alone");
        return Start::kAlone;
    }
    Log(2, "the running instance did not answer in " + std::to_string(waitMs) + " ms");
    return Start::kUnanswered;
}

SingleInstance::Send SingleInstance::sendTo(const std::string& path, const InstanceMessage& message, int waitMs)
{
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(waitMs))
        return Send::kNoServer;
    uid_t uid = 0;
    if (!PeerUid(socket.socketDescriptor(), &uid) || uid != ::geteuid()) {
        socket.abort();
        return Send::kForeignServer;
    }
    std::string bytes = EncodeInstanceMessage(message);
    socket.write(bytes.data(), qint64(bytes.size()));
    std::string reply;
    while (reply.size() < sizeof kAck - 1) {
        // One clock covers connecting, writing and reading: with waitMs 1000 and 300 ms spent
        // connecting, 700 ms remain.
        int left = waitMs - int(clock.elapsed());
        if (left <= 0)
            return Send::kNoAnswer;
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(left);
        else if (!socket.waitForReadyRead(left))
            return Send::kNoAnswer;
        reply += socket.readAll().toStdString();
    }
    return reply.rfind(kAck, 0) == 0 ? Send::kDelivered : Send::kNoAnswer;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        uid_t uid = 0;
        if (!PeerUid(socket->socketDescriptor(), &uid) || uid != ::geteuid()) {
            Log(1, "refused a connection of another user (uid " + std::to_string(uid) + ")");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (pending_.size() >= size_t(kConnectionLimit)) {
            Log(1, "refused a connection: too many at once");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The entry must exist before read() can run, since read() ignores a socket without one.
        pending_[socket] = {};
        QPointer<QLocalSocket> guard(socket);
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            pending_.erase(socket);
            socket->deleteLater();
        });
        // A peer that never finishes its message is dropped.
        QTimer::singleShot(kConnectionDeadlineMs, this, [this, guard] {
            if (guard && pending_.count(guard.data())) {
                pending_.erase(guard.data());
                guard->abort();
                guard->deleteLater();
            }
        });
        // Bytes that arrived before readyRead was connected may raise no further signal, so they
        // are read here.
        if (socket->bytesAvailable() > 0)
            read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket)
{
    auto it = pending_.find(socket);
    if (it == pending_.end())
        return;
    // A message may come in pieces: the text so far is parsed again from its start after each
    // addition.
    it->second += socket->readAll().toStdString();
    InstanceMessage message;
    std::string error;
    InstanceParse parsed = ParseInstanceMessage(it->second, &message, &error);
    if (parsed == InstanceParse::kIncomplete)
        return;
    pending_.erase(it);
    if (parsed == InstanceParse::kRefused) {
        Log(1, "refused a message: " + error);
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The acknowledgement leaves before onMessage runs, so a slow handler does not keep the later
    // start waiting. The disconnected handler then deletes the socket.
    socket->write(kAck, sizeof kAck - 1);
    socket->flush();
    socket->disconnectFromServer();
    std::string where;
    for (const std::string& u : message.urls)
        where += " " + AddressForLog(u);
    Log(0, message.command + " from a later start, " + std::to_string(message.urls.size()) + " address(es)" + where);
    if (onMessage)
        onMessage(message);
}
