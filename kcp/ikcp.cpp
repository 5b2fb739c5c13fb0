/*
 * Runs one end of a reliable stream over datagrams, without a clock or socket of its own: the
 * caller passes in the time and each received packet, and packets leave through the output
 * callback. Sending cuts data into segments on snd_queue; a flush moves them to snd_buf as the
 * windows allow, numbers them and keeps them there until acknowledged. Input drops acknowledged
 * segments from snd_buf, files data in rcv_buf by number and passes the unbroken run on to
 * rcv_queue, where receiving joins fragments into messages. Input only notes acknowledgements and
 * window answers, and the next flush sends them. ikcp_update has to run before anything is
 * flushed, and it also sets the time that round trips are measured against.
 */
#include "kcp/ikcp.h"

#include <algorithm>
#include <cstring>

namespace {

// Milliseconds; caps both a single round-trip sample and the resulting timeout.
constexpr uint32_t kRtoMax = 60000;

// Signed distance between two wrapping counters, right while they are less than 2^31 apart:
// Diff(5, 0xfffffffe) is 7, where a plain comparison would call 5 the earlier. Numbers and times
// are compared through this.
int32_t Diff(uint32_t later, uint32_t earlier)
{
    return static_cast<int32_t>(later - earlier);
}

void Put32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

uint32_t Get32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    // The top byte is widened to unsigned first, because shifting it as an int could reach the
    // sign bit.
    return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

// Writes the header only and returns the place just after it, where the caller copies the payload.
// The window gets 16 bits and the fragment count 8.
char* EncodeSeg(char* p, const IKCPSEG& s)
{
    p[0] = static_cast<char>(s.cmd);
    p[1] = static_cast<char>(s.frg);
    p[2] = static_cast<char>(s.wnd);
    p[3] = static_cast<char>(s.wnd >> 8);
    Put32(p + 4, s.ts);
    Put32(p + 8, s.sn);
    Put32(p + 12, s.una);
    Put32(p + 16, static_cast<uint32_t>(s.data.size()));
    return p + IKCP_OVERHEAD;
}

// Room to advertise to the peer. Only segments waiting for the reader count; those in rcv_buf
// already lie inside the window that starts at rcv_nxt.
uint32_t WndUnused(const ikcpcb* kcp)
{
    return kcp->rcv_queue.size() < kcp->rcv_wnd ? kcp->rcv_wnd - static_cast<uint32_t>(kcp->rcv_queue.size()) : 0;
}

// snd_una is the oldest unacknowledged number, or snd_nxt when nothing is in flight. It has to be
// renewed after segments leave snd_buf, since the send window and the range checks on
// acknowledgements start from it.
void ShrinkBuf(ikcpcb* kcp)
{
    kcp->snd_una = kcp->snd_buf.empty() ? kcp->snd_nxt : kcp->snd_buf.front().sn;
}

// Smooths the round trip with weight 1/8 and its deviation with weight 1/4. With interval 100, a
// first sample of 100 gives srtt 100, rttval 50 and a timeout of 100 + 200 = 300; a second of 180
// gives rttval 57, srtt 110 and 110 + 228 = 338.
void UpdateAck(ikcpcb* kcp, int32_t rtt)
{
    // The timestamp is the peer's echo of ours: a sample beyond the RTO
    // ceiling says nothing more and would overflow the averages.
    rtt = std::min<int32_t>(rtt, static_cast<int32_t>(kRtoMax));
    if (kcp->rx_srtt == 0) {
        kcp->rx_srtt = rtt;
        kcp->rx_rttval = rtt / 2;
    } else {
        const int32_t delta = rtt > kcp->rx_srtt ? rtt - kcp->rx_srtt : kcp->rx_srtt - rtt;
        kcp->rx_rttval = (3 * kcp->rx_rttval + delta) / 4;
        kcp->rx_srtt = std::max(1, (7 * kcp->rx_srtt + rtt) / 8);
    }
    const int32_t rto = kcp->rx_srtt + std::max<int32_t>(static_cast<int32_t>(kcp->interval), 4 * kcp->rx_rttval);
    kcp->rx_rto = std::clamp<int32_t>(rto, kcp->rx_minrto, static_cast<int32_t>(kRtoMax));
}

// The peer has received everything below una, so this also makes up for single acknowledgements
// that were lost.
void ParseUna(ikcpcb* kcp, uint32_t una)
{
    while (!kcp->snd_buf.empty() && Diff(una, kcp->snd_buf.front().sn) > 0) kcp->snd_buf.pop_front();
}

void ParseAck(ikcpcb* kcp, uint32_t sn)
{
    // Only numbers in flight, from snd_una up to but not including snd_nxt, can be acknowledged;
    // old or invented ones are ignored.
    if (Diff(sn, kcp->snd_una) < 0 || Diff(sn, kcp->snd_nxt) >= 0) return;
    for (auto it = kcp->snd_buf.begin(); it != kcp->snd_buf.end(); ++it) {
        if (it->sn == sn) {
            kcp->snd_buf.erase(it);
            return;
        }
        // snd_buf is in ascending order, so a larger number means this one was acknowledged
        // earlier.
        if (Diff(sn, it->sn) < 0) return;
    }
}

// Counts one skip for each segment still unacknowledged below the highest number acknowledged in a
// packet. ikcp_input calls it once per packet, so many acknowledgements arriving together count as
// one skip.
void ParseFastack(ikcpcb* kcp, uint32_t maxack)
{
    if (Diff(maxack, kcp->snd_una) < 0 || Diff(maxack, kcp->snd_nxt) >= 0) return;
    for (IKCPSEG& seg : kcp->snd_buf) {
        if (Diff(maxack, seg.sn) < 0) break;
        if (seg.sn != maxack) ++seg.fastack;
    }
}

// Moves in-order segments from the receive buffer to the receive queue.
void MoveReady(ikcpcb* kcp)
{
    // With rcv_nxt 5 and segments 5, 6 and 8 buffered, 5 and 6 move, rcv_nxt becomes 7 and 8 waits
    // for 7. A full queue stops the move too, so ikcp_recv calls this again once it has made room.
    while (!kcp->rcv_buf.empty() && kcp->rcv_buf.front().sn == kcp->rcv_nxt &&
           kcp->rcv_queue.size() < kcp->rcv_wnd) {
        kcp->rcv_queue.push_back(std::move(kcp->rcv_buf.front()));
        kcp->rcv_buf.pop_front();
        ++kcp->rcv_nxt;
    }
}

void ParseData(ikcpcb* kcp, IKCPSEG&& seg)
{
    const uint32_t sn = seg.sn;
    if (Diff(sn, kcp->rcv_nxt + kcp->rcv_wnd) >= 0 || Diff(sn, kcp->rcv_nxt) < 0) return;
    // Keeps rcv_buf sorted by number, which MoveReady depends on when it looks only at the front.
    auto it = std::lower_bound(kcp->rcv_buf.begin(), kcp->rcv_buf.end(), sn,
                               [](const IKCPSEG& s, uint32_t n) { return Diff(s.sn, n) < 0; });
    if (it != kcp->rcv_buf.end() && it->sn == sn) return;  // a duplicate
    kcp->rcv_buf.insert(it, std::move(seg));
    MoveReady(kcp);
}

}  // namespace

