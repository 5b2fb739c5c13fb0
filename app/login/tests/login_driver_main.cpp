// The program's password sign-in without a screen: the account manager and
// the login flow against the web API the settings name, the daemon on this
// machine reached through the program's own RPC link (its owner checked as
// the program checks it), the keychain in a file of the driver's home. Each
// phase of the flow and each account state is one JSON line on stdout, then
// {"msg":"done", ...}: a failure ends the driver, a sign-in leaves it running
// (its tokens on their way to the daemon) until SIGTERM. The signed-in access
// token goes only to --token-out (mode 0600), never to stdout or a log.
// Options: --settings FILE (the provider settings, JSON), --account NAME,
// --password-file FILE (mode 0600, one line), --token-out FILE,
// --seconds N (the longest wait for the flow, 60 by default).
#include <unistd.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/reachability.h"
#include "app/foundation/platform/secret_store_file.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/runtime/timer.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "base/json_util.h"
#include "testing/private_file.h"

namespace {

void Emit(const Json::Value& line)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    std::cout << Json::writeString(b, line) << std::endl;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string settings_path, account, password_file, token_out;
    int seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--settings") settings_path = argv[i + 1];
        else if (a == "--account") account = argv[i + 1];
        else if (a == "--password-file") password_file = argv[i + 1];
        else if (a == "--token-out") token_out = argv[i + 1];
        else if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    }
    std::string settings_text, password;
    Json::Value settings;
    if (settings_path.empty() || account.empty() || token_out.empty() ||
        !zv_test::ReadPrivateFile(password_file, password)) {
        std::fprintf(stderr, "login_driver: --settings, --account, --token-out and a --password-file of mode 0600 needed\n");
        return 2;
    }
    {
        std::ifstream in(settings_path);
        std::stringstream ss;
        ss << in.rdbuf();
        settings_text = ss.str();
    }
    if (!ZvParseJson(settings_text, settings) || !settings.isObject()) {
        std::fprintf(stderr, "login_driver: %s holds no JSON object\n", settings_path.c_str());
        return 2;
    }
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();

    QCoreApplication app(argc, argv);
    Runtime::Install(std::make_shared<QtRuntime>());
    ProviderSettings::Install(std::make_shared<ProviderSettings>(settings));
    // The lab's host has no desktop: it counts as online, the keychain is a
    // file in the driver's home.
    Reachability::Install(std::make_shared<FakeReachability>(true));
    const char* home = std::getenv("HOME");
    GSKeyChain::setStore(std::make_shared<FileSecretStore>(std::string(home ? home : ".") + "/keyring"));

    auto mgr = RuzLoginAccMgr::create();
    RuzLoginAccMgr::installShared(mgr);
    auto flow = RuzLoginFlowCoordinator::shared();
    RuzRpcVpnManager::config();

    auto phases = std::make_shared<Json::Value>(Json::arrayValue);
    auto states = std::make_shared<Json::Value>(Json::arrayValue);
    // Each phase and account state as a line, and in the final line.
    auto follow = [](const char* name, const char* key, const char* msg, std::shared_ptr<Json::Value> seen) {
        return NotificationCenter::Default().AddObserver(name, nullptr, [key, msg, seen](const Notification& n) {
            const int64_t value = n.userInfo[key].asInt64();
            seen->append(Json::Int64(value));
            Json::Value v;
            v["msg"] = msg;
            v[msg] = Json::Int64(value);
            Emit(v);
        });
    };
    auto phase_token = follow(RuzLoginFlowCoordinatorPhaseDidChangeNotification,
                              RuzLoginFlowCoordinatorPhaseUserInfoKey, "phase", phases);
    auto state_token = follow(RuzAccMgrAccountStateDidChangeNotification, RuzAccMgrAccountStateUserInfoKey, "state",
                              states);

    int rc = 1;
    bool done = false;
    auto finish = [&](const std::string& outcome, int64_t code, const std::string& message) {
        if (done) return;
        done = true;
        Json::Value v;
        v["msg"] = "done";
        v["outcome"] = outcome;
        v["code"] = Json::Int64(code);
        v["message"] = message;
        v["phase"] = Json::Int64(flow->currentPhase());
        v["state"] = Json::Int64(mgr->accountState());
        v["phases"] = *phases;
        v["states"] = *states;
        Emit(v);
        if (outcome != "signed in") QCoreApplication::quit();
    };

    // The sign-in once the link to the daemon is ready, as the program's
    // start does it.
    bool started = false;
    Timer poll(MainQueue::Get(), 100, true, [&] {
        if (done) return;
        if (!started) {
            if (!RuzRpcVpnManager::acceptor()->isReady()) return;
            started = true;
            Json::Value v;
            v["msg"] = "link";
            v["state"] = "Ready";
            Emit(v);
            mgr->logonWithAccount(
                account, password, [](RuzAccLogonModelPtr) {},
                [&](int64_t code, const std::string& message, const Json::Value&) {
                    finish("failed", code, message);
                });
            return;
        }
        if (flow->currentPhase() != RuzLoginFlowPhaseCompleted || mgr->accountState() != RuzAccMgr::kLoggedIn) return;
        const auto model = mgr->logonModel();
        const std::string token = model && model->token ? model->token->access_token : std::string();
        if (token.empty() || !zv_test::WritePrivateFile(token_out, token + "\n")) {
            finish("no token", 0, "");
            return;
        }
        rc = 0;
        finish("signed in", 0, "");
    });
    poll.Start();
    Timer limit(MainQueue::Get(), static_cast<int64_t>(seconds) * 1000, false,
                [&] { finish("timed out", 0, ""); });
    limit.Start();
    std::signal(SIGTERM, [](int) { ::_exit(0); });
    app.exec();
    std::fflush(stdout);
    ::_exit(rc);
}
