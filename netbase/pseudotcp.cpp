/*
 * Carries a byte stream as numbered, acknowledged datagrams, with a connect handshake, window
 * scaling, retransmission and congestion control. Send fills m_sbuf and m_slist, attemptSend
 * decides how much may leave, transmit settles the segment size and counts tries, and packet
 * builds the datagram for the owner. Arriving datagrams pass through parse into process, which
 * handles acks, stores data for Recv and answers through attemptSend. Nothing here runs by itself
 * or takes a lock: the owner asks GetNextClock how long to wait, then calls NotifyClock, and
 * callbacks run inside the owner's own calls.
 */
#include "netbase/pseudotcp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "netbase/timeutils.h"

namespace cricket {

namespace {

// Path-MTU steps tried in turn when the datagram path answers "too large".
constexpr uint32_t kPacketMaximums[] = {65535, 32000, 17914, 8166, 4352, 2002, 1492, 1006, 508, 296};
constexpr uint32_t kMtuStepCount = std::size(kPacketMaximums);
// Matches the last step of the table; less kPacketOverhead it leaves 296 - 116 = 180 bytes of
// data.
constexpr uint32_t kMinPacket = 296;
constexpr uint32_t kDefaultMtuAdvice = 65535;

constexpr uint32_t kMinRto = 250;
constexpr uint32_t kDefRto = 3000;
constexpr uint32_t kMaxRto = 60000;
constexpr uint32_t kDefAckDelay = 100;
// Tries per segment before transmit refuses; NotifyClock and process answer that refusal by
// closing the stream.
constexpr uint8_t kMaxXmitEstablished = 15;
constexpr uint8_t kMaxXmitConnecting = 30;
constexpr int32_t kZeroWindowGiveUp = 15000;
constexpr long kDefaultTimeout = 4000;
constexpr long kClosedTimeout = 60000;

// Header fields travel in network byte order, and memcpy lets them sit at any alignment in the
// buffer.
void put32(char* p, uint32_t v)
{
    v = htonl(v);
    std::memcpy(p, &v, 4);
}
void put16(char* p, uint16_t v)
{
    v = htons(v);
    std::memcpy(p, &v, 2);
}
uint32_t get32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ntohl(v);
}
uint16_t get16(const char* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return ntohs(v);
}

}  // namespace

uint32_t PseudoTcp::Now() { return talk_base::Time(); }

// Until the handshake ends, segments hold at most 180 bytes and the congestion window is two of
// them, 360. An empty clock makes now() fall back to Now(). The notify pointer is not owned and
// must outlive the stream's use of it.
PseudoTcp::PseudoTcp(IPseudoTcpNotify* notify, uint32_t conv, Clock clock)
    : m_notify(notify),
      m_clock(std::move(clock)),
      m_conv(conv),
      m_sbuf(kDefaultSndBuf),
      m_rbuf(kDefaultRcvBuf),
      m_mss(kMinPacket - kPacketOverhead),
      m_mtu_advise(kDefaultMtuAdvice),
      m_rx_rto(kDefRto),
      m_ssthresh(kDefaultRcvBuf),
      m_cwnd(2 * (kMinPacket - kPacketOverhead)),
      m_ack_delay(kDefAckDelay),
      m_packet(kMaxPacket)
{
    // attemptSend measures idle time from m_lastsend; starting from zero could look like a long
    // pause and cut the first window to one segment.
    uint32_t t = now();
    m_lasttraffic = m_lastsend = m_lastrecv = t;
}

PseudoTcp::~PseudoTcp() = default;

// Works only from TCP_LISTEN and returns before the peer has answered; success arrives later as
// OnTcpOpen, from process.
int PseudoTcp::Connect()
{
    if (m_state != TCP_LISTEN) {
        m_error = EINVAL;
        return -1;
    }
    m_state = TCP_SYN_SENT;
    queueConnectMessage();
    attemptSend();
    return 0;
}

// Before the stream is open the advice is only stored; process applies it when it moves to
// TCP_ESTABLISHED.
void PseudoTcp::NotifyMTU(uint16_t mtu)
{
    m_mtu_advise = mtu;
    if (m_state == TCP_ESTABLISHED) adjustMTU();
}

