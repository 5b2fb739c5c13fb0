// The application's DNS cache: the networking base's cache with its text in
// the application's cache folder ($XDG_CACHE_HOME/Razeduzo/dnscache.json),
// written atomically and readable by this user only, instead of a file in
// whatever folder the program was started from.
#pragma once

#include <string>

#include "netbase/resolve/o_dnscache.h"

class AppDnsCacheStorage final : public IDnsCacheStorage {
public:
    // The file in the current Paths' cache folder.
    static std::string Path();
    std::string Read() override;
    void Write(const std::string& text) override;

    // Puts the process's cache on this storage (age 604800 s, rewrite 3600 s).
    static bool Install();
};
