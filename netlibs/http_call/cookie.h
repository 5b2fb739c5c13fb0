// Cookies the HTTP engine keeps for each server key (scheme, host and port):
// filled from every reply's "Set-Cookie" headers and sent back as one "Cookie"
// header on later requests to the same key. Nothing expires or is scoped.
#pragma once

#include <map>
#include <string>

#include "base/lock.h"

namespace http {

// The cookies of one server key, ordered by name.
class cookie {
public:
    // Takes one "Set-Cookie" value. Only its leading name=value pair is a
    // cookie; the attributes after it (Path, Domain, Expires, ...) are not.
    void push(const std::string& set_cookie);
    bool set(const std::string& name, const std::string& value);
    // "n1=v1; n2=v2", empty for no cookies. The first argument is unused.
    void toString(const char* unused, std::string& out) const;
    const std::map<std::string, std::string>& items() const { return items_; }

private:
    std::map<std::string, std::string> items_;
};

class cookie_cache {
public:
    cookie_cache() = default;
    ~cookie_cache();
    cookie_cache(const cookie_cache&) = delete;
    cookie_cache& operator=(const cookie_cache&) = delete;

    cookie* get(const std::string& key, bool create);
    void clear();
    void set_data(const std::string& key, const std::string& set_cookie);
    void get_data(const std::string& key, std::string& out);

private:
    cookie* get_locked(const std::string& key, bool create);

    std::map<std::string, cookie*> records_;
    CMutexLock lock_{"cookie cache"};
};

extern cookie_cache g_host_cookie_cache;

}  // namespace http
