// links: procwatch_core nlohmann_json::nlohmann_json
// Process names, paths and log texts are any bytes: every message the
// plug-in makes of them is one valid JSON document holding exactly their
// valid UTF-8 form, and a log text stays within its 1,022 bytes.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "plugins/procwatch/plugin_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace procwatch;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t cut = text.find('\0');
    processItemWrap item;
    item.name = text.substr(0, cut);
    item.imagePath = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    item.pid = static_cast<int64_t>(size) * 7919 - 3;
    item.action = size % 2;
    try {
        auto change = nlohmann::json::parse(ProcessChangeMessage(item));
        const auto& e = change.at("body").at(0);
        if (e.at("procName").get<std::string>() != ToValidUtf8(item.name)) std::abort();
        if (e.at("imagePath").get<std::string>() != ToValidUtf8(item.imagePath)) std::abort();
        if (e.at("procId").get<int64_t>() != item.pid) std::abort();
        auto list = nlohmann::json::parse(ProcessListMessage({&item, &item}));
        if (list.at("body").size() != 2) std::abort();
        auto log = nlohmann::json::parse(PluginLogMessage(2, text));
        const std::string content = log.at("body").at("logContent").get<std::string>();
        if (content.size() > kMaxLogBytes) std::abort();
        if (ToValidUtf8(text).compare(0, content.size(), content) != 0) std::abort();
    } catch (const nlohmann::json::exception&) {
        std::abort();  // not JSON, or not the shape it must have
    }
    return 0;
}
