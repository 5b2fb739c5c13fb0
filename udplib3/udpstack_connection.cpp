/*
 * Runs one peer connection: the key exchange, plain messages, big packets cut into fragments,
 * straight datagrams, keep-alive, idle time-out and the hand-over to a KCP or pseudo-TCP stream.
 * Received messages come in through the On... and Handle... methods and timers through OnMessage;
 * they change state under the connection mutex, while reports to the stack's user are collected by
 * Defer and run once the outermost Lock lets go. Acknowledged plain messages go one at a time and
 * big packets overlap within a window; CompleteInFlight moves both along. A connection ends in
 * Finish, which fails what was not acknowledged and takes it out of the table.
 */
#include "udplib3/udpstack_connection.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "base/md5.h"
#include "udplib3/kcp_handling.h"
#include "udplib3/pseudotcp_handling.h"
#include "udplib3/udpstack.h"

using talk_base::SocketAddress;
using namespace udpwire;

namespace {

// Payload bytes of a fragment. The receiver works out the count and each length from the total
// with the same number, so both ends must agree on it.
constexpr uint32_t kFragment = 1312;
// OnRetransmit compares the count before raising it: 31 firings in a row arm the timer again and
// the 32nd ends the connection.
constexpr uint32_t kMaxRetries = 30;
// In milliseconds, as the clock's ticks; a longer round trip is stored as 0, which getKeepaliveRTT
// takes as not measured.
constexpr uint32_t kMaxKeepaliveRtt = 30000000;

// The message to write again, and the generation it was armed in.
struct RetransmitCopy {
    // Header and payload without the checksum, which is why OnRetransmit wants room for it after
    // the copy.
    std::string bytes;
    uint64_t gen = 0;
};
using RetransmitData = talk_base::TypedMessageData<RetransmitCopy>;

// The auxiliary value of a big packet's closing message: the low half of its
// sequence, which the receiver only echoes in its status. 0xABCD there would
// make every receiver take the message for a straight datagram and drop it,
// leaving the big packet unanswered until the connection gives up; that one
// sequence in 65536 carries the mark with its top bit flipped instead.
uint16_t OverAux(uint32_t seq)
{
    // Sequence 0x1ABCD ends in the mark and gives 0x2BCD. The sender compares the echo in a status
    // with this function's result, never with the bare sequence, so both uses have to go through
    // here.
    const auto aux = static_cast<uint16_t>(seq & 0xffff);
    return aux == kStraightMark ? static_cast<uint16_t>(aux ^ 0x8000) : aux;
}

uint32_t FragmentCount(uint32_t total)
{
    // Rounds up: 1312 bytes make one fragment, 1313 make two and 3000 make three.
    return (total + kFragment - 1) / kFragment;
}

uint32_t FragmentLength(uint32_t total, uint32_t index)
{
    // index must be below FragmentCount(total), else total - start wraps around. A total of 3000
    // gives 1312, 1312 and 376.
    const uint32_t start = index * kFragment;
    return std::min(kFragment, total - start);
}

int64_t NowUs()
{
    // Microseconds in unit only: the value moves in steps of a millisecond.
    return static_cast<int64_t>(ClockTickMs()) * 1000;
}

}  // namespace

