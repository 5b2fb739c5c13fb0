/*
 * Checks how configuration text becomes a Config and how secrets are masked in JSON text. BuiltIn
 * supplies a complete default document, while Parse fills a fresh Config from given text and
 * reports failure through its return value and an error string. The tables cover key matching,
 * type errors, malformed input and the settings section; the last test covers MaskSecrets on its
 * own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "localauth/config.h"
#include "localauth/json_text.h"

namespace localauth {
namespace {

// Fixes the compiled-in defaults: ten consecutive loopback ports, two logs writing to stdout, and
// empty strings for addresses and keys, which a deployment has to provide.
TEST(LocalAuthConfig, BuiltInDocumentHoldsTheTableAndNoProviderValue)
{
    Config c = Config::BuiltIn();
    EXPECT_EQ(c.server.http.network, "tcp");
    EXPECT_EQ(c.server.http.listen, "127.0.0.1:63701");
    EXPECT_EQ(c.server.http.ReadTimeout(), std::chrono::milliseconds(5000));
    EXPECT_EQ(c.server.http.WriteTimeout(), std::chrono::milliseconds(1000000));
    EXPECT_EQ(c.server.http.IdleTimeout(), std::chrono::milliseconds(0));
    EXPECT_TRUE(c.server.http.keepalive);
    ASSERT_TRUE(c.ports.has_value());
    ASSERT_EQ(c.ports->http_ports.size(), 10u);
    // i runs from 0 to 9, giving ports 63701 to 63710 in order; the first equals the listen
    // address above.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(c.ports->http_ports[i], "127.0.0.1:" + std::to_string(63701 + i));
    ASSERT_EQ(c.log.size(), 2u);
    EXPECT_EQ(c.log[0].name, "app");
    EXPECT_EQ(c.log[1].name, "service");
    for (const auto& l : c.log) {
        ASSERT_EQ(l.output.size(), 1u);
        EXPECT_EQ(l.output[0].type, "stdout");
        EXPECT_EQ(l.output[0].level, "debug");
        ASSERT_TRUE(l.output[0].rotate.has_value());
        EXPECT_EQ(l.output[0].rotate->max_size, kDefaultRotateMegabytes);
    }
    // Nothing of the provider's is compiled in.
    EXPECT_FALSE(c.server.tls.has_value());
    EXPECT_EQ(c.service.userauth.addr, "");
    EXPECT_EQ(c.service.clientapi.addr, "");
    EXPECT_EQ(c.service.clientapi.publickey, "");
    EXPECT_EQ(c.settings.page_key, "");
    EXPECT_EQ(c.settings.clientapi_secret, "");
    EXPECT_EQ(c.settings.StateDir(), "/var/lib/vynent/localauth");
}

// Key case is ignored at each level, and unknown keys are skipped whether they hold an array or an
// object. An empty object leaves 0 and "", so Parse does not fall back on the built-in values.
TEST(LocalAuthConfig, KeysMatchWithoutCaseAndUnknownOnesAreIgnored)
{
    struct Row {
        const char* text;
        int64_t read_timeout;
        std::string listen;
    } rows[] = {
        {R"({"server":{"http":{"read_timeout":2000}}})", 2000, ""},
        {R"({"Server":{"HTTP":{"Read_Timeout":2000,"LISTEN":"127.0.0.1:1"}}})", 2000, "127.0.0.1:1"},
        {R"({"server":{"http":{"read_timeout":7,"bogus":[1,2]}},"nothing":{"x":1}})", 7, ""},
        {R"({})", 0, ""},
    };
    for (const Row& r : rows) {
        Config c;
        std::string error;
        ASSERT_TRUE(Config::Parse(r.text, c, error)) << r.text << ": " << error;
        EXPECT_EQ(c.server.http.read_timeout, r.read_timeout) << r.text;
        EXPECT_EQ(c.server.http.listen, r.listen) << r.text;
    }
    Config c;
    std::string error;
    ASSERT_TRUE(Config::Parse(R"({"server":{"http":{"read_timeout":2000}}})", c, error));
    // The number in the text counts milliseconds: 2000 becomes 2 seconds.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(c.server.http.ReadTimeout()).count(), 2);
}

// Values are not converted to fit: a quoted number, a fraction, or 1 in place of true is refused.
// The error names the full dotted path, with indexes for array elements, as in
// log[0].output[0].rotate.max_size. The last row is 2^64 - 1, beyond the signed 64-bit range.
TEST(LocalAuthConfig, AWrongTypeIsAnErrorNamingTheKey)
{
    struct Row {
        const char* text;
        const char* key;
    } rows[] = {
        {R"({"server":{"http":{"read_timeout":"2000"}}})", "server.http.read_timeout"},
        {R"({"server":{"http":{"read_timeout":1.5}}})", "server.http.read_timeout"},
        {R"({"server":{"http":{"keepalive":1}}})", "server.http.keepalive"},
        {R"({"server":{"tls":{"cert_pem":5}}})", "server.tls.cert_pem"},
        {R"({"ports":{"http_ports":"127.0.0.1:1"}})", "ports.http_ports"},
        {R"({"ports":{"http_ports":[1]}})", "ports.http_ports"},
        {R"({"service":{"clientapi":[]}})", "service.clientapi"},
        {R"({"log":[{"name":"app","output":[{"type":"file","rotate":{"max_size":"x"}}]}]})",
         "log[0].output[0].rotate.max_size"},
        {R"({"settings":{"host_patterns":"*.a.b"}})", "settings.host_patterns"},
        {R"({"server":{"http":{"timeout":18446744073709551615}}})", "server.http.timeout"},
    };
    for (const Row& r : rows) {
        Config c;
        std::string error;
        EXPECT_FALSE(Config::Parse(r.text, c, error)) << r.text;
        // Searching with the quotes included demands the whole path, so an error naming just a
        // parent or a longer key would not pass.
        EXPECT_NE(error.find(std::string("\"") + r.key + "\""), std::string::npos) << r.text << " -> " << error;
    }
}

// Covers text that is not JSON, valid JSON of the wrong kind, and an object cut off halfway. Each
// must also leave an explanation in error.
TEST(LocalAuthConfig, TextThatIsNoObjectOrNestsTooDeeplyIsRefused)
{
    // The 300 brackets on each side balance, so the text is refused for its shape and not for a
    // missing bracket.
    std::string deep(300, '[');
    deep += std::string(300, ']');
    for (std::string text : {std::string("not json"), std::string("[1]"), std::string("\"x\""), deep,
                             std::string(R"({"server":)")}) {
        Config c;
        std::string error;
        EXPECT_FALSE(Config::Parse(text, c, error)) << text.substr(0, 20);
        EXPECT_FALSE(error.empty());
    }
}

// Each key gets a different value, so a field filled from the wrong key would show up. The lists
// must keep their order.
TEST(LocalAuthConfig, SettingsSectionCarriesTheSharedValues)
{
    Config c;
    std::string error;
    ASSERT_TRUE(Config::Parse(R"({"settings":{"page_key":"k","sign_word":"w","clientapi_secret":"s",
        "default_redirect":"https://p.test/login/oauth/callback","host_patterns":["*.a.test","*.b.test"],
        "allowed_origins":["https://*.a.test"],"state_dir":"/tmp/x"}})",
                              c, error))
        << error;
    EXPECT_EQ(c.settings.page_key, "k");
    EXPECT_EQ(c.settings.sign_word, "w");
    EXPECT_EQ(c.settings.clientapi_secret, "s");
    EXPECT_EQ(c.settings.default_redirect, "https://p.test/login/oauth/callback");
    EXPECT_EQ(c.settings.host_patterns, (std::vector<std::string>{"*.a.test", "*.b.test"}));
    EXPECT_EQ(c.settings.allowed_origins, (std::vector<std::string>{"https://*.a.test"}));
    EXPECT_EQ(c.settings.StateDir(), "/tmp/x");
}

// Non-empty access_token, code and state values become "***" even when nested, while other members
// and the order of keys stay as they were. An empty token stays empty.
TEST(LocalAuthJson, MaskSecretsHidesTokensCodesAndStatesAnywhere)
{
    EXPECT_EQ(MaskSecrets(R"({"success":true,"data":{"payload":{"access_token":"tok","confirm":true,"code":"c","state":"s"}}})"),
              R"({"success":true,"data":{"payload":{"access_token":"***","confirm":true,"code":"***","state":"***"}}})");
    EXPECT_EQ(MaskSecrets(R"({"access_token":""})"), R"({"access_token":""})");
    // This text does not parse as JSON, yet the token must still not come through. The check is
    // for its absence, leaving the form of the output open.
    const std::string broken = MaskSecrets(R"({"access_token":"SECRET1", "x)");
    EXPECT_EQ(broken.find("SECRET1"), std::string::npos) << broken;
}

}  // namespace
}  // namespace localauth
