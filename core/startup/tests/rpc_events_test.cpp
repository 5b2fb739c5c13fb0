// Every event of the service: which callback fires which id with exactly
// which members and JSON types, which callbacks fire nothing, and what a
// queue of an ordinary user is not shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/other/config.h"
#include "core/other/global.h"
#include "core/startup/service_main_rpc.h"
#include "core/startup/tests/globals_snapshot.h"
#include "core/startup/rpc_records.h"
#include "core/startup/tests/rpc_test_util.h"
#include "platform/process/fake_process_system.h"
#include "testing/fakes/recording_vpn_client.h"
#include "vpn/tests/log_capture.h"

namespace {

using rpc_test::RecordingQueue;
using rpc_test::TypedWithoutCheck;

// The expected rendering of an object from its members as "name:value"
// texts (in the order of the tables; the rendering sorts them).
std::string Obj(std::vector<std::string> members)
{
    // Compares names only, up to the first colon, so a nested object's own colons play no part.
    // Comparing whole texts could give another order: "a1:" would come before "a:" because the
    // character 1 sorts below the colon, while the name "a" comes before "a1".
    std::sort(members.begin(), members.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, a.find(':')) < b.substr(0, b.find(':'));
    });
    // Obj({"pid:u2", "id:u5"}) gives "{id:u5,pid:u2}", and an empty list gives "{}". The result is
    // itself a valid value text, which is how the tables nest objects and arrays.
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i];
    return out + "}";
}

// The first list is taken by value, so a shared table such as kMember can be extended for one
// event without changing it for the others.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fills the session with recognisable values, so that a member which is dropped, swapped or
// written with another type changes the rendered text. The fields behind the zovo_ members are not
// set here, which is why both session tables expect those as empty texts and zeros.
VpnClientSession Session()
{
    VpnClientSession s;
    s.type = 3;
    s.expiredate = "2027-1-1";
    // As a number this is 16777216 + 10 = 16777226, the value both session tables expect for ip.
    // The mask on the next line is 16777215 and appears in the login table only.
    s.ip = 0x0100000A;
    s.mask = 0x00FFFFFF;
    s.hostid = 7;
    s.vpnid = "v1";
    s.password = "vp";
    s.mobile = "m";
    s.networkid = "n1";
    s.networkname = "net";
    s.defaultnetworkid = "n0";
    s.account = "acc";
    s.type_id = 4;
    s.userid = 8;
    s.apiaddress = "api";
    s.linename = "line";
    s.speed = "fast";
    s.isuploadlink = true;
    s.show_tyro_guide = true;
    s.isenterprise = true;
    s.vncmode = 2;
    s.auto_upgrade = true;
    s.is_private = true;
    s.memo = "memo";
    s.haswechat = true;
    s.wechatnick = "wn";
    s.vpnstatus = 1;
    s.state = 2;
    s.isdisplaywin = true;
    s.broadcast = 1;
    s.access_token = "AT";
    s.refresh_token = "RT";
    // Above 4294967295, so this value survives only if it is carried in more than 32 bits.
    s.refresh_expires = 5000000000LL;
    s.token_create_time = 4294967301LL;  // 2^32 + 5
    s.token_status = 6;
    s.machine_code = "mc";
    s.iscontactsync = true;
    s.encrypt_type = 5;
    s.isnetworkexceed = true;
    s.direrizstate = 1;
    return s;
}

// What event 1 carries for Session(). The letter after the colon is the JSON type: u unsigned, i
// signed, s text, b boolean; so i2 and u2 are different results. The creation time 4294967301 is
// expected as 5, its low 32 bits, while the refresh time keeps its full 5000000000. The VPN
// password is not among the members.
const std::vector<std::string> kLoginSession = {
    "type:u3", "expired:s\"2027-1-1\"", "ip:u16777226", "mask:u16777215", "hostid:u7", "vpnid:s\"v1\"",
    "mobile:s\"m\"", "network_id:s\"n1\"", "network_name:s\"net\"", "default_network_id:s\"n0\"",
    "account:s\"acc\"", "type_id:u4", "user_id:u8", "api_address:s\"api\"", "linename:s\"line\"",
    "speed:s\"fast\"", "isuploadlink:btrue", "showguide:btrue", "isenterprise:btrue", "vncmode:i2",
    "forceautoupgrade:btrue", "isprivate:btrue", "memo:s\"memo\"", "haswechat:btrue", "wechatnick:s\"wn\"",
    "status:u1", "state:u2", "isinitialpwd:btrue", "isbroadcast:i1", "token:s\"AT\"", "refreshtoken:s\"RT\"",
    "refreshtokentime:u5000000000", "createtoken:u5", "token_status:i6", "machine_code:s\"mc\"",
    "iscontacts:btrue", "encryptype:u5", "zovo_token:s\"\"", "zovo_refreshtoken:s\"\"",
    "zovo_refreshtokentime:u0", "zovo_createtoken:u0", "networkexceed:btrue", "direrizstate:u1"};