// Holds the connection mutex; the outermost holder makes the callbacks
// collected meanwhile after letting go of it.
class udpstack_connection::Lock {
public:
    explicit Lock(udpstack_connection* c) : c_(c)
    {
        // Methods that hold the lock call others that take it again, as StartNextPending does with
        // SendNormal. The depth is guarded by the mutex itself and tells the destructor which
        // holder is the outermost.
        c_->mu_.lock();
        ++c_->lock_depth_;
    }
    ~Lock()
    {
        if (--c_->lock_depth_ > 0) {
            c_->mu_.unlock();
            return;
        }
        // The calls are taken out while the mutex is still held and run without it, in the order
        // they were deferred. A callback can therefore call back into this connection, or take
        // long, without holding up the other threads. The ones built in this code carry a shared
        // pointer, so the connection outlives them even when the table has let go of it.
        std::vector<std::function<void()>> run;
        run.swap(c_->deferred_);
        c_->mu_.unlock();
        for (auto& fn : run) fn();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    udpstack_connection* c_;
};

// Messages of one connection built one after another (a big packet's
// fragments and its closing message, or the closing messages asked about
// again) and written UdpSocket::kMaxGroup at a time, in the order built, in
// one system call each: under the connection mutex, so nothing of the
// connection comes between them. The buffers are the caller's stack.
class udpstack_connection::Group {
public:
    explicit Group(udpstack_connection* c) : c_(c) {}
    // What is left goes out at the end of the scope, so a timer armed after the scope, or a Finish
    // after it, comes behind the messages.
    ~Group() { Flush(); }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    // Room for the next message (kBufferSize bytes); Add completes it.
    uint8_t* Next()
    {
        // A full group is written when room for one more is asked for. Without an Add in between,
        // Next gives the same buffer again.
        if (n_ == UdpSocket::kMaxGroup) Flush();
        return bufs_[n_];
    }
    void Add(size_t payload_len)
    {
        msgs_[n_] = bufs_[n_];
        lens_[n_] = payload_len;
        ++n_;
    }
    void Flush()
    {
        if (n_ > 0) c_->WriteGroupBuilt(msgs_, lens_, n_);
        n_ = 0;
    }

private:
    udpstack_connection* c_;
    size_t n_ = 0;
    uint8_t* msgs_[UdpSocket::kMaxGroup];
    size_t lens_[UdpSocket::kMaxGroup];
    uint8_t bufs_[UdpSocket::kMaxGroup][kBufferSize];
};

udpstack_connection::udpstack_connection(CUdpStack* stack, const SocketAddress& peer, int cipher_mode,
                                         int offered_bits)
    : stack_(stack), peer_addr_(peer), cipher_mode_(cipher_mode), offered_bits_(static_cast<uint16_t>(offered_bits))
{
    // The clocks start at creation. With a last_receive_tick of 0, the first OnIdleCheck of a
    // silent connection would take the clock's whole value for idle time.
    last_receive_tick = ClockTickMs();
    last_send_time = ClockUnixSeconds();
    recv_window_start_us = send_window_start_us = NowUs();
    if (cipher_mode_ == 2) LOG_INFO("[CConnection] instance CryptoTypeAes CConnection");
    // Both directions start with AES; the handshake switches them to ChaCha when the two sides
    // agree on it.
    recv_cipher_.set_crypto_type(CCryptoAdapter::kCryptoAes);
    send_cipher_.set_crypto_type(CCryptoAdapter::kCryptoAes);
}

udpstack_connection::~udpstack_connection()
{
    // The handlers were given a pointer to this connection, so they are destroyed while its
    // members still exist.
    kcp_.reset();
    retired_kcp_.reset();
    pseudo_.reset();
    retired_pseudo_.reset();
}

void udpstack_connection::Defer(std::function<void()> fn)
{
    // Needs the Lock held: the list has no guard of its own, and it is the outermost Lock's
    // destructor that runs it.
    deferred_.push_back(std::move(fn));
}

void udpstack_connection::PostTimer(uint32_t id, int delay_ms, talk_base::MessageData* data)
{
    // The timer runs in OnMessage on the event thread. The message owns `data`, and OnMessage
    // deletes it unless a handler took it over.
    stack_->getEventThread()->PostDelayed(delay_ms, this, id, data);
}

void udpstack_connection::CancelTimer(uint32_t id)
{
    stack_->getEventThread()->Clear(this, id);
}

void udpstack_connection::FillHeader(uint8_t* buf, uint8_t kind, uint16_t aux, uint32_t seq, uint8_t peer_id,
                                     size_t payload_len, uint8_t option_len, uint8_t psk, uint8_t header_len)
{
    Header h;
    // The version tells the peer whether pseudo-TCP is on here: its UsePseudoTcp asks for more
    // than 3, which 5 meets and 3 does not.
    h.version = stack_->pseudo_tcp_mode() ? 5 : 3;
    h.kind = kind;
    h.cipher = static_cast<uint8_t>(cipher_mode_);
    h.header_len = header_len;
    h.payload_len = static_cast<uint16_t>(payload_len);
    h.local_port = key.local_port;
    h.remote_port = key.remote_port;
    h.own_id = static_cast<uint8_t>(key.id);
    h.peer_id = peer_id;
    h.seq = seq;
    h.option_len = option_len;
    h.psk_flag = psk;
    h.aux = aux;
    EncodeHeader(h, buf);
}

OptionBlock udpstack_connection::OwnOptions(uint8_t caps) const
{
    OptionBlock o;
    o.caps = caps;
    o.kcp = stack_->kcp_support() ? kOptionKcp : 0;
    // This is an offer; CreateKcp settles on the smaller of both sides' windows.
    o.window = big_kcp_window ? 1024 : 128;
    return o;
}

int udpstack_connection::WriteBuilt(uint8_t* buf, size_t payload_len)
{
    // Call with the mutex held, since held_mark_ is kept under it, and with room for the checksum
    // behind the payload. A relayed connection writes to peer_addr_, which is then the relay, and
    // names the far end as relay_target. Without a socket the answer is -1.
    UdpSocketPtr sock = stack_->getUdpSock();
    if (!sock) return -1;
    int r = relayed ? sock->WriteRelay(buf, payload_len, peer_addr_, relay_target)
                    : sock->Write(buf, payload_len, peer_addr_, &held_mark_);
    RefreshSend();
    return r;
}

void udpstack_connection::WriteGroupBuilt(uint8_t* const* msgs, const size_t* payload_lens, size_t count)
{
    // No result comes back. The fragments and closing messages sent this way are made good by the
    // peer's status and the retransmission timer.
    UdpSocketPtr sock = stack_->getUdpSock();
    if (!sock) return;
    if (relayed) {
        for (size_t i = 0; i < count; ++i) sock->WriteRelay(msgs[i], payload_lens[i], peer_addr_, relay_target);
    } else {
        sock->WriteGroup(msgs, payload_lens, count, peer_addr_, &held_mark_);
    }
    RefreshSend();
}

int udpstack_connection::WriteSimple(uint8_t kind, uint16_t aux, uint32_t seq, uint8_t peer_id)
{
    uint8_t buf[kBufferSize];
    // A peer_id of 0 stands for the id learned in the handshake.
    FillHeader(buf, kind, aux, seq, peer_id ? peer_id : peer_id_, 0);
    return WriteBuilt(buf, 0);
}

uint32_t udpstack_connection::RetransmitDelay() const
{
    // Until a round trip was measured, the handshake's time serves alone. After that the delay is
    // the smoothed time plus four deviations: srtt_x8_ of 800 and rttvar_x4_ of 200 give 100 + 200
    // = 300 ms. The cap applies to this estimate, while base_delay_ stays the floor even when it
    // is above the cap.
    if (!rtt_known_) return base_delay_;
    const uint32_t rto = (srtt_x8_ >> 3) + std::max<uint32_t>(1, rttvar_x4_);
    return std::max(base_delay_, std::min(rto, kMaxRetransmitDelayMs));
}

void udpstack_connection::TakeRttSample(uint64_t sent_ms)
{
    // A send time of 0 marks a message that was written more than once or may have been dropped;
    // its answer says nothing about the round trip.
    if (sent_ms == 0) return;
    const uint64_t now = ClockTickMs();
    const auto r = static_cast<int64_t>(std::min<uint64_t>(now > sent_ms ? now - sent_ms : 0, kMaxRetransmitDelayMs));
    // The first sample sets the mean to r and the deviation to half of it, in the scaled fields:
    // 100 ms gives 800 and 200.
    if (!rtt_known_) {
        rtt_known_ = true;
        srtt_x8_ = static_cast<uint32_t>(r * 8);
        rttvar_x4_ = static_cast<uint32_t>(r * 2);
        return;
    }
    // Jacobson's estimator: gains 1/8 and 1/4.
    int64_t m = r - (srtt_x8_ >> 3);
    // Goes on from 800 and 200 with a sample of 140: m is 40, the mean becomes 840 (105 ms), and
    // the deviation changes by 40 - 50 to 190, for a delay of 295 ms. The 64-bit signed steps let
    // m be negative without wrapping the unsigned fields.
    srtt_x8_ = static_cast<uint32_t>(static_cast<int64_t>(srtt_x8_) + m);
    if (m < 0) m = -m;
    m -= rttvar_x4_ >> 2;
    rttvar_x4_ = static_cast<uint32_t>(static_cast<int64_t>(rttvar_x4_) + m);
}

void udpstack_connection::ArmRetransmit(const uint8_t* buf, size_t length)
{
    // Stopping first leaves at most one live retransmission, and it moves the generation on before
    // the new copy takes it. `length` covers header and payload, not the checksum.
    StopRetransmit();
    PostTimer(kTimerRetransmit, static_cast<int>(RetransmitDelay()),
              new RetransmitData(RetransmitCopy{std::string(reinterpret_cast<const char*>(buf), length), retransmit_gen_}));
}

void udpstack_connection::StopRetransmit()
{
    // Clearing the queue is not enough: a timer message already taken from it may be waiting for
    // the mutex. The new generation makes OnRetransmit ignore that one.
    CancelTimer(kTimerRetransmit);
    ++retransmit_gen_;
}

void udpstack_connection::RefreshReceive()
{
    // The read batch's tick, read once for all of its datagrams.
    const uint64_t now_ms = stack_->ReadTickMs();
    const int64_t now_us = static_cast<int64_t>(now_ms) * 1000;
    // The window is reset by the first message after the interval has passed, not by a timer, and
    // an interval of 0 never resets it. The product is taken in 64 bits because 5000 seconds in
    // microseconds no longer fit in 32.
    if (traffic_window_seconds && now_us - recv_window_start_us > int64_t{traffic_window_seconds} * 1000000) {
        recv_window_ = 0;
        recv_window_start_us = now_us;
    }
    last_receive_tick = now_ms;
}

void udpstack_connection::RefreshSend(uint64_t bytes)
{
    if (traffic_window_seconds && NowUs() - send_window_start_us > int64_t{traffic_window_seconds} * 1000000) {
        send_window_ = 0;
        send_window_start_us = NowUs();
    }
    send_total_ += bytes;
    send_window_ += bytes;
    last_send_time = ClockUnixSeconds();
}

void udpstack_connection::TakeBackSend(uint64_t bytes)
{
    // The window may have been reset between counting a send and taking it back. The minimum then
    // stops at 0, where a plain subtraction would wrap to a huge number.
    send_total_ -= std::min(send_total_, bytes);
    send_window_ -= std::min(send_window_, bytes);
}

void udpstack_connection::AddReceived(uint64_t bytes)
{
    recv_total_ += bytes;
    recv_window_ += bytes;
}

void udpstack_connection::SetTrafficResetInterval(uint32_t seconds)
{
    Lock lock(this);
    traffic_window_seconds = seconds;
}

void udpstack_connection::SetRelay(const SocketAddress& far_end)
{
    Lock lock(this);
    relayed = true;
    relay_target = far_end;
}

namespace {

// One pass of a cipher into *out; mode 0 carries the bytes as they are.
bool RunCipher(CCryptoAdapter& cipher, int mode, const uint8_t* in, size_t length, std::string* out, bool encrypt)
{
    if (mode == 0) {
        out->assign(reinterpret_cast<const char*>(in), length);
        return true;
    }
    char* result = nullptr;
    // crypt hands over an array that is deleted here, also on failure. An empty result counts as a
    // failure, and *out then keeps what it held.
    int n = cipher.crypt(in, static_cast<int>(length), &result, encrypt);
    bool ok = n > 0 && result;
    if (ok) out->assign(result, static_cast<size_t>(n));
    delete[] result;
    return ok;
}

}  // namespace

bool udpstack_connection::Encrypt(const uint8_t* in, size_t length, std::string* out)
{
    // Each side makes the key it receives with and passes it on in the handshake, so the peer's
    // key is the one used for sending. A preshared key takes the place of both.
    return RunCipher(send_cipher_, cipher_mode_, in, length, out, true);
}

bool udpstack_connection::Decrypt(const uint8_t* in, size_t length, std::string* out)
{
    return RunCipher(recv_cipher_, cipher_mode_, in, length, out, false);
}

void udpstack_connection::CountUndecryptable()
{
    ++undecryptable_total_;
    // Callers set the run back to 0 with each message that decrypts, so single damaged ones do not
    // add up. This call may finish the connection and move its stream handlers away; callers
    // return right after it.
    if (++undecryptable_run_ >= kMaxUndecryptable) {
        LOG_WARN("[udpstack] %d undecryptable messages in a row from %s, closing", undecryptable_run_,
                 key.ToString().c_str());
        Finish(5, true);
    }
}

// --- handshake --------------------------------------------------------------

void udpstack_connection::SendConnect(int cipher_mode, int timeout_ms)
{
    Lock lock(this);
    // A second call finds another state and does nothing, so the handshake's first message and its
    // timers start once.
    if (state != kConnNew) return;
    cipher_mode_ = cipher_mode;
    state = kConnConnecting;
    uint8_t buf[kBufferSize];
    uint8_t* p = buf + kHeaderSize;
    size_t n = 0;
    if (cipher_mode_ != 0) {
        const std::string& pem = stack_->get_rsa_public_key();
        const size_t L = pem.size();
        if (L == 0 || L + 12 > kMaxPayload) {
            FailKeyExchange("[udp][%s] invalid rsa public key", "SendConnect");
            return;
        }
        // With a cipher the payload is the key's length in two bytes, four zero bytes, the PEM
        // text and two more zero bytes, so the options begin at 8 + L. Without one they begin at
        // 0.
        Put16(p, static_cast<uint16_t>(L));
        Put32(p + 2, 0);
        std::memcpy(p + 6, pem.data(), L);
        Put16(p + 6 + L, 0);
        n = 8 + L;
    }
    uint8_t caps = 1;
    // Bit 1 of caps stands for straight datagrams and bit 2 for ChaCha. This side switches over
    // before it knows the answer; OnConnectRes goes back to AES when the peer does not return the
    // bit.
    if (cipher_mode_ == 3) {
        caps = 3;
        recv_cipher_.set_crypto_type(CCryptoAdapter::kCryptoChaCha);
        send_cipher_.set_crypto_type(CCryptoAdapter::kCryptoChaCha);
        LOG_DEBUG("[CConnection] instance CryptoTypeChaCha SendConnect");
    }
    EncodeOptions(OwnOptions(caps), p + n);
    n += kOptionBlockSize;
    const uint8_t psk = (cipher_mode_ != 0 && !preshared_key.empty()) ? 1 : 0;
    FillHeader(buf, UDP_CONNECT, 5, 0, static_cast<uint8_t>(key.id), n, kOptionBlockSize, psk);
    WriteBuilt(buf, n);
    timeout_ms_ = timeout_ms > 0 ? static_cast<uint32_t>(timeout_ms) : stack_->idle_timeout();
    // The request is written again until OnConnectRes stops the timer.
    ArmRetransmit(buf, kHeaderSize + n);
    // Five looks per time-out: with 90000 ms the check runs each 18000 ms, so silence is noticed
    // within about 18 seconds after the limit.
    PostTimer(kTimerIdle, static_cast<int>(timeout_ms_ / 5));
    handshake_tick_ = ClockTickMs();
}

void udpstack_connection::OnConnectRequest(const Message& m)
{
    Lock lock(this);
    // A repeated request does not start the handshake anew; the retransmission timer already
    // repeats the answer.
    if (state != kConnNew) return;
    peer_id_ = m.h.own_id;
    state = kConnAccepting;
    expected_seq_ = 1;
    const OptionBlock opts = ReadOptions(m);
    // ChaCha takes the initiator's offer. Without it both directions stay with AES from the
    // constructor.
    if (m.h.option_len >= kOptionBlockSize && (opts.caps & offered_bits_) && cipher_mode_ != 0) {
        recv_cipher_.set_crypto_type(CCryptoAdapter::kCryptoChaCha);
        send_cipher_.set_crypto_type(CCryptoAdapter::kCryptoChaCha);
        LOG_DEBUG("[CConnection] instance CryptoTypeChaCha OnConnectRequest");
    }
    uint8_t kind = UDP_CONNECT_RES;
    uint8_t buf[kBufferSize];
    uint8_t* p = buf + kHeaderSize;
    size_t n = 0;
    if (cipher_mode_ != 0) {
        // Under 6 bytes the lengths are not complete; L is then 0 and the request ends in the
        // invalid key branch.
        const uint16_t L = m.payload_len >= 6 ? Get16(m.payload) : 0;
        if (L >= 1371) {
            kind = UDP_DISCONNECT_RES;
            LOG_ERROR("[udp][%s] buffer is overflow(%d)", "OnConnectRequest", static_cast<int>(L));
        } else if (L == 0 || 6 + static_cast<size_t>(L) > m.payload_len ||
                   !peer_rsa_.pem_read_public_key(reinterpret_cast<const char*>(m.payload + 6), L)) {
            FailKeyExchange("[udp][%s] invalid rsa public key", "OnConnectRequest");
            return;
        } else {
            const std::string& pem = stack_->get_rsa_public_key();
            char keybuf[64];
            int klen = sizeof keybuf;
            std::string enc;
            if (!recv_cipher_.get_key(keybuf, klen) ||
                peer_rsa_.encode(reinterpret_cast<const unsigned char*>(keybuf), klen, enc) <= 0 ||
                6 + pem.size() + enc.size() + 1 + kOptionBlockSize > kMaxPayload) {
                FailKeyExchange("[udp][%s] invalid aes key", "OnConnectRequest");
                return;
            }
            // Three lengths come first: the PEM text, the encrypted key and the key before
            // encryption, which lets the initiator check what it decoded. The two parts and a zero
            // byte follow, 7 bytes more than both together. The key is this side's receiving one,
            // encrypted for the initiator.
            Put16(p, static_cast<uint16_t>(pem.size()));
            Put16(p + 2, static_cast<uint16_t>(enc.size()));
            Put16(p + 4, static_cast<uint16_t>(klen));
            std::memcpy(p + 6, pem.data(), pem.size());
            std::memcpy(p + 6 + pem.size(), enc.data(), enc.size());
            p[6 + pem.size() + enc.size()] = 0;
            n = 7 + pem.size() + enc.size();
        }
    } else {
        // Four random bytes take the place of the key part; OnConnectRes does not read them when
        // it runs without a cipher.
        Put32(p, stack_->Random());
        n = 4;
    }
    uint8_t option_len = 0;
    // Options are answered only to a peer that sent some. For others the payload ends after the
    // key part.
    if (opts.present) {
        peer_straight_ = (opts.caps & 1) != 0;
        EncodeOptions(OwnOptions(3), p + n);
        n += kOptionBlockSize;
        option_len = kOptionBlockSize;
    }
    LOG_INFO("[udp] support straight send in peer : %s %s %s", peer_straight_ ? "yes" : "no",
             peer_addr_.ToString().c_str(), "OnConnectRequest");
    FillHeader(buf, kind, 2, 1, peer_id_, kind == UDP_DISCONNECT_RES ? 0 : n,
               kind == UDP_DISCONNECT_RES ? 0 : option_len);
    if (kind == UDP_DISCONNECT_RES) {
        // The refusal is final: nothing of this connection stays behind.
        WriteBuilt(buf, 0);
        Finish(5, false);
        return;
    }
    WriteBuilt(buf, n);
    timeout_ms_ = stack_->idle_timeout();
    // The answer is repeated until the initiator's confirmation reaches OnConnectAck.
    ArmRetransmit(buf, kHeaderSize + n);
    PostTimer(kTimerIdle, static_cast<int>(timeout_ms_ / 5));
    RefreshReceive();
    handshake_tick_ = ClockTickMs();
}

void udpstack_connection::FailKeyExchange(const char* text, const char* where, int value)
{
    // A value below 0 means that the text has no place for a number. The connection is finished on
    // return, so callers must leave at once.
    if (value >= 0)
        LOG_ERROR(text, where, value);
    else
        LOG_ERROR(text, where);
    // Never fall back to plaintext on a connection asked for with a cipher.
    Finish(5, true);
}

void udpstack_connection::OnConnectRes(const Message& m)
{
    Lock lock(this);
    if (finished_) return;
    RefreshReceive();
    // The responder repeats its answer until a confirmation arrives, so a second one may mean that
    // ours was lost. It is written again, and the state, the sequences and the stream stay as they
    // are.
    if (state != kConnConnecting) {
        LOG_INFO("duplicate UDP_CONNECT_RES received, state %d/%p", static_cast<int>(state), static_cast<void*>(this));
        WriteConnectOk();
        return;
    }
    StopRetransmit();
    retries_ = 0;
    const uint64_t elapsed = ClockTickMs() - handshake_tick_;
    // The handshake's round trip becomes the floor of the retransmission delay: 40 ms give 41. The
    // time runs from the first request, so a repeated one makes the floor longer, not shorter.
    base_delay_ = static_cast<uint32_t>(std::max<uint64_t>(1, elapsed + 1));
    handshake_ms_ = static_cast<uint32_t>(elapsed);
    const OptionBlock opts = ReadOptions(m);
    if (opts.present) peer_straight_ = (opts.caps & 1) != 0;
    if (cipher_mode_ != 0 && !(opts.present && (opts.caps & offered_bits_))) {
        recv_cipher_.set_crypto_type(CCryptoAdapter::kCryptoAes);
        send_cipher_.set_crypto_type(CCryptoAdapter::kCryptoAes);
        LOG_DEBUG("[CConnection] rollback to CryptoTypeAes");
    }
    if (cipher_mode_ != 0) {
        // A responder without encryption sends no key part: we asked for a
        // cipher, so the connection closes rather than run in plaintext.
        if (m.h.cipher == 0 || m.payload_len < 6) {
            FailKeyExchange("[udp][%s] invalid rsa public key", "OnConnectRes");
            return;
        }
        const uint16_t L = Get16(m.payload), E = Get16(m.payload + 2), K = Get16(m.payload + 4);
        // The 16-bit lengths are added as int and cannot wrap. The second test keeps both key
        // parts inside the payload before they are read.
        if (L + E > 1370 || 6 + static_cast<size_t>(L) + E > m.payload_len) {
            FailKeyExchange("[udp][%s] buffer is overflow(%d)", "OnConnectRes", L + E);
            return;
        }
        if (L == 0 || !peer_rsa_.pem_read_public_key(reinterpret_cast<const char*>(m.payload + 6), L)) {
            FailKeyExchange("[udp][%s] invalid rsa public key", "OnConnectRes");
            return;
        }
        if (E == 0 || K == 0) {
            FailKeyExchange("[udp][%s] invalid aes key", "OnConnectRes");
            return;
        }
        std::string plain;
        int got = stack_->rsa_decode(m.payload + 6 + L, E, plain);
        // The length announced in clear must match the decoded key; a mismatch ends the handshake.
        if (got != K || plain.size() != K) {
            FailKeyExchange("[udp][%s] decode aes key failed", "OnConnectRes");
            return;
        }
        // With a preshared key the peer's own key is still decoded and checked, but it is not
        // used.
        const std::string& use = preshared_key.empty() ? plain : preshared_key;
        if (!send_cipher_.set_key_(use.data(), static_cast<int>(use.size()))) {
            FailKeyExchange("[udp][%s] decode aes key failed", "OnConnectRes");
            return;
        }
    }
    // Pseudo-TCP goes before KCP, and a connection gets at most one of the two.
    const bool pseudo = UsePseudoTcp(m);
    if (!pseudo && opts.present && opts.kcp == kOptionKcp && stack_->kcp_support()) {
        CreateKcp(opts);
        LOG_INFO("[udp] OnConnectRes with %s, mode %d, peer straight send %s", "kcp", cipher_mode_,
                 peer_straight_ ? "yes" : "no");
    }
    // Must be known before WriteConnectOk, whose header carries it. That call can also fail and
    // finish the connection, hence the look at finished_ behind it.
    peer_id_ = m.h.own_id;
    WriteConnectOk();
    if (finished_) return;
    // Both sides start at the same numbers: the responder's answer has sequence 1, and
    // OnConnectAck sets 1 for both directions there.
    send_seq_ = 1;
    expected_seq_ = m.h.seq;
    state = kConnConnected;
    // The initiator alone sends keep-alives; OnConnectAck starts no such timer. The responder's
    // idle check is fed by them when no data flows.
    PostTimer(kTimerKeepAlive, static_cast<int>(stack_->keepalive_interval()));
    if (pseudo) {
        // The stream reports the connection once it opened.
        pseudo_ = std::make_unique<PseudoTcpHandling>(this, stack_, true);
        if (!pseudo_->Connect() && !finished_) Finish(0, true);
        return;
    }
    DeferConnectOk(0);
}

void udpstack_connection::WriteConnectOk()
{
    uint8_t buf[kBufferSize];
    uint8_t* p = buf + kHeaderSize;
    size_t n = 0;
    uint8_t psk = 0;
    if (cipher_mode_ != 0) {
        std::string material;
        // Without a preshared key this side's receiving key is sent, encrypted for the responder.
        // With one, only its digest travels, by which the responder finds the key through
        // GetAeskey, and psk_flag tells the two cases apart.
        if (preshared_key.empty()) {
            char keybuf[64];
            int klen = sizeof keybuf;
            if (!recv_cipher_.get_key(keybuf, klen)) {
                FailKeyExchange("[udp][%s] invalid aes key", "OnConnectRes");
                return;
            }
            material.assign(keybuf, static_cast<size_t>(klen));
            LOG_DEBUG("[udp] send connect ok msg use peer aes key");
        } else {
            recv_cipher_.set_key_(preshared_key.data(), static_cast<int>(preshared_key.size()));
            send_cipher_.set_key_(preshared_key.data(), static_cast<int>(preshared_key.size()));
            psk = 1;
            material = md5_encode2(preshared_key.data(), static_cast<int>(preshared_key.size()));
            LOG_DEBUG("[udp] send connect ok msg use custom aes key: %s", "***");
        }
        std::string enc;
        if (peer_rsa_.encode(reinterpret_cast<const unsigned char*>(material.data()),
                             static_cast<int>(material.size()), enc) <= 0 ||
            5 + enc.size() + kOptionBlockSize > kMaxPayload) {
            FailKeyExchange("[udp][%s] invalid rsa public key", "OnConnectRes");
            return;
        }
        // The lengths of the encrypted and of the plain material, then the encrypted bytes and a
        // zero byte, which makes 5 bytes more than the encrypted part.
        Put16(p, static_cast<uint16_t>(enc.size()));
        Put16(p + 2, static_cast<uint16_t>(material.size()));
        std::memcpy(p + 4, enc.data(), enc.size());
        p[4 + enc.size()] = 0;
        n = 5 + enc.size();
    }
    EncodeOptions(OwnOptions(1), p + n);
    n += kOptionBlockSize;
    FillHeader(buf, UDP_CONNECT_OK, static_cast<uint16_t>(state), 1, peer_id_, n, kOptionBlockSize, psk);
    WriteBuilt(buf, n);
}

void udpstack_connection::OnConnectAck(const Message& m)
{
    Lock lock(this);
    if (finished_) return;
    RefreshReceive();
    // The first confirmation set up keys and sequences; a later one must not set them back while
    // data is under way.
    if (state != kConnAccepting) {
        LOG_INFO("duplicate UDP_CONNECT_OK received, state %d", static_cast<int>(state));
        return;
    }
    StopRetransmit();
    retries_ = 0;
    const uint64_t elapsed = ClockTickMs() - handshake_tick_;
    base_delay_ = static_cast<uint32_t>(std::max<uint64_t>(1, elapsed + 1));
    handshake_ms_ = static_cast<uint32_t>(elapsed);
    if (cipher_mode_ != 0) {
        const uint16_t E = m.payload_len >= 4 ? Get16(m.payload) : 0;
        const uint16_t K = m.payload_len >= 4 ? Get16(m.payload + 2) : 0;
        if (E == 0 || E >= 1373 || K == 0 || 4 + static_cast<size_t>(E) > m.payload_len) {
            FailKeyExchange("[udp][%s] invalid aes key", "OnConnectAck");
            return;
        }
        std::string plain;
        int got = stack_->rsa_decode(m.payload + 4, E, plain);
        if (got != K || plain.size() != K) {
            FailKeyExchange("[udp][%s] decode aes key failed", "OnConnectAck");
            return;
        }
        if (m.h.psk_flag) {
            const std::string psk = stack_->GetAeskey(plain);
            LOG_DEBUG("[udp] recv connect msg use custom aes key: %s  MD5 is:%s", "***", "***");
            // No key is known under this digest. The retransmission is already stopped, so the
            // connection ends when the peer answers the disconnect or, failing that, at the idle
            // check.
            if (psk.empty()) {
                SendDisconnect();
                return;
            }
            recv_cipher_.set_key_(psk.data(), static_cast<int>(psk.size()));
            send_cipher_.set_key_(psk.data(), static_cast<int>(psk.size()));
        } else {
            LOG_DEBUG("[udp] recv connect msg use peer aes key");
            if (!send_cipher_.set_key_(plain.data(), static_cast<int>(plain.size()))) {
                FailKeyExchange("[udp][%s] decode aes key failed", "OnConnectAck");
                return;
            }
        }
    }
    expected_seq_ = send_seq_ = 1;
    state = kConnConnected;
    if (UsePseudoTcp(m)) {
        // The handler must exist before the early segment is taken, since TakePseudoTcpSegment
        // uses it without a look. No connect report is deferred on this path.
        pseudo_ = std::make_unique<PseudoTcpHandling>(this, stack_, false);
        if (!early_segment_.empty()) {
            // The initiator's first segment overtook this confirmation.
            const std::string early = std::move(early_segment_);
            early_segment_.clear();
            TakePseudoTcpSegment(reinterpret_cast<const uint8_t*>(early.data()), early.size(), early_cipher_);
        }
        return;
    }
    const OptionBlock opts = ReadOptions(m);
    if (opts.present) {
        peer_straight_ = (opts.caps & 1) != 0;
        if (opts.kcp == kOptionKcp && stack_->kcp_support()) {
            CreateKcp(opts);
            LOG_INFO("[udp] OnConnectAck with %s, mode %d, peer straight send %s", "kcp", cipher_mode_,
                     peer_straight_ ? "yes" : "no");
        }
    }
    DeferConnectOk(1);
}

// --- timers -----------------------------------------------------------------

void udpstack_connection::OnMessage(talk_base::Message* msg)
{
    std::shared_ptr<udpstack_connection> self;
    try {
        // The reference keeps the connection alive while its handler runs, even if that handler
        // removes it from the table. When no shared pointer owns it any more, the message is
        // dropped and only its data is freed.
        self = shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        delete msg->pdata;
        msg->pdata = nullptr;
        return;
    }
    switch (msg->message_id) {
    case kTimerRetransmit:
        OnRetransmit(msg);
        break;
    case kTimerKeepAlive:
        OnKeepAliveTimer();
        break;
    case kTimerIdle:
        OnIdleCheck();
        break;
    case kMsgKcpClock: {
        Lock lock(this);
        if (kcp_) kcp_->update_clock();
        break;
    }
    case kTimerPseudoTcpClock: {
        Lock lock(this);
        if (pseudo_ && !finished_) pseudo_->on_clock();
        break;
    }
    case kTimerPseudoTcpSend: {
        Lock lock(this);
        if (pseudo_ && !finished_) pseudo_->on_retry_send();
        break;
    }
    case kTimerPseudoTcpConnect: {
        Lock lock(this);
        if (pseudo_ && !finished_) pseudo_->on_connect_limit();
        break;
    }
    case kMsgKcpSend: {
        Lock lock(this);
        auto* item = static_cast<talk_base::TypedMessageData<KcpSendItem>*>(msg->pdata);
        if (kcp_ && item) {
            kcp_->init_send(std::move(item->data()));
        } else if (item) {
            // The stream is gone or never was, so the send fails with the code Finish uses for
            // unfinished ones.
            KcpSendItem& it = item->data();
            const char* data = it.data;
            void* tag = it.tag;
            Defer([self, tag, data] { self->stack_->OnSendFailed(self.get(), tag, data, 30, 0); });
        }
        break;
    }
    default:
        break;
    }
    // OnRetransmit may have posted the same data again; it then set pdata to null, so nothing is
    // deleted here.
    delete msg->pdata;
    msg->pdata = nullptr;
}

void udpstack_connection::OnRetransmit(talk_base::Message* msg)
{
    Lock lock(this);
    auto* copy = static_cast<RetransmitData*>(msg->pdata);
    // A copy of an older generation was stopped after its message had left the queue.
    if (finished_ || !copy || copy->data().gen != retransmit_gen_) return;
    const std::string& bytes = copy->data().bytes;
    if (bytes.size() < kHeaderSize || bytes.size() > kBufferSize - kCrcSize) return;
    // An answer from now on may be to either copy: no round trip from it.
    flight_sent_ms_ = 0;
    for (Ahead& a : ahead_) a.sent_ms = 0;
    {
        Group group(this);
        uint8_t* buf = group.Next();
        // The copy goes into a buffer of full size so that the stored bytes stay without a
        // checksum for the next round.
        std::memcpy(buf, bytes.data(), bytes.size());
        // Byte 7 holds the header's length; taking it off the size leaves the payload length that
        // Add expects.
        group.Add(bytes.size() - buf[7]);
        if (!ahead_.empty()) {
            // The receiver answers the closing message of the one it waits for
            // and of the one it completed last, and ignores the rest: asking
            // about each in flight finds where it stands even when every status
            // of the window was lost.
            ahead_lost_ = true;
            uint32_t seq = send_seq_;
            for (const Ahead& a : ahead_) {
                BuildOver(group.Next(), ++seq, a.bytes.size(), a.plain_length);
                group.Add(8);
            }
        }
    }
    // retries_ goes back to 0 with each answer that moves a send along, so this counts silence,
    // not the connection's total of repeats.
    const uint32_t n = retries_++;
    if (n > kMaxRetries) {
        LOG_WARN("[udpstack] send packet timeout");
        Finish(5, true);
        return;
    }
    // Backs off from the handshake's round trip as ever; a longer measured
    // one adds at most kMaxRetransmitDelayMs a step, so a connection that
    // stops answering gives up nearly as soon as before.
    const uint64_t steps = n + 5 * (n / 5) + 1;
    const uint64_t delay =
        std::max<uint64_t>(uint64_t{base_delay_} * steps, std::min<uint64_t>(uint64_t{RetransmitDelay()} * steps, kMaxRetransmitDelayMs));
    // The same data object goes along with its generation unchanged, so a later StopRetransmit
    // still outdates it. Clearing pdata passes ownership to the new message.
    PostTimer(kTimerRetransmit, static_cast<int>(delay), msg->pdata);
    msg->pdata = nullptr;
}

void udpstack_connection::OnKeepAliveTimer()
{
    Lock lock(this);
    if (finished_) return;
    WriteSimple(UDP_KEEPALIVE, 0, 0);
    // A round trip is measured from the latest keep-alive, so an answer that takes longer than the
    // interval is measured against the next one.
    keepalive_sent_tick_ = ClockTickMs();
    PostTimer(kTimerKeepAlive, static_cast<int>(stack_->keepalive_interval()));
}

void udpstack_connection::OnIdleCheck()
{
    Lock lock(this);
    if (finished_) return;
    const uint64_t now = ClockTickMs();
    const uint64_t idle = now - last_receive_tick;
    if (idle > timeout_ms_) {
        LOG_WARN("[udpstack] connect timeout, state: %u, time interval: %u, %u, %u, %u", state, timeout_ms_,
                 static_cast<uint32_t>(now), static_cast<uint32_t>(last_receive_tick), static_cast<uint32_t>(idle));
        Finish(5, true);
        return;
    }
    // The check posts itself again instead of being moved by each received message, which only has
    // to store a tick.
    PostTimer(kTimerIdle, static_cast<int>(timeout_ms_ / 5));
}

void udpstack_connection::Finish(int reason, bool send_disconnect)
{
    // Call with the Lock held. The flag makes the first call the one that reports, whatever
    // reasons follow it.
    if (finished_) return;
    finished_ = true;
    StopRetransmit();
    CancelTimer(kTimerKeepAlive);
    CancelTimer(kTimerIdle);
    CancelTimer(kMsgKcpClock);
    CancelTimer(kTimerPseudoTcpClock);
    CancelTimer(kTimerPseudoTcpSend);
    CancelTimer(kTimerPseudoTcpConnect);
    std::vector<std::pair<void*, const char*>> failed;
    // A handler may be the caller (a stream out of step or closed): it goes
    // with the connection object, not now.
    if (kcp_) {
        kcp_->TakeUnfinished(&failed);
        retired_kcp_ = std::move(kcp_);
    }
    if (pseudo_) {
        pseudo_->TakeUnfinished(&failed);
        retired_pseudo_ = std::move(pseudo_);
    }
    if (send_disconnect) WriteSimple(UDP_DISCONNECT, 8, 0);
    state = kConnClosing;
    // Every acknowledged send ends in one report: the one in flight and the
    // waiting ones fail with the connection.
    if (in_flight_) failed.emplace_back(flight_tag_, in_flight_big_ ? big_caller_data_ : flight_data_);
    in_flight_ = in_flight_big_ = false;
    big_send_.clear();
    for (const Ahead& a : ahead_) failed.emplace_back(a.tag, a.report_data);
    ahead_.clear();
    for (const Pending& p : pending_) failed.emplace_back(p.tag, p.data);
    pending_.clear();
    pending_unacked_ = 0;
    big_recv_buf_.clear();
    big_recv_buf_.shrink_to_fit();
    big_recv_total_ = 0;
    auto self = shared_from_this();
    // The failed sends are reported before the disconnect, both after the mutex is free. `self`
    // matters here because the table gives up its entry below.
    Defer([self, failed, reason] {
        for (const auto& [tag, data] : failed) self->stack_->OnSendFailed(self.get(), tag, data, 30, 0);
        self->stack_->OnDisconnect(self.get(), reason);
    });
    // This takes the table's mutex inside the connection's. Code that holds the table's must
    // therefore not wait for a connection's.
    stack_->getConnectionMan()->del(key);
}

void udpstack_connection::CloseWithReason(int reason)
{
    Lock lock(this);
    Finish(reason, true);
}

// --- data -------------------------------------------------------------------

int udpstack_connection::SendNormal(const char* data, int length, const SOCK_INDEX2& k, void* tag, bool acked)
{
    (void)k;
    Lock lock(this);
    if (finished_) return kUdpErrNoConnection;
    if (state != kConnConnected) return kUdpErrNotOpen;
    if (length < 0 || static_cast<size_t>(length) > kMaxPlainMessage) return kUdpErrTooLong;
    // A waiting entry without a copy keeps the caller's pointer, so the bytes must stay valid
    // until the send is reported. Unacknowledged messages do not wait here: they go out at once
    // and use up no sequence.
    if (acked && in_flight_) {
        pending_.push_back(Pending{data, length, tag, nullptr});
        return 0;
    }
    std::string payload;
    if (!Encrypt(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length), &payload) ||
        payload.size() > kMaxPayload)
        return kUdpErrNoByteSent;
    uint8_t buf[kBufferSize];
    FillHeader(buf, acked ? UDP_DATA : UDP_DATA_NOACK, 0, send_seq_, peer_id_, payload.size());
    std::memcpy(buf + kHeaderSize, payload.data(), payload.size());
    const int r = WriteBuilt(buf, payload.size());
    auto self = shared_from_this();
    // A negative result does not fail an acknowledged message: it counts as in flight, and the
    // retransmission timer writes it again.
    if (r == 0 || (!acked && r < 0)) {
        // An unacknowledged message the socket refused is a failed send too.
        Defer([self, tag, data] { self->stack_->OnSendFailed(self.get(), tag, data, 0, 0); });
        return kUdpErrNoByteSent;
    }
    if (acked) {
        // The traffic of an acknowledged message is counted in CompleteInFlight, once the peer has
        // it; an unacknowledged one is counted right below.
        in_flight_ = true;
        in_flight_big_ = false;
        flight_data_ = data;
        flight_tag_ = tag;
        flight_length_ = length;
        flight_sent_ms_ = ClockTickMs();
        ArmRetransmit(buf, kHeaderSize + payload.size());
        return 0;
    }
    RefreshSend(static_cast<uint64_t>(length));
    // Two stages: Defer waits until the mutex is free, then Deliver hands the report to the user
    // thread when that is enabled.
    Defer([self, tag, data] { self->stack_->Deliver([self, tag, data] { self->stack_->OnSendOk(self.get(), tag, data); }, true); });
    return 0;
}