// The caller owns the engine and ends it with ikcp_release; user is handed back unchanged to the
// output callback.
ikcpcb* ikcp_create(void* user)
{
    auto* kcp = new ikcpcb;
    kcp->user = user;
    kcp->buffer.resize((kcp->mtu + IKCP_OVERHEAD) * 3);
    return kcp;
}

void ikcp_release(ikcpcb* kcp)
{
    delete kcp;
}

void ikcp_setoutput(ikcpcb* kcp, ikcp_output_fn output)
{
    kcp->output = output;
}

// Length of the next whole message, or -1 while there is none. An empty message gives 0, so 0 does
// not mean that nothing is there.
int ikcp_peeksize(const ikcpcb* kcp)
{
    if (kcp->rcv_queue.empty()) return -1;
    const IKCPSEG& first = kcp->rcv_queue.front();
    if (first.frg == 0) return static_cast<int>(first.data.size());
    // frg counts the fragments still to follow, so a first segment with frg 2 needs three segments
    // in the queue.
    if (kcp->rcv_queue.size() < first.frg + 1) return -1;
    size_t length = 0;
    for (const IKCPSEG& seg : kcp->rcv_queue) {
        length += seg.data.size();
        if (seg.frg == 0) break;
    }
    return static_cast<int>(length);
}

