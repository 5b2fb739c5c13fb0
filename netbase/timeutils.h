// The network base's 32-bit millisecond clock. It wraps about every 49.7 days,
// so times are only ever compared through a signed 32-bit difference.
#pragma once

#include <cstdint>

namespace talk_base {

uint32_t Time();
uint32_t TimeAfter(int32_t elapsed);
bool TimeIsBetween(uint32_t earlier, uint32_t middle, uint32_t later);
bool TimeIsLaterOrEqual(uint32_t earlier, uint32_t later);
bool TimeIsLater(uint32_t earlier, uint32_t later);
inline uint32_t TimeMax(uint32_t t1, uint32_t t2) { return TimeIsLaterOrEqual(t1, t2) ? t2 : t1; }
inline uint32_t TimeMin(uint32_t t1, uint32_t t2) { return TimeIsLaterOrEqual(t1, t2) ? t1 : t2; }
int32_t TimeDiff(uint32_t later, uint32_t earlier);
inline int32_t TimeSince(uint32_t earlier) { return TimeDiff(Time(), earlier); }
inline int32_t TimeUntil(uint32_t later) { return TimeDiff(later, Time()); }

}  // namespace talk_base