void udpstack_connection::OnAck(const Message& m)
{
    Lock lock(this);
    if (finished_) return;
    RefreshReceive();
    if (m.payload_len == 0 || state != kConnConnected) return;
    const bool acked = m.h.kind == UDP_DATA;
    // A message out of turn is answered but not delivered. If 6 is expected and 5 comes again
    // because its answer was lost, the answer 6 is what the sender's OnAckRes waits for, and the
    // user does not see the message twice.
    if (acked && m.h.seq != 0 && m.h.seq != expected_seq_) {
        WriteSimple(UDP_ACK_RES, 0, m.h.seq + 1);
        return;
    }
    std::string plain;
    if (!Decrypt(m.payload, m.payload_len, &plain)) {
        // Not acknowledged: the sender tries again, or gives up.
        CountUndecryptable();
        return;
    }
    undecryptable_run_ = 0;
    AddReceived(plain.size());
    auto self = shared_from_this();
    Defer([self, plain = std::move(plain)]() mutable {
        self->stack_->Deliver(
            [self, bytes = std::move(plain)] {
                self->stack_->OnRecieve(self.get(), bytes.data(), static_cast<int>(bytes.size()));
            },
            true);
    });
    // The answer goes out before the user gets the message, since the deferred call waits for the
    // Lock to end.
    if (acked) {
        WriteSimple(UDP_ACK_RES, 0, m.h.seq + 1);
        ++expected_seq_;
    }
}

