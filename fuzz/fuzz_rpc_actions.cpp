// links: core_startup zv_testing
// Random "parameters" for every action of the service, as root: whatever the
// JSON, every reply has result_code 0, a boolean "return" where the action
// writes one, and nothing escapes the handler. The first byte picks the
// action; the rest is the parameters' JSON text, or a text value when it does
// not parse. Work that would leave the process (diagnosis steps that connect
// to servers, an installer, a region refresh) is pointed at nothing.
#include <json/json.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/other/config.h"
#include "core/other/global.h"
#include "core/startup/vpn_client_rpc_service.h"
#include "testing/fakes/recording_vpn_client.h"
#include "testing/fakes/rpc_session.h"
#include "vpn/vpn_http_settings.h"
#include "fuzz/scratch.h"

namespace {

constexpr int kActions[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                            19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36,
                            37, 38, 39, 40, 41, 42, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55,
                            56, 57, 58, 59, 60, 61, 62, 63, 64, 67, 68, 70, 71, 120, 121, 123};

// Rows whose reply has no "return" when they succeed.
bool WithoutReturn(int action)
{
    switch (action) {
    case 17: case 28: case 29: case 30: case 31: case 33: case 60: return true;
    default: return false;
    }
}

std::string& Scratch()
{
    static std::string dir = [] {
        std::string tmpl = FuzzScratch("fuzz_rpc_actions.XXXXXX");
        const char* d = ::mkdtemp(tmpl.data());
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept for the process's life: the client's destructor would reach
    // process-wide managers that static destruction has already ended.
    static auto* client = new zv_test::RecordingVpnClient();
    static auto* service = [] {
        Configure::instance().LoadFile(Scratch() + "/vynvpn.ini");
        g_strLogPath = Scratch();
        CVpnHttpSettings::SetDispatchGateway("https://127.0.0.1:9");
        auto* s = new VPNClientRpcService();
        s->SetVpnClientCommon(client);
        return s;
    }();
    if (size == 0) return 0;
    const int action = kActions[data[0] % (sizeof kActions / sizeof kActions[0])];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Json::Value params;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &params, &errors)) params = text;
    if (params.isObject()) {
        if (action == 16 && params["id"].isNumeric()) params["id"] = 4;  // a local step only
        if (action == 50 && params["pkg"].isString()) params["pkg"] = Scratch() + "/none.pkg";
        if (action == 67) params["need_refresh"] = false;
    }
    Json::Value body(Json::objectValue);
    body["action"] = action;
    body["parameters"] = params;
    if (action == 38 && params.isObject()) {
        // This row reads its keys next to "action".
        for (const char* k : {"item", "offset", "downSize"})
            if (params.isMember(k)) body[k] = params[k];
    }
    rpc::protocol::request req(body);
    rpc::protocol::response rsp;
    service->process(req, rsp, CRefObj<rpc::services::session>(new zv_test::UidSession(0)));
    const Json::Value& r = rsp.json();
    if (!r["result_code"].isInt() || r["result_code"].asInt() != 0) std::abort();
    if (r.isMember("return") ? !r["return"].isBool() : !WithoutReturn(action)) std::abort();
    client->calls.Clear();
    return 0;
}
