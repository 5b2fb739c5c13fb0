// The readers of common messages: the type checks of every getter, the
// message reader's required members, and forward-server start-up records.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/json_util.h"
#include "vpn/relay/common_msg_parser.h"

namespace {

// Returns a value, so it can only use EXPECT: a bad text is reported and the caller goes on with
// whatever v holds.
Json::Value Parse(const std::string& text)
{
    Json::Value v;
    EXPECT_TRUE(ZvParseJson(text, v)) << text;
    return v;
}

}  // namespace

// Each row gives one JSON value and the getters that must accept it. A number is accepted when it
// is whole and fits the target: 5.0 passes as an integer, 5.5 does not. The other numbers sit
// around the limits: 65535 fits unsigned short but not short, 2147483648 fits unsigned but not
// int, and 4294967296 fits none. No conversion between kinds takes place, so true is no number and
// 5 is no bool.
TEST(CommonMessageGetters, TypeAndRangeTable)
{
    struct Case {
        const char* json;
        bool as_string, as_int, as_unsigned, as_short, as_ushort, as_bool;
    } cases[] = {
        {"\"text\"", true, false, false, false, false, false},
        {"5", false, true, true, true, true, false},
        {"5.0", false, true, true, true, true, false},
        {"5.5", false, false, false, false, false, false},
        {"-1", false, true, false, true, false, false},
        {"70000", false, true, true, false, false, false},
        {"65535", false, true, true, false, true, false},
        {"32767", false, true, true, true, true, false},
        {"-32769", false, true, false, false, false, false},
        {"2147483648", false, false, true, false, false, false},
        {"4294967296", false, false, false, false, false, false},
        {"true", false, false, false, false, false, true},
        {"null", false, false, false, false, false, false},
        {"[1]", false, false, false, false, false, false},
        {"{}", false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The value is wrapped in an array and taken out again, so the parsed text has an array as
        // its root even when the row is a bare number or null.
        Json::Value v = Parse(std::string("[") + c.json + "]")[0];
        // "keep" and 42 occur in no row, so a write by a refusing getter would show in the checks
        // below.
        std::string s = "keep";
        int i = 42;
        unsigned u = 42;
        short sh = 42;
        unsigned short us = 42;
        bool b = false;
        EXPECT_EQ(json_getter::get(v, s), c.as_string);
        EXPECT_EQ(json_getter::get(v, i), c.as_int);
        EXPECT_EQ(json_getter::get(v, u), c.as_unsigned);
        EXPECT_EQ(json_getter::get(v, sh), c.as_short);
        EXPECT_EQ(json_getter::get(v, us), c.as_ushort);
        EXPECT_EQ(json_getter::get(v, b), c.as_bool);
        // A refused value leaves the output alone.
        if (!c.as_string) {
            EXPECT_EQ(s, "keep");
        }
        if (!c.as_int) {
            EXPECT_EQ(i, 42);
        }
        if (!c.as_ushort) {
            EXPECT_EQ(us, 42);
        }
    }
}

TEST(CommonMessageReader, RequiresTrackIdTypeAndSubTypeOfTheirTypes)
{
    unsigned track = 0;
    std::string type, sub;
    auto ok = create_string_msg_json_parser(
        R"({"track_id": 9, "type": "session", "sub_type": "join_group_response", "content": {"code": 0}})", track,
        type, sub);
    ASSERT_TRUE(ok);
    EXPECT_EQ(track, 9u);
    EXPECT_EQ(type, "session");
    EXPECT_EQ(sub, "join_group_response");
    // Starts at 7 so that reading the expected 0 proves the getter wrote it.
    unsigned code = 7;
    EXPECT_TRUE(ok->get_content_field("code", code));
    EXPECT_EQ(code, 0u);
    EXPECT_NE(ok->to_string().find("\n"), std::string::npos);  // styled

    // Every text here breaks one requirement: a track id given as text, a numeric type, a missing
    // sub_type, a track id too small for unsigned, a root that is no object, and two inputs that
    // do not parse.
    const char* bad[] = {
        R"({"track_id": "9", "type": "a", "sub_type": "b"})",
        R"({"track_id": 9, "type": 1, "sub_type": "b"})",
        R"({"track_id": 9, "type": "a"})",
        R"({"track_id": -1, "type": "a", "sub_type": "b"})",
        R"([1, 2])",
        "not json",
        "",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(create_string_msg_json_parser(text, track, type, sub));
    }
}

TEST(CommonMessageReader, ContentGettersNeedAnObjectContent)
{
    unsigned track = 0;
    std::string type, sub;
    // The content is an array here and absent in the second message. Both readers are still
    // created, since content is not among the required members; only the getters that look inside
    // it fail.
    auto p = create_string_msg_json_parser(R"({"track_id": 1, "type": "a", "sub_type": "b", "content": [1]})", track,
                                           type, sub);
    ASSERT_TRUE(p);
    int i = 3;
    EXPECT_FALSE(p->get_content_field("x", i));
    EXPECT_FALSE(p->get_content_sub_field("x"));
    EXPECT_FALSE(p->get_content_sub_field_array("x"));
    auto q = create_string_msg_json_parser(R"({"track_id": 1, "type": "a", "sub_type": "b"})", track, type, sub);
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->get_content_field("x", i));
}