// The same session in its network form. Names differ from the login form (refresh_token for
// refreshtoken, create_token for createtoken), the VPN password is included, mask is absent and
// the creation time keeps its full 4294967301. The isprivate member is left out because the writer
// adds it only when asked; RecordWritersKeepWideTimes covers both ways.
const std::vector<std::string> kNetworkSession = {
    "type:u3", "expired:s\"2027-1-1\"", "ip:u16777226", "hostid:u7", "vpnid:s\"v1\"", "vpnpwd:s\"vp\"",
    "mobile:s\"m\"", "network_id:s\"n1\"", "network_name:s\"net\"", "default_network_id:s\"n0\"",
    "account:s\"acc\"", "type_id:u4", "user_id:u8", "memo:s\"memo\"", "linename:s\"line\"", "speed:s\"fast\"",
    "isuploadlink:btrue", "haswechat:btrue", "wechatnick:s\"wn\"", "status:u1", "state:u2",
    "api_address:s\"api\"", "vncmode:i2", "token_status:i6", "token:s\"AT\"", "refresh_token:s\"RT\"",
    "create_token:u4294967301", "refresh_token_timeout:u5000000000", "machine_code:s\"mc\"",
    "zovo_token:s\"\"", "zovo_refresh_token:s\"\"", "zovo_create_token:u0", "zovo_refresh_token_timeout:u0",
    "encryptype:u5", "showguide:btrue", "isenterprise:btrue", "networkexceed:btrue", "forceautoupgrade:btrue",
    "direrizstate:u1"};

// The session of a client that has not logged in, as event 104 nests it.
const std::vector<std::string> kEmptyNetworkSession = {
    "type:u0", "expired:s\"\"", "ip:u0", "hostid:u0", "vpnid:s\"\"", "vpnpwd:s\"\"", "mobile:s\"\"",
    "network_id:s\"\"", "network_name:s\"\"", "default_network_id:s\"\"", "account:s\"\"", "type_id:u0",
    "user_id:u0", "memo:s\"\"", "linename:s\"\"", "speed:s\"\"", "isuploadlink:bfalse", "haswechat:bfalse",
    "wechatnick:s\"\"", "status:u0", "state:u0", "api_address:s\"\"", "vncmode:i0", "token_status:i0",
    "token:s\"\"", "refresh_token:s\"\"", "create_token:u0", "refresh_token_timeout:u0", "machine_code:s\"\"",
    "zovo_token:s\"\"", "zovo_refresh_token:s\"\"", "zovo_create_token:u0", "zovo_refresh_token_timeout:u0",
    "encryptype:u0", "showguide:bfalse", "isenterprise:bfalse", "networkexceed:bfalse",
    "forceautoupgrade:bfalse", "direrizstate:u0"};

MyVPNGrpMbr Member()
{
    MyVPNGrpMbr m;
    m.id = 12;
    // Given partly in lower case on purpose: kMember expects AA-0B-0C-0D-0E-FF, so the events
    // write the address in upper case with dashes.
    m.mac = _MACADDR("aa-0b-0c-0d-0e-ff");
    m.sn = "SN";
    m.dev_type = "pc";
    m.type = "t";
    m.name = "nm";
    m.ip = "10.0.0.12";
    m.lan_ip = "192.168.1.2";
    m.lan_mask = "255.255.255.0";
    m.online = true;
    m.connect_type = ECONNECT_P2P;
    m.vgrpid = 0;
    m.platform_type = 3;
    m.hide = true;
    m.force_forward = 2;
    return m;
}

// Shared by the member events: nested in a list for 102, at the top level for 122 and 123, and
// with two more members joined on for 124. A change to the member record has to be made here once
// for all of them.
const std::vector<std::string> kMember = {
    "id:i12", "sn:s\"SN\"", "dev_type:s\"pc\"", "type:s\"t\"", "name:s\"nm\"", "ip_address:s\"10.0.0.12\"",
    "is_online:btrue", "lan_ip:s\"192.168.1.2\"", "lan_mask:s\"255.255.255.0\"", "connect_type:i1",
    "net_group_id:u0", "platform_type:i3", "hide:btrue", "force_forward:i2", "mac:s\"AA-0B-0C-0D-0E-FF\""};