// Runs whichever of the three timers is due. Zero in m_rto_base or m_t_ack means that timer is
// idle.
void PseudoTcp::NotifyClock(uint32_t now)
{
    if (m_state == TCP_CLOSED) return;

    // Retransmission timer.
    if (m_rto_base && talk_base::TimeDiff(m_rto_base + m_rx_rto, now) <= 0) {
        if (m_slist.empty()) {
            m_rto_base = 0;  // nothing left to resend; keep the timer from firing forever
        } else {
            // Only the oldest segment is resent. transmit may shrink m_mss, so the window sums
            // below must follow it.
            if (!transmit(m_slist.begin(), now)) {
                closedown(ECONNABORTED);
                return;
            }
            uint32_t nInFlight = m_snd_nxt - m_snd_una;
            m_ssthresh = std::max(nInFlight / 2, 2 * m_mss);
            // A timeout restarts slow start from one segment. With m_mss 1000 and 10000 bytes in
            // flight, m_ssthresh becomes 5000 and m_cwnd 1000.
            m_cwnd = m_mss;
            uint32_t rto_limit = (m_state < TCP_ESTABLISHED) ? kDefRto : kMaxRto;
            m_rx_rto = std::min(rto_limit, m_rx_rto * 2);
            m_rto_base = now;
        }
    }

    // Zero-window probe.
    if (m_snd_wnd == 0 && talk_base::TimeDiff(m_lastsend + m_rx_rto, now) <= 0) {
        if (talk_base::TimeDiff(now, m_lastrecv) >= kZeroWindowGiveUp) {
            closedown(ECONNABORTED);
            return;
        }
        // A sequence number one below what the peer expects counts as old there, so the peer's
        // process answers with an immediate ack that carries its current window.
        packet(m_snd_nxt - 1, 0, 0, 0);
        // packet moves m_lastsend only for segments with data, so the probe sets it here;
        // otherwise every later clock call would probe again.
        m_lastsend = now;
        m_rx_rto = std::min(kMaxRto, m_rx_rto * 2);
    }

    // Delayed acknowledgement.
    if (m_t_ack && talk_base::TimeDiff(m_t_ack + m_ack_delay, now) <= 0) packet(m_snd_nxt, 0, 0, 0);
}

bool PseudoTcp::NotifyPacket(const char* buffer, size_t len)
{
    // parse reads the fixed header without further checks, so anything shorter than 24 bytes must
    // stop here.
    if (!buffer || len > kMaxPacket || len < kHeaderSize) return false;
    return parse(reinterpret_cast<const uint8_t*>(buffer), static_cast<uint32_t>(len));
}

// Gives the milliseconds until the nearest timer. A result of zero or less means one is already
// due. It returns true even for a closed stream, with the long closed timeout.
bool PseudoTcp::GetNextClock(uint32_t now, long& timeout) { return clock_check(now, timeout); }

void PseudoTcp::GetOption(Option opt, int* value)
{
    switch (opt) {
    case OPT_NODELAY: *value = m_use_nagling ? 0 : 1; break;
    case OPT_ACKDELAY: *value = static_cast<int>(m_ack_delay); break;
    case OPT_RCVBUF: *value = static_cast<int>(m_rbuf_len); break;
    case OPT_SNDBUF: *value = static_cast<int>(m_sbuf_len); break;
    }
}

void PseudoTcp::SetOption(Option opt, int value)
{
    switch (opt) {
    case OPT_NODELAY: m_use_nagling = (value == 0); break;
    case OPT_ACKDELAY: m_ack_delay = static_cast<uint32_t>(std::max(value, 0)); break;
    case OPT_RCVBUF:
        if (value > 0) resizeReceiveBuffer(static_cast<uint32_t>(value));
        break;
    case OPT_SNDBUF:
        if (value > 0) resizeSendBuffer(static_cast<uint32_t>(value));
        break;
    }
}

// Never returns 0 for an empty buffer: it fails with EWOULDBLOCK and arms m_bReadEnable, so the
// next in-order data raises OnTcpReadable once.
int PseudoTcp::Recv(char* buffer, size_t len)
{
    if (m_state != TCP_ESTABLISHED) {
        m_error = ENOTCONN;
        return -1;
    }
    size_t read = 0;
    talk_base::StreamResult result = m_rbuf.Read(buffer, len, &read, nullptr);
    if (result != talk_base::SR_SUCCESS) {
        m_bReadEnable = true;
        m_error = EWOULDBLOCK;
        return -1;
    }

    // The window grows only when at least half the buffer or one full segment has been freed,
    // whichever is smaller; this avoids inviting tiny segments.
    size_t available_space = 0;
    m_rbuf.GetWriteRemaining(&available_space);
    if (available_space > m_rcv_wnd &&
        available_space - m_rcv_wnd >= std::min<uint32_t>(m_rbuf_len / 2, m_mss)) {
        bool bWasClosed = (m_rcv_wnd == 0);
        m_rcv_wnd = static_cast<uint32_t>(available_space);
        // A peer facing a closed window has stopped sending data, so it is told at once; otherwise
        // the next outgoing packet carries the new window.
        if (bWasClosed) attemptSend(sfImmediateAck);
    }
    return static_cast<int>(read);
}

