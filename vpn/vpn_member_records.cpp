/*
 * Stamps a new traffic record's creation and mark times from one clock reading.
 */
#include "vpn/vpn_member_records.h"

#include <sys/time.h>

MbrTraffic::MbrTraffic()
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    create_usec = mark_usec = now.tv_usec;
    create_sec = mark_sec = now.tv_sec;
}
