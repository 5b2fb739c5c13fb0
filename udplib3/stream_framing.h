// Messages over one of a connection's byte streams (the KCP and pseudo-TCP
// carriages): each message is a 32-bit length and then its bytes. A send
// keeps the caller's buffer and tag until the whole frame has left, and the
// reader cuts the received stream back into messages.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "udplib3/udp_datagram.h"

struct FramedSend {
    void* tag = nullptr;
    const char* data = nullptr;  // the caller's buffer, returned in OnSendOk
    std::string framed;          // length prefix + bytes
};

inline FramedSend FrameMessage(const char* data, size_t length, void* tag)
{
    FramedSend item;
    item.tag = tag;
    item.data = data;
    item.framed.resize(4 + length);
    udpwire::Put32(reinterpret_cast<uint8_t*>(item.framed.data()), static_cast<uint32_t>(length));
    if (length) std::memcpy(item.framed.data() + 4, data, length);
    return item;
}

// The sends not yet reported, for a connection that ends.
inline void TakeUnfinishedSends(std::deque<FramedSend>* items, std::vector<std::pair<void*, const char*>>* out)
{
    for (const FramedSend& item : *items) out->emplace_back(item.tag, item.data);
    items->clear();
}

class FramedStreamReader {
public:
    // Appends received bytes and hands each whole message to deliver(std::string).
    // Returns 0, or a length over udpwire::kMaxMessage: no sender makes such a message,
    // so the stream is out of step and the caller ends it.
    template <class Deliver>
    uint32_t Feed(const char* bytes, size_t length, Deliver&& deliver)
    {
        buf_.append(bytes, length);
        while (buf_.size() - head_ >= 4) {
            const uint32_t n = udpwire::Get32(reinterpret_cast<const uint8_t*>(buf_.data() + head_));
            if (n > udpwire::kMaxMessage) return n;
            if (buf_.size() - head_ < 4 + size_t{n}) break;
            deliver(buf_.substr(head_ + 4, n));
            head_ += 4 + size_t{n};
        }
        if (head_ == buf_.size()) {
            buf_.clear();
            // A big message's room is given back once it has been read.
            if (buf_.capacity() > kKeptRoom) buf_.shrink_to_fit();
            head_ = 0;
        } else if (head_ > kKeptRoom) {
            buf_.erase(0, head_);
            head_ = 0;
        }
        return 0;
    }

private:
    static constexpr size_t kKeptRoom = size_t{1} << 20;
    std::string buf_;
    size_t head_ = 0;
};
