// The member tab's network page, shown while the network root is chosen:
// the network's name, id and kind, and four entries to the network's
// notice, resources, bypass routes and DNS settings. A red point beside the
// DNS entry warns when the network prescribes DNS and the system's DNS
// entry for the application is off; clicking it opens the DNS guide.
#pragma once

#include <QPointer>

#include <memory>

#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"

class RuzMemberRootViewControllerDelegate {
public:
    virtual ~RuzMemberRootViewControllerDelegate() = default;
    virtual void networkNoticeButtonClick() = 0;
    virtual void networkSourceButtonClick() = 0;
    virtual void staticRouterClick() = 0;
    virtual void dnsButtonClick() = 0;
};

class RuzMemberRootViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr const char* kPageText = "我的网络";

    explicit RuzMemberRootViewController(QObject* parent = nullptr);
    ~RuzMemberRootViewController() override;

    // Held weakly; a QObject that implements RuzMemberRootViewControllerDelegate.
    void setDelegate(QObject* delegate);
    RuzMemberRootViewControllerDelegate* delegate() const;

    bool isHideNaviBar() const override { return true; }
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    // The account's network name and id, the current network group's kind.
    void uploadNetInfo();
    // The localisation key of a network kind, or "" (kind 2 and unknown kinds).
    static const char* networkTypeKey(int64_t type);

    void networkNoticeButtonClick();
    void networkSourceButtonClick();
    void staticRouterClickClick();
    void dnsButtonClick();
    void redPointClick();
    // The system-state watcher's report of the system's DNS entry.
    void receivedSystemDnsEnable(bool enable);

    UILabel* titleLabel() const { return titleLabel_; }
    UILabel* networktypeLabel() const { return networktypeLabel_; }
    UILabel* networkIdLabel() const { return networkIdLabel_; }
    UIButton* noticeButton() const { return noticeButton_; }
    UIButton* sorceButton() const { return sorceButton_; }
    UIButton* staticRouterButton() const { return staticRouterButton_; }
    UIButton* dnsbutton() const { return dnsbutton_; }
    UIButton* dnsRedPointButton() const { return dnsRedPointButton_; }

private:
    struct Observer;
    void click(const char* element);

    QPointer<QObject> delegate_;
    QPointer<UILabel> titleLabel_, networktypeLabel_, networkIdLabel_;
    QPointer<UIButton> noticeButton_, sorceButton_, staticRouterButton_, dnsbutton_, dnsRedPointButton_;
    std::shared_ptr<Observer> observer_;
};