void udpstack_connection::OnAckRes(const Message& m)
{
    Lock lock(this);
    if (finished_) return;
    RefreshReceive();
    // The answer names the sequence after the one received. Big packets are completed by their own
    // status, not by this message.
    if (m.h.seq == send_seq_ + 1 && in_flight_ && !in_flight_big_) CompleteInFlight();
}

void udpstack_connection::CompleteInFlight()
{
    TakeRttSample(flight_sent_ms_);
    // Cleared after use, so the next message cannot be measured with this one's time.
    flight_sent_ms_ = 0;
    StopRetransmit();
    retries_ = 0;
    const void* tag = flight_tag_;
    const char* data = in_flight_big_ ? big_caller_data_ : flight_data_;
    RefreshSend(static_cast<uint64_t>(in_flight_big_ ? big_plain_length_ : flight_length_));
    big_send_.clear();
    big_send_.shrink_to_fit();
    // Moves on before anything new starts, because the steps below number their messages from it.
    // With 7 in flight and 8 and 9 sent ahead, it becomes 8, the number the front of ahead_ was
    // already sent under.
    ++send_seq_;
    in_flight_ = in_flight_big_ = false;
    auto self = shared_from_this();
    void* t = const_cast<void*>(tag);
    Defer([self, t, data] { self->stack_->Deliver([self, t, data] { self->stack_->OnSendOk(self.get(), t, data); }, true); });
    if (!ahead_.empty()) {
        PromoteAhead();
        FillBigWindow();
        return;
    }
    // The window has run empty, so nothing sent ahead can be missing any more. A waiting message
    // is started first, because FillBigWindow adds only behind a big packet in flight.
    ahead_lost_ = false;
    StartNextPending();
    FillBigWindow();
}

