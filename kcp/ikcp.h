// The stream engine of the reliable-UDP connections: an ARQ protocol with
// selective acknowledgement, RTT-driven retransmission, fast resend, flow and
// congestion windows and window probing. Segment header of 20 bytes
// (little-endian): command, fragment count, window, timestamp, number,
// received-below, length. There is no conversation number: a connection
// already tells its streams apart.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

enum : uint32_t {
    IKCP_CMD_PUSH = 81,
    IKCP_CMD_ACK = 82,
    IKCP_CMD_WASK = 83,
    IKCP_CMD_WINS = 84,
    IKCP_OVERHEAD = 20,
    IKCP_ASK_SEND = 1,
    IKCP_ASK_TELL = 2,
    IKCP_PROBE_INIT = 5000,
    IKCP_PROBE_LIMIT = 120000,
    IKCP_WND_RCV = 128,
};

struct IKCPSEG {
    uint32_t cmd = 0;
    uint32_t frg = 0;
    uint32_t wnd = 0;
    uint32_t ts = 0;
    uint32_t sn = 0;
    uint32_t una = 0;
    uint32_t resendts = 0;
    uint32_t rto = 0;
    uint32_t fastack = 0;
    uint32_t xmit = 0;
    std::string data;
};

struct IKCPCB;
typedef IKCPCB ikcpcb;
typedef int (*ikcp_output_fn)(const char* buf, int len, ikcpcb* kcp, void* user);

struct IKCPCB {
    uint32_t mtu = 1400, mss = 1380, state = 0;
    uint32_t snd_una = 0, snd_nxt = 0, rcv_nxt = 0;
    uint32_t ssthresh = 2;
    int32_t rx_rttval = 0, rx_srtt = 0, rx_rto = 200, rx_minrto = 100;
    uint32_t snd_wnd = 32, rcv_wnd = 128, rmt_wnd = 128, cwnd = 0, probe = 0;
    uint32_t current = 0, interval = 100, ts_flush = 100, xmit = 0;
    uint32_t nodelay = 0, updated = 0;
    uint32_t ts_probe = 0, probe_wait = 0;
    uint32_t dead_link = 20, incr = 0;
    std::deque<IKCPSEG> snd_queue, rcv_queue, snd_buf, rcv_buf;
    std::vector<std::pair<uint32_t, uint32_t>> acklist;  // (number, timestamp)
    void* user = nullptr;
    std::vector<char> buffer;
    uint32_t fastresend = 0;
    int nocwnd = 0, stream = 0;
    ikcp_output_fn output = nullptr;
};

ikcpcb* ikcp_create(void* user);
void ikcp_release(ikcpcb* kcp);
void ikcp_setoutput(ikcpcb* kcp, ikcp_output_fn output);
// Next whole message into buffer: its length; -1 none, -3 buffer too small.
int ikcp_recv(ikcpcb* kcp, char* buffer, int len);
// 0; -1 negative length, -2 more than 127 segments at once.
int ikcp_send(ikcpcb* kcp, const char* buffer, int len);
void ikcp_update(ikcpcb* kcp, uint32_t current);
uint32_t ikcp_check(const ikcpcb* kcp, uint32_t current);
// One output packet of the peer: 0; -1 shorter than a header, -2 a length
// beyond the bytes, -3 an unknown command.
int ikcp_input(ikcpcb* kcp, const char* data, long size);
void ikcp_flush(ikcpcb* kcp);
int ikcp_peeksize(const ikcpcb* kcp);
int ikcp_setmtu(ikcpcb* kcp, int mtu);
int ikcp_wndsize(ikcpcb* kcp, int sndwnd, int rcvwnd);
int ikcp_waitsnd(const ikcpcb* kcp);
int ikcp_nodelay(ikcpcb* kcp, int nodelay, int interval, int resend, int nc);
