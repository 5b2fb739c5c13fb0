// The decision at the heart of the binary framing: given what a message
// buffer holds after a read, whether the message is complete, must be read
// further (and by how much the buffer grows), or breaks the framing.
#pragma once

#include <atomic>
#include <cstdint>

#include "netlibs/kwstream/zovo_msg_head.h"

namespace kwstream {

// Reason code of a stream whose framing broke: a message shorter than its
// header, a length field below the header size, a header that fails the
// check, or a length above the limit.
constexpr uint32_t kFramingError = 0xE034;

// Largest total length of one framed message unless a setting says otherwise.
constexpr uint64_t kDefaultMaxMessageLength = 16ull * 1024 * 1024;

// The process-wide limit new framing handlers start with (a setting).
void SetDefaultMaxMessageLength(uint64_t bytes);
uint64_t GetDefaultMaxMessageLength();

struct FrameStep {
    enum Kind {
        kComplete,    // the buffer holds the whole message
        kReadMore,    // grow the buffer to `grow_to` (when above its capacity), then read `read` bytes
        kDisconnect,  // the framing broke: close the stream with `code`
    };
    Kind kind = kComplete;
    uint32_t code = 0;
    uint64_t grow_to = 0;
    uint64_t read = 0;
    // Why a kDisconnect happened, for the log line.
    enum Why { kNone, kShort, kBadHeader, kLengthBelowHeader, kTooLong } why = kNone;
};

// `data` holds `used` bytes of a message (header first) in a buffer of
// `capacity` bytes. `growth` limits how much the buffer grows per step.
template <class Head = _ZOVO_MSG_HEAD>
FrameStep NextFrameStep(const void* data, uint64_t used, uint64_t capacity, bool checked, uint64_t max_total,
                        uint64_t growth)
{
    FrameStep s;
    auto broke = [&](FrameStep::Why why) {
        s.kind = FrameStep::kDisconnect;
        s.code = kFramingError;
        s.why = why;
        return s;
    };
    if (used < Head::kSize) return broke(FrameStep::kShort);
    // A header that fails the check says nothing trustworthy about where the
    // next message starts, so skipping it would desynchronise the stream.
    if (checked && !Head::Checked(data)) return broke(FrameStep::kBadHeader);
    const uint64_t total = Head::TotalLength(data);
    if (total < Head::kSize) return broke(FrameStep::kLengthBelowHeader);
    if (total > max_total) return broke(FrameStep::kTooLong);
    if (used >= total) return s;  // complete
    const uint64_t remaining = total - used;
    const uint64_t room = capacity > used ? capacity - used : 0;
    s.kind = FrameStep::kReadMore;
    if (room < remaining) {
        const uint64_t target = used + (growth && remaining > growth ? growth : remaining);
        s.grow_to = target > capacity ? target : capacity;
        s.read = s.grow_to - used;
    } else {
        s.grow_to = capacity;
        s.read = remaining;
    }
    return s;
}

}  // namespace kwstream
