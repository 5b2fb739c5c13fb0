#include "base/json_util.h"

#include <exception>
#include <memory>

bool ZvParseJson(std::string_view text, Json::Value& root, std::string* errors)
{
    root = Json::Value();
    std::string errs;
    bool ok = false;
    try {
        // One reader per thread: making one builds its settings anew, which
        // cost more than parsing a small text. A parse starts from a clean state.
        thread_local const std::unique_ptr<Json::CharReader> reader = [] {
            Json::CharReaderBuilder builder;
            builder["allowComments"] = true;
            builder["collectComments"] = false;
            builder["stackLimit"] = kJsonMaxDepth;
            return std::unique_ptr<Json::CharReader>(builder.newCharReader());
        }();
        ok = reader->parse(text.data(), text.data() + text.size(), &root, &errs);
    } catch (const std::exception& e) {
        // The reader throws when the nesting limit is passed.
        errs = e.what();
        ok = false;
    }
    if (!ok) root = Json::Value();
    if (errors) *errors = errs;
    return ok;
}

std::string ZvStyledJson(const Json::Value& value)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "   ";
    return Json::writeString(b, value) + "\n";
}
