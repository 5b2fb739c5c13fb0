// The views between the user and a login that is not typed in: the cover
// over the main window while the automatic logon runs (with a network-error
// state, retry and back), the panel of a login approved on the bound mobile
// device, and the static help prompt about binding the dynamic token.
#pragma once

#include <QPointer>
#include <QVariantAnimation>

#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/async_load_button.h"

class RuzAutoLoginView : public UIView {
    Q_OBJECT
public:
    enum : int64_t { kLoading = 0, kLoadingWithoutText = 1, kNetworkError = 2, kFinished = 3 };

    explicit RuzAutoLoginView(QWidget* parent = nullptr);
    int64_t status() const { return status_; }
    // 3 takes the cover out of its superview (it is deleted then).
    void setStatus(int64_t status);
    void reconnectButtonClick();
    void buttonButtonClick();

    UIView* netErrorView() const { return netErrorView_; }
    UIImageView* loadingImageView() const { return loadingImageView_; }
    UILabel* loadingLabel() const { return loadingLabel_; }
    UIButton* reconnectButton() const { return reconnectButton_; }
    UIButton* backButton() const { return backButton_; }
    // The rotation, made on first use (2 pi a second, for ever).
    QVariantAnimation* animation();
    bool isRotating() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void configSubviews();
    void layoutContent();
    int64_t status_ = kFinished;
    QPointer<UIView> netErrorView_;
    QPointer<UIImageView> loadingImageView_;
    QPointer<UILabel> loadingLabel_, errorLabel_;
    QPointer<UIButton> reconnectButton_, backButton_;
    QPointer<QVariantAnimation> animation_;
    double angle_ = 0;
};

class RuzMobileVerifyLoginView;

// Both optional.
class RuzMobileVerifyLoginViewDelegate {
public:
    virtual ~RuzMobileVerifyLoginViewDelegate() = default;
    virtual void sendVerifyMessage(RuzMobileVerifyLoginView*) {}
    virtual void backAnotherLogon(RuzMobileVerifyLoginView*) {}
};

class RuzMobileVerifyLoginView : public UIView {
    Q_OBJECT
public:
    explicit RuzMobileVerifyLoginView(QWidget* parent = nullptr);
    RuzMobileVerifyLoginViewDelegate* delegate = nullptr;
    int64_t type() const { return type_; }
    // 0 ready, 1 sending, 2 waiting for the phone; above 2 only stored.
    void setType(int64_t type);
    void dismissButtonClick();

    UILabel* accountLabel() const { return accountLabel_; }
    AsyncLoadButton* logonActionView() const { return logonActionView_; }
    UIButton* dismissButton() const { return dismissButton_; }
    UIView* contentView() const { return contentView_; }
    UILabel* waitingLabel() const { return waitingLabel_; }
    UIView* bgView() const { return bgView_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupSubviews();
    int64_t type_ = 0;
    QPointer<UIView> bgView_, contentView_;
    QPointer<UILabel> accountLabel_, waitingLabel_;
    QPointer<AsyncLoadButton> logonActionView_;
    QPointer<UIButton> dismissButton_;
};

class RuzBindOtpAlertViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    explicit RuzBindOtpAlertViewController(QObject* parent = nullptr);
    void dissmissButtonClick();
    void loadView() override;
    void viewDidLoad() override;

    UIButton* openButton() const { return openButton_; }
    UIButton* cancelButtonlL() const { return cancelButtonlL_; }
    UIButton* cancelButtonlR() const { return cancelButtonlR_; }
    UILabel* titleLabel() const { return titleLabel_; }
    UILabel* desLabel() const { return desLabel_; }

private:
    void configSubviews();
    QPointer<UIButton> openButton_, cancelButtonlL_, cancelButtonlR_;
    QPointer<UILabel> titleLabel_, desLabel_;
};