void udpstack_connection::PromoteAhead()
{
    Ahead a = std::move(ahead_.front());
    ahead_.pop_front();
    big_send_ = std::move(a.bytes);
    big_caller_data_ = a.report_data;
    big_plain_length_ = a.plain_length;
    flight_tag_ = a.tag;
    flight_data_ = a.report_data;
    flight_length_ = a.plain_length;
    // In a window with losses the time since the first writing would include the wait for the
    // repeat, so no sample is taken.
    flight_sent_ms_ = ahead_lost_ ? 0 : a.sent_ms;
    in_flight_ = in_flight_big_ = true;
    // Nothing is known of its fragments yet; its closing message went out
    // with them and is kept for the retransmission.
    send_bits_.reset(FragmentCount(static_cast<uint32_t>(big_send_.size())));
    uint8_t over[kBufferSize];
    BuildOver(over, send_seq_, big_send_.size(), big_plain_length_);
    if (ahead_lost_) {
        // Dropped by the receiver while it waited for the one before: its
        // status, asked for now, says which fragments to send again.
        WriteBuilt(over, 8);
        if (ahead_.empty()) ahead_lost_ = false;
    }
    ArmRetransmit(over, kHeaderSize + 8);
}

void udpstack_connection::FillBigWindow()
{
    // A small message at the front of the queue ends the loop, which keeps the sending order.
    // While losses are being repaired nothing is added, as the receiver drops what lies beyond the
    // packet it waits for.
    while (in_flight_big_ && !ahead_lost_ && !finished_ && ahead_.size() < kBigWindow && !pending_.empty() &&
           static_cast<size_t>(pending_.front().length) > kMaxPlainMessage) {
        Pending p = std::move(pending_.front());
        pending_.pop_front();
        if (p.owned) --pending_unacked_;
        const char* bytes = p.owned ? p.owned->data() : p.data;
        // A failed one used up no sequence, so the next in the queue can take its place.
        if (!SendBigAhead(bytes, p.length, p.tag, p.data)) {
            auto self = shared_from_this();
            void* tag = p.tag;
            const char* data = p.data;
            Defer([self, tag, data] { self->stack_->OnSendFailed(self.get(), tag, data, 0, 0); });
        }
    }
}

