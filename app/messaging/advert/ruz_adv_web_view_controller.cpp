/*
 * Shows one web page in a dark container below the title band. viewDidLoad builds the handler from
 * the stored address and puts its view into the container, layout passes then keep the container
 * fitted to the screen, and reloadWebWith changes the address before or after loading.
 */
#include "app/messaging/advert/ruz_adv_web_view_controller.h"

#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>

#include "app/shell/web/simple_web_handler.h"
#include "app/uikit/ui_view.h"

RuzAdvWebViewController::RuzAdvWebViewController(std::string url, QObject* parent)
    : RuzBaseViewController(parent), url_(std::move(url))
{
}

// release() takes the holder away from the unique_ptr, which would delete it on the spot;
// deleteLater leaves that to the event loop.
RuzAdvWebViewController::~RuzAdvWebViewController()
{
    // The page's view belongs to the screen's view; the holder goes with it.
    if (webHandler_) webHandler_.release()->deleteLater();
}

void RuzAdvWebViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    webHandler_ = std::make_unique<SimpleWebHandler>(QUrl(QString::fromStdString(url_)));
    // The holder's container follows this view, which keeps the band free.
    container_ = new UIView(view());
    container_->setObjectName("advWebContainer");
    container_->setBackgroundColor(QColor(31, 31, 31));
    container_->setAttribute(Qt::WA_OpaquePaintEvent, true);
    if (UIView* c = webHandler_->getContainerView()) {
        c->setParent(container_);
        c->setGeometry(container_->rect());
        c->show();
    }
    if (QWebEngineView* web = webHandler_->getWebView())
        web->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    container_->show();
    viewDidLayoutSubviews();
}

void RuzAdvWebViewController::viewDidLayoutSubviews()
{
    RuzBaseViewController::viewDidLayoutSubviews();
    // A view 600 high gives a container of 572; one of 20 gives 0, not a negative height. Before
    // viewDidLoad there is no container to place.
    if (container_)
        container_->setGeometry(0, kTitleBand, view()->width(), std::max(0, view()->height() - kTitleBand));
}

void RuzAdvWebViewController::reloadWebWith(const std::string& url)
{
    url_ = url;
    // Without a handler the stored address is enough, since viewDidLoad builds the handler from
    // it.
    if (webHandler_) webHandler_->reloadWebUrl(QUrl(QString::fromStdString(url)));
}
