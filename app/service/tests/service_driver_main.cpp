// The service layer as a screen sees it, without a screen: the VPN facade and
// the RPC VPN manager of the program against the daemon on this machine, the
// account of a test login record in the fake account manager, and every
// observer message as one JSON line on stdout (with "screen", what a user
// would read). Commands, one a line on stdin:
//   tokens          send the record's tokens to the daemon
//   connect 0|1     startVpnConnect: with NO or YES
//   disconnect      disconnectVpnWithUser
//   status          the UI status
//   quit
// Options: --login FILE (a JSON object with "access_token", "refresh_token",
// "refresh_expires", "token_creattime"; mode 0600, owned by this user),
// --log FILE (the service layer's lines; secrets never reach them),
// --auto-connect 0|1 (the setting of connecting when the link is ready
// again; 1 by default, as a new user has it).
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "app/api/fake_acc_mgr.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/runtime/timer.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/service/seams/ruz_vpn_core_monitor_service.h"
#include "app/service/seams/service_log.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "base/json_util.h"
#include "testing/private_file.h"

namespace {

std::mutex g_out_mu;

void Emit(Json::Value line)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    std::lock_guard<std::mutex> l(g_out_mu);
    std::cout << Json::writeString(b, line) << std::endl;
}

Json::Value Message(const char* name)
{
    Json::Value v(Json::objectValue);
    v["msg"] = name;
    return v;
}

std::string Screen(int32_t status, int32_t err)
{
    if (status == 1) return "connecting";
    if (status == 2) return "connected";
    if (err == -3) return "lost (-3): the service stopped";
    if (err == -2) return "disconnected (-2)";
    if (err == -1) return "waiting to reconnect (-1)";
    return "not connected (" + std::to_string(err) + ")";
}

class LineObserver final : public RuzVpnObserverDelegate {
public:
    void vynvpnStatusModify(int32_t status, int32_t err) override
    {
        Json::Value v;
        v["msg"] = "vynvpnStatusModify";
        v["status"] = status;
        v["errType"] = err;
        v["screen"] = Screen(status, err);
        Emit(v);
    }
    void memberArrUpdate(const VpnListItems& members) override
    {
        Json::Value v;
        v["msg"] = "memberArrUpdate";
        v["count"] = members ? Json::UInt64(members->size()) : Json::UInt64(0);
        Json::Value names(Json::arrayValue);
        if (members)
            for (const VpnListItem& item : *members) {
                if (item.group) names.append(item.group->name);
                else if (item.member) names.append(item.member->name.empty() ? item.member->_id : item.member->name);
            }
        v["members"] = names;
        // The tree as the member list shows it: each member with its path,
        // each group with its own path and, nested, what it holds.
        if (members) v["items"] = Items(*members, 0);
        v["screen"] = members ? std::to_string(members->size()) + " members" : "no member list";
        Emit(v);
    }
    static Json::Value Items(const std::vector<VpnListItem>& list, int depth)
    {
        Json::Value out(Json::arrayValue);
        for (const VpnListItem& item : list) {
            Json::Value e(Json::objectValue);
            if (item.group) {
                const auto node = item.group->dataIntegrator();
                e["group"] = item.group->name;
                e["id"] = item.group->_id;
                e["path"] = node->path;
                e["count"] = Json::Int64(node->memberCount);
                // The builder's trees are finite; the bound only keeps a
                // malformed one from running away.
                if (node->members && depth < 64) e["items"] = Items(*node->members, depth + 1);
            } else if (item.member) {
                e["name"] = item.member->name.empty() ? item.member->_id : item.member->name;
                e["path"] = item.member->businessInfo().path();
            }
            out.append(std::move(e));
        }
        return out;
    }
    void vynvpnReconnect(bool on) override
    {
        Json::Value v;
        v["msg"] = "vynvpnReconnect";
        v["on"] = on;
        Emit(v);
    }
    void vynvpnReconnectLimit(int64_t n) override
    {
        Json::Value v;
        v["msg"] = "vynvpnReconnectLimit";
        v["seconds"] = Json::Int64(n);
        v["screen"] = "reconnecting in " + std::to_string(n) + " s";
        Emit(v);
    }
    void vynvpnRpcLogonSuccess() override { Emit(Message("vynvpnRpcLogonSuccess")); }
    void vynvpnRpcErrorlogoutWithErrType(int64_t e) override
    {
        Json::Value v;
        v["msg"] = "vynvpnRpcErrorlogoutWithErrType";
        v["errNo"] = Json::Int64(e);
        Emit(v);
    }
    void devopMemberModify() override {}
    void vynvpnNetsoureModify(const VpnNetsourceList& resources) override
    {
        Json::Value v;
        v["msg"] = "vynvpnNetsoureModify";
        Json::Value ids(Json::arrayValue);
        if (resources)
            for (const VpnNetsourceModel& r : *resources) ids.append(r._id);
        v["ids"] = ids;
        v["screen"] = std::to_string(ids.size()) + " network resources";
        Emit(v);
    }
};

