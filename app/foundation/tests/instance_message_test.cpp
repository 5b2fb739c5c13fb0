// The message a later start hands the running program: what it carries, and
// what the reader refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/foundation/launch/instance_message.h"

namespace {

// The wire form is the command on a line, an address on each further line, then an empty line as
// the end mark. The addresses come back letter for letter, so the upper-case scheme is accepted
// without being rewritten.
TEST(InstanceMessage, RoundTripKeepsTheCommandAndTheAddressesInOrder)
{
    InstanceMessage sent{"reopen", {"x-zudadizudid-auth://oauth?code=a1&state=s", "X-ZUDADIZUDID-AUTH://oauth?code=b"}};
    std::string bytes = EncodeInstanceMessage(sent);
    EXPECT_EQ(bytes, "reopen\nx-zudadizudid-auth://oauth?code=a1&state=s\nX-ZUDADIZUDID-AUTH://oauth?code=b\n\n");
    InstanceMessage got;
    std::string error;
    ASSERT_EQ(ParseInstanceMessage(bytes, &got, &error), InstanceParse::kComplete) << error;
    EXPECT_EQ(got.command, "reopen");
    EXPECT_EQ(got.urls, sent.urls);
    // Any cut before the closing empty line waits for more.
    for (size_t cut = 0; cut + 1 < bytes.size(); ++cut)
        EXPECT_EQ(ParseInstanceMessage(bytes.substr(0, cut), &got, &error), InstanceParse::kIncomplete) << cut;
}

// Each row must be refused outright; kIncomplete would leave the receiver waiting for bytes that
// cannot mend the message. That is why a text with no line end is refused once it reaches the size
// bound, and why a second message behind a complete one is an error.
TEST(InstanceMessage, ReaderRefusesWhatNoStartSends)
{
    std::string many = "reopen\n";
    // The <= makes 33 addresses, numbered 0 to 32, one more than the limit of 32.
    for (size_t i = 0; i <= kInstanceMessageMaxUrls; ++i)
        many += "x-zudadizudid-auth://oauth?n=" + std::to_string(i) + "\n";
    many += "\n";
    struct Row {
        const char* name;
        std::string bytes;
        // Compared as a whole, so a changed wording in the parser needs the same change here.
        const char* error;
    } rows[] = {
        {"unknown command", "quit\n\n", "unknown command"},
        {"empty", "\n\n", "unknown command"},
        {"other scheme", "reopen\nhttps://example.test/\n\n", "not an address of the application's scheme"},
        {"file path", "reopen\n/etc/passwd\n\n", "not an address of the application's scheme"},
        {"control character", "reopen\nx-zudadizudid-auth://o\x1b[2J\n\n", "not an address of the application's scheme"},
        {"blank inside", "reopen\nx-zudadizudid-auth://o x\n\n", "not an address of the application's scheme"},
        {"scheme only", "reopen\nx-zudadizudid-auth:\n\n", "not an address of the application's scheme"},
        {"too many", many, "more than 32 addresses"},
        {"trailing bytes", "reopen\n\nreopen\n\n", "bytes after the message"},
        {"no end within the bound", std::string(kInstanceMessageMaxBytes, 'a'), "longer than 65536 bytes"},
        {"address too long", "reopen\nx-zudadizudid-auth://" + std::string(kInstanceUrlMaxBytes, 'a') + "\n\n",
         "not an address of the application's scheme"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        InstanceMessage got;
        std::string error;
        EXPECT_EQ(ParseInstanceMessage(r.bytes, &got, &error), InstanceParse::kRefused);
        EXPECT_EQ(error, r.error);
    }
}

// One of the seven arguments is taken: the bare scheme name lacks "://", and the last one has a
// tab inside, which the message reader would refuse as well.
TEST(InstanceMessage, OnlyTheApplicationsAddressesAreTakenFromTheArguments)
{
    std::vector<std::string> args = {"-runMode", "autoLaunched", "x-zudadizudid-auth://oauth?code=1",
                                     "https://example.test/", "x-zudadizudid-auth", "", "x-zudadizudid-auth://o\tx"};
    EXPECT_EQ(OpenedAddresses(args), std::vector<std::string>{"x-zudadizudid-auth://oauth?code=1"});
    // The writer leaves out what the reader would refuse.
    InstanceMessage m{"reopen", {"https://example.test/", "x-zudadizudid-auth://oauth"}};
    EXPECT_EQ(EncodeInstanceMessage(m), "reopen\nx-zudadizudid-auth://oauth\n\n");
}

// The address is cut at the first '?' or '#', since the code can stand in the query or in the
// fragment. Scheme, host and path stay readable.
TEST(InstanceMessage, LoggedAddressKeepsNoCode)
{
    EXPECT_EQ(AddressForLog("x-zudadizudid-auth://oauth/cb?code=secret&state=x"), "x-zudadizudid-auth://oauth/cb");
    EXPECT_EQ(AddressForLog("x-zudadizudid-auth://oauth#code=secret"), "x-zudadizudid-auth://oauth");
}

}  // namespace
