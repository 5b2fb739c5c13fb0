// zv_test_http_server: the scripted HTTP/HTTPS test server as a program, for
// local runs against the daemon. Listens on 127.0.0.1 only.
//   --port N            port (default: ephemeral; the chosen port is printed)
//   --tls CERT KEY      serve HTTPS with these PEM files
//   --script FILE       JSON array of replies used in order:
//                       {"status":200,"body":"...","headers":{"K":"V"},"close":false}
//                       {"raw":"HTTP/1.1 ..."}  {"silent":true}  {"drop":true}
//   --record FILE       append each request's bytes as a JSON line
//   --webapi FIXTURE    answer with the fake provider web API when no reply is scripted
#include <signal.h>
#include <unistd.h>

#include <json/json.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/httpserver/test_http_server.h"
#include "testing/webapi/fake_webapi.h"

namespace {

// The handler only stores to this flag and main polls it, so the shutdown work runs on the main
// thread and not inside a signal handler.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// False means the file could not be opened, and then `out` is left as it was. An empty file gives
// true and an empty string.
bool ReadFile(const std::string& path, std::string& out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

// Pushes replies in array order as it reads them, so entries ahead of a bad one are already queued
// when this returns false; main exits in that case.
bool LoadScript(const std::string& text, zv_test::TestHttpServer& server, std::string& error)
{
    Json::Value doc;
    Json::CharReaderBuilder b;
    std::istringstream in(text);
    // The parser fills `error` for malformed text only. Well-formed JSON of another kind, such as
    // {}, leaves it empty and gets the message below.
    if (!Json::parseFromStream(b, in, &doc, &error) || !doc.isArray()) {
        if (error.empty()) error = "the script is not a JSON array";
        return false;
    }
    for (const auto& item : doc) {
        if (!item.isObject()) {
            error = "every script entry must be an object";
            return false;
        }
        zv_test::ScriptedReply r;
        // The first match wins, in the order silent, drop, raw: an entry with both "silent":true
        // and "raw" stays silent. A false value falls through to the next test.
        if (item.get("silent", false).asBool()) {
            r = zv_test::ScriptedReply::Silent();
        } else if (item.get("drop", false).asBool()) {
            r = zv_test::ScriptedReply::CloseNoReply();
        } else if (item.isMember("raw")) {
            r = zv_test::ScriptedReply::Raw(item["raw"].asString());
        } else {
            std::vector<std::pair<std::string, std::string>> headers;
            // On a const value a missing key reads as null, so an entry without "headers" simply
            // gets none.
            const Json::Value& h = item["headers"];
            if (h.isObject())
                for (const auto& name : h.getMemberNames()) headers.emplace_back(name, h[name].asString());
            // Every field has a default, so the entry {} is a 200 with an empty body.
            r = zv_test::ScriptedReply::Make(item.get("status", 200).asInt(), item.get("body", "").asString(), headers);
        }
        // Set after the branches because each of them replaces `r` whole; anything set earlier
        // would be lost.
        r.close_after = item.get("close", false).asBool();
        r.delay_ms = item.get("delay_ms", 0).asInt();
        server.Push(std::move(r));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    zv_test::TestHttpServer::Options opt;
    std::string script, record, webapi;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Each flag checks that its values are present, so a trailing "--port" with no number ends
        // in the usage text and exit code 2.
        if (a == "--port" && i + 1 < argc) {
            opt.port = static_cast<uint16_t>(std::atoi(argv[++i]));
        } else if (a == "--tls" && i + 2 < argc) {
            opt.tls = true;
            if (!ReadFile(argv[i + 1], opt.cert_pem) || !ReadFile(argv[i + 2], opt.key_pem)) {
                std::fprintf(stderr, "cannot read %s or %s\n", argv[i + 1], argv[i + 2]);
                return 2;
            }
            // Moved only now, so that the message above can still name both files by their offset
            // from the flag.
            i += 2;
        } else if (a == "--script" && i + 1 < argc) {
            script = argv[++i];
        } else if (a == "--record" && i + 1 < argc) {
            record = argv[++i];
        } else if (a == "--webapi" && i + 1 < argc) {
            webapi = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--tls CERT KEY] [--script FILE] [--record FILE] [--webapi FIXTURE]\n",
                         argv[0]);
            return 2;
        }
    }
    zv_test::TestHttpServer server;
    std::string error;
    if (!script.empty()) {
        std::string text;
        if (!ReadFile(script, text) || !LoadScript(text, server, error)) {
            std::fprintf(stderr, "bad script %s: %s\n", script.c_str(), error.c_str());
            return 2;
        }
    }
    // Declared outside the `if` because the handler keeps a reference to it: it has to live until
    // server.Stop() has run.
    zv_test::FakeWebApi api;
    if (!webapi.empty()) {
        if (!api.LoadFixture(webapi, error)) {
            std::fprintf(stderr, "bad fixture %s: %s\n", webapi.c_str(), error.c_str());
            return 2;
        }
        server.SetHandler([&api](const zv_test::ReceivedRequest& r) {
            zv_test::WebRequest w;
            w.method = r.method_text;
            w.path = r.path;
            w.query = r.query;
            w.headers = r.headers;
            w.body = r.body;
            zv_test::WebReply reply = api.Handle(w);
            return zv_test::ScriptedReply::Make(reply.status, reply.body, {}, reply.content_type);
        });
    }
    if (!record.empty()) server.SetRecordFile(record);
    // Script, handler and record file are all in place before this, so the first connection
    // already meets them. Exit code 1 means the server did not start; 2 means bad arguments or
    // input files.
    if (!server.Start(opt, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // An ephemeral port is known only after Start. The address is set before the line below is
    // printed, so whoever waits for that line finds it in place.
    if (!webapi.empty()) api.SetSelfAddress("127.0.0.1:" + std::to_string(server.port()));
    std::printf("listening on %s\n", server.url("").c_str());
    // Stdout is fully buffered when it is a pipe; without the flush a parent process would wait
    // for the port in vain.
    std::fflush(stdout);
    ::signal(SIGINT, OnSignal);
    ::signal(SIGTERM, OnSignal);
    while (!g_stop) ::usleep(100 * 1000);
    server.Stop();
    return 0;
}