int ikcp_recv(ikcpcb* kcp, char* buffer, int len)
{
    if (kcp->rcv_queue.empty()) return -1;
    const int peek = ikcp_peeksize(kcp);
    // Some fragments are here but not the last one. Both this and a buffer that is too small leave
    // the queue untouched, so the call can be repeated.
    if (peek < 0) return -2;
    if (peek > len) return -3;
    // The queue was full, so the peer may have been told of a zero window and stopped. Once there
    // is room again, the next flush announces it without waiting for the peer's probe.
    const bool recover = kcp->rcv_queue.size() >= kcp->rcv_wnd;
    int n = 0;
    while (!kcp->rcv_queue.empty()) {
        IKCPSEG& seg = kcp->rcv_queue.front();
        std::memcpy(buffer + n, seg.data.data(), seg.data.size());
        n += static_cast<int>(seg.data.size());
        const uint32_t frg = seg.frg;
        kcp->rcv_queue.pop_front();
        if (frg == 0) break;
    }
    MoveReady(kcp);
    if (recover && kcp->rcv_queue.size() < kcp->rcv_wnd) kcp->probe |= IKCP_ASK_TELL;
    return n;
}

int ikcp_send(ikcpcb* kcp, const char* buffer, int len)
{
    if (len < 0) return -1;
    // In stream mode message borders don't matter, so the last unsent segment is filled up before
    // new ones are made.
    if (kcp->stream && !kcp->snd_queue.empty()) {
        IKCPSEG& last = kcp->snd_queue.back();
        if (last.data.size() < kcp->mss) {
            const size_t extend = std::min<size_t>(static_cast<size_t>(len), kcp->mss - last.data.size());
            last.data.append(buffer, extend);
            buffer += extend;
            len -= static_cast<int>(extend);
            if (len == 0) return 0;
        }
    }
    // With mss 1380, 3000 bytes make three segments of 1380, 1380 and 240 bytes, with frg 2, 1 and
    // 0. A length of 0 still makes one empty segment.
    int count = len <= static_cast<int>(kcp->mss) ? 1 : static_cast<int>((len + kcp->mss - 1) / kcp->mss);
    if (count >= static_cast<int>(IKCP_WND_RCV)) return -2;
    for (int i = 0; i < count; ++i) {
        const int size = std::min(len, static_cast<int>(kcp->mss));
        IKCPSEG seg;
        seg.data.assign(buffer, static_cast<size_t>(size));
        seg.frg = kcp->stream ? 0 : static_cast<uint32_t>(count - i - 1);
        kcp->snd_queue.push_back(std::move(seg));
        buffer += size;
        len -= size;
    }
    return 0;
}