VpnNetGroup Group()
{
    VpnNetGroup g;
    g.id = 5;
    g.pid = 2;
    g.name = "ops";
    return g;
}

// access_groups is an empty text because Group() sets none; the member is still expected to be
// there.
const std::vector<std::string> kGroup = {"id:u5", "pid:u2", "name:s\"ops\"", "access_groups:s\"\""};

// One service with two listening queues that differ in their user: root as 0 and nobody as 65534.
// Each fired event reaches both, so a test can compare what a privileged and an ordinary user
// receive from the same callback.
class RpcEvents : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        // Neither queue of the fixture belongs to this user. A test that wants the console user's
        // view adds a queue of its own with 1000.
        procs.console_uid = 1000;
        zv::platform::SetProcessSystem(&procs);
        Configure::instance().LoadFile(dir + "/vynvpn.ini");  // a new file
        svc.SetVpnClientCommon(&client);
        svc.addListener(root.get());
        svc.addListener(nobody.get());
    }
    void TearDown() override
    {
        // The queues leave the service while the fixture still holds them.
        svc.removeListeners(root.get());
        svc.removeListeners(nobody.get());
        // Configure is one instance for the whole process, so it is pointed away from this test's
        // file before the next test uses it.
        Configure::instance().LoadFile(dir + "/unused.ini");
        // The process system was set to the address of a member of this fixture, so it must be
        // reset before that member is destroyed.
        zv::platform::SetProcessSystem(nullptr);
        LogCapture::TearDown();
    }

    zv::platform::FakeProcessSystem procs;
    zv_test::RecordingVpnClient client;
    // Declared after the client it was given, so it is destroyed first and never outlives that
    // client.
    VPNClientRpcService svc;
    CRefObj<RecordingQueue> root{new RecordingQueue(0)};
    CRefObj<RecordingQueue> nobody{new RecordingQueue(65534)};
};

// One expected event: fire makes the service raise it, and expect is the full rendering of its
// parameters apart from rpc_check. Because the whole text is compared, an additional member fails
// the row just as a missing one does.
struct EventRow {
    int id;
    std::function<void(VPNClientRpcService&)> fire;
    std::string expect;
};

