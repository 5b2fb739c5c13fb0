// A scripted ICMP socket: it keeps what is sent, and each read takes the
// next scripted answer, which may be built from the last message sent (to
// echo its identifier). An empty script reads as a time-out.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/icmp/icmp_socket.h"

namespace zv::platform {

class FakeIcmpSocket : public IIcmpSocket {
public:
    struct Sent {
        uint32_t to_be;
        std::vector<uint8_t> data;
    };
    // Given the last message sent, the IPv4 packet to read and its sender.
    using Answer = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& sent, uint32_t* from_be)>;

    struct Script {
        bool refuse_open = false;
        std::vector<Answer> answers;
        // What every socket made from this script did, for the test to read.
        std::mutex mu;
        std::vector<Sent> sent;
        int ttl = 0;
        int timeout_ms = 0;
        int opened = 0;
    };

    explicit FakeIcmpSocket(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    bool Open() override
    {
        std::lock_guard<std::mutex> g(script_->mu);
        if (script_->refuse_open) return false;
        ++script_->opened;
        handle_.store(1000 + script_->opened);
        answers_.assign(script_->answers.begin(), script_->answers.end());
        return true;
    }
    bool SetReceiveTimeout(int ms) override
    {
        std::lock_guard<std::mutex> g(script_->mu);
        script_->timeout_ms = ms;
        return true;
    }
    bool SetTtl(int ttl) override
    {
        std::lock_guard<std::mutex> g(script_->mu);
        script_->ttl = ttl;
        return true;
    }
    bool SendTo(uint32_t to_be, const void* data, size_t length) override
    {
        std::lock_guard<std::mutex> g(script_->mu);
        const auto* p = static_cast<const uint8_t*>(data);
        script_->sent.push_back({to_be, std::vector<uint8_t>(p, p + length)});
        return !shut_.load();
    }
    long ReceiveFrom(void* buffer, size_t capacity, uint32_t* from_be) override
    {
        std::lock_guard<std::mutex> g(script_->mu);
        if (shut_.load() || answers_.empty() || script_->sent.empty()) return -1;
        Answer next = std::move(answers_.front());
        answers_.pop_front();
        uint32_t from = 0;
        std::vector<uint8_t> packet = next(script_->sent.back().data, &from);
        if (from_be) *from_be = from;
        const size_t n = packet.size() < capacity ? packet.size() : capacity;
        std::copy(packet.begin(), packet.begin() + static_cast<long>(n), static_cast<uint8_t*>(buffer));
        return static_cast<long>(n);
    }
    // A scripted answer is ready at once; an empty script times out at once.
    int Poll(int) override
    {
        std::lock_guard<std::mutex> g(script_->mu);
        if (shut_.load()) return -1;
        return answers_.empty() || script_->sent.empty() ? 0 : 1;
    }
    long Receive(void* buffer, size_t capacity, IcmpReceipt* receipt) override
    {
        uint32_t from = 0;
        const long n = ReceiveFrom(buffer, capacity, &from);
        if (n > 0 && receipt) *receipt = IcmpReceipt{from, false, 0, 0};
        return n < 0 ? 0 : n;
    }
    void Shut() override { shut_.store(true); }
    int handle() const override { return handle_.load(); }

private:
    std::shared_ptr<Script> script_;
    std::deque<Answer> answers_;
    std::atomic<bool> shut_{false};
    std::atomic<int> handle_{-1};
};

}  // namespace zv::platform