// Takes the segments of a packet one after another. An error stops at the bad segment, and those
// before it have already taken effect.
int ikcp_input(ikcpcb* kcp, const char* data, long size)
{
    if (!data || size < static_cast<long>(IKCP_OVERHEAD)) return -1;
    const uint32_t prev_una = kcp->snd_una;
    bool acked = false;
    uint32_t maxack = 0;
    while (size >= static_cast<long>(IKCP_OVERHEAD)) {
        const auto* u = reinterpret_cast<const unsigned char*>(data);
        const uint32_t cmd = u[0], frg = u[1], wnd = u[2] | (u[3] << 8);
        const uint32_t ts = Get32(data + 4), sn = Get32(data + 8), una = Get32(data + 12), len = Get32(data + 16);
        data += IKCP_OVERHEAD;
        size -= IKCP_OVERHEAD;
        if (static_cast<unsigned long>(size) < len) return -2;
        if (cmd < IKCP_CMD_PUSH || cmd > IKCP_CMD_WINS) return -3;
        // Window and una are taken from each segment whatever its command, so data carries
        // acknowledgements too, and a window answer needs no branch of its own below.
        kcp->rmt_wnd = wnd;
        ParseUna(kcp, una);
        ShrinkBuf(kcp);
        if (cmd == IKCP_CMD_ACK) {
            // The peer echoes our send time. An echo that lies ahead of current gives no sample.
            if (Diff(kcp->current, ts) >= 0) UpdateAck(kcp, Diff(kcp->current, ts));
            ParseAck(kcp, sn);
            ShrinkBuf(kcp);
            if (!acked || Diff(sn, maxack) > 0) maxack = sn;
            acked = true;
        } else if (cmd == IKCP_CMD_PUSH) {
            if (Diff(sn, kcp->rcv_nxt + kcp->rcv_wnd) < 0) {
                // Data already received is acknowledged again, because the first acknowledgement
                // may have been lost and the peer would keep resending. Data beyond the window
                // gets none, so the peer sends it again later.
                kcp->acklist.emplace_back(sn, ts);
                if (Diff(sn, kcp->rcv_nxt) >= 0) {
                    IKCPSEG seg;
                    seg.cmd = cmd;
                    seg.frg = frg;
                    seg.wnd = wnd;
                    seg.ts = ts;
                    seg.sn = sn;
                    seg.una = una;
                    seg.data.assign(data, len);
                    ParseData(kcp, std::move(seg));
                }
            }
        } else if (cmd == IKCP_CMD_WASK) {
            kcp->probe |= IKCP_ASK_TELL;
        }
        data += len;
        size -= static_cast<long>(len);
    }
    if (acked) ParseFastack(kcp, maxack);
    // The congestion window grows at most once per packet, and only if the packet moved snd_una.
    if (Diff(kcp->snd_una, prev_una) > 0 && kcp->cwnd < kcp->rmt_wnd) {
        const uint32_t mss = kcp->mss;
        if (kcp->cwnd < kcp->ssthresh) {
            ++kcp->cwnd;
            kcp->incr += mss;
        } else {
            // Past ssthresh, growth is counted in bytes. With mss 1380, cwnd 4 and incr 5520, the
            // first step adds 345 + 86; incr reaches 6900, five segments, on the fourth step, and
            // cwnd becomes 5.
            if (kcp->incr < mss) kcp->incr = mss;
            kcp->incr += (mss * mss) / kcp->incr + mss / 16;
            if ((kcp->cwnd + 1) * mss <= kcp->incr) ++kcp->cwnd;
        }
        if (kcp->cwnd > kcp->rmt_wnd) {
            kcp->cwnd = kcp->rmt_wnd;
            kcp->incr = kcp->rmt_wnd * mss;
        }
    }
    return 0;
}

