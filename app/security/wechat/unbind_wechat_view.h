// A notice that asks the user to bind WeChat first, with a back button that
// takes it away and tells its delegate.
#pragma once

#include <QLabel>
#include <QPointer>

#include <memory>

#include "app/uikit/ruz_weak_delegate.h"
#include "app/uikit/ui_view.h"

class UIButton;
class UnbindWechatView;

class UnbindWechatViewDelegate : public RuzWeakDelegate {
public:
    virtual void unbindWechatViewColse(UnbindWechatView* view) { (void)view; }
};

class UnbindWechatView : public UIView {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 180;

    explicit UnbindWechatView(QWidget* parent = nullptr);

    void setDelegate(UnbindWechatViewDelegate* delegate);
    UnbindWechatViewDelegate* delegate() const;
    void backButtonClick();

    QPointer<QLabel> conetentLabel;
    QPointer<UIButton> backButton;

private:
    RuzWeakDelegateRef<UnbindWechatViewDelegate> delegate_;
};
