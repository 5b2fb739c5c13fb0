// The XDG autostart entry that starts the application at login, and the
// Desktop Entry quoting of its command, so that no program path (blanks,
// quotes, "%", "$", backslashes, line breaks) changes the command run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One argument of an Exec key by the Desktop Entry rules: '%' doubled, and an
// argument with a reserved character (blank, quote, '$', '\', '#', ...) or
// none at all in double quotes, with '"', '`', '$' and '\' escaped by a
// backslash; then the string-value escapes (backslash, line feed, tab, return).
std::string QuoteExecArgument(std::string_view argument);

// The entry's text: Type=Application, Name, Exec = the quoted program followed
// by `arguments` (each quoted), X-GNOME-Autostart-enabled=true.
std::string RenderAutostartEntry(std::string_view name, std::string_view program,
                                 const std::vector<std::string>& arguments);

// The Exec value of an entry split back into its arguments (reverse of the
// quoting above); false for a value that breaks the rules.
bool SplitExecValue(std::string_view value, std::vector<std::string>* arguments);
