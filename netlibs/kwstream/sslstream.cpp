/*
 * Runs a TLS client session over another stream without letting OpenSSL touch the socket. A BIO
 * pair stands between them: SSL calls work on one end, while ciphertext is moved between m_netBio
 * and the inner stream's reads and writes. User requests wait in queues and the inner stream's
 * notifications drive them on through Handle. m_lock guards the session and the queues, and two
 * in-flight flags keep the shared receive and send buffers to one inner operation each. Calls up
 * to the handler are made after the lock is released.
 */
#include "netlibs/kwstream/sslstream.h"

#include <openssl/err.h>

#include <cstdio>
#include <cstring>

#include "base/logger/flogger.h"

namespace {
ADD_TO_MONITORING_LIST<CSSLStream> g_monitor_sslstream("CSSLStream");
// Ciphertext moved per inner read and per inner write, and the size of each
// half of the BIO pair: several maximum-size records per system call, and a
// whole inner read fits the pair at once.
constexpr uint64_t kChunk = 256 * 1024;
// This is 294912 bytes, so a full 262144-byte inner read fits with 32768 bytes to spare for
// ciphertext not yet consumed.
constexpr size_t kBioPairSize = kChunk + 32 * 1024;
}  // namespace

CRefObj<IMemAlloctor> CSSLStream::s_bufAlloc(new CMemAlloctorEx<CMemBuffer>());

CSSLStream::CSSLStream(IBaseStream& inner) : CDecoratorBase(inner), m_alloc(s_bufAlloc) {}

CSSLStream::~CSSLStream()
{
    ResetSslSession();
    m_writeQueue.clear();
    m_readQueue.clear();
    m_rawQueue.clear();
    m_curWrite = TASK_ITEM();
    m_curParts.clear();
    m_gatherBuf.reset();
    m_rxBuf.reset();
    m_txBuf.reset();
}

void CSSLStream::SetHostName(const char* name)
{
    if (name) m_strServerName = name;
}

bool CSSLStream::IsConnect_impl()
{
    // The stream counts as connected only after the TLS handshake, so user reads and writes are
    // refused before that even when TCP is up.
    return inner_->IsConnect() && m_handshakeDone.load() != 0;
}
bool CSSLStream::IsClosed_impl() { return inner_->IsClosed(); }
IBaseStream::StreamType CSSLStream::GetStreamType_impl() { return inner_->GetStreamType(); }
std::string CSSLStream::GetStreamName_impl() { return inner_->GetStreamName(); }
std::string CSSLStream::GetPeerName_impl() { return inner_->GetPeerName(); }
bool CSSLStream::HadConnected_impl() { return m_handshakeDone.load() != 0; }

bool CSSLStream::Disconnect_impl(uint32_t code)
{
    return inner_->Disconnect(code);
}

void CSSLStream::CloseInner(uint32_t code)
{
    inner_->Disconnect(code);
}

// ---- user requests -------------------------------------------------------

int64_t CSSLStream::Write_impl(IBuffer* buf, uint64_t size, uint64_t timeout)
{
    _WRITE_BUF one{buf, size};
    return Write_impl(&one, 1, timeout);
}

int64_t CSSLStream::Write_impl(_WRITE_BUF* bufs, uint32_t count, uint64_t timeout)
{
    // A return of 1 means queued, not sent; completion arrives as WriteStep and WriteDone. All
    // lengths are checked before anything is queued, so a refused call leaves no part of itself
    // behind. An item with a null buffer passes the check and becomes a close marker in TryWrite.
    if (!IsConnect_impl()) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        // Encrypting past the bytes the buffer holds would read foreign memory.
        if (bufs[i].buf && bufs[i].len > bufs[i].buf->GetSize()) {
            LOG_ERROR("[CSSLStream] write of %llu bytes from a buffer holding %llu refused",
                      static_cast<unsigned long long>(bufs[i].len),
                      static_cast<unsigned long long>(bufs[i].buf->GetSize()));
            return -1;
        }
    }
    m_lock.Lock();
    for (uint32_t i = 0; i < count; ++i) {
        TASK_ITEM item;
        item.buf = bufs[i].buf;
        item.total = item.remaining = bufs[i].len;
        item.timeout = timeout;
        item.active = true;
        m_writeQueue.push_back(std::move(item));
    }
    m_lock.Unlock();
    // CheckSend first reports a current write that is fully encrypted and so frees its slot;
    // TryWrite can then take the next item from the queue.
    CheckSend();
    TryWrite();
    return 1;
}