// Builds the rows afresh on each call. An id may have more than one row: 102, 106, 118 and 141
// each appear once with entries and once with empty lists.
std::vector<EventRow> GoldenRows()
{
    using S = VPNClientRpcService;
    // Static, so the lambda for event 140 can name it without a capture and without keeping a
    // reference to a dead local. The locals further down are captured by copy for the same reason.
    // Both times lie above 32 bits, and row 140 expects them whole.
    static VersionClosureInfo closure{"2.0", "T", "C", "LN", "L", 1, 7, 5000000001ULL, 5000000002ULL, true};
    static VpnMqttInfo mqtt{"mq1"};
    BYPASS_ROUTE route;
    route.id = 4;
    route.target = "10.1.0.0";
    route.gateway = "192.168.1.1";
    route.netmask = "255.255.0.0";
    route.enabled = true;
    VpnGroupItem item;
    item.networkid = 77;
    item.type = 2;
    item.name = "office";
    // Filled by position; row 146 names the values in the same order, from type 1 and title "t" to
    // width 3, height 4 and pos 5. The delay of 6000000000 again needs more than 32 bits.
    VpnPopupInfo popup{1, "t", "c", "i", "j", "h", "x", "ok", "f", 6000000000ULL, 3, 4, 5};
    // For events that carry no members of their own. An empty member list, route list or DNS
    // update also gives this, whereas an empty group list in event 118 still gives net_group_list
    // as an empty array. A client reading these events has to cope with both forms.
    const std::string none = "{}";
    // Row 2 is the odd one: no callback is called; an action whose md5 is a text instead of a
    // boolean goes through request processing and the failure comes back as an event. Event 100
    // carries none of its callback's arguments. Event 104 nests the session of a client that never
    // logged in. In row 409 the quotes inside the text stay unescaped, as the rendering puts texts
    // in as they are.
    return {
        {1, [](S& s) { s.OnVPNLoginSuccess(Session()); }, Obj(kLoginSession)},
        {2, [](S& s) { rpc_test::Process(s, rpc_test::Action(1, rpc_test::Parse(R"({"md5":"x"})")), 0); },
         Obj({"cause:s\"md5 is not a bool\""})},
        {3, [](S& s) { s.OnVPNLogout(true, "bye"); }, Obj({"message:s\"bye\""})},
        {5, [](S& s) { s.OnVPNLoginError(-3, "bad", false, 10, "a", "v", "la", "lc", "an", "vn"); },
         Obj({"cause:s\"bad\"", "err_no:i-3", "reconnect:bfalse", "reconnect_delay:i10", "account:s\"a\"",
              "vpnid:s\"v\"", "login_account:s\"la\"", "login_code:s\"lc\"", "account_net:s\"an\"",
              "vpnid_net:s\"vn\""})},
        {6, [](S& s) { s.OnVpnNetworkPhase(ERUNNING_PHASE_MEMBER, ERUNNING_STATUS_FAILED); },
         Obj({"phase:i2", "status:i2"})},
        {100, [](S& s) { s.OnVpnNetworkSuccess(0x0100000A, 4443); }, none},
        {101, [item](S& s) { s.OnVPNGroupInfoUpdate(item); },
         Obj({"grps:[" + Obj({"id:i77", "type:i2", "name:s\"office\""}) + "]"})},
        {102, [](S& s) { s.OnVpnAllMemberUpdate({Member(), Member()}); },
         Obj({"mbrs:[" + Obj(kMember) + "," + Obj(kMember) + "]"})},
        {102, [](S& s) { s.OnVpnAllMemberUpdate({}); }, none},
        {104, [](S& s) { s.OnVpnNetworkDisconnect(9, true, true, 5, 77); },
         Obj({"reson:u9", "forlogout:btrue", "reconnect:btrue", "reconnect_delay:i5",
              "session:" + Obj(kEmptyNetworkSession)})},
        {105, [](S& s) { s.OnVNCInit(-1); }, Obj({"result:i-1"})},
        {106, [route](S& s) { s.OnVPNBypassChange({route}); },
         Obj({"bypass_routes:[" +
              Obj({"id:u4", "target:s\"10.1.0.0\"", "gateway:s\"192.168.1.1\"", "netmask:s\"255.255.0.0\"",
                   "hide:btrue"}) +
              "]"})},
        {106, [](S& s) { s.OnVPNBypassChange({}); }, none},
        {107, [](S& s) { s.OnVPNUnbindMobile(); }, none},
        {108, [](S& s) { s.OnVNCLoad(); }, none},
        {109, [](S& s) { s.OnVPNConnectTypeChanged(12, 3, ECONNECT_TCP_P2P); },
         Obj({"force_forward:i3", "mbr_id:i12", "connect_type:i4"})},
        {111, [](S& s) { s.OnVPNBindMobile("139"); }, Obj({"mobile:s\"139\""})},
        {112, [](S& s) { s.OnVPNMemoChanged("mm"); }, Obj({"memo:s\"mm\""})},
        {113, [](S& s) { s.OnVPNReset(); }, none},
        {114, [](S& s) { s.OnVPNPwdChanged(); }, none},
        {115, [](S& s) { s.OnVPNNetworkNameChanged("nn"); }, Obj({"name:s\"nn\""})},
        {117, [](S& s) { s.OnVPNConfigChanged("{}"); }, Obj({"config:s\"{}\""})},
        {118, [](S& s) { s.OnVpnAllGroupUpdate({Group()}); }, Obj({"net_group_list:[" + Obj(kGroup) + "]"})},
        {118, [](S& s) { s.OnVpnAllGroupUpdate({}); }, Obj({"net_group_list:[]"})},
        {119, [](S& s) { s.OnNetGroupInsertEvent(Group()); }, Obj({"net_group:" + Obj(kGroup)})},
        {120, [](S& s) { s.OnNetGroupDeleteEvent(Group()); }, Obj({"net_group:" + Obj(kGroup)})},
        {121, [](S& s) { s.OnNetGroupUpdateEvent(Group(), 1, true); },
         Obj({"net_group:" + Obj(Join(kGroup, {"old_pid:u1", "is_moved:btrue"}))})},
        {122, [](S& s) { s.OnMemerInsertEvent(Member()); }, Obj(kMember)},
        {123, [](S& s) { s.OnMemerDeleteEvent(Member()); }, Obj(kMember)},
        {124, [](S& s) { s.OnMemerUpdateEvent(Member(), 3, true); },
         Obj(Join(kMember, {"old_net_group_id:u3", "is_move:btrue"}))},
        {127, [](S& s) { s.OnVPNChangedNotice(); }, none},
        {128, [](S& s) { s.OnVPNChangedResource(); }, none},
        {129, [](S& s) { s.OnVpnUdateStrategies("[1]"); }, Obj({"strategy:s\"[1]\""})},
        {130, [](S& s) { s.OnVPNBindToken("v", "tk", "au"); }, Obj({"token:s\"tk\"", "auth:s\"au\"", "vpnid:s\"v\""})},
        {131, [](S& s) { s.OnVPNVerifyToken(2, "v", "au", "en", "mo", "et"); },
         Obj({"type:i2", "auth:s\"au\"", "vpnid:s\"v\"", "equname:s\"en\"", "mobile:s\"mo\"", "equtoken:s\"et\""})},
        {132, [](S& s) { s.OnVPNChangedLoginDevice("add", 9); }, Obj({"op:s\"add\"", "deviceid:i9"})},
        {133, [](S& s) { s.OnVPNUnbindWechat(); }, none},
        {134, [](S& s) { s.OnMemberLoginEvent(2, "phone"); }, Obj({"platform:i2", "device:s\"phone\""})},
        {135, [](S& s) { s.OnVpnCheckProduct("iss"); }, Obj({"vpnid:s\"iss\""})},
        {136, [](S& s) { s.OnOptStatus(1); }, Obj({"otpstatus:i1"})},
        {138, [](S& s) { s.OnVPNBindWechat("nick"); }, Obj({"nick:s\"nick\""})},
        {139, [](S& s) { s.OnVpnNetResouceUpdate("[2]"); }, Obj({"resouce:s\"[2]\""})},
        {140, [](S& s) { s.OnVersionClosure(closure); },
         Obj({"Version:s\"2.0\"", "Title:s\"T\"", "Content:s\"C\"", "LinkName:s\"LN\"", "Link:s\"L\"", "Type:i1",
              "CycleDay:i7", "StartTime:u5000000001", "EndTime:u5000000002", "Upgrade:btrue"})},
        {141, [](S& s) { s.OnDnsinfoUpdate({"a.test"}, {"1.1.1.1", "8.8.8.8"}); },
         Obj({"Domain:[{strDomain:s\"a.test\"}]", "Server:[{strServer:s\"1.1.1.1\"},{strServer:s\"8.8.8.8\"}]"})},
        {141, [](S& s) { s.OnDnsinfoUpdate({}, {}); }, none},
        {142, [](S& s) { s.OnVPNDisconnectWifi(); }, none},
        {143, [](S& s) { s.OnVPNLoginRegisterZovoAccount("150"); }, Obj({"mobile:s\"150\""})},
        {144, [](S& s) { s.OnZovoDestoryAccount(); }, none},
        {145, [](S& s) { s.OnPushConMqttSucess(mqtt); }, Obj({"mqttid:s\"mq1\""})},
        {146, [popup](S& s) { s.OnShowPopupInfo(popup); },
         Obj({"type:i1", "title:s\"t\"", "content:s\"c\"", "image:s\"i\"", "jumpurl:s\"j\"", "h5url:s\"h\"",
              "cancel:s\"x\"", "confirm:s\"ok\"", "from:s\"f\"", "delay:u6000000000", "width:i3", "height:i4",
              "pos:i5"})},
        {147, [](S& s) { s.OnVPNRenewWifiInfo(); }, none},
        {148, [](S& s) { s.OnUpgradeResult(-2, "fail"); }, Obj({"code:i-2", "msg:s\"fail\""})},
        {149, [](S& s) { s.OnVPNConfigUpdateHistory(); }, none},
        {150, [](S& s) { s.OnVPNOpsChanged("sn", "box", true); },
         Obj({"sn:s\"sn\"", "name:s\"box\"", "online:btrue"})},
        {151, [](S& s) { s.OnAuthLocalServerNeedConfirm(); }, none},
        {301, [](S& s) { s.OnCustomizedQuite(); }, none},
        {401, [](S& s) { s.OnVpnMqttMessage("login", "cd", "cid", "dev"); },
         Obj({"action:s\"login\"", "code:s\"cd\"", "clientid:s\"cid\"", "devicename:s\"dev\""})},
        {402, [](S& s) { s.OnAuthSourceResult(false, "denied"); }, Obj({"error:s\"denied\"", "result:bfalse"})},
        {403, [](S& s) { s.OnZovoSafeMessage(true, "virus", "/x"); },
         Obj({"result:btrue", "threattype:s\"virus\"", "threatfile:s\"/x\""})},
        {404, [](S& s) { s.OnUpdateMemberAttribute("0a1b"); }, Obj({"msg:s\"0a1b\""})},
        {405, [](S& s) { s.OnPromptMessage(3, "ti", "me", 1, 2); },
         Obj({"type:i3", "title:s\"ti\"", "msg:s\"me\"", "msg_type:i1", "msg_pos:i2"})},
        {406, [](S& s) { s.OnTimerTaskImpl(); }, none},
        {407, [](S& s) { s.OnForceRelogin(); }, none},
        {408, [](S& s) { s.OnVPNRefreshZovoDirve(1, "e"); }, Obj({"status:i1", "err_message:s\"e\""})},
        {409, [](S& s) { s.OnDomainListUpdated("{\"a\":1}"); }, Obj({"domain_info:s\"{\"a\":1}\""})},
    };
}

