/*
 * Writes autostart entries and reads their command lines back. Quoting works in two layers: each
 * argument is first quoted for the Exec key, then escaped as a string value. SplitExecValue undoes
 * the layers in the opposite order, so a change to one direction needs the matching change in the
 * other.
 */
#include "app/foundation/launch/desktop_entry.h"

namespace {
// The string-value escapes of a Desktop Entry key, applied after the quoting.
std::string escape_value(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Refuses a lone backslash at the end and unknown escapes; out may then hold the part decoded so
// far. It also accepts "\s" for a blank, which escape_value does not produce.
bool unescape_value(std::string_view text, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out->push_back(text[i]);
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
        case '\\': out->push_back('\\'); break;
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case 's': out->push_back(' '); break;
        default: return false;
        }
    }
    return true;
}
}  // namespace

std::string QuoteExecArgument(std::string_view argument)
{
    // An empty argument counts as not plain, because without quotes it would vanish from the
    // command line.
    bool plain = !argument.empty() &&
                 argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`\r\v\f") ==
                     std::string_view::npos;
    // No escape_value is needed on this path: a plain argument holds no backslash, line feed, tab
    // or return. Only percent signs change, so "50%" becomes "50%%".
    if (plain) {
        std::string out;
        for (char c : argument) {
            if (c == '%') out.push_back('%');
            out.push_back(c);
        }
        return out;
    }
    std::string quoted = "\"";
    for (char c : argument) {
        // These backslashes are doubled again by escape_value below: $HOME becomes "\$HOME" in
        // quotes here and "\\$HOME" in the file. A single backslash in the argument ends up as
        // four.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return escape_value(quoted);
}

std::string RenderAutostartEntry(std::string_view name, std::string_view program,
                                 const std::vector<std::string>& arguments)
{
    std::string exec = QuoteExecArgument(program);
    for (const std::string& argument : arguments) exec += " " + QuoteExecArgument(argument);
    std::string out = "[Desktop Entry]\n";
    out += "Type=Application\n";
    // Escaping turns a line feed in the name into two characters, so the name cannot begin a new
    // line of the entry.
    out += "Name=" + escape_value(name) + "\n";
    out += "Exec=" + exec + "\n";
    out += "X-GNOME-Autostart-enabled=true\n";
    return out;
}

// An empty value succeeds with no arguments, and a run of blanks separates like a single one. When
// a rule is broken midway, arguments may already hold the earlier items, so callers should use it
// only after true.
bool SplitExecValue(std::string_view value, std::vector<std::string>* arguments)
{
    std::string text;
    if (!unescape_value(value, &text)) return false;
    arguments->clear();
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i == text.size()) return false;
                    char next = text[i++];
                    if (next != '"' && next != '`' && next != '$' && next != '\\') return false;
                    argument.push_back(next);
                } else if (c == '%') {
                    // A doubled percent sign stands for one; a single one would begin a field code
                    // such as "%f", which is refused.
                    if (i == text.size() || text[i] != '%') return false;  // a field code
                    argument.push_back('%');
                    ++i;
                } else {
                    argument.push_back(c);
                }
            }
            if (!closed) return false;
            // A closing quote must end the argument, so "a"b is refused rather than joined.
            if (i < text.size() && text[i] != ' ') return false;
        } else {
            while (i < text.size() && text[i] != ' ') {
                char c = text[i++];
                if (c == '%') {
                    if (i == text.size() || text[i] != '%') return false;
                    // Skips the second percent sign; c still holds the first, which is appended
                    // below.
                    ++i;
                }
                if (c == '"' || c == '\'' || c == '\\' || c == '`' || c == '$') return false;
                argument.push_back(c);
            }
        }
        arguments->push_back(std::move(argument));
    }
    return true;
}
