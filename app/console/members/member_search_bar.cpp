/*
 * Builds the round search button and moves it between two looks through its selected flag. A
 * result's title is stored for the selected state only, so clearing the flag brings back the
 * normal title without setting it again.
 */
#include "app/console/members/member_search_bar.h"

#include "app/console/members/member_row_icons.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"

namespace member_search_bar {

UIButton* MakeButton(UIView* bar)
{
    // The bar's width is read once, here, so the bar needs its frame first: 240 wide gives a
    // button of 216.
    auto* b = new UIButton(QRectF(12, 8, bar->width() - 24, 32), bar);
    b->setObjectName("searchButton");
    b->setBackgroundColor(QColor(255, 255, 255, 15));
    b->layer()->setCornerRadius(16);
    b->setImage(member_rows::Icon("member_search"));
    b->setFont(UIFont::systemFontOfSize(13));
    b->setTitleEdgeInsets(UIEdgeInsets{0, 6, 0, 0});
    return b;
}

void SetTitles(UIButton* button)
{
    button->setTitle(NSLocalizedString("HOST_SEARCH"), UIControlStateNormal);
    button->setTitleColor(QColor(255, 255, 255, 77), UIControlStateNormal);
    button->setTitleColor(QColor(255, 255, 255, 153), UIControlStateSelected);
    button->setTitleColor(QColor(255, 255, 255, 153), UIControlStateHighlighted);
}

void ShowResult(UIButton* button, UIView* bar, const QString& title)
{
    button->setTitle(title, UIControlStateSelected);
    button->setSelected(true);
    bar->setHidden(false);
}

void Cancel(UIButton* button, UIView* bar)
{
    button->setSelected(false);
    bar->setHidden(false);
}

}  // namespace member_search_bar
