// The three message forms the host receives, each one compact JSON document
// of valid UTF-8: the process list, a process change and a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/procwatch/process_item.h"

namespace procwatch {

// A log line's text keeps at most this many bytes.
constexpr size_t kMaxLogBytes = 1022;

// Names and paths are bytes on Linux: every invalid UTF-8 sequence becomes U+FFFD.
std::string ToValidUtf8(std::string_view bytes);
// The longest head of valid UTF-8 `text` of at most `max_bytes` bytes that ends on a whole character.
std::string_view CutAtCharacter(std::string_view text, size_t max_bytes);

// {"type":"reportProcessChange","body":[{"procName","procId","imagePath","action":"start"}...]}
std::string ProcessListMessage(const std::vector<const processItemWrap*>& items);
// {"type":"reportProcessChange","body":[{"procName","action","imagePath","procId"}]}
std::string ProcessChangeMessage(const processItemWrap& item);
// {"type":"pluginLog","body":{"logLevel","logContent"}}
std::string PluginLogMessage(int level, std::string_view text);

}  // namespace procwatch
