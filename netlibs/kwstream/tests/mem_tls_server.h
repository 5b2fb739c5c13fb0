// The server side of a TLS session run in memory on the far end of a
// PipeStream pair: it answers the handshake, records the server name sent,
// and either echoes what it reads or keeps it for the test.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

#include "netlibs/kwstream/tests/pipe_stream.h"
#include "netlibs/kwstream/tests/test_pki.h"

namespace zvtest {

// Ciphertext arrives as ReadStep notifications and goes into the read BIO; Drive runs the
// handshake or reads plaintext, and Flush writes what the session put in the write BIO back to the
// pipe. It must be made before the pipe connects, as the Connected notification queues the first
// read.
class MemTlsServer : public IBaseStream::IBaseHandler {
public:
    MemTlsServer(PipeStream& end, const KeyAndCert& leaf, bool echo) : end_(end), echo_(echo)
    {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, leaf.cert.get());
        SSL_CTX_use_PrivateKey(ctx_, leaf.key.get());
        ssl_ = SSL_new(ctx_);
        rbio_ = BIO_new(BIO_s_mem());
        wbio_ = BIO_new(BIO_s_mem());
        // The session takes over both BIOs here, so the destructor frees just the session and the
        // context. The handler goes in last, once there is a session to drive.
        SSL_set_bio(ssl_, rbio_, wbio_);
        SSL_set_accept_state(ssl_);
        end_.Handler(this);
    }
    ~MemTlsServer() override
    {
        end_.Handler(nullptr);
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    MemTlsServer(const MemTlsServer&) = delete;
    MemTlsServer& operator=(const MemTlsServer&) = delete;

    using IBaseHandler::Handle;
    bool Handle(IBaseStream*, IBaseStream::NotifyType type, IBuffer* buf, unsigned long n) override
    {
        if (type == IBaseStream::NotifyType_Connected) ArmRead();
        if (type == IBaseStream::NotifyType_ReadStep) {
            // A step's bytes are the last n in the buffer: 500 new bytes in a buffer holding 1500
            // start at offset 1000.
            BIO_write(rbio_, buf->GetPointer() + (buf->GetSize() - n), static_cast<int>(n));
            Drive();
        }
        if (type == IBaseStream::NotifyType_ReadDone) ArmRead();
        return true;
    }

    // Plaintext to the client; split into `pieces` separate writes.
    void Send(const std::string& data, int pieces = 1)
    {
        // Rounded up: 10 bytes in 3 pieces go as 4, 4 and 2. `pieces` must be at least 1, and
        // short data may give fewer writes than asked.
        size_t step = (data.size() + pieces - 1) / pieces;
        for (size_t off = 0; off < data.size(); off += step) {
            SSL_write(ssl_, data.data() + off, static_cast<int>(std::min(step, data.size() - off)));
            Flush();
        }
    }

    bool handshaken() const { return SSL_is_init_finished(ssl_); }
    const std::string& server_name() const { return sni_; }
    bool got_sni() const { return got_sni_; }
    const std::string& received() const { return received_; }
    // Reads that gave plaintext: each gives at most one TLS record.
    int records() const { return records_; }

private:
    void ArmRead() { end_.Read(nullptr, 1 << 16, IBaseStream::kNoTimeout); }
    void Drive()
    {
        if (!SSL_is_init_finished(ssl_)) {
            if (SSL_do_handshake(ssl_) == 1) {
                const char* s = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
                got_sni_ = s != nullptr;
                sni_ = s ? s : "";
            }
            // OpenSSL's error queue belongs to the thread, and the client may run on this same
            // one; an entry left here could make its SSL_get_error report a failure.
            ERR_clear_error();
        }
        // Tested again rather than with else: the bytes that finish the handshake can be followed
        // by application data already in the BIO.
        if (SSL_is_init_finished(ssl_)) {
            char tmp[16384];
            int r;
            while ((r = SSL_read(ssl_, tmp, sizeof tmp)) > 0) {
                received_.append(tmp, static_cast<size_t>(r));
                ++records_;
                if (echo_) SSL_write(ssl_, tmp, r);
            }
            ERR_clear_error();
        }
        Flush();
    }
    void Flush()
    {
        char tmp[16384];
        int r;
        while ((r = BIO_read(wbio_, tmp, sizeof tmp)) > 0) {
            // A write runs the far end at once and may lead to a close, after which the rest is
            // not sent.
            if (!end_.IsConnect()) return;
            CRefObj<IBuffer> b = cpy2buf(tmp, static_cast<uint64_t>(r));
            end_.Write(b.get(), b->GetSize(), IBaseStream::kNoTimeout);
        }
    }

    PipeStream& end_;
    bool echo_;
    SSL_CTX* ctx_;
    SSL* ssl_;
    BIO* rbio_;
    BIO* wbio_;
    std::string sni_;
    bool got_sni_ = false;
    int records_ = 0;
    std::string received_;
};

}  // namespace zvtest
