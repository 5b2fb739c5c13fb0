/*
 * Implements a command-line client that sends requests to the daemon and prints the replies as
 * JSON, one per line. Run sorts the arguments into options and plain words, takes the first word
 * as the command and returns the exit code of its handler. Requests and their replies go through a
 * Session on the call port. Waiting for events also needs a connection to the queue port, opened
 * first because its greeting holds the key to subscribe with. Results go to the output stream and
 * explanations to the error stream.
 */
#include "simple-rpc/tools/vynvpn_cli.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json_util.h"
#include "simple-rpc/rpc_wire.h"

namespace vynvpn_cli {

namespace {

const char kUsageText[] =
    "usage: vynvpn-cli [--host HOST] [--port PORT] [--queue-port PORT] [--timeout SECONDS] COMMAND\n"
    "commands:\n"
    "  status                       the daemon's running status (GetRunningStatus)\n"
    "  services                     list the services and their actions\n"
    "  call NAME|NUMBER [JSON|-]    call an action; '-' reads the parameters from standard input\n"
    "                               (keeps passwords off the command line)\n"
    "  subscribe [--count N]        print the events as they come (N of them, then stop)\n"
    "  wait-event ID...             wait for the first event with one of the ids\n"
    "  fetch-log NAME               write the daemon's log file NAME to standard output\n"
    "--timeout bounds connecting and each reply (default 10 s); for subscribe and wait-event\n"
    "it also bounds the whole wait when given.\n"
    "exit status: 0 done, 1 refused or error reply, 2 usage, 3 no connection or time-out\n";

// Holds the parsed command line; rest[0] is the command and its arguments follow. timeout_given is
// kept apart from the value because the default bounds only connecting and single replies, while
// an explicit timeout also ends the wait for events.
struct Options {
    std::string host = "127.0.0.1";
    int port = rpc::kCallPort;
    int queue_port = rpc::kQueuePort;
    int timeout_ms = 10000;
    bool timeout_given = false;
    std::vector<std::string> rest;
};

std::string Compact(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    // An empty indentation makes the writer put the whole value on one line.
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// Accepts a decimal number that fills the whole text and lies within lo and hi, both included.
// \"12x\" fails because the end pointer stops at the x. On failure out keeps its value, which Call
// relies on.
bool ParseInt(const std::string& s, long long lo, long long hi, long long& out)
{
    if (s.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older value would
    // look like a failure.
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Returns the exit code so that a caller can report and leave in one statement.
int Usage(std::ostream& err, const std::string& why)
{
    if (!why.empty()) err << "vynvpn-cli: " << why << "\n";
    err << kUsageText;
    return kUsage;
}

// Owns one call connection and reports its failures. It keeps references to the options and the
// error stream, so both must outlive it.
class Session {
public:
    Session(const Options& o, std::ostream& err) : o_(o), err_(err) {}

    bool Connect()
    {
        if (call_.connect(o_.host, o_.port, o_.timeout_ms)) return true;
        err_ << "vynvpn-cli: cannot connect to " << o_.host << ":" << o_.port << ": " << call_.error() << "\n";
        return false;
    }

    // Sends one message and reads its reply; false (reported) on a lost connection.
    bool Exchange(const std::string& bytes, rpc::wire::message_reader::item& reply)
    {
        // The limit applies to the send and to the read separately, so one exchange can take up to
        // twice the timeout.
        if (!call_.send(bytes, o_.timeout_ms) || !call_.read(reply, o_.timeout_ms)) {
            err_ << "vynvpn-cli: no reply: " << call_.error() << "\n";
            return false;
        }
        return true;
    }

    rpc::wire::blocking_connection& call() { return call_; }

private:
    const Options& o_;
    std::ostream& err_;
    rpc::wire::blocking_connection call_;
};

// 1 for a refused or failed reply, 0 otherwise.
int Verdict(const rpc::wire::message_reader::item& reply)
{
    // Checked first, since the body says nothing reliable about a reply that was not read properly
    // or has another status.
    if (!reply.ok || reply.status != 200) return kRefused;
    const Json::Value& b = reply.message.body;
    if (reply.message.channel == rpc::protocol::kFrameworkChannel && b.isObject() && b.isMember("message"))
        return kRefused;
    if (b.isObject()) {
        // A body of {\"result_code\":-1} or {\"return\":false} counts as refused. A member of
        // another type is ignored, so {\"result_code\":\"x\"} alone is still a success.
        if (b.isMember("result_code") && b["result_code"].isInt() && b["result_code"].asInt() != 0) return kRefused;
        if (b.isMember("return") && b["return"].isBool() && !b["return"].asBool()) return kRefused;
    }
    return kDone;
}

void Print(std::ostream& out, const rpc::wire::message_reader::item& reply)
{
    // A reply that could not be read is printed as a JSON string, which keeps each output line
    // valid JSON. The flush lets a reader on a pipe see an event as soon as it comes.
    out << (reply.ok ? Compact(reply.message.body) : Compact(Json::Value(reply.text))) << "\n";
    out.flush();
}

int Services(const Options& o, std::ostream& out, std::ostream& err)
{
    Session s(o, err);
    if (!s.Connect()) return kNoConnection;
    rpc::wire::message_reader::item reply;
    if (!s.Exchange(rpc::wire::service_dump_bytes(o.host), reply)) return kNoConnection;
    Print(out, reply);
    return Verdict(reply);
}

int Call(const Options& o, std::istream& in, std::ostream& out, std::ostream& err)
{
    if (o.rest.size() < 2 || o.rest.size() > 3) return Usage(err, "call takes an action and at most one JSON text");
    Json::Value params(Json::objectValue);
    if (o.rest.size() == 3) {
        std::string text = o.rest[2];
        if (text == "-") text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The parameters are checked before the connection is opened, so a typing error is
        // reported even when no daemon runs.
        if (!ZvParseJson(text, params) || !params.isObject()) return Usage(err, "the parameters are no JSON object");
    }
    Session s(o, err);
    if (!s.Connect()) return kNoConnection;
    long long action = 0;
    // A number from 1 to 2147483647 is used as it is. Anything else, \"0\" included, is treated as
    // a name.
    if (!ParseInt(o.rest[1], 1, 0x7fffffff, action)) {
        // A name: the service dump says its number.
        rpc::wire::message_reader::item dump;
        if (!s.Exchange(rpc::wire::service_dump_bytes(o.host), dump)) return kNoConnection;
        const Json::Value& services = dump.message.body["services"];
        // Only service 0 is searched because the request below goes to that service. If a name
        // occurs twice, the later entry wins; if it does not occur, action is still the 0 it
        // started with.
        for (const Json::Value& svc : services)
            if (svc["id"].asInt() == 0)
                for (const Json::Value& f : svc["funcs"])
                    if (f["name"].asString() == o.rest[1]) action = f["id"].asInt();
        if (action == 0) return Usage(err, "no action named " + o.rest[1]);
    }
    rpc::wire::message_reader::item reply;
    if (!s.Exchange(rpc::wire::request_bytes(o.host, 0, static_cast<int>(action), params), reply))
        return kNoConnection;
    Print(out, reply);
    return Verdict(reply);
}

// The log download action and the largest piece it hands out.
constexpr int kSelectLogsAction = 38;
constexpr long long kLogPiece = 524288;
// Pieces of one download at most (a file that grows while it is read ends
// the download here rather than never).
constexpr long long kMaxLogPieces = 1 << 20;

// Asks for the pieces in turn and writes the bytes each carries; a refused
// piece is printed to the error output.
int FetchLog(const Options& o, std::ostream& out, std::ostream& err)
{
    if (o.rest.size() != 2 || o.rest[1].empty()) return Usage(err, "fetch-log takes one log file name");
    Session s(o, err);
    if (!s.Connect()) return kNoConnection;
    long long offset = 0;
    // 1048576 pieces of 524288 bytes allow for 512 GiB when each piece is full.
    for (long long n = 0; n < kMaxLogPieces; ++n) {
        Json::Value body(Json::objectValue);
        body["action"] = kSelectLogsAction;
        body["parameters"] = Json::Value(Json::objectValue);
        body["item"] = o.rest[1];
        body["offset"] = Json::Int64(offset);
        body["downSize"] = Json::Int64(kLogPiece);
        rpc::wire::message_reader::item reply;
        if (!s.Exchange(rpc::wire::request_body_bytes(o.host, 0, body), reply)) return kNoConnection;
        const Json::Value& b = reply.message.body;
        std::string bytes;
        // The order matters: members are looked up only once the body is known to be an object.
        // The piece is decoded completely before anything is written, so a refused one adds no
        // bytes, though earlier pieces have already gone out.
        if (Verdict(reply) != kDone || !b.isObject() || !b["data"].isString() ||
            !Base64Decode(b["data"].asString(), bytes) || !b["nextOffset"].isIntegral()) {
            Print(err, reply);
            return kRefused;
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const long long next = b["nextOffset"].asInt64();
        // Zero marks the last piece, whose bytes were written just above. If the server answers
        // 524288 and then 0, there are two requests, at offsets 0 and 524288.
        if (next == 0) {
            out.flush();
            return kDone;
        }
        // The offset has to grow with each piece; otherwise the same bytes would be fetched and
        // written again and again.
        if (next <= offset) {
            err << "vynvpn-cli: the log download does not advance\n";
            return kRefused;
        }
        offset = next;
    }
    err << "vynvpn-cli: the log file did not end\n";
    return kRefused;
}

// Events until `done` says so; the stop notice and a dropped queue end it too.
int Events(const Options& o, std::ostream& out, std::ostream& err, long long count, const std::set<int>& ids)
{
    rpc::wire::blocking_connection queue;
    if (!queue.connect(o.host, o.queue_port, o.timeout_ms)) {
        err << "vynvpn-cli: cannot connect to " << o.host << ":" << o.queue_port << ": " << queue.error() << "\n";
        return kNoConnection;
    }
    rpc::wire::message_reader::item greeting;
    // The greeting's body is the queue key as a string. Without it there is nothing to subscribe
    // with, so a missing or malformed greeting counts as no connection.
    if (!queue.read(greeting, o.timeout_ms) || !greeting.ok || !greeting.message.body.isString()) {
        err << "vynvpn-cli: no queue greeting: " << queue.error() << "\n";
        return kNoConnection;
    }
    Session s(o, err);
    if (!s.Connect()) return kNoConnection;
    rpc::wire::message_reader::item reply;
    if (!s.Exchange(rpc::wire::subscribe_bytes(o.host, 0, greeting.message.body.asString()), reply))
        return kNoConnection;
    if (Verdict(reply) != kDone) {
        Print(out, reply);
        return kRefused;
    }
    // The clock starts after the subscription is accepted, so the time spent connecting does not
    // shorten the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeout_ms);
    long long seen = 0;
    for (;;) {
        int wait = 24 * 3600 * 1000;
        if (o.timeout_given) {
            // The rest is worked out anew on each pass, so events that are skipped do not extend
            // the total wait.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                err << "vynvpn-cli: no event in time\n";
                return kNoConnection;
            }
            wait = static_cast<int>(left.count());
        }
        rpc::wire::message_reader::item ev;
        if (!queue.read(ev, wait)) {
            // Without an explicit timeout a read that runs out after 24 hours is simply repeated;
            // a lost connection ends the command either way.
            if (queue.timed_out() && !o.timeout_given) continue;
            err << "vynvpn-cli: event queue: " << queue.error() << "\n";
            return kNoConnection;
        }
        if (!ev.ok) continue;
        // A missing or non-integer id is taken as 0, so the event is still printed by subscribe,
        // which does not filter.
        int id = ev.message.body["id"].isInt() ? ev.message.body["id"].asInt() : 0;
        if (id == -1) {
            Print(out, ev);
            err << "vynvpn-cli: the service is stopping\n";
            // For subscribe a stopping service is a normal end. For wait-event it means the
            // awaited event did not come, so the code is the one for a time-out.
            return ids.empty() ? kDone : kNoConnection;
        }
        if (!ids.empty() && !ids.count(id)) continue;
        Print(out, ev);
        // With ids the first match is enough. Without them a count of 0 means no limit; for a
        // count of 2, seen goes to 1 and the loop continues, then to 2 and it ends.
        if (!ids.empty() || (count > 0 && ++seen >= count)) return kDone;
    }
}

}  // namespace

int Run(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err)
{
    Options o;
    long long count = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not see the value as a
        // word of its own. It fails when no argument is left or the number is out of range.
        auto value = [&](long long lo, long long hi, long long& v) {
            return i + 1 < argc && ParseInt(argv[++i], lo, hi, v);
        };
        long long v = 0;
        if (a == "--host" && i + 1 < argc) {
            o.host = argv[++i];
        } else if (a == "--port") {
            if (!value(1, 65535, v)) return Usage(err, "--port takes a port number");
            o.port = static_cast<int>(v);
        } else if (a == "--queue-port") {
            if (!value(1, 65535, v)) return Usage(err, "--queue-port takes a port number");
            o.queue_port = static_cast<int>(v);
        } else if (a == "--timeout") {
            if (!value(1, 86400, v)) return Usage(err, "--timeout takes seconds (1 to 86400)");
            // The largest value, 86400 seconds, becomes 86400000 ms and still fits an int.
            o.timeout_ms = static_cast<int>(v * 1000);
            o.timeout_given = true;
        } else if (a == "--count") {
            if (!value(1, 1000000000, v)) return Usage(err, "--count takes a positive number");
            count = v;
        } else if (a == "-h" || a == "--help") {
            out << kUsageText;
            return kDone;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return Usage(err, "unknown option " + a);
        } else {
            o.rest.push_back(a);
        }
    }
    if (o.rest.empty()) return Usage(err, "no command");
    const std::string& cmd = o.rest[0];
    if (cmd == "services") {
        if (o.rest.size() != 1) return Usage(err, "services takes no arguments");
        return Services(o, out, err);
    }
    if (cmd == "call") return Call(o, in, out, err);
    if (cmd == "status") {
        // What an administrator asks first after an install: does the daemon answer, in which state.
        if (o.rest.size() != 1) return Usage(err, "status takes no arguments");
        // cmd refers to an element of rest, which is replaced here, so it must not be read after
        // this statement. The name is then looked up in the service dump like one typed by the
        // user.
        o.rest = {"call", "GetRunningStatus"};
        return Call(o, in, out, err);
    }
    if (cmd == "fetch-log") return FetchLog(o, out, err);
    if (cmd == "subscribe") {
        if (o.rest.size() != 1) return Usage(err, "subscribe takes no arguments");
        // The empty id set is what makes Events print everything and honour the count.
        return Events(o, out, err, count, {});
    }
    if (cmd == "wait-event") {
        if (o.rest.size() < 2) return Usage(err, "wait-event takes one or more event ids");
        std::set<int> ids;
        for (size_t i = 1; i < o.rest.size(); ++i) {
            long long id = 0;
            if (!ParseInt(o.rest[i], -1, 0x7fffffff, id)) return Usage(err, "not an event id: " + o.rest[i]);
            ids.insert(static_cast<int>(id));
        }
        return Events(o, out, err, 0, ids);
    }
    return Usage(err, "unknown command " + cmd);
}

}  // namespace vynvpn_cli
