// The frame the member tab and the devops tab share: the search bar over
// the tree on the left, the pane of the panels on the right and a line
// between. The search bar's round button is titled "HOST_SEARCH" until a
// search result is chosen; then it is selected and titled by the result
// until the search is cancelled.
#pragma once

#include <QString>

#include <QPointer>

#include <vector>

#include "app/foundation/runtime/notification_center.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_view.h"

namespace member_tab_frame {

struct Frame {
    UIView* left = nullptr;
    UIView* right = nullptr;
    UIView* search = nullptr;
    UIButton* button = nullptr;
};
// The frame inside `view` (of `width` x `height`): the search bar of
// `searchHeight` and the tree below it, `leftWidth` wide.
Frame Build(UIView* view, int width, int height, int leftWidth, int searchHeight);
// The tabs' size, the tree's width and the search bar's height.
constexpr int kTabWidth = 728, kTabHeight = 548, kTabLeftWidth = 240, kTabSearchHeight = 48;
// `child` fills a pane of the frame and follows its size.
void FillPane(QWidget* pane, QWidget* child);

// The button inside `bar` (of the bar's width less 12 points each side).
UIButton* MakeButton(UIView* bar);
// The normal title and the three states' title colours.
void SetTitles(UIButton* button);
// A chosen result: the button selected with `title`, the bar shown again.
void ShowResult(UIButton* button, UIView* bar, const QString& title);
// A cancelled search: the button deselected, the bar shown again.
void Cancel(UIButton* button, UIView* bar);

}  // namespace member_tab_frame

// The member tab and the devops tab: the frame above as the view, its parts,
// and the tab's refresh each time the account's post-login data are ready.
class MemberTabHost : public RuzBaseViewController {
public:
    static constexpr int kWidth = member_tab_frame::kTabWidth;
    static constexpr int kHeight = member_tab_frame::kTabHeight;
    static constexpr int kLeftWidth = member_tab_frame::kTabLeftWidth;
    static constexpr int kSearchHeight = member_tab_frame::kTabSearchHeight;

    ~MemberTabHost() override;

    bool isHideNaviBar() const override { return true; }
    // The frame, in a view named by the tab's class.
    void loadView() override;
    // The search button's titles and click, the tab's panes (setupSubviews),
    // then its refresh now and after each post-login data.
    void viewDidLoad() override;

    virtual void _onPostLoginDataReady() = 0;
    virtual void _refreshUI() = 0;
    virtual void searchButtonClick() = 0;

    UIView* leftView() const { return leftView_; }
    UIView* rightView() const { return rightView_; }
    UIView* searchView() const { return searchView_; }
    UIButton* searchButton() const { return searchButton_; }

protected:
    explicit MemberTabHost(QObject* parent) : RuzBaseViewController(parent) {}
    virtual void setupSubviews() = 0;

    QPointer<UIView> leftView_, rightView_, searchView_;
    QPointer<UIButton> searchButton_;
    std::vector<NotificationToken> tokens_;
};
