// ruz-watchdog-probe: the application's daemon watchdog alone, with the
// application's own settings (the installed daemon, its unit, pkexec and the
// repair program), run as the user the application runs as. For trying the
// repair as a user meets it on a real system.
//
//   ruz-watchdog-probe check     prints "health N": 0 the daemon runs, 1 it is
//                                absent but systemd brings it back, 2 a repair is needed
//   ruz-watchdog-probe repair    the watchdog's reload: repairs through pkexec
//                                when needed; prints "repair <result>" ("repair ok"
//                                when nothing is left to do) and "health N" after
// The watchdog's log lines are printed as "log <text>". Exit 0 when the
// daemon runs at the end, 1 when not, 2 for a bad command line.
#include <QCoreApplication>
#include <QTimer>

#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "app/foundation/runtime/runtime.h"
#include "app/service/seams/service_log.h"
#include "app/service/watchdog/ruz_vpn_core_monitor.h"

namespace {

std::mutex g_probe_out;

void ProbeLine(const std::string& text)
{
    std::lock_guard<std::mutex> l(g_probe_out);
    std::cout << text << std::endl;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc == 2 ? argv[1] : "";
    if (command != "check" && command != "repair") {
        std::cerr << "usage: ruz-watchdog-probe check|repair\n";
        return 2;
    }
    QCoreApplication app(argc, argv);
    Runtime::Install(std::make_shared<QtRuntime>());
    SetServiceLogSink([](LogLevel, const std::string& line) { ProbeLine("log " + line); });
    auto monitor = std::make_shared<RuzVpnCoreMonitor>();
    int health = -1;
    if (command == "check") {
        health = static_cast<int>(monitor->performHealthCheck());
    } else {
        // The repair waits for pkexec (its own bound is the watchdog's) and
        // then two seconds for systemd; the timer only ends a probe that hangs.
        monitor->reloadCore([&](const std::string& result) {
            ProbeLine("repair " + (result.empty() ? std::string("ok") : result));
            QCoreApplication::quit();
        });
        QTimer::singleShot(monitor->config().repair_limit_ms + 30000, &app, [] {
            ProbeLine("repair no answer");
            QCoreApplication::quit();
        });
        app.exec();
        health = static_cast<int>(monitor->performHealthCheck());
    }
    ProbeLine("health " + std::to_string(health));
    SetServiceLogSink({});
    Runtime::Install(nullptr);
    return health == 0 ? 0 : 1;
}
