/*
 * Turns a JSON text into a Config and supplies a default document in the same form. Parse takes
 * the sections in a fixed order, fetches each through Reader and fills a local Config, which
 * replaces the caller's only when every step has succeeded. The steps are chained, so the first
 * failure ends the walk and its message is the one returned. BuiltIn sends its document through
 * Parse as well, so defaults and caller's texts obey the same rules.
 */
#include "localauth/config.h"

#include "localauth/json_text.h"

namespace localauth {

namespace {

// Walks one document, remembering the first value of a wrong type.
class Reader {
public:
    // Written by Fail and, for list elements, by ReadLog. It holds one message, so callers must
    // stop at the first false or a later failure would overwrite it.
    std::string error;

    // True means no type error, not that a value was found: when the key is absent or null, out
    // keeps what it held. Int, Bool and Texts follow the same rule, which is how the defaults in
    // the structs survive.
    bool Text(const ordered_json& obj, const std::string& path, std::string_view key, std::string& out)
    {
        const ordered_json* v = FindMember(obj, key);
        if (!v || v->is_null()) return true;
        if (!v->is_string()) return Fail(path, key, "a text");
        out = v->get<std::string>();
        return true;
    }
    bool Int(const ordered_json& obj, const std::string& path, std::string_view key, int64_t& out)
    {
        const ordered_json* v = FindMember(obj, key);
        if (!v || v->is_null()) return true;
        // The JSON library keeps parsed non-negative integers as unsigned 64-bit, and one above
        // INT64_MAX would turn negative in out. So 9223372036854775807 is taken and
        // 9223372036854775808 refused. A number written as 5.0 is a float and is refused too.
        if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)))
            out = v->get<int64_t>();
        else
            return Fail(path, key, "an integer");
        return true;
    }
    bool Bool(const ordered_json& obj, const std::string& path, std::string_view key, bool& out)
    {
        const ordered_json* v = FindMember(obj, key);
        if (!v || v->is_null()) return true;
        // Nothing is converted: 1 and "true" are both refused.
        if (!v->is_boolean()) return Fail(path, key, "true or false");
        out = v->get<bool>();
        return true;
    }
    bool Texts(const ordered_json& obj, const std::string& path, std::string_view key, std::vector<std::string>& out)
    {
        const ordered_json* v = FindMember(obj, key);
        if (!v || v->is_null()) return true;
        if (!v->is_array()) return Fail(path, key, "a list of texts");
        // Clearing waits until the value is known to be a list, so a given list replaces the old
        // one and [] empties it. A bad element leaves out partly filled, which does no harm in
        // Parse because the whole record is then dropped.
        out.clear();
        for (const auto& e : *v) {
            if (!e.is_string()) return Fail(path, key, "a list of texts");
            out.push_back(e.get<std::string>());
        }
        return true;
    }
    // The member as an object; null when absent, false when not an object.
    bool Object(const ordered_json& obj, const std::string& path, std::string_view key, const ordered_json*& out)
    {
        // out points into obj, so it is valid only while the document lives. On a wrong type it
        // has already been set to the offending value, so callers must test the result before
        // using it. List behaves alike.
        out = FindMember(obj, key);
        if (out && out->is_null()) out = nullptr;
        if (out && !out->is_object()) return Fail(path, key, "an object");
        return true;
    }
    bool List(const ordered_json& obj, const std::string& path, std::string_view key, const ordered_json*& out)
    {
        out = FindMember(obj, key);
        if (out && out->is_null()) out = nullptr;
        if (out && !out->is_array()) return Fail(path, key, "a list");
        return true;
    }

private:
    bool Fail(const std::string& path, std::string_view key, const char* wants)
    {
        // Path "server.http" with key "listen" gives: config: "server.http.listen" must be a text.
        // An empty path marks a top-level key, which is then named without a dot.
        error = "config: \"" + (path.empty() ? std::string(key) : path + "." + std::string(key)) + "\" must be " + wants;
        return false;
    }
};

// o is already the server.http object; the path p serves only the error messages.
bool ReadHttp(Reader& r, const ordered_json& o, HttpSection& h)
{
    const std::string p = "server.http";
    // The order of this chain, not that of the document, decides which error is reported: if
    // listen and timeout are both wrong, listen is named.
    return r.Text(o, p, "network", h.network) && r.Text(o, p, "listen", h.listen) && r.Text(o, p, "prefix", h.prefix) &&
           r.Int(o, p, "timeout", h.timeout) && r.Int(o, p, "read_timeout", h.read_timeout) &&
           r.Int(o, p, "write_timeout", h.write_timeout) && r.Bool(o, p, "keepalive", h.keepalive) &&
           r.Int(o, p, "keepalive_bucket_size", h.keepalive_bucket_size) &&
           r.Int(o, p, "keepalive_check_interval", h.keepalive_check_interval) &&
           r.Int(o, p, "keepalive_timeout", h.keepalive_timeout) &&
           r.Int(o, p, "keepalive_touch_interval", h.keepalive_touch_interval) &&
           r.Int(o, p, "max_connection_age", h.max_connection_age) &&
           r.Int(o, p, "max_connection_idle", h.max_connection_idle);
}

