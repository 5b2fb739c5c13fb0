// The JSON records the RPC service sends of the client's state: a member, a
// net group, the login session (at the top level of the login event), the
// session as the disconnect event and the session query nest it, the
// version-closure notice and a popup. Events and the query actions write
// them through these functions only, so both always agree letter for letter.
#pragma once

#include <json/json.h>

#include "core/client/vpn_client_listeners.h"
#include "vpn/vpn_member_records.h"
#include "vpn/vpn_records.h"

namespace rpc_records {

// 15 members; the MAC as "%02X-%02X-%02X-%02X-%02X-%02X".
Json::Value Member(const VPNGroupMember& m);
// "id", "pid", "name", "access_groups".
Json::Value NetGroup(const VpnNetGroup& g);
// The 43 members of the login event, written into `out`.
void WriteLoginSession(const VpnClientSession& s, Json::Value& out);
// The session object of the disconnect event; with `with_private` also
// "isprivate", as the session query answers it.
Json::Value NetworkSession(const VpnClientSession& s, bool with_private = false);
Json::Value VersionClosure(const VersionClosureInfo& v);
Json::Value Popup(const VpnPopupInfo& p);

}  // namespace rpc_records