TEST_F(RpcEvents, GoldenTableOfAllEvents)
{
    std::set<int> ids;
    for (const EventRow& row : GoldenRows()) {
        // Without this, the events of earlier rows would still be in the queue and the count of
        // one below would fail.
        root->Clear();
        row.fire(svc);
        auto got = root->Taken();
        // Stops the test here, because the lines below read the first element.
        ASSERT_EQ(got.size(), 1u) << row.id;
        EXPECT_EQ(got[0].id, row.id);
        // The check text is only required to be present; the comparison that follows leaves it
        // out, so the table need not hold it.
        EXPECT_FALSE(got[0].parameters["rpc_check"].asString().empty()) << row.id;
        EXPECT_EQ(TypedWithoutCheck(got[0].parameters), row.expect) << row.id;
        ids.insert(row.id);
    }
    // The table has 65 rows, and the four ids that occur twice count once, which leaves 61. The
    // number guards against a row being lost or given another row's id, so a new event must raise
    // it.
    EXPECT_EQ(ids.size(), 61u);
}

TEST_F(RpcEvents, DoNothingCallbacksFireNothing)
{
    svc.OnVPNLoginBegin();
    svc.OnVpnConnectBegin();
    svc.OnVpnConnectOk();
    svc.OnVpnJoinGroupFail(3);
    svc.OnVpnMemberUpdateStart();
    svc.OnVpnMemberUpdateEnd(4);
    svc.OnLinkDiagnoseUpload(Json::Value());
    svc.OnVpnMemberMemoChanged("m");
    svc.OnNotifyChangeForwardServer(1, "a", 2, 3);
    svc.OnNotifyChangeForwardServerEx(1, nullptr, nullptr, nullptr, nullptr);
    svc.OnP2PModuleRunning("a", "b", 1, 2);
    // One look after all the calls is enough: an event from any of them would still be in the
    // queue, though the failure would not say which call sent it.
    EXPECT_TRUE(root->Taken().empty());
}

