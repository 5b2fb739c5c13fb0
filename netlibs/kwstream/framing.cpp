/*
 * Holds the default message length limit in one atomic and raises a lower setting to the header
 * size, since no valid message is shorter than its header.
 */
#include "netlibs/kwstream/framing.h"

namespace kwstream {

namespace {
std::atomic<uint64_t> g_max_message_length{kDefaultMaxMessageLength};
}

void SetDefaultMaxMessageLength(uint64_t bytes)
{
    g_max_message_length.store(bytes < _ZOVO_MSG_HEAD::kSize ? _ZOVO_MSG_HEAD::kSize : bytes,
                               std::memory_order_relaxed);
}

uint64_t GetDefaultMaxMessageLength()
{
    return g_max_message_length.load(std::memory_order_relaxed);
}

}  // namespace kwstream
