/*
 * A test client that speaks the relay's framed messages over TLS to a server on loopback, with a
 * time limit on its waits. Connect has to succeed before anything can be sent or read; Join then
 * sends the upgrade text and the join request. Received bytes collect in buf_ through Fill, and
 * Read cuts whole messages off its front, with ReadType built on top of it. Once eof_ is set
 * nothing more is fetched, but messages already buffered can still be read.
 */
#include "testing/relay/relay_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "netlibs/kwstream/zovo_msg_head.h"
#include "vpn/relay/relay_codec.h"
#include "vpn/relay/relay_settings.h"

namespace zv_test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever".
int Remaining(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

RelayClient::RelayClient() = default;

RelayClient::~RelayClient() { Close(); }

// On failure, whatever was opened so far stays in the members; the next Connect or the destructor
// releases it through Close. A given ca_pem turns on verification against that CA.
bool RelayClient::Connect(uint16_t port, const std::string& sni, const std::string& ca_pem)
{
    Close();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return false;
    if (!ca_pem.empty()) {
        BIO* b = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
        X509* ca = b ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(b);
        if (!ca) return false;
        // The store takes its own reference, so the local one is freed right after.
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca);
        X509_free(ca);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Bounds the handshake and every write.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ssl_ = SSL_new(ctx_);
    if (!ssl_) return false;
    if (!sni.empty()) SSL_set_tlsext_host_name(ssl_, sni.c_str());
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) return false;
    // Reads wait in poll() from here on: a session ticket arriving alone must
    // not leave SSL_read blocked on the socket.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
}

bool RelayClient::SendRaw(const std::string& bytes)
{
    if (!ssl_) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    size_t off = 0;
    while (off < bytes.size()) {
        // SSL_get_error also looks at the thread's error queue, so an old entry could make a mere
        // "try again" look like a failure.
        ERR_clear_error();
        // After a WANT result off is unchanged, so the retry passes the same data and length, as
        // OpenSSL requires.
        int w = SSL_write(ssl_, bytes.data() + off, static_cast<int>(bytes.size() - off));
        if (w > 0) {
            off += static_cast<size_t>(w);
            continue;
        }
        const int err = SSL_get_error(ssl_, w);
        if (err != SSL_ERROR_WANT_WRITE && err != SSL_ERROR_WANT_READ) return false;
        pollfd p{fd_, static_cast<short>(err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        if (Remaining(deadline) == 0 || ::poll(&p, 1, Remaining(deadline)) <= 0) return false;
    }
    return true;
}

bool RelayClient::SendMessage(uint32_t type, const std::string& payload)
{
    return SendRaw(vpnmsg::FrameMessage(type, payload));
}

bool RelayClient::Join(const std::string& host, uint32_t network_id, uint32_t member_id, const std::string& key)
{
    vpnmsg::JoinGroupRequest req;
    req.network_id = network_id;
    req.credential = vpnmsg::MakeJoinCredentialFromBase64(member_id, key);
    // Set after the credential is built, so the request carries this id whatever the key yielded.
    req.credential.member_id = member_id;
    return SendRaw(RelayUpgradeText(host) + vpnmsg::FrameMessage(vpnmsg::kJoinGroupReq,
                                                                  vpnmsg::EncodeJoinGroupRequest(req)));
}

// Adds the result of one successful SSL_read to buf_. False means the time ran out or the
// connection ended; only the latter sets eof_.
bool RelayClient::Fill(int timeout_ms)
{
    if (!ssl_ || eof_) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char tmp[65536];
    for (;;) {
        ERR_clear_error();
        // Tried before poll, since OpenSSL may already hold decrypted bytes that the socket no
        // longer shows.
        int n = SSL_read(ssl_, tmp, sizeof tmp);
        if (n > 0) {
            buf_.append(tmp, static_cast<size_t>(n));
            return true;
        }
        const int err = SSL_get_error(ssl_, n);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            eof_ = true;
            return false;
        }
        pollfd p{fd_, static_cast<short>(err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        const int left = Remaining(deadline);
        if (left == 0 || ::poll(&p, 1, left) <= 0) return false;
    }
}

bool RelayClient::Read(Message& out, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (buf_.size() >= _ZOVO_MSG_HEAD::kSize) {
            // The total includes the head: kSize + 5 means a payload of 5 bytes. A smaller total
            // than the head would make the payload length wrap around.
            const uint32_t total = _ZOVO_MSG_HEAD::TotalLength(buf_.data());
            if (total < _ZOVO_MSG_HEAD::kSize) return false;
            if (buf_.size() >= total) {
                out.type = _ZOVO_MSG_HEAD::Type(buf_.data());
                out.payload = buf_.substr(_ZOVO_MSG_HEAD::kSize, total - _ZOVO_MSG_HEAD::kSize);
                buf_.erase(0, total);
                return true;
            }
        }
        // An incomplete message stays in buf_ after a timeout, and the next Read goes on from
        // there.
        if (!Fill(Remaining(deadline))) return false;
    }
}

// Messages of other types are consumed and lost. On failure out may hold the last of them.
bool RelayClient::ReadType(uint32_t type, Message& out, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Read(out, Remaining(deadline)))
        if (out.type == type) return true;
    return false;
}

bool RelayClient::WaitClosed(int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!eof_) {
        if (Remaining(deadline) == 0) return false;
        // Data that arrives meanwhile is kept in buf_. Only a Fill that fails without eof_ counts
        // as a timeout.
        if (!Fill(Remaining(deadline)) && !eof_) return false;
    }
    return true;
}

// Can be called repeatedly, and leaves the object ready for another Connect. No TLS shutdown is
// sent; the socket is just closed.
void RelayClient::Close()
{
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (ctx_) SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    buf_.clear();
    eof_ = false;
}

}  // namespace zv_test
