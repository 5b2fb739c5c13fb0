// Who is at the other end of a connected local (Unix-domain) socket: the
// kernel's credentials of the peer process, for servers and clients that talk
// only to their own user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

// The user id of the peer of the connected local socket `fd`; nothing when
// the kernel cannot tell (no socket, not connected).
std::optional<uid_t> LocalPeerUid(intptr_t fd);
