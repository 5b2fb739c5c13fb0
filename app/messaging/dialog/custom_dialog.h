// The server-driven pop-ups over the main window: a web page panel (type 1),
// an image with an optional jump link (3) and an advert image that reports
// its click (4) pass one at a time through a first-in first-out queue, each
// on an overlay that dims the host view; a web page set into the content
// area in place of the current tab (type 2, "inset") is shown at once.
#pragma once

#include <json/json.h>

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/web/simple_web_handler.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"

class CustomDialog;

enum CustomDialogType : int64_t {
    alertWeb = 1,
    insetHtml5 = 2,
    webImage = 3,
    webAdv = 4,
};

// The dialog's owner, held weakly (a destroyed owner is no longer told).
class CustomDialogDelegate {
public:
    CustomDialogDelegate() : anchor_(std::make_shared<CustomDialogDelegate*>(this)) {}
    virtual ~CustomDialogDelegate() = default;
    CustomDialogDelegate(const CustomDialogDelegate&) = delete;
    CustomDialogDelegate& operator=(const CustomDialogDelegate&) = delete;

    // After a queued overlay or the inset page closed (its view).
    virtual void customDialogDidClose(QWidget* view) = 0;
    // The advert image of a type 4 overlay was clicked: the request's "id" (null when absent).
    virtual void customDialog(QWidget* view, const Json::Value& didClickWith)
    {
        (void)view;
        (void)didClickWith;
    }

private:
    friend class CustomDialog;
    std::shared_ptr<CustomDialogDelegate*> anchor_;
};

// The page's own close request ("closePage" / "close") calls `dismiss`,
// which captures the dialog weakly: the overlay's page closes the overlay
// (WebPageDelegateBridge), the inset page closes itself (InsetHtml5DelegateBridge).
class ClosePageBridge : public SimpleWebHandlerDelegate {
public:
    std::function<void()> dismiss;
    void simpleWebHandlerDidReceiveClosePage(SimpleWebHandler*) override
    {
        if (dismiss) dismiss();
    }
};
class WebPageDelegateBridge final : public ClosePageBridge {};
class InsetHtml5DelegateBridge final : public ClosePageBridge {};

class CustomDialog : public QObject {
    Q_OBJECT
public:
    static constexpr int kOverlayTag = 99901;
    static constexpr int kInsetBackTag = 99;
    static constexpr int kCloseButtonSize = 44;
    static constexpr double kWebDefaultShare = 0.85;
    static constexpr double kImageDefaultWidth = 400, kImageDefaultHeight = 300;
    static constexpr double kAdvDefaultWidth = 360, kAdvDefaultHeight = 190;
    static constexpr int kImageTopGap = 24;

    explicit CustomDialog(QObject* parent = nullptr);
    ~CustomDialog() override;

    void configureWithSuperView(QWidget* superView, CustomDialogDelegate* delegate, QWidget* contentViewForInset);
    void enqueueWithType(int64_t type, const Json::Value& args);
    void clearQueue();
    void onTabSwitch();
    bool isInsetHtml5Showing() const { return isInsetHtml5Showing_; }

    // The overlays' click and close actions.
    void webPageCloseTapped();
    void webImageContentTapped();
    void webImageCloseTapped();
    void webAdvImageTapped();
    void webAdvCloseTapped();
    void insetHtml5BackTapped();

    // What tests and the inspector look at.
    bool isShowingAlert() const { return isShowingAlert_; }
    size_t queuedCount() const { return alertQueue_.size(); }
    QWidget* currentDialogView() const { return currentDialogView_; }
    SimpleWebHandler* insetHtml5WebHandler() const { return insetHtml5WebHandler_.get(); }
    UILabel* insetBackLabel() const { return insetBackLabel_; }
    // The inset page's view in the host view (what the delegate is told of).
    UIView* insetView() const { return insetHolder_; }
    QWidget* superView() const { return superView_; }

    // A panel size from a push: a finite positive number as a 32-bit value,
    // else `fallback`; with `textToo` also a text that is a whole decimal
    // number and starts with no blank or control character.
    static double readSize(const Json::Value& v, double fallback, bool textToo);

private:
    void processNext();
    void show(int64_t type, const Json::Value& args);
    void closeDialogView(QWidget* view);
    void closeCurrent();
    void closeFresh();
    QWidget* makeOverlay(QWidget* host, QSize panelSize, QWidget** panelOut);
    void showWebPage(const Json::Value& args);
    void showWebImage(const Json::Value& args);
    void showWebAdv(const Json::Value& args);
    void openInset(const Json::Value& args, QRect frame);
    void applyNeedsBack(bool needsBack);
    void closeInset(bool tellDelegate);
    CustomDialogDelegate* delegate() const;

    std::deque<Json::Value> alertQueue_;
    bool isShowingAlert_ = false;
    QPointer<QWidget> superView_;
    std::weak_ptr<CustomDialogDelegate*> delegate_;
    QPointer<QWidget> currentDialogView_;
    std::unique_ptr<SimpleWebHandler> insetHtml5WebHandler_;
    bool isInsetHtml5Showing_ = false;
    QPointer<QWidget> contentViewForInset_;
    QPointer<UILabel> insetBackLabel_;
    // The inset page's frame in the host view: the web container fills its
    // superview, so it sits in this view of the content area's size.
    QPointer<UIView> insetHolder_;
};
