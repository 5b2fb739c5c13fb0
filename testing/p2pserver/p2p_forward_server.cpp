/*
 * Accepts logins over a UDP stack, gives each client an index and passes messages between clients
 * by that index. OnRecieve checks the framing and hands the message to OnLogin or OnForward.
 * `index_of_` (connection key to index) and `key_of_` (index to key) mirror each other under `mu_`
 * and must change together. Tests steer it through refusals, a silent mode and restarts, and read
 * the outcome from counters, the login list and a file of JSON lines. File writes and sends are
 * made after `mu_` is released.
 */
#include "testing/p2pserver/p2p_forward_server.h"

#include <arpa/inet.h>

#include <cstring>
#include <fstream>

#include "netlibs/kwstream/zovo_msg_head.h"

namespace zv_test {
namespace {

using H = _ZOVO_MSG_HEAD;
// Offsets in the body: address at 0, port at 4, key length at 8; the key starts at 12.
constexpr size_t kLoginFixed = 12;    // local address, port, constant, key length
constexpr size_t kForwardFixed = 16;  // indexes, payload length, flags, member id
// Result at 0, IPv4 address at 4, port at 8, forward flag at 10, index at 12; the remaining bytes
// stay zero.
constexpr size_t kLoginResBody = 24;  // what a reply carries before the IPv6 text

std::string Endpoint(const talk_base::IPAddress& ip, uint16_t port)
{
    if (ip.family() == AF_INET6) return "[" + ip.ToString() + "]:" + std::to_string(port);
    return ip.ToString() + ":" + std::to_string(port);
}

std::string JsonText(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

P2PForwardServer::P2PForwardServer(talk_base::SocketServer* ss) : CUdpStack(ss)
{
    // Messages are handled where they are read: a forward goes on from the
    // socket thread in the same wake-up, with no hand-over to a thread of
    // its own on the way (the handlers only take the server's own lock and
    // send).
    SetUserThreadEnabled(false);
}

P2PForwardServer::~P2PForwardServer() { Stop(); }

// Takes an address literal, not a host name. Address, port and record path are stored before the
// bind, and Restart uses them again. `error` must not be null, as each failure writes to it.
bool P2PForwardServer::Start(const std::string& ip, uint16_t port, const std::string& record_path, std::string* error)
{
    talk_base::IPAddress addr;
    if (!talk_base::IPFromString(ip, &addr)) {
        *error = "not an IP address: '" + ip + "'";
        return false;
    }
    ip_ = ip;
    record_path_ = record_path;
    port_ = port;
    if (Open(port_, talk_base::SocketAddress(addr, 0), 1) != 0) {
        *error = "cannot bind " + Endpoint(addr, port);
        return false;
    }
    return true;
}

void P2PForwardServer::Stop()
{
    // Closed without holding `mu_`, which the handlers take themselves. Only the two maps are
    // emptied afterwards: `next_index_` runs on, so after a restart a client gets a fresh index,
    // and a forward to an old one is answered as unknown.
    Close();
    std::lock_guard<std::mutex> lock(mu_);
    index_of_.clear();
    key_of_.clear();
}

// Copies the keys under the lock and disconnects after releasing it: OnDisconnect locks `mu_`,
// which is not recursive, and erases from the map walked here. Only clients that hold an index are
// reached.
void P2PForwardServer::DropClients()
{
    std::vector<SOCK_INDEX2> keys;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& [index, key] : key_of_) keys.push_back(key);
    }
    for (const SOCK_INDEX2& key : keys) Disconnect(key);
}

bool P2PForwardServer::Restart(std::string* error)
{
    const uint16_t port = port_;
    // The clients hear of it at once, not at their idle time-out.
    DropClients();
    Stop();
    return Start(ip_, port, record_path_, error);
}

std::string P2PForwardServer::authority() const
{
    talk_base::IPAddress addr;
    talk_base::IPFromString(ip_, &addr);
    return Endpoint(addr, port_);
}

// The count covers the next logins from any clients, not one client's: with 2, the next two are
// refused whoever sends them. A code of 0 uses up the count but lets the logins pass.
void P2PForwardServer::RefuseNext(uint32_t code, int count)
{
    std::lock_guard<std::mutex> lock(mu_);
    refuse_code_ = code;
    refuse_count_ = count;
}

std::vector<P2PForwardServer::Login> P2PForwardServer::logins() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return logins_;
}

