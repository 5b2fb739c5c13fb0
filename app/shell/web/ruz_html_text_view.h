// An HTML text that the program did not write itself (an upgrade's release
// notes), shown with script off: JavaScript is off, the content policy
// "default-src 'none'; style-src 'unsafe-inline'" lets the page fetch
// nothing (no image, font, frame or style sheet; inline styles apply), and
// there is no base URL. Loading the text is the page's only navigation:
// every later one (a link in place, a refresh, a dropped file) is refused;
// an https link that the user follows, in place or into a new window, opens
// in the system browser through the web-page router, any other link opens
// nothing. There is no context menu.
//
//     auto* notes = new RuzHtmlTextView(parent);
//     notes->setFrame(QRectF(20, 60, 360, 200));
//     notes->setHtml(releaseNotesHtml);
#pragma once

#include <QUrl>

#include <functional>
#include <string>

#include "app/uikit/ui_view.h"

class QWebEngineView;
class RuzHtmlTextPage;

class RuzHtmlTextView : public UIView {
    Q_OBJECT
public:
    // The policy put before every text.
    static constexpr const char* kContentPolicy = "default-src 'none'; style-src 'unsafe-inline'";
    static constexpr const char* kBlockedHidden =
        "<style>img, picture, iframe, frame, video, audio, object, embed { display: none !important; }</style>";

    explicit RuzHtmlTextView(QWidget* parent = nullptr);
    ~RuzHtmlTextView() override;

    // Shows `html` in place of what was shown. The page's background is
    // transparent (the view's own background shows through) until the text
    // sets one.
    void setHtml(const std::string& html);
    // The text as it is loaded: the policy's meta element, then `html`.
    static std::string withPolicy(const std::string& html);

    // Who opens a followed https link; unset: RuzWebPageRouter::shared().
    std::function<void(const std::string& url)> openLink;

    QWebEngineView* webView() const { return view_; }

signals:
    // Each load the page reports: true for a text shown, false for a
    // navigation refused or a text that could not be shown.
    void loadFinished(bool ok);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class RuzHtmlTextPage;
    void followLink(const QUrl& url);

    QWebEngineView* view_ = nullptr;
    RuzHtmlTextPage* page_ = nullptr;
    std::string html_;  // the text shown
};
