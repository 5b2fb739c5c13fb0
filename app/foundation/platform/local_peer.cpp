/*
 * Asks the kernel for the socket peer's credentials and gives its uid only when a whole ucred came
 * back.
 */
#include "app/foundation/platform/local_peer.h"

#include <sys/socket.h>

std::optional<uid_t> LocalPeerUid(intptr_t fd)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (fd < 0 || getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return cred.uid;
}