size_t P2PForwardServer::clients() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return key_of_.size();
}

void P2PForwardServer::Record(const std::string& line)
{
    if (record_path_.empty()) return;
    // The stream is a temporary that is flushed and closed at the end of this statement, so a
    // reader can find the line as soon as Record returns.
    std::ofstream(record_path_, std::ios::app) << line << "\n";
}

void P2PForwardServer::OnConnectOK(CSockItem* item, int incoming)
{
    if (!incoming) return;
    Record("{\"event\":\"connected\",\"from\":\"" + Endpoint(item->key.ip, item->peer_port) + "\"}");
}

void P2PForwardServer::OnDisconnect(CSockItem* item, int reason)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = index_of_.find(item->key);
        // A connection that never got an index has no entry; its end is still recorded below.
        if (it != index_of_.end()) {
            key_of_.erase(it->second);
            index_of_.erase(it);
        }
    }
    Record("{\"event\":\"disconnected\",\"from\":\"" + Endpoint(item->key.ip, item->peer_port) +
           "\",\"reason\":" + std::to_string(reason) + "}");
}

void P2PForwardServer::OnRecieve(CSockItem* item, const char* data, int length)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data);
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    // One message per unit, its length as the header says.
    if (n < H::kSize || H::TotalLength(p) != n) {
        ++malformed_;
        return;
    }
    switch (H::Type(p)) {
    case kLoginReq: OnLogin(item, p + H::kSize, n - H::kSize); break;
    // Gets the whole message, header included, because it is sent on unchanged; OnLogin needs only
    // the body.
    case kForward: OnForward(item, p, n); break;
    default: ++malformed_; break;
    }
}

void P2PForwardServer::OnLogin(CSockItem* item, const uint8_t* body, size_t n)
{
    // The extra byte is the zero that ends the key, present even when the key is empty, so the
    // shortest body has 13 bytes.
    if (n < kLoginFixed + 1) {
        ++malformed_;
        return;
    }
    const uint32_t key_length = H::Get32(body, 8);
    // The check above keeps the subtraction from wrapping, and a huge key length is simply
    // refused. With n = 20 the key may have up to 7 bytes; with 4, the zero sits at offset 16 and
    // the 3 bytes from 17 on are the parameters.
    if (key_length > n - kLoginFixed - 1 || body[kLoginFixed + key_length] != 0) {
        ++malformed_;
        return;
    }
    Login login;
    login.from = Endpoint(item->key.ip, item->peer_port);
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, body, ip, sizeof ip);
    login.local_ip = ip;
    login.local_port = H::Get16(body, 4);
    login.key_length = key_length;
    login.params.assign(reinterpret_cast<const char*>(body + kLoginFixed + key_length + 1),
                        n - kLoginFixed - key_length - 1);
    uint32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (refuse_count_ > 0) {
            --refuse_count_;
            result = refuse_code_;
        }
        // A refused or silent login is given no index here, though it still enters the login list
        // and the record.
        if (result == 0 && !silent_) {
            // A client that logs in again keeps its index.
            auto it = index_of_.find(item->key);
            if (it == index_of_.end()) {
                it = index_of_.emplace(item->key, next_index_++).first;
                key_of_[it->second] = item->key;
            }
            login.index = it->second;
        }
        logins_.push_back(login);
    }
    // The key itself is never recorded.
    Record("{\"type\":\"0x60001\",\"from\":\"" + login.from + "\",\"local\":\"" + login.local_ip + ":" +
           std::to_string(login.local_port) + "\",\"key_length\":" + std::to_string(key_length) + ",\"params\":\"" +
           JsonText(login.params) + "\",\"result\":" + std::to_string(result) +
           (silent_ && result == 0 ? ",\"silent\":true" : "") + ",\"index\":" + std::to_string(login.index) + "}");
    // Silence withholds only the reply to an accepted login; a refusal is answered even in silent
    // mode.
    if (silent_ && result == 0) return;

    const bool v6 = item->key.ip.family() == AF_INET6;
    // An IPv6 address travels as text after the fixed part, without a closing zero, so its length
    // follows from the header's total. The IPv4 address and port fields then stay zero.
    std::string text = v6 ? item->key.ip.ToString() : "";
    std::vector<uint8_t> m(H::kSize + kLoginResBody + text.size(), 0);
    H::Write(m.data(), kLoginRes, static_cast<uint32_t>(m.size()));
    uint8_t* b = m.data() + H::kSize;
    H::Put32(b, 0, result);
    if (!v6) {
        const uint32_t ip_be = htonl(item->key.ip.v4AddressAsHostOrderInteger());
        std::memcpy(b + 4, &ip_be, 4);
        H::Put16(b, 8, item->peer_port);
    }
    b[10] = forward_ ? 1 : 0;
    H::Put32(b, 12, login.index);
    std::memcpy(b + kLoginResBody, text.data(), text.size());
    // Unacknowledged: an acknowledged send keeps the buffer until its report.
    SendTo(reinterpret_cast<const char*>(m.data()), static_cast<int>(m.size()), item->key, nullptr, false);
}

