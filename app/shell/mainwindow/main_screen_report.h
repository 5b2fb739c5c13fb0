// What the program's registrations give the shell, as the program's check
// reads it: every screen request of the main window with whether a
// registration answers it, every secondary window with whether it is more
// than its placeholder, and the neighbours still on their stand-ins.
#pragma once

#include <json/value.h>

#include <string>

// {"screens": [{"class", "kind", "call"?, "provided"}...],
//  "windows": [{"identifier", "registered", "placeholder"}...],
//  "notInstalled": [interface names...]}
Json::Value MainScreenReport();

// The report written whole to `path` (0600); false with `error` otherwise.
bool WriteMainScreenReport(const std::string& path, std::string* error);
