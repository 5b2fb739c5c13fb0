/*
 * Builds one log line per LogMessage and writes it out in the destructor, so the text streamed in
 * between needs no lock. Flags and thresholds are process-wide atomics, while the stream list is
 * shared under crit(). The constructor adds the prefixes, and the destructor appends the error
 * part and passes the line to standard error and the streams by threshold. Changes to the debug
 * severity or the list end in RecomputeMinimum, which refreshes the lowest threshold in force.
 */
#include "netbase/logging.h"

#include <sys/time.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>

#include "netbase/stream.h"
#include "netbase/timeutils.h"

namespace talk_base {

namespace {

std::atomic<int> g_ctx_sev{LS_WARNING};
// NO_LOGGING lies above every real severity, so nothing goes to standard error until a debug
// severity is set.
std::atomic<int> g_dbg_sev{NO_LOGGING};
std::atomic<int> g_min_sev{NO_LOGGING};
std::atomic<bool> g_thread{false};
std::atomic<bool> g_timestamp{false};
std::atomic<bool> g_date{false};
std::atomic<bool> g_start_set{false};
std::atomic<uint32_t> g_start{0};
std::atomic<time_t> g_wall_start{0};
// Set while this thread writes a slow-write warning: a stream that is slow for
// the line is slow for the warning too, which must not report itself again.
thread_local bool t_in_slow_warning = false;

// The first call fixes the zero point, so elapsed times count from the first line that asks for
// one, not from process start.
uint32_t LogStartTime()
{
    if (!g_start_set.load()) {
        g_start.store(Time());
        g_wall_start.store(std::time(nullptr));
        g_start_set.store(true);
    }
    return g_start.load();
}

}  // namespace

const char* SeverityName(int severity)
{
    static const char* const names[] = {"Sensitive", "Verbose", "Info", "Warning", "Error"};
    // The names follow the enum values, so a new severity needs its entry at the same index.
    // NO_LOGGING gives "<unknown>".
    return severity >= 0 && severity <= LS_ERROR ? names[severity] : "<unknown>";
}

const char* FileBaseName(const char* path)
{
    if (!path) return "";
    const char* end1 = std::strrchr(path, '/');
    const char* end2 = std::strrchr(path, '\\');
    // The later separator wins, so a path that mixes both, such as a/b\c.cpp, gives c.cpp.
    const char* end = end1 > end2 ? end1 : end2;
    return end ? end + 1 : path;
}

const char* LabelOf(int value, const ConstantLabel* table)
{
    // The scan ends at the null label, so a table without that last entry would be read past its
    // end. A null table has no labels.
    for (int i = 0; table && table[i].label; ++i)
        if (table[i].value == value) return table[i].label;
    return nullptr;
}

std::string ErrorText(int err, const ConstantLabel* table)
{
    if (err == 0) return "No error";
    if (const char* label = LabelOf(err, table)) return label;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(err));
    return buf;
}

