// The product-member query against the test peer on loopback: the walk's
// request bodies and limits, the merge of the terminal, box, member and SIM
// answers, twins dropped and the list ranked, this device's record, failed
// and odd answers, the refresh for the screens and a logout that overtakes a
// run. The merge's rank rules also as a table without a peer.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/login/ruz_product_member_merge.h"
#include "app/login/tests/login_flow_env.h"

namespace {

using logintest::FlowFixture;

// What the completion of a query reported. The defaults describe a completion that has not run:
// code -1 stands apart from the 0 of a success, and calls at 0 is what the waits test.
struct MembersOutcome {
    int calls = 0;
    bool ok = false;
    int64_t code = -1;
    std::string message;
    bool onMain = false;
};

// Runs queries on the signed-in manager and looks at both ends of them: Keys and Find read the
// list the manager published, LastBody what the peer received. A test sets its overrides on the
// peer first and then calls Query, which waits for the completion before it returns.
class ProductMembers : public FlowFixture {
protected:
    MembersOutcome Query(const DispatchQueue& queue = DispatchQueue())
    {
        MembersOutcome o;
        mgr->queryProductMembersWithApiData(mgr->apiDataGeneration(), queue,
                                            [&o](bool ok, int64_t code, const std::string& message) {
                                                ++o.calls;
                                                o.ok = ok;
                                                o.code = code;
                                                o.message = message;
                                                o.onMain = MainQueue::IsCurrent();
                                            });
        // A wait that runs out is reported but does not abort, and the caller then sees the
        // defaults of o. The completion writes into the local o by reference, so the queues are
        // drained while o still exists; work queued behind the first call can then still reach it.
        EXPECT_TRUE(env.Until([&o] { return o.calls > 0; }));
        env.rt().RunUntilIdle();
        return o;
    }
    // The keys of the published list, in order: VPN id for clients, serial
    // number for boxes.
    std::vector<std::string> Keys()
    {
        std::vector<std::string> out;
        for (const RuzProductMemberModel& m : mgr->apiData()->productMemberList()) out.push_back(m.key());
        return out;
    }
    // Returns the first record with that key, or null. The pointer leads into the list published
    // at that moment, so look the record up again after each query instead of keeping it.
    const RuzProductMemberModel* Find(const std::string& key)
    {
        for (const RuzProductMemberModel& m : mgr->apiData()->productMemberList())
            if (m.key() == key) return &m;
        return nullptr;
    }
    Json::Value LastBody(const char* path)
    {
        // A path that received nothing gives a null value. Its size is 0 and its members are null,
        // so a caller's size check reports the absent request.
        const auto sent = peer->api().ReceivedOn(path);
        return sent.empty() ? Json::Value() : sent.back().json();
    }
    // Signs maya in and clears what the pipeline's own query sent.
    void SignInMaya()
    {
        SignIn("maya", RuzLoginFlowPhaseCompleted);
        // Drain before clearing: a request still under way would otherwise arrive afterwards and
        // be counted with the test's own.
        env.rt().RunUntilIdle();
        peer->api().ClearReceived();
    }
};

TEST_F(ProductMembers, TheMakersDevicesCarryTheirLiveStateTwinsDroppedAndRanked)
{
    // The pipeline's query already published the list at sign-in.
    SignIn("maya", RuzLoginFlowPhaseCompleted);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"maya-vpn", "ZV0001", "twin-vpn", "ZV0002", "svc-vpn"}));
    peer->api().ClearReceived();
    // The query at sign-in writes to the same log, so the counts are taken now and the checks
    // below look for a rise of exactly one.
    const size_t simLines = env.log().Count("[RuzAccMgr+ProductMemberQuery] 请求硬件 SIM 信息, sns=2");
    const size_t parsedLines = env.log().Count("[RuzAccMgr+ProductMemberQuery] L226 SIM 解析完成, 设备条目=1");
    const MembersOutcome o = Query(mgr->infoQueryMutationQueue());
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.message, "");
    EXPECT_TRUE(o.onMain);

    // What the walk asked: every VPN id, the visitors with a client id, the
    // boxes' serial numbers and their SIM payloads.
    const Json::Value terminal = LastBody("/client/v2/vpnid/status");
    ASSERT_TRUE(terminal["member"].isArray());
    // Four entries, although only three VPN ids are published: twin-vpn is sent for both of its
    // records, because the bodies are built in the walk and twins are dropped later, in the merge.
    EXPECT_EQ(terminal["member"].size(), 4u);
    const Json::Value visitors = LastBody("/product/member/status")["visitor"];
    ASSERT_EQ(visitors.size(), 3u);
    // The bodies keep the list's order.
    EXPECT_EQ(visitors[1]["clientid"].asString(), "c-maya");
    EXPECT_EQ(visitors[1]["id"].asString(), "m-maya");
    EXPECT_EQ(visitors[1]["networkid"].asString(), "5001");
    EXPECT_EQ(visitors[1]["vpnid"].asString(), "maya-vpn");
    EXPECT_EQ(LastBody("/teskaux/router-status")["sn"].size(), 2u);
    const Json::Value sims = LastBody("/v1/device/sim")["sns"];
    ASSERT_EQ(sims.size(), 2u);
    EXPECT_EQ(sims[0]["sn"].asString(), "ZV0001");
    // Exactly one member name, so the payload carries the serial number and nothing else.
    EXPECT_EQ(sims[0].getMemberNames(), std::vector<std::string>{"sn"});
    EXPECT_EQ(env.log().Count("[RuzAccMgr+ProductMemberQuery] 请求硬件 SIM 信息, sns=2"), simLines + 1);
    EXPECT_EQ(env.log().Count("[RuzAccMgr+ProductMemberQuery] L226 SIM 解析完成, 设备条目=1"), parsedLines + 1);

    // Ranked: this device, the online box, the remaining twin, the offline box, the service.
    EXPECT_EQ(Keys(), (std::vector<std::string>{"maya-vpn", "ZV0001", "twin-vpn", "ZV0002", "svc-vpn"}));
    const RuzProductMemberModel* local = Find("maya-vpn");
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->is_online);
    EXPECT_EQ(local->platformType(), 4) << "a record without platform takes the terminal's";
    EXPECT_EQ(local->status, "ONLINE");
    const auto data = mgr->apiData();
    ASSERT_TRUE(data->productModel);
    EXPECT_EQ(data->productModel->vpnid, "maya-vpn");
    EXPECT_TRUE(data->productModel->is_online) << "published merged, with the list";
    // Of the twins the Windows client (48 + 4) stays, the Android one (32 + 4) goes.
    EXPECT_EQ(Find("twin-vpn")->platform(), "windows");
    const std::vector<std::string> keys = Keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "twin-vpn"), 1);
    EXPECT_TRUE(Find("ZV0001")->is_online);
    EXPECT_FALSE(Find("ZV0002")->is_online) << "the box answer said OFFLINE";
    // The pointer has three states: filled for a box the SIM answer lists, empty for a box that
    // answer leaves out, and null for a record without a serial number. Check it before reading
    // the list.
    ASSERT_TRUE(Find("ZV0001")->simIccids);
    ASSERT_EQ(Find("ZV0001")->simIccids->size(), 1u);
    EXPECT_EQ(Find("ZV0001")->simIccids->front().iccid, "89860000000000000001");
    ASSERT_TRUE(Find("ZV0002")->simIccids);
    EXPECT_TRUE(Find("ZV0002")->simIccids->empty()) << "a box the SIM answer lacks has no cards";
    EXPECT_FALSE(Find("svc-vpn")->simIccids) << "no serial number: nothing";
    EXPECT_FALSE(Find("svc-vpn")->is_online);
}