// May accept fewer bytes than offered. A full buffer gives EWOULDBLOCK and arms m_bWriteEnable, so
// process later calls OnTcpWriteable.
int PseudoTcp::Send(const char* buffer, size_t len)
{
    if (m_state != TCP_ESTABLISHED) {
        m_error = ENOTCONN;
        return -1;
    }
    size_t available_space = 0;
    m_sbuf.GetWriteRemaining(&available_space);
    if (!available_space) {
        m_bWriteEnable = true;
        m_error = EWOULDBLOCK;
        return -1;
    }
    if (len == 0) return 0;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(len, UINT32_MAX));
    int written = static_cast<int>(queue(buffer, n, false));
    attemptSend();
    return written;
}

// Stores what fits and returns that count. Bytes join the last segment only if it has the same
// kind and was never sent, since a sent segment's range is already counted in m_snd_nxt.
uint32_t PseudoTcp::queue(const char* data, uint32_t len, bool bCtrl)
{
    size_t available_space = 0;
    m_sbuf.GetWriteRemaining(&available_space);
    len = static_cast<uint32_t>(std::min<size_t>(len, available_space));
    if (len == 0) return 0;

    if (!m_slist.empty() && m_slist.back().bCtrl == bCtrl && m_slist.back().xmit == 0) {
        m_slist.back().len += len;
    } else {
        size_t snd_buffered = 0;
        m_sbuf.GetBuffered(&snd_buffered);
        // The new segment starts just past everything buffered, so the fill level must be read
        // before Write. With m_snd_una 4 and 100 bytes held, it starts at 104.
        m_slist.push_back({m_snd_una + static_cast<uint32_t>(snd_buffered), len, 0, bCtrl});
    }
    size_t written = 0;
    m_sbuf.Write(data, len, &written, nullptr);
    return static_cast<uint32_t>(written);
}

// Builds one datagram in m_packet, which the next call overwrites. Acks and probes pass len 0;
// offset counts from the front of m_sbuf, which is m_snd_una.
IPseudoTcpNotify::WriteResult PseudoTcp::packet(uint32_t seq, uint8_t flags, uint32_t offset, uint32_t len)
{
    uint32_t t = now();
    len = std::min<uint32_t>(len, kMaxPacket - kHeaderSize);
    char* buffer = m_packet.data();
    put32(buffer, m_conv);
    put32(buffer + 4, seq);
    put32(buffer + 8, m_rcv_nxt);
    buffer[12] = 0;
    buffer[13] = static_cast<char>(flags);
    // The field has 16 bits, so the window is sent shifted: 200000 with a shift of 2 travels as
    // 50000.
    put16(buffer + 14, static_cast<uint16_t>(m_rcv_wnd >> m_rwnd_scale));
    put32(buffer + 16, t);
    put32(buffer + 20, m_ts_recent);
    // process compares this with the next segments to choose which peer timestamp to echo.
    m_ts_lastack = m_rcv_nxt;

    if (len) {
        size_t bytes_read = 0;
        // Reading by offset leaves the bytes in m_sbuf, so they can be resent until an ack
        // consumes them.
        talk_base::StreamResult result = m_sbuf.ReadOffset(buffer + kHeaderSize, len, offset, &bytes_read);
        if (result != talk_base::SR_SUCCESS || bytes_read != len) return IPseudoTcpNotify::WR_FAIL;
    }

    IPseudoTcpNotify::WriteResult wres = m_notify->TcpWritePacket(this, buffer, len + kHeaderSize);
    // An empty segment (an ack or a probe) that fails is not retried: the next
    // one will carry the same information.
    if (wres != IPseudoTcpNotify::WR_SUCCESS && len != 0) return wres;

    // Any outgoing packet carries m_rcv_nxt, so a pending delayed ack is settled as well.
    m_t_ack = 0;
    if (len > 0) m_lastsend = t;
    m_lasttraffic = t;
    m_bOutgoing = true;
    return IPseudoTcpNotify::WR_SUCCESS;
}

