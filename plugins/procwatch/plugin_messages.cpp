/*
 * Builds the JSON texts meant for the host and sees to it that raw process names, paths and log
 * text enter them as valid UTF-8. The message builders pass such bytes through ToValidUtf8, which
 * walks them with utf8_sequence, before rapidjson writes and escapes them. The functions share no
 * state.
 */
#include "plugins/procwatch/plugin_messages.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace procwatch {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The length of the well-formed UTF-8 sequence at the head of `s`, 0 when it is not one.
size_t utf8_sequence(std::string_view s)
{
    // Reads the first byte unchecked, so `s` must not be empty; ToValidUtf8 calls this only while
    // bytes remain.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Only the second byte can have a narrowed range: E0 80 80 fails here because 80 is below
        // the A0 set for E0.
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    }
    return n;
}

void write_string(JsonWriter& w, std::string_view bytes)
{
    std::string valid = ToValidUtf8(bytes);
    w.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
}

void write_key(JsonWriter& w, const char* key) { w.Key(key); }

}  // namespace

std::string ToValidUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        size_t n = utf8_sequence(bytes);
        // One byte is skipped per replacement: ED A0 80 fails at ED, then at A0, then at 80, and
        // becomes three U+FFFD, nine bytes for three.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            n = 1;
        } else {
            out.append(bytes.data(), n);
        }
        bytes.remove_prefix(n);
    }
    return out;
}

std::string_view CutAtCharacter(std::string_view text, size_t max_bytes)
{
    if (text.size() <= max_bytes) return text;
    // The text is longer than max_bytes here, so text[end] exists. With the bytes 61 E2 82 AC and
    // a limit of 3, `end` moves from 3 back to 1 and only 61 is kept.
    size_t end = max_bytes;
    // Back off over continuation bytes to the start of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string ProcessListMessage(const std::vector<const processItemWrap*>& items)
{
    rapidjson::StringBuffer body;
    JsonWriter w(body);
    w.StartArray();
    for (const processItemWrap* item : items) {
        w.StartObject();
        write_key(w, "procName");
        write_string(w, item->name);
        write_key(w, "procId");
        w.Int64(item->pid);
        write_key(w, "imagePath");
        write_string(w, item->imagePath);
        write_key(w, "action");
        w.String("start");
        w.EndObject();
    }
    w.EndArray();
    // The array is already finished JSON, so it is spliced in as text; an empty list gives an
    // empty array as the body.
    std::string out = R"({"type":"reportProcessChange","body":)";
    out.append(body.GetString(), body.GetSize());
    out += '}';
    return out;
}

std::string ProcessChangeMessage(const processItemWrap& item)
{
    rapidjson::StringBuffer body;
    JsonWriter w(body);
    w.StartArray();
    w.StartObject();
    write_key(w, "procName");
    write_string(w, item.name);
    write_key(w, "action");
    // Any action other than 1 is sent as "exit".
    w.String(item.action == 1 ? "start" : "exit");
    write_key(w, "imagePath");
    write_string(w, item.imagePath);
    write_key(w, "procId");
    w.Int64(item.pid);
    w.EndObject();
    w.EndArray();
    std::string out = R"({"type":"reportProcessChange","body":)";
    out.append(body.GetString(), body.GetSize());
    out += '}';
    return out;
}

std::string PluginLogMessage(int level, std::string_view text)
{
    rapidjson::StringBuffer buf;
    JsonWriter w(buf);
    w.StartObject();
    write_key(w, "type");
    w.String("pluginLog");
    write_key(w, "body");
    w.StartObject();
    write_key(w, "logLevel");
    w.Int(level);
    write_key(w, "logContent");
    // Made valid before the cut, since replacement lengthens the text: 400 bytes of FF become
    // 1200, and the cut backs off from 1022 to 1020, which is 340 whole characters. Escapes that
    // the writer adds afterwards do not count towards the limit.
    std::string valid = ToValidUtf8(text);
    std::string_view cut = CutAtCharacter(valid, kMaxLogBytes);
    w.String(cut.data(), static_cast<rapidjson::SizeType>(cut.size()));
    w.EndObject();
    w.EndObject();
    return std::string(buf.GetString(), buf.GetSize());
}

}  // namespace procwatch