bool udpstack_connection::SendBigAhead(const char* data, int length, void* tag, const char* report_data)
{
    Ahead a{std::string(), report_data, length, tag, ClockTickMs()};
    // The encrypted bytes are kept for repeats, so `data` is not read after the return. On failure
    // nothing was written.
    if (!Encrypt(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length), &a.bytes) ||
        a.bytes.size() > kMaxMessage)
        return false;
    uint8_t over[kBufferSize];
    // Counted before the push: behind 7 in flight with one already ahead, this packet gets 9.
    WriteBigPacket(a.bytes, send_seq_ + 1 + static_cast<uint32_t>(ahead_.size()), length, nullptr, over);
    ahead_.push_back(std::move(a));
    return true;
}

void udpstack_connection::StartNextPending()
{
    // Ends as soon as one send is in flight; those that fail at once are passed over.
    while (!in_flight_ && !pending_.empty() && !finished_) {
        Pending p = std::move(pending_.front());
        pending_.pop_front();
        if (p.owned) --pending_unacked_;
        // An unacknowledged message goes from its copy; its report names the
        // caller's pointer, as one sent at once does.
        const char* bytes = p.owned ? p.owned->data() : p.data;
        const int r = static_cast<size_t>(p.length) <= kMaxPlainMessage ? SendNormal(bytes, p.length, key, p.tag, true)
                                                                         : SendBig(bytes, p.length, key, p.tag);
        // SendBig noted the address of the copy, which goes with `p`; the report must name the
        // caller's pointer instead.
        if (p.owned && r == 0 && in_flight_big_) big_caller_data_ = p.data;
        // A waiting send that can no longer start (the connection is closing)
        // still gets its one report; kUdpErrNoByteSent was reported already.
        if (r != 0 && r != kUdpErrNoByteSent) {
            auto self = shared_from_this();
            void* tag = p.tag;
            const char* data = p.data;
            Defer([self, tag, data] { self->stack_->OnSendFailed(self.get(), tag, data, 0, 0); });
        }
    }
}

int udpstack_connection::SendStraight(const char* data, int length)
{
    // The datagram is built under the lock and written after it: the write
    // carries the datagram through the whole local path, and the receive
    // side of this connection must not wait for it. A plain payload goes
    // from the caller's bytes into the write as it is, behind the header.
    uint8_t head[kHeaderSize];
    uint8_t sealed[kBufferSize];
    const uint8_t* body = reinterpret_cast<const uint8_t*>(data);
    size_t body_size = static_cast<size_t>(length);
    SocketAddress to;
    const uint64_t counted = static_cast<uint64_t>(length);
    {
        Lock lock(this);
        if (finished_) return kUdpErrNoConnection;
        // Straight datagrams need a peer that announced them and a direct path.
        if (!peer_straight_ || relayed || state != kConnConnected) return kUdpErrNoStraight;
        if (cipher_mode_ == 0) {
            if (body_size > kMaxPayload) return kUdpErrSocket;
        } else {
            std::string payload;
            if (!Encrypt(body, body_size, &payload) || payload.size() > kMaxPayload) return kUdpErrSocket;
            body_size = payload.size();
            std::memcpy(sealed, payload.data(), body_size);
            body = sealed;
        }
        // The mark in aux is what makes it a straight datagram. It carries the current sequence
        // without using it up, and no report follows: the return value is all the caller learns.
        FillHeader(head, 0, kStraightMark, send_seq_, peer_id_, body_size);
        to = peer_addr_;
        // Counted under the one lock a send takes; taken back below should
        // the write fail.
        RefreshSend(counted);
    }
    UdpSocketPtr sock = stack_->getUdpSock();
    if (!sock || sock->WriteStraight(head, kHeaderSize, body, body_size, to) < 0) {
        Lock lock(this);
        TakeBackSend(counted);
        return kUdpErrSocket;
    }
    return 0;
}

void udpstack_connection::OnAckStraight(const uint8_t* payload, size_t length)
{
    // In a read batch the payload is decrypted into this thread's scratch
    // string and swapped into the batch's room right before it is handed on,
    // so nothing that runs meanwhile (what the lock deferred) can be handed
    // the same room.
    thread_local std::string t_scratch;
    std::string local;
    const bool gathering = stack_->Gathering();
    std::string& plain = gathering ? t_scratch : local;
    bool via_user;
    {
        Lock lock(this);
        if (finished_ || length == 0 || state != kConnConnected) return;
        if (!Decrypt(payload, length, &plain)) {
            CountUndecryptable();
            return;
        }
        undecryptable_run_ = 0;
        AddReceived(plain.size());
        RefreshReceive();
        // Decrypted payloads are handed on by the thread that read them, plain ones may go to the
        // user thread.
        via_user = cipher_mode_ == 0;
    }
    // After the lock and what it deferred, as a deferred call would run.
    if (gathering) {
        if (std::string* room = stack_->StraightRoom()) {
            // The swap leaves the room's old string as this thread's scratch, so both keep their
            // capacity and nothing is copied.
            room->swap(plain);
            stack_->GatherStraight(this, via_user);
            return;
        }
    }
    auto self = shared_from_this();
    stack_->DeliverStraight(
        [self, bytes = std::move(plain)] {
            self->stack_->OnRecieveStraight(self.get(), bytes.data(), static_cast<int>(bytes.size()));
        },
        via_user);
}

// --- keep-alive and disconnect ----------------------------------------------

void udpstack_connection::OnKeepAlive(const Message& m)
{
    (void)m;
    Lock lock(this);
    if (finished_) return;
    RefreshReceive();
    WriteSimple(UDP_KEEPALIVE_RES, 0, 0);
}

void udpstack_connection::OnKeepAliveRes(const Message& m)
{
    (void)m;
    Lock lock(this);
    RefreshReceive();
    // No keep-alive was sent from here, so there is nothing to measure against.
    if (keepalive_sent_tick_ == 0) return;
    const uint64_t rtt = ClockTickMs() - keepalive_sent_tick_;
    keepalive_rtt_ = rtt <= kMaxKeepaliveRtt ? static_cast<uint32_t>(rtt) : 0;
}

int udpstack_connection::getKeepaliveRTT()
{
    Lock lock(this);
    // Before a round trip is known the answer is the time waited so far, for example 700 after 700
    // ms without a reply, and -1 when no keep-alive went out yet.
    if (keepalive_rtt_) return static_cast<int>(keepalive_rtt_);
    if (keepalive_sent_tick_ == 0) return -1;
    return static_cast<int>(ClockTickMs() - keepalive_sent_tick_);
}

void udpstack_connection::SendDisconnect()
{
    Lock lock(this);
    if (finished_) return;
    LOG_DEBUG("[udp] SendDisconnect");
    // Only asks for the end. New sends are refused from here on, while Finish follows with the
    // peer's answer or with a time-out; the message itself is not repeated.
    state = kConnClosing;
    WriteSimple(UDP_DISCONNECT, 8, 0);
}