bool PseudoTcp::parse(const uint8_t* buffer, uint32_t size)
{
    const char* p = reinterpret_cast<const char*>(buffer);
    Segment seg;
    seg.conv = get32(p);
    seg.seq = get32(p + 4);
    seg.ack = get32(p + 8);
    seg.flags = buffer[13];
    seg.wnd = get16(p + 14);
    seg.tsval = get32(p + 16);
    seg.tsecr = get32(p + 20);
    seg.data = p + kHeaderSize;
    seg.len = size - static_cast<uint32_t>(kHeaderSize);
    return process(seg);
}

bool PseudoTcp::clock_check(uint32_t now, long& nTimeout)
{
    if (m_state == TCP_CLOSED) {
        nTimeout = kClosedTimeout;
        return true;
    }
    nTimeout = kDefaultTimeout;
    // With now 1000, m_t_ack 980 and a delay of 100, this gives 80; a retransmission due at 1150
    // gives 150, and the smaller wins.
    if (m_t_ack) nTimeout = std::min<long>(nTimeout, talk_base::TimeDiff(m_t_ack + m_ack_delay, now));
    if (m_rto_base) nTimeout = std::min<long>(nTimeout, talk_base::TimeDiff(m_rto_base + m_rx_rto, now));
    if (m_snd_wnd == 0) nTimeout = std::min<long>(nTimeout, talk_base::TimeDiff(m_lastsend + m_rx_rto, now));
    return true;
}

