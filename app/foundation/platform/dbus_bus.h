// Which message bus a desktop layer talks on: the system bus (logind,
// resolved), the session bus (notifications), or a bus at an address (the
// tests' private bus, where stand-ins own the services' names).
#pragma once

#include <QtDBus/QDBusConnection>

#include <string>

struct DbusBus {
    enum Kind { kSystem, kSession, kAddress };
    Kind kind = kSystem;
    std::string address;

    static DbusBus System() { return {kSystem, ""}; }
    static DbusBus Session() { return {kSession, ""}; }
    static DbusBus At(std::string address) { return {kAddress, std::move(address)}; }

    // A connection of its own for each call on an address; the shared one
    // of the system or session bus otherwise. It may be disconnected.
    QDBusConnection Connect() const;
};