int64_t CSSLStream::Read_impl(IBuffer* buf, uint64_t size, uint64_t timeout)
{
    return QueueRead(buf, size, timeout, 1);
}

int64_t CSSLStream::Peek_impl(IBuffer* buf, uint64_t size, uint64_t timeout)
{
    return QueueRead(buf, size, timeout, 0);
}

int64_t CSSLStream::QueueRead(IBuffer* buf, uint64_t size, uint64_t timeout, uint32_t kind)
{
    // Kind 1 is a read, which completes when all the requested bytes have arrived; kind 0 is a
    // peek. Both share one queue, so they are served in the order they were made.
    if (!IsConnect_impl()) return -1;
    CRefObj<IBuffer> b(buf);
    if (!b) {
        b = m_alloc->GetFreeBuffer(size);
        if (!b) return 0;
    }
    // Plaintext is decrypted straight into the buffer after its used bytes.
    if (b->GetBufferSize() - b->GetSize() < size) {
        LOG_ERROR("[CSSLStream] %s of %llu bytes into a buffer with room for %llu refused", kind ? "read" : "peek",
                  static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(b->GetBufferSize() - b->GetSize()));
        return -1;
    }
    if (kind == 1) CheckReceive();
    m_lock.Lock();
    TASK_ITEM item;
    item.buf = b;
    item.total = item.remaining = size;
    item.timeout = timeout;
    item.kind = kind;
    item.active = true;
    m_readQueue.push_back(std::move(item));
    m_lock.Unlock();
    // Decrypted or raw bytes may already be waiting inside the session, and no inner notification
    // would announce them again. They are tried before TryRead asks the inner stream for more.
    CheckReceive();
    TryRead();
    return 1;
}

// ---- inner stream notifications -----------------------------------------

bool CSSLStream::Handle(IBaseStream* stream, NotifyType type, IBuffer* buf, unsigned long number)
{
    (void)stream;
    switch (type) {
    case NotifyType_Connected:
        OnConnect();
        break;
    case NotifyType_Disconnected:
        if (Handler_impl())
            NotifyUp(type, buf, number);
        else
            LOG_WARN("[SSLStream::Handle] peer(%s) is disconnected", inner_->GetPeerName().c_str());
        break;
    case NotifyType_ReadStep:
        OnReadStep(buf, number);
        break;
    case NotifyType_WriteStep:
        // The inner stream has taken ciphertext, so a handshake may move on and a fully encrypted
        // user write can be reported.
        CheckOK();
        TryRead();
        CheckSend();
        break;
    case NotifyType_ReadDone:
        // The flag must be cleared before TryRead, which returns at once when it finds it set. The
        // write side below follows the same rule.
        m_readInFlight.store(0);
        TryRead();
        break;
    case NotifyType_WriteDone:
        m_writeInFlight.store(0);
        TryWrite();
        break;
    default:
        break;
    }
    return true;
}

void CSSLStream::OnConnect()
{
    m_readInFlight.store(0);
    m_writeInFlight.store(0);
    uint32_t fail_code = 0;
    if (!InitSSL(fail_code)) {
        std::printf("InitSSL failed\r");
        std::fflush(stdout);
        CloseInner(fail_code);
        return;
    }
    // CheckOK puts the first handshake message into the pair, TryWrite sends it, and TryRead then
    // waits for the server's answer. No user request is needed for any of this.
    CheckOK();
    TryWrite();
    TryRead();
}

void CSSLStream::ResetSslSession()
{
    if (m_ssl) {
        SSL_free(m_ssl);  // frees the TLS-side BIO with it
        m_ssl = nullptr;
    }
    // The network-side BIO was never given to the SSL object, so it needs its own free.
    if (m_netBio) {
        BIO_free(m_netBio);
        m_netBio = nullptr;
    }
}

