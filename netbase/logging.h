// The network base's diagnostic messages: a LogMessage collects one line
// (optional date, elapsed-time and severity-with-source prefixes, the text, an
// error part) and, when it is destroyed, writes it to standard error and to
// every registered stream whose threshold the message reaches. A configuration
// text ("tstamp info debug", "verbose file") sets everything at once.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "netbase/criticalsection.h"

namespace talk_base {

class StreamInterface;

enum LoggingSeverity { LS_SENSITIVE = 0, LS_VERBOSE = 1, LS_INFO = 2, LS_WARNING = 3, LS_ERROR = 4, NO_LOGGING = 5 };
enum LogErrorContext { ERRCTX_NONE = 0, ERRCTX_ERRNO = 1 };

// A table of (value, label) pairs that ends with an entry whose label is null.
struct ConstantLabel {
    int value;
    const char* label;
};

const char* SeverityName(int severity);
// The part of a path after its last '/' or '\'.
const char* FileBaseName(const char* path);
// "No error" for 0, the table's label for a listed number, else "0x%08x".
std::string ErrorText(int err, const ConstantLabel* table);
const char* LabelOf(int value, const ConstantLabel* table);
void WriteToStderr(const std::string& text);
// The whole text, or false when the stream stops taking it.
bool WriteToStream(StreamInterface* stream, const std::string& text);

class LogMessage {
public:
    LogMessage(const char* file, int line, int severity, int err_ctx = ERRCTX_NONE, int err = 0);
    ~LogMessage();
    LogMessage(const LogMessage&) = delete;
    LogMessage& operator=(const LogMessage&) = delete;

    std::ostream& stream() { return print_stream_; }

    static void SetContextSeverity(int severity);
    static void SetThreadFlag(bool on);
    static void SetTimestampFlag(bool on);
    static void SetDateFlag(bool on);
    static void SetDebugSeverity(int severity);
    static void RecomputeMinimum();
    // Destroys every registered stream, then registers `stream` (when given).
    static void ReplaceStreams(StreamInterface* stream, int severity);
    // The stream is owned from here on (destroyed by ReplaceStreams).
    static void AddStream(StreamInterface* stream, int severity);
    // The smallest threshold of `stream` (of all streams for null); NO_LOGGING when none.
    static int GetStreamSeverity(StreamInterface* stream);
    // Forgets the stream's first registration (the caller keeps the stream).
    static void RemoveStream(StreamInterface* stream);
    static void ApplyLogConfiguration(const std::string& params, const std::string& filename);
    static int ParseSeverity(const std::string& text);

    static int ContextSeverity();
    static int DebugSeverity();
    static int MinimumSeverity();
    static bool ThreadFlag();
    static bool TimestampFlag();
    static bool DateFlag();
    // A write slower than this is reported by a warning of its own.
    static constexpr int kSlowWriteMs = 50;

private:
    using StreamList = std::vector<std::pair<StreamInterface*, int>>;
    static CriticalSection& crit();
    static StreamList& streams();

    int severity_;
    std::ostringstream print_stream_;
    std::string extra_;
};

}  // namespace talk_base
