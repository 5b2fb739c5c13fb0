// The TCP end of every stream stack: a buffered base stream over a
// non-blocking socket. With a reactor's tracker set, an operation that would
// block registers a task with the reactor and returns; the reactor re-enters
// the stream on its thread when the socket is ready.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/object_monitor.h"
#include "netlibs/kwstream/basestream.h"
#include "netlibs/reactor/select_tracker.h"

class CSockStream : public CBaseStream {
public:
    explicit CSockStream(IBaseStream::StreamType type);
    ~CSockStream() override;

    // Takes ownership of `socket` (closing any earlier one) and re-arms a
    // closed stream. -1 is "no socket"; 0 is a valid descriptor.
    bool SetSocket(int socket, bool connected);
    ITCPTaskTracker* SetTracker(ITCPTaskTracker* tracker);
    // TCP_NODELAY on or off for a stream that carries interactive frames:
    // applied to the socket now, when there is one, and to every socket given
    // later. Without a call a socket keeps what its maker set (the connector
    // turns it on). False when the socket refused it.
    bool SetNoDelay(bool on);
    ITCPTaskTracker* GetTracker() const { return m_pTracker; }
    int GetSocket() const { return m_Socket; }

    // Called by the stream's reactor task on the reactor thread.
    void do_op(SelectOp op);

    bool Disconnect_impl(uint32_t code) override;
    // The names are set on the reactor thread when a connect completes, while
    // the stream's owner may read them on its own.
    std::string GetStreamName_impl() override
    {
        std::lock_guard<std::mutex> l(m_nameMutex);
        return m_strLocal;
    }
    std::string GetPeerName_impl() override
    {
        std::lock_guard<std::mutex> l(m_nameMutex);
        return m_strPeer;
    }

    static std::atomic<int64_t> s_socket_stream_count;

protected:
    bool read(char* buf, uint64_t size, uint64_t& got, uint64_t timeleft) override;
    bool peek(char* buf, uint64_t size, uint64_t& got, uint64_t timeleft) override;
    bool write(const char* buf, uint64_t size, uint64_t& sent, uint64_t timeleft) override;
    bool readv(const iovec* iov, int count, uint64_t& got, uint64_t timeleft) override;
    bool writev(const iovec* iov, int count, uint64_t& sent, uint64_t timeleft) override;
    bool read_done(IBuffer* buf, uint64_t total) override;
    bool write_done(IBuffer* buf, uint64_t total) override;
    bool read_step(IBuffer* buf, uint64_t count) override;
    bool write_step(IBuffer* buf, uint64_t count) override;
    bool peek_done(IBuffer* buf, uint64_t count) override;

private:
    bool readbyflag(char* buf, uint64_t size, uint64_t& got, uint64_t timeleft, int flags);
    // The receive and send steps over one or more pieces.
    bool recv_some(const iovec* iov, int count, uint64_t& got, uint64_t timeleft, int flags);
    bool send_some(const iovec* iov, int count, uint64_t& sent, uint64_t timeleft);
    bool notify(IBaseStream::NotifyType type, IBuffer* buf, uint64_t n);
    void read_names();
    // Closes the socket; with `remove_watches` its queued watches go first.
    void close_socket(bool remove_watches);
    bool apply_nodelay();

    mutable std::mutex m_nameMutex;
    std::string m_strLocal;  // guarded by m_nameMutex
    std::string m_strPeer;   // guarded by m_nameMutex
    std::atomic<bool> m_bReadPending{false};
    std::atomic<bool> m_bWritePending{false};
    // The last plain read came back shorter than asked: it emptied the
    // socket's queue (on the reading thread only).
    bool m_bDrained = false;
    int m_Socket = -1;
    int m_noDelay = -1;  // -1: leave the socket as it is
    ITCPTaskTracker* m_pTracker = nullptr;
    OBJECT_MONITOR<CSockStream> m_monitor;
};

// One direction of one socket stream, queued with the reactor. Holds the
// stream, so a stream its user has released lives until the task completes.
class CTCPStreamTask : public ITCPTask {
public:
    CTCPStreamTask(int socket, SelectOp op, CSockStream* stream);
    ~CTCPStreamTask() override;

    bool Done() override;
    bool timeout() override;
    uint64_t timeleft() override;

private:
    CRefObj<CSockStream> m_stream;
    bool m_bTimedOut = false;
    OBJECT_MONITOR<CTCPStreamTask> m_monitor;
};
