// A process-wide generation count per descriptor number. A number closed
// through CloseWatchedSocket moves to its next generation before the kernel
// may hand it out again, so a watch armed for the old socket is told apart
// from one armed for a newcomer that got the same number, whichever reactor
// holds either of them.
#pragma once

#include <cstdint>

// The current generation of `fd` (0 for numbers beyond the table, which are
// never stamped and so never told apart).
uint32_t SocketGeneration(int fd);
// Moves `fd` to its next generation: every watch armed on it so far is stale.
void RetireSocketGeneration(int fd);
// Retires the number's watches, then closes it. -1 is ignored. An owner that
// also removes its queued watches from a reactor retires the number first.
void CloseWatchedSocket(int fd);
