// TLS on top of any asynchronous stream of the stack, always as the client:
// OpenSSL works on a memory BIO pair and this stream carries the ciphertext
// between the inner stream and the pair, so all I/O stays on the reactor.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/lock.h"
#include "base/object_monitor.h"
#include "netlibs/kwstream/sslctx.h"
#include "netlibs/kwstream/streamdecorator.h"
#include "netlibs/kwstream/tls_trust.h"

class CSSLStream : public CDecoratorBase, public IBaseStream::IIOOperatorImpl, public IBaseStream::IStatusImpl {
public:
    // Reason code of a connection whose server certificate did not verify.
    static constexpr uint32_t kCertificateRefused = 0xE033;

    explicit CSSLStream(IBaseStream& inner);
    ~CSSLStream() override;

    // The server name sent as SNI and checked against the certificate; set
    // before the inner stream connects. Null is ignored.
    void SetHostName(const char* name);
    const std::string& GetHostName() const { return m_strServerName; }
    // The DER form of the only certificate the server may present: it is
    // held against that instead of the chain and the name (a local peer
    // with a certificate of its own). Set before the inner stream connects.
    void SetPinnedCertificate(const std::string& der) { m_pinned = der; }
    // A trust of the caller's own that judges the server's certificate in
    // place of the process-wide check mode (port: the one connected to, for
    // the trust's per-server settings). Set before the inner stream connects.
    void SetTrust(std::shared_ptr<const CTlsTrust> trust, int port)
    {
        m_trust = std::move(trust);
        m_port = port;
    }

    IBaseStream::IIOOperatorImpl* IOOperatorImpl() override { return this; }
    IBaseStream::IStatusImpl* StatusImpl() override { return this; }

    bool IsConnect_impl() override;
    bool IsClosed_impl() override;
    StreamType GetStreamType_impl() override;
    std::string GetStreamName_impl() override;
    std::string GetPeerName_impl() override;
    bool HadConnected_impl() override;

    int64_t Write_impl(_WRITE_BUF* bufs, uint32_t count, uint64_t timeout) override;
    int64_t Peek_impl(IBuffer* buf, uint64_t size, uint64_t timeout) override;
    int64_t Read_impl(IBuffer* buf, uint64_t size, uint64_t timeout) override;
    int64_t Write_impl(IBuffer* buf, uint64_t size, uint64_t timeout) override;
    bool Disconnect_impl(uint32_t code) override;

    using IBaseStream::IBaseHandler::Handle;
    bool Handle(IBaseStream* stream, NotifyType type, IBuffer* buf, unsigned long number) override;

    static CRefObj<IMemAlloctor> s_bufAlloc;

    // Largest plaintext of one TLS record: queued writes shorter than this
    // share records up to it.
    static constexpr uint64_t kMaxRecord = 16 * 1024;

private:
    struct TASK_ITEM {
        CRefObj<IBuffer> buf;  // null only for the close marker
        uint64_t total = 0;
        uint64_t remaining = 0;
        uint64_t timeout = 0;
        uint64_t offset = 0;  // raw input: where its next byte is in the buffer
        uint32_t kind = 0;    // 1 read, 0 peek / write / raw input
        bool active = false;
    };

    // Queues a read (kind 1) or peek (kind 0) request.
    int64_t QueueRead(IBuffer* buf, uint64_t size, uint64_t timeout, uint32_t kind);
    void OnConnect();
    bool InitSSL(uint32_t& fail_code);
    void ResetSslSession();
    void CheckOK();
    // Lock held, handshake done: whether a pinned certificate is the one presented.
    bool PinHolds();
    bool IsWantReadWrite(int ret, const char* op, const char* step, int line, unsigned long* err);
    void TryWrite();
    // Lock held, no write current: makes the front of the queue current;
    // data writes queued right behind a short one are copied with it into
    // one record's worth of plaintext, each kept for its own completion.
    void TakeNextWrite();
    void CheckSend();
    void TryRead();
    void OnReadStep(IBuffer* buf, uint64_t n);
    // Lock held; false after a hard feed error (the caller closes the stream).
    bool CheckRawRecv();
    void CheckReceive();
    // Lock held. Ciphertext waiting in the network BIO, in the stream's own
    // send buffer when `own` (the caller holds the write-in-flight flag),
    // else in a new one.
    CRefObj<IBuffer> DrainNetwork(bool own);
    // Lock held. Whether an inner read should be issued now.
    bool WantInnerRead();
    void CloseInner(uint32_t code);
    static int TrustCallback(X509_STORE_CTX* ctx, void* arg);

    OBJECT_MONITOR<CSSLStream> m_monitor;
    CMutexLock m_lock{"CSSLStream"};
    std::atomic<uint32_t> m_readInFlight{0};
    std::atomic<uint32_t> m_writeInFlight{0};
    std::atomic<uint32_t> m_handshakeDone{0};
    CRefObj<IMemAlloctor> m_alloc;
    std::deque<TASK_ITEM> m_writeQueue;
    std::deque<TASK_ITEM> m_readQueue;
    std::deque<TASK_ITEM> m_rawQueue;
    TASK_ITEM m_curWrite;
    // The writes whose bytes the current one carries when it was gathered
    // from several (empty otherwise), in queue order, and the buffer their
    // plaintext is gathered in (reused while nothing else holds it).
    std::vector<TASK_ITEM> m_curParts;
    CRefObj<IBuffer> m_gatherBuf;
    // Reused for every inner read and write: ciphertext arrives in m_rxBuf and
    // is fed to the BIO pair from there (what does not fit stays queued as raw
    // input pointing into it, and no new inner read is issued until it is
    // fed); ciphertext leaves through m_txBuf, one inner write at a time.
    CRefObj<IBuffer> m_rxBuf;
    CRefObj<IBuffer> m_txBuf;
    CRefObj<CSSLctx> m_ctx;
    std::string m_strServerName;
    std::string m_pinned;
    std::shared_ptr<const CTlsTrust> m_trust;
    int m_port = 0;
    SSL* m_ssl = nullptr;
    BIO* m_netBio = nullptr;
};