std::map<uint32_t, uint64_t> P2PForwardServer::forwards_by_receiver() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return forwards_to_;
}

// Writes a line only for receivers whose total changed since the last call. A receiver seen for
// the first time starts from 0, so totals of 3, 3 and 5 on successive calls give two lines, 3 and
// 5.
void P2PForwardServer::RecordForwardTotals()
{
    std::vector<std::pair<uint32_t, uint64_t>> changed;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& [to, total] : forwards_to_) {
            uint64_t& seen = recorded_totals_[to];
            if (seen == total) continue;
            seen = total;
            changed.emplace_back(to, total);
        }
    }
    for (const auto& [to, total] : changed)
        Record("{\"event\":\"forwards\",\"to\":" + std::to_string(to) + ",\"total\":" + std::to_string(total) + "}");
}

void P2PForwardServer::OnForward(CSockItem* item, const uint8_t* msg, size_t n)
{
    const uint8_t* body = msg + H::kSize;
    const size_t len = n - H::kSize;
    if (len < kForwardFixed) {
        ++malformed_;
        return;
    }
    const uint16_t payload = H::Get16(body, 8);
    // The length must match exactly: a payload of 100 needs a body of 116 bytes. Empty payloads
    // count as malformed.
    if (payload == 0 || len != kForwardFixed + payload) {
        ++malformed_;
        return;
    }
    const uint32_t to = H::Get32(body, 4);
    SOCK_INDEX2 target;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = key_of_.find(to);
        if (it != key_of_.end()) {
            // The key is copied so that the send can run without the lock, even if the client is
            // removed from the maps meanwhile.
            target = it->second;
            known = true;
            ++forwards_to_[to];
        }
    }
    if (!known) {
        ++unknown_;
        std::vector<uint8_t> r(H::kSize + kForwardFixed, 0);
        H::Write(r.data(), kForwardRes, static_cast<uint32_t>(r.size()));
        // The reply returns the fixed part only, so the sender can tell by its indexes which
        // forward failed. The payload length field keeps its old value although no payload
        // follows; byte 10 is set to 1.
        std::memcpy(r.data() + H::kSize, body, kForwardFixed);
        r[H::kSize + 10] = 1;
        SendTo(reinterpret_cast<const char*>(r.data()), static_cast<int>(r.size()), item->key, nullptr, false);
        return;
    }
    ++forwards_;
    // Passed on as it came, with the sender's own word 0.
    SendTo(reinterpret_cast<const char*>(msg), static_cast<int>(n), target, nullptr, false);
}

}  // namespace zv_test
