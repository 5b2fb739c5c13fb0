// The empty-state view of a screen's content: an illustration, a text and a
// primary button (connect, reload, or an account-specific action) by status,
// telling its weak delegate and its callback when a button is pressed. Both
// buttons ignore input for a second after a click.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"

class EmptyView;

// Optional operations: the defaults do nothing. The view holds its delegate
// weakly: a delegate that is destroyed is no longer called.
class EmptyViewDelegate {
public:
    EmptyViewDelegate() : anchor_(std::make_shared<EmptyViewDelegate*>(this)) {}
    virtual ~EmptyViewDelegate() = default;
    EmptyViewDelegate(const EmptyViewDelegate&) = delete;
    EmptyViewDelegate& operator=(const EmptyViewDelegate&) = delete;

    virtual void confirmButtonCick(EmptyView* view) { (void)view; }
    virtual void subButtonCick(EmptyView* view) { (void)view; }

private:
    friend class EmptyView;
    std::shared_ptr<EmptyViewDelegate*> anchor_;
};

class EmptyView : public UIView {
    Q_OBJECT
public:
    // The statuses of the table (others change nothing but the buttons).
    enum Status : uint64_t {
        kCentredUnconnect = 0,
        kUnconnect = 1,
        kLoading = 2,
        kConnectFailed = 3,
        kNoPermission = 4,
        kExpired = 5,
        kForbidden = 6,
        kAdminClosed = 7,
        kDistributionError = 8,
        kDevopsUnable = 9,
        kLayer2Unsupported = 10,
    };
    static constexpr int64_t kClickGuardMs = 1000;

    explicit EmptyView(QWidget* parent = nullptr);
    // `confirmClick` runs on every primary click.
    explicit EmptyView(std::function<void()> confirmClick, QWidget* parent = nullptr);

    QPointer<UIImageView> emptyImage;
    QPointer<UILabel> titleLabel;
    QPointer<UIButton> confirmButton;
    QPointer<UIButton> subButton;
    qreal imagePaddingLabel = 12;  // gap between illustration and text
    qreal buttonPadding = 16;      // between the two buttons
    qreal buttonWidth = 100;       // of the primary button
    std::function<void()> confirmClick;

    void setDelegate(EmptyViewDelegate* delegate);
    EmptyViewDelegate* delegate() const;

    void setStatus(uint64_t status);
    uint64_t status() const { return status_; }
    void unconnect();

    void confirmClickAction();
    void subButtonCick();

    // The image name the current illustration came from.
    const QString& imageName() const { return image_name_; }
    void setImageNamed(const QString& name);
    void layoutSubviews();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupUI();
    void setCentredText(const char* key);
    void guard(UIButton* button);

    std::weak_ptr<EmptyViewDelegate*> delegate_;
    uint64_t status_ = 0;
    bool status_set_ = false;
    QString image_name_;
};
