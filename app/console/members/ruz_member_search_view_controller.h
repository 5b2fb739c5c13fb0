// The member search panel, presented over the member tab: a field that
// filters the members (or, for an account with devops members, the devops
// members) as the user types, and a table of hits below it, sized to them.
// Choosing a hit tells the delegate and closes the panel; a click beside an
// empty result closes it too.
#pragma once

#include <QPointer>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/api/models/network_models.h"
#include "app/api/vpn_member.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_table_view.h"

#include <QLineEdit>

// All optional.
class RuzMemberSearchViewControllerDelegate {
public:
    virtual ~RuzMemberSearchViewControllerDelegate() = default;
    virtual void selectSearchMember(const VpnMemberRef& member) { (void)member; }
    virtual void selectSearchDrvop(const RuzDevopsModel& member) { (void)member; }
    virtual void searchCancel() {}
};

// What the search looks at: members for type 0, devops members for type 1.
using RuzMemberSearchItem = std::variant<VpnMemberRef, std::shared_ptr<const RuzDevopsModel>>;

class RuzMemberSearchViewController : public RuzBaseViewController,
                                      public UITableViewDataSource,
                                      public UITableViewDelegate {
    Q_OBJECT
public:
    static constexpr qreal kRowHeight = 62;
    static constexpr qreal kHeaderHeight = 36;
    static constexpr qreal kTableGap = 8;
    // Room the panel keeps for the field above and the margin below.
    static constexpr qreal kPanelReserve = 174;
    static constexpr qreal kHeaderExtra = 48;

    explicit RuzMemberSearchViewController(QObject* parent = nullptr);
    ~RuzMemberSearchViewController() override;

    // Held weakly; a QObject that implements RuzMemberSearchViewControllerDelegate.
    void setDelegate(QObject* delegate);
    RuzMemberSearchViewControllerDelegate* delegate() const;

    bool isHideNaviBar() const override { return true; }
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // The field covers `anchor` (the tab's search button) once presented;
    // without one it covers the presenter's widget named "searchButton",
    // else it keeps its place at the panel's top left.
    void setSearchAnchor(QWidget* anchor) { anchor_ = anchor; }

    // 1 when the account has devops members, else 0.
    int64_t type() const;
    std::vector<RuzMemberSearchItem> searchSource() const;
    // The hits of `text` in `source`: the name without regard to case; the
    // virtual IP, serial number, LAN address, twin's address, member text
    // and model with case. An empty text finds nothing.
    static std::vector<RuzMemberSearchItem> filter(const std::vector<RuzMemberSearchItem>& source,
                                                   const std::string& text);
    // One item against the text (and the text as a QString, for names
    // beyond ASCII).
    static bool matches(const RuzMemberSearchItem& item, const std::string& text, const QString& folded);

    void textFieldDidChange();
    void setSearchResult(std::vector<RuzMemberSearchItem> result);
    const std::vector<RuzMemberSearchItem>& searchResult() const { return searchResult_; }
    void searchCancelButtonClick();
    void dismiss();
    // A click on the panel outside the table.
    void touchOutside();

    // The table's data source and delegate.
    int64_t numberOfRowsInSection(UITableView* tableView, int64_t section) override;
    UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    qreal heightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    qreal heightForHeaderInSection(UITableView* tableView, int64_t section) override;
    qreal heightForFooterInSection(UITableView* tableView, int64_t section) override;
    QWidget* viewForHeaderInSection(UITableView* tableView, int64_t section) override;
    void didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

    QLineEdit* searchTextFiled() const { return searchTextFiled_; }
    UIView* seachBackgroundView() const { return seachBackgroundView_; }
    // Made on first use.
    UITableView* tableview();
    bool hasTable() const { return !tableview_.isNull(); }
    UILabel* sectionLabel() const { return sectionLabel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeField();
    void layoutField();

    QPointer<QObject> delegate_;
    QPointer<QWidget> anchor_;
    QPointer<QLineEdit> searchTextFiled_;
    QPointer<UIView> seachBackgroundView_;
    QPointer<UITableView> tableview_;
    QPointer<UIView> sectionHeadView_;
    QPointer<UILabel> sectionLabel_;
    std::vector<RuzMemberSearchItem> searchResult_;
};