void ikcp_flush(ikcpcb* kcp)
{
    if (!kcp->updated) return;
    const uint32_t current = kcp->current;
    char* const base = kcp->buffer.data();
    char* p = base;
    auto emit = [&] {
        if (p > base && kcp->output) kcp->output(base, static_cast<int>(p - base), kcp, kcp->user);
        p = base;
    };
    // Sends what has gathered if the next piece would pass the mtu. At 1400, 70 bare headers fill
    // a packet and the 71st starts another.
    auto room = [&](size_t need) {
        if (static_cast<size_t>(p - base) + need > kcp->mtu) emit();
    };

    // Shared header for acknowledgements and probes; its window value also goes into the data
    // segments below.
    IKCPSEG seg;
    seg.wnd = WndUnused(kcp);
    seg.una = kcp->rcv_nxt;
    seg.cmd = IKCP_CMD_ACK;
    for (const auto& [sn, ts] : kcp->acklist) {
        room(IKCP_OVERHEAD);
        seg.sn = sn;
        seg.ts = ts;
        p = EncodeSeg(p, seg);
    }
    kcp->acklist.clear();

    if (kcp->rmt_wnd == 0) {
        // While the peer's window is 0, the first flush only sets the timer. Later waits grow by
        // half, 5000, 7500, 11250, up to the limit, and an open window resets them.
        if (kcp->probe_wait == 0) {
            kcp->probe_wait = IKCP_PROBE_INIT;
            kcp->ts_probe = current + kcp->probe_wait;
        } else if (Diff(current, kcp->ts_probe) >= 0) {
            kcp->probe_wait = std::max<uint32_t>(kcp->probe_wait, IKCP_PROBE_INIT);
            kcp->probe_wait += kcp->probe_wait / 2;
            kcp->probe_wait = std::min<uint32_t>(kcp->probe_wait, IKCP_PROBE_LIMIT);
            kcp->ts_probe = current + kcp->probe_wait;
            kcp->probe |= IKCP_ASK_SEND;
        }
    } else {
        kcp->ts_probe = 0;
        kcp->probe_wait = 0;
    }
    seg.sn = 0;
    seg.ts = 0;
    if (kcp->probe & IKCP_ASK_SEND) {
        seg.cmd = IKCP_CMD_WASK;
        room(IKCP_OVERHEAD);
        p = EncodeSeg(p, seg);
    }
    if (kcp->probe & IKCP_ASK_TELL) {
        seg.cmd = IKCP_CMD_WINS;
        room(IKCP_OVERHEAD);
        p = EncodeSeg(p, seg);
    }
    kcp->probe = 0;

    // A zero remote window stops new segments only; those already in snd_buf are still resent when
    // due.
    uint32_t cwnd = std::min(kcp->snd_wnd, kcp->rmt_wnd);
    if (!kcp->nocwnd) cwnd = std::min(kcp->cwnd, cwnd);
    while (Diff(kcp->snd_nxt, kcp->snd_una + cwnd) < 0 && !kcp->snd_queue.empty()) {
        IKCPSEG s = std::move(kcp->snd_queue.front());
        kcp->snd_queue.pop_front();
        s.cmd = IKCP_CMD_PUSH;
        s.wnd = seg.wnd;
        s.ts = current;
        s.sn = kcp->snd_nxt++;
        s.una = kcp->rcv_nxt;
        s.resendts = current;
        s.rto = static_cast<uint32_t>(kcp->rx_rto);
        s.fastack = 0;
        s.xmit = 0;
        kcp->snd_buf.push_back(std::move(s));
    }

    const uint32_t resent = kcp->fastresend > 0 ? kcp->fastresend : 0xffffffffu;
    // Without nodelay, the first wait is an eighth longer: a timeout of 200 gives 225.
    const uint32_t rtomin = kcp->nodelay == 0 ? static_cast<uint32_t>(kcp->rx_rto) >> 3 : 0;
    bool lost = false, change = false;
    for (IKCPSEG& s : kcp->snd_buf) {
        bool send = false;
        if (s.xmit == 0) {
            send = true;
            ++s.xmit;
            s.rto = static_cast<uint32_t>(kcp->rx_rto);
            s.resendts = current + s.rto + rtomin;
        } else if (Diff(current, s.resendts) >= 0) {
            send = true;
            ++s.xmit;
            ++kcp->xmit;
            // Each timeout doubles the segment's wait, 200, 400, 800, or with nodelay adds half,
            // 200, 300, 450.
            s.rto += kcp->nodelay ? s.rto / 2 : s.rto;
            s.resendts = current + s.rto;
            lost = true;
        } else if (kcp->fastresend > 0 && s.fastack >= resent) {
            send = true;
            ++s.xmit;
            // Another fast resend needs the full number of skips again.
            s.fastack = 0;
            s.resendts = current + s.rto;
            change = true;
        }
        if (!send) continue;
        s.ts = current;
        s.wnd = seg.wnd;
        s.una = kcp->rcv_nxt;
        room(IKCP_OVERHEAD + s.data.size());
        p = EncodeSeg(p, s);
        if (!s.data.empty()) {
            std::memcpy(p, s.data.data(), s.data.size());
            p += s.data.size();
        }
        // Only marks the connection as dead; flushing goes on, so the owner has to look at state.
        if (s.xmit >= kcp->dead_link) kcp->state = static_cast<uint32_t>(-1);
    }
    emit();

    // A fast resend means that later segments still arrive, so the window is only cut: 20 in
    // flight with fastresend 2 gives ssthresh 10 and cwnd 12.
    if (change) {
        const uint32_t inflight = kcp->snd_nxt - kcp->snd_una;
        kcp->ssthresh = std::max<uint32_t>(2, inflight / 2);
        kcp->cwnd = kcp->ssthresh + resent;
        kcp->incr = kcp->cwnd * kcp->mss;
    }
    // Comes after the fast-resend case so that a timeout in the same flush wins and drops the
    // window to one segment.
    if (lost) {
        kcp->ssthresh = std::max<uint32_t>(2, cwnd / 2);
        kcp->cwnd = 1;
        kcp->incr = kcp->mss;
    }
    // A new engine starts at 0, so with congestion control on, its first flush sends no data and
    // opens the window for the next.
    if (kcp->cwnd < 1) {
        kcp->cwnd = 1;
        kcp->incr = kcp->mss;
    }
}

