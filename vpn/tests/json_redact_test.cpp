/*
 * Feeds JSON text through the two redaction functions and compares the exact output, so a secret
 * left behind and a harmless member lost both fail.
 */
#include <gtest/gtest.h>

#include "vpn/vpn_json.h"

TEST(WebApiLogRedaction, RequestBodiesLoseTheirSecrets)
{
    std::string out = VpnRedactRequest(
        R"({"account":"alice","password":"pw1","refresh_token":"rt1","package-token":"pt1","code":"123456","memo":"m"})");
    EXPECT_EQ(out, R"({"account":"alice","memo":"m"})");
}

TEST(WebApiLogRedaction, RepliesLoseTokensAndKeysAtAnyDepth)
{
    std::string out = VpnRedactReply(
        R"({"access_token":"at1","refresh_token":"rt1","refresh_expires":5,"x":{"key":"k1","p2p_key":"pk1","ok":1},"a":[{"password":"pw"}]})");
    // An object that loses its only member stays as {}, and members come out in name order.
    EXPECT_EQ(out, R"({"a":[{}],"refresh_expires":5,"x":{"ok":1}})");
}

TEST(WebApiLogRedaction, TextThatIsNotJsonStaysAsItIs)
{
    EXPECT_EQ(VpnRedactReply("<html>bad gateway</html>"), "<html>bad gateway</html>");
    EXPECT_EQ(VpnRedactRequest(""), "");
}
