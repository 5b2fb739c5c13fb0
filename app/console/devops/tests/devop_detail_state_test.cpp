// What the devops member detail shows for a serial number (footer, rows,
// name, LAN IP) from the account's devops members and the facade's index of
// connected devops members, and what a failed channel request turns into.
#include <gtest/gtest.h>

#include "app/console/devops/ruz_devop_mbr_detail_view_controller.h"
#include "app/uikit/ns_localized.h"

namespace {

// Checks two small pieces of logic as plain values, with no window or facade. Member records go
// through RuzDevopsModel::fromJson and the index is a shared map, and both are handed to
// St::compute with the serial number to look up. The answer carries the footer, the row keys, the
// name, the LAN IP and the record found, and each case compares the parts it is about. The
// remaining tests feed type numbers to memberTypeKey and reply objects to fromResult. No state is
// shared between tests, so their order does not matter.
RuzDevopsModel DetailStateMember(const std::string& sn, const std::string& name, int64_t type, bool online,
                                 const std::string& lanIp = "")
{
    Json::Value v(Json::objectValue);
    v["member"] = sn;
    v["name"] = name;
    v["member_type_id"] = Json::Int64(type);
    v["is_online"] = online;
    v["lan_ip"] = lanIp;
    v["virtual_ip"] = "10.9.0.7";
    return RuzDevopsModel::fromJson(v);
}

// An empty list gives an empty map, not a null pointer; the null case has its own test. A serial
// given twice would keep its last entry, because operator[] assigns over the first.
VpnMemberIndex DetailStateIndex(const std::vector<std::pair<std::string, std::string>>& snAndLanIp)
{
    auto index = std::make_shared<std::map<std::string, VpnMember>>();
    for (const auto& [sn, lan] : snAndLanIp) {
        VpnMember m;
        m.sn = sn;
        // An entry without an address still counts as connected: being in the map is what matters,
        // and the LAN IP stays at its default.
        if (!lan.empty()) m.setLanIp(lan);
        (*index)[sn] = m;
    }
    return index;
}

using St = RuzDevopDetailState;

TEST(DevopDetailState, FooterAndRowsFollowTheStateTable)
{
    // The third row needs a listed and connected member, online or not, while a footer also needs
    // it online. For example, offline and connected gives three rows but no footer, and a serial
    // that is not listed gets two rows even when the index has it.
    const struct {
        const char* what;
        bool listed, online, connected;
        int64_t type;
        St::Footer footer;
        size_t rows;
    } rows[] = {
        {"not found", false, true, false, 1, St::kFooterNone, 2},
        {"not found but in the index", false, true, true, 1, St::kFooterNone, 2},
        {"offline, not connected", true, false, false, 0, St::kFooterNone, 2},
        {"offline, connected", true, false, true, 0, St::kFooterNone, 3},
        {"online, not connected", true, true, false, 0, St::kFooterConnect, 2},
        {"connected, type 1", true, true, true, 1, St::kFooterDisconnect, 3},
        {"connected, type 0", true, true, true, 0, St::kFooterTerminal, 3},
        {"connected, type 2", true, true, true, 2, St::kFooterTerminal, 3},
        {"connected, type 7", true, true, true, 7, St::kFooterTerminal, 3},
    };
    for (const auto& r : rows) {
        // OTHER is online and in the list for each case, so a lookup that took just any record
        // would give the "not found" cases a footer.
        std::vector<RuzDevopsModel> members = {DetailStateMember("OTHER", "other", 1, true)};
        if (r.listed) members.push_back(DetailStateMember("ZV0001", "box", r.type, r.online));
        const VpnMemberIndex index = r.connected ? DetailStateIndex({{"ZV0001", ""}}) : DetailStateIndex({});
        const St st = St::compute("ZV0001", members, index);
        EXPECT_EQ(st.footer, r.footer) << r.what;
        // ASSERT rather than EXPECT, because the lines below index into the vector; a failure here
        // ends the whole test, including the cases still to come.
        ASSERT_EQ(st.rows.size(), r.rows) << r.what;
        EXPECT_EQ(st.rows[0], "DEVOP_MEMBERTYPE");
        EXPECT_EQ(st.rows[1], "DEVOP_CONNECTTYPE");
        if (r.rows == 3) EXPECT_EQ(st.rows[2], "DEVOP_NETPING") << r.what;
        EXPECT_EQ(st.devop.has_value(), r.listed) << r.what;
    }
}

TEST(DevopDetailState, NoIndexAtAllIsNotConnected)
{
    // A null index has to read as nobody connected, so an online member is offered the connect
    // button, as with an empty map.
    const St st = St::compute("ZV0001", {DetailStateMember("ZV0001", "box", 0, true)}, nullptr);
    EXPECT_EQ(st.footer, St::kFooterConnect);
    EXPECT_EQ(st.rows.size(), 2u);
    EXPECT_TRUE(st.lanIp.empty());
}

TEST(DevopDetailState, TheLastRecordOfASerialWins)
{
    const St st = St::compute("ZV0001",
                              {DetailStateMember("ZV0001", "old", 1, false, "192.168.1.2"),
                               DetailStateMember("ZV0002", "two", 1, true),
                               DetailStateMember("ZV0001", "new", 0, true, "192.168.8.1")},
                              DetailStateIndex({}));
    ASSERT_TRUE(st.devop);
    EXPECT_EQ(st.name, "new");
    EXPECT_EQ(st.lanIp, "192.168.8.1");
    EXPECT_EQ(st.footer, St::kFooterConnect) << "the last record is online";
}

TEST(DevopDetailState, NameFallsBackToTheSerialAndLanIpToTheIndex)
{
    const VpnMemberIndex index = DetailStateIndex({{"ZV0001", "10.0.0.8"}});
    St st = St::compute("ZV0001", {DetailStateMember("ZV0001", "", 0, true)}, index);
    EXPECT_EQ(st.name, "ZV0001");
    EXPECT_EQ(st.lanIp, "10.0.0.8") << "the member's own LAN IP is empty";
    st = St::compute("ZV0001", {DetailStateMember("ZV0001", "", 0, true, "172.16.0.1")}, index);
    EXPECT_EQ(st.lanIp, "172.16.0.1") << "the member's own LAN IP comes first";
    // The name falls back to the serial just for a record that was found. With no record it stays
    // empty, although the LAN IP is still read from the index.
    st = St::compute("ZV0001", {}, index);
    EXPECT_EQ(st.name, "");
    EXPECT_EQ(st.lanIp, "10.0.0.8") << "not found: the index alone";
    st = St::compute("ZV0001", {DetailStateMember("ZV0001", "box", 0, true)}, DetailStateIndex({{"ZV0001", ""}}));
    EXPECT_EQ(st.lanIp, "") << "none anywhere";
}

TEST(DevopDetailState, MemberTypeKeys)
{
    EXPECT_EQ(St::memberTypeKey(0), "RUZ_DETAIL_MEMBER_HARDWARE");
    EXPECT_EQ(St::memberTypeKey(1), "RUZ_DETAIL_MEMBER_VISIT");
    EXPECT_EQ(St::memberTypeKey(2), "RUZ_DETAIL_MEMBER_SERVICE");
    // Types outside 0 to 2 have no text key, yet the footer does not depend on one: the table
    // above gives a connected type 7 the terminal footer.
    EXPECT_EQ(St::memberTypeKey(3), "");
    EXPECT_EQ(St::memberTypeKey(-1), "");
}

TEST(DevopDetailState, ChannelErrorsByTheirErrorText)
{
    // The expected fallback text is looked up at run time, so the cases hold in whichever language
    // is loaded. It must not be empty, or the fallback cases would pass with a blank message.
    const std::string generic = NSLocalizedString("NETWORK_ERROR_DESTRIBUTION").toStdString();
    ASSERT_FALSE(generic.empty());
    // A null pointer leaves the key out, which is a different input from an empty string under the
    // key.
    auto obj = [](const char* error) {
        Json::Value v(Json::objectValue);
        if (error) v["error"] = error;
        return v;
    };
    Json::Value numeric(Json::objectValue);
    numeric["error"] = 7;
    // The kind follows the error text and the shown text follows the message, with the generic
    // text where the message is empty. The last two results are not objects: jsoncpp's lookup by
    // key is not meant for a string value, so fromResult has to cope with that before it reads
    // "error".
    const struct {
        const char* what;
        Json::Value result;
        std::string message;
        RuzDevopChannelError::Kind kind;
        std::string text;
    } rows[] = {
        {"no error", obj(nullptr), "busy", RuzDevopChannelError::kMessage, "busy"},
        {"empty error", obj(""), "busy", RuzDevopChannelError::kMessage, "busy"},
        {"no error, no message", obj(nullptr), "", RuzDevopChannelError::kMessage, generic},
        {"limit", obj("sdwan/channel_number_limit"), "2 channels at most", RuzDevopChannelError::kChannelLimit,
         "2 channels at most"},
        {"in network", obj("sdwan/member_in_network"), "already joined", RuzDevopChannelError::kMemberInNetwork,
         "already joined"},
        {"unknown error shows its message", obj("sdwan/other"), "other", RuzDevopChannelError::kMessage, "other"},
        {"unknown error, no message", obj("sdwan/other"), "", RuzDevopChannelError::kMessage, generic},
        {"a number", numeric, "n", RuzDevopChannelError::kMessage, "n"},
        {"no object", Json::Value("sdwan/member_in_network"), "x", RuzDevopChannelError::kMessage, "x"},
        {"null", Json::Value(), "", RuzDevopChannelError::kMessage, generic},
    };
    for (const auto& r : rows) {
        const RuzDevopChannelError e = RuzDevopChannelError::fromResult(r.result, r.message);
        EXPECT_EQ(e.kind, r.kind) << r.what;
        EXPECT_EQ(e.text, r.text) << r.what;
    }
}

}  // namespace