TEST_F(ProductMembers, TwoHundredVisitorsAreAskedAndEveryDeviceStillListed)
{
    SignInMaya();
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < 250; ++i) {
        Json::Value d(Json::objectValue);
        d["devicetype"] = 1;
        d["vpnid"] = "v-" + std::to_string(i);
        d["clientid"] = "c-" + std::to_string(i);
        d["memberid"] = std::to_string(i);
        list.append(d);
    }
    Json::Value answer(Json::objectValue);
    answer["list"] = list;
    peer->api().SetOverride("GET", "/product/member/list", 200, answer.toStyledString());
    // Names just two clients: c-249, which lies past the limit of the request, and c-0. The answer
    // is matched by client id whether or not the client was asked about. v-1 stands for the
    // clients left out, whose status stays empty.
    peer->api().SetOverride("POST", "/product/member/status", 200, R"({"visitor":{"c-249":"ONLINE","c-0":"OFFLINE"}})");
    ASSERT_TRUE(Query().ok);
    const Json::Value visitors = LastBody("/product/member/status")["visitor"];
    ASSERT_EQ(visitors.size(), 200u);
    // The client ids run from c-0 to c-249 and the first 200 in list order are sent, so the last
    // one asked about is c-199.
    EXPECT_EQ(visitors[199]["clientid"].asString(), "c-199");
    EXPECT_EQ(LastBody("/client/v2/vpnid/status")["member"].size(), 250u) << "VPN ids are not limited";
    EXPECT_EQ(mgr->apiData()->productMemberList().size(), 250u);
    // A client past the limit still takes the member-status answer.
    ASSERT_TRUE(Find("v-249"));
    EXPECT_EQ(Find("v-249")->status, "ONLINE");
    EXPECT_EQ(Find("v-0")->status, "OFFLINE");
    EXPECT_EQ(Find("v-1")->status, "");
    EXPECT_EQ(peer->api().ReceivedOn("/v1/device/sim").size(), 0u) << "no serial numbers, no SIM request";
}

