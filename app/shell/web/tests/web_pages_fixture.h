// The web suites' shared peers: one HTTPS server for web.test and evil.test
// (the run's own CA), one plain HTTP server, the account manager, web-page
// router and logger fakes, the trusted list "https://web.test:<port>". Made
// once per suite; each case makes its own handler.
#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/api/fake_acc_mgr.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/testkit/recording_logger.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/shell/web/simple_web_handler.h"
#include "app/shell/web/tests/web_test_env.h"
#include "testing/httpserver/test_http_server.h"

namespace webtest {

// The pages the servers answer (by path; the Host header names the site).
zv_test::ScriptedReply ServePage(const zv_test::ReceivedRequest& request, uint16_t tlsPort);

class WebPages : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static std::string https(const std::string& host, const std::string& path);
    static std::string http(const std::string& path);
    // An https address on a loopback port where nothing listens.
    static std::string refused();

    // A handler for `url` in a shown 480 x 360 container; waits (bounded)
    // until its page has loaded.
    std::unique_ptr<SimpleWebHandler> open(const std::string& url, bool wait = true);
    static bool waitLoaded(SimpleWebHandler* handler, int ms = 10000);
    // Runs `script` in the page's main world and returns its result's JSON.
    static std::string js(SimpleWebHandler* handler, const std::string& script);
    // The replies the page's recorder saw, as JSON of [[action, args], ...].
    static std::string events(SimpleWebHandler* handler) { return js(handler, "window.__events || null"); }
    static std::string text(SimpleWebHandler* handler) { return PlainText(handler->page()); }

    static inline zv_test::TestHttpServer* tls_ = nullptr;
    static inline zv_test::TestHttpServer* plain_ = nullptr;
    static inline std::shared_ptr<FakeAccMgr> acc_;
    static inline std::shared_ptr<NeighbourJournal> journal_;
    static inline std::shared_ptr<RecordingLogger> log_;
    std::vector<QWidget*> hosts_;
};

}  // namespace webtest
