// The file each exec ran, named even after its process has gone. The
// connector says only that a pid exec'd; a short-lived program can leave
// /proc before its "exe" link is read. The kernel's file-access notices
// (fanotify, FAN_OPEN_EXEC) carry an open descriptor of every file opened for
// exec, so the path is known whatever became of the process. One narrow
// source with a Linux side (root, Linux 5.0+) and a fake, plus the pure
// pieces: the notice parser, the image classifier and a bounded pid → path map.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zv::platform {

class IExecFileSource {
public:
    virtual ~IExecFileSource() = default;
    // Sets the source up; false with `error` said when it cannot be had here.
    virtual bool Open(std::string& error) = 0;
    // What /proc/<pid>/exe said after the last exec of `pid`, when known. It
    // first takes in every notice the kernel has queued, without waiting:
    // the notices of an exec are queued before the connector reports it.
    virtual std::optional<std::string> ExecPath(int pid) = 0;
    // The process ended: its entry goes.
    virtual void Forget(int pid) = 0;
    virtual const char* Name() const = 0;
};

// fanotify on every mounted filesystem; Open fails without CAP_SYS_ADMIN or
// on a kernel without FAN_OPEN_EXEC.
std::unique_ptr<IExecFileSource> MakeExecFileSource();

// ---- pure pieces (tests and fuzzing) ----

// One well-formed notice of a file opened for exec: the descriptor the
// kernel opened for the reader and the thread group that exec'd.
struct ExecFileRecord {
    int fd = -1;
    int pid = -1;
    bool operator==(const ExecFileRecord&) const = default;
};
struct FanotifyParse {
    std::vector<ExecFileRecord> records;
    // Descriptors of notices that are not used (another event, another
    // version, no pid): the reader closes them all the same.
    std::vector<int> unused_fds;
    bool overflow = false;  // the kernel's queue ran over: notices were lost
    size_t ignored = 0;     // records that were not well-formed exec notices
};
// One read(2) of a fanotify descriptor. A record whose length does not fit
// ends the walk: nothing after it can be framed.
FanotifyParse ParseFanotifyBuffer(const void* data, size_t size);

// What an exec'd file is, as the kernel's loaders see it.
enum class ExecImageKind : uint8_t {
    Script,        // "#!": the interpreter is opened next and becomes the executable
    Elf,           // a static ELF: it is the executable
    ElfWithInterp, // an ELF with a program interpreter: opened next, it is not the executable
    Other,         // anything else a loader took (binfmt_misc): taken as the executable
};
// Reads up to `n` bytes at `offset` into `buf`; answers how many it read.
using ReadAtFn = std::function<size_t(uint64_t offset, void* buf, size_t n)>;
ExecImageKind ClassifyExecImage(const ReadAtFn& read_at);

// Mount points of a /proc/<pid>/mountinfo text, one per filesystem (the
// first of each device), with the kernel's octal escapes undone.
std::vector<std::string> ParseMountPoints(std::string_view mountinfo);

// How many processes the map names at most, and how long an entry stays:
// a lookup comes within milliseconds of the notices, so both bound memory
// without losing any name a burst of starts needs.
constexpr size_t kExecPathLimit = 4096;
constexpr std::chrono::seconds kExecPathMaxAge{10};

// The executable of each pid's last exec, from its notices in the order the
// kernel queued them: a script's notice waits for its interpreter's, an ELF's
// program interpreter is passed over.
class ExecPathMap {
public:
    using Clock = std::chrono::steady_clock;
    explicit ExecPathMap(size_t limit = kExecPathLimit, Clock::duration max_age = kExecPathMaxAge)
        : limit_(limit ? limit : 1), max_age_(max_age)
    {
    }

    void Opened(int pid, ExecImageKind kind, std::string path, Clock::time_point now);
    std::optional<std::string> Find(int pid, Clock::time_point now) const;
    void Forget(int pid) { entries_.erase(pid); }
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string path;  // empty while a script waits for its interpreter
        bool skip_interp = false;
        Clock::time_point at;
        uint64_t seq = 0;
    };
    void trim(Clock::time_point now);

    size_t limit_;
    Clock::duration max_age_;
    std::unordered_map<int, Entry> entries_;
    // Every update in order (pid, its sequence number), oldest first.
    std::deque<std::pair<int, uint64_t>> order_;
    uint64_t next_seq_ = 1;
};

}  // namespace zv::platform
