/*
 * Runs a pair of loopback servers and a set of fakes against which real web pages are loaded.
 * SetUpTestSuite starts the servers and publishes the trusted origin. SetUp then installs fresh
 * fakes before each case, and TearDown takes them out again. Both servers answer through
 * ServePage, which is given the HTTPS port whichever server was asked, because one page embeds a
 * frame from there. A case calls open() with an address from https(), http() or refused(), then
 * reads the page through js(), which needs the Qt event loop to run. The certificate must exist
 * before the suite starts.
 */
#include "app/shell/web/tests/web_pages_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/foundation/platform/provider_settings.h"
#include "app/shell/neighbours/login_neighbours.h"

namespace webtest {

namespace {

const char* kHtml = "text/html; charset=utf-8";

// Replies go to window.__events, in order.
const char* kRecorder =
    "<script>window.__events=[];function triggerClientEvent(a,b){window.__events.push([a,b]);}</script>";

// The recorder script sits in the head, so triggerClientEvent exists before anything in the body
// runs. Title and body go in as raw markup, unescaped.
std::string Page(const std::string& title, const std::string& body)
{
    return std::string("<!DOCTYPE html><html><head><meta charset='utf-8'><title>") + title + "</title>" + kRecorder +
           "</head><body style='margin:0;padding:24px;background:#fff;color:#223;font:15px sans-serif'>" + body +
           "</body></html>";
}

}  // namespace

// Picks the reply by exact path, so an unlisted path ends at the plain-text 404 at the bottom.
zv_test::ScriptedReply ServePage(const zv_test::ReceivedRequest& r, uint16_t tlsPort)
{
    using zv_test::ScriptedReply;
    const std::string host = r.header("Host");
    if (r.path == "/page" || r.path == "/")
        return ScriptedReply::Make(200,
                                   Page("Served", "<h2>Recommended for you</h2><p>served by " + host +
                                                      "</p><a id='blank' target='_blank' href='/second'>more</a>"),
                                   {}, kHtml);
    if (r.path == "/second")
        return ScriptedReply::Make(200, Page("Second", "<h2>second page</h2>"), {}, kHtml);
    // The text says 404 but the status is 200; "/missing" below really answers 404. Together they
    // show whether a page is judged by its status or by its words.
    if (r.path == "/items")
        return ScriptedReply::Make(200, Page("Items", "<p>404 items in stock</p>"), {}, kHtml);
    if (r.path == "/missing")
        return ScriptedReply::Make(404, Page("Not Found", "<h1>Not Found</h1>"), {}, kHtml);
    // Loaded from web.test, the frame is cross-origin: evil.test is another host, though the same
    // server and certificate answer for it.
    if (r.path == "/frame")
        return ScriptedReply::Make(
            200,
            Page("Frame", "<p>outer</p><iframe id='f' src='https://evil.test:" + std::to_string(tlsPort) +
                              "/inner'></iframe>"),
            {}, kHtml);
    // The title lists the attempts that threw. When neither the frame's own handler nor the
    // parent's can be reached it becomes "own,parent"; a call that goes through leaves no mark.
    // The '*' target lets the last message reach the top page whatever its origin.
    if (r.path == "/inner")
        return ScriptedReply::Make(
            200,
            "<script>var r=[];"
            "try{window.webkit.messageHandlers.getToken.postMessage('')}catch(e){r.push('own')}"
            "try{parent.webkit.messageHandlers.getToken.postMessage('')}catch(e){r.push('parent')}"
            "try{top.postMessage('getToken','*')}catch(e){}"
            "document.title=r.join(',')</script><p>inner</p>",
            {}, kHtml);
    // 1500 ms is well inside waitLoaded's default of 10000 ms, so a waiting open() still gets this
    // page.
    if (r.path == "/slow") {
        auto reply = ScriptedReply::Make(200, Page("Slow", "<p>slow</p>"), {}, kHtml);
        reply.delay_ms = 1500;
        return reply;
    }
    // The attachment disposition makes the engine treat the reply as a download instead of showing
    // it.
    if (r.path == "/download")
        return ScriptedReply::Make(200, std::string(64, 'x'),
                                   {{"Content-Disposition", "attachment; filename=notes.bin"}},
                                   "application/octet-stream");
    return ScriptedReply::Make(404, "nothing here", {}, "text/plain");
}

void WebPages::SetUpTestSuite()
{
    journal_ = std::make_shared<NeighbourJournal>();
    log_ = std::make_shared<RecordingLogger>();
    acc_ = std::make_shared<FakeAccMgr>();
    tls_ = new zv_test::TestHttpServer;
    plain_ = new zv_test::TestHttpServer;
    std::string error;
    zv_test::TestHttpServer::Options tls;
    tls.tls = true;
    tls.cert_pem = LeafCertPem();
    tls.key_pem = LeafKeyPem();
    // Without a trusted CA the HTTPS server stays unstarted, and SetUp skips the cases.
    if (TlsTrusted())
        tls_->Start(tls, error);
    plain_->Start({}, error);
    // Read after Start, once the server has its port. The handlers copy the number, so they don't
    // depend on this function's locals.
    const uint16_t port = tls_->port();
    tls_->SetHandler([port](const zv_test::ReceivedRequest& r) { return ServePage(r, port); });
    plain_->SetHandler([port](const zv_test::ReceivedRequest& r) { return ServePage(r, port); });
    Json::Value settings(Json::objectValue);
    // The port is part of an origin, so this entry covers neither evil.test nor the plain server's
    // address.
    settings[SimpleWebHandler::kTrustedOriginsSetting].append("https://web.test:" + std::to_string(port));
    ProviderSettings::Install(std::make_shared<ProviderSettings>(settings));
}

void WebPages::TearDownTestSuite()
{
    delete tls_;
    delete plain_;
    tls_ = plain_ = nullptr;
    ProviderSettings::Install(nullptr);
}

void WebPages::SetUp()
{
    // The skip leaves SetUp before any fake is installed. GoogleTest still calls TearDown, which
    // copes because it only clears.
    if (!TlsTrusted() || !tls_->port())
        GTEST_SKIP() << "no trusted test CA for the page engine: " << TlsProblem();
    journal_->clear();
    log_->clear();
    // A new account manager per case keeps one case's sign-in state out of the next; the journal
    // and log are shared and therefore emptied above.
    acc_ = std::make_shared<FakeAccMgr>();
    acc_->signIn("uid-token-1", "maker-token-1");
    acc_->setZovoAccount(true);
    RuzAccMgr::install(acc_);
    RuzWebPageRouter::Install(std::make_shared<RecordingWebPageRouter>(journal_));
    Logger::setLogger(log_);
}

void WebPages::TearDown()
{
    // The fixture owns the hosts through raw pointers, and Qt deletes each host's child widgets
    // with it.
    for (QWidget* w : hosts_)
        delete w;
    hosts_.clear();
    Logger::setLogger(nullptr);
    RuzWebPageRouter::Install(nullptr);
    RuzAccMgr::install(nullptr);
}

std::string WebPages::https(const std::string& host, const std::string& path)
{
    return "https://" + host + ":" + std::to_string(tls_->port()) + path;
}

std::string WebPages::http(const std::string& path)
{
    return "http://web.test:" + std::to_string(plain_->port()) + path;
}

std::string WebPages::refused()
{
    // A port taken and given back: nothing listens there now.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the kernel for a free one, and getsockname then reads which it chose.
    // The socket never listens.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    close(fd);
    return "https://web.test:" + std::to_string(port) + "/page";
}

// The host widget belongs to the fixture, the handler to the caller. A page that doesn't load in
// time only records a failed expectation and the handler is still returned; pass wait = false for
// an address that is not meant to load.
std::unique_ptr<SimpleWebHandler> WebPages::open(const std::string& url, bool wait)
{
    auto* host = new QWidget;
    host->resize(480, 360);
    hosts_.push_back(host);
    auto handler = std::make_unique<SimpleWebHandler>(QUrl(QString::fromStdString(url)));
    handler->getContainerView()->setParent(host);
    handler->getContainerView()->show();
    host->show();
    if (wait) {
        EXPECT_TRUE(waitLoaded(handler.get())) << url;
    }
    return handler;
}

bool WebPages::waitLoaded(SimpleWebHandler* handler, int ms)
{
    return Wait([handler] { return handler->isPageLoaded() && !handler->page()->isLoading(); }, ms);
}

std::string WebPages::js(SimpleWebHandler* handler, const std::string& script)
{
    return Evaluate(handler->page(), script);
}

}  // namespace webtest
