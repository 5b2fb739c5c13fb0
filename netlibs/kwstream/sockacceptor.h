// Listens on a local address and hands every accepted connection to its
// owner as a new socket stream, re-arming itself on the reactor. Not counted
// by default: its owner keeps it alive until the reactor holding its accept
// task stops. A derived acceptor that counts itself (SetCounted) is held by
// its pending accept task, so it may be let go once stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/task.h"
#include "netlibs/kwstream/sockstream.h"

class CSockAcceptor {
public:
    CSockAcceptor() = default;
    virtual ~CSockAcceptor();
    CSockAcceptor(const CSockAcceptor&) = delete;
    CSockAcceptor& operator=(const CSockAcceptor&) = delete;

    virtual long AddRef() { return 1; }
    virtual long Release() { return 1; }
    virtual bool StartListen(const char* address, int port, ITCPTaskTracker* tracker, bool reuseport);
    virtual bool StartListen(const char* address_port, ITCPTaskTracker* tracker);
    virtual bool Stop();
    // Owners override this to decorate the stream and start reading.
    // Returning false ends the current accept loop.
    virtual bool OnAccept(CRefObj<CSockStream> stream);
    virtual bool CreateStream(CRefObj<CSockStream>& stream, int socket, ITCPTaskTracker* tracker);
    virtual bool CreateStream(CRefObj<CSockStream>& stream, IBaseStream::StreamType type);
    virtual std::string GetAddress();

    // Drains waiting connections and re-arms the accept task. After a
    // transient failure (out of descriptors or memory) it tries again after
    // a pause; a fatal one stops the listener (false, ListenError says why).
    bool Accept();
    void WaitTimeout(uint64_t ms);
    bool IsListening() const { return m_bListening; }
    int GetListenSocket() const { return m_sListen; }
    bool IsCounted() const { return m_bCounted; }
    uint16_t GetPort() const { return static_cast<uint16_t>(m_nPort); }
    // The accept error that stopped the listener by itself, 0 while none did.
    int ListenError() const { return m_nListenError; }
    // The pause before the next try after a transient failure: 0 while none.
    uint64_t RetryDelayMs() const { return m_nRetryMs; }

    // The pauses after transient failures double from the first to the
    // longest while the failures last; an accepting round starts over.
    static constexpr uint64_t kRetryFirstMs = 50;
    static constexpr uint64_t kDescriptorRetryMs = 5000;

    // Accept errors after which the listening socket may work again once the
    // process has descriptors or memory to spare.
    static bool AcceptErrorIsTransient(int err);

protected:
    // Before listening: AddRef and Release count for real.
    void SetCounted(bool counted) { m_bCounted = counted; }
    // A listener a fatal accept error stopped after its start (its socket is
    // closed by then), on the thread that ran the accept.
    virtual void OnListenStopped(int err) { (void)err; }
    // One accept4 on the listening socket: -1 with errno set on failure.
    virtual int AcceptSocket(int listen_fd);

private:
    void Arm(uint64_t timeout);
    bool AcceptRound(bool first);
    void RetryLater();

    bool m_bCounted = false;
    std::string m_strAddress;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_nPort = 0;
    std::string m_strRequested;
    // Read by the reactor's accept task while another thread may stop it.
    std::atomic<bool> m_bListening{false};
    std::atomic<int> m_sListen{-1};
    ITCPTaskTracker* m_pTracker = nullptr;
    int m_nRecvBuf = -1;
    int m_nSendBuf = -1;
    CRefObj<ITask> m_retry;  // the pause after a transient failure; armed under m_mutex while listening
    std::atomic<uint64_t> m_nRetryMs{0};
    std::atomic<int> m_nListenError{0};
};

// The acceptor's pending accept on the listening socket.
class CTCPAcceptorTask : public ITCPTask {
public:
    CTCPAcceptorTask(CSockAcceptor* acceptor, int socket, uint64_t timeout);
    ~CTCPAcceptorTask() override;
    bool Done() override;
    bool timeout() override;
    uint64_t timeleft() override;

private:
    CSockAcceptor* m_pAcceptor;
    bool m_bHolds;  // a reference is held on a counted acceptor
    uint64_t m_timeout;
    uint64_t m_start;
};