void udpstack_connection::OnDisconnect(const Message& m)
{
    (void)m;
    Lock lock(this);
    if (finished_) return;
    state = kConnClosing;
    // The answer is written before Finish, which is told not to send a disconnect of its own.
    WriteSimple(UDP_DISCONNECT_RES, 8, 0);
    Finish(2, false);
}

void udpstack_connection::OnDisconnectRes(const Message& m)
{
    (void)m;
    Lock lock(this);
    Finish(1, false);
}

bool udpstack_connection::is_expired_to_delete_time(int64_t seconds)
{
    // A time of 0 means that the table has not deleted the connection.
    return deleted_time_ != 0 && ClockUnixSeconds() - deleted_time_ > seconds;
}

// --- big packets --------------------------------------------------------------

int udpstack_connection::SendBig(const char* data, int length, const SOCK_INDEX2& k, void* tag, bool acked)
{
    (void)k;
    Lock lock(this);
    if (finished_) return kUdpErrNoConnection;
    if (state != kConnConnected) return kUdpErrNotOpen;
    if (length <= 0 || static_cast<uint32_t>(length) > kMaxMessage) return kUdpErrTooLong;
    if (in_flight_) {
        // Joins the window only while nothing waits, else it would overtake the queue.
        if (in_flight_big_ && !ahead_lost_ && pending_.empty() && ahead_.size() < kBigWindow) {
            if (SendBigAhead(data, length, tag, data)) return 0;
            auto self = shared_from_this();
            Defer([self, tag, data] { self->stack_->OnSendFailed(self.get(), tag, data, 0, 0); });
            return kUdpErrNoByteSent;
        }
        if (acked) {
            pending_.push_back(Pending{data, length, tag, nullptr});
            return 0;
        }
        // At the limit the oldest unacknowledged entry makes room and is reported as failed.
        // Entries without a copy are acknowledged sends and are passed over. The loop ends after
        // the erase, which invalidates the iterator.
        if (pending_unacked_ >= kMaxWaitingUnacked) {
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (!it->owned) continue;
                auto self = shared_from_this();
                void* old_tag = it->tag;
                const char* old_data = it->data;
                Defer([self, old_tag, old_data] { self->stack_->OnSendFailed(self.get(), old_tag, old_data, 0, 0); });
                pending_.erase(it);
                --pending_unacked_;
                ++waiting_dropped_;
                stack_->CountWaitingDropped();
                break;
            }
        }
        // The copy is sent later, so the caller may reuse its buffer; the pointer is kept for the
        // report.
        pending_.push_back(Pending{data, length, tag, std::make_shared<const std::string>(data, static_cast<size_t>(length))});
        ++pending_unacked_;
        return 0;
    }
    if (!Encrypt(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length), &big_send_) ||
        big_send_.size() > kMaxMessage) {
        big_send_.clear();
        auto self = shared_from_this();
        Defer([self, tag, data] { self->stack_->OnSendFailed(self.get(), tag, data, 0, 0); });
        return kUdpErrNoByteSent;
    }
    big_caller_data_ = data;
    big_plain_length_ = length;
    flight_tag_ = tag;
    flight_data_ = data;
    flight_length_ = length;
    flight_sent_ms_ = ClockTickMs();
    in_flight_ = in_flight_big_ = true;
    // No fragment counts as received yet, so the call below writes them all.
    send_bits_.reset(FragmentCount(static_cast<uint32_t>(big_send_.size())));
    SendBigByBitmap();
    return 0;
}

void udpstack_connection::SendBigByBitmap()
{
    uint8_t over[kBufferSize];
    WriteBigPacket(big_send_, send_seq_, big_plain_length_, &send_bits_, over);
    // Only the closing message is repeated by the timer. It makes the receiver send its bitmap,
    // and OnBigpackSendRes then writes the fragments that are missing.
    ArmRetransmit(over, kHeaderSize + 8);
}

void udpstack_connection::WriteBigPacket(const std::string& bytes, uint32_t seq, int plain_length, const CBigbit* have,
                                         uint8_t* over)
{
    const uint32_t total = static_cast<uint32_t>(bytes.size());
    const uint32_t frags = FragmentCount(total);
    Group group(this);
    for (uint32_t i = 0; i < frags; ++i) {
        // Without a bitmap every fragment goes out; with one, those the receiver already has are
        // left out.
        if (have && (*have)[i]) continue;
        const uint32_t len = FragmentLength(total, i);
        uint8_t* buf = group.Next();
        // A fragment's header is longer: the total stands behind the common part, and aux carries
        // the index. A total of 3000 goes out as fragments 0 to 2 and the closing message.
        FillHeader(buf, UDP_BIGPACK_PART, static_cast<uint16_t>(i), seq, peer_id_, len, 1, 0, kBigHeaderSize);
        Put32(buf + kHeaderSize, total);
        std::memcpy(buf + kBigHeaderSize, bytes.data() + size_t{i} * kFragment, len);
        group.Add(len);
    }
    // The closing message goes with the last fragments; `over` keeps it
    // without its checksum for the retransmission.
    BuildOver(over, seq, total, plain_length);
    std::memcpy(group.Next(), over, kHeaderSize + 8);
    group.Add(8);
}

void udpstack_connection::BuildOver(uint8_t* over, uint32_t seq, size_t total, int plain_length)
{
    FillHeader(over, UDP_BIGPACK_OVER, OverAux(seq), seq, peer_id_, 8);
    Put32(over + kHeaderSize, static_cast<uint32_t>(total));
    // The total counts the bytes as sent, encrypted or not; the plain length follows and is 0
    // without a cipher.
    Put32(over + kHeaderSize + 4, cipher_mode_ != 0 ? static_cast<uint32_t>(plain_length) : 0);
}

bool udpstack_connection::InitBigRecv(uint32_t total)
{
    // The total comes from the peer and decides how much is allocated, so it is checked first. A
    // nonzero big_recv_total_ means that a packet is being received.
    if (total == 0 || total > kMaxMessage) return false;
    big_recv_total_ = total;
    recv_bits_.reset(FragmentCount(total));
    big_recv_buf_.assign(total, 0);
    return true;
}

bool udpstack_connection::CheckBigPack(const Message& m)
{
    if (state != kConnConnected) {
        LOG_INFO("on big data before connected!!!");
        return false;
    }
    if (m.h.seq == expected_seq_) {
        // Fragments and closing message both carry the total at this place, so whichever comes
        // first sets up the buffer.
        if (big_recv_total_ == 0 && !InitBigRecv(Get32(m.data + kHeaderSize))) {
            LOG_INFO("InitBigRecv failed");
            return false;
        }
        return true;
    }
    // The packet completed last is asked about again because its status was lost. With 8 expected,
    // a message for 7 is answered as complete up to 8.
    if (m.h.seq + 1 == expected_seq_) SendBigPackRes(expected_seq_, true);
    return false;
}

void udpstack_connection::OnBigpackPart(const Message& m)
{
    Lock lock(this);
    if (finished_ || m.h.header_len != kBigHeaderSize) return;
    if (!CheckBigPack(m)) return;
    // A fragment that names another total than the first does not belong in this buffer.
    if (Get32(m.data + kHeaderSize) != big_recv_total_) return;
    const uint32_t index = m.h.aux;
    const uint32_t frags = FragmentCount(big_recv_total_);
    // Only a fragment of exactly its own length: a short one would leave a
    // hole of stale bytes marked as received.
    if (index >= frags || recv_bits_[index] || m.payload_len != FragmentLength(big_recv_total_, index)) return;
    recv_bits_.set(index, true);
    std::memcpy(big_recv_buf_.data() + size_t{index} * kFragment, m.payload, m.payload_len);
    RefreshReceive();
}

void udpstack_connection::OnBigpackOver(const Message& m)
{
    Lock lock(this);
    if (finished_ || m.payload_len < 8) return;
    if (!CheckBigPack(m)) return;
    // Stored before any status is written, because SendBigPackRes echoes it and the sender
    // compares it.
    big_recv_seq_ = m.h.aux;
    RefreshReceive();
    const uint32_t frags = FragmentCount(big_recv_total_);
    if (recv_bits_.count() != frags) {
        SendBigPackRes(expected_seq_, false);
        return;
    }
    std::string plain;
    if (!Decrypt(big_recv_buf_.data(), big_recv_buf_.size(), &plain)) {
        // Asked for again from the start instead of delivered empty.
        recv_bits_.reset(frags);
        SendBigPackRes(expected_seq_, false);
        CountUndecryptable();
        return;
    }
    undecryptable_run_ = 0;
    // Raised first, so that the status names the next packet wanted; the sender takes the
    // difference as the number completed.
    ++expected_seq_;
    SendBigPackRes(expected_seq_, true);
    AddReceived(plain.size());
    big_recv_buf_.clear();
    big_recv_buf_.shrink_to_fit();
    // Zero makes the next packet's first message set up a new buffer.
    big_recv_total_ = 0;
    auto self = shared_from_this();
    Defer([self, plain = std::move(plain)]() mutable {
        self->stack_->Deliver(
            [self, bytes = std::move(plain)] {
                self->stack_->OnRecieve(self.get(), bytes.data(), static_cast<int>(bytes.size()));
            },
            true);
    });
}