TEST_F(ProductMembers, BoxStateFollowsTheBoxAnswerOrKeepsTheListsValue)
{
    SignInMaya();
    // The list is a bare array here, which is accepted like an object with a list member. All
    // three boxes start online, so one found offline below can only have got that from the box
    // answer.
    peer->api().SetOverride("GET", "/product/member/list", 200,
                            R"([{"devicetype":0,"sn":"ZV0001","is_online":true},{"devicetype":0,"sn":"ZV0002","is_online":true},
                                {"devicetype":0,"sn":"ZV0009","is_online":true}])");
    // One box answer and the states expected for ZV0001, ZV0002 and ZV0009. Status 0 stands for
    // the peer's own answer. In the second row the lower-case "online" and the number 1 both count
    // as offline; only the exact text ONLINE makes ZV0009 online.
    struct Row {
        const char* what;
        int status;
        const char* body;
        bool one, two, nine;
    };
    for (const Row& r : {
             Row{"the peer's states: OFFLINE and missing are offline", 0, "", true, false, false},
             Row{"any value but ONLINE", 200, R"({"ZV0001":"online","ZV0002":1,"ZV0009":"ONLINE"})", false, false, true},
             Row{"no box answer: the list's values", 500, R"({"code":500})", true, true, true},
             Row{"an answer of another shape: the list's values", 200, R"(["ZV0001"])", true, true, true},
         }) {
        if (r.status)
            peer->api().SetOverride("POST", "/teskaux/router-status", r.status, r.body);
        else
            peer->api().SetOverride("POST", "/teskaux/router-status", 0, "");
        // Each row starts again from the list's three online boxes, so the offline states of the
        // second row do not carry over into the third, which expects all of them online.
        const MembersOutcome o = Query();
        EXPECT_TRUE(o.ok) << r.what;
        ASSERT_EQ(mgr->apiData()->productMemberList().size(), 3u) << r.what;
        EXPECT_EQ(Find("ZV0001")->is_online, r.one) << r.what;
        EXPECT_EQ(Find("ZV0002")->is_online, r.two) << r.what;
        EXPECT_EQ(Find("ZV0009")->is_online, r.nine) << r.what;
    }
}

TEST_F(ProductMembers, AFailedTerminalAnswerKeepsTheListsValuesAndStillSucceeds)
{
    SignInMaya();
    peer->api().SetOverride("GET", "/product/member/list", 200,
                            R"({"list":[{"devicetype":1,"vpnid":"v-1","is_online":true,"platform":"linux"},
                                        {"devicetype":2,"vpnid":"v-2","is_online":false}]})");
    peer->api().SetOverride("POST", "/client/v2/vpnid/status", 500, R"({"code":500})");
    const MembersOutcome o = Query();
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.code, 0);
    ASSERT_TRUE(Find("v-1") && Find("v-2"));
    EXPECT_TRUE(Find("v-1")->is_online);
    // With the terminal answer gone, the platform comes from the list alone: linux gives 5, and
    // v-2, which names no platform, gives 0.
    EXPECT_EQ(Find("v-1")->platformType(), 5);
    EXPECT_FALSE(Find("v-2")->is_online);
    EXPECT_EQ(Find("v-2")->platformType(), 0);
    ASSERT_TRUE(mgr->apiData()->productModel);
    EXPECT_EQ(mgr->apiData()->productModel->vpnid, "maya-vpn") << "no record of this device: the last one stays";
}

