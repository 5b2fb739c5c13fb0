// A screen that shows one web page at full size: its handler is built when
// the view loads (from the test text when there is one, else from the URL)
// and kept for the controller's life. The controller is not the handler's
// delegate, so a close request from the page pops or dismisses it.
#pragma once

#include <QUrl>

#include <memory>
#include <string>

#include "app/shell/base_view_controller.h"

class SimpleWebHandler;

class SimpleWebviewController : public RuzBaseViewController {
    Q_OBJECT
public:
    explicit SimpleWebviewController(const QUrl& url = QUrl(), QObject* parent = nullptr);

    bool hiddenNativeNav = false;
    std::shared_ptr<void> tempSource;
    std::string testHTMLString;
    QUrl url;

    SimpleWebHandler* web_hanler() const { return web_hanler_; }
    // Stores the URL; loads it now when the handler exists, else when the view loads.
    void reloadWebWith(const QUrl& url);

    // A controller showing the bridge's built-in test page.
    static SimpleWebviewController* createTestViewController();
    static std::string testPageHtml();

    void viewDidLoad() override;
    bool isHideNaviBar() const override { return hiddenNativeNav; }
    QString backNaviItemImage() const override { return QStringLiteral(":/images/back_dark.svg"); }
    QColor naviBarTitleColor() const override { return QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1.0f); }
    QColor naviBarBgColor() const override { return Qt::white; }
    bool isNaviBarTansparent() const override { return false; }

private:
    void configWebView();
    void configTestWebView();
    void place();
    SimpleWebHandler* web_hanler_ = nullptr;
};

// The main window's registry entries: "SimpleWebviewController" (args
// "url", "hiddenNativeNav"; call "reloadWebWith" with "url") and the view
// "SimpleWebHandler" (args "url"; the handler lives with its container).
void RegisterWebPagesWithMainWindow();
