// The error record every failure of the local authorization service carries:
// a code "area/reason", a message, and where it was made and passed on. Its
// JSON form is the body of the loopback server's error answers.
#pragma once

#include <cstdint>
#include <optional>
#include "localauth/source_location.h"
#include <string>
#include <vector>

#include "localauth/json_text.h"

namespace localauth {

class StdError {
public:
    struct Trace {
        std::string file;
        unsigned line = 0;
        std::string error;
    };

    static StdError New(std::string code, std::string message,
                        SourceLocation where = SourceLocation::current());
    // A new record with `code` that keeps the inner record's numeric code,
    // message and traces and adds this caller's.
    static StdError FromError(std::string code, const StdError& inner,
                              SourceLocation where = SourceLocation::current());
    // A plain error's text becomes the message.
    static StdError FromError(std::string code, const std::string& text,
                              SourceLocation where = SourceLocation::current());

    // "[code] message", or "[code] [metadata JSON] message" with metadata.
    std::string Error() const;
    const std::string& GetCode() const { return code_; }
    int32_t GetStdCode() const { return std_code_; }
    const std::string& GetMessage() const { return message_; }
    const std::string& GetDescription() const { return description_; }
    const ordered_json& GetMetadata() const { return metadata_; }
    StdError& SetStdCode(int32_t c)
    {
        std_code_ = c;
        return *this;
    }
    StdError& SetDescription(std::string d)
    {
        description_ = std::move(d);
        return *this;
    }
    StdError& SetMetadata(ordered_json m)
    {
        metadata_ = std::move(m);
        return *this;
    }
    const std::vector<Trace>& StackTraces() const { return traces_; }
    std::string PrintStackTraces() const { return std::string(); }
    // error, code (always), message, then description and metadata when set.
    ordered_json ToJson() const;

private:
    void AddTrace(const SourceLocation& where);

    std::string code_;
    int32_t std_code_ = 0;
    std::string message_;
    std::string description_;
    ordered_json metadata_ = ordered_json::object();
    std::vector<Trace> traces_;
};

// What an operation of the service answers: nothing on success, else the error.
using Status = std::optional<StdError>;

}  // namespace localauth