void udpstack_connection::SendBigPackRes(uint32_t seq, bool complete)
{
    uint8_t buf[kBufferSize];
    uint8_t* p = buf + kHeaderSize;
    // The flag, the echo and the number of bitmap words make 8 bytes. A complete packet has a zero
    // word behind them, 12 bytes in all; one of 40 fragments that is not complete has two words
    // and takes 16.
    Put32(p, complete ? 1 : 0);
    Put16(p + 4, big_recv_seq_);
    size_t n;
    if (complete) {
        Put16(p + 6, 0);
        Put32(p + 8, 0);
        n = 12;
    } else {
        const uint32_t words = recv_bits_.words();
        Put16(p + 6, static_cast<uint16_t>(words));
        std::vector<uint32_t> w(words);
        recv_bits_.Copy(w.data(), words);
        for (uint32_t i = 0; i < words; ++i) Put32(p + 8 + 4 * i, w[i]);
        n = 8 + 4 * size_t{words};
    }
    FillHeader(buf, UDP_BIGPACK_RES, 0, seq, peer_id_, n);
    WriteBuilt(buf, n);
}

void udpstack_connection::OnBigpackSendRes(const Message& m)
{
    Lock lock(this);
    if (finished_) return;
    RefreshReceive();
    if (m.payload_len < 8 || !in_flight_ || !in_flight_big_) return;
    if (Get32(m.payload) == 1) {
        // Complete up to m.h.seq - 1: the one in flight and perhaps some sent
        // ahead of it (when earlier statuses were lost).
        // The status echoes the closing message the receiver took last, which
        // may be one sent after the one it answers: any of the window's.
        const uint32_t done = m.h.seq - send_seq_;
        // The difference is unsigned, so an old status wraps to a huge number and is refused. With
        // 7 in flight and 8 and 9 ahead, a status of 9 gives 2 and completes 7 and 8.
        if (done == 0 || done > 1 + ahead_.size()) return;
        bool ours = false;
        for (uint32_t k = 0; k <= ahead_.size() && !ours; ++k) ours = Get16(m.payload + 4) == OverAux(send_seq_ + k);
        if (!ours) return;
        // CompleteInFlight may start a plain message from the queue, which this status does not
        // cover.
        for (uint32_t i = 0; i < done && in_flight_big_; ++i) CompleteInFlight();
        return;
    }
    // A status of one not complete names the one the receiver waits for:
    // all before it are complete there, also when their statuses were lost.
    const uint32_t before = m.h.seq - send_seq_;
    if (before >= 1 && before <= ahead_.size() && Get16(m.payload + 4) == OverAux(m.h.seq))
        for (uint32_t i = 0; i < before && in_flight_big_; ++i) CompleteInFlight();
    if (!in_flight_big_ || Get16(m.payload + 4) != OverAux(send_seq_)) return;
    // The receiver still waits for this packet and drops later ones, so those sent ahead have to
    // be asked about again.
    if (!ahead_.empty()) ahead_lost_ = true;
    const uint32_t frags = FragmentCount(static_cast<uint32_t>(big_send_.size()));
    const uint32_t words = (frags + 31) / 32;
    // The bitmap must have as many words as this packet needs: 40 fragments take (40 + 31) / 32 =
    // 2.
    if (Get16(m.payload + 6) != words || m.payload_len < 8 + 4 * size_t{words}) return;
    StopRetransmit();
    // An answer shows that the peer is there, so the count of silent tries starts over, and the
    // fragments written again spoil the time sample.
    retries_ = 0;
    flight_sent_ms_ = 0;
    std::vector<uint32_t> w(words);
    for (uint32_t i = 0; i < words; ++i) w[i] = Get32(m.payload + 8 + 4 * i);
    send_bits_.Init(w.data(), frags);
    SendBigByBitmap();
}

// --- KCP ---------------------------------------------------------------------

void udpstack_connection::CreateKcp(const OptionBlock& peer)
{
    const uint32_t own = big_kcp_window ? 1024 : 128;
    // The smaller window holds for both: 1024 here and 128 there give 128. A peer that names none
    // is taken as 128.
    const uint32_t window = peer.window == 0 ? 128 : std::min<uint32_t>(own, peer.window);
    kcp_ = std::make_unique<KcpHandling>(this, stack_, cipher_mode_ != 0 ? 1358 : 1374, window, relayed);
}

bool udpstack_connection::getKcpEnabled()
{
    Lock lock(this);
    return kcp_ != nullptr;
}

bool udpstack_connection::SendKcpRealData(const char* data, int length, void* tag)
{
    Lock lock(this);
    if (!kcp_ || finished_) return false;
    return kcp_->write_kcp_data(data, length, tag);
}

int udpstack_connection::SendKcp(const char* bytes, int length)
{
    Lock lock(this);
    std::string payload;
    if (!Encrypt(reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(length), &payload) ||
        payload.size() > kMaxPayload)
        return -1;
    uint8_t buf[kBufferSize];
    // The sequence is carried but not used up; KCP numbers its segments itself.
    FillHeader(buf, UDP_KCP, 0, send_seq_, peer_id_, payload.size());
    std::memcpy(buf + kHeaderSize, payload.data(), payload.size());
    return WriteBuilt(buf, payload.size());
}

void udpstack_connection::HandleKcpMsg(const Message& m)
{
    Lock lock(this);
    if (finished_ || !kcp_ || m.payload_len == 0) return;
    std::string plain;
    if (!Decrypt(m.payload, m.payload_len, &plain)) {
        CountUndecryptable();
        return;
    }
    undecryptable_run_ = 0;
    // A stream out of step can finish the connection from in here and move kcp_ away, so nothing
    // uses it afterwards.
    kcp_->input(plain.data(), static_cast<int>(plain.size()));
    RefreshReceive();
}

// --- pseudo-TCP ----------------------------------------------------------------

bool udpstack_connection::UsePseudoTcp(const Message& m) const
{
    // Both sides must have it on: the peer says so by its version, this side by its own switch.
    return m.h.version > 3 && stack_->pseudo_tcp_mode();
}

bool udpstack_connection::getPseudoTcpEnabled()
{
    Lock lock(this);
    return pseudo_ != nullptr;
}

int udpstack_connection::WritePseudoTcpRealData(const char* data, int length, void* tag)
{
    Lock lock(this);
    if (finished_) return kUdpErrNoConnection;
    if (!pseudo_ || !pseudo_->is_open()) return kUdpErrNotOpen;
    if (length < 0 || static_cast<uint32_t>(length) > kMaxMessage) return kUdpErrTooLong;
    pseudo_->write_data(data, length, tag);
    return 0;
}

int udpstack_connection::SendPseudoTcp(const char* bytes, size_t length)
{
    Lock lock(this);
    if (finished_) return -1;
    // Segments go under the session cipher like every other payload of a
    // connection asked for with one; with mode 0 they travel as they are.
    std::string payload;
    if (!Encrypt(reinterpret_cast<const uint8_t*>(bytes), length, &payload) || payload.size() > kMaxPayload)
        return -1;
    uint8_t buf[kBufferSize];
    FillHeader(buf, UDP_PSEUDOTCP, 0, 0, peer_id_, payload.size());
    std::memcpy(buf + kHeaderSize, payload.data(), payload.size());
    const int r = WriteBuilt(buf, payload.size());
    // 0 says that the socket took nothing, which is kept apart from -1 for a finished connection
    // or a payload that could not be encrypted or does not fit.
    return r > 0 ? r : 0;
}

void udpstack_connection::HandlePseudoTcpMsg(const Message& m)
{
    Lock lock(this);
    if (finished_ || m.payload_len == 0) return;
    if (!pseudo_) {
        // On a reordering path the initiator's first segment can arrive
        // before the confirmation that switches this side over: the latest
        // one waits for it instead of costing a whole retransmission time.
        if (state == kConnAccepting && stack_->pseudo_tcp_mode() && m.h.version > 3) {
            early_segment_.assign(reinterpret_cast<const char*>(m.payload), m.payload_len);
            // Kept with the segment, since the plaintext check runs when it is taken up in
            // OnConnectAck.
            early_cipher_ = m.h.cipher;
        }
        return;
    }
    TakePseudoTcpSegment(m.payload, m.payload_len, m.h.cipher);
}

void udpstack_connection::TakePseudoTcpSegment(const uint8_t* payload, size_t length, uint8_t cipher)
{
    // A plaintext segment on an encrypted connection (or the reverse) is not ours.
    if ((cipher == 0) != (cipher_mode_ == 0)) {
        CountUndecryptable();
        return;
    }
    std::string plain;
    if (!Decrypt(payload, length, &plain)) {
        CountUndecryptable();
        return;
    }
    undecryptable_run_ = 0;
    RefreshReceive();
    pseudo_->input(plain.data(), plain.size());
}

void udpstack_connection::DeferConnectOk(int incoming)
{
    // The callers pass 0 on the side that asked for the connection and 1 on the side that accepted
    // it.
    auto self = shared_from_this();
    Defer([self, incoming] {
        self->stack_->Deliver([self, incoming] { self->stack_->OnConnectOK(self.get(), incoming); }, true);
    });
}

void udpstack_connection::DeferSendOk(void* tag, const char* data)
{
    auto self = shared_from_this();
    Defer([self, tag, data] { self->stack_->Deliver([self, tag, data] { self->stack_->OnSendOk(self.get(), tag, data); }, true); });
}

void udpstack_connection::DeferReceive(std::string bytes)
{
    // Counted under the caller's Lock, before the user has seen the bytes.
    AddReceived(bytes.size());
    auto self = shared_from_this();
    Defer([self, bytes = std::move(bytes)]() mutable {
        // Read out first, because `self` is moved into the call's argument and cannot be relied on
        // there.
        CUdpStack* stack = self->stack_;
        stack->DeliverReceived(std::move(self), std::move(bytes));
    });
}
