// ruz-icmp-card: the real connectivity test card, offscreen, for one target
// given by name and address: it shows the card over an 800 x 548 window,
// lets it test the address through the real echo tester (the system's ping
// socket where net.ipv4.ping_group_range allows it, else the raw one), and
// prints each state with the values shown as a JSON line, writing a PNG of
// each. Exit status 0 for Success, 1 for Unstable or Failed, 2 for a usage
// error or a card that never finished.
//
//   ruz-icmp-card --name bob --ip 10.26.0.3 [--png-dir DIR] [--timeout-s 60]
#include <QApplication>
#include <QDir>
#include <QSysInfo>
#include <QTimer>

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/runtime.h"
#include "app/network/icmp/ruz_icmp_test_view_controller.h"
#include "app/uikit/ui_color.h"
#include "app/uikit/ui_view.h"
#include "app/uikit/ui_view_controller.h"
#include "app/widgets/theme/app_theme.h"

namespace {

struct Options {
    std::string name;
    std::string ip;
    std::string pngDir;
    int timeoutS = 60;
};

bool Parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string t;
        if (a == "--name") {
            if (!value(&o->name)) return false;
        } else if (a == "--ip") {
            if (!value(&o->ip)) return false;
        } else if (a == "--png-dir") {
            if (!value(&o->pngDir)) return false;
        } else if (a == "--timeout-s") {
            if (!value(&t)) return false;
            o->timeoutS = std::atoi(t.c_str());
            if (o->timeoutS <= 0 || o->timeoutS > 3600) return false;
        } else {
            return false;
        }
    }
    return !o->ip.empty();
}

// The window under the card: the app's dark background.
class HostController : public UIViewController {
public:
    void loadView() override
    {
        auto* v = new UIView;
        v->setObjectName("IcmpCardHost");
        v->setBackgroundColor(QColor(18, 18, 18));
        v->resize(800, 548);
        setView(v);
    }
};

std::string Line(const char* state, RuzIcmpTestViewController* card)
{
    Json::Value v(Json::objectValue);
    v["state"] = state;
    v["delay"] = card->delayLabel()->text().toStdString();
    v["jitter"] = card->jitterLabel()->text().toStdString();
    v["loss"] = card->lossLabel()->text().toStdString();
    if (auto* status = card->statusTextLine()) v["status"] = status->text().trimmed().toStdString();
    if (const auto& r = card->lastResult()) {
        v["ip"] = r->ip;
        v["sent"] = Json::Int64(r->actualCount);
        v["replies"] = Json::Int64(r->successCount);
        v["lossRate"] = Json::Int64(r->lossRate());
        v["avgDelay"] = Json::UInt64(r->avgDelay());
        v["maxDelay"] = Json::UInt64(r->maxDelay);
        v["minDelay"] = Json::UInt64(r->minDelay);
    }
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: ruz-icmp-card [--name NAME] --ip ADDRESS [--png-dir DIR] [--timeout-s SECONDS]\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The program's own look, as the app sets it.
    AppTheme::apply(app);
    auto runtime = std::make_shared<QtRuntime>();
    Runtime::Install(runtime);
    DynamicColor::setAppearanceOverrideForTesting(DynamicColor::Appearance::kDark);
    if (!o.pngDir.empty()) QDir().mkpath(QString::fromStdString(o.pngDir));

    int status = 2;
    {
        auto host = std::make_unique<HostController>();
        host->view()->show();
        // This device as a client (the card shows the software icon for it).
        VpnMember self;
        self.name = QSysInfo::machineHostName().toStdString();
        self.devType = "1";
        auto local = std::make_shared<const VpnMember>(self);
        auto* card = new RuzIcmpTestViewController(
            local, o.name.empty() ? std::nullopt : std::optional<std::string>(o.name), o.ip, host.get());
        int shot = 0;
        card->onStateChanged = [&, card](int64_t state) {
            // The values follow the state: read them once the outcome is shown.
            QPointer<RuzIcmpTestViewController> guard(card);
            MainQueue::Async([&, guard, state] {
                if (!guard) return;
                const char* name = RuzIcmpTestViewController::stateName(state);
                std::cout << Line(name, guard) << std::endl;
                if (!o.pngDir.empty()) {
                    const QString file = QString::fromStdString(o.pngDir) +
                                         QString("/%1-%2.png").arg(++shot, 2, 10, QChar('0')).arg(name).toLower();
                    host->view()->grab().save(file);
                    std::cout << "{\"png\":\"" << file.toStdString() << "\"}" << std::endl;
                }
                if (state == RuzIcmpTestViewController::kSuccess) status = 0;
                else if (state == RuzIcmpTestViewController::kUnstable || state == RuzIcmpTestViewController::kFailed)
                    status = 1;
                if (status != 2) QApplication::quit();
            });
        };
        host->presentViewController(card, false);
        QTimer::singleShot(o.timeoutS * 1000, &app, [] { QApplication::quit(); });
        QApplication::exec();
        card->setCancelPing(true);
        host.reset();
    }
    DynamicColor::setAppearanceOverrideForTesting(std::nullopt);
    Runtime::Install(nullptr);
    return status;
}