// Handles one segment in a fixed order: handshake, ack, owner's write callback, payload, reply,
// read callback. False means the segment was refused or the stream closed on the way.
bool PseudoTcp::process(Segment& seg)
{
    // Checked before any state changes, so datagrams of another conversation cannot refresh
    // m_lastrecv.
    if (seg.conv != m_conv) return false;

    uint32_t t = now();
    m_lasttraffic = m_lastrecv = t;
    m_bOutgoing = false;

    if (m_state == TCP_CLOSED) return false;

    if (seg.flags & kFlagRst) {
        closedown(ECONNRESET);
        return false;
    }

    bool bConnect = false;
    if (seg.flags & kFlagCtl) {
        if (seg.len == 0) return false;
        if (static_cast<uint8_t>(seg.data[0]) != kCtlConnect) return false;
        bConnect = true;
        // Options are read before queueConnectMessage runs for a listener, so the reply announces
        // the shift left after any fallback.
        parseOptions(seg.data + 1, seg.len - 1);
        if (m_state == TCP_LISTEN) {
            m_state = TCP_SYN_RECEIVED;
            queueConnectMessage();
        } else if (m_state == TCP_SYN_SENT) {
            m_state = TCP_ESTABLISHED;
            // The size is raised before OnTcpOpen, so data the owner sends from that callback
            // already uses full segments.
            adjustMTU();
            m_notify->OnTcpOpen(this);
            // The callback may call back into the stream and close it, so the state is checked
            // again after it.
            if (m_state == TCP_CLOSED) return false;
        }
    }

    // Keep the peer's clock for the echo when this segment holds the byte we
    // last acknowledged.
    if (m_ts_lastack >= seg.seq && m_ts_lastack < seg.seq + seg.len) m_ts_recent = seg.tsval;

    if (seg.ack > m_snd_una && seg.ack <= m_snd_nxt) {
        // A new acknowledgement: sample the round trip from the echoed clock.
        if (seg.tsecr) {
            int32_t rtt = talk_base::TimeDiff(t, seg.tsecr);
            if (rtt >= 0) {
                uint32_t urtt = static_cast<uint32_t>(rtt);
                // The first sample seeds the averages. A 100 ms trip gives a variance of 50 and a
                // timeout of 100 + 200 = 300; a second of 180 gives 57, 110 and 110 + 228 = 338.
                if (m_rx_srtt == 0) {
                    m_rx_srtt = urtt;
                    m_rx_rttvar = urtt / 2;
                } else {
                    uint32_t dev = urtt > m_rx_srtt ? urtt - m_rx_srtt : m_rx_srtt - urtt;
                    m_rx_rttvar = (3 * m_rx_rttvar + dev) / 4;
                    m_rx_srtt = (7 * m_rx_srtt + urtt) / 8;
                }
                uint32_t rto = m_rx_srtt + std::max<uint32_t>(1, 4 * m_rx_rttvar);
                m_rx_rto = std::max(kMinRto, std::min(kMaxRto, rto));
            }
        }

        m_snd_wnd = static_cast<uint32_t>(seg.wnd) << m_swnd_scale;

        uint32_t nAcked = seg.ack - m_snd_una;
        m_snd_una = seg.ack;
        // Stops the timer when all sent bytes are acknowledged; otherwise it restarts from this
        // ack for the rest.
        m_rto_base = (m_snd_una == m_snd_nxt) ? 0 : t;

        // Keeps the front of m_sbuf at m_snd_una, which the offsets passed to packet rely on.
        m_sbuf.ConsumeReadData(nAcked);
        // Drops fully acknowledged segments and trims a partly acknowledged one: 300 bytes off a
        // segment at 1000 with length 1000 leave 1300 with length 700.
        for (uint32_t nFree = nAcked; nFree > 0 && !m_slist.empty();) {
            SSegment& front = m_slist.front();
            if (nFree < front.len) {
                front.len -= nFree;
                front.seq += nFree;
                nFree = 0;
            } else {
                m_largest = std::max(m_largest, front.len);
                nFree -= front.len;
                m_slist.pop_front();
            }
        }

        if (m_dup_acks >= 3) {
            // Three or more duplicates mean fast recovery, which lasts until everything sent
            // before it began is acknowledged.
            if (m_snd_una >= m_recover) {
                // Recovery is over.
                uint32_t nInFlight = m_snd_nxt - m_snd_una;
                m_cwnd = std::min(m_ssthresh, nInFlight + m_mss);
                m_dup_acks = 0;
            } else {
                // A partial ack: the next hole is lost too.
                if (!transmit(m_slist.begin(), t)) {
                    closedown(ECONNABORTED);
                    return false;
                }
                // Deflates by the acknowledged bytes and adds one segment. The unsigned difference
                // may wrap, but the sum comes out right: 5000 with 2000 acknowledged and m_mss
                // 1000 gives 4000.
                m_cwnd += m_mss - std::min(nAcked, m_cwnd);
            }
        } else {
            m_dup_acks = 0;
            // Below m_ssthresh each ack adds a whole segment; above it, about one segment per
            // window: m_mss 1000 and m_cwnd 10000 add 100. The floor of 1 keeps growth from
            // rounding to nothing.
            if (m_cwnd < m_ssthresh)
                m_cwnd += m_mss;
            else
                m_cwnd += std::max<uint32_t>(1, m_mss * m_mss / m_cwnd);
        }
    } else if (seg.ack == m_snd_una) {
        // An ack below m_snd_una or beyond m_snd_nxt reaches neither branch, so it cannot change
        // the send window or the duplicate count.
        m_snd_wnd = static_cast<uint32_t>(seg.wnd) << m_swnd_scale;
        if (seg.len > 0) {
            // Data with an old ack says nothing about loss.
        } else if (m_snd_una != m_snd_nxt) {
            m_dup_acks += 1;
            if (m_dup_acks == 3) {
                // Fast retransmit, then fast recovery.
                if (!transmit(m_slist.begin(), t)) {
                    closedown(ECONNABORTED);
                    return false;
                }
                // Marks the end of recovery: later acks below this point are partial and trigger
                // another resend.
                m_recover = m_snd_nxt;
                uint32_t nInFlight = m_snd_nxt - m_snd_una;
                m_ssthresh = std::max(nInFlight / 2, 2 * m_mss);
                // The three duplicates show that three segments reached the peer, so the window is
                // inflated by them: 10000 in flight and m_mss 1000 give 5000 + 3000.
                m_cwnd = m_ssthresh + 3 * m_mss;
            } else if (m_dup_acks > 3) {
                m_cwnd += m_mss;
            }
        } else {
            m_dup_acks = 0;
        }
    }

    // A listener opens on the first segment that is not a connect message; a repeated connect
    // message only gets acknowledged.
    if (m_state == TCP_SYN_RECEIVED && !bConnect) {
        m_state = TCP_ESTABLISHED;
        adjustMTU();
        m_notify->OnTcpOpen(this);
        if (m_state == TCP_CLOSED) return false;
    }

    size_t snd_buffered = 0;
    m_sbuf.GetBuffered(&snd_buffered);
    // Waits for a fair amount of room before waking the writer: with the default sizes, below
    // (92160 + 61440) / 2 = 76800 bytes held.
    if (m_bWriteEnable && snd_buffered < (static_cast<size_t>(m_sbuf_len) + m_rbuf_len) / 2) {
        m_bWriteEnable = false;
        m_notify->OnTcpWriteable(this);
        if (m_state == TCP_CLOSED) return false;
    }

    // Chosen before the trimming below moves seg.seq, so a fully old segment still gets an
    // immediate ack.
    SendFlags sflags = sfNone;
    if (seg.seq != m_rcv_nxt)
        sflags = sfImmediateAck;  // out of order or old: tell the peer where we are
    else if (seg.len != 0)
        sflags = (m_ack_delay == 0) ? sfImmediateAck : sfDelayedAck;

    // Keep only what lies inside [RCV.NXT, RCV.NXT + free room).
    if (seg.seq < m_rcv_nxt) {
        // With m_rcv_nxt 1000, a segment at 900 of length 250 loses its first 100 bytes and
        // becomes 150 bytes at 1000.
        uint32_t nAdjust = m_rcv_nxt - seg.seq;
        if (nAdjust < seg.len) {
            seg.seq += nAdjust;
            seg.data += nAdjust;
            seg.len -= nAdjust;
        } else {
            seg.len = 0;
        }
    }
    size_t available_space = 0;
    m_rbuf.GetWriteRemaining(&available_space);
    if (seg.len > 0 && static_cast<size_t>(seg.seq - m_rcv_nxt) + seg.len > available_space) {
        // With 500 bytes free, 200 bytes starting 400 past m_rcv_nxt exceed the room by 100, so
        // the last 100 are cut.
        size_t nAdjust = static_cast<size_t>(seg.seq - m_rcv_nxt) + seg.len - available_space;
        if (nAdjust < seg.len)
            seg.len -= static_cast<uint32_t>(nAdjust);
        else
            seg.len = 0;
    }

    bool bIgnoreData = (seg.flags & kFlagCtl);
    bool bNewData = false;
    if (seg.len > 0) {
        if (bIgnoreData) {
            // Connect bytes take up sequence numbers but never enter m_rbuf, so Recv does not see
            // them.
            if (seg.seq == m_rcv_nxt) m_rcv_nxt += seg.len;
        } else {
            uint32_t nOffset = seg.seq - m_rcv_nxt;
            size_t written = 0;
            // Writes the bytes at their final place without making them readable;
            // ConsumeWriteBuffer does that once no gap lies before them.
            talk_base::StreamResult result = m_rbuf.WriteOffset(seg.data, seg.len, nOffset, &written);
            if (result == talk_base::SR_SUCCESS && written == seg.len) {
                if (seg.seq == m_rcv_nxt) {
                    m_rbuf.ConsumeWriteBuffer(seg.len);
                    m_rcv_nxt += seg.len;
                    m_rcv_wnd -= std::min(m_rcv_wnd, seg.len);
                    bNewData = true;

                    // Held ranges are sorted and may overlap, so only the part past m_rcv_nxt
                    // counts. After data up to 150 arrives, a held range at 150 of length 50 moves
                    // m_rcv_nxt to 200.
                    auto it = m_rlist.begin();
                    while (it != m_rlist.end() && it->seq <= m_rcv_nxt) {
                        if (it->seq + it->len > m_rcv_nxt) {
                            sflags = sfImmediateAck;  // a hole was filled
                            uint32_t nAdjust = it->seq + it->len - m_rcv_nxt;
                            m_rbuf.ConsumeWriteBuffer(nAdjust);
                            m_rcv_nxt += nAdjust;
                            m_rcv_wnd -= std::min(m_rcv_wnd, nAdjust);
                        }
                        it = m_rlist.erase(it);
                    }
                } else {
                    // The bytes already sit in m_rbuf; only their range is noted, in sequence
                    // order, which the merge above depends on.
                    auto it = m_rlist.begin();
                    while (it != m_rlist.end() && it->seq <= seg.seq) {
                        // A duplicate of a held range adds nothing to remember.
                        if (it->seq == seg.seq && it->len >= seg.len) break;
                        ++it;
                    }
                    if (it == m_rlist.end() || !(it->seq == seg.seq && it->len >= seg.len))
                        m_rlist.insert(it, RSegment{seg.seq, seg.len});
                }
            }
        }
    }

    attemptSend(sflags);

    if (bNewData && m_bReadEnable && m_state != TCP_CLOSED) {
        // Cleared before the callback, because a Recv inside it that drains the buffer arms the
        // flag again.
        m_bReadEnable = false;
        m_notify->OnTcpReadable(this);
    }
    return true;
}