TEST(CommonMessageReader, SubReadersAndArraysOutliveTheMessageReader)
{
    unsigned track = 0;
    std::string type, sub;
    // Declared outside the block so that they live on after p is gone; the reads below then work
    // only if each one keeps the parsed tree alive itself.
    std::shared_ptr<kv_parser> run_mode;
    std::shared_ptr<array_parser> list;
    {
        auto p = create_string_msg_json_parser(
            R"({"track_id": 1, "type": "a", "sub_type": "b",
                "content": {"run_mode": {"mode": 2, "ext_mode": {"disable_server_dhcp": true}},
                            "list": ["x", 5, true, -3, 70000]}})",
            track, type, sub);
        ASSERT_TRUE(p);
        run_mode = p->get_content_sub_field("run_mode");
        list = p->get_content_sub_field_array("list");
        // The two kinds are asked for crosswise: "list" is no object and "run_mode" is no array,
        // so neither getter may return a reader.
        EXPECT_FALSE(p->get_content_sub_field("list"));
        EXPECT_FALSE(p->get_content_sub_field_array("run_mode"));
    }
    ASSERT_TRUE(run_mode);
    unsigned mode = 0;
    EXPECT_TRUE(run_mode->get_field("mode", mode));
    EXPECT_EQ(mode, 2u);
    // A reader taken from a sub-reader, two levels below the message, must work after the message
    // reader is gone too.
    auto ext = run_mode->get_sub_field("ext_mode");
    ASSERT_TRUE(ext);
    bool off = false;
    EXPECT_TRUE(ext->get_field("disable_server_dhcp", off));
    EXPECT_TRUE(off);
    EXPECT_FALSE(run_mode->get_field("missing", mode));

    ASSERT_TRUE(list);
    EXPECT_EQ(list->get_array_size(), 5u);
    std::string s;
    int i = 0;
    bool b = false;
    short sh = 0;
    unsigned short us = 0;
    EXPECT_TRUE(list->get_array(0, s));
    EXPECT_EQ(s, "x");
    EXPECT_TRUE(list->get_array(1, i));
    EXPECT_TRUE(list->get_array(2, b));
    EXPECT_TRUE(list->get_array(3, sh));
    EXPECT_EQ(sh, -3);
    // Three ways to fail: 70000 is above 65535, index 5 is one past the last of the five elements,
    // and element 0 is a text, not an int.
    EXPECT_FALSE(list->get_array(4, us));
    EXPECT_FALSE(list->get_array(5, i));
    EXPECT_FALSE(list->get_array(0, i));
}

// Reading and validity are separate answers. Result 0 means that both addr and port were read, 1
// that one was missing or out of range. A record can be read and still be invalid: "relay.example"
// is no address literal, and port 0 is no usable port. A local_port of 0 counts as absent and
// takes the value of port.
TEST(ForwardServerStartup, LocalPortDefaultsToThePortAndValidityNeedsALiteral)
{
    struct Case {
        const char* json;
        int result;
        uint16_t port, local_port;
        bool valid;
    } cases[] = {
        {R"({"addr": "127.0.0.1", "port": 7000, "local_port": 7001})", 0, 7000, 7001, true},
        {R"({"addr": "127.0.0.1", "port": 7000, "local_port": 0})", 0, 7000, 7000, true},
        {R"({"addr": "127.0.0.1", "port": 7000})", 0, 7000, 7000, true},
        {R"({"addr": "fd00::1", "port": 7000})", 0, 7000, 7000, true},
        {R"({"addr": "relay.example", "port": 7000})", 0, 7000, 7000, false},
        {R"({"addr": "127.0.0.1", "port": 0})", 0, 0, 0, false},
        {R"({"addr": "127.0.0.1"})", 1, 0, 0, false},
        {R"({"port": 7000})", 1, 0, 0, false},
        {R"({"addr": "127.0.0.1", "port": 70000})", 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto doc = std::make_shared<Json::Value>(Parse(c.json));
        // The reader gets the shared document and the node to read within it, here the root
        // itself.
        json_sub_node_parser reader(doc, doc.get());
        fwd_svr_startup_base out;
        EXPECT_EQ(_parseForwardServerBaseCfg(reader, out), c.result);
        // After a failed read the ports are not compared, so the zeros in those rows are only
        // fillers; the record must still report itself invalid.
        if (c.result == 0) {
            EXPECT_EQ(out.port, c.port);
            EXPECT_EQ(out.local_port, c.local_port);
        }
        EXPECT_EQ(out.is_valid(), c.valid);
    }
}
