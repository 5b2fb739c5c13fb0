// One rtnetlink request at a time with the kernel's acknowledgement: the link
// and address changes of the virtual interface (and later routes). Each
// request is built in a small message, sent, and answered by 0 or an error.
#pragma once

#include <linux/netlink.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace zv::platform {

// A netlink message under construction: the header, one fixed body, then
// attributes, each padded as netlink requires.
class NetlinkMessage {
public:
    NetlinkMessage(uint16_t type, uint16_t flags);

    // Appends the fixed body of the message (ifinfomsg, ifaddrmsg, ...).
    template <class Body>
    Body& AddBody(const Body& body)
    {
        const size_t at = Append(&body, sizeof body);
        return *reinterpret_cast<Body*>(bytes_.data() + at);
    }
    void AddAttr(uint16_t type, const void* data, size_t len);
    template <class V>
    void AddAttr(uint16_t type, const V& value)
    {
        AddAttr(type, &value, sizeof value);
    }

    nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(bytes_.data()); }
    size_t size() const { return bytes_.size(); }

private:
    size_t Append(const void* data, size_t len);
    std::vector<uint8_t> bytes_;
};

class RtNetlink {
public:
    RtNetlink();
    ~RtNetlink();
    RtNetlink(const RtNetlink&) = delete;
    RtNetlink& operator=(const RtNetlink&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Sends `msg` asking for an acknowledgement and waits for it (at most
    // `timeout_ms`). 0 on success, else a positive errno.
    int Request(NetlinkMessage& msg, int timeout_ms = 2000);
    // Sends `msg` as a dump request and hands each answer message to `each`
    // until the kernel's end of the dump (at most `timeout_ms` in all). 0 on
    // success, else a positive errno.
    int Dump(NetlinkMessage& msg, const std::function<void(const nlmsghdr&)>& each, int timeout_ms = 2000);

private:
    int Send(NetlinkMessage& msg, uint16_t flags);
    // Reads answers to the request numbered `seq` until `handle` says it is
    // done (its answer >= 0 ends the wait with that answer).
    int Receive(uint32_t seq, int timeout_ms, const std::function<int(const nlmsghdr&)>& handle);

    int fd_ = -1;
    uint32_t seq_ = 0;
};

}  // namespace zv::platform