bool CSSLStream::InitSSL(uint32_t& fail_code)
{
    CAutoLock l(m_lock);
    fail_code = 0;
    // The context is made once and kept for later connections of this stream, while the session
    // and BIO pair are made anew each time. A change to the process-wide check mode after the
    // first connect therefore does not reach this stream.
    if (!m_ctx) {
        // A pinned certificate stands in for the chain and the name checks;
        // a trust of the request's own judges the chain in place of the
        // process-wide mode.
        const bool own_trust = m_pinned.empty() && m_trust;
        // Three cases: with a pinned certificate the chain check is off and PinHolds decides; with
        // m_trust it is on and TrustCallback decides; with neither the process-wide mode applies.
        CSSLctx* c = CSSLctx::Create(own_trust || (m_pinned.empty() && CSSLctx::GetAuthMode()));
        if (!c) return false;
        m_ctx = c;
        c->Release();  // Create's reference; m_ctx holds its own
        if (own_trust) SSL_CTX_set_cert_verify_callback(m_ctx->ctx(), &CSSLStream::TrustCallback, this);
    }
    ResetSslSession();
    // A read or write of an earlier connection may still hold the old ones.
    m_rxBuf.reset();
    m_txBuf.reset();
    m_ssl = SSL_new(m_ctx->ctx());
    if (!m_ssl) return false;
    // Slot 0 leads from the SSL object back to this stream.
    SSL_set_ex_data(m_ssl, 0, this);
    if (!CSSLctx::PrepareSession(m_ssl, m_strServerName, m_ctx->verify())) {
        // With checks on and no name there is nothing to hold the
        // certificate against: refuse as a failed certificate check.
        if (m_ctx->verify()) fail_code = kCertificateRefused;
        return false;
    }
    BIO* tls_side = nullptr;
    if (BIO_new_bio_pair(&tls_side, kBioPairSize, &m_netBio, kBioPairSize) != 1 || !tls_side || !m_netBio) {
        if (tls_side) BIO_free(tls_side);
        if (m_netBio) BIO_free(m_netBio);
        m_netBio = nullptr;
        return false;
    }
    SSL_set_session(m_ssl, nullptr);
    // Lets SSL_read carry on past records that hold no user data instead of returning early.
    SSL_set_mode(m_ssl, SSL_MODE_AUTO_RETRY);
    SSL_set_connect_state(m_ssl);
    // One BIO serves both directions, and the session takes over its single reference. After this
    // call only SSL_free may release it.
    SSL_set_bio(m_ssl, tls_side, tls_side);
    if (!m_ctx->verify() && m_pinned.empty() && !m_trust)
        LOG_WARN("[CSSLStream] certificate checks are off (--certverify false): the server %s (%s) is not verified",
                 m_strServerName.empty() ? "(no name)" : m_strServerName.c_str(), inner_->GetPeerName().c_str());
    return true;
}

int CSSLStream::TrustCallback(X509_STORE_CTX* ctx, void* arg)
{
    auto* self = static_cast<CSSLStream*>(arg);
    // Returning 0 rejects the chain, so a missing trust object fails the handshake rather than
    // letting it pass.
    if (!self || !self->m_trust) return 0;
    return self->m_trust->Judge(ctx, self->m_strServerName, self->m_port) ? 1 : 0;
}

// Compares the server's whole DER-encoded certificate byte for byte with the pinned one; a missing
// certificate leaves n at -1 and fails. CheckOK calls it before setting m_handshakeDone, so no
// user data can be queued to a server that does not match.
bool CSSLStream::PinHolds()
{
    if (m_pinned.empty()) return true;
    X509* cert = SSL_get0_peer_certificate(m_ssl);
    unsigned char* der = nullptr;
    const int n = cert ? i2d_X509(cert, &der) : -1;
    const bool same = n > 0 && static_cast<size_t>(n) == m_pinned.size() && std::memcmp(der, m_pinned.data(), m_pinned.size()) == 0;
    OPENSSL_free(der);
    if (!same)
        LOG_ERROR("[CSSLStream] the server %s presented another certificate than the pinned one; nothing is sent",
                  inner_->GetPeerName().c_str());
    return same;
}

// True means the operation only waits for ciphertext to move and can be repeated later; false is
// final. It must directly follow the SSL call on the same thread, because OpenSSL keeps its error
// queue per thread. Callers clear that queue beforehand so an old error cannot be taken for a new
// one.
bool CSSLStream::IsWantReadWrite(int ret, const char* op, const char* step, int line, unsigned long* err)
{
    int e = SSL_get_error(m_ssl, ret);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return true;
    unsigned long code = ERR_get_error();
    if (err) *err = code;
    char text[1024];
    ERR_error_string_n(code, text, sizeof text);
    LOG_DEBUG("[%s] peer(%s), %s failed( %d ), %s, file( %s:%d )", "IsWantReadWrite", inner_->GetPeerName().c_str(),
              op, e, text, step, line);
    ERR_clear_error();
    return false;
}