TEST_F(RpcEvents, AnExceptionWhileBuildingFiresNothing)
{
    // The builder sets one member and then throws, so there is a half-filled object at hand. The
    // exception must not reach the caller, the half-filled object must not be sent, and the log
    // has to name the callback and the cause.
    svc.BuildAndFire("OnTest", 5, [](Json::Value& p) {
        p["cause"] = "half";
        throw std::runtime_error("boom");
    });
    EXPECT_TRUE(root->Taken().empty());
    EXPECT_TRUE(logged_has("[rpc] OnTest exception error, cause boom"));
}

TEST_F(RpcEvents, RecordWritersKeepWideTimes)
{
    // The writers are called directly here, without the service, so there is no rpc_check to leave
    // out and the plain Typed rendering is used.
    Json::Value login(Json::objectValue);
    rpc_records::WriteLoginSession(Session(), login);
    EXPECT_EQ(rpc_test::Typed(login), Obj(kLoginSession));
    EXPECT_EQ(rpc_test::Typed(rpc_records::NetworkSession(Session())), Obj(kNetworkSession));
    // The second argument adds isprivate and changes nothing else.
    EXPECT_EQ(rpc_test::Typed(rpc_records::NetworkSession(Session(), true)),
              Obj(Join(kNetworkSession, {"isprivate:btrue"})));
    VpnNetGroup top = Group();
    // The group id is written as an unsigned 32-bit number, so a parent of -1 reaches the client
    // as 4294967295.
    top.pid = -1;
    EXPECT_EQ(rpc_records::NetGroup(top)["pid"].asUInt(), 0xFFFFFFFFu);
}