void ikcp_update(ikcpcb* kcp, uint32_t current)
{
    kcp->current = current;
    if (!kcp->updated) {
        kcp->updated = 1;
        kcp->ts_flush = current;
    }
    int32_t slap = Diff(current, kcp->ts_flush);
    // A jump of ten seconds either way restarts the flush schedule at the current time.
    if (slap >= 10000 || slap < -10000) {
        kcp->ts_flush = current;
        slap = 0;
    }
    if (slap >= 0) {
        kcp->ts_flush += kcp->interval;
        // Missed intervals are not made up: with interval 100, a flush due at 1000 but run at 1250
        // puts the next at 1350.
        if (Diff(current, kcp->ts_flush) >= 0) kcp->ts_flush = current + kcp->interval;
        ikcp_flush(kcp);
    }
}

// Tells when to call ikcp_update next: the nearest of the next flush and the resend times, at most
// one interval ahead. It changes nothing.
uint32_t ikcp_check(const ikcpcb* kcp, uint32_t current)
{
    if (!kcp->updated) return current;
    uint32_t ts_flush = kcp->ts_flush;
    const int32_t slap = Diff(current, ts_flush);
    if (slap >= 10000 || slap < -10000) ts_flush = current;
    if (Diff(current, ts_flush) >= 0) return current;
    uint32_t minimal = static_cast<uint32_t>(Diff(ts_flush, current));
    for (const IKCPSEG& s : kcp->snd_buf) {
        const int32_t d = Diff(s.resendts, current);
        if (d <= 0) return current;
        minimal = std::min(minimal, static_cast<uint32_t>(d));
    }
    minimal = std::min(minimal, kcp->interval);
    return current + minimal;
}

int ikcp_setmtu(ikcpcb* kcp, int mtu)
{
    if (mtu < 50) return -1;
    kcp->buffer.assign((static_cast<size_t>(mtu) + IKCP_OVERHEAD) * 3, 0);
    kcp->mtu = static_cast<uint32_t>(mtu);
    kcp->mss = kcp->mtu - IKCP_OVERHEAD;
    return 0;
}

int ikcp_wndsize(ikcpcb* kcp, int sndwnd, int rcvwnd)
{
    if (sndwnd > 0) kcp->snd_wnd = static_cast<uint32_t>(sndwnd);
    // The floor of 128 leaves room for the longest message, 127 fragments, which has to sit in
    // rcv_queue whole before it can be read.
    if (rcvwnd > 0) kcp->rcv_wnd = std::max<uint32_t>(static_cast<uint32_t>(rcvwnd), IKCP_WND_RCV);
    return 0;
}

// Counts segments, not bytes, both unsent and unacknowledged, so a sender can use it to hold back.
int ikcp_waitsnd(const ikcpcb* kcp)
{
    return static_cast<int>(kcp->snd_buf.size() + kcp->snd_queue.size());
}

// A negative argument leaves its setting alone. The new minimum timeout takes effect with the next
// round-trip sample.
int ikcp_nodelay(ikcpcb* kcp, int nodelay, int interval, int resend, int nc)
{
    if (nodelay >= 0) {
        kcp->nodelay = static_cast<uint32_t>(nodelay);
        kcp->rx_minrto = nodelay ? 30 : 100;
    }
    if (interval >= 0) kcp->interval = static_cast<uint32_t>(std::clamp(interval, 10, 5000));
    if (resend >= 0) kcp->fastresend = static_cast<uint32_t>(resend);
    if (nc >= 0) kcp->nocwnd = nc;
    return 0;
}
