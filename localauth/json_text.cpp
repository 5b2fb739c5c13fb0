/*
 * Bounds, parses, searches and masks JSON text. ParseJson counts bracket nesting before the
 * library's parser sees the text, and on failure sets `out` to null and returns false. MaskSecrets
 * builds on it: text that parses is masked as a tree and written back by Compact, other text is
 * masked in place. The tree path asks IsMaskedName, the text path has its own list of the same
 * names, so a new name must go into both.
 */
#include "localauth/json_text.h"

#include <algorithm>
#include <cctype>

namespace localauth {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // The size test comes first because this std::equal reads as many characters of `b` as `a`
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Deepest bracket nesting outside strings, stopping early past the bound.
int NestingDepth(std::string_view text)
{
    // "[[1],{}]" takes depth through 1, 2, 1, 2, 1, 0 and gives 2.
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
            if (deepest > kMaxJsonDepth) return deepest;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

void MaskValue(ordered_json& v)
{
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (IsMaskedName(it.key()) && !it.value().is_structured()) {
                // Empty strings and nulls stay, so a log still shows that no value was there.
                if (!(it.value().is_string() && it.value().get_ref<const std::string&>().empty()) && !it.value().is_null())
                    it.value() = "***";
            } else {
                MaskValue(it.value());
            }
        }
    } else if (v.is_array()) {
        for (auto& e : v) MaskValue(e);
    }
}

}  // namespace

bool ParseJson(std::string_view text, ordered_json& out, std::string* error)
{
    // This bound also limits how deep MaskValue recurses.
    if (NestingDepth(text) > kMaxJsonDepth) {
        if (error) *error = "JSON nests deeper than " + std::to_string(kMaxJsonDepth);
        out = nullptr;
        return false;
    }
    try {
        out = ordered_json::parse(text.begin(), text.end());
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        out = nullptr;
        return false;
    }
}

const ordered_json* FindMember(const ordered_json& object, std::string_view key)
{
    if (!object.is_object()) return nullptr;
    // With members "Server" and "server", the key "server" finds the second, though the first also
    // matches without case.
    auto exact = object.find(std::string(key));
    if (exact != object.end()) return &*exact;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (EqualsNoCase(it.key(), key)) return &it.value();
    return nullptr;
}

std::string Compact(const ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool IsMaskedName(std::string_view name)
{
    return name == "access_token" || name == "code" || name == "state";
}

std::string MaskSecrets(std::string_view text)
{
    ordered_json v;
    if (ParseJson(text, v)) {
        MaskValue(v);
        return Compact(v);
    }
    // Not JSON: hide whatever follows each name up to the next separator.
    std::string out(text);
    for (const char* name : {"access_token", "code", "state"}) {
        const std::string quoted = std::string("\"") + name + "\"";
        for (size_t at = out.find(quoted); at != std::string::npos; at = out.find(quoted, at + 1)) {
            // A quoted name followed by :"abc", becomes the same name followed by :"***", with the
            // separator kept.
            size_t v = out.find(':', at + quoted.size());
            if (v == std::string::npos) break;
            size_t end = out.find_first_of(",}", v + 1);
            if (end == std::string::npos) end = out.size();
            out.replace(v + 1, end - v - 1, "\"***\"");
        }
    }
    return out;
}

}  // namespace localauth