// Advances the handshake as far as the bytes at hand allow. The outcome is decided under the lock
// and acted on after it, so closing the inner stream or telling the handler never happens with the
// lock held.
void CSSLStream::CheckOK()
{
    bool notify = false;
    bool hard = false;
    uint32_t code = 0;
    m_lock.Lock();
    if (!m_ssl) {
        m_lock.Unlock();
        return;
    }
    if (SSL_is_init_finished(m_ssl)) {
        if (m_handshakeDone.load() == 0 && !PinHolds()) {
            hard = true;
            code = kCertificateRefused;
        } else if (m_handshakeDone.exchange(1) == 0) {
            notify = true;
        }
    } else {
        // Ciphertext still queued goes into the pair first, or the handshake would ask for bytes
        // that have already arrived.
        if (!CheckRawRecv()) {
            m_lock.Unlock();
            CloseInner(0);
            return;
        }
        ERR_clear_error();
        int r = SSL_do_handshake(m_ssl);
        if (r == 1 && SSL_is_init_finished(m_ssl) && !PinHolds()) {
            hard = true;
            code = kCertificateRefused;
        } else if (r == 1) {
            if (SSL_is_init_finished(m_ssl) && m_handshakeDone.exchange(1) == 0) {
                notify = true;
                const SSL_CIPHER* c = SSL_get_current_cipher(m_ssl);
                int bits = 0;
                SSL_CIPHER_get_bits(c, &bits);
                LOG_DEBUG("[SSLStream::CheckOK] use cipher %s %d %s %s", SSL_CIPHER_get_name(c), bits,
                          SSL_get_version(m_ssl), inner_->GetPeerName().c_str());
            }
        } else {
            unsigned long err = 0;
            if (!IsWantReadWrite(r, "SSL_do_handshake", "CheckOK", __LINE__, &err)) {
                hard = true;
                // The error code names a failed verification directly; the stored verify result
                // catches one that surfaced under another error. Both close with
                // kCertificateRefused, so the user can tell them from a network failure, which
                // closes with 0.
                const bool cert = CSSLctx::IsCertificateVerifyError(err) ||
                                  (m_ctx && m_ctx->verify() && SSL_get_verify_result(m_ssl) != X509_V_OK);
                code = cert ? kCertificateRefused : 0;
            }
        }
    }
    m_lock.Unlock();
    if (hard) {
        CloseInner(code);
        return;
    }
    if (notify && Handler_impl()) NotifyUp(NotifyType_Connected, nullptr, 0);
}

// Takes ciphertext out of the pair for one inner write. With `own` the caller must have taken
// m_writeInFlight, since m_txBuf is reused and an unfinished inner write may still be reading it.
// With 280000 bytes pending and a 262144-byte buffer, 17856 stay in the pair.
CRefObj<IBuffer> CSSLStream::DrainNetwork(bool own)
{
    size_t pending = m_netBio ? BIO_ctrl_pending(m_netBio) : 0;
    if (pending == 0) return {};
    CRefObj<IBuffer> b;
    if (own) {
        if (!m_txBuf) m_txBuf = m_alloc->GetFreeBuffer(kChunk);
        b = m_txBuf;
        // The rest stays in the pair for the next write.
        if (b && pending > b->GetBufferSize()) pending = static_cast<size_t>(b->GetBufferSize());
    } else {
        b = m_alloc->GetFreeBuffer(pending);
    }
    if (!b) return {};
    int n = BIO_read(m_netBio, b->GetPointer(), static_cast<int>(pending));
    b->SetSize(n > 0 ? static_cast<uint64_t>(n) : 0);
    if (n <= 0) return {};
    return b;
}