TEST_F(ProductMembers, EmptySerialNumbersSendNoSimRequestAndSimFailuresAreLogged)
{
    SignInMaya();
    // Two boxes, one with an empty serial number and one with none, then a number, a text and a
    // null. Both boxes stay in the list although no serial number tells them apart, so they are
    // not treated as twins.
    peer->api().SetOverride("GET", "/product/member/list", 200,
                            R"({"list":[{"devicetype":0,"sn":""},{"devicetype":0},7,"x",null]})");
    ASSERT_TRUE(Query().ok);
    EXPECT_EQ(peer->api().ReceivedOn("/v1/device/sim").size(), 0u);
    EXPECT_EQ(mgr->apiData()->productMemberList().size(), 2u) << "elements that are no devices are skipped";
    for (const RuzProductMemberModel& m : mgr->apiData()->productMemberList()) EXPECT_FALSE(m.simIccids);

    peer->api().SetOverride("GET", "/product/member/list", 200, R"({"list":[{"devicetype":0,"sn":"ZV0001"}]})");
    peer->api().SetOverride("POST", "/v1/device/sim", 500, R"({"code":500,"message":"down"})");
    ASSERT_TRUE(Query().ok);
    EXPECT_EQ(env.log().Count("[RuzAccMgr+ProductMemberQuery] 硬件 SIM 信息请求失败, code=500"), 1u);
    EXPECT_FALSE(Find("ZV0001")->simIccids) << "no SIM answer: nothing";
    // This answer arrives with status 200 and only its list has the wrong type. The failed request
    // above left simIccids null, whereas this one sets it to an empty list.
    peer->api().SetOverride("POST", "/v1/device/sim", 200, R"({"list":"nope"})");
    ASSERT_TRUE(Query().ok);
    ASSERT_TRUE(Find("ZV0001")->simIccids) << "a malformed answer: an empty list for a box";
    EXPECT_TRUE(Find("ZV0001")->simIccids->empty());
}

TEST_F(ProductMembers, AFailedOrOddDeviceListLeavesTheDataAsItWas)
{
    SignInMaya();
    // Kept so that pointers can be compared: a failed run must leave the very same data object in
    // place, not a new one with equal contents.
    const RuzAccApiDataPtr before = mgr->apiData();
    struct Row {
        int status;
        const char* body;
        int64_t code;
        const char* message;
    };
    // All three answers come with status 200 and parse as JSON, so it is the shape that is
    // refused: a list that is an object, a bare text, and an object without a list member.
    for (const Row& r : {
             Row{200, R"({"list":{"devicetype":1}})", 600004, "invalid members response"},
             Row{200, R"("a text")", 600004, "invalid members response"},
             Row{200, R"({"items":[]})", 600004, "invalid members response"},
         }) {
        peer->api().SetOverride("GET", "/product/member/list", r.status, r.body);
        const MembersOutcome o = Query();
        EXPECT_FALSE(o.ok) << r.body;
        EXPECT_EQ(o.code, r.code) << r.body;
        EXPECT_EQ(o.message, r.message) << r.body;
        EXPECT_EQ(mgr->apiData(), before) << r.body;
    }
    peer->api().SetOverride("GET", "/product/member/list", 500, R"({"code":500,"message":"busy"})");
    const MembersOutcome failed = Query();
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.code, 0);
    EXPECT_EQ(mgr->apiData(), before);
    // Covers all four runs above, since the peer's record was last cleared in SignInMaya: a run
    // without a usable device list ends before the terminal request.
    EXPECT_EQ(peer->api().ReceivedOn("/client/v2/vpnid/status").size(), 0u);
}

