// The module's one link to the program that loaded it: the host the factory
// was given. Every log line goes through it; without a host nothing is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <deskbridge/desk_bridge.h>

namespace deskbridge {

void SetHost(DeskBridgeHost* host);
DeskBridgeHost* Host();
void Log(uint64_t level, const std::string& message);
// Lines the desktop's own log would take (the module's system-log lines).
void SystemLog(const std::string& message);
// Tests read the system-log lines here (null: standard error again).
void SetSystemLogForTesting(std::function<void(const std::string&)> sink);

}  // namespace deskbridge
