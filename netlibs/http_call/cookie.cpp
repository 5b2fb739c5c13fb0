/*
 * Parses "Set-Cookie" values into name and value pairs and joins them again for a request, with
 * one record per key. The cache owns its records, and set_data and get_data hold the lock while
 * they use one. A pointer from get() outlives that lock but not a clear().
 */
#include "netlibs/http_call/cookie.h"

#include <strings.h>

namespace http {

cookie_cache g_host_cookie_cache;

namespace {

std::string TrimBlanks(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool IsAttributeName(const std::string& name)
{
    static const char* const names[] = {"path", "domain", "expires", "max-age", "secure", "httponly", "samesite"};
    for (const char* n : names)
        if (::strcasecmp(name.c_str(), n) == 0) return true;
    return false;
}

}  // namespace

void cookie::push(const std::string& set_cookie)
{
    std::string pair = set_cookie.substr(0, set_cookie.find(';'));
    // Only the first "=" splits: "id=a=b; Path=/" gives the name "id" and the value "a=b".
    size_t eq = pair.find('=');
    if (eq == std::string::npos) return;  // a cookie always has a name and "="
    std::string name = TrimBlanks(pair.substr(0, eq));
    if (name.empty() || IsAttributeName(name)) return;
    set(name, TrimBlanks(pair.substr(eq + 1)));
}

bool cookie::set(const std::string& name, const std::string& value)
{
    if (name.empty()) return false;
    // A repeated name replaces the old value; an empty value is stored, not treated as a removal.
    items_[name] = value;
    return true;
}

void cookie::toString(const char*, std::string& out) const
{
    out.clear();
    for (const auto& [name, value] : items_) {
        if (!out.empty()) out += "; ";
        out += name;
        out += '=';
        out += value;
    }
}

cookie_cache::~cookie_cache() { clear(); }

// The caller must hold lock_. An empty key gives null even when create is set.
cookie* cookie_cache::get_locked(const std::string& key, bool create)
{
    if (key.empty()) return nullptr;
    auto it = records_.find(key);
    if (it != records_.end()) return it->second;
    if (!create) return nullptr;
    cookie* c = new cookie;
    records_.emplace(key, c);
    return c;
}

cookie* cookie_cache::get(const std::string& key, bool create)
{
    CAutoLock guard(lock_);
    return get_locked(key, create);
}

void cookie_cache::clear()
{
    CAutoLock guard(lock_);
    for (auto& [key, c] : records_) delete c;
    records_.clear();
}

void cookie_cache::set_data(const std::string& key, const std::string& set_cookie)
{
    CAutoLock guard(lock_);
    if (cookie* c = get_locked(key, true)) c->push(set_cookie);
}

void cookie_cache::get_data(const std::string& key, std::string& out)
{
    CAutoLock guard(lock_);
    // An unknown key gains an empty record and clears out; an empty key leaves out untouched.
    if (cookie* c = get_locked(key, true)) c->toString(nullptr, out);
}

}  // namespace http
