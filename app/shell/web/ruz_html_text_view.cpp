#include "app/shell/web/ruz_html_text_view.h"

#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/shell/web/web_log.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/web/ruz_web_profile.h"

namespace {

const char* kTag = "[RuzHtmlTextView]";

// What a log line may show of an address: no query, no fragment (a link in
// a text may carry anything there).
std::string Shown(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString().left(200).toStdString();
}

}  // namespace

// Accepts the one navigation that loads the text, and no other.
class RuzHtmlTextPage final : public QWebEnginePage {
public:
    RuzHtmlTextPage(RuzHtmlTextView* owner, QObject* parent)
        : QWebEnginePage(RuzWebProfile::shared(), parent), owner_(owner)
    {
    }

    // Set by each text given; taken by its own navigation.
    bool textPending = false;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (isMainFrame && textPending && type != NavigationTypeLinkClicked && url.scheme() == QLatin1String("data")) {
            textPending = false;
            return true;
        }
        if (type == NavigationTypeLinkClicked && isMainFrame) {
            owner_->followLink(url);
            return false;
        }
        WebLog('W', std::string(kTag) + " navigation refused, url=" + Shown(url));
        return false;
    }

private:
    RuzHtmlTextView* owner_;
};

RuzHtmlTextView::RuzHtmlTextView(QWidget* parent) : UIView(parent)
{
    view_ = new QWebEngineView(this);
    page_ = new RuzHtmlTextPage(this, view_);
    QWebEngineSettings* s = page_->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    page_->setBackgroundColor(Qt::transparent);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    view_->setGeometry(rect());
    connect(page_, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { followLink(request.requestedUrl()); });
    connect(page_, &QWebEnginePage::loadFinished, this, &RuzHtmlTextView::loadFinished);
    // A link to an address that is none (a relative one: there is no base)
    // makes the engine show its own blank page without asking; the text
    // comes back in its place.
    connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        if (url.scheme() == QLatin1String("data") || page_->textPending || html_.empty())
            return;
        WebLog('W', std::string(kTag) + " page left for " + Shown(url) + ", the text is shown again");
        setHtml(html_);
    });
}

RuzHtmlTextView::~RuzHtmlTextView()
{
    // The page goes before the view that shows it.
    view_->setPage(nullptr);
    delete page_;
}

std::string RuzHtmlTextView::withPolicy(const std::string& html)
{
    // First in the text, the element lands in the document's head, where
    // the policy applies, whatever the text itself starts with.
    // What the policy blocks is not shown at all: an empty frame box or a
    // broken-image sign tells the user nothing.
    return std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") + kContentPolicy + "\">" +
           kBlockedHidden + html;
}

void RuzHtmlTextView::setHtml(const std::string& html)
{
    html_ = html;
    page_->textPending = true;
    page_->setHtml(QString::fromStdString(withPolicy(html)), QUrl());
}

void RuzHtmlTextView::followLink(const QUrl& url)
{
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        WebLog('W', std::string(kTag) + " link not opened, url=" + Shown(url));
        return;
    }
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    WebLog('I', std::string(kTag) + " link opened outside, url=" + Shown(url));
    if (openLink)
        openLink(address);
    else
        RuzWebPageRouter::shared()->openInExternalBrowser(address);
}

void RuzHtmlTextView::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    view_->setGeometry(rect());
}
