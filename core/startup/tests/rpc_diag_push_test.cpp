// The diagnosis, log and probing actions and the push-message, push-channel
// and remaining actions against a recording client.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/base64.h"
#include "base/manual_clock.h"
#include "core/startup/tests/rpc_action_fixture.h"

namespace {

using rpc_test::Parse;

// Adds a log directory of its own to the base fixture. The actions run in this process against a
// recording client, so a test can check the reply, the client calls and the log after each call.
class RpcDiagPush : public RpcActionFixture {
protected:
    void SetUp() override
    {
        RpcActionFixture::SetUp();
        logs = dir + "/logs";
        ::mkdir(logs.c_str(), 0700);
        // The log actions take their directory from this global; one test points it at a missing
        // path to see the failure.
        g_strLogPath = logs;
    }
    void Write(const std::string& name, const std::string& bytes)
    {
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // Write returns. Binary mode and the string's length keep zero bytes.
        std::ofstream(logs + "/" + name, std::ios::binary) << bytes;
    }
    // Action 38 reads its keys from the top level of the body, whereas Call passes its text as
    // "parameters"; hence this helper. The caller is root unless a test says otherwise.
    Json::Value Piece(const std::string& item, int64_t offset, int64_t size, int64_t uid = kRoot)
    {
        Json::Value body = rpc_test::Action(38);
        body["item"] = item;
        body["offset"] = Json::Int64(offset);
        body["downSize"] = Json::Int64(size);
        return rpc_test::Process(svc, body, uid);
    }
    std::string logs;
};

TEST_F(RpcDiagPush, LogListTakesRegularLogFilesByName)
{
    Write("a.log", "12345");
    Write("b.txt", "x");
    Write("a.log.1", "1");
    // The link and the directory below both have a name ending in .log, so they can only be left
    // out by their file type; b.txt is left out by its name. That leaves two of the five entries.
    ASSERT_EQ(::symlink((logs + "/a.log").c_str(), (logs + "/link.log").c_str()), 0);
    ::mkdir((logs + "/dir.log").c_str(), 0700);
    Json::Value r = Call(37, "{}");
    EXPECT_EQ(r["number"], 2);
    EXPECT_EQ(r["return"], true);
    // Keys count from 1, and a.log comes before a.log.1. The size 5 is the length of "12345".
    EXPECT_EQ(r["logs"]["logIndex_1"]["filename"], "a.log");
    EXPECT_EQ(r["logs"]["logIndex_1"]["filesize"], 5u);
    EXPECT_TRUE(r["logs"]["logIndex_1"]["modifiededtime"].isUInt());
    EXPECT_EQ(r["logs"]["logIndex_2"]["filename"], "a.log.1");
    EXPECT_FALSE(r["logs"].isMember("logIndex_3"));

    ::unlink((logs + "/a.log").c_str());
    ::unlink((logs + "/a.log.1").c_str());
    // An empty directory is a success with number 0 and no "logs" member; a directory that does
    // not exist answers false without a number.
    EXPECT_EQ(Typed(37, "{}"), "{number:i0,result_code:i0,return:btrue}");
    g_strLogPath = dir + "/missing";
    EXPECT_EQ(Typed(37, "{}"), "{result_code:i0,return:bfalse}");
    EXPECT_TRUE(logged_has("[rpc] GetLogList no log files "));
}

TEST_F(RpcDiagPush, LogPiecesAndTheirRefusals)
{
    std::string big(2 * 1000 * 1000, 'a');
    Write("big.log", big);
    Json::Value r = Piece("big.log", 0, 1000000);
    // One million bytes are asked for, but a piece is capped at 524288. "nextOffset" is where the
    // next request has to start.
    EXPECT_EQ(r["value"].asString().size(), 524288u);
    EXPECT_EQ(r["nextOffset"], 524288);
    EXPECT_EQ(r["size"], 524288u);
    EXPECT_EQ(r["platform"], 2);
    EXPECT_EQ(r["return"], true);
    // An offset equal to the file's size is still valid: it gives an empty piece, and nextOffset 0
    // marks the end. One byte further, 2000001, is refused in the rows below.
    r = Piece("big.log", static_cast<int64_t>(big.size()), 10);
    EXPECT_EQ(r["value"], "");
    EXPECT_EQ(r["nextOffset"], 0);
    EXPECT_EQ(r["return"], true);
    // Starting at 1999996, four bytes are left of the ten asked for. The short piece reaches the
    // end, so nextOffset is 0 again.
    r = Piece("big.log", static_cast<int64_t>(big.size()) - 4, 10);
    EXPECT_EQ(r["value"], "aaaa");
    EXPECT_EQ(r["nextOffset"], 0);

    Write("x", "outside");
    // The link's target is a log that may be downloaded by its own name, yet asking for it through
    // the link is refused.
    ASSERT_EQ(::symlink((logs + "/big.log").c_str(), (logs + "/link.log").c_str()), 0);
    struct Row {
        const char* item;
        int64_t offset, size;
        const char* line;
    };
    // Paths with a slash, "..", an empty name, a link and an unknown name share one log line, so
    // the log does not tell them apart. Offsets must lie from 0 to the file's size, and the size
    // asked for must be at least 1.
    const Row rows[] = {
        {"../x", 0, 10, "file not exist"},  {"sub/x", 0, 10, "file not exist"}, {"..", 0, 10, "file not exist"},
        {"", 0, 10, "file not exist"},      {"link.log", 0, 10, "file not exist"}, {"none.log", 0, 10, "file not exist"},
        {"big.log", -1, 10, "offset error"}, {"big.log", 2000001, 10, "offset error"},
        {"big.log", 0, 0, "downloadSize error"}, {"big.log", 0, -5, "downloadSize error"},
    };
    for (const Row& row : rows) {
        // The whole reply is compared: it carries no message, and the reason appears in the log
        // alone.
        EXPECT_EQ(Piece(row.item, row.offset, row.size), Parse(R"({"result_code":0,"return":false})")) << row.item;
        EXPECT_TRUE(logged_has(std::string("[rpc] GetSelectLogs ") + row.line + " ")) << row.line;
    }
    // The keys belong in the body, not in "parameters".
    EXPECT_EQ(Call(38, R"({"item":"big.log","offset":0,"downSize":10})")["return"], false);
    EXPECT_EQ(Piece("big.log", 0, 10, kNobody)["message"], "permission denied");
}

// Joining the pieces' "data" gives the file byte for byte, zero bytes and
// characters split between pieces included; "value" stops at a zero byte.
TEST_F(RpcDiagPush, JoinedPiecesAreTheFile)
{
    // With pieces of 3 bytes, the second covers offsets 3 to 5: "e", a space and \xC3, the first
    // half of a two-byte character. The zero byte follows at offset 10, and the text is 31 bytes
    // long.
    std::string bytes = "line \xC3\xA9\xE2\x82\xAC";
    bytes.push_back('\0');
    bytes += "after zero \xF0\x9F\x98\x80 end\n";
    Write("odd.log", bytes);
    std::string joined;
    int64_t offset = 0;
    // The 31 bytes need 11 pieces. The bound keeps a nextOffset that fails to return to 0 from
    // looping without end.
    for (int i = 0; i < 100; ++i) {
        Json::Value r = Piece("odd.log", offset, 3);
        ASSERT_EQ(r["return"], true);
        std::string piece;
        // "data" is Base64, so it can carry half characters and zero bytes through JSON; "size"
        // counts the decoded bytes.
        ASSERT_TRUE(Base64Decode(r["data"].asString(), piece));
        EXPECT_EQ(r["size"].asUInt64(), piece.size());
        joined += piece;
        offset = r["nextOffset"].asInt64();
        if (offset == 0) break;
    }
    EXPECT_EQ(joined, bytes);
    Json::Value r = Piece("odd.log", 0, 100);
    // The file fits into one piece here, but "value" ends after 10 bytes, in front of the zero
    // byte.
    EXPECT_EQ(r["value"], "line \xC3\xA9\xE2\x82\xAC");
}

TEST_F(RpcDiagPush, ManualProbeHandsTheHostMapOrRefusesTheDocument)
{
    // An empty server list is accepted. The client gets an empty host map, and the packet count 4
    // as its last argument.
    EXPECT_EQ(Call(56, R"({"manual_diagnosis_info":"{\"packet_count\":4,\"servers\":[]}"})"),
              Parse(R"({"result_code":0,"return":true})"));
    EXPECT_EQ(client.calls.LastArgs("Diagnosis"), (Args{"1", "", "4"}));
    const char* doc = R"({"packet_count":2,"servers":[{"host":"h1","server_id":1,"line":"a"},)"
                      R"({"host":"h2","server_id":2,"line":"b"},{"host":"h1","server_id":3,"line":"c"}]})";
    Json::Value p(Json::objectValue);
    p["manual_diagnosis_info"] = doc;
    EXPECT_EQ(rpc_test::Process(svc, rpc_test::Action(56, p), kRoot)["return"], true);
    // h1 occurs twice and the later entry wins, so line "a" with id 1 is replaced by "c" with id
    // 3. The map holds one entry per host.
    EXPECT_EQ(client.calls.LastArgs("Diagnosis"), (Args{"1", "h1=c/3,h2=b/2", "2"}));
    EXPECT_TRUE(logged_has("[rpc] ManualProbeLine["));

    client.calls.Clear();
    // In order: no JSON, no server list, an array at the top, a list of the wrong kind, an entry
    // that is no object, a host that is no text, a negative id and a packet count given as text.
    // The document has to be checked before the client is called, since the count below must stay
    // 0.
    for (const char* bad : {"{not json", R"({"packet_count":1})", "[1]", R"({"servers":{}})",
                            R"({"servers":[5]})", R"({"servers":[{"host":7}]})",
                            R"({"servers":[{"host":"h","server_id":-1}]})", R"({"packet_count":"x","servers":[]})"}) {
        p["manual_diagnosis_info"] = bad;
        Json::Value r = rpc_test::Process(svc, rpc_test::Action(56, p), kRoot);
        EXPECT_EQ(r["return"], false) << bad;
    }
    EXPECT_EQ(client.calls.Count("Diagnosis"), 0u);
    p["manual_diagnosis_info"] = "{not json";
    EXPECT_FALSE(rpc_test::Process(svc, rpc_test::Action(56, p), kRoot)["message"].asString().empty());
}

TEST_F(RpcDiagPush, LinkDiagnosisMacDumpAndSteps)
{
    EXPECT_EQ(Typed(58, R"({"group_id":1,"ip":"10.9.9.9"})"), "{result_code:i0,return:btrue}");
    EXPECT_EQ(Call(58, R"({"group_id":-1})")["return"], false);
    // The outcome is kept rather than required: the values are compared with action 60 only if
    // this call reported that it had set them.
    const bool set = Call(59, R"({"timer_drive_diagnosie_interval":30,"data_drive_diagnosie_interval":60})")["return"]
                         .asBool();
    Json::Value r = Call(60, "{}");
    EXPECT_FALSE(r.isMember("return"));
    if (set) {
        EXPECT_EQ(r["timer_drive_diagnosie_interval"], 30u);
        EXPECT_EQ(r["data_drive_diagnosie_interval"], 60u);
    }
    EXPECT_EQ(Call(59, R"({"timer_drive_diagnosie_interval":"x"})")["return"], false);

    r = Call(36, "{}");
    EXPECT_EQ(r["return"], true);
    EXPECT_EQ(r["mac"], r["macs"]);
    // 17 characters are six pairs of digits and five separators.
    EXPECT_EQ(r["mac"].asString().size(), 17u);
    EXPECT_EQ(r["machinecode"], client.GetMachineCode());

    r = Call(70, "{}");
    EXPECT_EQ(r["return"], true);
    EXPECT_FALSE(r["dump"].asString().empty());

    r = Call(15, "{}");
    EXPECT_EQ(r["return"], true);
    EXPECT_TRUE(r["info"].isArray());
    EXPECT_TRUE(logged_has("[rpc] diagnose summary"));
    // An unknown id is no error: it answers true with "enabled" false and has no "success" member.
    EXPECT_EQ(Typed(16, R"({"id":99})"), "{enabled:bfalse,id:i99,result_code:i0,return:btrue}");
    r = Call(16, R"({"id":3})");
    EXPECT_EQ(r["enabled"], true);
    // Only the kind is checked; whether the step succeeds is left open.
    EXPECT_TRUE(r["success"].isBool());
    EXPECT_EQ(Call(16, R"({"id":"3"})")["return"], false);
    EXPECT_TRUE(logged_has("[rpc] Dump error, cause id is not a number"));
}

TEST_F(RpcDiagPush, ForwardedPushMessagesReachTheirHandlersOnce)
{
    struct Row {
        const char* params;
        const char* op;
        Args args;
    };
    // Each action text leads to one client method. The recorded arguments start with "1", followed
    // by the values taken from the parameters, as with relogin and message for "logout".
    const Row rows[] = {
        {R"({"action":"reset"})", "Reset", {"1"}},
        {R"({"action":"unbind-mobile"})", "UnbindMobile", {"1"}},
        {R"({"action":"bind-mobile","mobile":"138"})", "BindMobile", {"1", "138"}},
        {R"({"action":"change-pwd"})", "PwdChanged", {"1"}},
        {R"({"action":"logout","relogin":true,"message":"bye"})", "Logout", {"1", "true", "bye"}},
        {R"({"action":"bind-weixin","nick":"n"})", "BindWechat", {"1", "n"}},
        {R"({"action":"unbind-weixin"})", "UnbindWechat", {"1"}},
        {R"({"action":"bind-mac","mac":"m"})", "BindMac", {"1", "m"}},
        {R"({"action":"change-notice"})", "ChangeNotice", {"1"}},
        {R"({"action":"change-resource"})", "ChangeResource", {"1"}},
        {R"({"action":"change-login-device","op":"add","deviceid":4})", "ChangeLoginDevice", {"1", "add", "4"}},
        {R"({"action":"member-login","platform":2,"device":"d"})", "MemberLogin", {"1", "2", "d"}},
        {R"({"action":"otp-operate","otpstatus":1})", "OptStatus", {"1", "1"}},
        {R"({"action":"logout_delete"})", "CustomizedQuite", {"1"}},
    };
    for (const Row& r : rows) {
        client.calls.Clear();
        EXPECT_EQ(Call(18, r.params), Parse(R"({"result_code":0,"return":true})")) << r.params;
        // Compares the complete list of calls, so a second call or one to a further method would
        // fail.
        EXPECT_EQ(client.calls.Ops(), (Args{r.op})) << r.params;
        EXPECT_EQ(client.calls.LastArgs(r.op), r.args) << r.params;
    }
    client.calls.Clear();
    // Action texts are case-sensitive: "Logout" is not "logout". Unknown and missing actions
    // answer true but reach no client method, which the empty list below confirms.
    for (const char* none : {R"({"action":"Logout"})", R"({"action":"what"})", "{}"})
        EXPECT_EQ(Call(18, none), Parse(R"({"result_code":0,"return":true})")) << none;
    EXPECT_EQ(Call(18, R"({"action":"otp-operate","otpstatus":"on"})"), Parse(R"({"result_code":0,"return":false})"));
    EXPECT_TRUE(client.calls.Ops().empty());
    EXPECT_TRUE(logged_has("[rpc] RefreshNotify error, cause otpstatus is not a number"));
    EXPECT_EQ(Call(18, R"({"action":"reset"})", kNobody)["message"], "permission denied");
}

TEST_F(RpcDiagPush, PushChannelRowsAnswerTheirFixedForms)
{
    struct Row {
        int action;
        const char* params;
        const char* reply;
    };
    // Written with kinds and complete, so an extra member or a changed type fails. 39 and 45
    // differ only in errno, and of the three rows with "return" false only 57 gives a message.
    const Row rows[] = {
        {29, "{}", "{result_code:i0}"},
        {33, R"({"x":1})", "{result_code:i0}"},
        {30, "{}", R"({msg:s"",result_code:i0,status:btrue})"},
        {31, "{}", "{msglist:[],result_code:i0}"},
        {39, "{}", R"({mqttinfo:{mqttid:s""},result_code:i0,return:btrue})"},
        {45, "{}", R"({errno:i0,mqttinfo:{mqttid:s""},result_code:i0,return:btrue})"},
        {48, "{}", R"({devicename:s"",result_code:i0,return:bfalse,support:bfalse})"},
        {54, "{}", "{result_code:i0,return:bfalse}"},
        {57, R"({"fd":0})", R"({message:s"external tunnel descriptors are not supported",result_code:i0,return:bfalse})"},
    };
    for (const Row& r : rows) EXPECT_EQ(Typed(r.action, r.params), r.reply) << r.action;
}

TEST_F(RpcDiagPush, PushIndexesAreReadUpToTheirBound)
{
    EXPECT_EQ(Call(32, R"({"count":3,"opt":2,"index_1":9})"), Parse(R"({"result_code":0,"return":true})"));
    // count 3 makes three slots. index_1 fills the first with 9, and the two missing keys read as
    // 0.
    EXPECT_EQ(client.calls.LastArgs("DoPushMessage"), (Args{"9,0,0", "2"}));
    client.calls.Clear();
    // The limit is 1024: one more is refused, while exactly 1024 passes below without a single
    // index given.
    EXPECT_EQ(Call(32, R"({"count":1025,"index_1":9})")["return"], false);
    EXPECT_EQ(Call(32, R"({"count":-1})")["return"], false);
    // A missing index reads as 0, but one of the wrong kind refuses the whole message, and nothing
    // is handed to the client.
    EXPECT_EQ(Call(32, R"({"count":2,"index_2":"x"})")["return"], false);
    EXPECT_EQ(client.calls.Count("DoPushMessage"), 0u);
    EXPECT_EQ(Call(32, R"({"count":1024})")["return"], true);
    EXPECT_TRUE(logged_has("[rpc] DoPushMsg exception error, cause count is over the limit"));
}

TEST_F(RpcDiagPush, MessageAndSceneTimes)
{
    Configure& store = Configure::instance();
    store.SetMessageCreateTime("m1=100");
    store.SetSceneCreateTime("s1=1000");
    // Stored and given times are compared under the name before "=". An equal time is not newer,
    // so it answers false; 101 does, and so does a name that is not stored.
    EXPECT_EQ(Call(35, R"({"messagetime":"m1=100"})")["return"], false);
    EXPECT_EQ(Call(35, R"({"messagetime":"m1=101"})")["return"], true);
    EXPECT_EQ(Call(35, R"({"messagetime":"m2=100"})")["return"], true);
    // A scene counts again after more than 604800 seconds, seven days: 1000 + 604800 = 605800 is
    // still too early, 605801 is not. A time before the stored one, such as 999, also answers
    // true.
    EXPECT_EQ(Call(42, R"({"scenetime":"s1=605800"})")["return"], false);
    EXPECT_EQ(Call(42, R"({"scenetime":"s1=605801"})")["return"], true);
    EXPECT_EQ(Call(42, R"({"scenetime":"s1=999"})")["return"], true);
    EXPECT_EQ(Call(42, R"({"scenetime":"s2=1"})")["return"], true);
    EXPECT_EQ(Call(42, R"({"scenetime":5})")["return"], true);  // a number reads as its text
}

TEST_F(RpcDiagPush, LogoutMqttForgetsTheTokenOnlyWhenAsked)
{
    Configure::instance().SetVPNToken("tok");
    // With stop false the call succeeds and the token stays; the second call, with stop true,
    // empties it.
    EXPECT_EQ(Call(40, R"({"stop":false})"), Parse(R"({"result_code":0,"return":true})"));
    EXPECT_EQ(Configure::instance().GetVPNToken(), "tok");
    EXPECT_EQ(Call(40, R"({"stop":true})")["return"], true);
    EXPECT_EQ(Configure::instance().GetVPNToken(), "");
    EXPECT_TRUE(logged_has("[rpc] LogoutMqtt ...,"));
}

TEST_F(RpcDiagPush, DriveNotifyAlwaysTellsTheClient)
{
    EXPECT_EQ(Call(55, R"({"status":2,"err_message":"e"})"), Parse(R"({"result_code":0,"return":true})"));
    EXPECT_EQ(client.calls.LastArgs("RefreshZovoDirve"), (Args{"1", "2", "e"}));
    EXPECT_EQ(Call(55, R"({"status":"2"})"), Parse(R"({"result_code":0,"return":true})"));
    // A status of the wrong kind does not stop the action. The client is told status 0 with an
    // empty message, the reply stays true, and only the log shows the error.
    EXPECT_EQ(client.calls.LastArgs("RefreshZovoDirve"), (Args{"1", "0", ""}));
    EXPECT_TRUE(logged_has("[rpc] ZovoDriveNotify error, cause status is not a number"));
}

TEST_F(RpcDiagPush, UpgradeRestartAndTunnelDescriptorAreForAuthorisedCallers)
{
    // Empty parameters are enough, because permission is checked before them: 57 answers
    // "permission denied" here and not that descriptors are unsupported.
    for (int action : {50, 52, 57, 123, 56, 38})
        EXPECT_EQ(Call(action, "{}", kNobody), Parse(R"({"result_code":0,"return":false,"message":"permission denied"})"))
            << action;
    // Another path than the configured application is refused by the client;
    // the answer stays true.
    EXPECT_EQ(Call(52, R"({"path":"/usr/bin/other.app"})"), Parse(R"({"result_code":0,"return":true})"));
    EXPECT_TRUE(logged_has("[rpc] RestartClient[/usr/bin/other.app]"));
    EXPECT_TRUE(logged_has("invalid client path"));
}

// A consent counts only for the request event 151 announced: once, in time.
TEST_F(RpcDiagPush, ConsentNeedsAPendingRequest)
{
    ManualClock clock;
    // Lets the test move time by hand. The clock is local while svc belongs to the fixture, so it
    // has to be taken out again before the test ends.
    svc.SetReactorClock(&clock);
    const Json::Value refused = Parse(R"({"result_code":0,"return":false,"message":"no pending request"})");
    EXPECT_EQ(Call(123, R"({"res":true})"), refused);
    svc.OnAuthLocalServerNeedConfirm();
    // A refused caller does not use up the request; the console user can still answer it on the
    // next line.
    EXPECT_EQ(Call(123, R"({"res":true})", kNobody)["message"], "permission denied");
    EXPECT_EQ(Call(123, R"({"res":true})", kConsole), Parse(R"({"result_code":0,"return":true})"));
    EXPECT_TRUE(logged_has("[rpc] SetAuthLocalServerAuthToken confirm success"));
    // The accepted answer has consumed the request, so a second one finds none pending.
    EXPECT_EQ(Call(123, R"({"res":true})"), refused);

    svc.OnAuthLocalServerNeedConfirm();
    // 121 seconds after the announcement the request has lapsed. Below, exactly 120 seconds still
    // counts, so the limit is inclusive.
    clock.SetUnixSeconds(clock.UnixSeconds() + 121);
    EXPECT_EQ(Call(123, R"({"res":false})"), refused);
    svc.OnAuthLocalServerNeedConfirm();
    clock.SetUnixSeconds(clock.UnixSeconds() + 120);
    // Declining is a valid answer too: the reply is true, and only the log line differs from a
    // consent.
    EXPECT_EQ(Call(123, R"({"res":false})"), Parse(R"({"result_code":0,"return":true})"));
    EXPECT_TRUE(logged_has("[rpc] SetAuthLocalServerAuthToken confirm failed"));
    svc.SetReactorClock(nullptr);
}

}  // namespace
