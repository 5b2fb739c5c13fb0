/*
 * Builds error records and renders them as text or JSON. New and both forms of FromError finish by
 * adding a trace, so the traces run from where the error arose outward to its latest wrapper.
 */
#include "localauth/std_error.h"

namespace localauth {

StdError StdError::New(std::string code, std::string message, SourceLocation where)
{
    StdError e;
    e.code_ = std::move(code);
    e.message_ = std::move(message);
    e.AddTrace(where);
    return e;
}

StdError StdError::FromError(std::string code, const StdError& inner, SourceLocation where)
{
    // Copying the whole record also keeps the inner description and metadata; only the code is
    // replaced.
    StdError e = inner;
    e.code_ = std::move(code);
    e.AddTrace(where);
    return e;
}

StdError StdError::FromError(std::string code, const std::string& text, SourceLocation where)
{
    return New(std::move(code), text, where);
}

void StdError::AddTrace(const SourceLocation& where)
{
    // Stores the message as it stands now, so message_ must be set before this call.
    traces_.push_back(Trace{where.file_name(), static_cast<unsigned>(where.line()), message_});
}

std::string StdError::Error() const
{
    std::string meta;
    // Empty or non-object metadata is left out of the text.
    if (metadata_.is_object() && !metadata_.empty()) meta = Compact(metadata_);
    if (!meta.empty()) return "[" + code_ + "] [" + meta + "] " + message_;
    return "[" + code_ + "] " + message_;
}

ordered_json StdError::ToJson() const
{
    ordered_json j = ordered_json::object();
    j["error"] = code_;
    j["code"] = std_code_;
    j["message"] = message_;
    if (!description_.empty()) j["description"] = description_;
    if (metadata_.is_object() && !metadata_.empty()) j["metadata"] = metadata_;
    return j;
}

}  // namespace localauth