TEST_F(ProductMembers, RefreshNeedsASignedInAccountAndAnnouncesTheNewData)
{
    SignInMaya();
    mgr->_setAccountState(RuzAccMgr::kLoggingIn);
    // An optional tells a completion that has not run from one that reported false. The check
    // follows without a wait, so a refusal has to call back before the method returns.
    std::optional<bool> refused;
    mgr->refreshProductMembersForUIWithCompletion([&refused](bool ok) { refused = ok; });
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(*refused);
    // Gives a request that was queued rather than sent at once the chance to show up before the
    // peer's record is checked for being empty.
    env.rt().RunUntilIdle();
    EXPECT_TRUE(peer->api().Received().empty()) << "nothing sent while logging in";
    EXPECT_EQ(env.log().Count("[RuzAccMgr+ProductMemberQuery] 跳过成员刷新：未处于已登录状态"), 1u);

    mgr->_setAccountState(RuzAccMgr::kLoggedIn);
    const int readyBefore = data_ready;
    std::optional<bool> done;
    mgr->refreshProductMembersForUIWithCompletion([&done](bool ok) { done = ok; });
    ASSERT_TRUE(env.Until([&done] { return done.has_value(); }));
    EXPECT_TRUE(*done);
    EXPECT_EQ(data_ready, readyBefore + 1);
    EXPECT_EQ(env.log().Count("[RuzAccMgr+ProductMemberQuery] 刷新产品成员列表（UI）"), 1u);
    EXPECT_EQ(peer->api().ReceivedOn("/product/member/list").size(), 1u);

    peer->api().SetOverride("GET", "/product/member/list", 200, R"({"list":7})");
    // Without the reset the wait below would end at once on the value the previous refresh left.
    done.reset();
    mgr->refreshProductMembersForUIWithCompletion([&done](bool ok) { done = ok; });
    ASSERT_TRUE(env.Until([&done] { return done.has_value(); }));
    EXPECT_FALSE(*done);
    // A failed refresh announces nothing, so the counter keeps the single rise of the successful
    // one.
    EXPECT_EQ(data_ready, readyBefore + 1);
    EXPECT_EQ(env.log().Count("[RuzAccMgr+ProductMemberQuery] 成员列表刷新失败, code=600004, msg=invalid members response"),
              1u);
}

TEST_F(ProductMembers, ALogoutDuringARunWritesNothingIntoTheFreshData)
{
    SignInMaya();
    // Status 0 keeps the peer's own answer and the last argument holds it back, which leaves a gap
    // in the middle of the run for the logout.
    peer->api().SetOverride("POST", "/client/v2/vpnid/status", 0, "", 2000);
    MembersOutcome o;
    // The generation is read here, before the logout, so the run carries that of the data about to
    // be replaced.
    mgr->queryProductMembersWithApiData(mgr->apiDataGeneration(), mgr->infoQueryMutationQueue(),
                                        [&o](bool ok, int64_t, const std::string&) {
                                            ++o.calls;
                                            o.ok = ok;
                                        });
    // The logout has to fall between the arrival of the terminal request and its delayed answer.
    // Any earlier and the run might not be under way; after the run it would only discard data
    // already written.
    ASSERT_TRUE(env.Until([&] { return PeerCount("/client/v2/vpnid/status") >= 1; }));
    mgr->logoutWithCleanCache(false, "");
    ASSERT_TRUE(env.Until([&o] { return o.calls > 0; }));
    env.rt().RunUntilIdle();
    EXPECT_TRUE(o.ok) << "the run still answers";
    // What the run collected belongs to the data from before the logout, so the fresh object may
    // show neither a list nor a record of this device.
    EXPECT_FALSE(mgr->apiData()->productMemberArr);
    EXPECT_FALSE(mgr->apiData()->productModel);
}

TEST_F(ProductMembers, ADevopsPlanFillsItsChannelData)
{
    SignIn("ursa", RuzLoginFlowPhaseCompleted);
    ASSERT_TRUE(mgr->devopsChannelData());
    EXPECT_EQ(mgr->devopsMembers().size(), 7u);
    // The hardware and the software counts add up to the whole: 4 + 3 = 7.
    EXPECT_EQ(mgr->devopsHardwareSortedMembers().size(), 4u);
    EXPECT_EQ(mgr->devopsSoftwareSortedMembers().size(), 3u);
    // The peer's record is not cleared in this test, so the zero covers the whole sign-in.
    EXPECT_EQ(PeerCount("/product/member/list"), 0u) << "not a maker account";
}

// The merge's rank rules on records made by hand.
RuzProductMemberModel Client(const std::string& vpnid, const std::string& platform, bool online,
                             const std::string& status = "")
{
    // Builds the record from a dictionary, the same form the list answer has. Device type 1 makes
    // it a client, whose key is the VPN id, so two calls with one vpnid give twins.
    Json::Value d(Json::objectValue);
    d["devicetype"] = 1;
    d["vpnid"] = vpnid;
    d["platform"] = platform;
    d["is_online"] = online;
    d["status"] = status;
    return RuzProductMemberModel::initWithDictionary(d);
}