// Sends the start of one queued segment, at most m_mss bytes, and updates the counters. False
// means the try limit, a failed write or no smaller size left; the segment then keeps its try
// count.
bool PseudoTcp::transmit(const SList::iterator& seg, uint32_t now)
{
    if (seg == m_slist.end()) return false;
    if (seg->xmit >= ((m_state == TCP_ESTABLISHED) ? kMaxXmitEstablished : kMaxXmitConnecting)) return false;

    uint32_t nTransmit = std::min(seg->len, m_mss);
    for (;;) {
        uint32_t seq = seg->seq;
        uint8_t flags = seg->bCtrl ? kFlagCtl : 0;
        IPseudoTcpNotify::WriteResult wres = packet(seq, flags, seg->seq - m_snd_una, nTransmit);
        if (wres == IPseudoTcpNotify::WR_SUCCESS) break;
        if (wres == IPseudoTcpNotify::WR_FAIL) return false;

        // Too large for the path: step the segment size down.
        for (;;) {
            if (m_msslevel + 1 >= kMtuStepCount) return false;
            ++m_msslevel;
            // From the 1492 step the next is 1006, giving 890 bytes. Steps go on until the size is
            // really below the one refused, or the same datagram would be tried again.
            m_mss = kPacketMaximums[m_msslevel] - kPacketOverhead;
            m_cwnd = 2 * m_mss;
            if (m_mss < nTransmit) break;
        }
        nTransmit = m_mss;
    }

    if (nTransmit < seg->len) {
        // The remainder inherits the try count, so it stays on the same side of m_snd_nxt: already
        // counted if sent before, not yet counted if new.
        m_slist.insert(std::next(seg), SSegment{seg->seq + nTransmit, seg->len - nTransmit, seg->xmit, seg->bCtrl});
        seg->len = nTransmit;
    }

    // m_snd_nxt moves only on a first send; a resend covers numbers it has already passed.
    if (seg->xmit == 0)
        m_snd_nxt += seg->len;
    else
        ++m_retransmits;
    seg->xmit += 1;

    // A running timer is left alone, so it keeps timing the oldest unacknowledged data.
    if (m_rto_base == 0) m_rto_base = now;
    return true;
}

