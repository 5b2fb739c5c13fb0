// ruz-rpc-probe: the application's RPC link alone, for trying it against a
// real daemon. It runs the acceptor on the Qt runtime, prints its log lines
// and what reaches the delegate, calls the named actions once the link is
// ready (each with empty parameters) and prints each result on one line.
//
//   ruz-rpc-probe [--host H] [--call-port P] [--queue-port P] [--seconds N]
//                 [--stay] [ACTION...]
// Lines: "log <text>", "ready", "disconnect", "event <id> <json>",
// "result <action> <json>". Without --stay it ends once every action is
// answered (or after N seconds, 30 by default); exit 0 when the link was ready.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/runtime/runtime.h"
#include "app/service/rpc/ruz_oc_rpc_acceptor.h"

namespace {

std::mutex g_out;

void Line(const std::string& text)
{
    std::lock_guard<std::mutex> l(g_out);
    std::cout << text << std::endl;
}

std::string Compact(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

class Printer : public RuzOcRpcAcceptorDelegate {
public:
    std::function<void()> on_ready;
    void eventNotify(int id, const Json::Value& result) override
    {
        Line("event " + std::to_string(id) + " " + Compact(result));
    }
    void rpcDisconnect() override { Line("disconnect"); }
    void rpcReconnectSuccess() override
    {
        Line("ready");
        ready = true;
        if (on_ready) on_ready();
    }
    bool ready = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    RuzRpcSettings settings;
    int seconds = 30;
    bool stay = false;
    std::vector<std::string> actions;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "ruz-rpc-probe: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--host") settings.host = value();
        else if (a == "--call-port") settings.call_port = std::atoi(value().c_str());
        else if (a == "--queue-port") settings.queue_port = std::atoi(value().c_str());
        else if (a == "--seconds") seconds = std::atoi(value().c_str());
        else if (a == "--stay") stay = true;
        else if (a == "--help" || a == "-h") {
            std::cout << "usage: ruz-rpc-probe [--host H] [--call-port P] [--queue-port P] [--seconds N] [--stay] "
                         "[ACTION...]\n";
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "ruz-rpc-probe: unknown option " << a << "\n";
            return 2;
        } else {
            actions.push_back(a);
        }
    }
    Runtime::Install(std::make_shared<QtRuntime>());
    auto acceptor = RuzOcRpcAcceptor::create(settings, &rpc::queue_client::instance(),
                                             [](LogLevel, const std::string& text) { Line("log " + text); });
    auto printer = std::make_shared<Printer>();
    size_t answered = 0;
    bool asked = false;
    printer->on_ready = [&] {
        if (asked) return;
        asked = true;
        if (actions.empty() && !stay) QCoreApplication::quit();
        for (const std::string& name : actions) {
            acceptor->call(name, RpcParams(), [&, name](const Json::Value& r) {
                Line("result " + name + " " + Compact(r));
                if (++answered == actions.size() && !stay) QCoreApplication::quit();
            });
        }
    };
    acceptor->setDelegate(printer);
    acceptor->start();
    QTimer::singleShot(seconds * 1000, &app, [] { QCoreApplication::quit(); });
    app.exec();
    acceptor->clearLink();
    return printer->ready ? 0 : 1;
}
