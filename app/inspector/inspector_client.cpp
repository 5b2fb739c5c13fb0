/*
 * Talks to a local listener over a Unix stream socket, one line per request and one per reply.
 * open() connects and keeps the connection only if the peer has the same uid; call() then sends a
 * request and waits for the next line until a single deadline runs out. Both work on one
 * descriptor and one buffer of received bytes, which close() resets.
 */
#include "app/inspector/inspector_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonDocument>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/foundation/platform/local_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

int LeftMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll() would take that as waiting without end.
    return left > 0 ? int(left) : 0;
}

}  // namespace

InspectorClient::~InspectorClient()
{
    close();
}

void InspectorClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // With -1 a second close(), such as the destructor's, cannot close a number that has been
    // reused since.
    fd_ = -1;
    pending_.clear();
}

InspectorClient::Open InspectorClient::open(const std::string& socketPath, std::string* error)
{
    close();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr was zeroed, so a path shorter than sun_path keeps a terminating zero after the memcpy.
    if (socketPath.size() >= sizeof addr.sun_path) {
        *error = socketPath + ": path too long for a socket";
        return Open::kNoListener;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The message is built before close(), which may change errno.
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = "cannot connect to " + socketPath + ": " + std::strerror(errno);
        close();
        return Open::kNoListener;
    }
    std::optional<uid_t> owner = LocalPeerUid(fd_);
    // An unknown owner is refused like a foreign one, before any request byte is written.
    if (!owner || *owner != ::geteuid()) {
        *error = "the listener at " + socketPath + " is not of uid " + std::to_string(::geteuid()) + ": nothing sent";
        close();
        return Open::kForeignListener;
    }
    return Open::kOpen;
}

bool InspectorClient::call(QByteArray request, QByteArray* replyLine, int timeoutMs)
{
    if (fd_ < 0)
        return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A line feed ends a request, so those inside it become blanks; compact JSON has none.
    request.replace('\n', ' ');
    request.append('\n');
    for (qsizetype done = 0; done < request.size();) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, LeftMs(deadline)) != 1)
            return false;
        // send() may take only part of the request; MSG_NOSIGNAL turns a closed peer into an error
        // instead of SIGPIPE.
        ssize_t n = ::send(fd_, request.constData() + done, size_t(request.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    for (;;) {
        // Bytes after the line feed stay in pending_ for the next call, so the buffer is searched
        // before waiting.
        qsizetype end = pending_.indexOf('\n');
        if (end >= 0) {
            *replyLine = pending_.left(end);
            pending_.remove(0, end + 1);
            return true;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, LeftMs(deadline)) != 1)
            return false;
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        pending_.append(buf, n);
    }
}

bool InspectorClient::call(const QJsonObject& request, QJsonObject* reply, int timeoutMs)
{
    QByteArray line;
    if (!call(QJsonDocument(request).toJson(QJsonDocument::Compact), &line, timeoutMs))
        return false;
    *reply = QJsonDocument::fromJson(line).object();
    return true;
}