// Picks the next queued write if none is current, encrypts it and hands the ciphertext to the
// inner stream. It also sends handshake bytes when no user write exists, which is why it goes on
// without a current item. A write larger than the pair advances over several calls, each started
// by an inner completion.
void CSSLStream::TryWrite()
{
    m_lock.Lock();
    if (!m_ssl) {
        m_lock.Unlock();
        return;
    }
    const bool connected = IsConnect_impl();
    if (!m_curWrite.active && connected && !m_writeQueue.empty()) TakeNextWrite();
    if (m_curWrite.active && !m_curWrite.buf) {
        // Close marker: flush what TLS has produced, then let the inner
        // stream close once everything before the marker is on the wire.
        uint64_t marker_len = m_curWrite.total;
        m_curWrite = TASK_ITEM();
        // With a write of ours in flight the send buffer is taken; the rest
        // goes in a buffer of its own, queued behind it.
        const bool own = m_writeInFlight.exchange(1) == 0;
        CRefObj<IBuffer> rest = DrainNetwork(own);
        if (own && !rest) m_writeInFlight.store(0);
        m_lock.Unlock();
        if (rest && inner_->Write(rest.get(), rest->GetSize(), kNoTimeout) < 0 && own) m_writeInFlight.store(0);
        inner_->Write(static_cast<IBuffer*>(nullptr), marker_len, kNoTimeout);
        return;
    }
    // Encrypts into the pair and takes the ciphertext out for the inner
    // stream; then refills the emptied pair, so the next inner write is ready
    // when this one completes.
    auto encrypt = [&]() {
        if (!(m_curWrite.active && m_curWrite.remaining > 0 && connected)) return true;
        ERR_clear_error();
        // With a total of 100000 and 60000 remaining, encryption resumes at offset 40000. When the
        // pair is full, remaining stays unchanged, so the next call repeats the same pointer and
        // length, as OpenSSL requires of a retried write.
        const char* p = m_curWrite.buf->GetPointer() + (m_curWrite.total - m_curWrite.remaining);
        // SSL_write takes an int length, so one call is capped at 1 GiB.
        uint64_t len = m_curWrite.remaining > 0x40000000 ? 0x40000000 : m_curWrite.remaining;
        int r = SSL_write(m_ssl, p, static_cast<int>(len));
        if (r > 0) {
            m_curWrite.remaining -= static_cast<uint64_t>(r);
            return true;
        }
        return IsWantReadWrite(r, "SSL_write", "TryWrite", __LINE__, nullptr);
    };
    bool ok = encrypt();
    CRefObj<IBuffer> out;
    // The exchange comes last so that the flag is taken only when there is ciphertext to send. If
    // it is already taken, the bytes wait in the pair until WriteDone calls here again.
    if (ok && m_netBio && BIO_ctrl_pending(m_netBio) > 0 && m_writeInFlight.exchange(1) == 0) {
        out = DrainNetwork(true);
        if (!out)
            m_writeInFlight.store(0);
        else
            ok = encrypt();
    }
    m_lock.Unlock();
    // A refused inner write brings no WriteDone, so the flag is given back here; otherwise sending
    // would stall.
    if (out && inner_->Write(out.get(), out->GetSize(), kNoTimeout) < 0) m_writeInFlight.store(0);
    if (!ok) Disconnect(0xC000);
}

// Moves the front item into m_curWrite and, when it is small, joins the items behind it into one
// buffer of up to kMaxRecord bytes. The caller holds the lock and has checked that the queue is
// not empty.
void CSSLStream::TakeNextWrite()
{
    m_curWrite = std::move(m_writeQueue.front());
    m_writeQueue.pop_front();
    // Close markers and empty writes are never merged, so a marker keeps its place behind the data
    // queued before it.
    const auto shares = [](const TASK_ITEM& t) { return t.buf && t.remaining > 0; };
    if (!shares(m_curWrite) || m_curWrite.remaining >= kMaxRecord || m_writeQueue.empty() ||
        !shares(m_writeQueue.front()) || m_curWrite.remaining + m_writeQueue.front().remaining > kMaxRecord)
        return;
    // Each record costs a header, a tag and a cipher pass of its own, so
    // small messages in a queue travel together; nothing waits for more.
    // Only the current write ever holds the gather buffer, and there is none now.
    if (!m_gatherBuf) m_gatherBuf = m_alloc->GetFreeBuffer(kMaxRecord);
    // Without a gather buffer the first item simply goes out alone.
    if (!m_gatherBuf || m_gatherBuf->GetBufferSize() < kMaxRecord) {
        m_gatherBuf.reset();
        return;
    }
    char* at = m_gatherBuf->GetPointer();
    uint64_t used = 0;
    // The original items are kept so that CheckSend can report each one with its own buffer and
    // size. Writes of 100, 200 and 300 bytes that fit together are encrypted as 600 bytes and
    // still give three WriteDone calls.
    m_curParts.push_back(std::move(m_curWrite));
    for (;;) {
        TASK_ITEM& part = m_curParts.back();
        std::memcpy(at + used, part.buf->GetPointer(), part.remaining);
        used += part.remaining;
        if (m_writeQueue.empty() || !shares(m_writeQueue.front()) ||
            used + m_writeQueue.front().remaining > kMaxRecord)
            break;
        m_curParts.push_back(std::move(m_writeQueue.front()));
        m_writeQueue.pop_front();
    }
    m_gatherBuf->SetSize(used);
    m_curWrite = TASK_ITEM();
    m_curWrite.buf = m_gatherBuf;
    m_curWrite.total = m_curWrite.remaining = used;
    m_curWrite.timeout = m_curParts.front().timeout;
    m_curWrite.active = true;
}

