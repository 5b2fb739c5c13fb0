// What a message queue needs of its socket server: sockets to hand out, a wait
// that sleeps until a socket event, a time-out or a wake-up, and the wake-up.
#pragma once

#include "netbase/socket.h"

namespace talk_base {

class MessageQueue;

class SocketFactory {
public:
    virtual ~SocketFactory() = default;
    virtual Socket* CreateSocket(int type) = 0;
    virtual Socket* CreateSocket(int family, int type) = 0;
    virtual AsyncSocket* CreateAsyncSocket(int type) = 0;
    virtual AsyncSocket* CreateAsyncSocket(int family, int type) = 0;
};

class SocketServer : public SocketFactory {
public:
    static const int kForever = -1;
    virtual void SetMessageQueue(MessageQueue* queue) { (void)queue; }
    // Sleeps up to cms milliseconds (-1: until woken); false when the wait failed.
    virtual bool Wait(int cms, bool process_io) = 0;
    virtual void WakeUp() = 0;
};

}  // namespace talk_base