TEST(ProductMemberMerge, TwinsOfOneVpnidAndTheRanking)
{
    struct Row {
        const char* what;
        std::vector<RuzProductMemberModel> records;
        std::vector<std::string> platforms;  // of the result, in order
    };
    // A twin is dropped only when exactly two records share a VPN id and their ranks differ. In
    // the first row the Windows record wins from second place, so position does not decide. In the
    // third it still outranks the Android one, yet with three records none goes. Both records of
    // the last row read linux, so that row shows that they stay, not in which order.
    const Row rows[] = {
        {"48 against 32: the 32 goes",
         {Client("t", "android", true), Client("t", "windows", true)},
         {"windows"}},
        {"equal ranks: both stay, in order",
         {Client("t", "android", true), Client("t", "linux", true)},
         {"android", "linux"}},
        {"three of one VPN id: none goes",
         {Client("t", "android", true), Client("t", "windows", true), Client("t", "linux", false)},
         {"android", "windows", "linux"}},
        {"two ids, ranked by member level",
         {Client("a", "linux", false), Client("b", "linux", true, "ONLINE")},
         {"linux", "linux"}},
    };
    for (const Row& r : rows) {
        const RuzProductMemberResult out = RuzProductMemberMerge::merge(r.records, false, {}, "me");
        std::vector<std::string> platforms;
        for (const auto& m : out.members) platforms.push_back(m.platform());
        EXPECT_EQ(platforms, r.platforms) << r.what;
        EXPECT_FALSE(out.local) << r.what;
    }
    // Compares VPN ids because the platforms cannot show the order here: b stands second in the
    // input and has to come out first.
    const auto ranked = RuzProductMemberMerge::merge({Client("a", "linux", false), Client("b", "linux", true)}, false, {},
                                                     "me");
    EXPECT_EQ(ranked.members.front().vpnid, "b") << "the online client first";
}

TEST(ProductMemberMerge, TheWalkPutsThisDevicesRecordFirstAndBoundsItsLists)
{
    Json::Value list(Json::arrayValue);
    for (const char* v : {"other", "me", "me"}) {
        Json::Value d(Json::objectValue);
        d["devicetype"] = 1;
        d["vpnid"] = v;
        d["clientid"] = std::string("c-") + v;
        list.append(d);
    }
    // Marks the third element, which is otherwise equal to the second, so that the two records of
    // this device can be told apart.
    list[2]["memo"] = "second local";
    const auto walk = RuzProductMemberMerge::walk(list, "me");
    ASSERT_TRUE(walk);
    ASSERT_TRUE(walk->hasLocal);
    ASSERT_EQ(walk->records.size(), 3u);
    // The order is the one that results when each record of this device goes to the front as it is
    // reached: other, then me before other, then the second local before both.
    EXPECT_EQ(walk->records[0].memo, "second local") << "of several, the last stands first";
    EXPECT_EQ(walk->records[1].vpnid, "me");
    EXPECT_EQ(walk->records[2].vpnid, "other");
    EXPECT_EQ(walk->visitors[0]["vpnid"].asString(), "other") << "the bodies keep the list's order";
    // A value that holds no list gives no result at all, while the empty array below gives a valid
    // walk without records. Callers must therefore test the result before reading it.
    EXPECT_FALSE(RuzProductMemberMerge::walk(Json::Value(7), "me"));
    EXPECT_FALSE(RuzProductMemberMerge::walk(Json::Value(Json::objectValue), "me"));
    EXPECT_TRUE(RuzProductMemberMerge::walk(Json::Value(Json::arrayValue), "me"));

    Json::Value boxes(Json::arrayValue);
    for (int i = 0; i < 600; ++i) {
        Json::Value d(Json::objectValue);
        d["devicetype"] = 0;
        d["sn"] = "S" + std::to_string(i);
        boxes.append(d);
    }
    const auto many = RuzProductMemberMerge::walk(boxes, "me");
    // Serial numbers have a limit of their own, 500 against the 200 for visitors. It bounds the
    // request list only: S500 to S599 are not asked about but still have their records.
    EXPECT_EQ(many->sns.size(), 500u);
    EXPECT_EQ(many->records.size(), 600u);
}

}  // namespace
