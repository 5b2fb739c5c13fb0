/*
 * Plays a scripted HTTP agent for tests: it answers start, stop, set and state requests from a
 * state that the test changes while it runs. Control and its wrappers SetThreats and SetSafe
 * change that state and raise version_, while Handle answers each request and logs it through
 * Record. A state_change request sleeps on cv_ until version_ moves past served_, the version last
 * answered. The state, the versions and the records are all guarded by mu_, and Record takes that
 * lock itself, so Handle must not hold it when calling Record.
 */
#include "testing/tesksafe/tesksafe_agent.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace zv_test {

namespace {

// Returns -1 for a character that is no hex digit, which AgentUrlDecode uses to tell a real escape
// from a plain percent sign.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%2F" gives 2 * 16 + 15 = 47, a slash. A percent sign without two hex digits after it stays as
// it is, so bad input is kept, not rejected.
std::string AgentUrlDecode(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Query keys in the order they came, decoded.
std::vector<std::pair<std::string, std::string>> AgentQuery(const std::string& q)
{
    // The query is split before anything is decoded, so an escaped & or = inside a value does not
    // cut it. Empty parts are dropped, and a key without = gets an empty value.
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    while (at <= q.size() && !q.empty()) {
        size_t end = q.find('&', at);
        if (end == std::string::npos) end = q.size();
        const std::string part = q.substr(at, end - at);
        const size_t eq = part.find('=');
        if (!part.empty())
            out.emplace_back(AgentUrlDecode(part.substr(0, eq)),
                             eq == std::string::npos ? std::string() : AgentUrlDecode(part.substr(eq + 1)));
        // For the last part end is q.size(), so at becomes one more than that and the loop ends.
        at = end + 1;
    }
    return out;
}

// The first of several equal keys wins. A missing key and an empty value look the same to the
// caller.
std::string QueryValue(const std::vector<std::pair<std::string, std::string>>& q, const std::string& key)
{
    for (const auto& [k, v] : q)
        if (k == key) return v;
    return "";
}

ScriptedReply JsonReply(const Json::Value& v)
{
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return ScriptedReply::Make(200, Json::writeString(w, v));
}

Json::Value Ok()
{
    Json::Value v;
    v["responseCode"] = 0;
    return v;
}

}  // namespace

TesksafeAgent::~TesksafeAgent() { Stop(); }

bool TesksafeAgent::Start(uint16_t port, std::string& error)
{
    // Set before the server starts, so the first request already finds its handler.
    server_.SetHandler([this](const ReceivedRequest& r) { return Handle(r); });
    TestHttpServer::Options o;
    o.port = port;
    return server_.Start(o, error);
}

void TesksafeAgent::Stop()
{
    {
        // Set under the lock, so a held state_change either sees the flag before it sleeps or gets
        // the notify. The lock is released before server_.Stop(), since a handler still running
        // needs it to finish.
        std::lock_guard l(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    server_.Stop();
}

bool TesksafeAgent::Control(const std::string& line)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    if (!r->parse(line.data(), line.data() + line.size(), &v, &errors) || !v.isObject()) return false;
    const std::string cmd = v["cmd"].asString();
    std::lock_guard l(mu_);
    if (cmd == "threat") {
        // A new threat or safe state also ends garbage mode, while "garbage" leaves the state
        // beneath it alone.
        safe_ = false;
        garbage_ = false;
        entries_ = v["entries"].isArray() ? v["entries"] : Json::Value(Json::arrayValue);
    } else if (cmd == "safe") {
        safe_ = true;
        garbage_ = false;
        entries_ = Json::Value(Json::arrayValue);
    } else if (cmd == "garbage") {
        garbage_ = true;
    } else if (cmd == "down") {
        down_ = true;
    } else if (cmd == "up") {
        down_ = false;
    } else if (cmd == "stall_stop") {
        stall_stop_ = true;
    } else {
        return false;
    }
    // Every accepted command counts as a change, even one that sets the same state again, and
    // wakes a held poll. An unknown command has returned before this.
    ++version_;
    cv_.notify_all();
    return true;
}

void TesksafeAgent::SetThreats(const Json::Value& entries)
{
    Json::Value v;
    v["cmd"] = "threat";
    v["entries"] = entries;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    Control(Json::writeString(w, v));
}

void TesksafeAgent::SetSafe() { Control(R"({"cmd":"safe"})"); }

// The caller holds mu_. Entries are keyed by position: two of them become t0 and t1.
Json::Value TesksafeAgent::StateBodyLocked() const
{
    Json::Value v = Ok();
    v["data"]["state"] = safe_ ? "safe" : "threat";
    v["data"]["threatInfo"] = Json::Value(Json::objectValue);
    for (Json::ArrayIndex i = 0; i < entries_.size(); ++i)
        v["data"]["threatInfo"]["t" + std::to_string(i)] = entries_[i];
    return v;
}

ScriptedReply TesksafeAgent::Handle(const ReceivedRequest& r)
{
    {
        std::lock_guard l(mu_);
        // While down, requests are dropped before they reach Record, so they leave no trace in the
        // records.
        if (down_) return ScriptedReply::CloseNoReply();
    }
    const auto q = AgentQuery(r.query);
    if (r.path == "/tesksafe") {
        const std::string action = QueryValue(q, "action");
        if (action == "start") {
            std::string line = "start";
            for (const char* key : {"client_id", "user_id", "server", "network_id", "member", "memo", "machine_name",
                                    "public_ip", "machine_os"}) {
                const std::string v = QueryValue(q, key);
                // Of client_id only the decoded length is recorded: a five-character id gives
                // "client_id=#5".
                line += std::string(" ") + key + "=" +
                        (std::string(key) == "client_id" ? "#" + std::to_string(v.size()) : v);
            }
            Record(line);
            return JsonReply(Ok());
        }
        if (action == "stop") {
            Record("stop");
            std::lock_guard l(mu_);
            return stall_stop_ ? ScriptedReply::Silent() : JsonReply(Ok());
        }
        return ScriptedReply::Make(400, R"({"responseCode":1})");
    }
    if (r.path == "/set") {
        const std::string id = QueryValue(q, "id");
        const std::string server = QueryValue(q, "server");
        Record(id.empty() && server.empty() ? std::string("unset")
                                            : "set id=#" + std::to_string(id.size()) + " server=" + server);
        return JsonReply(Ok());
    }
    if (r.path == "/tesksafe/state" || r.path == "/tesksafe/state_change") {
        const bool change = r.path == "/tesksafe/state_change";
        int timeout_s = change ? std::atoi(QueryValue(q, "timeout").c_str()) : 0;
        // 0 and 120 are kept, but -1 or 300 becomes 25. A missing or non-numeric timeout reads as
        // 0, which answers at once.
        if (timeout_s < 0 || timeout_s > 120) timeout_s = 25;
        // Recorded before the wait, with the timeout as it was sent, so a test can see a poll that
        // is still held.
        Record(change ? "state_change timeout=" + QueryValue(q, "timeout") : std::string("state"));
        std::unique_lock l(mu_);
        // Held until the state differs from the one last answered (a change
        // between two polls answers at once), or the time-out.
        if (change) {
            // The wait gives up mu_, so Control and Record can run meanwhile. A notify from Record
            // leaves the condition false, and the wait goes on to its first deadline.
            cv_.wait_for(l, std::chrono::seconds(timeout_s), [&] { return stopping_ || version_ != served_; });
            if (stopping_ || down_) return ScriptedReply::CloseNoReply();
        }
        // Set under the same lock that builds the body, so no change slips in between. A plain
        // state request counts as an answer too: a state_change after it waits for something
        // newer.
        served_ = version_;
        if (garbage_) return ScriptedReply::Make(200, "this is no json", {}, "text/plain");
        return JsonReply(StateBodyLocked());
    }
    return ScriptedReply::Make(404, "");
}

void TesksafeAgent::Record(const std::string& line)
{
    std::lock_guard l(mu_);
    records_.push_back(line);
    if (!record_path_.empty()) {
        // Written under the lock, so the file keeps the order of records_. The stream closes after
        // each line, which hands the line over for others to read.
        std::ofstream f(record_path_, std::ios::app);
        f << line << "\n";
    }
    cv_.notify_all();
}

std::vector<std::string> TesksafeAgent::Records() const
{
    std::lock_guard l(mu_);
    return records_;
}

size_t TesksafeAgent::Count(const std::string& prefix) const
{
    std::lock_guard l(mu_);
    size_t n = 0;
    // Matches by prefix, so "state" also counts the "state_change timeout=..." lines.
    for (const auto& r : records_) n += r.compare(0, prefix.size(), prefix) == 0;
    return n;
}

bool TesksafeAgent::WaitFor(const std::string& prefix, size_t n, int timeout_ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Counts records made before the call too, so n is a total, not a number of new ones. The
    // count comes before the deadline check, so a timeout of 0 still looks once.
    while (Count(prefix) < n) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void TesksafeAgent::SetRecordFile(const std::string& path)
{
    std::lock_guard l(mu_);
    // Applies to later records only; those already held are not written out.
    record_path_ = path;
}

}  // namespace zv_test