// Reports the current write once its remaining count is 0. That means all its bytes were
// encrypted, not that the inner stream has sent them.
void CSSLStream::CheckSend()
{
    m_lock.Lock();
    if (!(m_curWrite.active && m_curWrite.buf && IsConnect_impl() && m_curWrite.remaining == 0)) {
        m_lock.Unlock();
        return;
    }
    // The item and its parts are moved out under the lock, so only one caller can report them and
    // a handler that writes again from the callback finds the slot free.
    TASK_ITEM done = std::move(m_curWrite);
    m_curWrite = TASK_ITEM();
    std::vector<TASK_ITEM> parts;
    parts.swap(m_curParts);
    m_lock.Unlock();
    if (parts.empty()) {
        NotifyUp(NotifyType_WriteStep, done.buf.get(), static_cast<unsigned long>(done.total));
        NotifyUp(NotifyType_WriteDone, done.buf.get(), static_cast<unsigned long>(done.total));
    }
    for (TASK_ITEM& p : parts) {
        NotifyUp(NotifyType_WriteStep, p.buf.get(), static_cast<unsigned long>(p.total));
        NotifyUp(NotifyType_WriteDone, p.buf.get(), static_cast<unsigned long>(p.total));
    }
    done = TASK_ITEM();
    // The next queued write need not wait for another inner completion.
    TryWrite();
}

// The caller holds m_lock. During the handshake inner reads are wanted even with no user request;
// afterwards only a queued request calls for one, so an idle user holds back the peer through TCP.
bool CSSLStream::WantInnerRead()
{
    // Raw input still points into the read buffer until it has been fed.
    return m_rawQueue.empty() && (!m_readQueue.empty() || m_handshakeDone.load() == 0);
}

// Starts at most one inner read at a time, with m_readInFlight as the claim on m_rxBuf. The flag
// is taken before the check and, if nothing is wanted, given back and the check repeated, so a
// request queued in between is not left waiting.
void CSSLStream::TryRead()
{
    for (;;) {
        if (m_readInFlight.exchange(1) != 0) return;
        m_lock.Lock();
        const bool wanted = WantInnerRead();
        if (wanted && !m_rxBuf) m_rxBuf = m_alloc->GetFreeBuffer(kChunk);
        CRefObj<IBuffer> b = wanted ? m_rxBuf : CRefObj<IBuffer>();
        if (b) b->SetSize(0);
        m_lock.Unlock();
        // Without a buffer the flag stays taken: nothing can be read.
        if (wanted) {
            if (b && inner_->Read(b.get(), b->GetBufferSize(), kNoTimeout) < 0) m_readInFlight.store(0);
            return;
        }
        m_readInFlight.store(0);
        // A request queued while the flag was held found it taken: look again.
        m_lock.Lock();
        const bool again = WantInnerRead();
        m_lock.Unlock();
        if (!again) return;
    }
}

void CSSLStream::OnReadStep(IBuffer* buf, uint64_t n)
{
    // The n new bytes are the last ones in the buffer: with 5000 bytes held and a step of 2000,
    // they start at offset 3000.
    if (!buf || n == 0 || n > buf->GetSize()) return;
    m_lock.Lock();
    TASK_ITEM raw;
    raw.buf = buf;
    raw.total = raw.remaining = n;
    raw.offset = buf->GetSize() - n;
    raw.active = true;
    m_rawQueue.push_back(std::move(raw));
    bool ok = CheckRawRecv();
    m_lock.Unlock();
    if (!ok) {
        CloseInner(0);
        return;
    }
    // Order matters here: the handshake must finish before user data can be decrypted, and both
    // may produce TLS bytes that TryWrite sends. TryRead comes last because it reuses the receive
    // buffer once the raw queue is empty.
    CheckOK();
    CheckReceive();
    TryWrite();
    TryRead();
}

