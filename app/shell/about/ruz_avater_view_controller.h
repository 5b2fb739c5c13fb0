// The account card: the account's name, plan, plan icon and expiry, the
// network id and name while the VPN is connected, the account or UID, and
// for maker accounts a button to the plan management page. A touch outside
// the card closes it.
#pragma once

#include <QPointer>
#include <QLabel>

#include <memory>

#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/web_image_view.h"

class VpnMember;

class RuzAvaterViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int64_t kPlanShortLink = 29;
    static constexpr int64_t kTokensRefusedCode = 600002;

    explicit RuzAvaterViewController(QObject* parent = nullptr);
    ~RuzAvaterViewController() override;

    void viewDidLoad() override;
    void setupSubviews();
    void currVpnUpdate(const std::shared_ptr<const VpnMember>& member);
    void vynvpnStatusModify(int32_t status, int32_t errType);
    void purchaseClick();

    // The plan icon's address for a base URL and an icon type (percent-encoded).
    static std::string iconURL(const std::string& base, const std::string& icontype);

    QLabel* accountLabel() const { return account_; }
    QLabel* destrLabel() const { return destr_; }
    QLabel* uidDestrLbl() const { return uidDestr_; }
    QLabel* uidLbl() const { return uid_; }
    QLabel* netidLbl() const { return netid_; }
    QLabel* netnameLbl() const { return netname_; }
    UIButton* purchaseBtn() const { return purchase_; }
    UIView* contentBg() const { return contentBg_; }
    WebImageView* avaterImage() const { return avater_; }
    std::string avaterURL() const { return avaterURL_; }
    int contentHeight() const;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    struct Observer;
    QPointer<UIView> contentBg_, avaterBg_;
    QPointer<WebImageView> avater_;
    QPointer<QLabel> account_, destr_, uidDestr_, netidDestr_, netnameDestr_, uid_, netid_, netname_;
    QPointer<UIButton> purchase_;
    std::shared_ptr<Observer> observer_;
    std::string avaterURL_;
};

// The networking guide: a short note on building the network with a button
// to the page for adding hardware.
class RuzZovoAuthGuideView : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int64_t kHardwareShortLink = 32;
    explicit RuzZovoAuthGuideView(QObject* parent = nullptr);
    void viewDidLoad() override;
    void configSubviews();
    void knowButtonClick();
    void gotoWebButtonClick();
    QLabel* contentTextLabel() const { return text_; }
    UIButton* gotoWebButton() const { return gotoWeb_; }
    UIButton* knowButton() const { return know_; }

private:
    QPointer<QLabel> text_;
    QPointer<UIButton> gotoWeb_, know_;
    QPointer<UIView> contentBackground_;
};

// A sign-on link: the short link of `type`, opened through the maker
// account's single sign-on; a refused token refresh (600002) logs out with
// the cached account removed.
void RuzOpenZovoAuthShortLink(int64_t type);
