// One running program per user: the first start listens on a local socket in
// the user's private runtime folder ($XDG_RUNTIME_DIR/Razeduzo/, 0700); a
// later start hands it "reopen" and the addresses it was started with, then
// ends. Only a peer of the same user is heard, and only a server of the same
// user is told anything. A lock file decides who is first, so two starts at
// the same moment never both listen.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/foundation/launch/instance_message.h"

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Start {
        kPrimary,    // this process is the user's one instance and listens
        kDelivered,   // the running one took the message: end with status 0
        kUnanswered,  // one runs (it holds the lock) but did not answer in time: end, never run twice
        kAlone,       // no guard could be set up (logged): run without one
    };
    enum class Send {
        kDelivered,
        kNoServer,       // nothing listens there
        kForeignServer,  // the listener is another user's process: told nothing
        kNoAnswer,       // it did not confirm in time
    };

    static constexpr const char* kSocketName = "instance.sock";
    static constexpr const char* kLockName = "instance.lock";
    static constexpr int kConnectionLimit = 8;
    static constexpr int kConnectionDeadlineMs = 5000;

    // `folder`: the user's private runtime folder; empty gives kAlone.
    explicit SingleInstance(std::string folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Paths::Temporary(): $XDG_RUNTIME_DIR/Razeduzo, else a private folder in the cache.
    static std::string DefaultFolder();

    // Becomes the user's one instance, or hands `message` to it, waiting at
    // most `waitMs` for a first start that is still setting up or busy.
    Start start(const InstanceMessage& message, int waitMs = 10000);
    bool isPrimary() const { return server_ != nullptr; }
    std::string socketPath() const { return folder_ + "/" + kSocketName; }

    // Messages of later starts, on the main thread.
    std::function<void(const InstanceMessage&)> onMessage;

    // One message to whatever listens at `path` (blocking, at most `waitMs`).
    static Send sendTo(const std::string& path, const InstanceMessage& message, int waitMs);

private:
    void accept();
    void read(QLocalSocket* socket);

    std::string folder_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
    std::map<QLocalSocket*, std::string> pending_;
};
