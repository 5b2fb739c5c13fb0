// links: platform
// Reads of a fanotify descriptor, and the files its exec notices name: any
// bytes frame only whole records, every descriptor comes out once (used or to
// be closed), an image is classified from what it holds alone, and the
// pid → path map fed from them stays within its bounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/procevents/exec_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace zv::platform;
    FanotifyParse p = ParseFanotifyBuffer(data, size);
    // Each record takes at least the 24-byte head.
    if ((p.records.size() + p.unused_fds.size()) * 24 > size) std::abort();
    for (const ExecFileRecord& r : p.records)
        if (r.fd < 0 || r.pid <= 0) std::abort();
    for (int fd : p.unused_fds)
        if (fd < 0) std::abort();

    const ReadAtFn over = [&](uint64_t off, void* buf, size_t n) -> size_t {
        if (off >= size) return 0;
        n = std::min<size_t>(n, size - static_cast<size_t>(off));
        std::memcpy(buf, data + off, n);
        return n;
    };
    const ExecImageKind kind = ClassifyExecImage(over);
    if (size >= 2 && data[0] == '#' && data[1] == '!' && kind != ExecImageKind::Script) std::abort();
    if ((kind == ExecImageKind::Elf || kind == ExecImageKind::ElfWithInterp) && (size < 52 || data[0] != 0x7f))
        std::abort();

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& point : ParseMountPoints(text))
        if (point.empty() || point[0] != '/' || point.size() > size) std::abort();

    // The records as notices of made-up kinds, into a small map.
    ExecPathMap map(8, std::chrono::seconds(1));
    auto now = ExecPathMap::Clock::now();
    for (const ExecFileRecord& r : p.records) {
        const auto k = static_cast<ExecImageKind>(static_cast<unsigned>(r.fd) % 4);
        now += std::chrono::milliseconds(static_cast<unsigned>(r.pid) % 700);
        map.Opened(r.pid, k, "/x" + std::to_string(r.fd), now);
        if (map.size() > 8) std::abort();
        if (auto found = map.Find(r.pid, now); found && found->rfind("/x", 0) != 0) std::abort();
    }
    return 0;
}