void WriteToStderr(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool WriteToStream(StreamInterface* stream, const std::string& text)
{
    size_t done = 0;
    // A stream that takes nothing for many rounds in a row is given up.
    for (int idle = 0; stream && done < text.size() && idle < 16;) {
        size_t n = 0;
        int error = 0;
        StreamResult r = stream->Write(text.data() + done, text.size() - done, &n, &error);
        if (r != SR_SUCCESS && r != SR_BLOCK) return false;
        done += n;
        // Any progress resets the count, so a slow stream may take as long as it needs; 16 rounds
        // in a row without a byte end the loop. SR_BLOCK is retried at once, without waiting.
        idle = n ? 0 : idle + 1;
    }
    return stream && done == text.size();
}

CriticalSection& LogMessage::crit()
{
    // Never deleted, so messages logged by static destructors at exit still find it.
    static CriticalSection* cs = new CriticalSection;  // lives to the end of the process
    return *cs;
}

LogMessage::StreamList& LogMessage::streams()
{
    // Kept for the whole process like the lock. Callers hold crit() while they use the list.
    static StreamList* list = new StreamList;
    return *list;
}

LogMessage::LogMessage(const char* file, int line, int severity, int err_ctx, int err) : severity_(severity)
{
    if (g_date.load()) {
        timeval tv{};
        ::gettimeofday(&tv, nullptr);
        time_t secs = tv.tv_sec;
        tm local{};
        ::localtime_r(&secs, &local);
        char date[64];
        // The format ends at the point because strftime has no milliseconds. They follow as three
        // digits: 45678 microseconds give 045.
        std::strftime(date, sizeof date, "[%Y-%m-%d %H:%M:%S.", &local);
        char ms[8];
        std::snprintf(ms, sizeof ms, "%03d", static_cast<int>(tv.tv_usec / 1000));
        print_stream_ << date << ms << "] ";
    }
    if (g_timestamp.load()) {
        uint32_t ms = static_cast<uint32_t>(TimeDiff(Time(), LogStartTime()));
        // 12345 ms is shown as [012:345]. The width holds for one item only and is given twice,
        // whereas the fill character persists and has to be put back to a space.
        print_stream_ << "[" << std::setfill('0') << std::setw(3) << ms / 1000 << ":" << std::setw(3) << ms % 1000
                      << std::setfill(' ') << "] ";
    }
    // The source prefix depends on the context severity alone, so a line below it is still
    // written, just without name, file and line.
    if (severity_ >= g_ctx_sev.load())
        print_stream_ << SeverityName(severity_) << "(" << FileBaseName(file) << ":" << line << "): ";
    if (err_ctx != ERRCTX_NONE) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "[0x%08x]", static_cast<unsigned>(err));
        // Kept aside until the destructor, since the error part belongs after the caller's text.
        extra_ = hex;
        if (err_ctx == ERRCTX_ERRNO) {
            char buf[256];
            extra_ += " ";
            // The GNU strerror_r returns the text, which need not lie in `buf`, so the returned
            // pointer is what gets appended.
            extra_ += ::strerror_r(err, buf, sizeof buf);
        }
    }
}

LogMessage::~LogMessage()
{
    if (!extra_.empty()) print_stream_ << " : " << extra_;
    print_stream_ << "\n";
    const std::string text = print_stream_.str();
    if (severity_ >= g_dbg_sev.load()) WriteToStderr(text);

    // Read before the lock is taken, so waiting for another thread's write counts as slow too. The
    // write to standard error is already done and does not count.
    uint32_t before = Time();
    CritScope cs(&crit());
    for (auto& [stream, threshold] : streams())
        if (severity_ >= threshold) WriteToStream(stream, text);
    int32_t took = TimeDiff(Time(), before);
    if (took >= kSlowWriteMs && !t_in_slow_warning) {
        // The inner block destroys `slow`, and so writes it, before the flag falls again. That
        // happens while crit() is held, so the lock has to allow a second entry by the same
        // thread.
        t_in_slow_warning = true;
        {
            LogMessage slow(__FILE__, __LINE__, LS_WARNING);
            slow.stream() << "Slow log: took " << took << "ms to write " << text.size() << " bytes.";
        }
        t_in_slow_warning = false;
    }
}

void LogMessage::SetContextSeverity(int severity) { g_ctx_sev.store(severity); }
void LogMessage::SetThreadFlag(bool on) { g_thread.store(on); }
void LogMessage::SetTimestampFlag(bool on) { g_timestamp.store(on); }
void LogMessage::SetDateFlag(bool on) { g_date.store(on); }
int LogMessage::ContextSeverity() { return g_ctx_sev.load(); }
int LogMessage::DebugSeverity() { return g_dbg_sev.load(); }
int LogMessage::MinimumSeverity() { return g_min_sev.load(); }
bool LogMessage::ThreadFlag() { return g_thread.load(); }
bool LogMessage::TimestampFlag() { return g_timestamp.load(); }
bool LogMessage::DateFlag() { return g_date.load(); }

void LogMessage::SetDebugSeverity(int severity)
{
    g_dbg_sev.store(severity);
    RecomputeMinimum();
}