// An ordinary user's queue gets the same members and types; only the
// credentials are empty texts.
TEST_F(RpcEvents, OtherUsersQueueDiffersOnlyInTheSecrets)
{
    struct Case {
        int id;
        std::function<void(VPNClientRpcService&)> fire;
        // Must be in alphabetical order, because it is compared with names gathered through
        // getMemberNames, which lists an object's members sorted. Logout has an empty list: both
        // users must get exactly the same event.
        std::vector<std::string> secrets;
    };
    const Case cases[] = {
        {1, [](VPNClientRpcService& s) { s.OnVPNLoginSuccess(Session()); }, {"refreshtoken", "token"}},
        {5, [](VPNClientRpcService& s) { s.OnVPNLoginError(1, "c", true, 5, "a", "v", "la", "lc", "an", "vn"); },
         {"login_code"}},
        {130, [](VPNClientRpcService& s) { s.OnVPNBindToken("v", "tk", "au"); }, {"auth", "token"}},
        {131, [](VPNClientRpcService& s) { s.OnVPNVerifyToken(1, "v", "au", "en", "mo", "et"); },
         {"auth", "equtoken"}},
        {401, [](VPNClientRpcService& s) { s.OnVpnMqttMessage("a", "cd", "ci", "dn"); }, {"code"}},
        {3, [](VPNClientRpcService& s) { s.OnVPNLogout(true, "m"); }, {}},
    };
    for (const Case& c : cases) {
        root->Clear();
        nobody->Clear();
        c.fire(svc);
        ASSERT_EQ(root->Taken().size(), 1u);
        ASSERT_EQ(nobody->Taken().size(), 1u);
        // rpc_check is compared too. As no case lists it as a secret, both queues must have been
        // given the same text.
        Json::Value full = root->Taken()[0].parameters, seen = nobody->Taken()[0].parameters;
        std::vector<std::string> differing;
        for (const std::string& k : full.getMemberNames()) {
            // A withheld value has to stay a text, not become null or vanish, so that a client can
            // read the event the same way for each user. Looking up a missing name gives null,
            // which fails here as well.
            ASSERT_EQ(full[k].type(), seen[k].type()) << c.id << " " << k;
            if (full[k] != seen[k]) {
                differing.push_back(k);
                EXPECT_EQ(seen[k], "") << c.id << " " << k;
            }
        }
        // The loop walks the names of the full event only; the equal size shows that the other
        // user's event has no members beyond those.
        EXPECT_EQ(full.size(), seen.size());
        // A credential that is empty for both users does not count as differing. That is why
        // zovo_token, which Session() leaves empty, is not listed for event 1.
        EXPECT_EQ(differing, c.secrets) << c.id;
    }
    // The console user reads them as root does.
    CRefObj<RecordingQueue> console(new RecordingQueue(1000));
    // The queue's user equals the console user that SetUp gave the fake process system, and this
    // is what lets it see the token.
    svc.addListener(console.get());
    svc.OnVPNBindToken("v", "tk", "au");
    EXPECT_EQ(console->Taken().at(0).parameters["token"], "tk");
    // The queue is local to this test, so it has to leave the service before its reference goes
    // out of scope.
    svc.removeListeners(console.get());
}

TEST_F(RpcEvents, DisconnectSessionAndConfigWithoutCredentialsForOthers)
{
    svc.OnVpnNetworkDisconnect(1, false, true, 10, 0);
    Json::Value s = nobody->Taken().at(0).parameters["session"];
    // The client has not logged in, so these values would be empty for root too. What is checked
    // is that the credentials in the nested session remain as empty texts and that, by the size
    // below, the object keeps all its members.
    for (const char* k : {"vpnpwd", "token", "refresh_token", "zovo_token", "zovo_refresh_token"})
        EXPECT_TRUE(s[k].isString() && s[k].asString().empty()) << k;
    EXPECT_EQ(s.size(), kEmptyNetworkSession.size());

    const std::string config =
        R"({"username":"alice","password":"pw","vpnpwd":"vp","token":"T","refreshtoken":"R","refreshtokentime":"9",)"
        R"("zovo_token":"Z","zovo_refreshtoken":"ZR","history_username1":"alice","history_token1":"HT",)"
        R"("history_refreshtoken1":"HR","history_tesktoken1":"HZ","history_teskrefreshtoken1":"HZR",)"
        R"("history_refreshtokentime1":"5","autologin":true})";
    root->Clear();
    nobody->Clear();
    svc.OnVPNConfigChanged(config);
    // Root gets the configuration character for character, not a parsed and rewritten copy.
    EXPECT_EQ(root->Taken().at(0).parameters["config"], config);
    Json::Value seen = rpc_test::Parse(nobody->Taken().at(0).parameters["config"].asString());
    Json::Value full = rpc_test::Parse(config);
    ASSERT_TRUE(seen.isObject());
    // Blanking keeps each key, so the set of names must be the same as in the source text.
    EXPECT_EQ(seen.getMemberNames(), full.getMemberNames());
    for (const char* k : {"password", "vpnpwd", "token", "refreshtoken", "zovo_token", "zovo_refreshtoken",
                          "history_token1", "history_refreshtoken1", "history_tesktoken1", "history_teskrefreshtoken1"})
        EXPECT_EQ(seen[k], "") << k;
    // refreshtokentime and history_refreshtokentime1 begin like the names of credentials but only
    // hold times, so they must come through. A rule that blanked every name containing "token"
    // would fail here. autologin also has to stay a boolean.
    for (const char* k : {"username", "refreshtokentime", "history_username1", "history_refreshtokentime1", "autologin"})
        EXPECT_EQ(seen[k], full[k]) << k;

    // Text that is not a document is withheld whole.
    nobody->Clear();
    svc.OnVPNConfigChanged("token=T");
    // With no keys to go by, single credentials cannot be picked out, so the text is replaced by
    // an empty one.
    EXPECT_EQ(nobody->Taken().at(0).parameters["config"], "");
}