// Sends new data for as long as the windows allow. sflags asks for an ack, which rides on a data
// segment if one goes out.
void PseudoTcp::attemptSend(SendFlags sflags)
{
    uint32_t t = now();
    // After a pause longer than the retransmission timeout the old window says little about the
    // path, so sending restarts with one segment.
    if (talk_base::TimeDiff(t, m_lastsend) > static_cast<int32_t>(m_rx_rto)) m_cwnd = m_mss;

    for (;;) {
        uint32_t cwnd = m_cwnd;
        if (m_dup_acks == 1 || m_dup_acks == 2) cwnd += m_dup_acks * m_mss;  // limited transmit
        uint32_t nWindow = std::min(m_snd_wnd, cwnd);
        uint32_t nInFlight = m_snd_nxt - m_snd_una;
        uint32_t nUseable = (nInFlight < nWindow) ? (nWindow - nInFlight) : 0;

        size_t snd_buffered = 0;
        m_sbuf.GetBuffered(&snd_buffered);
        // m_sbuf also holds sent bytes awaiting an ack; taking off those in flight leaves what is
        // new.
        uint32_t unsent = snd_buffered > nInFlight ? static_cast<uint32_t>(snd_buffered - nInFlight) : 0;
        uint32_t nAvailable = std::min(unsent, m_mss);

        // With a window of 1000, 200 usable bytes send nothing because 800 < 1000, while 300
        // usable bytes send 300.
        if (nAvailable > nUseable) {
            // Avoid silly windows: wait for a quarter of the window to open.
            nAvailable = (nUseable * 4 < nWindow) ? 0 : nUseable;
        }

        if (nAvailable == 0) {
            if (sflags == sfNone) return;
            // A second delayed request while one is pending sends the ack at once, so two in-order
            // segments share one. A first request only starts the timer that NotifyClock checks.
            if (sflags == sfImmediateAck || m_t_ack)
                packet(m_snd_nxt, 0, 0, 0);
            else
                m_t_ack = now();
            return;
        }

        // Nagle: while data is in flight, send only full segments.
        if (m_use_nagling && m_snd_nxt > m_snd_una && nAvailable < m_mss) return;

        // Sent segments lie ahead of unsent ones in the list, so the first with no tries is the
        // next in sequence.
        auto it = m_slist.begin();
        while (it != m_slist.end() && it->xmit > 0) ++it;
        if (it == m_slist.end()) return;

        if (it->len > nAvailable) {
            m_slist.insert(std::next(it), SSegment{it->seq + nAvailable, it->len - nAvailable, 0, it->bCtrl});
            it->len = nAvailable;
        }

        if (!transmit(it, t)) return;
        sflags = sfNone;
    }
}