// Takes the lowest of the debug severity and the stream thresholds: debug 5 with streams at 3 and
// 1 gives 1. Called after each change of either.
void LogMessage::RecomputeMinimum()
{
    CritScope cs(&crit());
    int min = g_dbg_sev.load();
    for (auto& entry : streams()) min = std::min(min, entry.second);
    g_min_sev.store(min);
}

void LogMessage::ReplaceStreams(StreamInterface* stream, int severity)
{
    {
        CritScope cs(&crit());
        // Deleting under the lock ensures that no other thread is in the middle of writing a line
        // to one of these streams.
        for (auto& entry : streams()) delete entry.first;
        streams().clear();
        if (stream) streams().emplace_back(stream, severity);
    }
    RecomputeMinimum();
}

void LogMessage::AddStream(StreamInterface* stream, int severity)
{
    {
        CritScope cs(&crit());
        streams().emplace_back(stream, severity);
    }
    RecomputeMinimum();
}

int LogMessage::GetStreamSeverity(StreamInterface* stream)
{
    CritScope cs(&crit());
    int sev = NO_LOGGING;
    for (auto& [s, threshold] : streams())
        if (!stream || s == stream) sev = std::min(sev, threshold);
    return sev;
}

void LogMessage::RemoveStream(StreamInterface* stream)
{
    {
        CritScope cs(&crit());
        auto& list = streams();
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->first == stream) {
                list.erase(it);
                // erase invalidates the iterator, so the loop must end here. A stream listed twice
                // keeps its second entry.
                break;
            }
        }
    }
    RecomputeMinimum();
}

int LogMessage::ParseSeverity(const std::string& text)
{
    static const std::pair<const char*, int> names[] = {
        {"LS_SENSITIVE", LS_SENSITIVE}, {"LS_VERBOSE", LS_VERBOSE}, {"LS_INFO", LS_INFO},
        {"LS_WARNING", LS_WARNING},     {"LS_ERROR", LS_ERROR}};
    for (auto& [name, sev] : names)
        if (text == name) return sev;
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
        long v = 0;
        // Digits are read up to the first other character, so "3x" gives 3. The bound stops the
        // value at 9999999 at most, which fits an int. A leading minus sign is no digit and ends
        // in NO_LOGGING.
        for (size_t i = 0; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && v < 1000000; ++i)
            v = v * 10 + (text[i] - '0');
        return static_cast<int>(v);
    }
    return NO_LOGGING;
}

// A level word sets `current`, and a following `file` or `debug` takes it over: "verbose file info
// debug" gives the file 1 and standard error 2. The order matters, as a target before any level
// word gets LS_VERBOSE.
void LogMessage::ApplyLogConfiguration(const std::string& params, const std::string& filename)
{
    int debug_level = g_dbg_sev.load();
    // Starting from the levels in force keeps a target that the text does not name. With a stream
    // already registered, the file is therefore opened even without the word `file`.
    int file_level = GetStreamSeverity(nullptr);
    int current = LS_VERBOSE;
    std::istringstream words(params);
    std::string w;
    while (words >> w) {
        if (w == "tstamp") SetTimestampFlag(true);
        else if (w == "thread") SetThreadFlag(true);
        else if (w == "sensitive") current = LS_SENSITIVE;
        else if (w == "verbose") current = LS_VERBOSE;
        else if (w == "info") current = LS_INFO;
        else if (w == "warning") current = LS_WARNING;
        else if (w == "error") current = LS_ERROR;
        else if (w == "none") current = NO_LOGGING;
        else if (w == "file") file_level = current;
        else if (w == "debug") debug_level = current;
    }
    FileStream* file = nullptr;
    if (file_level != NO_LOGGING) {
        file = new FileStream;
        int error = 0;
        // If the file cannot be opened or made unbuffered, `file` stays null, and ReplaceStreams
        // below then leaves no stream registered.
        if (!file->Open(filename, "wb", &error) || !file->DisableBuffering()) {
            delete file;
            file = nullptr;
        }
    }
    SetDebugSeverity(debug_level);
    ReplaceStreams(file, file_level);
}

}  // namespace talk_base