// Appends one entry for each element, in document order. Indexes in messages count from 0, so the
// second output of the first logger is "log[0].output[1]". On failure the entries before the bad
// one stay in out, and Parse discards them.
bool ReadLog(Reader& r, const ordered_json& list, std::vector<LoggerEntry>& out)
{
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string p = "log[" + std::to_string(i) + "]";
        const ordered_json& e = list[i];
        // Reader's methods look up a key within an object, and a list element has none, so its
        // type is tested and its message built here.
        if (!e.is_object()) {
            r.error = "config: \"" + p + "\" must be an object";
            return false;
        }
        LoggerEntry entry;
        const ordered_json* outputs = nullptr;
        if (!r.Text(e, p, "name", entry.name) || !r.List(e, p, "output", outputs)) return false;
        // A missing or null output leaves the pointer null and skips the loop; the logger is still
        // kept, with no outputs.
        for (size_t k = 0; outputs && k < outputs->size(); ++k) {
            const std::string op = p + ".output[" + std::to_string(k) + "]";
            const ordered_json& oe = (*outputs)[k];
            if (!oe.is_object()) {
                r.error = "config: \"" + op + "\" must be an object";
                return false;
            }
            LogOutput lo;
            const ordered_json* rot = nullptr;
            if (!r.Text(oe, op, "type", lo.type) || !r.Text(oe, op, "path", lo.path) ||
                !r.Text(oe, op, "level", lo.level) || !r.Object(oe, op, "rotate", rot))
                return false;
            // An empty rotate object still yields a RotateSection, with both numbers 0, whereas an
            // absent or null one leaves lo.rotate without a value.
            if (rot) {
                RotateSection rs;
                if (!r.Int(*rot, op + ".rotate", "max_size", rs.max_size) ||
                    !r.Int(*rot, op + ".rotate", "max_backups", rs.max_backups))
                    return false;
                lo.rotate = rs;
            }
            entry.output.push_back(std::move(lo));
        }
        out.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

const std::string& SettingsSection::StateDir() const
{
    // The function returns a reference, so the default must be a string that outlives the call;
    // the static is built once, on first use. In the other case the reference is to this object's
    // own member and lasts no longer than it.
    static const std::string def = kDefaultStateDir;
    return state_dir.empty() ? def : state_dir;
}

std::string Config::BuiltInDocument()
{
    // Ten loopback ports, the server's time-outs, the two loggers on standard
    // output. The provider's URLs, keys and shared values are the daemon's
    // configuration file's to give.
    ordered_json ports = ordered_json::array();
    // Both ends are included, which makes ten entries, and the first equals the listen address
    // below.
    for (int p = 63701; p <= 63710; ++p) ports.push_back("127.0.0.1:" + std::to_string(p));
    // The library guesses from a brace list whether an object or an array is meant: pairs that
    // begin with a text become an object. Naming ordered_json::array keeps the single output a
    // list, which ReadLog requires.
    auto logger = [](const char* name) {
        return ordered_json{{"name", name},
                            {"output",
                             ordered_json::array({ordered_json{{"type", "stdout"},
                                                               {"path", ""},
                                                               {"level", "debug"},
                                                               {"rotate", {{"max_size", kDefaultRotateMegabytes},
                                                                           {"max_backups", 10}}}}})}};
    };
    // There is no tls member, so server.tls stays without a value after Parse. The time-outs are
    // milliseconds: read_timeout is 5 seconds and write_timeout 1000 seconds. Each type here must
    // match what Parse expects of that key.
    ordered_json doc = {
        {"server",
         {{"http",
           {{"network", "tcp"},
            {"listen", "127.0.0.1:63701"},
            {"timeout", 0},
            {"read_timeout", 5000},
            {"write_timeout", 1000000},
            {"keepalive", true},
            {"max_connection_idle", 50000}}}}},
        {"ports", {{"http_ports", ports}}},
        {"service",
         {{"userauth", {{"addr", ""}, {"redirect", ""}}},
          {"stdglowdesk", {{"addr", ""}}},
          {"localhost", {{"addr", ""}}},
          {"clientapi", {{"addr", ""}, {"publickey", ""}}}}},
        {"log", ordered_json::array({logger("app"), logger("service")})},
        {"settings", {{"state_dir", kDefaultStateDir}}},
    };
    return Compact(doc);
}

// The result of Parse is not looked at. A member of the wrong type in the built-in text would give
// a default-constructed Config, so a change there has to keep in step with Parse.
Config Config::BuiltIn()
{
    Config c;
    std::string error;
    Parse(BuiltInDocument(), c, error);
    return c;
}

bool Config::Parse(std::string_view text, Config& out, std::string& error)
{
    ordered_json doc;
    if (!ParseJson(text, doc, &error)) {
        // ParseJson has put its own message in error, and the prefix makes it look like those from
        // Reader.
        error = "config: " + error;
        return false;
    }
    if (!doc.is_object()) {
        error = "config: the document must be an object";
        return false;
    }
    // Filled apart from out, so a failure halfway leaves the caller's record as it was.
    Config c;
    Reader r;
    const ordered_json *server = nullptr, *http = nullptr, *tls = nullptr, *ports = nullptr, *service = nullptr,
                       *log = nullptr, *settings = nullptr;
    // From here each step runs only while ok is true, which preserves the first message in
    // r.error. The section pointers start as null and are set only for objects that are present.
    bool ok = r.Object(doc, "", "server", server);
    if (ok && server) ok = r.Object(*server, "server", "http", http) && r.Object(*server, "server", "tls", tls);
    if (ok && http) ok = ReadHttp(r, *http, c.server.http);
    // The optional is set whenever a tls object exists, even an empty one, so its presence can be
    // told from its absence. The ports section below works the same way.
    if (ok && tls) {
        TlsSection t;
        ok = r.Text(*tls, "server.tls", "cert_pem", t.cert_pem) && r.Text(*tls, "server.tls", "key_pem", t.key_pem);
        c.server.tls = t;
    }
    if (ok) ok = r.Object(doc, "", "ports", ports);
    if (ok && ports) {
        PortsSection ps;
        ok = r.Texts(*ports, "ports", "http_ports", ps.http_ports);
        c.ports = ps;
    }
    if (ok) ok = r.Object(doc, "", "service", service);
    if (ok && service) {
        const ordered_json *ua = nullptr, *gd = nullptr, *lh = nullptr, *ca = nullptr;
        // The four sub-sections are checked for being objects before their members are read. A
        // clientapi of 5 is therefore reported ahead of a wrong userauth.addr.
        ok = r.Object(*service, "service", "userauth", ua) && r.Object(*service, "service", "stdglowdesk", gd) &&
             r.Object(*service, "service", "localhost", lh) && r.Object(*service, "service", "clientapi", ca);
        if (ok && ua)
            ok = r.Text(*ua, "service.userauth", "addr", c.service.userauth.addr) &&
                 r.Text(*ua, "service.userauth", "redirect", c.service.userauth.redirect);
        if (ok && gd) ok = r.Text(*gd, "service.stdglowdesk", "addr", c.service.stdglowdesk.addr);
        if (ok && lh) ok = r.Text(*lh, "service.localhost", "addr", c.service.localhost.addr);
        if (ok && ca)
            ok = r.Text(*ca, "service.clientapi", "addr", c.service.clientapi.addr) &&
                 r.Text(*ca, "service.clientapi", "publickey", c.service.clientapi.publickey);
    }
    if (ok) ok = r.List(doc, "", "log", log);
    if (ok && log) ok = ReadLog(r, *log, c.log);
    if (ok) ok = r.Object(doc, "", "settings", settings);
    if (ok && settings) {
        SettingsSection& s = c.settings;
        const std::string p = "settings";
        // An absent state_dir stays empty here, and StateDir() supplies the default when asked.
        ok = r.Text(*settings, p, "page_key", s.page_key) && r.Text(*settings, p, "sign_word", s.sign_word) &&
             r.Text(*settings, p, "clientapi_secret", s.clientapi_secret) &&
             r.Text(*settings, p, "default_redirect", s.default_redirect) &&
             r.Texts(*settings, p, "host_patterns", s.host_patterns) &&
             r.Texts(*settings, p, "allowed_origins", s.allowed_origins) &&
             r.Text(*settings, p, "state_dir", s.state_dir) && r.Int(*settings, p, "http_threads", s.http_threads) &&
             r.Int(*settings, p, "http_keepalive_requests", s.http_keepalive_requests) &&
             r.Int(*settings, p, "http_body_limit", s.http_body_limit);
    }
    if (!ok) {
        error = r.error;
        return false;
    }
    // Reached only when every section has passed. The move replaces the whole record, so nothing
    // from an earlier content of out remains.
    out = std::move(c);
    return true;
}

}  // namespace localauth
