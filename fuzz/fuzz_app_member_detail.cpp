// links: app_console
// Any JSON document as the two box replies the member detail page reads: the
// box detail (does "modules" list "samba") and the child-device list (the
// online elements of "value"), each as the whole reply and, for an array,
// as each of its elements. Either reading or none, never a crash or an
// exception; no more children than "value" holds, and only online ones.
// The same documents as a failed devops channel request's result: a prompt
// only for the two known "error" texts, else a message that is never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/console/devops/ruz_devop_mbr_detail_view_controller.h"
#include "app/console/members/ruz_member_member_view_controller.h"
#include "base/json_util.h"

namespace {

constexpr Json::ArrayIndex kMaxList = 256;

void Replies(const Json::Value& v)
{
    const bool samba = RuzMemberDetailSupportsSamba(v);
    if (samba && !(v.isObject() && v["modules"].isArray())) abort();
    const std::vector<vpnChildMember> children = RuzMemberDetailOnlineChildren(v);
    if (!children.empty() && !(v.isObject() && v["value"].isArray())) abort();
    if (!children.empty() && children.size() > v["value"].size()) abort();
    size_t online = 0;
    if (v.isObject() && v["value"].isArray())
        for (const Json::Value& e : v["value"])
            if (e.isObject() && e["online"].isBool() && e["online"].asBool()) ++online;
    if (children.size() != online) abort();

    const std::string message = v.isObject() && v["message"].isString() ? v["message"].asString() : std::string();
    const RuzDevopChannelError e = RuzDevopChannelError::fromResult(v, message);
    const std::string error = v.isObject() && v["error"].isString() ? v["error"].asString() : std::string();
    if (e.kind == RuzDevopChannelError::kChannelLimit && error != "sdwan/channel_number_limit") abort();
    if (e.kind == RuzDevopChannelError::kMemberInNetwork && error != "sdwan/member_in_network") abort();
    if (e.kind == RuzDevopChannelError::kMessage && e.text.empty()) abort();
    if (e.kind != RuzDevopChannelError::kMessage && e.text != message) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::Value v;
    if (!ZvParseJson(std::string_view(reinterpret_cast<const char*>(data), size), v)) return 0;
    Replies(v);
    if (v.isArray())
        for (Json::ArrayIndex i = 0; i < v.size() && i < kMaxList; ++i) Replies(v[i]);
    return 0;
}
