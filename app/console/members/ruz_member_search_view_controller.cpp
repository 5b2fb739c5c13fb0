#include "app/console/members/ruz_member_search_view_controller.h"

#include <QLineEdit>

RuzMemberSearchViewController::RuzMemberSearchViewController(QObject* parent) : RuzBaseViewController(parent) {}
RuzMemberSearchViewController::~RuzMemberSearchViewController() = default;
void RuzMemberSearchViewController::setDelegate(QObject* delegate) { delegate_ = delegate; }
RuzMemberSearchViewControllerDelegate* RuzMemberSearchViewController::delegate() const
{
    return dynamic_cast<RuzMemberSearchViewControllerDelegate*>(delegate_.data());
}
void RuzMemberSearchViewController::loadView() { setView(new UIView()); }
void RuzMemberSearchViewController::viewDidLoad() { RuzBaseViewController::viewDidLoad(); }
int64_t RuzMemberSearchViewController::type() const { return 0; }
std::vector<RuzMemberSearchItem> RuzMemberSearchViewController::searchSource() const { return {}; }
std::vector<RuzMemberSearchItem> RuzMemberSearchViewController::filter(const std::vector<RuzMemberSearchItem>&,
                                                                      const std::string&)
{
    return {};
}
void RuzMemberSearchViewController::textFieldDidChange() {}
void RuzMemberSearchViewController::setSearchResult(std::vector<RuzMemberSearchItem> result) { searchResult_ = std::move(result); }
void RuzMemberSearchViewController::searchCancelButtonClick() {}
void RuzMemberSearchViewController::dismiss() {}
void RuzMemberSearchViewController::touchOutside() {}
int64_t RuzMemberSearchViewController::numberOfRowsInSection(UITableView*, int64_t) { return 0; }
UITableViewCell* RuzMemberSearchViewController::cellForRowAtIndexPath(UITableView*, const NSIndexPath&) { return nullptr; }
qreal RuzMemberSearchViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return kRowHeight; }
qreal RuzMemberSearchViewController::heightForHeaderInSection(UITableView*, int64_t) { return kHeaderHeight; }
qreal RuzMemberSearchViewController::heightForFooterInSection(UITableView*, int64_t) { return CGFLOAT_MIN_HEIGHT; }
QWidget* RuzMemberSearchViewController::viewForHeaderInSection(UITableView*, int64_t) { return nullptr; }
void RuzMemberSearchViewController::didSelectRowAtIndexPath(UITableView*, const NSIndexPath&) {}
UITableView* RuzMemberSearchViewController::tableview() { return tableview_; }
bool RuzMemberSearchViewController::eventFilter(QObject* watched, QEvent* event)
{
    return RuzBaseViewController::eventFilter(watched, event);
}