// Feeds queued ciphertext into the pair; the caller holds the lock. True means the queue is empty
// or the pair is full, and the unfed rest stays queued for the next call. False is a hard error,
// on which callers close the inner stream.
bool CSSLStream::CheckRawRecv()
{
    while (!m_rawQueue.empty() && m_netBio) {
        TASK_ITEM& item = m_rawQueue.front();
        if (item.remaining == 0) {
            m_rawQueue.pop_front();
            continue;
        }
        const char* p = item.buf->GetPointer() + item.offset;
        // The pair may accept only part of the bytes. If 1000 are left and 600 fit, the offset
        // moves on by 600 and the next pass offers the other 400.
        int r = BIO_write(m_netBio, p, static_cast<int>(item.remaining));
        if (r > 0) {
            item.remaining -= static_cast<uint64_t>(r);
            item.offset += static_cast<uint64_t>(r);
            continue;
        }
        if (BIO_should_retry(m_netBio)) {
            LOG_WARN("[CSSLStream::CheckRawRecv] peer(%s) Network BIO_write retry towrite(%d)",
                     inner_->GetPeerName().c_str(), r);
            return true;
        }
        LOG_ERROR("[CSSLStream::CheckRawRecv] peer(%s) Network BIO_write error towrite(%d)",
                  inner_->GetPeerName().c_str(), r);
        return false;
    }
    return true;
}

// Decrypts into the request at the front of the queue until the session runs out of data or no
// request is left. The lock is taken afresh on each pass, because the handler runs between passes
// and may queue more requests.
void CSSLStream::CheckReceive()
{
    for (int guard = 0; guard < 1 << 20; ++guard) {
        if (!inner_->IsConnect() || m_handshakeDone.load() == 0) return;
        m_lock.Lock();
        if (m_readQueue.empty() || !m_ssl) {
            m_lock.Unlock();
            return;
        }
        TASK_ITEM& front = m_readQueue.front();
        // Holds a reference of its own, since popping the item below would otherwise release the
        // buffer before the handler is told about it.
        CRefObj<IBuffer> buf = front.buf;
        if (!CheckRawRecv()) {
            m_lock.Unlock();
            CloseInner(0);
            return;
        }
        ERR_clear_error();
        char* at = buf->GetPointer() + buf->GetSize();
        int want = static_cast<int>(front.remaining > 0x40000000 ? 0x40000000 : front.remaining);
        if (front.kind == 1) {
            int n = SSL_read(m_ssl, at, want);
            if (n > 0) {
                front.remaining -= static_cast<uint64_t>(n);
                buf->SetSize(buf->GetSize() + static_cast<uint64_t>(n));
                // Completion and total are copied out now, because `front` refers to an element
                // that pop_front destroys.
                const bool complete = front.remaining == 0;
                const uint64_t total = front.total;
                if (complete) m_readQueue.pop_front();
                m_lock.Unlock();
                // Each decrypted piece gives a ReadStep and the last one also a ReadDone with the
                // full size: a 3000-byte request filled by 1000 and 2000 bytes gives two steps and
                // one done.
                NotifyUp(NotifyType_ReadStep, buf.get(), static_cast<unsigned long>(n));
                if (complete) NotifyUp(NotifyType_ReadDone, buf.get(), static_cast<unsigned long>(total));
                continue;
            }
            // The request stays at the front with its progress kept, and the next OnReadStep
            // resumes it.
            if (IsWantReadWrite(n, "SSL_read", "CheckReceive", __LINE__, nullptr)) {
                m_lock.Unlock();
                return;
            }
            m_lock.Unlock();
            CloseInner(0xC000);
            return;
        }
        int n = SSL_peek(m_ssl, at, want);
        if (n > 0) {
            // A peek is finished by the first bytes available, however few: asked for 16 with 5
            // decrypted, it reports 5. The bytes stay in the session, so a later read returns them
            // again.
            m_readQueue.pop_front();
            buf->SetSize(buf->GetSize() + static_cast<uint64_t>(n));
            m_lock.Unlock();
            NotifyUp(NotifyType_PeekDone, buf.get(), static_cast<unsigned long>(n));
            return;
        }
        ERR_clear_error();
        m_lock.Unlock();
        return;
    }
}
