/*
 * Keeps the published logger in one slot; the class methods and the C function share it under one
 * mutex.
 */
#include "app/foundation/logger/logger_protocol.h"

#include <mutex>
#include <utility>

namespace {
std::mutex g_slot_mu;
std::shared_ptr<LoggerProtocol> g_slot;
}  // namespace

void Logger::setLogger(std::shared_ptr<LoggerProtocol> logger)
{
    // Declared before the lock, so the replaced logger is released after unlocking and its
    // destructor may use the slot without a deadlock.
    std::shared_ptr<LoggerProtocol> old;
    std::lock_guard lock(g_slot_mu);
    old = std::exchange(g_slot, std::move(logger));
}

std::shared_ptr<LoggerProtocol> Logger::logger()
{
    std::lock_guard lock(g_slot_mu);
    return g_slot;
}

extern "C" __attribute__((visibility("default"))) LoggerProtocol* RuzClassLogger()
{
    std::lock_guard lock(g_slot_mu);
    return g_slot.get();
}
