// Gives the calling thread a name the system shows (top -H, perf, gdb,
// /proc/<pid>/task/<tid>/comm): its first 15 bytes, up to a space.
#pragma once

#include <string_view>

namespace zv {

void NameThisThread(std::string_view name);

}  // namespace zv
