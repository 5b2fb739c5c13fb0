// The choice of the connectivity test's target between a member and its
// twin (the other member of the same serial number): two rows with each
// one's tested address and platform, one of them selected (the first at
// start); confirming hands the choice to the delegate, which starts the test.
#pragma once

#include <QPointer>

#include <memory>
#include <string>

#include "app/api/vpn_member.h"
#include "app/network/rich_line_view.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/custom_confirm_button.h"

class RuzIcmpTestChooseViewController;

class RuzIcmpTestChooseViewControllerDelegate {
public:
    virtual ~RuzIcmpTestChooseViewControllerDelegate() = default;
    virtual void icmpTestChooseViewController(RuzIcmpTestChooseViewController* controller,
                                              const VpnMemberRef& member) = 0;
};

class RuzIcmpTestChooseViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    RuzIcmpTestChooseViewController(VpnMemberRef member1, VpnMemberRef member2, QObject* parent = nullptr);

    // Held weakly; an object that is no RuzIcmpTestChooseViewControllerDelegate gets nothing.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    QObject* delegate() const { return delegate_; }
    const VpnMemberRef& member1() const { return member1_; }
    const VpnMemberRef& member2() const { return member2_; }
    const VpnMemberRef& selectedMember() const { return selectedMember_; }

    void loadView() override;
    void viewDidLoad() override;

    void confirmButtonClick();
    void closeButtonClick();
    // A tap on the row of tag 0 (member1) or 1 (member2).
    void ipViewTapped(int tag);

    // The LAN address of a hardware box that has one, else the virtual
    // address, else "" (the rule by which the card picks its address).
    static std::string ipAddressForMember(const VpnMember* member);
    // "win_blue", "linux_blue", "android_blue", "IOS_blue", "OX_blue" for
    // platform types 1 to 5; "" for any other.
    static QString platformImageNameForType(const std::string& platformType);

    UILabel* titleLabel() const { return titleLabel_; }
    UIView* contentBackground() const { return contentBackground_; }
    CustomConfirmButton* confirmButton() const { return confirmButton_; }
    UILabel* contentLabel() const { return contentLabel_; }
    RuzRichLineView* ipview0() const { return ipview0_; }
    RuzRichLineView* ipview1() const { return ipview1_; }

    void setupUI();
    void setupIPView(RuzRichLineView* view, const VpnMemberRef& member);
    void updateIPViewSelectionState();
    void updateIPView(RuzRichLineView* view, bool isSelected, const VpnMemberRef& member);

private:
    QPointer<QObject> delegate_;
    VpnMemberRef member1_;
    VpnMemberRef member2_;
    VpnMemberRef selectedMember_;
    QPointer<UILabel> titleLabel_;
    QPointer<UIView> contentBackground_;
    QPointer<CustomConfirmButton> confirmButton_;
    QPointer<UILabel> contentLabel_;
    QPointer<RuzRichLineView> ipview0_, ipview1_;
};
