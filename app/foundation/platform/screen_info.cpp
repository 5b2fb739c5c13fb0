/*
 * Keeps one process-wide, non-owning pointer, null until set; release and acquire publish what it
 * points to.
 */
#include "app/foundation/platform/screen_info.h"

#include <atomic>

namespace {
std::atomic<IScreenInfo*> g_screen{nullptr};
}

IScreenInfo* ScreenInfo() { return g_screen.load(std::memory_order_acquire); }
void SetScreenInfo(IScreenInfo* info) { g_screen.store(info, std::memory_order_release); }