// The state changes before the callback, so the owner already sees TCP_CLOSED there. No datagram
// is sent to tell the peer.
void PseudoTcp::closedown(uint32_t err)
{
    m_state = TCP_CLOSED;
    m_notify->OnTcpClosed(this, err);
}

void PseudoTcp::adjustMTU()
{
    // An advice below the smallest step would leave no room for data.
    m_mtu_advise = std::max(m_mtu_advise, kMinPacket);
    // Finds where transmit starts stepping down, while m_mss comes from the advice itself. An
    // advice of 1492 stops at that step and gives 1492 - 116 = 1376.
    for (m_msslevel = 0; m_msslevel + 1 < kMtuStepCount; ++m_msslevel)
        if (kPacketMaximums[m_msslevel] <= m_mtu_advise) break;
    m_mss = m_mtu_advise - kPacketOverhead;
    m_ssthresh = std::max(m_ssthresh, 2 * m_mss);
    m_cwnd = std::max(m_cwnd, m_mss);
}

// The message takes the first four sequence numbers of each direction, so user data starts at 4.
// It alone tells the peer the shift, so the receive buffer must be sized before this runs.
void PseudoTcp::queueConnectMessage()
{
    const char msg[4] = {static_cast<char>(kCtlConnect), static_cast<char>(kOptWndScale), 1,
                         static_cast<char>(m_rwnd_scale)};
    // The peer's window is still unknown; this lets out exactly the connect message.
    m_snd_wnd = sizeof msg;
    queue(msg, sizeof msg, true);
}

// Walks kind, length, value entries after the connect byte. For 3, 1, 2 it reads kind 3 and length
// 1, applies a shift of 2 and ends at position 3.
void PseudoTcp::parseOptions(const char* data, uint32_t len)
{
    bool saw_scale = false;
    uint32_t pos = 0;
    while (pos < len) {
        uint8_t kind = static_cast<uint8_t>(data[pos++]);
        if (kind == 0) break;  // end of the list
        if (kind == 1) continue;  // no-op
        if (pos >= len) break;
        uint8_t opt_len = static_cast<uint8_t>(data[pos++]);
        // pos never exceeds len here, so the subtraction cannot wrap.
        if (len - pos < opt_len) break;  // truncated: stop at once
        if (kind == kOptWndScale && opt_len == 1) {
            applyWindowScale(static_cast<uint8_t>(data[pos]));
            saw_scale = true;
        }
        pos += opt_len;
    }
    if (!saw_scale && m_rwnd_scale > 0) {
        // The peer cannot scale: fall back to a window that fits 16 bits.
        resizeReceiveBuffer(kDefaultRcvBuf);
        m_swnd_scale = 0;
    }
}

void PseudoTcp::resizeSendBuffer(uint32_t new_size)
{
    if (m_sbuf.SetCapacity(new_size)) m_sbuf_len = new_size;
}

// Finds the smallest shift that brings the size within 16 bits: 200001 halves to 100000, then
// 50000, so the shift is 2.
void PseudoTcp::resizeReceiveBuffer(uint32_t new_size)
{
    uint8_t scale_factor = 0;
    for (uint32_t s = new_size; s > 65535; s >>= 1) ++scale_factor;
    // Clears the bits the shift would lose, so the size can be announced exactly: 200001 becomes
    // 200000.
    new_size = (new_size >> scale_factor) << scale_factor;
    if (!m_rbuf.SetCapacity(new_size)) return;
    m_rwnd_scale = scale_factor;
    m_rbuf_len = new_size;
    m_ssthresh = new_size;
    size_t available_space = 0;
    m_rbuf.GetWriteRemaining(&available_space);
    m_rcv_wnd = static_cast<uint32_t>(available_space);
}

}  // namespace cricket
