// A message channel between a main process and its child over two named
// pipes in their app group's folder: "mainToSon" and "sonToMain". Each
// message is a command byte, a sub-command byte and a payload behind an
// 8-byte header (0xAA, cmd, sub, 0, length little-endian). Both ends reopen
// and wait for the peer after a failure. Writes run in order on the writer's
// thread, the read loop on the reader's; the delegate is called there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class FIFOMsg {
public:
    // A payload larger than this is neither written nor accepted.
    static constexpr size_t kMaxPayload = 1 << 20;
    static constexpr size_t kHeaderSize = 8;
    static constexpr uint8_t kMagic = 0xAA;

    static FIFOMsg initWithCmd(uint8_t cmd, uint8_t sub, std::optional<std::vector<uint8_t>> data);

    uint8_t cmd = 0;
    uint8_t sub = 0;
    std::optional<std::vector<uint8_t>> data;

    // The frame as written to the pipe.
    std::vector<uint8_t> getData() const;
    std::string description() const;
};

class FIFOMgrDelegate {
public:
    virtual ~FIFOMgrDelegate() = default;
    virtual void fifoReadMsg(const FIFOMsg& msg) { (void)msg; }
};

class FIFOMgr {
public:
    enum : int { kRead = 1, kWrite = 2 };

    static FIFOMgr& defaultMgr();
    FIFOMgr();
    ~FIFOMgr();
    FIFOMgr(const FIFOMgr&) = delete;
    FIFOMgr& operator=(const FIFOMgr&) = delete;

    void setDelegate(std::weak_ptr<FIFOMgrDelegate> delegate);

    // Once per object: the folder "Documents/FIFO" in the group's container,
    // then the asked ends (bit 0 read, bit 1 write). The group name is one
    // plain path segment.
    void startWithAppGroup(const std::string& appGroup, bool isMain, int fifoType);

    // Queued or not: NO while the write end is not open, or for a payload
    // over the limit.
    bool writeMsg(const FIFOMsg& msg);
    // With `isSync` the write waits in the queue behind a pending open.
    // After a write that did not fail, `complete` runs on the main queue;
    // when nothing is queued it runs at once on the caller's thread.
    bool writeMsg(const FIFOMsg& msg, bool isSync, std::function<void()> complete);

    void openWriteFIFO();
    void openReadFIFO();

    std::string appGroupName() const;
    std::string fileW() const;
    std::string fileR() const;
    bool enableWrite() const { return enableWrite_.load(); }
    bool enableRead() const { return enableRead_.load(); }

    // The container folder of an app group: a folder of this user under the
    // runtime folder.
    static std::string ContainerOf(const std::string& appGroup);

    // Hands every whole frame of `carry` to `deliver` and keeps the rest
    // (from the next magic byte on); false for a frame announcing more than
    // the limit.
    static bool ParseFrames(std::vector<uint8_t>& carry, const std::function<void(const FIFOMsg&)>& deliver);

    class Worker;

private:
    void _readLoop();
    bool _writeFrame(const std::vector<uint8_t>& frame);
    bool _parse(std::vector<uint8_t>& carry);

    mutable std::mutex mu_;
    std::string appGroupName_, fileW_, fileR_;
    std::weak_ptr<FIFOMgrDelegate> delegate_;
    std::unique_ptr<Worker> queue_w_, queue_r_;
    std::atomic<int> fd_w_{0}, fd_r_{0};
    std::atomic<bool> enableWrite_{false}, enableRead_{false};
    std::atomic<bool> stopping_{false};
    int wake_ = -1;  // an eventfd that ends the reader's waits at destruction
};