// The test login record; refused unless it is a plain file of this user's
// that nobody else may read.
bool LoadRecord(const std::string& path, Json::Value& out)
{
    std::string text;
    return zv_test::ReadPrivateFile(path, text) && ZvParseJson(text, out) && out.isObject() &&
           out["access_token"].isString();
}

std::shared_ptr<RuzAccTokenModel> TokenOf(const Json::Value& r)
{
    auto t = std::make_shared<RuzAccTokenModel>(r["access_token"].asString(), std::time(nullptr),
                                                r["refresh_token"].asString());
    t->refresh_expires = VpnTextOf(r["refresh_expires"]);
    t->token_creattime = VpnTextOf(r["token_creattime"]);
    return t;
}

// The daemon of this network namespace only: the lab runs others beside it.
class NamespaceCoreMonitor final : public RuzVpnCoreMonitorService {
protected:
    int64_t performHealthCheck() override { return ScanProc("/proc", "vynvpn-enterprise", true); }
};

}  // namespace

int main(int argc, char** argv)
{
    std::string login, log_path;
    bool auto_connect = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--login") login = argv[i + 1];
        else if (a == "--log") log_path = argv[i + 1];
        else if (a == "--auto-connect") auto_connect = std::string(argv[i + 1]) != "0";
    }
    QCoreApplication app(argc, argv);
    Runtime::Install(std::make_shared<QtRuntime>());
    // The scene drives the service layer alone: the machine counts as awake
    // and online, with no DNS barrier, whatever the test host's desktop says.
    RuzMacNotifyUtility::Install(std::make_shared<RuzMacNotifyUtility>());

    std::shared_ptr<std::ofstream> log;
    if (!log_path.empty()) log = std::make_shared<std::ofstream>(log_path, std::ios::app);
    std::mutex log_mu;
    SetServiceLogSink([log, &log_mu](LogLevel level, const std::string& line) {
        std::lock_guard<std::mutex> l(log_mu);
        std::ostream& out = log ? static_cast<std::ostream&>(*log) : std::cerr;
        out << (level == LogLevel::Warning ? "W " : level == LogLevel::Error ? "E " : level == LogLevel::Debug ? "D " : "I ")
            << line << std::endl;
    });

    Json::Value record;
    if (login.empty() || !LoadRecord(login, record)) {
        std::fprintf(stderr, "service_driver: no usable --login record (a JSON file of mode 0600)\n");
        return 2;
    }
    auto acc = std::make_shared<FakeAccMgr>();
    {
        auto model = std::make_shared<RuzAccLogonModel>();
        model->token = TokenOf(record);
        model->logonSuccess = true;
        acc->setLogonModel(model);
    }
    acc->setAccountState(RuzAccMgr::kLoggedIn);
    acc->setVpnAvailable(true);
    acc->setLogonCheckPassed(true);
    acc->scriptLogonCheck(0);
    acc->scriptPostLogon(true);
    RuzAccMgr::install(acc);
    RuzVpnCoreMonitorService::Install(std::make_shared<NamespaceCoreMonitor>());
    RuzConfigurationManager::defaultManager()->model()->setAutoConnectAfterLogon(auto_connect);

    auto observer = std::make_shared<LineObserver>();
    auto facade = RuzVpnManager::defaultManager();
    RuzVpnManager::addWeakObserver(observer);
    RuzRpcVpnManager::config();

    // The link's state as lines, five times a second.
    auto last = std::make_shared<int>(-1);
    Timer link(MainQueue::Get(), 200, true, [last] {
        const int s = RuzRpcVpnManager::acceptor()->connectionState();
        if (s == *last) return;
        *last = s;
        Json::Value v;
        v["msg"] = "link";
        v["state"] = RuzOcRpcAcceptor::StateText(s);
        Emit(v);
    });
    link.Start();

    std::thread input([acc, record] {
        std::string line;
        while (std::getline(std::cin, line)) {
            MainQueue::Async([line, acc, record] {
                std::istringstream in(line);
                std::string cmd, arg;
                in >> cmd >> arg;
                Json::Value v;
                v["msg"] = "command";
                v["command"] = cmd;
                if (cmd == "tokens") {
                    RuzRpcVpnManager::rpcvpnEvent_ChangeTokenInfo(acc->logonModel()->token, nullptr);
                } else if (cmd == "connect") {
                    RuzVpnManager::startVpnConnect(arg == "1");
                } else if (cmd == "disconnect") {
                    RuzVpnManager::disconnectVpnWithUser();
                } else if (cmd == "status") {
                    v["status"] = RuzVpnManager::getVpnConnectStatus();
                } else if (cmd == "quit") {
                    RuzVpnManager::quitApp();
                    QCoreApplication::quit();
                } else {
                    v["error"] = "unknown command";
                }
                Emit(v);
            });
            if (line == "quit") return;
        }
        MainQueue::Async([] { QCoreApplication::quit(); });
    });
    Emit(Message("ready"));
    const int rc = app.exec();
    input.detach();
    std::fflush(stdout);
    ::_exit(rc);
}