TEST_F(RpcEvents, LogoutWithoutReloginEmptiesTheStoredPasswordFirst)
{
    ASSERT_TRUE(Configure::instance().SetVPNLoginVPNPwd("secret"));
    // A starting value that differs from both expected results, so a handler that never ran cannot
    // pass for an emptied password.
    std::string at_event = "unset";
    // Runs while the event is being delivered, and so reads the stored password as a client would
    // find it at that moment. Looking only after the call could not tell whether the password was
    // emptied before or after the event.
    root->on_invoke = [&](int id) {
        if (id == 3) at_event = Configure::instance().GetVPNLoginVPNPwd();
    };
    svc.OnVPNLogout(true, "m");
    EXPECT_EQ(at_event, "secret");
    // With true the password was still stored at the event; with false it must already be gone
    // when event 3 arrives.
    svc.OnVPNLogout(false, "m");
    EXPECT_EQ(at_event, "");
    // The handler refers to a local of this test while the queue belongs to the fixture and lives
    // on into TearDown, so it is removed here.
    root->on_invoke = nullptr;
    EXPECT_TRUE(logged_has("[rpc] OnVPNLoginOut  ..."));
}

// The start-up wires the service to a client of its own making; the two
// notify options leave out the login and network listeners or the event and
// domain-list listeners, and with them their events.
class WiringMain : public ServiceMainRpc {
public:
    const char* GetVersion() override { return "1.0.0"; }
    // Keeps a plain pointer to the client it hands out, so the test can look at the listeners the
    // start-up has set. Nothing in this class deletes it.
    VpnClientBase* CreateVpnClient() override { return client = new zv_test::RecordingVpnClient(); }
    // Reports success without taking any lock, so the start-up goes on.
    bool CreateRpcMutex() override { return true; }
    void DestroyRpcMutex() override {}
    zv_test::RecordingVpnClient* client = nullptr;
};

TEST(RpcWiring, NotifyOptionsLeaveOutTheirListeners)
{
    struct Case {
        bool no_login, no_event;
    };
    // Each option is tried alone next to the plain start; both together are not covered.
    for (Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        GlobalsSnapshot saved = GlobalsSnapshot::Take();
        // Set before StartRpc, because the listeners are attached during the start.
        g_bNoRpcLoginNotify = c.no_login;
        g_bNoRpcEventNotify = c.no_event;
        WiringMain m;
        m.SetRpcPorts(0, 0);
        ASSERT_TRUE(m.StartRpc());
        ASSERT_NE(m.client, nullptr);
        VPNClientRpcService* svc = &m.RpcService();
        // Holds in all three cases: the options take away listeners, but the service still has its
        // client to carry out actions.
        EXPECT_EQ(m.RpcService().Client(), m.client);
        // One option governs both the login and the network listener. The other case, with only
        // the event option set, shows that these two then stay in place.
        EXPECT_EQ(m.client->GetLoginListener(), c.no_login ? nullptr : svc);
        EXPECT_EQ(m.client->GetNetworkListener(), c.no_login ? nullptr : svc);
        EXPECT_EQ(m.client->GetEventListener(), c.no_event ? nullptr : svc);
        if (!c.no_login && !c.no_event) {
            // Logout with the stop request: the reply first, the stop a moment later.
            g_bStopApp = false;
            Json::Value body = rpc_test::Action(6, rpc_test::Parse(R"({"stopapp":true})"));
            EXPECT_EQ(rpc_test::Process(m.RpcService(), body, 0)["return"], true);
            EXPECT_EQ(m.client->calls.LastArgs("ForceLogout"), (std::vector<std::string>{"true"}));
            // The stop flag may be set only after the reply has been returned, so it is polled for
            // up to 300 times 10 ms, about 3 seconds, and the wait ends as soon as the flag is
            // seen.
            for (int i = 0; i < 300 && !g_bStopApp.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(g_bStopApp.load());
        }
        m.StopRpc();
        // Comes after the stop, so the service no longer runs when the globals change back, and
        // the next case starts from the values this one found.
        saved.Restore();
    }
}

}  // namespace
