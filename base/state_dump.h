// The one call through which a component writes its state as text for the
// daemon's SIGUSR1 dump (the VPN client, and whatever stands in for it).
#pragma once

#include <ostream>

class IStateDump {
public:
    virtual ~IStateDump() = default;
    // Writes the whole state; called on the daemon's main thread.
    virtual void Debug(std::ostream& out) = 0;
};
