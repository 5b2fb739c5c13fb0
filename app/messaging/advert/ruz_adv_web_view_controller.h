// A plain web page screen for advert pages: the page under the window's
// 28-point title band, on the application's dark grey, without scroll bars.
#pragma once

#include <QPointer>

#include <memory>
#include <string>

#include "app/shell/base_view_controller.h"

class SimpleWebHandler;
class UIView;

class RuzAdvWebViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    // Room for the window's title bar above the page.
    static constexpr int kTitleBand = 28;

    explicit RuzAdvWebViewController(std::string url = {}, QObject* parent = nullptr);
    ~RuzAdvWebViewController() override;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    // Stores the address and has the page load it.
    void reloadWebWith(const std::string& url);

    const std::string& url() const { return url_; }
    SimpleWebHandler* webHandler() const { return webHandler_.get(); }
    UIView* container() const { return container_; }

private:
    std::string url_;
    std::unique_ptr<SimpleWebHandler> webHandler_;
    QPointer<UIView> container_;
};
