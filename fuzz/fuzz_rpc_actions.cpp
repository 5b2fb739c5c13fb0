// links: core_startup zv_testing
// Random "parameters" for the login and token actions, as root: whatever the
// JSON, every reply has result_code 0 and a boolean "return", and nothing
// escapes the handler. The first byte picks the action; the rest is the
// parameters' JSON text, or a text value when it does not parse.
#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/startup/vpn_client_rpc_service.h"
#include "testing/fakes/recording_vpn_client.h"

namespace {

class RootSession : public rpc::services::session, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE
    CRefObj<rpc::idispatch> get_dispatch(std::string) override { return nullptr; }
    int64_t peer_uid() const override { return 0; }
};

constexpr int kActions[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 34, 63, 68, 71};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept for the process's life: the client's destructor would reach
    // process-wide managers that static destruction has already ended.
    static auto* client = new zv_test::RecordingVpnClient();
    static auto* service = [] {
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
    Json::Value body(Json::objectValue);
    body["action"] = action;
    body["parameters"] = params;
    rpc::protocol::request req(body);
    rpc::protocol::response rsp;
    service->process(req, rsp, CRefObj<rpc::services::session>(new RootSession));
    const Json::Value& r = rsp.json();
    if (!r["result_code"].isInt() || r["result_code"].asInt() != 0 || !r["return"].isBool()) std::abort();
    client->calls.Clear();
    return 0;
}
