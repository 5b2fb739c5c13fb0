#include <gtest/gtest.h>

#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/platform/workspace.h"
#include "app/foundation/tests/app_scene.h"
#include "app/messaging/router/ruz_web_page_router.h"
#include "app/testkit/neighbours/window_neighbour_fakes.h"

namespace {

// Keeps each line with a letter for its level in front, so that a test can match level and text
// together.
class RouterLogLines final : public LoggerProtocol {
public:
    void logInfo(const std::string& m) override { lines.push_back("I " + m); }
    void logError(const std::string& m) override { lines.push_back("E " + m); }
    void logDebug(const std::string& m) override { lines.push_back("D " + m); }
    void logWarning(const std::string& m) override { lines.push_back("W " + m); }
    void logMessage(const std::string& m, uint64_t) override { lines.push_back("M " + m); }
    std::vector<std::string> lines;
};

// Members are built in the order they are declared: workspace before its installation, and journal
// before the sso service that writes to it. The scene comes first and so is destroyed last.
class WebPageRouter : public testing::Test {
protected:
    WebPageRouter()
        : workspace(std::make_shared<RecordingWorkspace>()),
          previousWorkspace_(Workspace::Install(workspace)),
          journal(std::make_shared<NeighbourJournal>()),
          sso(std::make_shared<RecordingZovoAuthService>(journal)),
          previousSso_(ShellZovoAuthService::Install(sso))
    {
        previousLogger_ = Logger::logger();
        // The log member already exists here, because default member initialisers run before the
        // constructor body.
        Logger::setLogger(log);
    }
    ~WebPageRouter() override
    {
        // Undone in the reverse order of installation, so that the next test finds the globals as
        // they were.
        Logger::setLogger(previousLogger_);
        ShellZovoAuthService::Install(previousSso_);
        Workspace::Install(previousWorkspace_);
    }
    AppScene scene;
    std::shared_ptr<RecordingWorkspace> workspace;
    std::shared_ptr<Workspace> previousWorkspace_;
    std::shared_ptr<NeighbourJournal> journal;
    std::shared_ptr<RecordingZovoAuthService> sso;
    std::shared_ptr<ShellZovoAuthService> previousSso_;
    RuzSystemWebPageRouter router;
    std::shared_ptr<RouterLogLines> log = std::make_shared<RouterLogLines>();
    std::shared_ptr<LoggerProtocol> previousLogger_;
};

TEST_F(WebPageRouter, OpensOnlyHttpsAddressesWithAHostOutside)
{
    // Each pair is the input and the address expected at the workspace, where an empty second part
    // means that nothing may open. A missing scheme is filled in as https, but an existing one is
    // never replaced. The upper-case "HTTPS" row stays as typed, because the built string is
    // opened and not QUrl's normalised form.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, ""},
        {"", ""},
        {"example.test/path?a=1", "https://example.test/path?a=1"},
        {"https://example.test/", "https://example.test/"},
        {"http://example.test/", ""},
        {"ftp://example.test/file", ""},
        // A scheme of its own is never made into an https host of that name.
        {"file:///etc/passwd", ""},
        {"FILE:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"mailto:help@example.test", ""},
        {"//example.test/p", "https://example.test/p"},
        {"HTTPS://example.test/up", "HTTPS://example.test/up"},
        {"https://", ""},
        {"https:///nohost", ""},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in.value_or("(none)"));
        // The workspace keeps its list across the rows, so each row is judged by growth from this
        // count: none for a refusal, exactly one for an opening.
        const size_t before = workspace->Opened().size();
        router.openInExternalBrowser(in);
        auto opened = workspace->Opened();
        if (want.empty()) {
            EXPECT_EQ(opened.size(), before);
        } else {
            ASSERT_EQ(opened.size(), before + 1);
            EXPECT_EQ(opened.back(), want);
        }
    }
}

TEST_F(WebPageRouter, JumpLinksWithoutATopScreenOpenOutside)
{
    router.openMqttJumpURL("", 0);
    router.openMqttJumpURL("", 1);
    EXPECT_TRUE(workspace->Opened().empty());
    router.openMqttJumpURL("promo.test/a", 1);
    router.openMqttJumpURL("promo.test/b", 0);  // no window: falls back, normalised again
    // Type 7 is not 1, so this takes the in-application branch, finds no top screen and falls back
    // outside, where http is refused.
    router.openMqttJumpURL("http://promo.test/c", 7);
    router.openMqttJumpURL("file:///etc/passwd", 0);
    router.openMqttJumpURL("file:///etc/passwd", 1);
    // Seven calls were made and two addresses came through. The file addresses are refused with
    // either open type.
    EXPECT_EQ(workspace->Opened(), (std::vector<std::string>{"https://promo.test/a", "https://promo.test/b"}));
}

TEST_F(WebPageRouter, SignedInPagesGoThroughTheSignOnAddress)
{
    std::vector<std::pair<int64_t, std::string>> answers;
    // The answers are read straight after each call, so this test relies on the fake calling back
    // before the call returns.
    auto record = [&](int64_t code, const std::string& message) { answers.emplace_back(code, message); };
    router.openZovoAuthInExternalBrowser("", record);
    EXPECT_TRUE(journal->empty());  // the sign-on service is never asked
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (std::pair<int64_t, std::string>{-1, "目标 URL 为空"}));

    // No address from the service must give code 600002 and leave the browser alone.
    sso->answer = std::nullopt;
    router.openZovoAuthInExternalBrowser("https://console.test/bill", record);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].first, 600002);
    EXPECT_TRUE(workspace->Opened().empty());

    // The signed-in line is written under a settings switch, and the count at the end expects it
    // for the successful call.
    RuzConfigurationManager::openDebugLog(true);
    sso->answer = "https://sso.test/login?ticket=secret-ticket-1&target=bill";
    router.openZovoAuthInExternalBrowser("https://console.test/bill", record);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2].first, 0);
    EXPECT_EQ(workspace->Opened(), std::vector<std::string>{"https://sso.test/login?ticket=secret-ticket-1&target=bill"});
    // Three calls but two entries, because the empty target never got as far as the service.
    EXPECT_EQ(*journal, (NeighbourJournal{"RuzZovoAuthService buildSSOURL https://console.test/bill",
                                          "RuzZovoAuthService buildSSOURL https://console.test/bill"}));
    int signedIn = 0;
    // The ticket has to reach the workspace but must be absent from the log, whatever the level.
    for (const auto& l : log->lines) {
        EXPECT_EQ(l.find("secret-ticket-1"), std::string::npos) << l;
        // A match at position 0 ties the level letter and both addresses together. The text stops
        // before the query, so it does not depend on the redaction mark.
        signedIn += l.rfind("D [RuzWebPageRouter] signed-in page https://console.test/bill via https://sso.test/login", 0) == 0;
    }
    EXPECT_EQ(signedIn, 1);
}

}  // namespace
